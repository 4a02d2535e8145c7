#include "export/schema_builder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>

#include "catalog/definition_catalog.h"
#include "export/export_table.h"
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

namespace {

std::string Describe(const std::string& table, const std::string& what) { return table + ": " + what; }

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The columns of each table's primary index, table and column names upper-
// cased: a primary key admits no empty column, so they are NOT NULL.
std::map<std::string, std::set<std::string>> PrimaryColumns(catalog::Database& catalog) {
  std::map<std::string, std::set<std::string>> primary;
  auto rows = catalog.OpenTable(catalog::kLogicalIndex);
  for (rows->MoveFirst(); !rows->EOF_(); rows->MoveNext()) {
    const catalog::Value& t = rows->Field("TableName");
    const catalog::Value& f = rows->Field("FieldName");
    if (IsNull(t) || IsNull(f) || !AsBool(rows->Field("Primary"))) continue;
    primary[Upper(AsText(t))].insert(Upper(AsText(f)));
  }
  return primary;
}

}  // namespace

SchemaBuild BuildTargetDatabase(const std::filesystem::path& path, catalog::Database& catalog) {
  SchemaBuild build;
  // No path: the schema alone, in memory (for `schema`, which writes nothing).
  build.target = path.empty() ? catalog::Database::CreateInMemory() : catalog::Database::Create(path);
  catalog::Database& target = *build.target;
  // A page cache of 4 MiB whatever the table's size: a larger one fills up
  // only in large tables, so the export's memory would grow with the table,
  // and it buys no measurable speed.
  target.Execute("PRAGMA cache_size = -4096");
  target.Begin();

  const std::map<std::string, std::set<std::string>> primary = PrimaryColumns(catalog);

  // Tables: consecutive definition rows of one TableName make one table.
  auto definitions = catalog.OpenTable(catalog::kFileDefinitions);
  definitions->SetIndex(catalog::kPrimaryKey);
  std::set<std::string> created;
  catalog::TableDef table;
  bool in_hand = false;
  std::set<std::string> columns;  // of the table in hand, upper-cased
  auto append_table = [&] {
    if (!in_hand) return;
    try {
      target.AppendTableDef(table);
      created.insert(table.name);
    } catch (const catalog::DatabaseError& e) {
      build.problems.push_back(Describe(table.name, "table not created: " + e.description()));
    }
  };
  for (definitions->MoveFirst(); !definitions->EOF_(); definitions->MoveNext()) {
    const catalog::Value& name = definitions->Field("TableName");
    if (IsNull(name)) {
      build.problems.push_back("a field definition without a table name was left out");
      continue;
    }
    std::string table_name = AsText(name);
    if (!in_hand || !platform::EqualNoCase(table_name, table.name)) {
      append_table();
      table = catalog::TableDef{table_name, {}};
      columns.clear();
      in_hand = true;
    }
    const catalog::Value& field_name = definitions->Field("FieldName");
    const catalog::Value& field_type = definitions->Field("FieldType");
    if (IsNull(field_name) || IsNull(field_type)) {
      build.problems.push_back(Describe(table_name, "a field definition without a name or type was left out"));
      continue;
    }
    std::int64_t length = AsInteger(definitions->Field("FieldLength")).value_or(0);
    std::int64_t specifier = AsInteger(definitions->Field("FieldSpecifier")).value_or(0);
    auto column = ColumnFor(AsText(field_name), AsText(field_type), length, specifier);
    if (!column) {
      build.problems.push_back(Describe(table_name, "field " + AsText(field_name) + " has the unknown type \"" +
                                                        AsText(field_type) + "\" and was left out"));
      continue;
    }
    const std::string upper = Upper(column->name);
    if (!columns.insert(upper).second) {
      build.problems.push_back(Describe(table_name, "the duplicate field " + column->name + " was left out"));
      continue;
    }
    if (auto key = primary.find(Upper(table_name)); key != primary.end() && key->second.count(upper)) {
      column->not_null = true;
    }
    table.fields.push_back(*column);
  }
  append_table();

  // Indexes: consecutive rows of one TableName and IndexName make one index.
  auto index_rows = catalog.OpenTable(catalog::kLogicalIndex);
  index_rows->SetIndex(catalog::kPrimaryKey);
  std::string index_table;
  catalog::IndexDef index;
  bool index_in_hand = false;
  auto append_index = [&] {
    if (!index_in_hand) return;
    // Names compare without regard to case, as in the catalog's engine: the
    // index goes on the table as the field definitions spell it.
    auto table = std::find_if(created.begin(), created.end(),
                              [&](const std::string& name) { return platform::EqualNoCase(name, index_table); });
    if (table == created.end()) {
      build.problems.push_back(Describe(index_table, "index " + index.name + " names a table that was not created"));
      return;
    }
    try {
      target.AppendIndex(*table, index);
    } catch (const catalog::DatabaseError& e) {
      build.problems.push_back(Describe(index_table, "index " + index.name + " not created: " + e.description()));
    }
  };
  for (index_rows->MoveFirst(); !index_rows->EOF_(); index_rows->MoveNext()) {
    const catalog::Value& t = index_rows->Field("TableName");
    const catalog::Value& i = index_rows->Field("IndexName");
    const catalog::Value& f = index_rows->Field("FieldName");
    if (IsNull(t) || IsNull(i) || IsNull(f)) {
      build.problems.push_back("an index row without a table, index or field name was left out");
      continue;
    }
    if (!index_in_hand || !platform::EqualNoCase(AsText(t), index_table) ||
        !platform::EqualNoCase(AsText(i), index.name)) {
      append_index();
      index_table = AsText(t);
      index = catalog::IndexDef{};
      index.name = AsText(i);
      index.primary = AsBool(index_rows->Field("Primary"));
      // The unique flag applies only to an index that is not primary.
      if (!index.primary) index.unique = AsBool(index_rows->Field("Unique"));
      index_in_hand = true;
    }
    index.fields.push_back({AsText(f), AsBool(index_rows->Field("Descending"))});
  }
  append_index();
  CreateExportTable(target);
  target.Commit();
  return build;
}

}  // namespace kestrel::exporter
