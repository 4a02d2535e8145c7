/*
 * Keeps an export target wholly in memory and records calls made in a wrong order or on a wrong
 * thread as misuse texts. Making a target creates one shared state, and its mutex guards what the
 * target, its table loads and their streams have in common. Rows gather in a stream's open batch,
 * move to the partial copy on commit, and reach the copy in place only by Close and then
 * PutInPlace. With zero streams a bad row is refused as it is saved; with more, rows are accepted
 * first and Complete takes the bad ones out in walk order.
 */
#include "support/fake_target.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "export/pass_writer.h"

namespace kestrel::testing {

using exporter::LateRefusal;
using exporter::LoadOptions;
using exporter::RowChunk;
using exporter::RowPass;
using exporter::TargetError;

namespace {

using Values = std::vector<std::optional<std::string>>;
using Key = std::vector<std::string>;

// A row as committed: where it came in the walk, and what the rejects need.
struct Row {
  int part = 0;
  std::int64_t place = 0;  // within its part
  Values values;
  std::string key;  // the index key in hex, with keep_rejects
  std::int32_t record = 0;
};

// Rows stand in commit order, so the parts of parallel streams may be mixed until Complete sorts
// them.
struct StoredTable {
  std::vector<std::string> columns;
  std::vector<Row> rows;
  std::vector<std::string> indexes;
};

// Held by value, so assigning one Copy to another gives a snapshot that later writes do not reach.
struct Copy {
  std::map<std::string, StoredTable> tables;
  std::vector<exporter::ExportTableRow> export_rows;
};

// The caller holds the state's mutex. Part, place and record are dropped; a test sees only the
// values, in stored order.
FakeHeld HeldOf(const Copy& copy) {
  FakeHeld held;
  held.export_rows = copy.export_rows;
  for (const auto& [name, stored] : copy.tables) {
    FakeTable& table = held.tables[name];
    table.columns = stored.columns;
    table.indexes = stored.indexes;
    for (const Row& row : stored.rows) table.rows.push_back(row.values);
  }
  return held;
}

}  // namespace

// Owned jointly by the target, its loads and streams and the FakeTargets that made it, so tests
// can still read it after the target is gone.
struct FakeState {
  std::mutex mutex;
  std::thread::id maker_thread = std::this_thread::get_id();
  // Zero means one stream at a time, used on the maker's thread, with rows refused in Save. Above
  // zero, calls may come from any thread and rows are refused in Complete.
  int streams = 0;
  bool closed = false;
  bool put_in_place = false;
  Copy partial;
  std::optional<Copy> in_place;
  // What the target in place held when this one was made: the previous
  // run's copy, if one was put in place.
  std::optional<Copy> previous;
  std::vector<std::string> misuse;

  // Under `mutex`.
  void Misuse(std::string what) { misuse.push_back(std::move(what)); }
  // A call of a target of one stream at a time comes from the thread that made it.
  void CheckThread(const std::string& call) {
    if (streams == 0 && std::this_thread::get_id() != maker_thread) Misuse(call + " on another thread");
  }
  // Under `mutex`: a call that writes into the target.
  void Writes(const std::string& call) {
    // The two checks are independent: one call on another thread after Close adds two entries.
    CheckThread(call);
    if (closed) Misuse(call + " after Close");
  }
};

namespace {

// One table's load, shared by its streams.
struct Load {
  std::shared_ptr<FakeState> state;
  std::string table;
  std::vector<std::string> columns;
  // Positions in `columns`: for columns A, B, C and a key on (C, A) this is {2, 0}.
  std::vector<std::size_t> key;  // the key's columns, in the key's order
  std::string unique_refusal;    // "UNIQUE constraint failed: T.C1, T.C2"
  LoadOptions options;
  std::vector<std::string> deferred;  // indexes built once the load is complete
  // Under state->mutex.
  std::set<Key> committed_keys;  // with 0 streams
  std::set<int> parts_opened;
  // Raised by OpenStream and lowered by the stream's destructor, so a finished stream still counts
  // until it is destroyed.
  int open_streams = 0;
  bool completed = false;

  StoredTable& Stored() { return state->partial.tables[table]; }

