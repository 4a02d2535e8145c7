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

// A walk that passes more entries than the index can hold goes round a
// damaged leaf chain.
[[noreturn]] void ThrowPastStepLimit(const engine::cLogicalFile& key_file) {
  throw engine::EngineError(engine::err::kCorrupt, "KNext",
                            "Index " + key_file.FileName + ": the walk passes more entries than the index can hold");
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
    if (++below > limit) ThrowPastStepLimit(*file);
    engine.KNext(file, buffer, key, rec);
  }
  return below;
}

std::int64_t StepLimit(const engine::cLogicalFile& key_file) {
  return (static_cast<std::int64_t>(key_file.LastRecord) + 1) * engine::key_index::kMaxLeafEntries;
}

RecordWalk::RecordWalk(engine::cBusinessBasic& engine, std::string& key, std::string& buffer)
    : engine(engine), key(key), buffer(buffer), year_max(engine.two_digit_year_max()), key_ahead(engine) {}

void RecordWalk::Prepare(const TablePlan& plan, const SourceFileSlots& opened,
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
    if (files[kKeySlot]) step_limit = StepLimit(*files[kKeySlot]);
  }
  look_ahead = keyed && !invoice_detail && !supersedes && files[kKeySlot] && key_ahead.Prepare(files);
  if (invoice_detail && files[kFirstDataSlot]) segments = LogicalFileSegments(engine, *files[kFirstDataSlot]);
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
  if (look_ahead) {
    key_ahead.Start([this](std::string& step_key, std::int32_t& step_rec) { CountedKNext(step_key, step_rec); },
                    slice_last);
  }
  engine.KFind(files[kKeySlot], buffer, key, rec);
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
          ++pass.left_out;
          if (collect_rejects) pass.left_out_reason = "left out: the invoice has no lines";
        }
      } catch (const InvoiceChainError& e) {
        // The invoice cannot be expanded: skip it, say so, go on with the walk.
        pass.notes.push_back(e.what());
        ++pass.left_out;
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
    for (std::size_t s = kFirstDataSlot; s <= kLastDataSlot && files[s]; ++s) {
      if (const std::optional<std::string_view> batched = key_ahead.Record(s)) {
        record.append(*batched);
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
        ++pass.left_out;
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
      engine.KNext(files[kKeySlot], buffer, key, rec);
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
    key_ahead.Next(key, rec);
  } else {
    CountedKNext(key, rec);
  }
  if (rec != 0 && slice_last && engine::key_index::CompareKeys(key, *slice_last) > 0) {
    // The first key of the next slice: that slice's walk reads it.
    more = false;
    return false;
  }
  if (rec != 0) ++keys_reached;
  return true;
}

void RecordWalk::CountedKNext(std::string& step_key, std::int32_t& rec) {
  engine.KNext(files[kKeySlot], buffer, step_key, rec);
  if (++steps > step_limit) ThrowPastStepLimit(*files[kKeySlot]);
}

}  // namespace kestrel::exporter
