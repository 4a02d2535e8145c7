// AddData: the records of one table into the target table of the same name,
// along its key index within the key range, or by record number within a
// status range; joined from up to four data files, decoded field by field.
//
// Rows go out through one prepared INSERT in transactions of batch_size rows,
// committed at the end of the table, on cancel and on error, so that a stop at
// any moment leaves a valid file holding every committed row. Indexes that
// cannot refuse a row (not unique) are dropped while the table loads and built
// again at its end, which gives the same index for a fraction of the time.
//
// With ControllerOptions::pipeline the walk (index, data files, decoding) runs
// on a thread of its own and hands its rows over in chunks (row_pipeline.h);
// this thread keeps everything that talks to SQLite and to the front end, so
// reading and writing overlap. Either way each pass is yielded, counted and
// written here in walk order, so what a cancel or an error leaves behind is
// the same.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "catalog/definition_catalog.h"
#include "export/error_text.h"
#include "export/export_controller.h"
#include "export/field_decoding.h"
#include "export/invoice_lines.h"
#include "engine/key_index.h"
#include "export/key_packing.h"
#include "export/export_table.h"
#include "export/rejects.h"
#include "export/row_pipeline.h"
#include "platform/text_compare.h"

namespace kestrel::exporter {

using catalog::AsInteger;
using catalog::AsNumber;
using catalog::AsText;
using catalog::IsNull;
using platform::EqualNoCase;

namespace {

constexpr const char* kInvoiceDetail = "INVOICE_HISTORY_DETAIL";
constexpr const char* kSupersedes = "SUPERCEDES";

// A value compared with the range end: a number, or a text that does not read
// as one (which cannot be compared).
struct Comparable {
  bool is_number = false;
  bool is_null = true;
  double number = 0;
};

Comparable ComparableOf(const FieldValue& value) {
  Comparable c;
  switch (value.kind()) {
    case FieldValue::Kind::kEmpty:
      return c;
    case FieldValue::Kind::kDouble:
      c.is_null = false;
      c.is_number = true;
      c.number = value.as_double();
      return c;
    case FieldValue::Kind::kInt32:
      c.is_null = false;
      c.is_number = true;
      c.number = value.as_int32();
      return c;
    case FieldValue::Kind::kDate:
      c.is_null = false;
      return c;
    case FieldValue::Kind::kText: {
      c.is_null = false;
      std::string text(value.text());
      auto number = AsNumber(catalog::Value{text});
      if (number) {
        c.is_number = true;
        c.number = *number;
      }
      return c;
    }
  }
  return c;
}

// The target row: one bound parameter per target column, bound from a row
// of a RowChunk.
class RowWriter {
 public:
  RowWriter(catalog::Database& target, const std::string& table) {
    columns_ = target.ColumnNames(table);
    if (columns_.empty()) throw catalog::DatabaseError(catalog::kNoSuchTable, "The target has no table " + table + ".");
    std::string sql = "INSERT INTO " + catalog::QuoteIdentifier(table) + " (";
    for (std::size_t i = 0; i < columns_.size(); ++i) sql += (i ? ", " : "") + catalog::QuoteIdentifier(columns_[i]);
    sql += ") VALUES (";
    for (std::size_t i = 0; i < columns_.size(); ++i) sql += (i ? ", ?" : "?") + std::to_string(i + 1);
    sql += ")";
    insert_.emplace(target.Prepare(sql));
  }

  std::size_t column_count() const { return columns_.size(); }

  // The column of a field name (without regard to letter case), -1 when none.
  int ColumnOf(const std::string& name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (EqualNoCase(columns_[i], name)) return static_cast<int>(i);
    }
    return -1;
  }

