#include "targets/postgres/pg_target.h"

#include <algorithm>
#include <cstdint>

#include "targets/postgres/pg_table_load.h"

namespace kestrel::postgres {

namespace {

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
          row.installation};
}

}  // namespace

std::string CheckSchemaName(const std::string& schema) {
  if (schema.empty()) return "--schema is empty: give the name of the schema to export into";
  if (schema.find('\0') != std::string::npos) return "--schema holds a NUL character";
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
  options_.jobs = pool_.capacity();
  main_ = std::make_unique<Connection>(options_.address, ProcessApplicationName(), options_.password);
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

void PostgresTarget::Build(const exporter::TargetSchema& schema, std::vector<std::string>& notes) {
  tables_ = PgTables(schema, notes);
  export_rows_.clear();
  MakeLoadSchema(*main_, options_.schema, tables_, shown_);
  completed_ = std::make_unique<bool[]>(tables_.size());
  for (std::size_t i = 0; i < tables_.size(); ++i) completed_[i] = true;
}

std::unique_ptr<exporter::TableLoad> PostgresTarget::BeginTable(const std::string& table,
                                                                const exporter::LoadOptions& options) {
  return AsTargetError([&]() -> std::unique_ptr<exporter::TableLoad> {
    for (std::size_t i = 0; i < tables_.size(); ++i) {
      const PgTable& t = tables_[i];
      if (t.name != table) continue;
      main_->ExecuteInTransaction("DROP TABLE " + QualifiedName(load_schema_, t.pg_name) + "; " +
                                  CreateLoadTableSql(load_schema_, t, options.keep_rejects));
      completed_[i] = false;
      return LoadTable(t, load_schema_, options, pool_, &completed_[i]);
    }
    throw PgError("42P01", "The target has no table " + table + ".");
  });
}

std::int64_t PostgresTarget::InsertExportRow(const exporter::ExportTableRow& row) {
  return AsTargetError([&] {
    main_->Query("INSERT INTO " + QualifiedName(load_schema_, exporter::kExportTable) +
                     " (table_name, status, message, rows_read, rows_written, rows_refused, rows_left_out, "
                     "rows_not_written, range_start, range_end, started_utc, ended_utc, tool_version, installation) "
                     "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)",
                 ExportRowValues(row));
    export_rows_.push_back(row.table);
    return static_cast<std::int64_t>(export_rows_.size());
  });
}

void PostgresTarget::UpdateExportRow(std::int64_t id, const exporter::ExportTableRow& row) {
  if (id < 1 || id > static_cast<std::int64_t>(export_rows_.size())) return;
  AsTargetError([&] {
    auto values = ExportRowValues(row);
    values.push_back(export_rows_[static_cast<std::size_t>(id - 1)]);
    main_->Query("UPDATE " + QualifiedName(load_schema_, exporter::kExportTable) +
                     " SET table_name = $1, status = $2, message = $3, rows_read = $4, rows_written = $5, "
                     "rows_refused = $6, rows_left_out = $7, rows_not_written = $8, range_start = $9, range_end = $10, "
                     "started_utc = $11, ended_utc = $12, tool_version = $13, installation = $14 WHERE table_name = $15",
                 values);
  });
}

void PostgresTarget::Close() { pool_.Clear(); }

std::string PostgresTarget::built_in() const { return "the schema " + load_schema_ + " of " + shown_; }

std::string PostgresTarget::PutInPlace() {
  try {
    PutLoadSchemaInPlace(*main_, options_.schema, tables_, completed_.get());
    return "";
  } catch (const std::exception& e) {
    return "The export could not take the place of the tables of the schema " + options_.schema + " of " + shown_ +
           ": " + e.what() + ". It is in " + built_in();
  }
}

}  // namespace kestrel::postgres
