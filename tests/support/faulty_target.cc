/*
 * Puts a counting, fault-injecting layer between the transfer and a real or in-memory target. The
 * wrapped target, its loads and its streams share one FaultPlan, so a trigger armed by a test is
 * matched against calls from whichever thread makes them. A call normally goes through Meet first,
 * which counts it, runs actions and may throw, and then on to the inner object. Grouped rows
 * instead ask Due beforehand and report through Pass afterwards. The plan's mutex guards triggers,
 * counts and the lost connection, while batch tallies belong to the single stream.
 */
#include "support/faulty_target.h"

#include <utility>

namespace kestrel::testing {

using exporter::TargetError;

const char* CallName(TargetCall call) {
  switch (call) {
    case TargetCall::kBeginTable:
      return "BeginTable";
    case TargetCall::kOpenStream:
      return "OpenStream";
    case TargetCall::kSave:
      return "Save";
    case TargetCall::kCommit:
      return "Commit";
    case TargetCall::kFinish:
      return "Finish";
    case TargetCall::kGiveUp:
      return "GiveUp";
    case TargetCall::kStreamEnd:
      return "StreamEnd";
    case TargetCall::kComplete:
      return "Complete";
    case TargetCall::kInsertExportRow:
      return "InsertExportRow";
    case TargetCall::kUpdateExportRow:
      return "UpdateExportRow";
    case TargetCall::kKeepPrevious:
      return "KeepPrevious";
    case TargetCall::kClose:
      return "Close";
    case TargetCall::kPutInPlace:
      break;
  }
  return "PutInPlace";
}

namespace {

// Stream and load calls stay out of the ordered log and appear in the counts alone.
bool IsTargetsOwn(TargetCall call) {
  return call == TargetCall::kBeginTable || call == TargetCall::kInsertExportRow ||
         call == TargetCall::kUpdateExportRow || call == TargetCall::kKeepPrevious || call == TargetCall::kClose ||
         call == TargetCall::kPutInPlace;
}

}  // namespace

void FaultPlan::Add(Trigger trigger) {
  std::lock_guard lock(mutex_);
  armed_.push_back({std::move(trigger), 0});
}

// A call made without a part carries -1, so a trigger that names part 0 or higher does not match
// it. Likewise Close and PutInPlace come with an empty table and match just triggers without a
// table.
bool FaultPlan::Chooses(const Trigger& t, TargetCall call, const std::string& table, int part) {
  return t.call == call && (t.table.empty() || t.table == table) && (t.part < 0 || t.part == part);
}

// The caller must hold mutex_. Counts are kept under the exact table and part; wildcards are
// resolved when they are read.
void FaultPlan::Record(TargetCall call, const std::string& table, int part, int n) {
  counts_[{call, table, part}] += n;
  if (IsTargetsOwn(call)) target_calls_.push_back(table.empty() ? CallName(call) : CallName(call) + (" " + table));
  counted_.notify_all();
}

int FaultPlan::Count(TargetCall call, const std::string& table, int part) const {
  std::lock_guard lock(mutex_);
  int count = 0;
  for (const auto& [key, n] : counts_) {
    const auto& [c, t, p] = key;
    if (c == call && (table.empty() || t == table) && (part < 0 || p == part)) count += n;
  }
  return count;
}

// The sum is repeated here because Count would lock mutex_ a second time. The predicate is tested
// before sleeping, so a count already reached returns at once. A call made through Meet is counted
// on arrival, so waking does not mean that the inner call has finished.
bool FaultPlan::WaitFor(TargetCall call, const std::string& table, int part, int count,
                        std::chrono::seconds timeout) const {
  std::unique_lock lock(mutex_);
  return counted_.wait_for(lock, timeout, [&] {
    int seen = 0;
    for (const auto& [key, n] : counts_) {
      const auto& [c, t, p] = key;
      if (c == call && (table.empty() || t == table) && (part < 0 || p == part)) seen += n;
    }
    return seen >= count;
  });
}

std::vector<std::string> FaultPlan::target_calls() const {
  std::lock_guard lock(mutex_);
  return target_calls_;
}

void FaultPlan::Meet(TargetCall call, const std::string& table, int part) {
  std::vector<std::function<void()>> actions;
  std::optional<TargetError::Kind> fault;
  {
    std::lock_guard lock(mutex_);
    Record(call, table, part, 1);
    for (Armed& armed : armed_) {
      // A trigger's tally rises for matching calls alone and equals its occurrence once, so it
      // fires a single time. With occurrence 2, the first call leaves seen at 1 and passes, the
      // second fires, the third makes it 3 and passes.
      if (!Chooses(armed.trigger, call, table, part) || ++armed.seen != armed.trigger.occurrence) continue;
      if (armed.trigger.action) actions.push_back(armed.trigger.action);
      // When several triggers fire on the same call, all their actions run but the last armed
      // fault is the one thrown.
      if (armed.trigger.fault) fault = armed.trigger.fault;
    }
  }
  // Outside the lock: an action may wait for another thread's call.
  for (const auto& action : actions) action();
  // Checked after the actions, so a connection lost by another thread while an action waited is
  // noticed here.
  if (call != TargetCall::kGiveUp) ThrowIfGone();
  if (!fault) return;
  TargetError error(*fault, std::string(CallName(call)) + " failed (injected)");
  if (*fault == TargetError::Kind::kConnection) {
    std::lock_guard lock(mutex_);
    if (!gone_) gone_ = error;
  }
  throw error;
}

bool FaultPlan::Due(TargetCall call, const std::string& table, int part, int n) const {
  std::lock_guard lock(mutex_);
  if (gone_) return true;
  for (const Armed& armed : armed_) {
    if (!Chooses(armed.trigger, call, table, part)) continue;
    // True when the chosen occurrence falls among the next n calls. With seen 3 and occurrence 5,
    // a group of 2 is due (5 <= 5) but a group of 1 is not (5 > 4).
    if (armed.seen < armed.trigger.occurrence && armed.trigger.occurrence <= armed.seen + n) return true;
  }
  return false;
}

// Moves the triggers' tallies on without firing them, so an occurrence stepped over here is spent.
// Callers that want it to fire must ask Due first.
void FaultPlan::Pass(TargetCall call, const std::string& table, int part, int n) {
  std::lock_guard lock(mutex_);
  Record(call, table, part, n);
  for (Armed& armed : armed_) {
    if (Chooses(armed.trigger, call, table, part)) armed.seen += n;
  }
}

void FaultPlan::ThrowIfGone() const {
  std::lock_guard lock(mutex_);
  if (gone_) throw *gone_;
}

namespace {

// Keeps its own tally of the open batch, because the inner stream commits inside Save and a commit
// fault has to be raised before that happens.
class FaultyStream : public exporter::RowStream {
 public:
  FaultyStream(std::unique_ptr<exporter::RowStream> inner, std::shared_ptr<FaultPlan> plan, std::string table,
               int part, std::int64_t batch_size)
      : inner_(std::move(inner)), plan_(std::move(plan)), table_(std::move(table)), part_(part),
        batch_size_(batch_size < 1 ? 1 : batch_size) {}
  ~FaultyStream() override {
    // The inner stream is destroyed before the end is counted, so a test that waits for kStreamEnd
    // knows it is gone. Pass is used since a destructor must not throw.
    inner_.reset();
    plan_->Pass(TargetCall::kStreamEnd, table_, part_, 1);
  }

