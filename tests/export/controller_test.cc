// The export controller on a small forge installation: start, Select DB,
// ticks and ranges, Update with its walks, cancel, and the faults it mends.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <functional>

#include "catalog/database.h"
#include "catalog/definition_catalog.h"
#include "engine/codec.h"
#include "export/export_controller.h"
#include "export/rejects.h"
#include "forge/catalog_writer.h"
#include "forge/data_file_writer.h"
#include "forge/index_writer.h"
#include "support/engine_fixture.h"
#include "support/recording_export_front_end.h"
#include "support/sqlite_controller_options.h"
#include "customer_installation.h"

namespace kestrel::exporter {
namespace {

using catalog::AsInteger;
using catalog::AsText;

class ControllerTest : public ::testing::Test {
 protected:
  void Start() {
    installation.Write(f.writer);
    engine = f.Start();
    controller = std::make_unique<ExportController>(*engine, front, options);
    controller->Start(f.writer.home());
    front.target = (f.dir.path() / "target.db").string();
  }
  void TickAll() {
    for (std::size_t i = 0; i < controller->boxes().size(); ++i) controller->SetTicked(static_cast<int>(i), true);
  }
  // Rows of a target table as text, one string per row, columns joined by '|'.
  std::vector<std::string> Rows(const std::string& table, const std::string& order = "rowid") {
    auto db = catalog::Database::Open(front.target);
    auto s = db->Prepare("SELECT * FROM " + catalog::QuoteIdentifier(table) + " ORDER BY " + order);
    std::vector<std::string> rows;
    while (s.Step()) {
      std::string row;
      for (int i = 0; i < s.ColumnCount(); ++i) row += (i ? "|" : "") + AsText(s.Column(i));
      rows.push_back(row);
    }
    return rows;
  }
  const TableReport* Report(const std::string& table) {
    for (const TableReport& r : controller->reports()) {
      if (r.table == table) return &r;
    }
    return nullptr;
  }