  // Why `values` may not be a row: an empty key column (the first in table
  // order); "" when it may.
  std::string EmptyKey(const Values& values) const {
    // Walks the table's columns, not the key's: with a key on (C2, C1) and both empty, the message
    // names C1.
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (!values[c] && std::find(key.begin(), key.end(), c) != key.end()) {
        return "NOT NULL constraint failed: " + table + "." + columns[c];
      }
    }
    return "";
  }
  // Run EmptyKey first: an absent value becomes "" here and could not be told from an empty
  // string.
  Key KeyOf(const Values& values) const {
    Key k;
    for (std::size_t c : key) k.push_back(values[c].value_or(""));
    return k;
  }
};

// The batch, its keys and the counters belong to the stream alone and are touched without the
// mutex; whatever goes through the load's shared state is locked.
class FakeRowStream : public exporter::RowStream {
 public:
  FakeRowStream(std::shared_ptr<Load> load, int part) : load_(std::move(load)), part_(part) {
    // A batch size of zero or less becomes 1, so each accepted row is then committed at once.
    batch_size_ = std::max<std::int64_t>(1, load_->options.batch_size);
  }
  // Finish or GiveUp must have emptied the batch before this runs. It takes the mutex, which is
  // not recursive, so a stream must not be destroyed by code that holds it.
  ~FakeRowStream() override {
    std::lock_guard lock(load_->state->mutex);
    --load_->open_streams;
    if (!batch_.empty()) {
      load_->state->Misuse("a stream of " + load_->table + " was let go with " + std::to_string(batch_.size()) +
                           " rows neither committed nor given up");
    }
  }

  // False means that the row was refused, with the reason in refusal(), and nothing of it was
  // kept. True means that it is in the open batch or already committed.
  bool Save(const RowChunk& chunk, const RowPass& pass) override {
    Row row;
    row.part = part_;
    row.place = place_;
    exporter::RowValues(chunk, pass, row.values);
    row.record = pass.record;
    if (load_->options.keep_rejects) row.key = exporter::Hex(chunk.Key(pass));
    if (load_->state->streams == 0) {
      // One stream at a time refuses a row as it comes.
      if (std::string empty = load_->EmptyKey(row.values); !empty.empty()) {
        refusal_ = std::move(empty);
        return false;
      }
      if (!load_->key.empty()) {
        Key key = load_->KeyOf(row.values);
        // A key can repeat one in this open batch, known only to the stream, or one committed
        // earlier in the load, known to the shared set. Both must be asked.
        bool repeated = open_keys_.count(key) > 0;
        {
          std::lock_guard lock(load_->state->mutex);
          load_->state->CheckThread("Save");
          repeated = repeated || load_->committed_keys.count(key) > 0;
        }
        if (repeated) {
          refusal_ = load_->unique_refusal;
          return false;
        }
        // Recorded only once the row is accepted, so a refused row leaves no new key behind.
        open_keys_.insert(std::move(key));
      }
    }
    // Refused rows take no place: if the second of three rows is refused here, the others get
    // places 0 and 1.
    ++place_;
    // Kept in step with batch_: both grow here and both are emptied by Commit and GiveUp.
    if (load_->options.keep_rejects) pending_.Add(chunk.Key(pass), pass.record);
    batch_.push_back(std::move(row));
    // With a batch size of 3 the third accepted row commits all three; a fourth waits for Finish
    // or for the batch to fill again.
    if (static_cast<std::int64_t>(batch_.size()) >= batch_size_) Commit("Save");
    return true;
  }
  const std::string& refusal() const override { return refusal_; }
  std::int64_t committed() const override { return committed_; }
  const exporter::PendingKeys& pending() const override { return pending_; }
  void Finish() override { Commit("Finish"); }
  // Drops the open batch only. Committed rows and their count stay, and the dropped keys are
  // forgotten so that the same rows can be saved again. place_ is not set back; the gap does no
  // harm, as places serve only for ordering.
  void GiveUp() override {
    {
      std::lock_guard lock(load_->state->mutex);
      load_->state->CheckThread("GiveUp");
    }
    batch_.clear();
    open_keys_.clear();
    pending_.Clear();
  }

