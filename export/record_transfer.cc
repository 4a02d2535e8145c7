// AddData: the records of one table into the target table of the same name,
// along its key index within the key range, or by record number within a
// status range; joined from up to four data files, decoded field by field.
//
// Rows go out through one prepared INSERT in transactions of batch_size rows,
// committed at the end of the table, on cancel and on error, so that a stop at
// any moment leaves a valid file holding every committed row. Indexes that
// cannot refuse a row (not unique) are dropped while the table loads and built
// again at its end, which gives the same index for a fraction of the time.
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "catalog/definition_catalog.h"
#include "export/export_controller.h"
#include "export/field_decoding.h"
#include "export/invoice_lines.h"
#include "engine/key_index.h"
#include "export/key_packing.h"
#include "platform/text_1252.h"

namespace kestrel::exporter {

using catalog::AsInteger;
using catalog::AsNumber;
using catalog::AsText;
using catalog::IsNull;

namespace {

constexpr const char* kInvoiceDetail = "INVOICE_HISTORY_DETAIL";
constexpr const char* kSupersedes = "SUPERCEDES";

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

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

// "YYYY-MM-DD" without the cost of a formatted print (three per row).
void IsoDateInto(const engine::CivilDate& d, std::string& out) {
  if (d.year < 0 || d.year > 9999) {
    out = engine::IsoDate(d);
    return;
  }
  char iso[10] = {static_cast<char>('0' + d.year / 1000),       static_cast<char>('0' + d.year / 100 % 10),
                  static_cast<char>('0' + d.year / 10 % 10),    static_cast<char>('0' + d.year % 10),
                  '-',                                          static_cast<char>('0' + d.month / 10 % 10),
                  static_cast<char>('0' + d.month % 10),        '-',
                  static_cast<char>('0' + d.day / 10 % 10),     static_cast<char>('0' + d.day % 10)};
  out.assign(iso, sizeof iso);
}

// The target row being built: one bound parameter per target column.
class RowWriter {
 public:
  RowWriter(catalog::Database& target, const std::string& table) : target_(target) {
    columns_ = target.ColumnNames(table);
    if (columns_.empty()) throw catalog::DatabaseError(1, "The target has no table " + table + ".");
    std::string sql = "INSERT INTO " + catalog::QuoteIdentifier(table) + " (";
    for (std::size_t i = 0; i < columns_.size(); ++i) sql += (i ? ", " : "") + catalog::QuoteIdentifier(columns_[i]);
    sql += ") VALUES (";
    for (std::size_t i = 0; i < columns_.size(); ++i) sql += (i ? ", ?" : "?") + std::to_string(i + 1);
    sql += ")";
    insert_.emplace(target.Prepare(sql));
    text_.resize(columns_.size());
  }

  // The column of a field name (without regard to letter case), -1 when none.
  int ColumnOf(const std::string& name) const {
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (EqualNoCase(columns_[i], name)) return static_cast<int>(i);
    }
    return -1;
  }

  void AddNew() { insert_->ClearBindings(); }

  // Assigns a decoded value: text becomes UTF-8, a date ISO text.
  void Set(int column, const FieldValue& value) {
    int parameter = column + 1;
    std::string& text = text_[static_cast<std::size_t>(column)];
    switch (value.kind()) {
      case FieldValue::Kind::kEmpty:
        insert_->BindNull(parameter);
        break;
      case FieldValue::Kind::kText:
        text.clear();
        platform::AppendCp1252AsUtf8(value.text(), text);
        insert_->BindTextStatic(parameter, text);
        break;
      case FieldValue::Kind::kDate:
        IsoDateInto(value.date(), text);
        insert_->BindTextStatic(parameter, text);
        break;
      case FieldValue::Kind::kDouble:
        insert_->BindDouble(parameter, value.as_double());
        break;
      case FieldValue::Kind::kInt32:
        insert_->BindInt(parameter, value.as_int32());
        break;
    }
  }

  // Saves the row; false when the target refused it (a unique index).
  bool Save() {
    int rc = insert_->StepForInsert();
    insert_->Reset();
    return rc == 0;
  }

 private:
  catalog::Database& target_;
  std::vector<std::string> columns_;
  std::optional<catalog::Statement> insert_;
  std::vector<std::string> text_;  // per column, reused: bound without a copy
};

// Drops the indexes of `table` that cannot refuse a row and builds them again
// when the table is done (also on cancel and on error).
class DeferredIndexes {
 public:
  DeferredIndexes(catalog::Database& target, const std::string& table, bool enabled) : target_(target) {
    if (!enabled) return;
    for (const auto& index : target.Indexes(table)) {
      if (index.unique) continue;
      target.Execute("DROP INDEX " + catalog::QuoteIdentifier(index.object_name));
      sql_.push_back(index.sql);
    }
  }
  void Restore() {
    for (const std::string& sql : sql_) target_.Execute(sql);
    sql_.clear();
  }

