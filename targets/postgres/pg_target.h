// The PostgreSQL target: the tables of one schema of a server (`--schema`,
// kestrel by default), built aside in SCHEMA_partial and swapped in whole
// when the run ends, under the schema's lock (pg_schema_swap.h).
//
// Every catalog table is made empty in its final form first; each table the
// run transfers is made anew for its load and loaded by row streams side by
// side (pg_table_load.h). A value is never refused by its column: the column
// is widened (pg_types.h). A row is refused as the SQLite target refuses it,
// once its table is loaded (pg_refusals.h).
//
// Connections: one that holds the lock and writes the schema, the export
// table and the swap, and a pool of at most `jobs` (pg_connection_pool.h)
// that the streams and the tables' ends (their index builds) share. Each
// waits for a lock another session holds no longer than the lock timeout
// (pg_lock_waits.h).
//
// Everything the transfer calls of it throws TargetError only (PgError and
// TargetBusy are ones), of a kind decided in pg_connection.h.
//
// The lock is held from the connection to the end, also while the window
// waits between "Select DB" and "Update" (Release and Resume do nothing): a
// second run let in meanwhile would drop the load schema, which is marked as
// this program's, and build its own; so a second window or run into the
// schema is refused as long as one has it chosen.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "export/target.h"
#include "export/target_schema.h"
#include "targets/postgres/pg_connection.h"
#include "targets/postgres/pg_connection_pool.h"
#include "targets/postgres/pg_schema.h"
#include "targets/postgres/pg_schema_swap.h"

namespace kestrel::postgres {

struct PostgresOptions {
  std::string address;           // libpq connection URI or string, without a password
  std::string schema = "kestrel";
  int jobs = 1;                  // streams at once, and connections besides the one that holds the lock
  // A password asked for (the window's): passed to libpq apart from the
  // address on every connection the target opens, kept nowhere else.
  std::optional<std::string> password;
};

// Why a schema name cannot be used ("" when it can): empty, or too long to
// leave room for the name of the load schema.
std::string CheckSchemaName(const std::string& schema);

class PostgresTarget : public exporter::Target {
 public:
  // Connects and takes the schema's lock: throws PgError when the server
  // cannot be reached or refuses, TargetBusy when another run holds it.
  explicit PostgresTarget(PostgresOptions options);
  ~PostgresTarget() override;

  // "Select DB": the load schema made afresh with every table of `schema`,
  // empty and in its final form. What PostgreSQL changes goes to `notes`.
  void Build(const exporter::TargetSchema& schema, std::vector<std::string>& notes);

  std::unique_ptr<exporter::TableLoad> BeginTable(const std::string& table, const exporter::LoadOptions& options) override;
  std::int64_t InsertExportRow(const exporter::ExportTableRow& row) override;
  void UpdateExportRow(std::int64_t id, const exporter::ExportTableRow& row) override;
  int concurrent_streams() const override { return options_.jobs; }
  void Close() override;
  bool built_aside() const override { return true; }
  std::string built_in() const override;
  std::string PutInPlace() override;
  // SCHEMA's table is left where it is by the swap, when this program made
  // it, SCHEMA's export table says a run read it whole and its columns are
  // this run's.
  std::optional<exporter::KeptTable> KeepPrevious(const std::string& table) override;

  // Whether the schema holds an export already (its export table).
  bool HoldsExport();
  // The tables of the schema that a run of `schema` would replace and that
  // this program did not make (pg_made_tables.h), as PostgreSQL names them.
  std::vector<std::string> TablesNotMade(const exporter::TargetSchema& schema);

  const std::string& load_schema() const { return load_schema_; }
  const std::string& shown_address() const { return shown_; }

 private:
  // Runs `statement` on the load schema's export table.
  void WriteExportRow(const std::string& statement, const std::vector<std::optional<std::string>>& values);

  PostgresOptions options_;
  std::string shown_;
  std::string load_schema_;
  std::unique_ptr<Connection> main_;  // holds the lock; schema, export table, swap
  ConnectionPool pool_;
  std::vector<PgTable> tables_;
  std::vector<std::string> export_rows_;  // table name by export row id - 1
  // Per table: whether its load, if it had one, came to its end.
  std::unique_ptr<bool[]> completed_;
  // Per table: whether SCHEMA keeps its previous table (KeepPrevious).
  std::vector<bool> kept_;
  // The tables of SCHEMA the run replaces that this program did not make.
  std::vector<std::string> not_made_;
};

}  // namespace kestrel::postgres