  bool Save(const exporter::RowChunk& chunk, const exporter::RowPass& pass) override {
    if (failed_commit_) throw *failed_commit_;
    plan_->Meet(TargetCall::kSave, table_, part_);
    // With a batch size of 3 and two rows held, the third row meets the commit before it is handed
    // on. A refused row leaves in_batch_ as it was.
    if (in_batch_ + 1 >= batch_size_) MeetCommit();
    const bool saved = inner_->Save(chunk, pass);
    if (saved && ++in_batch_ >= batch_size_) in_batch_ = 0;
    return saved;
  }
  const std::string& refusal() const override { return inner_->refusal(); }
  std::size_t group_room() const override { return inner_->group_room(); }
  bool SaveGroup(const exporter::RowChunk& chunk, const std::vector<const exporter::RowPass*>& passes) override {
    const int n = static_cast<int>(passes.size());
    const bool commits = in_batch_ + n >= batch_size_;
    // Declining happens before anything is counted, so rows that then come singly through Save are
    // counted once. A lost connection also makes Due true, and the single Save then throws it.
    if (failed_commit_ || plan_->Due(TargetCall::kSave, table_, part_, n) ||
        (commits && plan_->Due(TargetCall::kCommit, table_, part_, 1))) {
      return false;  // one by one, to the row that fails
    }
    if (!inner_->SaveGroup(chunk, passes)) return false;
    plan_->Pass(TargetCall::kSave, table_, part_, n);
    in_batch_ += n;
    if (commits) {
      plan_->Pass(TargetCall::kCommit, table_, part_, 1);
      in_batch_ = 0;
    }
    return true;
  }
  std::int64_t committed() const override { return inner_->committed(); }
  const exporter::PendingKeys& pending() const override { return inner_->pending(); }
  void Finish() override {
    if (failed_commit_) throw *failed_commit_;
    plan_->Meet(TargetCall::kFinish, table_, part_);
    // An empty batch meets no commit. A fault on Finish itself leaves the tally alone, so a later
    // Finish still meets its commit.
    if (in_batch_ > 0) MeetCommit();
    inner_->Finish();
    in_batch_ = 0;
  }
  void GiveUp() override {
    // The failed commit is forgotten and the inner batch dropped before Meet, so even an injected
    // GiveUp fault leaves the stream ready for a new batch.
    failed_commit_.reset();
    in_batch_ = 0;
    inner_->GiveUp();
    plan_->Meet(TargetCall::kGiveUp, table_, part_);
  }

