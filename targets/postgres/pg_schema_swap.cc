/*
 * Guards a schema against a second run, builds the load schema beside it, and finally moves the
 * loaded tables over in one transaction. The lock belongs to the session, not to a transaction, so
 * it outlasts the commits made on its connection. MakeLoadSchema creates the export table and the
 * record along with the run's tables, and PutLoadSchemaInPlace counts on finding them all there,
 * since it locks each one before it changes anything.
 */
#include "targets/postgres/pg_schema_swap.h"

#include <cstdint>

#include "export/export_table.h"
#include "targets/postgres/pg_lock_waits.h"
#include "targets/postgres/pg_made_tables.h"
#include "targets/postgres/pg_user_objects.h"

namespace kestrel::postgres {

namespace {

// The advisory lock's first key: "KEST"; the second is the schema's hash.
constexpr std::int32_t kLockClass = 0x4B455354;

// This text is both written as the schema's comment and compared with it later, so a new wording
// would make load schemas left by earlier runs look like someone else's.
std::string Mark(const std::string& schema) {
  return "kestrel-explorer: the tables of an export into schema " + schema + " being built";
}

}  // namespace

std::string LoadSchemaName(const std::string& schema) { return schema + std::string(kPartialSuffix); }

void TakeSchemaLock(Connection& connection, const std::string& schema, const std::string& shown) {
  const std::string lock_class = std::to_string(kLockClass);
  // The top bit is cleared so that the key is never negative: the query below casts it to oid,
  // which takes no negative number. A hash of 0x9A000001 becomes 0x1A000001.
  const std::string lock_key = std::to_string(static_cast<std::int32_t>(NameHash(schema) & 0x7FFFFFFF));
  // The try form answers at once instead of waiting for the other session.
  Rows locked = connection.Query("SELECT pg_try_advisory_lock($1::int, $2::int)", {lock_class, lock_key});
  if (!locked.empty() && locked[0][0] == std::optional<std::string>("t")) return;
  // PostgreSQL shows the two keys of an advisory lock as classid and objid. The holder may have
  // let go since the attempt, in which case no row comes back and the message says only "another
  // run".
  Rows holder = connection.Query(
      "SELECT a.application_name, l.pid FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid "
      "WHERE l.locktype = 'advisory' AND l.granted AND l.classid = $1::bigint::oid AND l.objid = $2::bigint::oid "
      "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())",
      {lock_class, lock_key});
  std::string by = "another run";
  if (!holder.empty()) {
    const std::string name = holder[0][0].value_or("");
    if (name.rfind(kApplicationPrefix, 0) == 0) by = "process " + name.substr(kApplicationPrefix.size());
    else if (holder[0][1]) by = "another run (server process " + *holder[0][1] + ")";
  }
  throw TargetBusy("The schema " + schema + " of " + shown + " is being written by " + by);
}

void MakeLoadSchema(Connection& connection, const std::string& schema, const std::vector<PgTable>& tables,
                    const std::string& shown) {
  const std::string load_schema = LoadSchemaName(schema);
  // A schema without a comment reads as an empty string, which differs from the mark and is
  // refused like any other foreign one. The check has to come before the DROP below, whose CASCADE
  // takes everything in the schema.
  Rows existing = connection.Query(
      "SELECT coalesce(obj_description(oid, 'pg_namespace'), '') FROM pg_namespace WHERE nspname = $1", {load_schema});
  if (!existing.empty() && existing[0][0] != std::optional<std::string>(Mark(schema))) {
    throw PgError::SchemaCheck("The schema " + load_schema + " of " + shown +
                               " was not made by this program, so it is not dropped; the run builds its tables there: "
                               "rename or drop it, or give another --schema");
  }
  std::string sql;
  if (!existing.empty()) sql += "DROP SCHEMA " + QuoteName(load_schema) + " CASCADE;\n";
  sql += "CREATE SCHEMA " + QuoteName(load_schema) + ";\n";
  sql += "COMMENT ON SCHEMA " + QuoteName(load_schema) + " IS " + QuoteText(Mark(schema)) + ";\n";
  for (const PgTable& table : tables) {
    sql += CreateTableSql(load_schema, table) + ";\n";
    for (const PgIndex& index : table.indexes) {
      // The key is skipped because CreateTableSql has already written it into the table.
      if (!index.key) sql += IndexSql(load_schema, index, QuoteName(table.pg_name)) + ";\n";
    }
  }
  sql += CreateMadeTablesSql(load_schema) + ";\n";
  sql += "CREATE TABLE " + QualifiedName(load_schema, exporter::kExportTable) +
         " (table_name text NOT NULL, status text NOT NULL, message text, rows_read bigint, rows_written bigint, "
         "rows_refused bigint, rows_left_out bigint, rows_not_written bigint, range_start bigint, range_end bigint, "
         "started_utc timestamptz, ended_utc timestamptz, tool_version text, installation text, rows_kept bigint, "
         "kept_from_utc timestamptz)";
  // The previous load schema's tables are dropped: a session may hold one.
  NamingLockHolders(connection, load_schema, "", [&] { connection.ExecuteInTransaction(sql); });
}

void PutLoadSchemaInPlace(Connection& connection, const std::string& schema, const std::vector<PgTable>& tables,
                          const bool* completed, const std::vector<bool>& kept) {
  const std::string load_schema = LoadSchemaName(schema);
  const std::vector<std::string> own = {exporter::kExportTable, kMadeTablesTable};
  std::vector<std::string> loaded, replaced;  // every table of the load schema; those that go in place
  for (std::size_t i = 0; i < tables.size(); ++i) {
    loaded.push_back(tables[i].pg_name);
    // An index past the end of `kept` counts as not kept, while `completed` must have an entry for
    // every table. With tables A, B, C and kept {false, true}, loaded takes all three and replaced
    // takes A and C.
    if (i >= kept.size() || !kept[i]) replaced.push_back(tables[i].pg_name);
  }
  loaded.insert(loaded.end(), own.begin(), own.end());
  replaced.insert(replaced.end(), own.begin(), own.end());

  connection.Execute("BEGIN");
  try {
    // A view's definition is read with every name qualified, and made again so.
    connection.Execute("SET LOCAL search_path = ''");
    RunStep(connection, "CREATE SCHEMA IF NOT EXISTS " + QuoteName(schema),
            "the schema " + schema + " could not be made", schema, "");
    // Each table alone before anything changes, one at a time, so that a
    // lock not had names its table and who holds it.
    for (const std::string& name : loaded) {
      RunStep(connection, "LOCK TABLE " + QualifiedName(load_schema, name) + " IN ACCESS EXCLUSIVE MODE",
              "the table " + load_schema + "." + name + " could not be locked", load_schema, name);
    }
    // Only tables that exist are locked, as LOCK TABLE fails on a missing name; on a first run
    // there are none.
    for (const auto& [name, oid] : TablesNamed(connection, schema, replaced)) {
      RunStep(connection, "LOCK TABLE " + QualifiedName(schema, name) + " IN ACCESS EXCLUSIVE MODE",
              "the table " + schema + "." + name + " could not be locked", schema, name);
    }
    std::string sql;
    for (std::size_t i = 0; i < tables.size(); ++i) {
      const PgTable& t = tables[i];
      if (completed[i]) continue;
      // IF EXISTS covers a table still in its final form, which has no hidden columns, and a load
      // without the key and record columns.
      sql += "ALTER TABLE " + QualifiedName(load_schema, t.pg_name) + " DROP COLUMN IF EXISTS " +
             QuoteName(t.order_column) + ", DROP COLUMN IF EXISTS " + QuoteName(t.key_column) +
             ", DROP COLUMN IF EXISTS " + QuoteName(t.record_column) + ";\n";
    }
    for (std::size_t i = 0; i < tables.size(); ++i) {
      // The load copy of a kept table must go, or the DROP SCHEMA at the end, which has no
      // CASCADE, would fail on it.
      if (i < kept.size() && kept[i]) sql += "DROP TABLE " + QualifiedName(load_schema, tables[i].pg_name) + ";\n";
    }
    RunStep(connection, sql, "the tables of " + load_schema + " could not be made ready", load_schema, "");

    // The order matters: what users built is taken while the old tables still stand, and the views
    // go first because DROP TABLE without CASCADE fails while a view depends on the table.
    const UserObjects objects = UserObjects::Take(connection, schema, replaced);
    objects.DropViews(connection);
    for (const std::string& name : replaced) {
      // SET SCHEMA moves a table with its indexes and keeps its oid.
      RunStep(connection,
              "DROP TABLE IF EXISTS " + QualifiedName(schema, name) + ";\nALTER TABLE " +
                  QualifiedName(load_schema, name) + " SET SCHEMA " + QuoteName(schema),
              "the table " + schema + "." + name + " cannot be replaced", schema, name);
    }
    objects.GiveBack(connection);
    // All of `loaded` is recorded, not just `replaced`: the old record was dropped with its rows,
    // so kept tables have to be entered again.
    RecordMadeTables(connection, schema, loaded);
    RunStep(connection, "DROP SCHEMA " + QuoteName(load_schema), "the schema " + load_schema + " could not be dropped",
            load_schema, "");
    connection.Execute("COMMIT");
  } catch (...) {
    connection.RollbackQuietly();
    throw;
  }
}

}  // namespace kestrel::postgres
