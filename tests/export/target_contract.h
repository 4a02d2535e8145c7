// The contract between the transfer and its target (export/target.h), held
// by every target alike: the cases, parameterized over the variant of the
// target (struct Variant). Each case runs the real controller and transfer
// over a small installation, faults made by FaultyTarget, and reads back
// what the target holds the same way whatever it is. A test program includes
// this once and instantiates TargetContract with its variants.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "export/customer_installation.h"
#include "export/export_controller.h"
#include "support/engine_fixture.h"
#include "support/faulty_target.h"
#include "support/recording_export_front_end.h"

namespace kestrel::exporter::contract {

using ::testing::HasSubstr;
using testing::TargetCall;
using testing::Trigger;
using Outcome = TableReport::Outcome;
using Kind = TargetError::Kind;

// The controller tests' installation with 3000 customers, enough for three
// streams to walk its index in three slices: SliceKeyIndex wants 1000
// entries a slice, no repeated keys, and takes its bounds from the root,
// whose 42 children are leaves of 72 keys (classic nodes of 7-byte entries),
// so the slices end at keys 1080 and 2088. NOTES: four records by number,
// the second outside the status range, the fourth deleted.
inline constexpr int kCustomers = 3000;

inline CustomerInstallation ManyCustomers() {
  CustomerInstallation installation;
  installation.SetCustomers(kCustomers);
  installation.duplicate_keys = false;
  return installation;
}

// Record r's row of CUSTOMER as the reader gives it.
inline std::string CustomerRow(const CustomerInstallation& installation, int r) {
  const CustomerInstallation::Customer& c = installation.customers[static_cast<std::size_t>(r - 1)];
  std::string name = c.name;
  name.resize(10, ' ');
  return std::to_string(c.number) + "|" + name + "|" + catalog::AsText(catalog::Value{c.cents / 100.0});
}

// Rows 1..n of CUSTOMER as written, sorted as the reader sorts them.
inline std::vector<std::string> CustomerRows(const CustomerInstallation& installation, int n,
                                             const std::vector<int>& without = {}) {
  std::vector<std::string> rows;
  for (int r = 1; r <= n; ++r) {
    if (std::find(without.begin(), without.end(), r) == without.end()) rows.push_back(CustomerRow(installation, r));
  }
  std::sort(rows.begin(), rows.end());
  return rows;
}
inline const std::vector<std::string> kNotesRows = {"FIRST     |1", "THIRD     |1"};

struct Figures {
  TableReport::Outcome outcome;
  std::int64_t read = 0, written = 0, refused = 0, left_out = 0, not_written = 0;
};
inline const Figures kNotesWhole = {TableReport::Outcome::kComplete, 4, 2, 0, 2, 0};

// What a target holds, read back the same way whatever the target.
struct Held {
  std::map<std::string, std::vector<std::string>> rows;     // by table: "v|v|v", sorted
  std::map<std::string, std::vector<std::string>> indexes;  // by table: its indexes other than the key
  std::vector<ExportTableRow> export_rows;                  // as written

