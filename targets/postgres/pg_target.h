// The PostgreSQL target: the tables of one schema of a server (`--schema`,
// kestrel by default), built aside and swapped in whole.
//
// A run holds a session-level advisory lock for its schema for as long as
// it runs, so a second run into the same schema is refused at once. It
// builds its tables in a schema of its own, SCHEMA_partial (marked with a
// comment, so that a schema of that name that is not ours is never
// dropped): every catalog table empty in its final form first, then each
// table the run transfers made anew for the load (see pg_schema.h). When
// every table was tried, PutInPlace replaces the tables of SCHEMA by those
// of the run, and the run's export table, in one transaction: readers see
// the previous tables or the new ones, never a table half loaded. A run that
// is cancelled, killed or fails before that leaves SCHEMA as it was, and
// SCHEMA_partial as far as it came, until the next run.
//
// Rows go in with COPY, in text form, over one connection per stream, a
// transaction per batch. A value is never refused by its column: a column
// is widened first (pg_types.h). A row is refused as the SQLite target
// refuses it, once the table is loaded (Complete): a row with an empty key
// column, then every row that repeats the key of an earlier row (in walk
// order) in the primary key or a unique index. Where no index has a repeated
// key, that costs nothing more than building the indexes; otherwise the
// table is rebuilt, its rows inserted in walk order into the table with its
// indexes, and the repeated ones left out.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "export/target.h"
#include "export/target_schema.h"
#include "targets/postgres/pg_connection.h"
#include "targets/postgres/pg_schema.h"

namespace kestrel::postgres {

struct PostgresOptions {
  std::string address;           // libpq connection URI or string, without a password
  std::string schema = "kestrel";
  int jobs = 1;                  // streams at once
  // A password asked for (the window's): passed to libpq apart from the
  // address on every connection the target opens, kept nowhere else.
  std::optional<std::string> password;
};

// A second run holds the schema's lock.
class TargetBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Why a schema name cannot be used ("" when it can): empty, or too long to
// leave room for the name of the load schema.
std::string CheckSchemaName(const std::string& schema);

// Idle connections to the server, for the streams and the table loads.
class ConnectionPool {
 public:
  ConnectionPool(std::string address, std::optional<std::string> password)
      : address_(std::move(address)), password_(std::move(password)) {}
  std::unique_ptr<Connection> Take();
  void Give(std::unique_ptr<Connection> connection);
  void Clear();

 private:
  std::string address_;
  std::optional<std::string> password_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Connection>> idle_;
};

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

  // Whether the schema holds an export already (its export table).
  bool HoldsExport();

  const std::string& load_schema() const { return load_schema_; }
  const std::string& shown_address() const { return shown_; }

 private:
  PostgresOptions options_;
  std::string shown_;
  std::string load_schema_;
  std::unique_ptr<Connection> main_;  // holds the lock; schema, export table, swap
  ConnectionPool pool_;
  std::vector<PgTable> tables_;
  std::vector<std::string> export_rows_;  // table name by export row id - 1
  // Per table: whether its load, if it had one, came to its end.
  std::unique_ptr<bool[]> completed_;
};

}  // namespace kestrel::postgres
