#include "export/schema_builder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <string>

#include "catalog/definition_catalog.h"
#include "export/export_table.h"
#include "export/target_schema.h"
#include "platform/text_compare.h"

namespace kestrel::exporter {

using catalog::AsBool;
using catalog::AsInteger;
using catalog::AsText;
using catalog::ColumnType;
using catalog::FieldDef;
using catalog::IsNull;

int CompressedTextSize(std::int64_t field_length) {
  double s = static_cast<double>(field_length) * 3.0 / 2.0;
  // nearbyint rounds half to even in the default rounding mode.
  auto whole = static_cast<long long>(std::nearbyint(s));
  if (whole % 2 != 0) s += 1.0;
  return static_cast<int>(std::nearbyint(s));
}

std::optional<FieldDef> ColumnFor(const std::string& field_name, const std::string& field_type,
                                  std::int64_t field_length, std::int64_t field_specifier) {
  FieldDef field;
  field.name = field_name;
  // No record is longer than a directory entry's 16-bit record length: a
  // larger length declares no size (it documents nothing a record can hold).
  constexpr std::int64_t kLongestRecord = 0xFFFF;
  const bool length_fits = field_length >= 0 && field_length <= kLongestRecord;
  auto sized = [&](ColumnType type, std::int64_t size) {
    field.type = type;
    if (size != 0 && length_fits) field.size = static_cast<int>(size);
    return field;
  };
  if (field_type.size() != 1) return std::nullopt;
  switch (field_type[0]) {
    case 'A':
      return sized(field_length > 255 ? ColumnType::kMemo : ColumnType::kText, field_length);
    case 'B':
    case 'X':
      return sized(ColumnType::kText, 1);
    case 'C':
      return sized(ColumnType::kText, length_fits ? CompressedTextSize(field_length) : 0);
    case 'D':
    case 'J':
    case 'R':
      return sized(ColumnType::kDate, 0);
    case 'I':
    case 'U':
      return sized(field_specifier > 0 ? ColumnType::kSingle : ColumnType::kLong, 0);
    case 'L':
      return sized(ColumnType::kText, 3);
    case 'm':
    case 'M':
    case 'W':
      return sized(ColumnType::kCurrency, 0);
    case 'P':
      return sized(ColumnType::kText, 21);
    case 'Y':
      return sized(ColumnType::kText, 4);
    case 'Z':
      return sized(ColumnType::kText, 10);
    default:
      return std::nullopt;
  }
}

bool PrepareTargetFile(const std::filesystem::path& path, engine::FrontEnd& front_end) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) ec = std::make_error_code(std::errc::is_a_directory);
  else std::filesystem::remove(path, ec);
  if (!ec) return true;
  engine::Message message;
  message.text = "Could not Create file: " + path.string();
  message.icon = engine::MessageIcon::kCritical;
  front_end.ShowMessage(message);
  return false;
}

int TargetPageSize() {
  // For measuring the export against other page sizes (bench/): a power of
  // two from 512 to 65536 in KESTREL_BENCH_PAGE_SIZE.
  if (const char* bench = std::getenv("KESTREL_BENCH_PAGE_SIZE")) {
    const long size = std::strtol(bench, nullptr, 10);
    if (size >= 512 && size <= 65536 && (size & (size - 1)) == 0) return static_cast<int>(size);
  }
  return kTargetPageSize;
}

SchemaBuild BuildTargetDatabase(const std::filesystem::path& path, catalog::Database& catalog) {
  TargetSchema schema = DescribeTargetSchema(catalog);
  SchemaBuild build;
  build.problems = std::move(schema.problems);
  // No path: the schema alone, in memory (for `schema`, which writes nothing).
  build.target = path.empty() ? catalog::Database::CreateInMemory() : catalog::Database::Create(path);
  catalog::Database& target = *build.target;
  // Pages of 16 KiB (set before the first table): fewer pages, levels and
  // page writes for the same rows than SQLite's 4 KiB.
  if (!path.empty()) target.Execute("PRAGMA page_size = " + std::to_string(TargetPageSize()));
  // A page cache of 4 MiB whatever the table's size: a larger one fills up
  // only in large tables, so the export's memory would grow with the table,
  // and it buys no measurable speed.
  target.Execute("PRAGMA cache_size = -4096");
  // CREATE INDEX sorts on this thread alone: each helper thread of SQLite's
  // sorter (PRAGMA threads) holds a page cache's worth of memory of its own,
  // so the export's memory would grow with the table (measured on 1,000,000
  // rows: 8 threads, 15% less time for the index builds, 33 MiB more).
  target.Begin();
  for (const catalog::TableDef& table : schema.tables) {
    try {
      target.AppendTableDef(table);
    } catch (const catalog::DatabaseError& e) {
      build.problems.push_back(table.name + ": table not created: " + e.description());
    }
  }
  for (const TargetIndex& made : schema.indexes) {
    if (made.index.primary) continue;  // the table's key, declared with the table
    try {
      target.AppendIndex(made.table, made.index);
    } catch (const catalog::DatabaseError& e) {
      build.problems.push_back(made.table + ": index " + made.index.name + " not created: " + e.description());
    }
  }
  CreateExportTable(target);
  target.Commit();
  return build;
}

}  // namespace kestrel::exporter
