// The export into a PostgreSQL server, against a real one (a cluster of its
// own per test program, support/postgres_server.h): the demo gives the values,
// counts, refusals and indexes of the SQLite target of the same demo, with one
// walk at a time or several; a catalog whose values their declared columns
// cannot hold widens those columns and loses nothing; a kill or a stop leaves
// the previous tables; a second run into the schema is refused; the streams
// and index builds of a run hold no more connections than its --jobs; and
// the password stays out of the address.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "catalog/database.h"
#include "forge/demo_installation.h"
#include "postgres/export_run_fixture.h"
#include "support/child_process.h"
#include "support/postgres_server.h"
#include "support/run_command.h"
#include "support/temp_dir.h"
#include "targets/postgres/pg_connection.h"

namespace kestrel {
namespace {

using testing::PostgresServer;
using Row = std::vector<std::optional<std::string>>;

// A value as both targets can be compared by: a number by its value (money
// is numeric(19,4) in one and a double in the other), anything else as text.
std::optional<std::string> Normal(const std::optional<std::string>& value) {
  if (!value || value->empty()) return value;
  char* end = nullptr;
  const double d = std::strtod(value->c_str(), &end);
  if (end != value->c_str() + value->size()) return value;
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", d);
  return std::string(text);
}

std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The lines of a reject file without the values (whose text differs by type:
// numeric(19,4) prints 12.3400).
std::multiset<std::string> RejectKeys(const std::filesystem::path& file) {
  std::multiset<std::string> keys;
  std::istringstream in(Slurp(file));
  for (std::string line; std::getline(in, line);) keys.insert(line.substr(0, line.find(",\"values\":")));
  return keys;
}

class PostgresExport : public testing::PostgresRun {
 protected:
  // The rows of a table in a schema, each value as text, sorted.
  std::vector<Row> PgTable(const std::string& schema, const std::string& table,
                           const std::vector<std::string>& columns) const {
    std::string select;
    for (const std::string& c : columns) select += (select.empty() ? "" : ", ") + ("\"" + c + "\"::text");
    std::vector<Row> rows;
    for (auto& row : Query("SELECT " + select + " FROM \"" + schema + "\".\"" + table + "\"")) {
      for (auto& v : row) v = Normal(v);
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  static std::vector<std::string> SqliteColumns(catalog::Database& db, const std::string& table) {
    return db.ColumnNames(table);
  }
  static std::vector<Row> SqliteTable(catalog::Database& db, const std::string& table) {
    std::vector<Row> rows;
    auto s = db.Prepare("SELECT * FROM \"" + table + "\"");
    const std::size_t n = db.ColumnNames(table).size();
    while (s.Step()) {
      Row row;
      for (std::size_t c = 0; c < n; ++c) {
        const catalog::Value& v = s.Column(static_cast<int>(c));
        row.push_back(catalog::IsNull(v) ? std::nullopt : Normal(catalog::AsText(v)));
      }
      rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // Table by table and row by row, the PostgreSQL schema holds what the
  // SQLite file holds; the export tables agree; every index of the file is
  // there, unique where it is, and the primary index is the key.
  void ExpectSameExport(const std::filesystem::path& sqlite, const std::string& schema) {
    auto db = catalog::Database::Open(sqlite);
    auto tables = db->Prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'kestrel_export'");
    int compared = 0;
    while (tables.Step()) {
      const std::string table = catalog::AsText(tables.Column(0));
      SCOPED_TRACE(schema + "." + table);
      const std::vector<Row> expected = SqliteTable(*db, table);
      EXPECT_EQ(PgTable(schema, table, SqliteColumns(*db, table)), expected);
      ++compared;

      std::set<std::pair<std::string, bool>> sqlite_indexes, pg_indexes;
      auto indexes = db->Prepare("SELECT name, sql LIKE 'CREATE UNIQUE%' FROM sqlite_master WHERE type = 'index' "
                                 "AND tbl_name = ?1 AND sql IS NOT NULL");
      indexes.Bind(1, table);
      while (indexes.Step()) sqlite_indexes.insert({catalog::AsText(indexes.Column(0)), catalog::AsBool(indexes.Column(1))});
      const std::string where_table = "n.nspname = '" + schema + "' AND r.relname = '" + table + "'";
      for (const auto& row : Query("SELECT i.relname, x.indisunique FROM pg_index x JOIN pg_class i ON i.oid = x.indexrelid "
                                   "JOIN pg_class r ON r.oid = x.indrelid JOIN pg_namespace n ON n.oid = r.relnamespace "
                                   "WHERE NOT x.indisprimary AND " + where_table)) {
        pg_indexes.insert({*row[0], *row[1] == "t"});
      }
      EXPECT_EQ(pg_indexes, sqlite_indexes);
      // The same key, its columns in order, under the catalog's name.
      std::vector<std::string> sqlite_key, pg_key;
      auto key = db->Prepare("SELECT name FROM pragma_table_info(?1) WHERE pk > 0 ORDER BY pk");
      key.Bind(1, table);
      while (key.Step()) sqlite_key.push_back(catalog::AsText(key.Column(0)));
      for (const auto& row : Query("SELECT a.attname FROM pg_constraint c JOIN pg_class r ON r.oid = c.conrelid "
                                   "JOIN pg_namespace n ON n.oid = r.relnamespace "
                                   "CROSS JOIN LATERAL unnest(c.conkey) WITH ORDINALITY AS k(attnum, place) "
                                   "JOIN pg_attribute a ON a.attrelid = r.oid AND a.attnum = k.attnum "
                                   "WHERE c.contype = 'p' AND " + where_table + " ORDER BY k.place")) {
        pg_key.push_back(*row[0]);
      }
      EXPECT_FALSE(sqlite_key.empty());
      EXPECT_EQ(pg_key, sqlite_key);
      auto keys = Query("SELECT c.conname FROM pg_constraint c JOIN pg_class r ON r.oid = c.conrelid JOIN pg_namespace n "
                        "ON n.oid = r.relnamespace WHERE c.contype = 'p' AND " + where_table);
      ASSERT_EQ(keys.size(), 1u);
      EXPECT_EQ(*keys[0][0], table + ".PrimaryKey");
    }
    EXPECT_GE(compared, 7);
    const std::string figures = "table_name, status, rows_read, rows_written, rows_refused, rows_left_out, rows_not_written";
    std::vector<Row> sqlite_figures;
    auto f = db->Prepare("SELECT " + figures + " FROM kestrel_export ORDER BY table_name");
    while (f.Step()) {
      Row row;
      for (int c = 0; c < 7; ++c) row.push_back(catalog::AsText(f.Column(c)));
      sqlite_figures.push_back(row);
    }
    EXPECT_EQ(Query("SELECT " + figures + " FROM \"" + schema + "\".kestrel_export ORDER BY table_name COLLATE \"C\""),
              sqlite_figures);
  }
};

TEST_F(PostgresExport, TheDemoGivesTheValuesRefusalsAndIndexesOfTheSqliteTargetWithOneWalkOrMany) {
  WriteDemo(6000);
  const std::filesystem::path sqlite = dir.path() / "demo.db";
  auto reference = Run({"export", "--all", "--target", sqlite.string(), "--no-progress", "--rejects",
                        (dir.path() / "sqlite.jsonl").string()});
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    const std::string schema = std::string("jobs") + jobs;
    const std::filesystem::path rejects = dir.path() / (schema + ".jsonl");
    auto run = Run(ToPostgres(schema, {"--jobs", jobs, "--rejects", rejects.string()}));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The same summary, table by table.
    EXPECT_EQ(testing::SummaryTables(run.out), testing::SummaryTables(reference.out));
    ExpectSameExport(sqlite, schema);
    EXPECT_EQ(RejectKeys(rejects), RejectKeys(dir.path() / "sqlite.jsonl"));
    // Nothing is left of the load: no partial schema, no hidden column.
    EXPECT_TRUE(Query("SELECT 1 FROM pg_namespace WHERE nspname = '" + schema + "_partial'").empty());
    EXPECT_TRUE(Query("SELECT 1 FROM information_schema.columns WHERE table_schema = '" + schema +
                      "' AND column_name LIKE 'kestrel%'").empty());
  }
}

// Fields whose values their catalog columns cannot hold (an expansion longer
// than Text(3), values past 32 bits in a Long integer, a Single of
// ten digits), a key that is always empty, and two unique indexes that
// refuse most rows between them: the values of the SQLite file, the columns
// widened, the rows refused as the file refuses them.
TEST_F(PostgresExport, ValuesTheirColumnsCannotHoldWidenThemAndRepeatedKeysAreRefusedInWalkOrder) {
  WriteDemo(3000);
  {
    auto catalog_db = catalog::Database::Open(CatalogFile());
    catalog_db->Execute(
        "UPDATE KestrelFileDefinitions SET FieldLength = 6 WHERE TableName = 'PARTS_MASTER' AND FieldName = 'PRODUCT_LINE';"
        // Four bytes times 100 (a negative specifier scales up): past 32 bits.
        "UPDATE KestrelFileDefinitions SET FieldLength = 4, FieldSpecifier = -2, StartPosition = 21 WHERE "
        "TableName = 'PARTS_MASTER' AND FieldName = 'QTY_ON_HAND';"
        "UPDATE KestrelFileDefinitions SET FieldLength = 4, FieldSpecifier = 2 WHERE TableName = 'PARTS_MASTER' AND "
        "FieldName = 'WEIGHT_KG';"
        // Rows of one table (one index) are consecutive in the catalog's
        // order: room is made after the rows they join.
        "UPDATE LogicalIndex SET IndexRowID = -10 * IndexRowID; UPDATE LogicalIndex SET IndexRowID = -IndexRowID;"
        "UPDATE KestrelFileDefinitions SET DefinitionID = -10 * DefinitionID;"
        "UPDATE KestrelFileDefinitions SET DefinitionID = -DefinitionID;"
        "INSERT INTO LogicalIndex VALUES (1001, 'CUSTOMER_MASTER', 'ByState', 'STATE', 0, -1, 0);"
        "INSERT INTO LogicalIndex VALUES (1002, 'CUSTOMER_MASTER', 'ByPostal', 'POSTAL_CODE', 0, -1, 0);"
        // The row that repeats a vendor ID repeats its PREFERRED and ID in
        // a unique index too: SQLite names the whole-number key (the rowid),
        // which it checks before a unique index (a key of two columns
        // after one).
        "INSERT INTO LogicalIndex VALUES (1003, 'VENDOR_MASTER', 'ByPreferredAndId', 'PREFERRED', 0, -1, 0);"
        "INSERT INTO LogicalIndex VALUES (1004, 'VENDOR_MASTER', 'ByPreferredAndId', 'VENDOR_ID', 0, -1, 0);"
        "INSERT INTO LogicalIndex VALUES (1005, 'PRICE_HISTORY', 'ByReason', 'REASON', 0, -1, 0);"
        // A second key column of INVOICE_HISTORY that no record holds (it
        // lies past the record): every row has an empty key.
        "INSERT INTO LogicalIndex SELECT IndexRowID + 1, TableName, IndexName, 'NO_SUCH_VALUE', -1, 0, 0 "
        "FROM LogicalIndex WHERE TableName = 'INVOICE_HISTORY' AND IndexName = 'PrimaryKey';"
        "INSERT INTO KestrelFileDefinitions SELECT max(DefinitionID) + 1, 'INVOICE_HISTORY', 'NO_SUCH_VALUE', 'U', 4, "
        "4000, 0, '' FROM KestrelFileDefinitions WHERE TableName = 'INVOICE_HISTORY';");
  }
  const std::filesystem::path sqlite = dir.path() / "demo.db";
  auto reference = Run({"export", "--all", "--target", sqlite.string(), "--no-progress", "--rejects",
                        (dir.path() / "sqlite.jsonl").string()});
  ASSERT_EQ(reference.exit_code, 0) << reference.err;
  const std::filesystem::path rejects = dir.path() / "pg.jsonl";
  auto run = Run(ToPostgres("wide", {"--jobs", "4", "--rejects", rejects.string()}));
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(testing::SummaryTables(run.out), testing::SummaryTables(reference.out));
  ExpectSameExport(sqlite, "wide");
  // Refused: every invoice by its empty key, most customers by the two indexes.
  const std::multiset<std::string> expected = RejectKeys(dir.path() / "sqlite.jsonl");
  EXPECT_EQ(RejectKeys(rejects), expected);
  EXPECT_GT(std::count_if(expected.begin(), expected.end(),
                          [](const std::string& r) { return r.find("NOT NULL constraint failed: INVOICE_HISTORY.NO_SUCH_VALUE") != std::string::npos; }),
            30);
  EXPECT_GT(std::count_if(expected.begin(), expected.end(),
                          [](const std::string& r) { return r.find("UNIQUE constraint failed: CUSTOMER_MASTER.") != std::string::npos; }),
            50);
  auto refused_by = [&](const std::string& reason) {
    return std::count_if(expected.begin(), expected.end(),
                         [&](const std::string& r) { return r.find(reason + "\"") != std::string::npos; });
  };
  EXPECT_EQ(refused_by("UNIQUE constraint failed: VENDOR_MASTER.VENDOR_ID"), 1);
  EXPECT_GT(refused_by("UNIQUE constraint failed: PRICE_HISTORY.REASON"), 0);

  std::map<std::string, std::string> types;
  for (const auto& row : Query("SELECT column_name, data_type FROM information_schema.columns WHERE table_schema = "
                               "'wide' AND table_name = 'PARTS_MASTER'")) {
    types[*row[0]] = *row[1];
  }
  EXPECT_EQ(types["PRODUCT_LINE"], "text");
  EXPECT_EQ(types["QTY_ON_HAND"], "bigint");
  EXPECT_EQ(types["WEIGHT_KG"], "double precision");
  EXPECT_EQ(types["PART_NUMBER"], "character varying");  // never widened
  EXPECT_NE(run.err.find("note: its column PRODUCT_LINE is text, not varchar(3)"), std::string::npos) << run.err;
}

// Yesterday's tables in the schema; tonight's run is killed in the middle of
// its largest table (held there, so that the kill always lands in it), then
// another is stopped by SIGTERM: both leave yesterday's tables as they were.
// The next run replaces them, after the killed run's partial schema.
TEST_F(PostgresExport, AKillOrAStopLeavesThePreviousTablesAndTheNextRunReplacesThem) {
  WriteDemo(20000);
  ASSERT_EQ(Run(ToPostgres("kestrel")).exit_code, 0);
  const std::string fingerprint =
      "SELECT (SELECT count(*) FROM kestrel.\"PARTS_MASTER\") || ' ' || (SELECT md5(string_agg(\"PART_ID\"::text || "
      "coalesce(\"DESCRIPTION\", ''), ',' ORDER BY \"PART_ID\")) FROM kestrel.\"PARTS_MASTER\") || ' ' || "
      // The tables themselves: a table made anew has another oid.
      "'kestrel.\"PARTS_MASTER\"'::regclass::oid || ' ' || 'kestrel.kestrel_export'::regclass::oid";
  const auto yesterday = Query(fingerprint);

  {
    testing::ChildProcess run(Command(ToPostgres("kestrel", {"--overwrite", "--jobs", "2"})),
                              Environment({"KESTREL_TEST_HOLD_AT_PASS=3000"}));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitForLine("held at pass")) << run.err();
    run.Signal(SIGKILL);
    run.Wait();
  }
  EXPECT_EQ(Query(fingerprint), yesterday);
  EXPECT_EQ(Query("SELECT count(*) FROM pg_namespace WHERE nspname = 'kestrel_partial'"), testing::PgRows{{"1"}});

  {
    testing::ChildProcess run(Command(ToPostgres("kestrel", {"--overwrite"})), Environment({"KESTREL_TEST_HOLD_AT_PASS=3000"}));
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitForLine("held at pass")) << run.err();
    run.Signal(SIGTERM);
    const int status = run.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 143) << run.err();
    EXPECT_NE(run.err().find("is as it was"), std::string::npos) << run.err();
  }
  EXPECT_EQ(Query(fingerprint), yesterday);

  // Without --overwrite the schema's export is kept; with it, replaced.
  auto kept = Run(ToPostgres("kestrel"));
  EXPECT_EQ(kept.exit_code, 2);
  EXPECT_NE(kept.err.find("holds an export; give --overwrite"), std::string::npos) << kept.err;
  auto next = Run(ToPostgres("kestrel", {"--overwrite"}));
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_NE(Query(fingerprint), yesterday);
  EXPECT_EQ(Query("SELECT count(*) FROM kestrel.\"PARTS_MASTER\""), testing::PgRows{{"20000"}});
  EXPECT_TRUE(Query("SELECT 1 FROM pg_namespace WHERE nspname = 'kestrel_partial'").empty());
}

// Yesterday's tables in the schema; tonight's run, held in the middle of its
// first table, loses its target: the run's backends terminated, or the server
// stopped at once (and started again). Either way the run ends with exit code
// 4, its summary and the target's message, never an abort; yesterday's tables
// are the same tables with the same rows; the next run replaces them.
TEST_F(PostgresExport, ATargetLostInTheMiddleOfARunEndsItAndLeavesThePreviousTables) {
  WriteDemo(20000);
  ASSERT_EQ(Run(ToPostgres("kestrel")).exit_code, 0);
  // Each table of the schema with its oid (a table made anew has another) and its rows.
  auto tables = [&] {
    std::vector<std::string> out;
    for (const auto& row : Query("SELECT c.relname, c.oid::text FROM pg_class c JOIN pg_namespace n ON n.oid = "
                                 "c.relnamespace WHERE n.nspname = 'kestrel' AND c.relkind = 'r' ORDER BY 1")) {
      const auto count = Query("SELECT count(*) FROM kestrel." + postgres::QuoteName(*row[0]));
      out.push_back(*row[0] + " " + *row[1] + " " + count.at(0).at(0).value_or("?"));
    }
    return out;
  };
  const std::vector<std::string> yesterday = tables();
  ASSERT_GT(yesterday.size(), 5u);

  struct Loss {
    const char* what;
    std::string jobs;
    bool crash;  // the server stopped, else the run's backends terminated
  };
  for (const Loss& loss : {Loss{"backends terminated", "1", false}, Loss{"backends terminated", "4", false},
                           Loss{"server stopped", "1", true}, Loss{"server stopped", "4", true}}) {
    SCOPED_TRACE(std::string(loss.what) + ", --jobs " + loss.jobs);
    const std::filesystem::path out = dir.path() / "out.txt";
    testing::ChildProcess run(Command(ToPostgres("kestrel", {"--overwrite", "--jobs", loss.jobs})),
                              Environment({"KESTREL_TEST_HOLD_AT_PASS=3000"}), out.string());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitForLine("held at pass")) << run.err();
    if (loss.crash) {
      server.Crash();
    } else {
      server.Execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
                     "'kestrel-explorer process " + std::to_string(run.pid()) + "'");
    }
    run.Signal(SIGUSR1);
    const int status = run.Wait();
    if (loss.crash) server.Restart();
    ASSERT_TRUE(WIFEXITED(status)) << run.err();
    EXPECT_EQ(WEXITSTATUS(status), 4) << run.err();
    EXPECT_EQ(run.err().find("terminate called"), std::string::npos) << run.err();
    EXPECT_NE(run.err().find("The target failed"), std::string::npos) << run.err();
    const std::string summary = Slurp(out);
    EXPECT_NE(summary.find("PARTS_MASTER: "), std::string::npos) << summary;
    EXPECT_NE(summary.find("partial export "), std::string::npos) << summary;
    EXPECT_EQ(tables(), yesterday);
  }
  auto next = Run(ToPostgres("kestrel", {"--overwrite"}));
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_NE(tables(), yesterday);
  EXPECT_EQ(Query("SELECT count(*) FROM kestrel.\"PARTS_MASTER\""), testing::PgRows{{"20000"}});
}

// While one run writes a schema, a second into it is refused at once with the
// first one's process; into another schema it runs. A schema of the load's
// name that the program did not make is never dropped.
TEST_F(PostgresExport, ASecondRunIntoTheSchemaIsRefusedWhileOneRuns) {
  WriteDemo(3000);
  testing::ChildProcess first(Command(ToPostgres("shared")), Environment({"KESTREL_TEST_HOLD_AT_PASS=1000"}));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.WaitForLine("held at pass")) << first.err();
  auto second = Run(ToPostgres("shared", {"--overwrite"}));
  EXPECT_EQ(second.exit_code, 2);
  EXPECT_NE(second.err.find("is being written by process " + std::to_string(first.pid())), std::string::npos)
      << second.err;
  EXPECT_EQ(Run(ToPostgres("other")).exit_code, 0);
  first.Signal(SIGUSR1);
  const int status = first.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << first.err();
  EXPECT_EQ(Query("SELECT count(*) FROM shared.\"PARTS_MASTER\""), testing::PgRows{{"3000"}});

