// Which tables of a schema this program made, so that a table a user made
// there under a catalog table's name is never replaced unasked.
//
// A table's comment, owner and grants are its users' to change (the swap
// keeps them), and a name alone does not tell the table a run put in place
// from one a user made later under that name. So the swap records each
// table it leaves in the schema by its oid, in a table of its own beside
// the export table, kestrel_export_tables (table_name, table_oid): an oid is
// the table's identity, kept through renames and moves and never given to a
// table made after it. A schema that this program wrote before it kept that
// record (no kestrel_export_tables) counts the tables its kestrel_export
// lists as made by it, and the export table itself.
//
// A dump restored into another database gives its tables new oids: the
// first run into it names them all as not made by this program.
#pragma once

#include <string>
#include <vector>

#include "targets/postgres/pg_connection.h"

namespace kestrel::postgres {

inline constexpr const char* kMadeTablesTable = "kestrel_export_tables";

// The tables of `schema` named in `names` (as PostgreSQL names them) that
// are there: name and oid.
std::vector<std::pair<std::string, std::string>> TablesNamed(Connection& connection, const std::string& schema,
                                                             const std::vector<std::string>& names);

// CREATE TABLE of the record, in `schema`.
std::string CreateMadeTablesSql(const std::string& schema);

// Adds to the record of `schema` every table of `schema` named in `names`
// (as PostgreSQL names them), with its oid. Runs in the swap's transaction,
// once the tables are in place.
void RecordMadeTables(Connection& connection, const std::string& schema, const std::vector<std::string>& names);

// Of the tables of `schema` named in `names` (as PostgreSQL names them),
// those that this program did not make, in the order of `names`.
std::vector<std::string> TablesNotMade(Connection& connection, const std::string& schema,
                                       const std::vector<std::string>& names);

}  // namespace kestrel::postgres