  std::vector<std::string> Rows(const std::string& table) const {
    auto it = rows.find(table);
    return it == rows.end() ? std::vector<std::string>{} : it->second;
  }
  std::vector<std::string> Indexes(const std::string& table) const {
    auto it = indexes.find(table);
    return it == indexes.end() ? std::vector<std::string>{} : it->second;
  }
};

// The counts of an export table row or a report: "read/written/refused/left_out/not_written".
template <typename Counted>
std::string Counts(const Counted& c) {
  return std::to_string(c.read) + "/" + std::to_string(c.written) + "/" + std::to_string(c.refused) + "/" +
         std::to_string(c.left_out) + "/" + std::to_string(c.not_written);
}
// An export table row as "TABLE status COUNTS: message".
inline std::string Said(const ExportTableRow& row) {
  return row.table + " " + row.status + " " + Counts(row) + ": " + row.message;
}
inline std::vector<std::string> Said(const std::vector<ExportTableRow>& rows) {
  std::vector<std::string> said;
  for (const ExportTableRow& row : rows) said.push_back(Said(row));
  return said;
}
// What the export table's row of a table says once its end is written.
inline std::string Said(const TableReport& r) {
  return r.table + " " + OutcomeText(r.outcome) + " " + Counts(r) + ": " + r.error;
}
// The row of a table whose end was never written.
inline std::string InProgress(const std::string& table) { return table + " in progress 0/0/0/0/0: "; }

// A sign from one thread to another, waited for at most a minute.
class Latch {
 public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(opened_.wait_for(lock, std::chrono::minutes(1), [&] { return open_; })) << "never opened";
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct ContractRun;

// What differs between the targets the contract runs against.
struct Variant {
  const char* name;
  int streams;  // what the target tells the transfer: 0, one stream on the calling thread; N, N streams
  // The maker of the run's target, before the wrapper.
  std::function<std::unique_ptr<TargetMaker>()> make;
  // What the front end's ChooseTarget answers, given the run's own folder.
  std::function<TargetChoice(const std::filesystem::path& dir)> choose;
  // What the target holds: the chosen one after the run (none when it was
  // not put in place) and the one built aside (none when there is none).
  std::function<std::optional<Held>(const ContractRun&)> in_place, partial;
  // The run's uses of the target against the contract, where the target
  // tells them (null where it does not).
  std::function<std::vector<std::string>(const TargetMaker&)> misuse;
};
inline void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }

// A recording front end whose target dialog answers `choice`.
struct ChoosingFrontEnd : testing::RecordingExportFrontEnd {
  TargetChoice ChooseTarget() override {
    ++target_dialogs;
    return choice;
  }
  TargetChoice choice;
};

// The rows of CUSTOMER that the target did not take, as "RECORD REASON".
struct CustomerRejects : RejectSink {
  void Add(const Reject& r) override {
    if (r.table == "CUSTOMER") reasons.push_back(std::to_string(r.record) + " " + r.reason);
  }
  std::vector<std::string> reasons;
};

// One Update of both tables into a target of the variant, made by the real
// controller over a fresh installation, the target wrapped in a FaultyTarget.
struct ContractRun {
  explicit ContractRun(const Variant& of) : variant(of), streams(of.streams), inner(of.make()) {
    faulty = std::make_unique<testing::FaultyTargets>(*inner);
    options.targets = faulty.get();
    options.rejects = &rejects;
    front.choice = variant.choose(f.dir.path());
    front.on_yield = [this] { OnYield(); };
  }

  testing::FaultPlan& plan() { return faulty->plan(); }

  // Starts, selects the target, ticks both tables and runs Update, which
  // throws nothing whatever the target does.
  // Called again, it is the next night's run into the same target, on the
  // installation as it is then.
  void Go() {
    controller.reset();  // before the engine it runs on
    installation.Write(f.writer);
    started = f.Start();
    controller = std::make_unique<ExportController>(*started, front, options);
    controller->Start(f.writer.home());
    controller->SelectDatabase();
    ASSERT_TRUE(controller->has_target());
    for (std::size_t i = 0; i < controller->boxes().size(); ++i) controller->SetTicked(static_cast<int>(i), true);
    EXPECT_NO_THROW(controller->Update());
    EXPECT_FALSE(controller->transferring());
    if (variant.misuse) {
      EXPECT_EQ(variant.misuse(*inner), std::vector<std::string>{});
    }
    for (const TableReport& report : controller->reports()) {
      EXPECT_EQ(report.read, report.written + report.refused + report.left_out + report.not_written) << report.table;
    }
  }

  const TableReport& Report(const std::string& table) const {
    for (const TableReport& r : controller->reports()) {
      if (r.table == table) return r;
    }
    ADD_FAILURE() << "no report of " << table;
    static const TableReport none;
    return none;
  }
  void Expect(const std::string& table, const Figures& want) const {
    SCOPED_TRACE(table);
    const TableReport& r = Report(table);
    EXPECT_EQ(r.outcome, want.outcome) << r.error;
    EXPECT_EQ(r.read, want.read);
    EXPECT_EQ(r.written, want.written);
    EXPECT_EQ(r.refused, want.refused);
    EXPECT_EQ(r.left_out, want.left_out);
    EXPECT_EQ(r.not_written, want.not_written);
  }

