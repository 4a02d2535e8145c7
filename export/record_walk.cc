#include "export/record_walk.h"

#include <algorithm>
#include <utility>

#include "catalog/definition_catalog.h"
#include "engine/key_index.h"
#include "engine/record_access.h"

namespace kestrel::exporter {

using catalog::AsNumber;
using catalog::AsText;
using catalog::IsNull;

namespace {

constexpr const char* kInvoiceDetail = "INVOICE_HISTORY_DETAIL";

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

}  // namespace

KeyDefinition KeyDefinitionOf(catalog::RecordSet& row) {
  KeyDefinition key;
  key.Size = AsNumber(row.Field("Size"));
  if (!IsNull(row.Field("DataType"))) key.DataType = AsText(row.Field("DataType"));
  key.StartValue = AsNumber(row.Field(catalog::kStartValueColumn));
  key.overrideStart = AsNumber(row.Field(catalog::kOverrideStartColumn));
  return key;
}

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

std::int64_t StepLimit(const engine::cLogicalFile& key_file) {
  return (static_cast<std::int64_t>(key_file.LastRecord) + 1) * engine::key_index::kMaxLeafEntries;
}

RecordWalk::RecordWalk(engine::cBusinessBasic& engine, std::string& key, std::string& buffer)
    : engine(engine), key(key), buffer(buffer), year_max(engine.two_digit_year_max()) {}

void RecordWalk::Prepare(const TablePlan& plan, const std::array<engine::LogicalFileRef, 6>& opened,
                         const std::vector<std::string>& target_columns, bool keep_rejects) {
  files = opened;
  fields = plan.fields;
  columns = plan.FieldColumns(target_columns);
  keyed = plan.keyed;
  invoice_detail = plan.invoice_detail;
  supersedes = plan.supersedes;
  collect_rejects = keep_rejects;
  start_status = plan.start_status;
  end_status = plan.end_status;
  if (keyed) {
    key_definition = plan.key_definition;
    if (plan.range.end) range_end = *plan.range.end;
    else key_range_applies = column_range_applies = false;
    if (!plan.key_column_name.empty()) {
      key_column_name = plan.key_column_name;
      key_column = plan.ColumnOf(target_columns, key_column_name);
    }
    if (files[1]) step_limit = StepLimit(*files[1]);
  }
  look_ahead = keyed && !invoice_detail && !supersedes && files[1] && files[2];
  // A data file small enough to be read whole costs one read in any order
  // (ReadAhead): only the larger ones are read in batches.
  bool any_batched = false;
  for (std::size_t s = 2; s <= 5; ++s) {
    batched[s] = look_ahead && files[s] && files[s]->OpenFile && engine::ReadAhead::WholeSize(*files[s]->OpenFile) < 0;
    any_batched = any_batched || batched[s];
  }
  look_ahead = any_batched;
  if (look_ahead) {
    // A batch holds its keys and records: kAheadBytes of them at most. Records
    // so long that the first batch would not fit are read one at a time.
    std::int64_t entry = 64;  // the key and its bookkeeping, about
    for (std::size_t s = 2; s <= 5 && files[s]; ++s) entry += std::max<std::int64_t>(files[s]->RecordLength, 0);
    look_ahead = entry * static_cast<std::int64_t>(kFirstAhead) <= kAheadBytes;
    ahead_most = static_cast<std::size_t>(std::clamp<std::int64_t>(kAheadBytes / entry, kFirstAhead, kAheadKeys));
  }
  if (invoice_detail && files[2]) segments = LogicalFileSegments(engine, *files[2]);
}

void RecordWalk::StartByNumber(std::int32_t first, std::int32_t last) {
  record_number = walk_record = first;
  highest = last;
  more = first <= last;
}

void RecordWalk::StartAtKey(const std::string& start, const std::optional<std::string>& after,
                            std::vector<std::string>& notes) {
  key = after ? *after : start;
  std::int32_t rec = 0;
  ResetAhead();
  engine.KFind(files[1], buffer, key, rec);
  record_number = rec < 0 ? -rec : rec;
  more = record_number > 0;
  if (more && after && rec > 0) {
    // KFind stands on the previous slice's last key: this slice starts after it.
    if (!NextKey(rec)) return;
    record_number = rec;
    more = rec != 0;
  } else if (more && slice_last && engine::key_index::CompareKeys(key, *slice_last) > 0) {
    more = false;  // no key of this slice
    return;
  } else if (more) {
    keys_reached = 1;
  }
  more = more && KeyInRange(notes);
}

bool RecordWalk::KeyInRange(std::vector<std::string>& notes) {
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

void RecordWalk::Step(RowChunk& chunk) {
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

// Reads, joins and decodes the record of the pass; false when the walk ends
// on it (its key column above the range end).
bool RecordWalk::Pass(RowChunk& chunk, RowPass& pass) {
  record.clear();
  bool write = true;
  if (collect_rejects) {
    pass.record = record_number;
    if (keyed) chunk.KeepKey(key);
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
      const std::int32_t place = ahead_next ? current().places[s][ahead_next - 1] : -1;
      if (place >= 0) {
        record.append(current().batches[s].Record(static_cast<std::size_t>(place)));
        continue;
      }
      engine.LreadInto(*files[s], record_number, part, &read_ahead[s]);
      record.append(part);
    }
    if (record.empty()) KeyOnlyRecord();
    if (!keyed) {
      const std::int32_t status = engine::RecordStatus(record);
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
void RecordWalk::Decode(RowChunk& chunk) {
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
void RecordWalk::KeyOnlyRecord() {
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

void RecordWalk::MoveOn(RowPass& pass) {
  if (invoice_detail && lines_left > 0) return;  // the next line of the same record
  if (!keyed) {
    record_number = ++walk_record;
    if (walk_record > highest) more = false;
    return;
  }
  std::int32_t rec = 0;
  if (!NextKey(rec)) return;
  record_number = rec;
  if (rec != 0 && !KeyInRange(pass.notes)) more = false;
}

bool RecordWalk::NextKey(std::int32_t& rec) {
  if (look_ahead) {
    if (ahead_next == current().records.size()) {
      if (current().error) std::rethrow_exception(std::exchange(current().error, nullptr));
      if (!NextBatch()) {
        rec = 0;  // not reached: the last batch ends with the end marker, the slice or an error
        return true;
      }
      if (current().records.empty()) std::rethrow_exception(std::exchange(current().error, nullptr));
    }
    AheadBatch& batch = current();
    const std::size_t i = ahead_next++;
    const std::size_t from = i == 0 ? 0 : batch.key_ends[i - 1];
    key.assign(batch.keys, from, batch.key_ends[i] - from);
    rec = batch.records[i];
    ReadAhead(kStepsPerEntry);
  } else {
    engine.KNext(files[1], buffer, key, rec);
    if (++steps > step_limit) ThrowPastStepLimit();
  }
  if (rec != 0 && slice_last && engine::key_index::CompareKeys(key, *slice_last) > 0) {
    // The first key of the next slice: that slice's walk reads it.
    more = false;
    return false;
  }
  if (rec != 0) ++keys_reached;
  return true;
}

void RecordWalk::ThrowPastStepLimit() const {
  throw engine::EngineError(engine::err::kCorrupt, "KNext",
                            "Index " + files[1]->FileName + ": the walk passes more entries than the index can hold");
}

void RecordWalk::AheadBatch::Clear(std::size_t new_limit) {
  keys.clear();
  key_ends.clear();
  records.clear();
  error = nullptr;
  limit = new_limit;
  keys_done = false;
  slot = 2;
  for (engine::RecordBatch& b : batches) b.Clear();
}

void RecordWalk::ResetAhead() {
  // The first batch is the coming one: the first step on reads it whole.
  ahead_in_hand = 0;
  current().Clear(0);
  current().keys_done = true;
  current().slot = 6;
  coming().Clear(kFirstAhead);
  index_done = false;
  ahead_next = 0;
}

void RecordWalk::ReadAhead(int budget) {
  AheadBatch& batch = coming();
  for (; budget > 0 && !batch.ready(); --budget) {
    if (!batch.keys_done) {
      if (index_done) {
        batch.keys_done = true;
        batch.slot = 6;
        return;
      }
      try {
        std::int32_t rec = 0;
        engine.KNext(files[1], buffer, ahead_key, rec);
        if (++steps > step_limit) ThrowPastStepLimit();
        batch.keys.append(ahead_key);
        batch.key_ends.push_back(batch.keys.size());
        batch.records.push_back(rec);
        if (rec == 0 || (slice_last && engine::key_index::CompareKeys(ahead_key, *slice_last) > 0)) {
          index_done = true;
        }
      } catch (...) {
        batch.error = std::current_exception();
        index_done = true;
      }
      if (!index_done && batch.records.size() < batch.limit) continue;
      // Its keys are read: the reads of its records in file order, per data file.
      batch.keys_done = true;
      for (std::size_t s = 2; s <= 5 && files[s]; ++s) {
        const engine::cLogicalFile& file = *files[s];
        std::vector<std::int32_t>& places = batch.places[s];
        places.assign(batch.records.size(), -1);
        positions.clear();
        if (batched[s] && file.RecordLength > 0) {
          for (std::size_t i = 0; i < batch.records.size(); ++i) {
            const std::int32_t r = batch.records[i];
            if (r < 1 || r > file.LastRecord) continue;
            places[i] = static_cast<std::int32_t>(positions.size());
            positions.push_back(file.RecordOffset(r));
          }
        }
        batch.batches[s].Plan(positions, static_cast<std::size_t>(std::max<std::int64_t>(file.RecordLength, 0)));
      }
      continue;
    }
    const std::size_t s = batch.slot;
    if (s > 5 || !files[s]) {
      batch.slot = 6;
      continue;
    }
    try {
      if (batch.batches[s].ReadRuns(engine.physical(), files[s]->OpenFile, 1)) ++batch.slot;
    } catch (const engine::EngineError&) {
      // Each record is read alone again, and the error comes with its row.
      batch.places[s].assign(batch.records.size(), -1);
      ++batch.slot;
    }
  }
}

bool RecordWalk::NextBatch() {
  AheadBatch& batch = coming();
  if (batch.records.empty() && batch.keys_done && !batch.error) return false;  // nothing after the current one
  while (!batch.ready()) ReadAhead(1 << 20);
  ahead_in_hand = 1 - ahead_in_hand;
  ahead_next = 0;
  const std::size_t limit = std::min(current().limit * 2, ahead_most);
  coming().Clear(limit);
  if (index_done) {
    coming().keys_done = true;
    coming().slot = 6;
  }
  return true;
}

}  // namespace kestrel::exporter
