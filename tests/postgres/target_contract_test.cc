// The target contract (export/target_contract.h) held by the PostgreSQL
// target, made by the target session with three jobs (so the transfer
// writes three parts, as the fake with three streams), into a database of a
// real server (support/postgres_server.h) made afresh for each run.
#include "export/target_contract.h"

#include "support/postgres_server.h"
#include "targets/postgres/pg_connection.h"
#include "targets/postgres/pg_schema.h"
#include "targets/target_session.h"

namespace kestrel::exporter::contract {
namespace {

// A value as the SQLite target holds it: NULL as nothing, a number of a
// numeric or floating-point column as the double it is there (numeric(19,4)
// prints 1.5000, the file 1.5).
std::string AsSqliteText(const std::optional<std::string>& value, const std::string& type) {
  if (!value) return "";
  if (type == "numeric" || type == "real" || type == "double precision") {
    return catalog::AsText(catalog::Value{std::stod(*value)});
  }
  return *value;
}

// What `schema` of the run's database holds (none when there is no such
// schema): each table's columns without the load's hidden ones (kestrel_...),
// its indexes other than the key by the catalog's names, and the export
// table's rows in the order the transfer first wrote them (a row there has
// no number of its own: its table's first InsertExportRow gives its place).
std::optional<Held> ReadPostgres(const ContractRun& run, const std::string& schema) {
  postgres::Connection db(run.front.choice.target, "target contract reader");
  if (db.Query("SELECT 1 FROM pg_namespace WHERE nspname = $1", {schema}).empty()) return std::nullopt;
  Held held;
  for (const std::string table : {"CUSTOMER", "NOTES"}) {
    const postgres::Rows columns = db.Query(
        "SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = $1 AND table_name = $2 "
        "AND column_name NOT LIKE 'kestrel\\_%' ORDER BY ordinal_position",
        {schema, table});
    std::string select;
    for (const auto& column : columns) {
      select += (select.empty() ? "" : ", ") + postgres::QuoteName(*column[0]) + "::text";
    }
    std::vector<std::string>& rows = held.rows[table];
    for (const auto& values : db.Query("SELECT " + select + " FROM " + postgres::QualifiedName(schema, table))) {
      std::string row;
      for (std::size_t i = 0; i < values.size(); ++i) row += (i ? "|" : "") + AsSqliteText(values[i], *columns[i][1]);
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());

    std::vector<std::string> named;  // as PostgreSQL names them: TABLE.INDEX (pg_schema.h)
    for (const auto& index : db.Query(
             "SELECT i.relname FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid JOIN pg_class r ON r.oid = "
             "x.indrelid JOIN pg_namespace n ON n.oid = r.relnamespace WHERE n.nspname = $1 AND r.relname = $2 AND NOT "
             "x.indisprimary",
             {schema, table})) {
      named.push_back(*index[0]);
    }
    // In catalog order by their catalog names; any other as PostgreSQL names it.
    for (const forge::IndexRow& index : run.installation.catalog.indexes) {
      auto it = std::find(named.begin(), named.end(), postgres::PgName(catalog::IndexObjectName(table, index.index)));
      if (index.table != table || it == named.end()) continue;
      held.indexes[table].push_back(index.index);
      named.erase(it);
    }
    for (const std::string& name : named) held.indexes[table].push_back(name);
  }

  const std::vector<std::string> calls = run.faulty->plan().target_calls();
  auto place = [&](const ExportTableRow& row) {
    const std::string call = std::string(testing::CallName(TargetCall::kInsertExportRow)) + " " + row.table;
    return std::find(calls.begin(), calls.end(), call) - calls.begin();
  };
  auto number = [](const std::optional<std::string>& value) { return value ? std::stoll(*value) : -1; };
  for (const auto& values :
       db.Query("SELECT table_name, status, message, rows_read, rows_written, rows_refused, rows_left_out, "
                "rows_not_written FROM " + postgres::QualifiedName(schema, kExportTable))) {
    ExportTableRow row;
    row.table = values[0].value_or("");
    row.status = values[1].value_or("");
    row.message = values[2].value_or("");
    row.read = number(values[3]);
    row.written = number(values[4]);
    row.refused = number(values[5]);
    row.left_out = number(values[6]);
    row.not_written = number(values[7]);
    held.export_rows.push_back(row);
  }
  std::stable_sort(held.export_rows.begin(), held.export_rows.end(),
                   [&](const ExportTableRow& a, const ExportTableRow& b) { return place(a) < place(b); });
  return held;
}

constexpr int kJobs = 3;

// The schema contract of a database made for the run, with three jobs.
TargetChoice FreshDatabase(const std::filesystem::path&) {
  static int made = 0;
  const std::string database = "contract_" + std::to_string(++made);
  testing::PostgresServer& server = testing::SharedPostgresServer();
  server.Execute("CREATE DATABASE " + database);
  TargetChoice choice;
  choice.target = server.uri(database);
  choice.schema = "contract";
  choice.jobs = kJobs;
  choice.replace = true;
  return choice;
}

Variant Postgres() {
  return {"Postgres",
          kJobs,
          [] { return std::make_unique<targets::TargetSession>(targets::SessionOptions{}); },
          FreshDatabase,
          [](const ContractRun& run) { return ReadPostgres(run, run.front.choice.schema); },
          [](const ContractRun& run) { return ReadPostgres(run, run.front.choice.schema + "_partial"); },
          nullptr};
}

INSTANTIATE_TEST_SUITE_P(Targets, TargetContract, ::testing::Values(Postgres()),
                         [](const ::testing::TestParamInfo<Variant>& info) { return info.param.name; });

}  // namespace
}  // namespace kestrel::exporter::contract
