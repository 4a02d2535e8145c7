/*
 * Drives a whole export into one PostgreSQL schema, over a main connection that holds the schema's
 * lock and a pool that the table loads share. Build lays out the load schema and resets the
 * per-table state, BeginTable replaces one empty table with a load table, and PutInPlace swaps the
 * result in at the end. The flags in completed_ and kept_ run parallel to tables_, so one index
 * serves all three, and Build must come before the calls that use them.
 */
#include "targets/postgres/pg_target.h"

#include <algorithm>
#include <cstdint>

#include "targets/postgres/pg_lock_waits.h"
#include "targets/postgres/pg_made_tables.h"
#include "targets/postgres/pg_table_load.h"

namespace kestrel::postgres {

namespace {

// The order of these sixteen values is that of $1 to $16 in both the INSERT and the UPDATE, so the
// three must change together. Unset ranges and empty times are sent as NULL, not as empty text.
std::vector<std::optional<std::string>> ExportRowValues(const exporter::ExportTableRow& row) {
  auto number = [](std::optional<std::int64_t> v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return std::to_string(*v);
  };
  return {row.table,
          row.status,
          row.message,
          std::to_string(row.read),
          std::to_string(row.written),
          std::to_string(row.refused),
          std::to_string(row.left_out),
          std::to_string(row.not_written),
          number(row.range_start),
          number(row.range_end),
          row.started_utc.empty() ? std::nullopt : std::optional<std::string>(row.started_utc),
          row.ended_utc.empty() ? std::nullopt : std::optional<std::string>(row.ended_utc),
          row.tool_version,
          row.installation,
          std::to_string(row.kept),
          row.kept_from_utc.empty() ? std::nullopt : std::optional<std::string>(row.kept_from_utc)};
}

}  // namespace

std::string CheckSchemaName(const std::string& schema) {
  if (schema.empty()) return "--schema is empty: give the name of the schema to export into";
  if (schema.find('\0') != std::string::npos) return "--schema holds a NUL character";
  // Sizes count bytes, not characters, and leave room for the suffix of the load schema. With a
  // limit of 63 and the suffix _partial, 55 bytes pass and 56 are refused.
  const std::size_t longest = kMaxNameBytes - kPartialSuffix.size();
  if (schema.size() > longest) {
    return "--schema " + schema + " is longer than " + std::to_string(longest) +
           " bytes (PostgreSQL names are at most 63, and the run builds its tables in " + LoadSchemaName(schema) + ")";
  }
  return "";
}

PostgresTarget::PostgresTarget(PostgresOptions options)
    : options_(std::move(options)), shown_(ShownAddress(options_.address)), load_schema_(LoadSchemaName(options_.schema)),
      pool_(options_.address, options_.password, std::max(1, options_.jobs)) {
  // The pool has the last word on its size, and concurrent_streams reports this number, so the
  // streams match the connections there are.
  options_.jobs = pool_.capacity();
  main_ = std::make_unique<Connection>(options_.address, ProcessApplicationName(), options_.password);
  SetUpTargetSession(*main_);
  // Checked before the lock is taken, so a database with another encoding is refused without
  // shutting other runs out of the schema.
  const std::string encoding = main_->Parameter("server_encoding");
  if (encoding != "UTF8") {
    throw PgError::SchemaCheck("The database of " + shown_ + " keeps its text as " + encoding +
                               "; the export's text is UTF-8 (Unicode): give a database created with ENCODING 'UTF8'");
  }
  TakeSchemaLock(*main_, options_.schema, shown_);
}

PostgresTarget::~PostgresTarget() = default;

bool PostgresTarget::HoldsExport() {
  Rows rows = main_->Query("SELECT 1 FROM pg_tables WHERE schemaname = $1 AND tablename = $2",
                           {options_.schema, std::string(exporter::kExportTable)});
  return !rows.empty();
}

std::vector<std::string> PostgresTarget::TablesNotMade(const exporter::TargetSchema& schema) {
  std::vector<std::string> names = {exporter::kExportTable, kMadeTablesTable};
  for (const catalog::TableDef& table : schema.tables) names.push_back(PgName(table.name));
  return postgres::TablesNotMade(*main_, options_.schema, names);
}

void PostgresTarget::Build(const exporter::TargetSchema& schema, std::vector<std::string>& notes) {
  tables_ = PgTables(schema, notes);
  not_made_ = TablesNotMade(schema);
  export_rows_.clear();
  MakeLoadSchema(*main_, options_.schema, tables_, shown_);
  // A plain array, because each load keeps a pointer to its own flag and the packed elements of
  // std::vector<bool> have no address. A table that is never begun stays true: it has no load that
  // could be left unfinished.
  completed_ = std::make_unique<bool[]>(tables_.size());
  for (std::size_t i = 0; i < tables_.size(); ++i) completed_[i] = true;
  kept_.assign(tables_.size(), false);
}

std::unique_ptr<exporter::TableLoad> PostgresTarget::BeginTable(const std::string& table,
                                                                const exporter::LoadOptions& options) {
  return AsTargetError([&]() -> std::unique_ptr<exporter::TableLoad> {
    for (std::size_t i = 0; i < tables_.size(); ++i) {
      const PgTable& t = tables_[i];
      if (t.name != table) continue;
      // The drop and the create share one transaction, so a failure leaves the empty table from
      // Build in place, with its flag still true.
      NamingLockHolders(*main_, load_schema_, t.pg_name, [&] {
        main_->ExecuteInTransaction("DROP TABLE " + QualifiedName(load_schema_, t.pg_name) + "; " +
                                    CreateLoadTableSql(load_schema_, t, options.keep_rejects));
      });
      // From here on the table counts as unfinished, until the end of its load sets the flag
      // again.
      completed_[i] = false;
      return LoadTable(t, load_schema_, options, pool_, &completed_[i]);
    }
    throw PgError("42P01", "The target has no table " + table + ".");
  });
}

std::int64_t PostgresTarget::InsertExportRow(const exporter::ExportTableRow& row) {
  return AsTargetError([&] {
    WriteExportRow("INSERT INTO " + QualifiedName(load_schema_, exporter::kExportTable) +
                       " (table_name, status, message, rows_read, rows_written, rows_refused, rows_left_out, "
                       "rows_not_written, range_start, range_end, started_utc, ended_utc, tool_version, installation, "
                       "rows_kept, kept_from_utc) "
                       "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16)",
                   ExportRowValues(row));
    // The name is added only after the INSERT succeeded, so a failed one uses up no id. Ids start
    // at 1: the first row returns 1 and its name sits at index 0.
    export_rows_.push_back(row.table);
    return static_cast<std::int64_t>(export_rows_.size());
  });
}

void PostgresTarget::UpdateExportRow(std::int64_t id, const exporter::ExportTableRow& row) {
  // An id that InsertExportRow has not given out is ignored without an error.
  if (id < 1 || id > static_cast<std::int64_t>(export_rows_.size())) return;
  AsTargetError([&] {
    auto values = ExportRowValues(row);
    // Becomes $17, the name the row was inserted under, by which the UPDATE finds it.
    values.push_back(export_rows_[static_cast<std::size_t>(id - 1)]);
    WriteExportRow("UPDATE " + QualifiedName(load_schema_, exporter::kExportTable) +
                       " SET table_name = $1, status = $2, message = $3, rows_read = $4, rows_written = $5, "
                       "rows_refused = $6, rows_left_out = $7, rows_not_written = $8, range_start = $9, "
                       "range_end = $10, started_utc = $11, ended_utc = $12, tool_version = $13, installation = $14, "
                       "rows_kept = $15, kept_from_utc = $16 WHERE table_name = $17",
                   values);
  });
}

void PostgresTarget::WriteExportRow(const std::string& statement,
                                    const std::vector<std::optional<std::string>>& values) {
  NamingLockHolders(*main_, load_schema_, exporter::kExportTable, [&] { main_->Query(statement, values); });
}

// Each check that fails returns nothing and leaves kept_ as it was. Only when all have passed is
// the flag set, which PutInPlace later hands to the swap.
std::optional<exporter::KeptTable> PostgresTarget::KeepPrevious(const std::string& table) {
  return AsTargetError([&]() -> std::optional<exporter::KeptTable> {
    std::size_t i = 0;
    while (i < tables_.size() && tables_[i].name != table) ++i;
    if (i == tables_.size()) return std::nullopt;
    const PgTable& t = tables_[i];
    // Only a table this program made keeps its place.
    if (std::find(not_made_.begin(), not_made_.end(), t.pg_name) != not_made_.end()) return std::nullopt;
    const std::string columns_of =
        "SELECT column_name FROM information_schema.columns WHERE table_schema = $1 AND table_name = $2 "
        "ORDER BY ordinal_position";
    bool has_kept = false;
    Rows export_columns = main_->Query(columns_of, {options_.schema, std::string(exporter::kExportTable)});
    if (export_columns.empty()) return std::nullopt;
    // Naming kept_from_utc in an export table that lacks it would make the query below fail, so
    // NULL is selected in its place.
    for (const auto& column : export_columns) has_kept = has_kept || column[0] == std::optional<std::string>("kept_from_utc");
    auto iso = [](const std::string& column) {
      return "to_char(" + column + " AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"')";
    };
    // Takes the row that ended last. A descending sort puts nulls first in PostgreSQL, so without
    // NULLS LAST a row that has no end time would win.
    Rows previous = main_->Query("SELECT status, " + iso("ended_utc") + ", " + (has_kept ? iso("kept_from_utc") : "NULL") +
                                     " FROM " + QualifiedName(options_.schema, exporter::kExportTable) +
                                     " WHERE table_name = $1 ORDER BY ended_utc DESC NULLS LAST LIMIT 1",
                                 {table});
    if (previous.empty()) return std::nullopt;
    std::optional<std::string> exported;
    // A complete row gives its own end time; a kept row passes on the time it was kept from, so a
    // table kept through several runs still tells when it was exported. Another status, or a null
    // time, keeps nothing.
    if (previous[0][0] == std::optional<std::string>("complete")) exported = previous[0][1];
    else if (previous[0][0] == std::optional<std::string>("kept")) exported = previous[0][2];
    if (!exported) return std::nullopt;
    // The table as it was, in the columns it has now: else nothing is kept.
    std::vector<std::string> now;
    for (const auto& column : main_->Query(columns_of, {options_.schema, t.pg_name})) now.push_back(column[0].value_or(""));
    if (now != t.pg_columns) return std::nullopt;
    // Counting can read the whole table, so it waits until the cheaper checks have passed.
    Rows count = NamingLockHolders(*main_, options_.schema, t.pg_name, [&] {
      return main_->Query("SELECT count(*) FROM " + QualifiedName(options_.schema, t.pg_name));
    });
    kept_[i] = true;
    return exporter::KeptTable{std::stoll(count.at(0).at(0).value_or("0")), *exported};
  });
}

// Only the pool is cleared; main_ stays open, because PutInPlace still works on it and it holds
// the lock.
void PostgresTarget::Close() { pool_.Clear(); }

std::string PostgresTarget::built_in() const { return "the schema " + load_schema_ + " of " + shown_; }

// Success is the empty string; other failures than a lock timeout come back as text that also says
// where the export was built.
std::string PostgresTarget::PutInPlace() {
  try {
    PutLoadSchemaInPlace(*main_, options_.schema, tables_, completed_.get(), kept_);
    return "";
  } catch (const PgError& e) {
    // A table another session held past the lock timeout is a fault of the
    // target, as it is during the run: the run fails, nothing replaced.
    if (IsLockTimeout(e)) throw;
    return "The export could not take the place of the tables of the schema " + options_.schema + " of " + shown_ +
           ": " + e.what() + ". It is in " + built_in();
  } catch (const std::exception& e) {
    return "The export could not take the place of the tables of the schema " + options_.schema + " of " + shown_ +
           ": " + e.what() + ". It is in " + built_in();
  }
}

}  // namespace kestrel::postgres