  // What the chosen target holds once the run put it in place (none when it
  // did not), or what was built aside.
  std::optional<Held> InPlace() const { return variant.in_place(*this); }
  Held Partial() const {
    std::optional<Held> held = variant.partial(*this);
    EXPECT_TRUE(held.has_value());
    return held.value_or(Held{});
  }
  // The calls that end the target's life, in order.
  std::vector<std::string> Ending() {
    std::vector<std::string> calls;
    for (const std::string& call : plan().target_calls()) {
      if (call == "Close" || call == "PutInPlace") calls.push_back(call);
    }
    return calls;
  }

  // With N streams every table is begun before the first walk: the walk of
  // NOTES is begun before CUSTOMER is completed, as when the walks outrun
  // the completion, and held at its stream until `until` opens.
  void BeginNotesBeforeCustomerCompletes(Latch& until) {
    if (streams <= 0) return;
    plan().Add({TargetCall::kComplete, "CUSTOMER", -1, 1, std::nullopt,
                [this] { EXPECT_TRUE(plan().WaitFor(TargetCall::kOpenStream, "NOTES", -1, 1)); }});
    plan().Add({TargetCall::kOpenStream, "NOTES", -1, 1, std::nullopt, [&until] { until.Wait(); }});
  }
  // "Cancel Update" while CUSTOMER is completed: at once where that is the
  // front end's thread; else at the front end's next yield, the completion
  // going on once the transfer has seen the cancel.
  void CancelWhileCustomerCompletes() {
    plan().Add({TargetCall::kComplete, "CUSTOMER", -1, 1, std::nullopt, [this] {
                  if (streams <= 0) return controller->CancelUpdate();
                  cancel_asked = true;
                  cancel_seen.Wait();
                }});
  }
  // Parts 1 and 2 of CUSTOMER wait at their streams until part 0's stream
  // is let go, once the transfer has acted on what part 0 met.
  void HoldTheLaterPartsForPartZero() {
    for (int part : {1, 2}) {
      plan().Add({TargetCall::kOpenStream, "CUSTOMER", part, 1, std::nullopt,
                  [this] { EXPECT_TRUE(plan().WaitFor(TargetCall::kStreamEnd, "CUSTOMER", 0, 1)); }});
    }
  }

  // What the controller uses is declared before it, to outlive it.
  const Variant& variant;
  int streams;
  std::unique_ptr<TargetMaker> inner;
  std::unique_ptr<testing::FaultyTargets> faulty;
  testing::EngineFixture f;
  CustomerInstallation installation = ManyCustomers();
  ChoosingFrontEnd front;
  ControllerOptions options;
  CustomerRejects rejects;
  std::unique_ptr<engine::cBusinessBasic> started;
  std::unique_ptr<ExportController> controller;
  Latch cancel_seen;     // the transfer has seen the cancel asked for
  Latch customer_ended;  // CUSTOMER's end was told
  std::atomic<bool> cancel_asked{false};
  bool cancel_pressed = false;