  // Binds every parameter, so no clearing of the previous row's bindings is
  // needed: a column the row did not assign is bound NULL. Text is bound
  // without a copy; the chunk stays unchanged until the row is saved.
  void Bind(const RowChunk& chunk, const RowPass& pass) {
    const RowCell* cells = chunk.Row(pass);
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      const int parameter = static_cast<int>(i) + 1;
      const RowCell& cell = cells[i];
      switch (cell.kind) {
        case RowCell::Kind::kNull:
          insert_->BindNull(parameter);
          break;
        case RowCell::Kind::kText:
          insert_->BindTextStatic(parameter, chunk.Text(cell));
          break;
        case RowCell::Kind::kDouble:
          insert_->BindDouble(parameter, cell.number);
          break;
        case RowCell::Kind::kInteger:
          insert_->BindInt(parameter, cell.integer);
          break;
      }
    }
  }

  // Saves the row; false when the target refused it (a unique index, a key
  // column that may not be empty), with refusal() saying what refused it.
  bool Save() {
    int rc = insert_->StepForInsert();
    insert_->Reset();
    return rc == 0;
  }
  const std::string& refusal() const { return insert_->refusal(); }
  const std::vector<std::string>& columns() const { return columns_; }

 private:
  std::vector<std::string> columns_;
  std::optional<catalog::Statement> insert_;
};

// Drops the indexes of `table` that cannot refuse a row and builds them again
// when the table is done (also on cancel and on error).
class DeferredIndexes {
 public:
  DeferredIndexes(catalog::Database& target, ExportFrontEnd& front_end, const std::string& table, bool enabled)
      : target_(target), front_end_(front_end), table_(table) {
    if (!enabled) return;
    for (const auto& index : target.Indexes(table)) {
      if (index.unique) continue;
      target.Execute("DROP INDEX " + catalog::QuoteIdentifier(index.object_name));
      indexes_.push_back({index.name, index.sql});
    }
  }
  void Restore() {
    for (const auto& [name, sql] : indexes_) {
      front_end_.ShowIndexBuild(table_, name);
      target_.Execute(sql);
    }
    indexes_.clear();
  }

 private:
  catalog::Database& target_;
  ExportFrontEnd& front_end_;
  std::string table_;
  std::vector<std::pair<std::string, std::string>> indexes_;  // name, CREATE INDEX text
};

// Commits every batch_size saved rows, and counts the rows committed: a row is
// written only once its batch is. With `keep`, it keeps the key and record
// number of each row of the open batch, for the list of rejects should the
// batch not be committed.
class Batches {
 public:
  Batches(catalog::Database& target, std::int64_t size, bool keep)
      : target_(target), size_(size < 1 ? 1 : size), keep_(keep) {
    target_.Begin();
  }
  void RowSaved(const RowPass& pass) {
    if (keep_) pending_.push_back({pass.key, pass.record});
    if (++in_batch_ >= size_) {
      target_.Commit();
      Committed();
      target_.Begin();
    }
  }
  void Finish() {
    if (!target_.InTransaction()) return;
    target_.Commit();
    Committed();
  }
  // After a failed commit: the open batch is given up.
  void GiveUp() {
    if (target_.InTransaction()) target_.Rollback();
  }
  std::int64_t committed() const { return committed_; }
  // The rows saved since the last commit (with `keep`).
  const std::vector<std::pair<std::string, std::int32_t>>& pending() const { return pending_; }

 private:
  void Committed() {
    committed_ += in_batch_;
    in_batch_ = 0;
    pending_.clear();
  }
  catalog::Database& target_;
  std::int64_t size_;
  bool keep_;
  std::int64_t in_batch_ = 0;
  std::int64_t committed_ = 0;
  std::vector<std::pair<std::string, std::int32_t>> pending_;
};

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// A chunk's row as text values, for the list of rejects.
void RowValues(const RowChunk& chunk, const RowPass& pass, Reject& reject) {
  const RowCell* cells = chunk.Row(pass);
  for (std::size_t c = 0; c < chunk.columns(); ++c) {
    const RowCell& cell = cells[c];
    switch (cell.kind) {
      case RowCell::Kind::kNull:
        reject.values.emplace_back();
        break;
      case RowCell::Kind::kText:
        reject.values.emplace_back(std::string(chunk.Text(cell)));
        break;
      case RowCell::Kind::kDouble:
        reject.values.emplace_back(catalog::AsText(catalog::Value{cell.number}));
        break;
      case RowCell::Kind::kInteger:
        reject.values.emplace_back(std::to_string(cell.integer));
        break;
    }
  }
}

