// What a nightly run into a PostgreSQL schema leaves the people who use it,
// through the real command line: their views, materialized views, grants,
// comments and owners on the exported tables survive the runs and read the
// new rows; one that cannot be kept fails the swap, named, and leaves
// yesterday's tables; a table of theirs under a catalog table's name is
// replaced only with --overwrite, and named; a lock another session holds
// ends the run, naming the table and the session, instead of a silent wait.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "catalog/database.h"
#include "postgres/export_run_fixture.h"
#include "support/child_process.h"
#include "targets/postgres/pg_connection.h"

namespace kestrel {
namespace {

using testing::PgRows;

class NightlyRun : public testing::PostgresRun {
 protected:
  // Each table of `schema` with its oid (a table made anew has another) and its rows.
  std::vector<std::string> Tables(const std::string& schema) const {
    std::vector<std::string> out;
    for (const auto& row : Query("SELECT c.relname, c.oid::text FROM pg_class c JOIN pg_namespace n ON n.oid = "
                                 "c.relnamespace WHERE n.nspname = '" + schema + "' AND c.relkind = 'r' ORDER BY 1")) {
      const auto count = Query("SELECT count(*) FROM " + postgres::QualifiedName(schema, *row[0]));
      out.push_back(*row[0] + " " + *row[1] + " " + count.at(0).at(0).value_or("?"));
    }
    return out;
  }
  std::string One(const std::string& sql) const { return Query(sql).at(0).at(0).value_or("NULL"); }
};

// What the users put on the tables and views, as text: owners, comments,
// privileges (without their grantor), view definitions, matview indexes.
constexpr const char* kUsersObjects = R"(
SELECT string_agg(line, E'\n' ORDER BY line) FROM (
  SELECT n.nspname || '.' || c.relname || ' owner ' || pg_get_userbyid(c.relowner) || ' comment ' ||
         coalesce(obj_description(c.oid, 'pg_class'), '-') || ' populated ' || c.relispopulated ||
         ' options ' || coalesce(c.reloptions::text, '-') || ' defined ' || coalesce(pg_get_viewdef(c.oid), '-') AS line
  FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace
  WHERE n.nspname IN ('kestrel', 'reports')
    AND (c.relname IN ('PARTS_MASTER', 'VENDOR_MASTER') OR c.relkind IN ('v', 'm'))
  UNION ALL
  SELECT n.nspname || '.' || c.relname || ' grants ' || coalesce(pg_get_userbyid(nullif(e.grantee, 0)), 'PUBLIC') ||
         ' ' || e.privilege_type || ' ' || e.is_grantable
  FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace,
       aclexplode(coalesce(c.relacl, acldefault('r', c.relowner))) e
  WHERE n.nspname IN ('kestrel', 'reports')
    AND (c.relname IN ('PARTS_MASTER', 'VENDOR_MASTER') OR c.relkind IN ('v', 'm'))
  UNION ALL
  SELECT 'column ' || a.attname || ' comment ' || coalesce(col_description(a.attrelid, a.attnum), '-') || ' grants ' ||
         coalesce(a.attacl::text, '-')
  FROM pg_attribute a
  WHERE a.attrelid = 'kestrel."PARTS_MASTER"'::regclass AND a.attname IN ('DESCRIPTION', 'LIST_PRICE')
  UNION ALL
  SELECT 'index ' || pg_get_indexdef(indexrelid) FROM pg_index WHERE indrelid = 'reports.parts_by_line'::regclass
  UNION ALL
  SELECT 'trigger ' || pg_get_triggerdef(oid) FROM pg_trigger WHERE tgrelid = 'reports.part_names'::regclass
) lines)";

// Yesterday's export, and on it a report writer's role with a grant on the
// table and one on a column, a view of it owned by the role (with an option
// and a trigger that writes through it), a view of that view, a materialized
// view (owned by the role, with a unique index) that
// the role's grant lets it read, a view of the export table, comments and
// an owner changed: two nights later, with other values each night, every
// one of them is as it was and reads tonight's rows.
TEST_F(NightlyRun, UsersViewsGrantsAndCommentsSurviveEachNightAndReadTheNewRows) {
  WriteDemo(400, 7);
  ASSERT_EQ(Run(ToPostgres("kestrel")).exit_code, 0);
  const std::string role = "report_writer_" + database;
  const std::string as_role = postgres::QuoteName(role);
  server.Execute("DROP ROLE IF EXISTS " + as_role + "; CREATE ROLE " + as_role, "postgres");
  server.Execute(
      "CREATE SCHEMA reports; GRANT USAGE, CREATE ON SCHEMA reports TO " + as_role + "; "
      "GRANT USAGE ON SCHEMA kestrel TO " + as_role + "; "
      "GRANT SELECT ON kestrel.\"PARTS_MASTER\" TO " + as_role + " WITH GRANT OPTION; "
      "GRANT UPDATE (\"DESCRIPTION\") ON kestrel.\"PARTS_MASTER\" TO " + as_role + "; "
      "COMMENT ON TABLE kestrel.\"PARTS_MASTER\" IS 'Parts, as of last night''s export'; "
      "COMMENT ON COLUMN kestrel.\"PARTS_MASTER\".\"DESCRIPTION\" IS 'What the counter calls it'; "
      "CREATE VIEW reports.part_names WITH (security_barrier = true) AS "
      "SELECT \"PART_ID\", upper(\"DESCRIPTION\") AS name FROM kestrel.\"PARTS_MASTER\" WHERE \"PART_ID\" > 0; "
      "ALTER VIEW reports.part_names OWNER TO " + as_role + "; "
      "COMMENT ON VIEW reports.part_names IS 'Names for the counter'; "
      "CREATE FUNCTION reports.rename_part() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
      "UPDATE kestrel.\"PARTS_MASTER\" SET \"DESCRIPTION\" = NEW.name WHERE \"PART_ID\" = OLD.\"PART_ID\"; "
      "RETURN NEW; END $$; "
      "CREATE TRIGGER rename_part INSTEAD OF UPDATE ON reports.part_names FOR EACH ROW "
      "EXECUTE FUNCTION reports.rename_part(); "
      "CREATE VIEW reports.part_count AS SELECT count(*) AS parts FROM reports.part_names; "
      "GRANT SELECT ON reports.part_count TO PUBLIC; "
      "CREATE MATERIALIZED VIEW reports.parts_by_line AS SELECT \"PRODUCT_LINE\" AS line, count(*) AS parts, "
      "sum(\"LIST_PRICE\") AS listed FROM kestrel.\"PARTS_MASTER\" GROUP BY 1; "
      "CREATE UNIQUE INDEX parts_by_line_line ON reports.parts_by_line (line); "
      "ALTER MATERIALIZED VIEW reports.parts_by_line OWNER TO " + as_role + "; "
      "CREATE VIEW kestrel.tables_not_complete AS SELECT table_name FROM kestrel.kestrel_export "
      "WHERE status <> 'complete'; "
      "ALTER TABLE kestrel.\"VENDOR_MASTER\" OWNER TO " + as_role + "; "
      // Tonight's tables get what the defaults give new ones; the tables
      // they replace keep what they had.
      "ALTER DEFAULT PRIVILEGES FOR ROLE kestrel GRANT SELECT ON TABLES TO PUBLIC",
      database);
  const std::string objects = One(kUsersObjects);
  // What each view reads tonight, and what it should.
  const std::string names_read =
      "SELECT md5(string_agg(\"PART_ID\" || ':' || coalesce(name, ''), ',' ORDER BY \"PART_ID\")) "
      "FROM reports.part_names";
  const std::string names_now =
      "SELECT md5(string_agg(\"PART_ID\" || ':' || coalesce(upper(\"DESCRIPTION\"), ''), ',' ORDER BY \"PART_ID\")) "
      "FROM kestrel.\"PARTS_MASTER\"";
  const std::string lines_read =
      "SELECT md5(string_agg(line || ':' || parts || ':' || listed, ',' ORDER BY line)) FROM reports.parts_by_line";
  const std::string lines_now =
      "SELECT md5(string_agg(line || ':' || parts || ':' || listed, ',' ORDER BY line)) FROM (SELECT \"PRODUCT_LINE\" "
      "AS line, count(*) AS parts, sum(\"LIST_PRICE\") AS listed FROM kestrel.\"PARTS_MASTER\" GROUP BY 1) t";
  std::string yesterday_names = One(names_read), yesterday_lines = One(lines_read);

  for (std::uint64_t seed : {8u, 9u}) {
    SCOPED_TRACE("the night of seed " + std::to_string(seed));
    WriteDemo(400 + seed, seed);
    auto night = Run(ToPostgres("kestrel", {"--overwrite"}));
    ASSERT_EQ(night.exit_code, 0) << night.err;
    EXPECT_EQ(night.err.find("did not make"), std::string::npos) << night.err;
    EXPECT_EQ(One(kUsersObjects), objects);
    EXPECT_EQ(One(names_read), One(names_now));
    EXPECT_NE(One(names_read), yesterday_names);
    EXPECT_EQ(One("SELECT parts FROM reports.part_count"), std::to_string(400 + seed));
    EXPECT_EQ(One(lines_read), One(lines_now));
    EXPECT_NE(One(lines_read), yesterday_lines);
    EXPECT_EQ(One("SELECT count(*) FROM kestrel.tables_not_complete"), "0");
    // The role reads through its grant, and tonight's tables are those of the record.
    EXPECT_EQ(One("SET ROLE " + as_role + "; SELECT count(*) FROM kestrel.\"PARTS_MASTER\""),
              std::to_string(400 + seed));
    EXPECT_EQ(One("SELECT count(*) FROM kestrel.kestrel_export_tables WHERE table_name = 'PARTS_MASTER' AND "
                  "table_oid = 'kestrel.\"PARTS_MASTER\"'::regclass"),
              "1");
    yesterday_names = One(names_read);
    yesterday_lines = One(lines_read);
  }
  // The view's trigger writes through to tonight's table.
  server.Execute("UPDATE reports.part_names SET name = 'RENAMED' WHERE \"PART_ID\" = (SELECT min(\"PART_ID\") FROM "
                 "kestrel.\"PARTS_MASTER\")",
                 database);
  EXPECT_EQ(One("SELECT count(*) FROM kestrel.\"PARTS_MASTER\" WHERE \"DESCRIPTION\" = 'RENAMED'"), "1");
  server.Execute("DROP OWNED BY " + as_role + " CASCADE", database);
  server.Execute("DROP ROLE " + as_role, "postgres");
}

// What cannot be kept on tonight's tables (a view of a column the catalog no
// longer has; a user's foreign key to a table, which a table made anew
// cannot take over) fails the swap, named: the run exits 1, yesterday's
// tables are the same tables with the same rows, the view still reads them,
// and tonight's export is in the load schema.
TEST_F(NightlyRun, WhatCannotBeKeptFailsTheSwapNamedAndLeavesYesterdaysTables) {
  struct Case {
    const char* what;
    std::string object;  // its setup
    bool column_gone;    // the catalog drops PARTS_MASTER's DESCRIPTION
    std::vector<std::string> named;
  };
  const std::vector<Case> cases = {
      {"a view of a column gone",
       "CREATE VIEW kestrel.descriptions AS SELECT \"PART_ID\", \"DESCRIPTION\" FROM kestrel.\"PARTS_MASTER\"; "
       "CREATE VIEW kestrel.vendors AS SELECT * FROM kestrel.\"VENDOR_MASTER\"",
       true,
       {"the view kestrel.descriptions", "cannot be made again on the new tables", "DESCRIPTION"}},
      {"a foreign key",
       "CREATE TABLE public.orders (part integer REFERENCES kestrel.\"PARTS_MASTER\" (\"PART_ID\")); "
       "INSERT INTO public.orders SELECT min(\"PART_ID\") FROM kestrel.\"PARTS_MASTER\"",
       false,
       {"the table kestrel.PARTS_MASTER cannot be replaced", "constraint orders_part_fkey on table public.orders"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server.Execute("DROP SCHEMA IF EXISTS kestrel CASCADE; DROP SCHEMA IF EXISTS kestrel_partial CASCADE; "
                   "DROP TABLE IF EXISTS public.orders",
                   database);
    WriteDemo(300);
    ASSERT_EQ(Run(ToPostgres("kestrel")).exit_code, 0);
    server.Execute(c.object, database);
    const std::vector<std::string> yesterday = Tables("kestrel");
    if (c.column_gone) {
      catalog::Database::Open(CatalogFile())
          ->Execute("DELETE FROM KestrelFileDefinitions WHERE TableName = 'PARTS_MASTER' AND "
                    "FieldName = 'DESCRIPTION'");
    }
    auto night = Run(ToPostgres("kestrel", {"--overwrite"}));
    EXPECT_EQ(night.exit_code, 1) << night.err;
    for (const std::string& text : c.named) EXPECT_NE(night.err.find(text), std::string::npos) << night.err;
    EXPECT_EQ(night.err.find("HINT"), std::string::npos) << night.err;
    EXPECT_EQ(Tables("kestrel"), yesterday);
    EXPECT_EQ(Tables("kestrel_partial").size(), yesterday.size());
    if (c.column_gone) {
      EXPECT_EQ(One("SELECT count(\"DESCRIPTION\") FROM kestrel.descriptions"),
                One("SELECT count(\"DESCRIPTION\") FROM kestrel.\"PARTS_MASTER\""));
      EXPECT_EQ(One("SELECT count(*) FROM kestrel.vendors"), One("SELECT count(*) FROM kestrel.\"VENDOR_MASTER\""));
    }
  }
}

// A table of the user's own in the schema, named as a catalog table: without
// --overwrite the run is refused before anything is written (exit 2), the
// table named; with it, the run replaces it and says so. A table of a name
// the catalog does not have is left alone; once the run made a table, it is
// its own, as long as it is that table (by its oid); in a schema exported
// before the record of tables made, those kestrel_export lists are.
TEST_F(NightlyRun, AUsersTableUnderACatalogTablesNameIsReplacedOnlyWithOverwriteAndNamed) {
  WriteDemo(200);
  server.Execute("CREATE SCHEMA mine; CREATE TABLE mine.\"PARTS_MASTER\" (x integer); "
                 "INSERT INTO mine.\"PARTS_MASTER\" VALUES (1); "
                 "CREATE TABLE mine.notes (x integer); INSERT INTO mine.notes VALUES (2)",
                 database);
  auto refused = Run(ToPostgres("mine"));
  EXPECT_EQ(refused.exit_code, 2) << refused.err;
  EXPECT_NE(refused.err.find("holds tables that this program did not make: PARTS_MASTER; the export would replace "
                             "them: give --overwrite"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.err.find("notes"), std::string::npos) << refused.err;
  EXPECT_TRUE(Query("SELECT 1 FROM pg_namespace WHERE nspname = 'mine_partial'").empty());
  EXPECT_EQ(One("SELECT x FROM mine.\"PARTS_MASTER\""), "1");

  const std::string replaced = "holds tables that this program did not make; the export replaces them when the run "
                               "ends: PARTS_MASTER";
  auto overwrite = Run(ToPostgres("mine", {"--overwrite"}));
  ASSERT_EQ(overwrite.exit_code, 0) << overwrite.err;
  EXPECT_NE(overwrite.err.find(replaced), std::string::npos) << overwrite.err;
  EXPECT_EQ(One("SELECT count(*) FROM mine.\"PARTS_MASTER\""), "200");
  EXPECT_EQ(One("SELECT x FROM mine.notes"), "2");

  struct Night {
    const char* what;
    const char* before;  // what the user does first
    bool named;
  };
  for (const Night& night : {
           Night{"the run's own tables", "", false},
           Night{"a table made again by the user", "DROP TABLE mine.\"PARTS_MASTER\"; CREATE TABLE "
                                                   "mine.\"PARTS_MASTER\" (y integer)", true},
           Night{"an export from before the record", "DROP TABLE mine.kestrel_export_tables", false},
       }) {
    SCOPED_TRACE(night.what);
    server.Execute(night.before, database);
    auto run = Run(ToPostgres("mine", {"--overwrite"}));
    ASSERT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err.find(replaced) != std::string::npos, night.named) << run.err;
    EXPECT_EQ(run.err.find("did not make") != std::string::npos, night.named) << run.err;
  }
  EXPECT_EQ(One("SELECT x FROM mine.notes"), "2");
}

// A session that holds a lock on a table of the schema (a report's open
// transaction on yesterday's table, which the swap must have alone) or of
// the load schema (its export table, locked while the run is held in the
// middle of a table) makes the run fail once the lock timeout (shortened
// here) is up: exit 4, the table named and the session by its server
// process and application_name, yesterday's tables as they were.
TEST_F(NightlyRun, ALockAnotherSessionHoldsEndsTheRunNamingTheTableAndTheSession) {
  WriteDemo(3000);
  ASSERT_EQ(Run(ToPostgres("kestrel")).exit_code, 0);
  const std::vector<std::string> yesterday = Tables("kestrel");
  const std::string timeout = "KESTREL_TEST_LOCK_TIMEOUT_MS=200";
  struct Case {
    const char* what;
    std::string table;  // as the message names it
    bool held;          // the lock is taken while the run is held, else before it starts
  };
  for (const Case& c : {Case{"yesterday's table, read by a report", "kestrel.PARTS_MASTER", false},
                        Case{"the load schema's export table", "kestrel_partial.kestrel_export", true}}) {
    SCOPED_TRACE(c.what);
    postgres::Connection report(server.uri(database), "nightly report");
    const std::string session =
        "server process " + std::to_string(report.backend_pid()) + " (application_name \"nightly report\")";
    const std::string lock = c.held ? "BEGIN; LOCK TABLE kestrel_partial.kestrel_export IN ACCESS EXCLUSIVE MODE"
                                    : "BEGIN; SELECT count(*) FROM kestrel.\"PARTS_MASTER\"";
    std::string err;
    int exit_code = -1;
    if (c.held) {
      testing::ChildProcess run(Command(ToPostgres("kestrel", {"--overwrite"})),
                                Environment({timeout, "KESTREL_TEST_HOLD_AT_PASS=1000"}));
      ASSERT_TRUE(run.started());
      ASSERT_TRUE(run.WaitForLine("held at pass")) << run.err();
      report.Execute(lock);
      run.Signal(SIGUSR1);
      const int status = run.Wait();
      ASSERT_TRUE(WIFEXITED(status)) << run.err();
      exit_code = WEXITSTATUS(status);
      err = run.err();
    } else {
      report.Execute(lock);
      auto run = Run(ToPostgres("kestrel", {"--overwrite"}), {timeout});
      exit_code = run.exit_code;
      err = run.err;
    }
    report.Execute("ROLLBACK");
    EXPECT_EQ(exit_code, 4) << err;
    EXPECT_NE(err.find("The table " + c.table + " could not be locked within 200 ms: another session holds a lock on "
                       "it, " + session),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("The target failed (busy): nothing was replaced"), std::string::npos) << err;
    EXPECT_EQ(Tables("kestrel"), yesterday);
  }
}

}  // namespace
}  // namespace kestrel
