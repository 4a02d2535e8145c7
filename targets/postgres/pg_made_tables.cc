/*
 * Tells the tables an export put into a schema from others of the same name, by comparing name and
 * oid with a record kept in that schema. The swap has the record table created empty, then fills
 * it through RecordMadeTables once the tables are in place; TablesNotMade reads it back. The
 * lookup and the insert share one FROM and WHERE text, so both bind the schema as $1 and the names
 * as $2.
 */
#include "targets/postgres/pg_made_tables.h"

#include <set>

#include "export/export_table.h"
#include "targets/postgres/pg_schema.h"

namespace kestrel::postgres {

namespace {

// The tables of schema $1 named in $2.
const std::string kTablesNamed =
    " FROM pg_class c WHERE c.relnamespace = (SELECT oid FROM pg_namespace WHERE nspname = $1) "
    "AND c.relname = ANY($2::text[]) AND c.relkind IN ('r', 'p')";

bool Exists(Connection& connection, const std::string& schema, const std::string& table) {
  return !TablesNamed(connection, schema, {table}).empty();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> TablesNamed(Connection& connection, const std::string& schema,
                                                             const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& row : connection.Query("SELECT c.relname, c.oid::text" + kTablesNamed, {schema, TextArray(names)})) {
    out.emplace_back(row[0].value_or(""), row[1].value_or(""));
  }
  return out;
}

std::string CreateMadeTablesSql(const std::string& schema) {
  return "CREATE TABLE " + QualifiedName(schema, kMadeTablesTable) +
         " (table_name text NOT NULL, table_oid oid NOT NULL)";
}

void RecordMadeTables(Connection& connection, const std::string& schema, const std::vector<std::string>& names) {
  // The insert reads the oids from pg_class itself, so a name that has no table adds no row.
  connection.Query("INSERT INTO " + QualifiedName(schema, kMadeTablesTable) +
                       " (table_name, table_oid) SELECT c.relname, c.oid" + kTablesNamed,
                   {schema, TextArray(names)});
}

std::vector<std::string> TablesNotMade(Connection& connection, const std::string& schema,
                                       const std::vector<std::string>& names) {
  const auto there = TablesNamed(connection, schema, names);
  if (there.empty()) return {};
  std::set<std::pair<std::string, std::string>> made;  // name, oid
  std::set<std::string> listed;                        // by the export table (a schema written before the record)
  const bool recorded = Exists(connection, schema, kMadeTablesTable);
  // A record that exists decides alone, even when it is empty; the export table's list is read
  // only where there is no record.
  if (recorded) {
    for (auto& row :
         connection.Query("SELECT table_name, table_oid::text FROM " + QualifiedName(schema, kMadeTablesTable))) {
      made.insert({row[0].value_or(""), row[1].value_or("")});
    }
  } else if (Exists(connection, schema, exporter::kExportTable)) {
    listed.insert(exporter::kExportTable);
    for (auto& row :
         connection.Query("SELECT DISTINCT table_name FROM " + QualifiedName(schema, exporter::kExportTable))) {
      listed.insert(PgName(row[0].value_or("")));
    }
  }
  std::set<std::string> foreign;
  for (const auto& [name, oid] : there) {
    // With (orders, 16400) recorded, a table orders made again as 16999 is foreign; without a
    // record the name alone decides.
    const bool ours = recorded ? made.count({name, oid}) > 0 : listed.count(name) > 0;
    if (!ours) foreign.insert(name);
  }
  std::vector<std::string> out;
  // Walking names keeps the caller's order, and a name given twice comes back twice.
  for (const std::string& name : names) {
    if (foreign.count(name)) out.push_back(name);
  }
  return out;
}

}  // namespace kestrel::postgres