 private:
  // The checks come before the test for an empty batch, so a Finish after Close is recorded even
  // when there is nothing to write.
  void Commit(const std::string& call) {
    std::lock_guard lock(load_->state->mutex);
    load_->state->Writes(call);
    if (batch_.empty()) return;
    StoredTable& stored = load_->Stored();
    for (Row& row : batch_) stored.rows.push_back(std::move(row));
    // Keys become visible to later streams of this load only now. With parallel streams open_keys_
    // stays empty, and so does the shared set.
    load_->committed_keys.insert(open_keys_.begin(), open_keys_.end());
    committed_ += static_cast<std::int64_t>(batch_.size());
    batch_.clear();
    open_keys_.clear();
    pending_.Clear();
  }

  std::shared_ptr<Load> load_;
  int part_;
  std::int64_t batch_size_ = 1;
  std::int64_t place_ = 0;
  std::vector<Row> batch_;  // the open batch
  std::set<Key> open_keys_;
  std::int64_t committed_ = 0;
  exporter::PendingKeys pending_;
  std::string refusal_;
};

class FakeTableLoad : public exporter::TableLoad {
 public:
  explicit FakeTableLoad(std::shared_ptr<Load> load) : load_(std::move(load)) {}

  const std::vector<std::string>& columns() const override { return load_->columns; }

  // Misuse is recorded, but a stream is returned all the same, so the run goes on and the test
  // reads the list afterwards.
  std::unique_ptr<exporter::RowStream> OpenStream(int part) override {
    {
      std::lock_guard lock(load_->state->mutex);
      FakeState& state = *load_->state;
      state.Writes("OpenStream");
      if (state.streams == 0 && (part != 0 || load_->open_streams > 0)) {
        state.Misuse("a target of one stream at a time was asked for stream " + std::to_string(part) + " of " +
                     load_->table + " with " + std::to_string(load_->open_streams) + " open");
      }
      // insert().second is false for a part seen before. With zero streams part 0 may be opened
      // again once the stream before it is gone, so that is no misuse.
      if (!load_->parts_opened.insert(part).second && state.streams > 0) {
        state.Misuse("part " + std::to_string(part) + " of " + load_->table + " was opened twice");
      }
      if (load_->completed) state.Misuse("a stream of " + load_->table + " opened after Complete");
      // Counted before the stream exists, because its destructor takes one off.
      ++load_->open_streams;
    }
    return std::make_unique<FakeRowStream>(load_, part);
  }

  // Appends to `refused` when it is given, leaving what it already holds, and returns the number
  // of rows refused here even when it is null.
  std::int64_t Complete(std::vector<LateRefusal>* refused,
                        const std::function<void(const std::string&)>& building) override {
    std::vector<LateRefusal> late;
    {
      std::lock_guard lock(load_->state->mutex);
      FakeState& state = *load_->state;
      state.Writes("Complete");
      if (load_->open_streams > 0) state.Misuse("Complete of " + load_->table + " with a stream open");
      if (load_->completed) state.Misuse("Complete of " + load_->table + " twice");
      load_->completed = true;
      if (state.streams > 0) late = RefuseInWalkOrder();
    }
    for (const std::string& index : load_->deferred) {
      // Called without the mutex, so the callback may itself read or call the target. The index is
      // listed only after it returns; if it throws, this index and those after it stay missing.
      if (building) building(index);
      std::lock_guard lock(load_->state->mutex);
      load_->Stored().indexes.push_back(index);
    }
    const auto count = static_cast<std::int64_t>(late.size());
    if (refused) std::move(late.begin(), late.end(), std::back_inserter(*refused));
    return count;
  }

  // With parts 0, 1 and 2 committed and first_part 1, only the rows of part 0 remain. Rows still
  // in an open batch are not touched.
  void DiscardParts(int first_part) override {
    std::lock_guard lock(load_->state->mutex);
    load_->state->Writes("DiscardParts");
    std::vector<Row>& rows = load_->Stored().rows;
    std::erase_if(rows, [&](const Row& row) { return row.part >= first_part; });
  }

