// The schema of a run and the load schema beside it, SCHEMA_partial.
//
// A run holds a session-level advisory lock for its schema for as long as it
// runs (on the connection that took it), so that a second run into the same
// schema is refused at once, named by the process that holds it.
//
// The load schema is marked with a comment, so that a schema of that name
// that is not ours is never dropped. It is made afresh with every table of
// the run in its final form, empty, the export table and the record of the
// tables made (pg_made_tables.h); when the run ends, its tables replace
// those of SCHEMA, in one transaction: readers see the previous tables or
// the new ones, never a table half loaded. The views users built on the
// tables replaced, and the tables' owners, grants and comments, are kept
// (pg_user_objects.h). A run that ends before leaves SCHEMA as it was, and
// SCHEMA_partial as far as it came, until the next run.
#pragma once

#include <string>
#include <vector>

#include "targets/postgres/pg_connection.h"
#include "targets/postgres/pg_schema.h"

namespace kestrel::postgres {

inline constexpr std::string_view kPartialSuffix = "_partial";

// A second run holds the schema's lock.
class TargetBusy : public exporter::TargetError {
 public:
  explicit TargetBusy(const std::string& message) : TargetError(Kind::kBusy, message) {}
};

// SCHEMA_partial.
std::string LoadSchemaName(const std::string& schema);

// Takes the lock of `schema` for the session of `connection`; throws
// TargetBusy, naming who holds it, when another session does. `shown` is the
// server's address as messages show it.
void TakeSchemaLock(Connection& connection, const std::string& schema, const std::string& shown);

// The load schema of `schema` made afresh: `tables` in their final form and
// the export table, empty. Throws PgError (SchemaCheck) when a schema of its
// name holds no mark of this program's.
void MakeLoadSchema(Connection& connection, const std::string& schema, const std::vector<PgTable>& tables,
                    const std::string& shown);

// In one transaction: the tables of `schema` named as `tables` are (and its
// export table and record are) replaced by those of the load schema, which
// is dropped, with what users built on them kept. A table whose load did
// not come to its end (`completed[i]` false) keeps the rows it has, without
// its hidden columns; a table that SCHEMA keeps (`kept[i]`) stays as it is
// there. Throws PgError, SCHEMA as it was: naming what could not be kept,
// or (kind kBusy) the table that another session held past the lock timeout.
void PutLoadSchemaInPlace(Connection& connection, const std::string& schema, const std::vector<PgTable>& tables,
                          const bool* completed, const std::vector<bool>& kept);

}  // namespace kestrel::postgres