// The key definition as the row of LogicalIndexDefinition gives it: Size and
// DataType by name, the start and its override by their places.
KeyDefinition KeyDefinitionOf(catalog::RecordSet& row) {
  KeyDefinition key;
  key.Size = AsNumber(row.Field("Size"));
  if (!IsNull(row.Field("DataType"))) key.DataType = AsText(row.Field("DataType"));
  key.StartValue = AsNumber(row.Field(catalog::kStartValueColumn));
  key.overrideStart = AsNumber(row.Field(catalog::kOverrideStartColumn));
  return key;
}


// The walk of one table's records, a pass at a time, without the target: it
// reads, joins and decodes, and leaves each pass's outcome in a RowChunk.
// It calls the engine and nothing else, so it can run on a thread of its own
// while the engine is not used elsewhere; it never touches the front end, the
// catalog or the target. Everything it needs from them is copied in by
// AddData before the walk starts.
struct RecordWalk {
  RecordWalk(engine::cBusinessBasic& engine, std::string& key, std::string& buffer)
      : engine(engine), key(key), buffer(buffer), year_max(engine.two_digit_year_max()) {}

  engine::cBusinessBasic& engine;
  std::string& key;     // the walk's key and index position: the controller's,
  std::string& buffer;  // which keep their last values after the table
  const std::int32_t year_max;

  // The table's files and fields, copied: a click during a yield may open
  // another table's files in the controller's slots.
  std::array<engine::LogicalFileRef, 6> files;
  std::vector<cInterface> fields;
  std::vector<int> columns;  // the target column of each field, -1 when none
  bool keyed = false;
  bool invoice_detail = false;
  bool supersedes = false;
  bool collect_rejects = false;  // keeps keys, record numbers and reasons in the passes

  // Walk by record number.
  std::int32_t highest = 0, start_status = 0, end_status = 0;
  // Key walk.
  KeyDefinition key_definition;
  std::int64_t range_end = 0;
  bool key_range_applies = true;     // the key's own end test
  bool column_range_applies = true;  // the end test of the IndexFieldinDataFile column
  int key_column = -1;          // the column named by IndexFieldinDataFile
  std::string key_column_name;  // that name, for its note
  std::int64_t step_limit = 0;
  // Index entries the walk has stepped onto (KFind's hit included), and
  // whether it ended at the range end rather than at the index's end.
  std::int64_t keys_reached = 0;
  bool ended_at_range_end = false;

  std::int32_t record_number = 0;
  // Walk by record number: the walk's own place. An invoice's chain moves
  // record_number (the join of the lines reads there), never this.
  std::int32_t walk_record = 0;
  bool more = false;

  bool done() const { return record_number <= 0 || !more; }

  // The current key is within the range (or cannot be compared with its end).
  bool KeyInRange(std::vector<std::string>& notes) {
    key_value = UnpackKey(key_definition, key, engine.alphabet(), key_scratch, year_max);
    Comparable c = ComparableOf(key_value);
    if (!c.is_null && !c.is_number) {
      if (key_range_applies) {
        notes.push_back("its key is text, not a number, so the key range was not applied and the whole table was transferred");
      }
      key_range_applies = false;
      column_range_applies = false;
    }
    if (!key_range_applies || c.is_null) return true;
    if (c.number <= static_cast<double>(range_end)) return true;
    ended_at_range_end = true;
    return false;
  }

  void PrepareInvoices() {
    if (invoice_detail && files[2]) segments = LogicalFileSegments(engine, *files[2]);
  }

  // One pass: appends it to `chunk`. An error ends the walk: the pass keeps
  // its row only when the row was complete (the error came while moving on),
  // and the error goes into the chunk, to be thrown after the pass is written.
  void Step(RowChunk& chunk) {
    RowPass& pass = chunk.BeginPass();
    bool row_complete = false;
    try {
      if (Pass(chunk, pass)) {
        row_complete = true;
        MoveOn(pass);
      }
    } catch (...) {
      if (!row_complete) chunk.DropRow();
      chunk.error = std::current_exception();
      more = false;
    }
  }