 private:
  // Keeps a copy of the error so that later Save and Finish calls can repeat it without being
  // counted.
  void MeetCommit() {
    try {
      plan_->Meet(TargetCall::kCommit, table_, part_);
    } catch (const TargetError& e) {
      failed_commit_ = e;
      throw;
    }
  }

  std::unique_ptr<exporter::RowStream> inner_;
  std::shared_ptr<FaultPlan> plan_;
  std::string table_;
  int part_;
  std::int64_t batch_size_;
  std::int64_t in_batch_ = 0;  // rows the target took since its last commit
  std::optional<TargetError> failed_commit_;
};

class FaultyLoad : public exporter::TableLoad {
 public:
  FaultyLoad(std::unique_ptr<exporter::TableLoad> inner, std::shared_ptr<FaultPlan> plan, std::string table,
             std::int64_t batch_size)
      : inner_(std::move(inner)), plan_(std::move(plan)), table_(std::move(table)), batch_size_(batch_size) {}

  const std::vector<std::string>& columns() const override { return inner_->columns(); }
  std::unique_ptr<exporter::RowStream> OpenStream(int part) override {
    // Met before the inner stream is opened, so a fault here leaves no stream behind.
    plan_->Meet(TargetCall::kOpenStream, table_, part);
    return std::make_unique<FaultyStream>(inner_->OpenStream(part), plan_, table_, part, batch_size_);
  }
  std::int64_t Complete(std::vector<exporter::LateRefusal>* refused,
                        const std::function<void(const std::string&)>& building) override {
    plan_->Meet(TargetCall::kComplete, table_);
    return inner_->Complete(refused, building);
  }
  void DiscardParts(int first_part) override {
    // Discarding has no TargetCall of its own: it is not counted and cannot be chosen, but it
    // fails once the connection is lost.
    plan_->ThrowIfGone();
    inner_->DiscardParts(first_part);
  }
  std::vector<std::string> TakeNotes() override { return inner_->TakeNotes(); }

 private:
  std::unique_ptr<exporter::TableLoad> inner_;
  std::shared_ptr<FaultPlan> plan_;
  std::string table_;
  std::int64_t batch_size_;
};

}  // namespace

std::unique_ptr<exporter::TableLoad> FaultyTarget::BeginTable(const std::string& table,
                                                              const exporter::LoadOptions& options) {
  plan_->Meet(TargetCall::kBeginTable, table);
  // The stream wrappers get the same batch size as the inner load, which keeps both tallies in
  // step.
  return std::make_unique<FaultyLoad>(inner_->BeginTable(table, options), plan_, table, options.batch_size);
}

std::int64_t FaultyTarget::InsertExportRow(const exporter::ExportTableRow& row) {
  plan_->Meet(TargetCall::kInsertExportRow, row.table);
  return inner_->InsertExportRow(row);
}

void FaultyTarget::UpdateExportRow(std::int64_t id, const exporter::ExportTableRow& row) {
  plan_->Meet(TargetCall::kUpdateExportRow, row.table);
  inner_->UpdateExportRow(id, row);
}

void FaultyTarget::Close() {
  plan_->Meet(TargetCall::kClose, "");
  inner_->Close();
}

std::optional<exporter::KeptTable> FaultyTarget::KeepPrevious(const std::string& table) {
  plan_->Meet(TargetCall::kKeepPrevious, table);
  return inner_->KeepPrevious(table);
}

std::string FaultyTarget::PutInPlace() {
  plan_->Meet(TargetCall::kPutInPlace, "");
  return inner_->PutInPlace();
}

std::unique_ptr<exporter::Target> FaultyTargets::Make(const exporter::TargetChoice& choice,
                                                      const exporter::TargetSchema& schema,
                                                      std::vector<std::string>& notes, engine::FrontEnd& front_end) {
  std::unique_ptr<exporter::Target> inner = inner_.Make(choice, schema, notes, front_end);
  // A null target is handed back unwrapped, since the wrapper calls its inner target without
  // checking.
  if (!inner) return nullptr;
  // The plan outlives each target: counts, spent triggers and a lost connection carry over to the
  // next one made.
  return std::make_unique<FaultyTarget>(std::move(inner), plan_);
}

}  // namespace kestrel::testing