  server.Execute("CREATE SCHEMA mine_partial; CREATE TABLE mine_partial.keep (x int)", database);
  auto refused = Run(ToPostgres("mine"));
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("was not made by this program"), std::string::npos) << refused.err;
  EXPECT_EQ(Query("SELECT count(*) FROM mine_partial.keep"), testing::PgRows{{"0"}});
}

// With --jobs 2, a table of three indexes (its key and two others) is
// loaded and built on no more than two connections besides the one that
// holds the schema's lock. Every CREATE INDEX of a connection that holds no
// advisory lock (the lock's connection builds the empty tables) waits, in
// an event trigger, for a lock the test holds until two builds wait side by
// side; pg_stat_activity, sampled all the while, never shows more than three
// connections of the run (a build's parallel workers, which show its name
// too, are the server's, not connections).
TEST_F(PostgresExport, StreamsAndIndexBuildsHoldNoMoreConnectionsThanTheJobs) {
  WriteDemo(3000);
  server.Execute(
      "CREATE FUNCTION hold_index_build() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN "
      "IF NOT EXISTS (SELECT 1 FROM pg_locks WHERE pid = pg_backend_pid() AND locktype = 'advisory') THEN "
      "PERFORM pg_advisory_xact_lock_shared(1, 1); END IF; END $$; "
      "CREATE EVENT TRIGGER hold_index_builds ON ddl_command_start WHEN TAG IN ('CREATE INDEX') "
      "EXECUTE FUNCTION hold_index_build()",
      database);
  postgres::Connection watch(server.uri(database), "test watch");
  watch.Execute("SELECT pg_advisory_lock(1, 1)");

  testing::ChildProcess run(Command({"export", "--table", "PARTS_MASTER", "--target", server.uri(database), "--schema",
                                     "bounded", "--no-progress", "--jobs", "2"}),
                            Environment());
  ASSERT_TRUE(run.started());
  std::atomic<bool> ended{false};
  int status = 0;
  std::thread waiter([&] {
    status = run.Wait();
    ended = true;
  });
  const std::string application = "kestrel-explorer process " + std::to_string(run.pid());
  int most = 0;
  bool released = false;
  while (!ended) {
    postgres::Rows seen = watch.Query(
        "SELECT count(*), count(*) FILTER (WHERE wait_event_type = 'Lock' AND wait_event = 'advisory') "
        "FROM pg_stat_activity WHERE application_name = $1 AND backend_type = 'client backend'",
        {application});
    most = std::max(most, std::stoi(seen[0][0].value_or("0")));
    if (!released && std::stoi(seen[0][1].value_or("0")) >= 2) {
      watch.Execute("SELECT pg_advisory_unlock(1, 1)");
      released = true;
    }
  }
  waiter.join();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << run.err();
  EXPECT_TRUE(released) << "no two index builds waited side by side";
  EXPECT_LE(most, 3);
  EXPECT_EQ(Query("SELECT count(*) FROM pg_indexes WHERE schemaname = 'bounded' AND tablename = 'PARTS_MASTER'"),
            testing::PgRows{{"3"}});
}