 private:
  // Reads, joins and decodes the record of the pass; false when the walk ends
  // on it (its key column above the range end).
  bool Pass(RowChunk& chunk, RowPass& pass) {
    record.clear();
    bool write = true;
    if (collect_rejects) {
      pass.record = record_number;
      if (keyed) pass.key = Hex(key);
    }
    if (invoice_detail) {
      if (lines_left == 0) {
        if (!segments) throw engine::EngineError(engine::err::kObjectNotSet, kInvoiceDetail, "the invoice data file could not be opened");
        try {
          ExpandInvoiceLines(record_number, lines, segments, engine.alphabet());
          lines_left = lines.count();
          if (lines_left == 0) {
            ++pass.skipped;
            if (collect_rejects) pass.left_out_reason = "left out: the invoice has no lines";
          }
        } catch (const InvoiceChainError& e) {
          // The invoice cannot be expanded: skip it, say so, go on with the walk.
          pass.notes.push_back(e.what());
          ++pass.skipped;
          if (collect_rejects) pass.left_out_reason = std::string("left out: ") + e.what();
          lines_left = 0;
        }
        line_index = 0;
        if (lines_left == 0) write = false;
      }
      if (write) {
        ++line_index;
        record.assign(lines.Line(line_index));
        --lines_left;
      }
    }
    if (write) {
      for (std::size_t s = 2; s <= 5 && files[s]; ++s) {
        engine.LreadInto(*files[s], record_number, part, &read_ahead[s]);
        record.append(part);
      }
      if (record.empty()) KeyOnlyRecord();
      if (!keyed) {
        std::int32_t status = engine::UnpackOp('J', record, 1);
        if (status < start_status || status > end_status) {
          write = false;
          ++pass.skipped;
          if (collect_rejects) {
            pass.left_out_reason = "left out: its status " + std::to_string(status) + " lies outside " +
                                   std::to_string(start_status) + " to " + std::to_string(end_status);
            Decode(chunk);  // its values, for the list
            pass.has_row = false;
            pass.has_values = true;
          }
        }
      }
    }
    if (!write) return true;

    Decode(chunk);
    if (key_column >= 0 && column_range_applies) {
      Comparable c = ComparableOf(key_column_value);
      if (!c.is_null && c.is_number && c.number > static_cast<double>(range_end)) {
        chunk.DropRow();
        pass.past_range = true;
        more = false;
        ended_at_range_end = true;
        return false;
      }
      if (!c.is_null && !c.is_number) {
        // The key's own end test still holds; only this column's is left out.
        pass.notes.push_back("its column " + key_column_name +
                             " holds text, not a number, so only the key itself was compared with the range end");
        column_range_applies = false;
      }
    }
    return true;
  }

  // The record's fields into a new row of the chunk, each by its layout.
  void Decode(RowChunk& chunk) {
    chunk.BeginRow();
    key_column_value.SetEmpty();
    for (std::size_t f = 0; f < fields.size(); ++f) {
      int column = columns[f];
      if (column < 0) continue;  // no such column: the assignment is left out
      try {
        DecodeField(fields[f], record, engine.alphabet(), scratch, value, year_max);
      } catch (const engine::EngineError&) {
        continue;  // a field that cannot be decoded keeps the value of a new row
      }
      chunk.Assign(column, value);
      if (column == key_column) {
        // The scratch is reused by the next field: keep the text.
        if (value.kind() == FieldValue::Kind::kText) {
          key_column_text.assign(value.text());
          key_column_value.SetText(key_column_text);
        } else {
          key_column_value = value;
        }
      }
    }
  }

