/*
 * Turns the catalog's tables and indexes into PgTable values, then renders those as SQL text.
 * PgTables settles the names, column types and index order once, and the SQL functions rely on
 * that result, above all on the key standing first among a table's indexes. They run nothing
 * themselves and return one statement without its semicolon, which the caller adds where it joins
 * several.
 */
#include "targets/postgres/pg_schema.h"

#include <cstdint>
#include <cstdio>

#include "platform/text_compare.h"
#include "targets/postgres/pg_connection.h"

namespace kestrel::postgres {

namespace {

// A hidden column's name that no column of the table has.
std::string Apart(std::string name, const std::vector<std::string>& columns) {
  // The comparison ignores case, so a table with a column KESTREL_KEY gets the hidden column
  // kestrel_key_; underscores are added until the name is free.
  auto taken = [&](const std::string& n) {
    for (const std::string& c : columns) {
      if (platform::EqualNoCase(c, n)) return true;
    }
    return false;
  };
  while (taken(name)) name += "_";
  return name;
}

}  // namespace

// The result ends up in cut table, column and index names, and the schema's advisory lock key is
// derived from it too, so another hash would change both between runs.
std::uint32_t NameHash(const std::string& text) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  // Bytes are taken unsigned: where char is signed, 0xC3 would widen to 0xFFFFFFC3 and give
  // another hash.
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

std::string PgName(const std::string& name) {
  if (name.size() <= kMaxNameBytes) return name;
  // 54 bytes leave room for the tilde and 8 digits: 54 + 1 + 8 = 63. A three-byte character at
  // bytes 53 to 55 moves the cut back to 53, so it is dropped whole and the name has 62 bytes.
  std::size_t cut = 54;
  // Not inside a UTF-8 character.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  char hash[16];
  // The hash covers the whole name, so names that differ only after the cut still get different
  // endings unless their hashes collide.
  std::snprintf(hash, sizeof hash, "~%08x", NameHash(name));
  return name.substr(0, cut) + hash;
}

std::vector<PgTable> PgTables(const exporter::TargetSchema& schema, std::vector<std::string>& notes) {
  std::vector<PgTable> tables;
  for (const catalog::TableDef& def : schema.tables) {
    PgTable& table = tables.emplace_back();
    table.name = def.name;
    table.pg_name = PgName(def.name);
    table.key_checked_first = catalog::IsRowidKey(def);
    if (table.pg_name != def.name) notes.push_back(def.name + ": the table is named " + table.pg_name + " (PostgreSQL names are at most 63 bytes)");
    for (const catalog::FieldDef& field : def.fields) {
      table.columns.push_back(field.name);
      table.pg_columns.push_back(PgName(field.name));
      if (table.pg_columns.back() != field.name) {
        notes.push_back(def.name + ": the column " + field.name + " is named " + table.pg_columns.back() +
                        " (PostgreSQL names are at most 63 bytes)");
      }
      table.types.push_back(StartType(field.type, field.size));
    }
    table.order_column = Apart("kestrel_walk_order", table.columns);
    table.key_column = Apart("kestrel_key", table.columns);
    table.record_column = Apart("kestrel_record", table.columns);
  }
  for (const exporter::TargetIndex& made : schema.indexes) {
    PgTable* table = nullptr;
    for (PgTable& t : tables) {
      if (t.name == made.table) table = &t;
    }
    // An index whose table is not among those of the schema is passed over.
    if (!table) continue;
    PgIndex index;
    index.index = made.index;
    index.name = PgName(catalog::IndexObjectName(table->name, made.index.name));
    for (const catalog::IndexField& field : made.index.fields) {
      for (std::size_t c = 0; c < table->columns.size(); ++c) {
        if (platform::EqualNoCase(table->columns[c], field.name)) index.columns.push_back(table->pg_columns[c]);
      }
    }
    // The target schema marks one index of a table primary at most.
    if (made.index.primary && !table->primary()) {
      // The key goes to the front because primary() looks only there: indexes A, P (primary), B
      // become P, A, B. A second primary index falls through and is kept as an ordinary entry.
      index.key = true;
      table->indexes.insert(table->indexes.begin(), std::move(index));
      continue;
    }
    table->indexes.push_back(std::move(index));
  }
  return tables;
}

std::string CreateTableSql(const std::string& schema, const PgTable& table) {
  std::string sql = "CREATE TABLE " + QualifiedName(schema, table.pg_name) + " (";
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    if (c) sql += ", ";
    sql += QuoteName(table.pg_columns[c]) + " " + TypeSql(table.types[c]);
  }
  if (const PgIndex* key = table.primary()) {
    sql += (table.columns.empty() ? "" : ", ") + std::string("CONSTRAINT ") + QuoteName(key->name) + " PRIMARY KEY (";
    for (std::size_t i = 0; i < key->columns.size(); ++i) sql += (i ? ", " : "") + QuoteName(key->columns[i]);
    sql += ")";
  }
  return sql + ")";
}

std::string CreateLoadTableSql(const std::string& schema, const PgTable& table, bool hidden_key) {
  std::string sql = "CREATE TABLE " + QualifiedName(schema, table.pg_name) + " (";
  for (std::size_t c = 0; c < table.columns.size(); ++c) {
    sql += QuoteName(table.pg_columns[c]) + " " + TypeSql(table.types[c]) + ", ";
  }
  sql += QuoteName(table.order_column) + " bigint";
  if (hidden_key) sql += ", " + QuoteName(table.key_column) + " text, " + QuoteName(table.record_column) + " integer";
  return sql + ")";
}

std::string IndexSql(const std::string& schema, const PgIndex& index, const std::string& on) {
  if (index.key) {
    // `on` arrives quoted, so only the schema is quoted here. PostgreSQL makes key columns NOT
    // NULL as it adds the key, so rows with an empty key column must be gone by then.
    std::string sql = "ALTER TABLE " + QuoteName(schema) + "." + on + " ADD CONSTRAINT " + QuoteName(index.name) +
                      " PRIMARY KEY (";
    for (std::size_t i = 0; i < index.columns.size(); ++i) sql += (i ? ", " : "") + QuoteName(index.columns[i]);
    return sql + ")";
  }
  std::string sql = std::string(index.index.IsUnique() ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                    QuoteName(index.name) + " ON " + QuoteName(schema) + "." + on + " (";
  for (std::size_t i = 0; i < index.columns.size(); ++i) {
    sql += (i ? ", " : "") + QuoteName(index.columns[i]);
    if (i < index.index.fields.size() && index.index.fields[i].descending) sql += " DESC";
  }
  return sql + ")";
}

}  // namespace kestrel::postgres
