// The tables of the target schema as PostgreSQL creates them.
//
// Names keep the catalog's spelling, quoted (PostgreSQL would otherwise fold
// them to lower case); a name longer than PostgreSQL's 63 bytes is cut to
// 54 and given 8 hex digits of its hash, so that two long names stay apart.
// An index is named TABLE.INDEX, as in the SQLite target; index names are
// unique within a schema.
//
// A table in its final form has the catalog's primary index as its PRIMARY
// KEY (the first one, where the catalog marks several: the others are unique
// indexes), its unique indexes, and its other indexes; a key column marked
// descending is ascending in the key (PostgreSQL's keys have no order; its
// B-tree is read both ways), and keeps its order in every other index.
//
// While a table loads it has no index and no NOT NULL, so that no row can
// fail the COPY, and hidden columns: its rows' walk order, and with the list
// of rejects their key and record number. The load ends by refusing rows as
// the SQLite target would have (see pg_target.h), then the hidden columns are
// dropped and the indexes built.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "export/target_schema.h"
#include "targets/postgres/pg_types.h"

namespace kestrel::postgres {

// PostgreSQL's longest name, in bytes.
inline constexpr std::size_t kMaxNameBytes = 63;

// A 32-bit hash of `name` (FNV-1a): what tells two long names apart once cut.
std::uint32_t NameHash(const std::string& name);

// `name` as PostgreSQL keeps it (unquoted): itself, or cut with its hash.
std::string PgName(const std::string& name);

struct PgIndex {
  catalog::IndexDef index;
  std::string name;  // TABLE.INDEX, as PgName gives it
  bool key = false;  // the table's PRIMARY KEY
  std::vector<std::string> columns;  // the table's columns of the index, as the table names them
};

struct PgTable {
  std::string name;                     // as the catalog's field definitions spell it
  std::string pg_name;                  // PgName(name)
  std::vector<std::string> columns;     // the target columns, in order (the catalog's names)
  std::vector<std::string> pg_columns;  // as PostgreSQL names them
  std::vector<ColumnType> types;        // the types they start as
  std::vector<PgIndex> indexes;         // the key first, then the rest in catalog order
  // Whether the SQLite target checks the key before the unique indexes (a
  // rowid key) rather than after them; a refusal names what it would name.
  bool key_checked_first = false;
  // The hidden columns of the load, named apart from every column.
  std::string order_column, key_column, record_column;

  const PgIndex* primary() const { return !indexes.empty() && indexes.front().key ? &indexes.front() : nullptr; }
};

// The tables of `schema`; `notes` takes what PostgreSQL changes (a name cut).
std::vector<PgTable> PgTables(const exporter::TargetSchema& schema, std::vector<std::string>& notes);

// CREATE TABLE of a table in `schema` (quoted): its final form, or its form
// for the load (with `hidden_key` the key and record columns as well).
std::string CreateTableSql(const std::string& schema, const PgTable& table);
std::string CreateLoadTableSql(const std::string& schema, const PgTable& table, bool hidden_key);
// The statement that builds one index of the table in `schema` (`on`: the
// table's quoted name there, which may differ from its own during a rebuild).
std::string IndexSql(const std::string& schema, const PgIndex& index, const std::string& on);

}  // namespace kestrel::postgres