  // A table whose only file is its key index: the record is the key, and
  // SUPERCEDES joins up to three entries into one record.
  //
  // A SUPERCEDES key (1-based positions):
  //
  //   OFFSET  SIZE  CONTENT
  //   1       14    the superseded part (with the key's other leading fields)
  //   15      1     "Z": the first entry of a group of three, whose bytes
  //                 17-26 are joined in key order into one row
  //   16      1     not read
  //   17      10    the part that supersedes it
  //   27      -     the rest of the key, not read
  //
  // The row of a group: the first key with bytes 17-30 zeroed, then bytes
  // 17-26 of each of the three entries. Any other key is a row of its own,
  // followed by 45 compressed spaces (30 bytes).
  void KeyOnlyRecord() {
    record = key;
    if (!supersedes) return;
    if (key.size() >= 15 && key[14] == 'Z') {
      record.append(key.size() > 16 ? key.substr(16, 10) : std::string());
      for (std::size_t i = 16; i < 30 && i < record.size(); ++i) record[i] = '\0';
      for (int step = 0; step < 2; ++step) {
        std::int32_t rec = 0;
        engine.KNext(files[1], buffer, key, rec);
        if (rec != 0) ++keys_reached;
        record_number = rec;
        record.append(key.size() > 16 ? key.substr(16, 10) : std::string());
      }
    } else {
      std::string spaces(45, ' ');
      record.append(engine::Crm(engine.alphabet(), spaces));
    }
  }

  void MoveOn(RowPass& pass) {
    if (invoice_detail && lines_left > 0) return;  // the next line of the same record
    if (!keyed) {
      record_number = ++walk_record;
      if (walk_record > highest) more = false;
      return;
    }
    std::int32_t rec = 0;
    engine.KNext(files[1], buffer, key, rec);
    if (rec != 0) ++keys_reached;
    // No index holds more entries than its nodes have room for; a walk
    // that passes that many goes round a damaged leaf chain.
    if (++steps > step_limit) {
      throw engine::EngineError(engine::err::kCorrupt, "KNext",
                                "Index " + files[1]->FileName + ": the walk passes more entries than the index can hold");
    }
    record_number = rec;
    if (rec != 0 && !KeyInRange(pass.notes)) more = false;
  }

  DecodeScratch key_scratch;
  FieldValue key_value;
  InvoiceLines lines;
  std::int32_t line_index = 0, lines_left = 0;
  SegmentReader segments;
  std::string record, part;
  std::array<engine::ReadAhead, 6> read_ahead;  // per data file slot
  DecodeScratch scratch;
  FieldValue value;
  FieldValue key_column_value;
  std::string key_column_text;
  std::int64_t steps = 0;
};

// A table's notes are kept up to this many; the rest are counted (a damaged
// file could otherwise give one note per record, without bound).
constexpr std::size_t kMaxNotes = 100;

void AddNote(TableReport& report, std::string note) {
  if (report.notes.size() < kMaxNotes) report.notes.push_back(std::move(note));
  else ++report.notes_left_out;
}

void FinishNotes(TableReport& report) {
  if (report.notes_left_out == 0) return;
  report.notes.push_back("and " + std::to_string(report.notes_left_out) + " more notes like these");
}

// The entries of the index `file` whose keys are less than `start` (as KFind
// compares them): the keys a walk from `start` does not reach. A walk that
// passes more than `limit` entries goes round a damaged leaf chain.
std::int64_t KeysBelow(engine::cBusinessBasic& engine, const engine::LogicalFileRef& file, const std::string& start,
                       std::int64_t limit) {
  std::string buffer, key;
  std::int32_t rec = 0;
  engine.KFind(file, buffer, key, rec);
  // KFind made `key` as long as the index's keys: compare the start at that length.
  std::string bound = start;
  bound.resize(key.size(), '\0');
  std::int64_t below = 0;
  while (rec != 0 && engine::key_index::CompareKeys(key, bound) < 0) {
    if (++below > limit) {
      throw engine::EngineError(engine::err::kCorrupt, "KNext",
                                "Index " + file->FileName + ": the walk passes more entries than the index can hold");
    }
    engine.KNext(file, buffer, key, rec);
  }
  return below;
}

// Chunks between the walk's thread and the writing one: enough for the walk to
// stay ahead while a batch commits, few enough that memory does not matter.
constexpr std::size_t kPipelineChunks = 4;