 private:
  // Under the state's mutex: the rows put in walk order, those that may not
  // stand beside the rows before them taken out.
  std::vector<LateRefusal> RefuseInWalkOrder() {
    std::vector<Row>& rows = load_->Stored().rows;
    // Part first, then place, gives (0,0), (0,1), (1,0) whatever order the batches were committed
    // in. Which of two equal keys survives therefore does not depend on thread timing.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      return a.part != b.part ? a.part < b.part : a.place < b.place;
    });
    std::vector<LateRefusal> late;
    std::vector<Row> kept;
    std::set<Key> keys;
    for (Row& row : rows) {
      std::string reason = load_->EmptyKey(row.values);
      // The first row with a key wins: for keys A, B, A the third row is refused. A row with an
      // empty key column is refused before its key is entered, and a table without a key refuses
      // nothing.
      if (reason.empty() && !load_->key.empty() && !keys.insert(load_->KeyOf(row.values)).second) {
        reason = load_->unique_refusal;
      }
      if (reason.empty()) {
        kept.push_back(std::move(row));
        continue;
      }
      LateRefusal r;
      if (load_->options.keep_rejects) r.key = row.key;
      r.record = row.record;
      r.reason = std::move(reason);
      r.values = std::move(row.values);
      late.push_back(std::move(r));
    }
    rows = std::move(kept);
    return late;
  }

  std::shared_ptr<Load> load_;
};

}  // namespace

// Every table of the schema exists from the start with its columns and non-primary indexes, so one
// that is never loaded still shows up, without rows.
FakeTarget::FakeTarget(const exporter::TargetSchema& schema, int streams, std::shared_ptr<FakeState> state)
    : schema_(schema), streams_(streams), state_(std::move(state)) {
  std::lock_guard lock(state_->mutex);
  state_->maker_thread = std::this_thread::get_id();
  state_->streams = streams;
  for (const catalog::TableDef& table : schema_.tables) {
    StoredTable& stored = state_->partial.tables[table.name];
    for (const catalog::FieldDef& field : table.fields) stored.columns.push_back(field.name);
    for (const exporter::TargetIndex& index : schema_.indexes) {
      if (index.table == table.name && !index.index.primary) stored.indexes.push_back(index.index.name);
    }
  }
}

FakeTarget::~FakeTarget() = default;

// Starts a load with its own empty key set and part list. Columns, key and refusal text are filled
// in before any stream can share them, which is why that needs no lock.
std::unique_ptr<exporter::TableLoad> FakeTarget::BeginTable(const std::string& table, const LoadOptions& options) {
  const catalog::TableDef* def = schema_.FindTable(table);
  {
    std::lock_guard lock(state_->mutex);
    state_->Writes("BeginTable");
  }
  if (!def) throw TargetError(TargetError::Kind::kSchema, "The target has no table " + table + ".");
  auto load = std::make_shared<Load>();
  load->state = state_;
  load->table = def->name;
  load->options = options;
  for (const catalog::FieldDef& field : def->fields) load->columns.push_back(field.name);
  if (def->key) {
    // For table T with a key on (C, A) the loop builds "UNIQUE constraint failed: T.C, T.A", in
    // key order.
    load->unique_refusal = "UNIQUE constraint failed: ";
    for (std::size_t i = 0; i < def->key->fields.size(); ++i) {
      const std::string& name = def->key->fields[i].name;
      const auto at = std::find(load->columns.begin(), load->columns.end(), name);
      if (at != load->columns.end()) load->key.push_back(static_cast<std::size_t>(at - load->columns.begin()));
      load->unique_refusal += (i ? ", " : "") + def->name + "." + name;
    }
  }
  std::lock_guard lock(state_->mutex);
  // The table made afresh for its load, its indexes that cannot refuse a row
  // put off until it is complete.
  StoredTable& stored = state_->partial.tables[def->name];
  // Also drops rows that an earlier load or KeepPrevious put into this table.
  stored.rows.clear();
  stored.indexes.clear();
  for (const exporter::TargetIndex& index : schema_.indexes) {
    if (index.table != def->name || index.index.primary) continue;
    // With deferral on, a unique index is listed at once and a plain one appears only when
    // Complete reaches it.
    if (options.defer_secondary_indexes && !index.index.IsUnique()) load->deferred.push_back(index.index.name);
    else stored.indexes.push_back(index.index.name);
  }
  return std::make_unique<FakeTableLoad>(std::move(load));
}

// The number returned is the row's position counted from 1. Rows are never removed, so it stays
// valid for UpdateExportRow.
std::int64_t FakeTarget::InsertExportRow(const exporter::ExportTableRow& row) {
  std::lock_guard lock(state_->mutex);
  state_->Writes("InsertExportRow");
  state_->partial.export_rows.push_back(row);
  return static_cast<std::int64_t>(state_->partial.export_rows.size());
}