  testing::EngineFixture f;
  CustomerInstallation installation;
  testing::RecordingExportFrontEnd front;
  ControllerOptions options = testing::SqliteControllerOptions();
  std::unique_ptr<engine::cBusinessBasic> engine;
  std::unique_ptr<ExportController> controller;
};

// The transfer tests run over both ways of running a transfer: on one
// thread, and with the walk on a second thread (GetParam() true).
class TransferTest : public ControllerTest, public ::testing::WithParamInterface<bool> {
 protected:
  TransferTest() { options.pipeline = GetParam(); }
  // CUSTOMER with `count` customers 1, 2, ... (names CUST1, ...), enough for
  // the walk to run several chunks ahead of the writing.
  void Customers(int count) { installation.SetCustomers(count); }
};

TEST_F(ControllerTest, StartListsTablesClearsOverridesAndSetsTheAlphabet) {
  Start();
  ASSERT_EQ(controller->boxes().size(), 2u);
  EXPECT_EQ(controller->boxes()[0].caption, "CUSTOMER");
  EXPECT_EQ(controller->boxes()[0].colour, BoxColour::kDesign);
  EXPECT_EQ(controller->boxes()[1].colour, BoxColour::kGreen);
  EXPECT_TRUE(controller->boxes()[0].visible);
  EXPECT_FALSE(controller->boxes()[0].enabled);
  EXPECT_TRUE(front.actions[0]);
  EXPECT_FALSE(front.actions[1]);
  EXPECT_FALSE(front.actions[2]);
  auto& keys = controller->index_definitions();
  keys.MoveFirst();
  EXPECT_EQ(AsInteger(keys.Field("overrideStart")), 0);
  EXPECT_EQ(AsInteger(keys.Field("overrideEnd")), 0);
  EXPECT_EQ(engine->alphabet().text().substr(0, 4), " ,-.");
}

TEST_P(TransferTest, UpdateTransfersBothWalks) {
  Start();
  controller->SelectDatabase();
  ASSERT_TRUE(controller->has_target());
  EXPECT_TRUE(front.actions[1]);
  TickAll();
  EXPECT_EQ(front.tool_tips[0], "Total Records to process: 5   Selected Range: 1 to 999999");
  EXPECT_EQ(front.tool_tips[1], "Total Records to process: 4");
  EXPECT_EQ(front.range_dialogs.size(), 1u);
  controller->Update();

  EXPECT_EQ(Rows("CUSTOMER"), (std::vector<std::string>{"10|ALPHA     |1.5", "20|BRAVO     |-2.5",
                                                         "30|CHARLIE   |0", "40|DELTA     |999.99",
                                                         "50|ECHO      |0.07"}));
  EXPECT_EQ(Rows("NOTES"), (std::vector<std::string>{"FIRST     |1", "THIRD     |1"}));
  EXPECT_EQ(Report("NOTES")->read, 4);  // every record number up to the high used record counts
  EXPECT_EQ(Report("CUSTOMER")->outcome, TableReport::Outcome::kComplete);
  ASSERT_FALSE(front.statuses.empty());
  EXPECT_EQ(front.statuses.back(), "Complete");
  EXPECT_FALSE(controller->has_target());
  EXPECT_TRUE(front.actions[0]);
  EXPECT_FALSE(front.actions[1]);
  EXPECT_FALSE(front.actions[2]);
  for (const TableBox& box : controller->boxes()) {
    EXPECT_FALSE(box.ticked);
    EXPECT_FALSE(box.enabled);
  }
  // The non-unique index was built again after the load, descending as
  // defined; the primary index is the table's key, its rowid.
  auto db = catalog::Database::Open(front.target);
  auto indexes = db->Indexes("CUSTOMER");
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_NE(indexes[0].sql.find("DESC"), std::string::npos);
  EXPECT_EQ(db->RowidKeyColumn("CUSTOMER"), "CustNo");
}

TEST_P(TransferTest, RangeDialogOverridesNarrowTheKeyWalk) {
  Start();
  controller->SelectDatabase();
  front.ranges["CUSTOMER"] = {"15", "40"};
  controller->SetTicked(0, true);
  EXPECT_EQ(front.range_refusals, 0);
  EXPECT_EQ(front.tool_tips[0], "Total Records to process: 5   Selected Range: 15 to 40");
  controller->Update();
  EXPECT_EQ(Rows("CUSTOMER").size(), 3u);  // 20, 30 and 40: a start between keys begins at the next; the end is inclusive
  EXPECT_EQ(Rows("CUSTOMER").front().substr(0, 2), "20");
}

TEST_P(TransferTest, ColumnOfTheKeyAboveTheRangeEndEndsTheWalk) {
  installation.customers[2].number = 2000000;  // the index says 30, the record says 2000000
  Start();
  controller->SelectDatabase();
  TickAll();
  controller->Update();
  EXPECT_EQ(Rows("CUSTOMER").size(), 2u);
  EXPECT_EQ(Report("CUSTOMER")->outcome, TableReport::Outcome::kComplete);
}

TEST_P(TransferTest, CancelKeepsWhatWasWrittenAndSkipsTheRest) {
  options.batch_size = 1;
  Start();
  controller->SelectDatabase();
  TickAll();
  front.on_yield = [&] {
    const int yields = front.yields;
    if (yields == 3) controller->CancelUpdate();
  };
  controller->Update();
  EXPECT_EQ(Rows("CUSTOMER").size(), 2u);
  EXPECT_EQ(Rows("NOTES").size(), 0u);
  EXPECT_EQ(Report("CUSTOMER")->outcome, TableReport::Outcome::kCancelled);
  // A table the cancel came before is reported as not come to.
  ASSERT_NE(Report("NOTES"), nullptr);
  EXPECT_EQ(Report("NOTES")->outcome, TableReport::Outcome::kCancelled);
  EXPECT_EQ(Report("NOTES")->error, "the run was cancelled before this table");
  EXPECT_TRUE(front.statuses.empty() || front.statuses.back() != "Complete");
  EXPECT_TRUE(controller->cancelled());
  for (const TableBox& box : controller->boxes()) EXPECT_FALSE(box.ticked || box.enabled);
  // The deferred index is back although the load was cancelled.
  EXPECT_EQ(catalog::Database::Open(front.target)->Indexes("CUSTOMER").size(), 1u);
}

TEST_P(TransferTest, AnErrorIsReportedWithTheTableAndTheRunGoesOn) {
  installation.customer_last_record = 3;  // the index points at records 4 and 5, beyond the file
  Start();
  controller->SelectDatabase();
  TickAll();
  controller->Update();
  EXPECT_EQ(Rows("CUSTOMER").size(), 3u);  // no half-written row
  const TableReport* customer = Report("CUSTOMER");
  ASSERT_NE(customer, nullptr);
  EXPECT_EQ(customer->outcome, TableReport::Outcome::kFailed);
  EXPECT_NE(customer->error.find("Illegal Record Number for File: CUSTOMER and Record: 4"), std::string::npos);
  ASSERT_FALSE(front.messages.empty());
  EXPECT_EQ(front.messages.back().icon, engine::MessageIcon::kCritical);
  EXPECT_NE(front.messages.back().text.find("CUSTOMER"), std::string::npos);
  EXPECT_EQ(Rows("NOTES").size(), 2u);
}

TEST_P(TransferTest, RowsRefusedByAUniqueIndexAreCounted) {
  installation.index = {{10, 1}, {20, 2}, {20, 2}, {30, 3}};
  Start();
  controller->SelectDatabase();
  controller->SetTicked(0, true);
  controller->Update();
  EXPECT_EQ(Rows("CUSTOMER").size(), 3u);
  EXPECT_EQ(Report("CUSTOMER")->written, 3);
  EXPECT_EQ(Report("CUSTOMER")->refused, 1);
}

TEST_P(TransferTest, TextKeysTransferTheWholeTableAndSaySo) {
  installation.key_type = "A";
  installation.index_field = "Name";
  Start();
  controller->SelectDatabase();
  controller->SetTicked(0, true);
  controller->Update();
  EXPECT_EQ(Rows("CUSTOMER").size(), 5u);
  const TableReport* report = Report("CUSTOMER");
  ASSERT_FALSE(report->notes.empty());
  EXPECT_NE(report->notes[0].find("key range was not applied"), std::string::npos);
}

// The column that IndexFieldinDataFile names holds text: its own end test is
// left out, the key's still ends the walk.
TEST_P(TransferTest, ATextKeyColumnKeepsTheKeysOwnEndTest) {
  installation.index_field = "Name";
  Start();
  controller->SelectDatabase();
  front.ranges["CUSTOMER"] = {"1", "30"};
  controller->SetTicked(0, true);
  controller->Update();
  EXPECT_EQ(Rows("CUSTOMER"),
            (std::vector<std::string>{"10|ALPHA     |1.5", "20|BRAVO     |-2.5", "30|CHARLIE   |0"}));
  const TableReport* report = Report("CUSTOMER");
  EXPECT_EQ(report->outcome, TableReport::Outcome::kComplete);
  ASSERT_EQ(report->notes.size(), 1u);
  EXPECT_EQ(report->notes[0], "its column Name holds text, not a number, so only the key itself was compared with the range end");
}

// A primary key admits no empty column: a row whose key field cannot be
// decoded (here: a width no number has) is refused and counted, not written
// with a null key that a unique index would let through.
TEST_P(TransferTest, ARowWithoutItsPrimaryKeyIsRefused) {
  installation.catalog.fields[0] = {"CUSTOMER", "CustNo", "U", 5, 3, 0};
  Start();
  controller->SelectDatabase();
  controller->SetTicked(0, true);
  controller->Update();
  const TableReport* report = Report("CUSTOMER");
  EXPECT_EQ(report->outcome, TableReport::Outcome::kComplete);
  EXPECT_EQ(report->written, 0);
  EXPECT_EQ(report->refused, 5);
  EXPECT_TRUE(Rows("CUSTOMER").empty());
}

// The catalog's primary index is the table's key, a whole-number key its
// rowid: a repeated key is refused (the first in walk order kept), and so is
// an empty one, which SQLite would otherwise number itself; each is counted
// and listed with the reason SQLite gives.
TEST_P(TransferTest, RepeatedAndEmptyKeysAreRefusedWhateverTheKey) {
  struct ListedRejects : RejectSink {
    void Add(const Reject& reject) override { reasons.push_back(std::to_string(reject.record) + " " + reject.reason); }
    std::vector<std::string> reasons;
  };
  struct Case {
    const char* what;
    bool two_columns;  // the key is (CustNo, Name)
    bool empty;        // the key's number cannot be decoded (a width no number has)
    std::int64_t specifier;  // the key's: below 0 scales it up, past any 64-bit number at -20
    std::vector<std::string> rows;
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {"a whole number repeated", false, false, 0,
       {"10|ALPHA     |1.5", "20|BRAVO     |-2.5", "40|DELTA     |999.99"},
       {"3 refused: UNIQUE constraint failed: CUSTOMER.CustNo", "5 refused: UNIQUE constraint failed: CUSTOMER.CustNo"}},
      {"a whole number empty", false, true, 0, {},
       {"1 refused: NOT NULL constraint failed: CUSTOMER.CustNo", "2 refused: NOT NULL constraint failed: CUSTOMER.CustNo",
        "3 refused: NOT NULL constraint failed: CUSTOMER.CustNo", "4 refused: NOT NULL constraint failed: CUSTOMER.CustNo",
        "5 refused: NOT NULL constraint failed: CUSTOMER.CustNo"}},
      {"two columns repeated", true, false, 0,
       {"10|ALPHA     |1.5", "20|BRAVO     |-2.5", "40|DELTA     |999.99", "40|ECHO      |0.07"},
       {"3 refused: UNIQUE constraint failed: CUSTOMER.CustNo, CUSTOMER.Name"}},
      {"two columns, one empty", true, true, 0, {},
       {"1 refused: NOT NULL constraint failed: CUSTOMER.CustNo", "2 refused: NOT NULL constraint failed: CUSTOMER.CustNo",
        "3 refused: NOT NULL constraint failed: CUSTOMER.CustNo", "4 refused: NOT NULL constraint failed: CUSTOMER.CustNo",
        "5 refused: NOT NULL constraint failed: CUSTOMER.CustNo"}},
      {"a whole number no rowid can hold", false, false, -20, {},
       {"1 refused: datatype mismatch: CUSTOMER.CustNo holds whole numbers only",
        "2 refused: datatype mismatch: CUSTOMER.CustNo holds whole numbers only",
        "3 refused: datatype mismatch: CUSTOMER.CustNo holds whole numbers only",
        "4 refused: datatype mismatch: CUSTOMER.CustNo holds whole numbers only",
        "5 refused: datatype mismatch: CUSTOMER.CustNo holds whole numbers only"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::EngineFixture fixture;
    CustomerInstallation here;
    // Customers 20 and 40 twice: the second 20 has the first one's name too.
    here.customers = {{10, "ALPHA", 150}, {20, "BRAVO", -250}, {20, "BRAVO", 0}, {40, "DELTA", 99999}, {40, "ECHO", 7}};
    here.index = {{10, 1}, {20, 2}, {20, 3}, {40, 4}, {40, 5}};
    if (c.two_columns) here.catalog.indexes.insert(here.catalog.indexes.begin() + 1, {"CUSTOMER", "PrimaryKey", "Name", true, false, false});
    if (c.empty) here.catalog.fields[0] = {"CUSTOMER", "CustNo", "U", 5, 3, 0};
    if (c.specifier != 0) {
      here.catalog.fields[0] = {"CUSTOMER", "CustNo", "U", 3, 3, c.specifier};
      here.index_field = "";  // the key's own end test alone: its column is past the range end
    }
    here.Write(fixture.writer);
    auto started = fixture.Start();
    ListedRejects rejects;
    ControllerOptions with_rejects = options;
    with_rejects.rejects = &rejects;
    testing::RecordingExportFrontEnd window;
    window.target = (fixture.dir.path() / "target.db").string();
    ExportController run(*started, window, with_rejects);
    run.Start(fixture.writer.home());
    run.SelectDatabase();
    run.SetTicked(0, true);
    run.Update();
    ASSERT_FALSE(run.reports().empty());
    const TableReport& report = run.reports()[0];
    EXPECT_EQ(report.outcome, TableReport::Outcome::kComplete) << report.error;
    EXPECT_EQ(report.read, 5);
    EXPECT_EQ(report.written, static_cast<std::int64_t>(c.rows.size()));
    EXPECT_EQ(report.refused, static_cast<std::int64_t>(c.reasons.size()));
    EXPECT_EQ(rejects.reasons, c.reasons);
    auto db = catalog::Database::Open(window.target);
    auto rows = db->Prepare("SELECT * FROM CUSTOMER ORDER BY CustNo, Name");
    std::vector<std::string> written;
    while (rows.Step()) {
      std::string row;
      for (int i = 0; i < rows.ColumnCount(); ++i) row += (i ? "|" : "") + AsText(rows.Column(i));
      written.push_back(row);
    }
    EXPECT_EQ(written, c.rows);
    EXPECT_EQ(db->RowidKeyColumn("CUSTOMER").has_value(), !c.two_columns);
  }
}

// Numbers of the catalog that no record holds are checked before anything is
// made from them: the column is declared without a size, the field is left
// out of the decoding with a note.
TEST_P(TransferTest, CatalogNumbersBeyondAnyRecordAreCheckedFirst) {
  installation.catalog.fields[1] = {"CUSTOMER", "Name", "C", std::int64_t{1} << 40, 6, 0};
  Start();
  controller->SelectDatabase();
  controller->SetTicked(0, true);
  controller->Update();
  const TableReport* report = Report("CUSTOMER");
  EXPECT_EQ(report->outcome, TableReport::Outcome::kComplete);
  EXPECT_EQ(report->written, 5);
  ASSERT_EQ(report->notes.size(), 1u);
  EXPECT_EQ(report->notes[0], "field definition Name has a length, position or specifier beyond 32 bits and was left out");
  auto db = catalog::Database::Open(front.target);
  auto type = db->Prepare("SELECT type FROM pragma_table_info('CUSTOMER') WHERE name = 'Name'");
  ASSERT_TRUE(type.Step());
  EXPECT_EQ(AsText(type.Column(0)), "TEXT");
  EXPECT_EQ(Rows("CUSTOMER")[0], "10||1.5");
}

// Keys whose records lie all over the data file: the walk reads them ahead in
// batches, each batch's records in file order, and hands each row back with
// its key. The data file is read a stretch at a time, not a record at a time:
// the shuffled table costs at most two reads per page of its records more
// than the same table in file order (whose index is read just the same). A
// file small enough to be read whole costs the same in any order.
TEST_P(TransferTest, RecordsInARandomKeyOrderAreReadInStretches) {
  auto reads_of_a_run = [&](int customers, bool shuffled) -> std::uint64_t {
    const int kCustomers = customers;
    Customers(kCustomers);
    // Key k is the customer of record record_of[k - 1].
    std::vector<std::int32_t> record_of(kCustomers);
    for (int i = 0; i < kCustomers; ++i) record_of[static_cast<std::size_t>(i)] = i + 1;
    std::uint32_t seed = 12345;
    for (std::size_t i = record_of.size() - 1; shuffled && i > 0; --i) {
      seed = seed * 1103515245u + 12345u;
      std::swap(record_of[i], record_of[(seed >> 8) % (i + 1)]);
    }
    for (int k = 1; k <= kCustomers; ++k) {
      const std::int32_t record = record_of[static_cast<std::size_t>(k - 1)];
      installation.index[static_cast<std::size_t>(k - 1)] = {k, record};
      installation.customers[static_cast<std::size_t>(record - 1)] = {k, "CUST" + std::to_string(k), k};
    }
    Start();
    front.target =
        (f.dir.path() / ((shuffled ? "shuffled-" : "in-order-") + std::to_string(kCustomers) + ".db")).string();
    std::string name = "\\\\SRV01\\VALDLNK\\DATA\\CU01DB";
    engine::OpenFileRef file = engine->OpenFile(name);
    EXPECT_TRUE(file);
    if (!file) return 0;
    const std::uint64_t before = file->reads();
    controller->SelectDatabase();
    controller->SetTicked(0, true);
    controller->Update();
    const TableReport* report = Report("CUSTOMER");
    EXPECT_TRUE(report && report->outcome == TableReport::Outcome::kComplete && report->written == kCustomers);
    return file->reads() - before;
  };
  // 16,000 customers: 320 KB of records, read whole (with the index, the
  // file holds less than 1 MiB).
  const std::uint64_t small_in_order = reads_of_a_run(16000, false);
  EXPECT_EQ(reads_of_a_run(16000, true), small_in_order);

  constexpr int kCustomers = 60000;  // 1.2 MB of records: more than a file read whole
  constexpr std::uint64_t kRecordPages = kCustomers * 20 / 4096;
  const std::uint64_t in_order = reads_of_a_run(kCustomers, false);
  const std::uint64_t shuffled = reads_of_a_run(kCustomers, true);
  // One read per record would be 60,000 more.
  EXPECT_LE(shuffled, in_order + 2 * kRecordPages) << "in file order " << in_order << ", shuffled " << shuffled;

  // Each row as its record holds it.
  auto db = catalog::Database::Open(front.target);
  auto rows = db->Prepare("SELECT CustNo, Name, Balance FROM CUSTOMER ORDER BY CustNo");
  int expected = 0;
  while (rows.Step()) {
    ++expected;
    const std::string name = "CUST" + std::to_string(expected);
    ASSERT_EQ(AsInteger(rows.Column(0)), expected);
    ASSERT_EQ(AsText(rows.Column(1)), name + std::string(10 - name.size(), ' '));
    ASSERT_EQ(AsText(rows.Column(2)), AsText(catalog::Value{expected / 100.0}));
  }
  EXPECT_EQ(expected, kCustomers);
}

// The index loses its last keys while the table is transferred (another
// program deleted them): the walk reaches the new end marker before the keys
// it counted, and the table says how far it came, and why, instead of
// "complete".
TEST_P(TransferTest, AWalkThatEndsBeforeItsLastKeySaysSo) {
  constexpr int kCustomers = 20000, kLeft = 10000;
  Customers(kCustomers);
  Start();
  controller->SelectDatabase();
  controller->SetTicked(0, true);
  int yields = 0;
  front.on_yield = [&] {
    // Past the pass the walk's thread may be ahead by, far from the end.
    if (++yields != 10) return;
    installation.index.resize(kLeft);
    installation.Write(f.writer);
  };
  controller->Update();
  const TableReport* report = Report("CUSTOMER");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->outcome, TableReport::Outcome::kFailed);
  EXPECT_EQ(report->written, kLeft);
  EXPECT_EQ(report->error, "stopped after 10000 of 20000 keys: the files of CUSTOMER changed while they were read");
  ASSERT_FALSE(front.messages.empty());
  EXPECT_NE(front.messages.back().text.find("stopped after 10000 of 20000 keys"), std::string::npos);
}

TEST_F(ControllerTest, SourceFilesAreEmptiedBeforeEachTable) {
  Start();
  controller->SelectDatabase();
  controller->SetTicked(0, true);  // CUSTOMER fills slot 1 with its index
  controller->SetTicked(1, true);  // NOTES has no index: its count is its own file's
  EXPECT_EQ(front.tool_tips[1], "Total Records to process: 4");
  controller->SetTicked(1, false);
  EXPECT_EQ(front.tool_tips[1], "");
}

TEST_F(ControllerTest, TableWithoutFilesIsReportedNotRead) {
  forge::MapRow empty;
  empty.table = "EMPTY";
  installation.catalog.map.push_back(empty);
  installation.catalog.fields.push_back({"EMPTY", "X", "A", 1, 1, 0});
  Start();
  controller->SelectDatabase();
  controller->SetTicked(2, true);
  controller->Update();
  ASSERT_NE(Report("EMPTY"), nullptr);
  EXPECT_EQ(Report("EMPTY")->outcome, TableReport::Outcome::kNotRead);
}

TEST_P(TransferTest, CatalogRowsWithNullsAreLeftOutAndReported) {
  installation.catalog.fields.push_back({"NOTES", "Broken", "A", std::nullopt, 3, 0});
  installation.catalog.fields.push_back({"NOTES", "Odd", "Q", 1, 3, 0});
  Start();
  controller->SelectDatabase();
  EXPECT_EQ(controller->schema_problems().size(), 1u);  // the unknown letter; the null length is a Text column
  controller->SetTicked(1, true);
  controller->Update();
  EXPECT_EQ(Rows("NOTES"), (std::vector<std::string>{"FIRST     |1|", "THIRD     |1|"}));
  ASSERT_FALSE(Report("NOTES")->notes.empty());
  EXPECT_NE(Report("NOTES")->notes[0].find("Broken"), std::string::npos);
}

TEST_P(TransferTest, SelectDbWaitsForTheRunningTransfer) {
  Start();
  controller->SelectDatabase();
  TickAll();
  std::string first = front.target;
  front.on_yield = [&] {
    const int yields = front.yields;
    if (yields == 1) {
      front.target = (f.dir.path() / "second.db").string();
      controller->SelectDatabase();  // clicked during the transfer
      EXPECT_TRUE(controller->has_target());
    }
  };
  controller->Update();
  // The transfer ran into the first target to its end; the second one was built afterwards.
  front.target = first;
  EXPECT_EQ(Rows("CUSTOMER").size(), 5u);
  EXPECT_TRUE(controller->has_target());
  EXPECT_EQ(controller->target_text(), (f.dir.path() / "second.db").string());
}

TEST_F(ControllerTest, UpdateAfterACancelledSelectDbWritesNothing) {
  Start();
  controller->SelectDatabase();
  std::string built = front.target;
  front.target = "";
  controller->SelectDatabase();  // the dialog was cancelled: the target is closed
  EXPECT_FALSE(controller->has_target());
  EXPECT_EQ(front.target_text, "");
  controller->Update();
  EXPECT_TRUE(controller->reports().empty());
  EXPECT_FALSE(front.actions[1]);
}

// A cancel seen at a yield while the walk is chunks ahead: the pass that sees
// it writes nothing, the rows before it stay, whatever the walk read beyond
// them is dropped, and the deferred index is built.
TEST_P(TransferTest, CancelWhileTheWalkIsAhead) {
  Customers(3000);
  Start();
  controller->SelectDatabase();
  TickAll();
  front.on_yield = [&] {
    const int yields = front.yields;
    if (yields == 1500) controller->CancelUpdate();
  };
  controller->Update();
  const TableReport* customer = Report("CUSTOMER");
  ASSERT_NE(customer, nullptr);
  EXPECT_EQ(customer->outcome, TableReport::Outcome::kCancelled);
  EXPECT_EQ(customer->read, 1499);
  EXPECT_EQ(customer->written, 1499);
  EXPECT_EQ(front.last_pass, 1499);
  std::vector<std::string> rows = Rows("CUSTOMER");
  ASSERT_EQ(rows.size(), 1499u);
  EXPECT_EQ(rows.back().substr(0, 5), "1499|");
  EXPECT_EQ(catalog::Database::Open(front.target)->Indexes("CUSTOMER").size(), 1u);
  EXPECT_EQ(Report("NOTES")->outcome, TableReport::Outcome::kCancelled);
}

// An error far into the table, found by the walk while earlier chunks still
// wait to be written: every row before it is written, the pass that fails is
// counted, and the error is the engine's own.
TEST_P(TransferTest, AnErrorAfterManyChunksKeepsTheRowsBeforeIt) {
  Customers(3000);
  installation.customer_last_record = 2000;  // the index goes on to records beyond the file
  Start();
  controller->SelectDatabase();
  TickAll();
  controller->Update();
  const TableReport* customer = Report("CUSTOMER");
  ASSERT_NE(customer, nullptr);
  EXPECT_EQ(customer->outcome, TableReport::Outcome::kFailed);
  EXPECT_NE(customer->error.find("Illegal Record Number for File: CUSTOMER and Record: 2001"), std::string::npos)
      << customer->error;
  EXPECT_EQ(customer->read, 2001);
  EXPECT_EQ(customer->written, 2000);
  EXPECT_EQ(Rows("CUSTOMER").size(), 2000u);
  EXPECT_EQ(catalog::Database::Open(front.target)->Indexes("CUSTOMER").size(), 1u);
  EXPECT_EQ(Rows("NOTES").size(), 2u);  // the run goes on
}

// The engine is used from the front end during yields (a click counts another
// table's records) while the walk reads: each waits for the other, the click
// opens its own files without disturbing the walk's, and both see their own
// table. Under ThreadSanitizer this is the race the engine lock prevents.
TEST_P(TransferTest, EngineCallsDuringYieldsLeaveTheWalkAlone) {
  Customers(3000);
  Start();
  controller->SelectDatabase();
  TickAll();
  int described = 0;
  front.on_yield = [&] {
    const int yields = front.yields;
    if (yields > 3000 || yields % 97 != 0) return;  // CUSTOMER's passes only
    EXPECT_EQ(controller->Describe(1).records, 4);
    controller->SetTicked(1, true);
    EXPECT_EQ(front.tool_tips[1], "Total Records to process: 4");
    EXPECT_EQ(front.last_total, 3000);
    ++described;
  };
  controller->Update();
  EXPECT_EQ(described, 30);
  EXPECT_EQ(Report("CUSTOMER")->outcome, TableReport::Outcome::kComplete);
  std::vector<std::string> rows = Rows("CUSTOMER");
  ASSERT_EQ(rows.size(), 3000u);
  EXPECT_EQ(rows[2999], "3000|CUST3000  |30");
  EXPECT_EQ(Rows("NOTES").size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Threads, TransferTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Pipeline" : "SingleThread";
                         });

}  // namespace
}  // namespace kestrel::exporter

namespace kestrel::exporter {
namespace {

// Names from the catalog are identifiers, never SQL: quotes, spaces and
// semicolons in table and field names export like any other.
TEST_F(ControllerTest, NamesWithQuotesSpacesAndSemicolons) {
  const std::string table = "O'Neil \"Parts\"; DROP TABLE NOTES; --";
  const std::string key_field = "Cust \"No\"; x";
  for (auto& field : installation.catalog.fields) {
    if (field.table == "CUSTOMER") field.table = table;
    if (field.field == "CustNo") field.field = key_field;
    if (field.field == "Name") field.field = "Name; DELETE FROM x";
  }
  installation.catalog.map[0].table = table;
  installation.index_field = key_field;
  for (auto& index : installation.catalog.indexes) {
    index.table = table;
    if (index.field == "CustNo") index.field = key_field;
    if (index.field == "Name") index.field = "Name; DELETE FROM x";
    index.index = index.index + " \"idx\"";
  }
  Start();
  ASSERT_EQ(controller->boxes()[0].caption, table);
  controller->SelectDatabase();
  EXPECT_TRUE(controller->schema_problems().empty());
  TickAll();
  controller->Update();
  EXPECT_EQ(Rows(table).size(), 5u);
  EXPECT_EQ(Rows(table)[1], "20|BRAVO     |-2.5");
  EXPECT_EQ(Rows("NOTES").size(), 2u);
  auto db = catalog::Database::Open(front.target);
  auto names = db->Prepare("SELECT type, name FROM sqlite_master ORDER BY type, name");
  std::vector<std::string> objects;
  while (names.Step()) objects.push_back(AsText(names.Column(0)) + " " + AsText(names.Column(1)));
  EXPECT_EQ(objects, (std::vector<std::string>{"index " + table + ".ByName \"idx\"", "table NOTES",
                                               "table " + table, "table kestrel_export"}));
  EXPECT_EQ(db->RowidKeyColumn(table), key_field);
  EXPECT_EQ(db->ColumnNames(table), (std::vector<std::string>{key_field, "Name; DELETE FROM x", "Balance"}));
}

}  // namespace
}  // namespace kestrel::exporter

namespace kestrel::exporter {
namespace {

// A table whose catalog rows cannot be read while Update gathers its files
// stops alone: the message names it and the next table is transferred.
TEST_F(ControllerTest, ACatalogErrorWhileGatheringATableStopsThatTableOnly) {
  Start();
  controller->SelectDatabase();
  TickAll();
  // The field definitions disappear from the run's catalog between the ticks and the update.
  controller->catalog().Execute("ALTER TABLE KestrelFileDefinitions RENAME TO Gone");
  controller->Update();
  ASSERT_EQ(controller->reports().size(), 2u);
  EXPECT_EQ(controller->reports()[0].outcome, TableReport::Outcome::kFailed);
  EXPECT_EQ(controller->reports()[1].outcome, TableReport::Outcome::kFailed);
  EXPECT_FALSE(controller->transferring());
  EXPECT_FALSE(controller->has_target());
  EXPECT_TRUE(front.actions[0]);
  ASSERT_FALSE(front.messages.empty());
  EXPECT_EQ(front.messages.back().icon, engine::MessageIcon::kCritical);
}

}  // namespace
}  // namespace kestrel::exporter