// The walk's thread. The engine is single-threaded: the thread holds
// `engine_mutex` while it fills a chunk, so that a click handled during a yield
// (which may open files and count an index) waits for the chunk in hand. It
// never waits for the other thread with the mutex held. Stopped and joined
// by Join or by the destructor, whichever comes first.
class WalkThread {
 public:
  WalkThread(RecordWalk& walk, RowPipeline& pipeline, std::recursive_mutex& engine_mutex)
      : pipeline_(pipeline), thread_([&walk, &pipeline, &engine_mutex] { Run(walk, pipeline, engine_mutex); }) {}
  ~WalkThread() { Join(); }
  WalkThread(const WalkThread&) = delete;
  WalkThread& operator=(const WalkThread&) = delete;

  void Join() {
    if (!thread_.joinable()) return;
    pipeline_.Stop();
    thread_.join();
  }

 private:
  static void Run(RecordWalk& walk, RowPipeline& pipeline, std::recursive_mutex& engine_mutex) {
    try {
      while (RowChunk* chunk = pipeline.TakeEmpty()) {
        {
          std::lock_guard lock(engine_mutex);
          while (!walk.done() && !chunk->full() && !pipeline.stopping()) walk.Step(*chunk);
        }
        const bool last = walk.done();
        pipeline.Push(chunk);
        if (last) break;
      }
      pipeline.Close();
    } catch (...) {
      pipeline.Close(std::current_exception());
    }
  }

  RowPipeline& pipeline_;
  std::thread thread_;
};

}  // namespace