void FakeTarget::UpdateExportRow(std::int64_t id, const exporter::ExportTableRow& row) {
  std::lock_guard lock(state_->mutex);
  state_->Writes("UpdateExportRow");
  std::vector<exporter::ExportTableRow>& rows = state_->partial.export_rows;
  if (id < 1 || id > static_cast<std::int64_t>(rows.size())) {
    state_->Misuse("UpdateExportRow of row " + std::to_string(id) + ", which was never written");
    return;
  }
  rows[static_cast<std::size_t>(id - 1)] = row;
}

// Leaves the data alone and only sets the flag that PutInPlace requires and that turns later
// writes into misuse. A second call changes nothing.
void FakeTarget::Close() {
  std::lock_guard lock(state_->mutex);
  state_->CheckThread("Close");
  state_->closed = true;
}

// Returns "" on success and otherwise the reason, in which case the copy in place is left as it
// was.
std::string FakeTarget::PutInPlace() {
  std::lock_guard lock(state_->mutex);
  state_->CheckThread("PutInPlace");
  if (!state_->closed) {
    state_->Misuse("PutInPlace before Close");
    return "The fake target was not closed: nothing was put in place";
  }
  if (state_->put_in_place) {
    state_->Misuse("PutInPlace twice");
    return "The fake target was put in place already";
  }
  state_->put_in_place = true;
  // A copy, not a move, so partial() still shows the same data afterwards.
  state_->in_place = state_->partial;
  return "";
}

// Returns nothing, and leaves the new table unchanged, unless the previous copy has a usable
// export row for the table and the same columns.
std::optional<exporter::KeptTable> FakeTarget::KeepPrevious(const std::string& table) {
  std::lock_guard lock(state_->mutex);
  state_->Writes("KeepPrevious");
  if (!state_->previous) return std::nullopt;
  const Copy& previous = *state_->previous;
  // Searched from the end, so the latest row decides when a table has several.
  auto last = std::find_if(previous.export_rows.rbegin(), previous.export_rows.rend(),
                           [&](const exporter::ExportTableRow& row) { return row.table == table; });
  if (last == previous.export_rows.rend()) return std::nullopt;
  std::string exported;
  // A table that was itself kept passes on its older time. Exported at T1 and kept by the next run
  // with that time recorded, it yields T1 again in the run after.
  if (last->status == "complete") exported = last->ended_utc;
  else if (last->status == "kept") exported = last->kept_from_utc;
  else return std::nullopt;
  auto kept = previous.tables.find(table);
  auto now = state_->partial.tables.find(table);
  // Names and order must both match, since values are stored by position: {A, B} is not kept for
  // {B, A}.
  if (kept == previous.tables.end() || now == state_->partial.tables.end() ||
      kept->second.columns != now->second.columns) {
    return std::nullopt;
  }
  // Only the rows are taken over; the indexes remain those of the new schema.
  now->second.rows = kept->second.rows;
  return exporter::KeptTable{static_cast<std::int64_t>(kept->second.rows.size()), exported};
}

std::unique_ptr<exporter::Target> FakeTargets::Make(const exporter::TargetChoice&, const exporter::TargetSchema& schema,
                                                    std::vector<std::string>&, engine::FrontEnd&) {
  std::optional<Copy> previous;
  if (state_) {
    std::lock_guard lock(state_->mutex);
    previous = state_->in_place;
  }
  // The lock above is released by now, as it must be: replacing state_ may destroy the old state
  // together with its mutex. The new state starts with an empty misuse list.
  state_ = std::make_shared<FakeState>();
  state_->previous = std::move(previous);
  return std::make_unique<FakeTarget>(schema, streams_, state_);
}

FakeHeld FakeTargets::partial() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  return HeldOf(state_->partial);
}

// Until this run has put its own copy in place, the earlier one is still what a reader finds.
std::optional<FakeHeld> FakeTargets::in_place() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (state_->in_place) return HeldOf(*state_->in_place);
  if (state_->previous) return HeldOf(*state_->previous);
  return std::nullopt;
}

// Covers the latest target made, not those before it.
std::vector<std::string> FakeTargets::misuse() const {
  if (!state_) return {};
  std::lock_guard lock(state_->mutex);
  return state_->misuse;
}

}  // namespace kestrel::testing