// A password is never part of the address: one written into it is refused
// without being echoed; one from PGPASSWORD logs in, a wrong one is refused
// by the server, and neither is shown.
TEST_F(PostgresExport, ThePasswordStaysOutOfTheAddressAndOfEveryMessage) {
  WriteDemo(100);
  server.Execute("GRANT CREATE ON DATABASE " + database + " TO reader");
  const std::string secret = server.password();
  std::string with_password = server.tcp_uri(database, "reader");
  with_password.insert(with_password.find('@'), ":" + secret);
  auto written = Run({"export", "--all", "--target", with_password});
  EXPECT_EQ(written.exit_code, 2);
  EXPECT_NE(written.err.find("holds a password"), std::string::npos) << written.err;
  EXPECT_EQ(written.err.find(secret), std::string::npos);

  auto wrong = Run({"export", "--all", "--target", server.tcp_uri(database, "reader"), "--no-progress"},
                   {"PGPASSWORD=not-" + secret});
  EXPECT_EQ(wrong.exit_code, 3);
  EXPECT_NE(wrong.err.find("password authentication failed"), std::string::npos) << wrong.err;
  EXPECT_EQ(wrong.err.find(secret), std::string::npos);

  auto right = Run({"export", "--all", "--target", server.tcp_uri(database, "reader"), "--no-progress"},
                   {"PGPASSWORD=" + secret});
  EXPECT_EQ(right.exit_code, 0) << right.err;
  EXPECT_EQ(right.out.find(secret), std::string::npos);
  EXPECT_EQ(right.err.find(secret), std::string::npos);
  EXPECT_EQ(Query("SELECT count(*) FROM kestrel.\"PARTS_MASTER\""), testing::PgRows{{"100"}});
}

}  // namespace
}  // namespace kestrel