  void OnYield() {
    if (cancel_asked && !cancel_pressed) {
      controller->CancelUpdate();
      cancel_pressed = true;
      return;
    }
    if (cancel_pressed) cancel_seen.Open();  // the transfer looks at the cancel after the yield it came in
    if (front.tables_ended > 0) customer_ended.Open();
  }
};

class TargetContract : public ::testing::TestWithParam<Variant> {
 protected:
  int streams() const { return GetParam().streams; }
};

// The key refuses a row whose key repeats an earlier row's in walk order or
// is empty, with SQLite's words, whether at once or once the table is whole
// (three streams, the repeats across slices). The run is complete: put in
// place once, after Close.
TEST_P(TargetContract, ARepeatedKeyIsRefusedInWalkOrder) {
  struct Case {
    const char* what;
    std::map<int, int> numbers;
    bool empty_keys;
    std::vector<int> refused;
    std::string reason;
  };
  std::vector<int> every_record;
  for (int r = 1; r <= kCustomers; ++r) every_record.push_back(r);
  const std::vector<Case> cases = {
      // Customer 500 (first slice) holds the number of customer 2600 (last
      // slice); customer 1100, early in the middle slice, that of customer
      // 1000, late in the first.
      {"repeated keys", {{500, 2600}, {1100, 1000}}, false, {1100, 2600}, "UNIQUE constraint failed: CUSTOMER.CustNo"},
      {"empty keys", {}, true, every_record, "NOT NULL constraint failed: CUSTOMER.CustNo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContractRun run(GetParam());
    for (auto [record, number] : c.numbers) {
      run.installation.customers[static_cast<std::size_t>(record - 1)].number = number;
    }
    // A width no number has: every key empty.
    if (c.empty_keys) run.installation.catalog.fields[0] = {"CUSTOMER", "CustNo", "U", 5, 3, 0};
    run.Go();
    EXPECT_EQ(run.plan().Count(TargetCall::kOpenStream, "CUSTOMER"), streams() > 0 ? 3 : 1);
    const auto refused = static_cast<std::int64_t>(c.refused.size());
    run.Expect("CUSTOMER", {Outcome::kComplete, kCustomers, kCustomers - refused, refused, 0, 0});
    run.Expect("NOTES", kNotesWhole);
    std::vector<std::string> reasons;
    for (int r : c.refused) reasons.push_back(std::to_string(r) + " refused: " + c.reason);
    EXPECT_EQ(run.rejects.reasons, reasons);

    EXPECT_EQ(run.Ending(), (std::vector<std::string>{"Close", "PutInPlace"}));
    EXPECT_TRUE(run.controller->target_replaced());
    EXPECT_FALSE(run.controller->target_failure());
    const std::optional<Held> held = run.InPlace();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->Rows("CUSTOMER"),
              c.empty_keys ? std::vector<std::string>{} : CustomerRows(run.installation, kCustomers, c.refused));
    EXPECT_EQ(held->Rows("NOTES"), kNotesRows);
    EXPECT_EQ(held->Indexes("CUSTOMER"), std::vector<std::string>{"ByName"});
    EXPECT_EQ(Said(held->export_rows),
              (std::vector<std::string>{Said(run.Report("CUSTOMER")), Said(run.Report("NOTES"))}));
  }
}

// A row is written once its batch is committed: a fault of the target in a
// walk stops that table (its walk and its later parts) and, being the
// target's, the run: what was committed stays in the partial target, the
// rest is not written, the tables after it are not read, and nothing is put
// in place.
TEST_P(TargetContract, RowsAreWrittenOnlyWhenTheirBatchIsCommitted) {
  struct Case {
    const char* what;
    std::int64_t batch;
    std::vector<Trigger> faults;  // on CUSTOMER's part 0
    std::int64_t read, written;
  };
  const auto fault = [](TargetCall call, int occurrence) {
    return Trigger{call, "CUSTOMER", 0, occurrence, Kind::kInputOutput, nullptr};
  };
  const std::vector<Case> cases = {
      {"the third commit fails", 2, {fault(TargetCall::kCommit, 3)}, 6, 4},
      {"a failed commit's batch is given up", 4, {fault(TargetCall::kCommit, 2)}, 8, 4},
      {"a row fails: the rows saved before it are committed", 4, {fault(TargetCall::kSave, 7)}, 7, 6},
      {"the give-up fails too", 4, {fault(TargetCall::kCommit, 2), fault(TargetCall::kGiveUp, 1)}, 8, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContractRun run(GetParam());
    run.options.batch_size = c.batch;
    for (const Trigger& t : c.faults) run.plan().Add(t);
    // With N streams NOTES is walked beside CUSTOMER: it waits until
    // CUSTOMER's part 0 has met its fault, which ends the run.
    run.plan().Add({TargetCall::kOpenStream, "NOTES", -1, 1, std::nullopt,
                    [&run] { EXPECT_TRUE(run.plan().WaitFor(TargetCall::kStreamEnd, "CUSTOMER", 0, 1)); }});
    run.Go();
    const std::string failure = std::string(CallName(c.faults[0].call)) + " failed (injected)";
    run.Expect("CUSTOMER", {Outcome::kFailed, c.read, c.written, 0, 0, c.read - c.written});
    EXPECT_THAT(run.Report("CUSTOMER").error, HasSubstr(failure));
    run.Expect("NOTES", {Outcome::kNotRead});
    EXPECT_EQ(run.Report("NOTES").error, "the run ended before this table: the target failed");

    EXPECT_EQ(run.Ending(), std::vector<std::string>{});
    EXPECT_FALSE(run.controller->target_replaced());
    ASSERT_TRUE(run.controller->target_failure());
    EXPECT_EQ(run.controller->target_failure()->kind(), Kind::kInputOutput);
    EXPECT_EQ(run.controller->target_failure()->what(), failure);
    EXPECT_FALSE(run.InPlace());
    // The failed target builds no index more: only what was committed is there.
    const Held held = run.Partial();
    EXPECT_EQ(held.Rows("CUSTOMER"), CustomerRows(run.installation, static_cast<int>(c.written)));
    EXPECT_EQ(held.Indexes("CUSTOMER"), std::vector<std::string>{});
    EXPECT_EQ(held.Rows("NOTES"), std::vector<std::string>{});
    std::vector<std::string> said = {InProgress("CUSTOMER")};
    if (run.streams > 0) said.push_back(InProgress("NOTES"));  // every table begun before the first walk
    EXPECT_EQ(Said(held.export_rows), said);
  }
}

// "Cancel Update" while a table is completed: that table is complete, with
// its rows and indexes; the table after it is cancelled before reading
// anything. The target is closed, not put in place.
TEST_P(TargetContract, ACancelDuringTheCompletionKeepsThatTableWhole) {
  ContractRun run(GetParam());
  run.BeginNotesBeforeCustomerCompletes(run.cancel_seen);
  run.CancelWhileCustomerCompletes();
  run.Go();
  EXPECT_TRUE(run.controller->cancelled());
  run.Expect("CUSTOMER", {Outcome::kComplete, kCustomers, kCustomers, 0, 0, 0});
  run.Expect("NOTES", {Outcome::kCancelled, 0, 0, 0, 0, 0});
  // With N streams the walk of NOTES was begun, and stopped before its first
  // row: the run did not come to it either.
  EXPECT_EQ(run.Report("NOTES").error, "the run was cancelled before this table");

  EXPECT_EQ(run.Ending(), std::vector<std::string>{"Close"});
  EXPECT_FALSE(run.controller->target_replaced());
  EXPECT_FALSE(run.controller->target_failure());
  EXPECT_FALSE(run.InPlace());
  const Held held = run.Partial();
  EXPECT_EQ(held.Rows("CUSTOMER"), CustomerRows(run.installation, kCustomers));
  EXPECT_EQ(held.Indexes("CUSTOMER"), std::vector<std::string>{"ByName"});
  EXPECT_EQ(held.Rows("NOTES"), std::vector<std::string>{});
  EXPECT_EQ(Said(held.export_rows),
            (std::vector<std::string>{Said(run.Report("CUSTOMER")), Said(run.Report("NOTES"))}));
}

// A fault that ends the run (the export table not written, the connection
// lost, the last commit at Close): the tables after it are not read, nothing
// is put in place, the controller says why, and Update throws nothing.
TEST_P(TargetContract, AFaultOfTheTargetEndsTheRun) {
  enum class Hold { kNone, kLaterParts, kNotesBegun };
  struct Case {
    const char* what;
    std::int64_t batch;
    Trigger fault;
    Hold hold;
    Figures customer;
    int customer_rows;            // rows 1..n held
    std::string customer_status;  // its export row; "" when it has none
    bool closed;                  // the run itself came to its end
  };
  const std::vector<Case> cases = {
      {"the export table's first row",
       20000,
       {TargetCall::kInsertExportRow, "CUSTOMER", -1, 1, Kind::kInputOutput, nullptr},
       Hold::kNone,
       {Outcome::kFailed},
       0,
       "",
       false},
      {"the export table's end row",
       20000,
       {TargetCall::kUpdateExportRow, "CUSTOMER", -1, 1, Kind::kSchema, nullptr},
       Hold::kNotesBegun,
       {Outcome::kComplete, kCustomers, kCustomers},
       kCustomers,
       "in progress",
       false},
      {"the connection lost in a table",
       4,
       {TargetCall::kSave, "CUSTOMER", 0, 7, Kind::kConnection, nullptr},
       Hold::kLaterParts,
       {Outcome::kFailed, 7, 4, 0, 0, 3},
       4,
       "in progress",
       false},
      {"a statement cancelled (a timeout) in a table: the rows saved before it are committed",
       4,
       {TargetCall::kSave, "CUSTOMER", 0, 7, Kind::kBusy, nullptr},
       Hold::kLaterParts,
       {Outcome::kFailed, 7, 6, 0, 0, 1},
       6,
       "in progress",
       false},
      {"the last commit, at Close",
       20000,
       {TargetCall::kClose, "", -1, 1, Kind::kInputOutput, nullptr},
       Hold::kNone,
       {Outcome::kComplete, kCustomers, kCustomers},
       kCustomers,
       "complete",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContractRun run(GetParam());
    run.options.batch_size = c.batch;
    run.plan().Add(c.fault);
    if (c.hold == Hold::kLaterParts) run.HoldTheLaterPartsForPartZero();
    if (c.hold == Hold::kNotesBegun) run.BeginNotesBeforeCustomerCompletes(run.customer_ended);
    run.Go();
    const std::string failure = std::string(CallName(c.fault.call)) + " failed (injected)";
    ASSERT_TRUE(run.controller->target_failure());
    EXPECT_EQ(run.controller->target_failure()->kind(), *c.fault.fault);
    EXPECT_EQ(run.controller->target_failure()->what(), failure);
    EXPECT_FALSE(run.controller->target_replaced());
    EXPECT_FALSE(run.InPlace());
    EXPECT_EQ(run.Ending(), c.closed ? std::vector<std::string>{"Close"} : std::vector<std::string>{});

    run.Expect("CUSTOMER", c.customer);
    if (c.customer.outcome == Outcome::kFailed) {
      EXPECT_THAT(run.Report("CUSTOMER").error, HasSubstr(failure));
    }
    const Held held = run.Partial();
    EXPECT_EQ(held.Rows("CUSTOMER"), CustomerRows(run.installation, c.customer_rows));
    std::vector<std::string> said;
    if (c.customer_status == "complete") said.push_back(Said(run.Report("CUSTOMER")));
    if (c.customer_status == "in progress") said.push_back(InProgress("CUSTOMER"));

    // NOTES: read before the fault at Close; else not read (with N streams
    // also when its walk was begun before the fault and stopped before its
    // first row). With N streams each table is begun before the first walk,
    // its export row "in progress", once the tables before it were.
    if (c.closed) {
      run.Expect("NOTES", kNotesWhole);
      said.push_back(Said(run.Report("NOTES")));
    } else {
      run.Expect("NOTES", {Outcome::kNotRead});
      EXPECT_EQ(run.Report("NOTES").error, "the run ended before this table: the target failed");
    }
    if (!c.closed && streams() > 0 && !c.customer_status.empty()) said.push_back(InProgress("NOTES"));
    EXPECT_EQ(held.Rows("NOTES"), c.closed ? kNotesRows : std::vector<std::string>{});
    EXPECT_EQ(Said(held.export_rows), said);
  }
}

// A put-in-place that throws is told as one that says why: the target stays
// aside, nothing is replaced, the controller names the fault, and Update
// throws nothing.
TEST_P(TargetContract, APutInPlaceThatThrowsReplacesNothing) {
  ContractRun run(GetParam());
  run.plan().Add({TargetCall::kPutInPlace, "", -1, 1, Kind::kInputOutput, nullptr});
  run.Go();
  EXPECT_EQ(run.Ending(), (std::vector<std::string>{"Close", "PutInPlace"}));
  run.Expect("CUSTOMER", {Outcome::kComplete, kCustomers, kCustomers});
  run.Expect("NOTES", kNotesWhole);
  EXPECT_FALSE(run.controller->target_replaced());
  ASSERT_TRUE(run.controller->target_failure());
  EXPECT_EQ(run.controller->target_failure()->kind(), Kind::kInputOutput);
  EXPECT_FALSE(run.InPlace());
  ASSERT_FALSE(run.front.statuses.empty());
  EXPECT_THAT(run.front.statuses.back(), HasSubstr("could not take the place of the target: PutInPlace failed"));
  EXPECT_EQ(run.Partial().Rows("CUSTOMER"), CustomerRows(run.installation, kCustomers));
}

// The night after a complete run, a table that cannot be read whole keeps
// the rows that run left of it, marked "kept" with when they were exported
// (the completeness check then says "not complete"); the other table is the
// night's, and the target is put in place. Without a previous run the table
// holds what could be read. A night that can read no table whole replaces
// nothing.
TEST_P(TargetContract, ATableThatCannotBeReadWholeKeepsThePreviousRows) {
  enum Damage { kNone = 0, kCustomerShort = 1, kNotesGone = 2 };
  auto damage = [](CustomerInstallation& installation, int what) {
    // CUSTOMER's data file ends before its index does: its walk stops at the
    // first record past the end. NOTES's map names a data file that is not there.
    installation.customer_last_record = what & kCustomerShort ? 1000 : kCustomers;
    installation.catalog.map[1].data_files[0] = what & kNotesGone ? "GONE" : "NOTESF";
  };
  struct Case {
    const char* what;
    int first_night, second_night;
    bool replaced;  // the second night's target put in place
  };
  const std::vector<Case> cases = {
      {"a table stopped early", kNone, kCustomerShort, true},
      {"a table not read", kNone, kNotesGone, true},
      {"no previous run", kCustomerShort, kNone, true},
      {"no table read", kNone, kCustomerShort | kNotesGone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContractRun run(GetParam());
    damage(run.installation, c.first_night);
    run.Go();
    const std::optional<Held> first = run.InPlace();
    ASSERT_TRUE(first);
    damage(run.installation, c.second_night);
    run.Go();
    EXPECT_EQ(run.controller->target_replaced(), c.replaced);
    EXPECT_FALSE(run.controller->target_failure());
    const std::optional<Held> held = run.InPlace();
    ASSERT_TRUE(held);
    if (!c.replaced) {
      EXPECT_EQ(Said(held->export_rows), Said(first->export_rows));
      EXPECT_EQ(held->Rows("CUSTOMER"), first->Rows("CUSTOMER"));
      continue;
    }
    for (const char* table : {"CUSTOMER", "NOTES"}) {
      SCOPED_TRACE(table);
      const int bit = std::string(table) == "CUSTOMER" ? kCustomerShort : kNotesGone;
      const TableReport& report = run.Report(table);
      if (!(c.second_night & bit)) {
        EXPECT_EQ(report.outcome, Outcome::kComplete) << report.error;
        continue;
      }
      // Kept: this night's rows are not written, the previous ones are there.
      EXPECT_EQ(report.outcome, Outcome::kKept) << report.error;
      EXPECT_EQ(report.written, 0);
      EXPECT_EQ(report.kept, static_cast<std::int64_t>(first->Rows(table).size()));
      EXPECT_FALSE(report.kept_from_utc.empty());
      EXPECT_FALSE(report.error.empty());
      EXPECT_EQ(held->Rows(table), first->Rows(table));
    }
    if (c.second_night == kCustomerShort) {
      EXPECT_EQ(held->Indexes("CUSTOMER"), std::vector<std::string>{"ByName"});
    }
    if (c.first_night == kCustomerShort) {
      EXPECT_EQ(first->Rows("CUSTOMER"), CustomerRows(run.installation, 1000));  // what the first night could read
    }
    // The export table has a row of each table, and says the export is not
    // complete where a table was kept.
    std::vector<std::string> statuses;
    for (const ExportTableRow& row : held->export_rows) statuses.push_back(row.table + " " + row.status);
    EXPECT_EQ(statuses, (std::vector<std::string>{
                            std::string("CUSTOMER ") + (c.second_night & kCustomerShort ? "kept" : "complete"),
                            std::string("NOTES ") + (c.second_night & kNotesGone ? "kept" : "complete")}));
  }
}

}  // namespace kestrel::exporter::contract