void ExportController::AddData(int index) {
  if (cancel_) return;
  const std::string table = boxes_.at(static_cast<std::size_t>(index)).caption;
  TableReport report;
  report.table = table;
  for (std::string& note : pending_notes_) AddNote(report, std::move(note));
  pending_notes_.clear();

  std::optional<DeferredIndexes> deferred;
  std::optional<Batches> batches;
  auto finish = [&] {
    if (!target_ || !target_->is_open()) return;
    if (deferred) deferred->Restore();
    if (batches) batches->Finish();
  };
  RecordWalk walk(engine_, key_, buffer_);
  // A key walk knows beforehand how many keys it must reach: it never ends
  // early without saying so.
  std::int64_t keys_expected = -1;
  // Rows saved but never committed: read and not written.
  auto count_uncommitted = [&](const std::string& why) {
    report.written = batches->committed();
    report.not_written = report.passes - report.written - report.refused - report.skipped;
    if (!options_.rejects || report.not_written <= 0) return;
    for (const auto& [key, record] : batches->pending()) {
      Reject r;
      r.table = table;
      r.key = key;
      r.record = record;
      r.reason = "not written: " + why;
      options_.rejects->Add(r);
    }
  };
  try {
    const engine::LogicalFileRef key_file = source_files_[1];
    const engine::LogicalFileRef data_file = source_files_[2];
    if (!key_file && !data_file) {
      report.outcome = TableReport::Outcome::kNotRead;
      report.error = "the table has neither a key index nor a data file that could be opened";
      reports_.push_back(report);
      ReportError(table, report.error);
      return;
    }
    // A logical file whose data file could not be opened would read as an
    // empty table: the table stops and says which file it is.
    for (const engine::LogicalFileRef& file : source_files_) {
      if (file && !file->OpenFile) engine::ThrowObjectNotSet("OpenFiles");
    }

    // The key definition row of the table's key index.
    index_definitions_->SetIndex(catalog::kPrimaryKey);
    const catalog::Value& key_name = logical_map_->Field("LogicalIndex");
    bool keyed = false;
    if (!IsNull(key_name)) {
      index_definitions_->Seek("=", key_name);
      keyed = !index_definitions_->NoMatch();
      // The range this table's own dialog chose, whatever another table of
      // the same key file chose.
      if (keyed) ApplyOverrides(boxes_.at(static_cast<std::size_t>(index)));
    }

    walk.files = source_files_;
    walk.keyed = keyed;
    walk.invoice_detail = EqualNoCase(table, kInvoiceDetail);
    walk.supersedes = EqualNoCase(table, kSupersedes);
    if (!keyed) {
      auto start = AsInteger(logical_map_->Field("StartingStatus"));
      auto end = AsInteger(logical_map_->Field("EndingStatus"));
      if (!start || !end) {
        throw engine::EngineError(engine::err::kInvalidUseOfNull, table, "the status range of the table is empty in the catalog");
      }
      if (!data_file) throw engine::EngineError(engine::err::kNotFound, table, "the table's data file could not be opened");
      walk.start_status = static_cast<std::int32_t>(*start);
      walk.end_status = static_cast<std::int32_t>(*end);
      walk.record_number = walk.walk_record = 1;
      walk.highest = data_file->HighUsedRecord();
      walk.more = 1 <= walk.highest;
      record_total_ = walk.highest;
    } else {
      if (!key_file) throw engine::EngineError(engine::err::kNotFound, table, "the table's key index could not be opened");
      walk.key_definition = KeyDefinitionOf(*index_definitions_);
      key_ = PackKey(walk.key_definition);
      const std::string start_key = key_;
      walk.step_limit = (static_cast<std::int64_t>(key_file->LastRecord) + 1) * engine::key_index::kMaxLeafEntries;
      std::int32_t rec = 0;
      engine_.KFind(key_file, buffer_, key_, rec);
      walk.record_number = rec < 0 ? -rec : rec;
      if (walk.record_number > 0) walk.keys_reached = 1;
      const KeyRange range = EffectiveRange(*index_definitions_);
      report.range_start = range.start;
      report.range_end = range.end;
      if (range.end) {
        walk.range_end = *range.end;
      } else {
        walk.key_range_applies = walk.column_range_applies = false;
        AddNote(report, "its key range has no end in the catalog, so the whole table was transferred");
      }
      std::vector<std::string> notes;
      walk.more = walk.record_number > 0 && walk.KeyInRange(notes);
      for (std::string& note : notes) AddNote(report, std::move(note));
      record_total_ = engine_.KCount(key_file);
      keys_expected = record_total_ - KeysBelow(engine_, key_file, start_key, walk.step_limit);
    }
    const std::int64_t total = record_total_;

    RowWriter writer(*target_, table);
    walk.fields = field_list_;
    walk.columns.reserve(walk.fields.size());
    for (const cInterface& item : walk.fields) walk.columns.push_back(writer.ColumnOf(item.FieldName));
    if (keyed) {
      const catalog::Value& name = logical_map_->Field("IndexFieldinDataFile");
      if (!IsNull(name)) {
        walk.key_column_name = AsText(name);
        walk.key_column = writer.ColumnOf(walk.key_column_name);
      }
    }
    walk.PrepareInvoices();
    walk.collect_rejects = options_.rejects != nullptr;

    // The table's row in the export table says "in progress" until the end.
    report.started_utc = UtcNow();
    RecordTable(report);

    // The total of INVOICE_HISTORY_DETAIL counts invoices, its passes lines.
    front_end_.BeginTable(table, walk.invoice_detail);
    deferred.emplace(*target_, front_end_, table, options_.defer_secondary_indexes);
    batches.emplace(*target_, options_.batch_size, walk.collect_rejects);

    // One pass as the writing side sees it: the yield (where a cancel is
    // seen, before the pass writes anything), the progress, then its row.
    // False when the transfer was cancelled.
    std::int64_t pass_count = 0;
    auto begin_pass = [&] {
      front_end_.Yield();
      if (cancel_) return false;
      ++pass_count;
      front_end_.ShowProgress(pass_count, total);
      return true;
    };
    auto reject = [&](const RowChunk& chunk, const RowPass& pass, std::string reason, bool values) {
      Reject r;
      r.table = table;
      r.key = pass.key;
      r.record = pass.record;
      r.reason = std::move(reason);
      if (values) {
        r.columns = writer.columns();
        RowValues(chunk, pass, r);
      }
      options_.rejects->Add(r);
    };
    // Each pass is read, refused, left out, or written once its batch is
    // committed; the pass that ended the walk at the range end read nothing.
    auto write_pass = [&](const RowChunk& chunk, const RowPass& pass) {
      for (const std::string& note : pass.notes) AddNote(report, note);
      if (pass.past_range) return;
      ++report.passes;
      report.skipped += pass.skipped;
      if (pass.skipped > 0 && options_.rejects) reject(chunk, pass, pass.left_out_reason, pass.has_values);
      if (!pass.has_row) return;
      writer.Bind(chunk, pass);
      if (writer.Save()) {
        batches->RowSaved(pass);
        report.written = batches->committed();
      } else {
        ++report.refused;
        if (options_.rejects) reject(chunk, pass, "refused: " + writer.refusal(), true);
      }
    };

    bool cancelled = false;
    if (!options_.pipeline) {
      RowChunk chunk(writer.column_count());
      while (!walk.done()) {
        if (!begin_pass()) {
          cancelled = true;
          break;
        }
        chunk.Clear();
        walk.Step(chunk);
        write_pass(chunk, chunk.passes().back());
        if (chunk.error) std::rethrow_exception(chunk.error);
      }
    } else if (!walk.done()) {
      // The walk runs ahead on its own thread; this one writes. Whatever ends
      // the table (its end, a cancel, an error on either side) stops and
      // joins the walk's thread before the indexes are built and the rows
      // committed.
      RowPipeline pipeline(kPipelineChunks, writer.column_count());
      WalkThread walker(walk, pipeline, engine_mutex_);
      while (RowChunk* chunk = pipeline.TakeFull()) {
        for (const RowPass& pass : chunk->passes()) {
          if (!begin_pass()) {
            cancelled = true;
            break;
          }
          write_pass(*chunk, pass);
        }
        if (cancelled) break;
        if (chunk->error) std::rethrow_exception(chunk->error);
        pipeline.Recycle(chunk);
      }
      walker.Join();
      if (!cancelled) {
        if (std::exception_ptr failure = pipeline.failure()) std::rethrow_exception(failure);
      }
    }
    if (cancelled) {
      report.outcome = TableReport::Outcome::kCancelled;
      finish();
      count_uncommitted("the transfer was cancelled");
      FinishNotes(report);
      RecordTable(report);
      front_end_.EndTable();
      reports_.push_back(std::move(report));
      return;
    }
    if (keys_expected >= 0 && !walk.ended_at_range_end) {
      if (walk.keys_reached < keys_expected) {
        throw engine::EngineError(engine::err::kCorrupt, "KNext",
                                  "Index " + key_file->FileName +
                                      ": the walk came to the index's end before its last key (the index changed "
                                      "during the walk, or it is damaged)");
      }
      if (walk.keys_reached > keys_expected) {
        AddNote(report, "its index held " + std::to_string(walk.keys_reached - keys_expected) +
                            " keys more than it counted at the start: it changed during the transfer");
      }
    }
    finish();
    count_uncommitted("");
    report.outcome = TableReport::Outcome::kComplete;
    SetAction(Action::kCancelUpdate, false);
    front_end_.ShowStatus("Complete");
  } catch (const std::exception& e) {
    // What was saved is committed if it can be; if it cannot (the disk is
    // full, say), the open batch is given up and its rows are not written.
    try {
      finish();
    } catch (const std::exception&) {
      if (batches) batches->GiveUp();
    }
    report.outcome = TableReport::Outcome::kFailed;
    report.error = ExplainedError(e);
    if (batches) count_uncommitted(report.error);
    // A key walk says how far it came.
    if (keys_expected >= 0) {
      report.error = "stopped after " + std::to_string(walk.keys_reached) + " of " + std::to_string(keys_expected) +
                     " keys: " + report.error;
    }
    ReportError(table, report.error);
  }
  FinishNotes(report);
  RecordTable(report);
  front_end_.EndTable();
  reports_.push_back(std::move(report));
}

}  // namespace kestrel::exporter
