// The Jet catalog's tables (CatalogJetDatabase of forge/catalog_writer.h).
#include <stdexcept>

#include "catalog/definition_catalog.h"
#include "forge/catalog_writer.h"

namespace kestrel::forge {
namespace {

using jet::Column;
using jet::Type;
using jet::Value;

constexpr int kName = 50;
constexpr int kDescription = 255;
constexpr int kLetter = 1;

// For these column helpers only Text takes a size; the other types pass 0.
Column Long(const char* name) { return {name, Type::kLong, 0}; }
Column Integer(const char* name) { return {name, Type::kInteger, 0}; }
Column Text(const char* name, int size = kName) { return {name, Type::kText, size}; }
Column YesNo(const char* name) { return {name, Type::kYesNo, 0}; }
Column Memo(const char* name) { return {name, Type::kMemo, 0}; }

// An empty optional becomes a Jet null, so a value left out stays distinct from an empty string or
// a zero.
Value Of(const std::optional<std::string>& v) { return v ? Value{*v} : Value{jet::Null{}}; }
Value Of(const std::optional<std::int64_t>& v) { return v ? Value{*v} : Value{jet::Null{}}; }
Value Of(const std::string& v) { return Value{v}; }
Value Of(std::int64_t v) { return Value{v}; }
// Without this overload a bool would convert to the integer one and reach a Yes/No column as a
// number.
Value Of(bool v) { return Value{v}; }

jet::Table Table(const char* name, std::vector<Column> columns) {
  jet::Table table;
  table.name = name;
  // The index is always on the first column, so each caller lists its key column first. This line
  // has to precede the move below, which leaves columns without a front element to name.
  table.indexes = {{catalog::kPrimaryKey, {{columns.front().name}}, true, true}};
  table.columns = std::move(columns);
  return table;
}

jet::Table FileDefinitions(const CatalogSpec& contents) {
  jet::Table t = Table(catalog::kFileDefinitions,
                       {Long("DefinitionID"), Text("TableName"), Text("FieldName"), Text("FieldType", kLetter),
                        Long("FieldLength"), Long("StartPosition"), Integer("FieldSpecifier"), Memo("Description")});
  std::int64_t id = 0;
  for (const FieldRow& r : contents.fields) {
    // Values match columns by position alone, so a change to the column list needs the same change
    // here. The ID is raised before use and starts at 1; the null at the end fills Description,
    // for which FieldRow has no member.
    t.rows.push_back({Of(++id), Of(r.table), Of(r.field), Of(r.type), Of(r.length), Of(r.start), Of(r.specifier),
                      jet::Null{}});
  }
  return t;
}

jet::Table Map(const CatalogSpec& contents) {
  jet::Table t = Table(catalog::kLogicalMap,
                       {Long("MapID"), Text("TableName"), Text("LogicalIndex"), Text("DataFile1"), Text("DataFile2"),
                        Text("DataFile3"), Text("DataFile4"), Text("TableHierarchy"), Long("StartingStatus"),
                        Long("EndingStatus"), Text("IndexFieldinDataFile")});
  std::int64_t id = 0;
  for (const MapRow& r : contents.map) {
    // The four data files take the places of DataFile1 to DataFile4 in array order, and an absent
    // one is stored as null.
    t.rows.push_back({Of(++id), Of(r.table), Of(r.key_index), Of(r.data_files[0]), Of(r.data_files[1]),
                      Of(r.data_files[2]), Of(r.data_files[3]), Of(r.hierarchy), Of(r.starting_status),
                      Of(r.ending_status), Of(r.index_field)});
  }
  return t;
}

jet::Table KeyDefinitions(const CatalogSpec& contents) {
  jet::Table t = Table(catalog::kLogicalIndexDefinition,
                       {Text("KeyFile"), Text("KeyFieldDescription", kDescription), Text("DataType", kLetter),
                        Long("StartValue"), Long("EndValue"), Integer("Size"), Long("overrideEnd"),
                        Long("overrideStart")});
  for (const KeyRow& r : contents.keys) {
    // There is no running ID here: KeyFile is the first column and so the key. The end override
    // goes before the start override, the reverse of their order in KeyRow; both are integers, so
    // a swap would compile and exchange them unnoticed.
    t.rows.push_back({Of(r.key_file), Of(r.description), Of(r.data_type), Of(r.start), Of(r.end), Of(r.size),
                      Of(r.override_end), Of(r.override_start)});
  }
  return t;
}

jet::Table Indexes(const CatalogSpec& contents) {
  jet::Table t = Table(catalog::kLogicalIndex, {Long("IndexRowID"), Text("TableName"), Text("IndexName"),
                                                Text("FieldName"), YesNo("Primary"), YesNo("Unique"),
                                                YesNo("Descending")});
  std::int64_t id = 0;
  for (const IndexRow& r : contents.indexes) {
    t.rows.push_back({Of(++id), Of(r.table), Of(r.index), Of(r.field), Of(r.primary), Of(r.unique), Of(r.descending)});
  }
  return t;
}

// The table is created with its columns but no rows, since CatalogSpec describes no relations.
jet::Table Relations() {
  return Table(catalog::kLogicalRelations, {Long("RelationID"), Text("PrimaryTable"), Text("PrimaryField"),
                                            Text("ForeignTable"), Text("ForeignField")});
}

}  // namespace

jet::Database CatalogJetDatabase(const CatalogSpec& contents, const CatalogMarks& marks) {
  jet::Database database;
  database.tables = {FileDefinitions(contents), Map(contents), KeyDefinitions(contents), Indexes(contents), Relations()};
  // Marks are matched by exact, case-sensitive table name and replace that table's lived_in as a
  // whole. A name that matches none of the five tables throws, so that a misspelt one does not
  // silently lose its marks.
  for (const auto& [name, lived_in] : marks) {
    bool found = false;
    for (jet::Table& table : database.tables) {
      if (table.name == name) {
        table.lived_in = lived_in;
        found = true;
      }
    }
    if (!found) throw std::invalid_argument("catalog writer: no catalog table " + name + " for lived-in marks");
  }
  return database;
}

}  // namespace kestrel::forge