 private:
  catalog::Database& target_;
  std::vector<std::string> sql_;
};

// Commits every batch_size saved rows.
class Batches {
 public:
  Batches(catalog::Database& target, std::int64_t size) : target_(target), size_(size < 1 ? 1 : size) {
    target_.Begin();
  }
  void RowSaved() {
    if (++in_batch_ >= size_) {
      target_.Commit();
      target_.Begin();
      in_batch_ = 0;
    }
  }
  void Finish() {
    if (target_.InTransaction()) target_.Commit();
  }

 private:
  catalog::Database& target_;
  std::int64_t size_;
  std::int64_t in_batch_ = 0;
};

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

}  // namespace

void ExportController::AddData(int index) {
  if (cancel_) return;
  const std::string table = boxes_.at(static_cast<std::size_t>(index)).caption;
  TableReport report;
  report.table = table;
  report.notes = std::move(pending_notes_);
  pending_notes_.clear();

  std::optional<DeferredIndexes> deferred;
  std::optional<Batches> batches;
  auto finish = [&] {
    if (!target_ || !target_->is_open()) return;
    if (deferred) deferred->Restore();
    if (batches) batches->Finish();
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

    // The key definition row of the table's key index.
    index_definitions_->SetIndex(catalog::kPrimaryKey);
    const catalog::Value& key_name = logical_map_->Field("LogicalIndex");
    bool keyed = false;
    if (!IsNull(key_name)) {
      index_definitions_->Seek("=", key_name);
      keyed = !index_definitions_->NoMatch();
    }

    std::int32_t record_number = 0, highest = 0, start_status = 0, end_status = 0;
    std::int64_t range_end = 0;
    bool more = false, range_applies = true;
    KeyDefinition key_definition;
    DecodeScratch key_scratch;
    FieldValue key_value;
    const std::int32_t year_max = engine_.two_digit_year_max();

    auto key_in_range = [&]() {
      key_value = UnpackKey(key_definition, key_, engine_.alphabet(), key_scratch, year_max);
      Comparable c = ComparableOf(key_value);
      if (!c.is_null && !c.is_number) {
        if (range_applies) {
          report.notes.push_back("its key is text, not a number, so the key range was not applied and the whole table was transferred");
        }
        range_applies = false;
      }
      if (!range_applies || c.is_null) return true;
      return c.number <= static_cast<double>(range_end);
    };

    if (!keyed) {
      auto start = AsInteger(logical_map_->Field("StartingStatus"));
      auto end = AsInteger(logical_map_->Field("EndingStatus"));
      if (!start || !end) throw engine::EngineError(94, table, "the status range of the table is empty in the catalog");
      if (!data_file) throw engine::EngineError(engine::err::kNotFound, table, "the table's data file could not be opened");
      start_status = static_cast<std::int32_t>(*start);
      end_status = static_cast<std::int32_t>(*end);
      record_number = 1;
      highest = data_file->HighUsedRecord();
      more = 1 <= highest;
    } else {
      if (!key_file) throw engine::EngineError(engine::err::kNotFound, table, "the table's key index could not be opened");
      key_definition = KeyDefinitionOf(*index_definitions_);
      key_ = PackKey(key_definition);
      std::int32_t rec = 0;
      engine_.KFind(key_file, buffer_, key_, rec);
      record_number = rec < 0 ? -rec : rec;
      auto override_end = AsInteger(index_definitions_->Field("overrideEnd")).value_or(0);
      auto end_value = AsInteger(index_definitions_->Field("EndValue"));
      if (override_end != 0) {
        range_end = override_end;
      } else if (end_value) {
        range_end = *end_value;
      } else {
        range_applies = false;
        report.notes.push_back("its key range has no end in the catalog, so the whole table was transferred");
      }
      more = record_number > 0 && key_in_range();
    }
    record_total_ = key_file ? engine_.KCount(key_file) : data_file->HighUsedRecord();

    RowWriter writer(*target_, table);
    std::vector<int> columns;
    columns.reserve(field_list_.size());
    for (const cInterface& item : field_list_) columns.push_back(writer.ColumnOf(item.FieldName));
    int key_column = -1;
    if (keyed) {
      const catalog::Value& name = logical_map_->Field("IndexFieldinDataFile");
      if (!IsNull(name)) key_column = writer.ColumnOf(AsText(name));
    }

    front_end_.BeginTable(table);
    deferred.emplace(*target_, table, options_.defer_secondary_indexes);
    batches.emplace(*target_, options_.batch_size);

    const bool invoice_detail = table == kInvoiceDetail;
    const bool supersedes = table == kSupersedes;
    InvoiceLines lines;
    std::int32_t line_index = 0, lines_left = 0;
    SegmentReader segments;
    if (invoice_detail && data_file) segments = LogicalFileSegments(engine_, *data_file);
    std::string record, part;
    std::array<engine::ReadAhead, 6> read_ahead;  // per data file slot
    DecodeScratch scratch;
    FieldValue value;
    FieldValue key_column_value;
    std::int64_t pass = 0;
    std::int64_t steps = 0;
    const std::int64_t step_limit =
        key_file ? (static_cast<std::int64_t>(key_file->LastRecord) + 1) * engine::key_index::kMaxLeafEntries : 0;

    while (record_number > 0 && more) {
      front_end_.Yield();
      if (cancel_) {
        report.outcome = TableReport::Outcome::kCancelled;
        finish();
        front_end_.EndTable();
        reports_.push_back(std::move(report));
        return;
      }
      ++pass;
      report.passes = pass;
      front_end_.ShowProgress(pass, record_total_);
      record.clear();

      bool write = true;
      if (invoice_detail) {
        if (lines_left == 0) {
          if (!segments) throw engine::EngineError(engine::err::kObjectNotSet, table, "the invoice data file could not be opened");
          try {
            ExpandInvoiceLines(record_number, lines, segments, engine_.alphabet());
            lines_left = lines.count();
          } catch (const InvoiceChainError& e) {
            // The invoice cannot be expanded: skip it, say so, go on with the walk.
            report.notes.push_back(e.what());
            ++report.skipped;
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
        for (std::size_t s = 2; s <= 5 && source_files_[s]; ++s) {
          engine_.LreadInto(*source_files_[s], record_number, part, &read_ahead[s]);
          record.append(part);
        }
        if (record.empty()) {
          record = key_;
          if (supersedes) {
            if (key_.size() >= 15 && key_[14] == 'Z') {
              record.append(key_.size() > 16 ? key_.substr(16, 10) : std::string());
              for (std::size_t i = 16; i < 30 && i < record.size(); ++i) record[i] = '\0';
              for (int step = 0; step < 2; ++step) {
                std::int32_t rec = 0;
                engine_.KNext(key_file, buffer_, key_, rec);
                record_number = rec;
                record.append(key_.size() > 16 ? key_.substr(16, 10) : std::string());
              }
            } else {
              std::string spaces(45, ' ');
              record.append(engine::Crm(engine_.alphabet(), spaces));
            }
          }
        }
        if (!keyed) {
          std::int32_t status = engine::UnpackOp('J', record, 1);
          if (status < start_status || status > end_status) {
            write = false;
            ++report.skipped;
          }
        }
      }

      if (write) {
        writer.AddNew();
        key_column_value.SetEmpty();
        for (std::size_t f = 0; f < field_list_.size(); ++f) {
          int column = columns[f];
          if (column < 0) continue;  // no such column: the assignment is left out
          try {
            DecodeField(field_list_[f], record, engine_.alphabet(), scratch, value, year_max);
          } catch (const engine::EngineError&) {
            continue;  // a field that cannot be decoded keeps the value of a new row
          }
          writer.Set(column, value);
          if (column == key_column) {
            if (value.kind() == FieldValue::Kind::kText) {
              key_column_text_.assign(value.text());
              key_column_value.SetText(key_column_text_);
            } else {
              key_column_value = value;
            }
          }
        }
        if (key_column >= 0 && range_applies) {
          Comparable c = ComparableOf(key_column_value);
          if (!c.is_null && c.is_number && c.number > static_cast<double>(range_end)) break;
          if (!c.is_null && !c.is_number) {
            report.notes.push_back("its column " + AsText(logical_map_->Field("IndexFieldinDataFile")) +
                                   " holds text, not a number, so the key range was not applied and the whole table was transferred");
            range_applies = false;
          }
        }
        if (writer.Save()) {
          ++report.written;
          batches->RowSaved();
        } else {
          ++report.refused;
        }
      }

      if (invoice_detail && lines_left > 0) continue;
      if (!keyed) {
        ++record_number;
        if (record_number > highest) more = false;
      } else {
        std::int32_t rec = 0;
        engine_.KNext(key_file, buffer_, key_, rec);
        // No index holds more entries than its nodes have room for; a walk
        // that passes that many goes round a damaged leaf chain.
        if (++steps > step_limit) {
          throw engine::EngineError(engine::err::kCorrupt, "KNext",
                                    "Index " + key_file->FileName + ": the walk passes more entries than the index can hold");
        }
        record_number = rec;
        if (rec != 0 && !key_in_range()) more = false;
      }
    }
    finish();
    report.outcome = TableReport::Outcome::kComplete;
    SetAction(Action::kCancelUpdate, false);
    front_end_.ShowStatus("Complete");
  } catch (const std::exception& e) {
    try {
      finish();
    } catch (const std::exception&) {
    }
    report.outcome = TableReport::Outcome::kFailed;
    report.error = e.what();
    ReportError(table, report.error);
  }
  front_end_.EndTable();
  reports_.push_back(std::move(report));
}

}  // namespace kestrel::exporter
