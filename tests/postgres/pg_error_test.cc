// The PostgreSQL target's one error, against a real server: a failure keeps
// its SQLSTATE and gets the kind the transfer decides by, a connection the
// server ended is of kind kConnection (also once libpq has no result to
// give), and so is what the target itself throws when its connection is lost.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "export/export_table.h"
#include "export/target_schema.h"
#include "support/postgres_server.h"
#include "targets/postgres/pg_connection.h"
#include "targets/postgres/pg_target.h"

namespace kestrel::postgres {
namespace {

using Kind = exporter::TargetError::Kind;
using testing::PgRows;
using testing::PostgresServer;
using testing::SharedPostgresServer;

// The error `work` throws; fails the test when it throws none.
std::optional<PgError> ErrorOf(const std::function<void()>& work) {
  try {
    work();
  } catch (const PgError& e) {
    return e;
  }
  ADD_FAILURE() << "no PgError";
  return std::nullopt;
}

// Ends the server process of `pid`, waiting until it is gone.
void TerminateBackend(PostgresServer& server, int pid) {
  ASSERT_EQ(server.Query("SELECT pg_terminate_backend(" + std::to_string(pid) + ", 60000)"), PgRows{{"t"}});
}

TEST(PgError, KindFollowsTheSqlstateAndTheConnection) {
  struct Case {
    const char* sqlstate;
    bool lost;
    Kind kind;
  };
  const Case cases[] = {
      {"08006", false, Kind::kConnection},  {"08001", false, Kind::kConnection}, {"57P01", false, Kind::kConnection},
      {"57P02", false, Kind::kConnection},  {"57P03", false, Kind::kConnection}, {"", true, Kind::kConnection},
      {"23505", true, Kind::kConnection},   {"53100", false, Kind::kInputOutput}, {"53200", false, Kind::kInputOutput},
      {"53300", false, Kind::kInputOutput}, {"58030", false, Kind::kInputOutput}, {"55P03", false, Kind::kBusy},
      {"40P01", false, Kind::kBusy},        {"57014", false, Kind::kBusy},        {"42501", false, Kind::kSchema},
      {"42P01", false, Kind::kSchema},      {"42601", false, Kind::kSchema},      {"23505", false, Kind::kInputOutput},
      {"22P02", false, Kind::kInputOutput}, {"", false, Kind::kInputOutput},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sqlstate) + (c.lost ? " lost" : ""));
    EXPECT_EQ(PgError(c.sqlstate, "why", c.lost).kind(), c.kind);
  }
  EXPECT_EQ(PgError::SchemaCheck("not ours").kind(), Kind::kSchema);
  EXPECT_EQ(TargetBusy("held").kind(), Kind::kBusy);
}

// What the server refuses keeps its SQLSTATE, and its kind follows.
TEST(PgError, TheServersRefusalKeepsItsSqlstate) {
  PostgresServer& server = SharedPostgresServer();
  Connection connection(server.uri(), "kestrel-explorer test");
  Connection other(server.uri(), "kestrel-explorer test");
  connection.Execute("CREATE TEMPORARY TABLE once (k int PRIMARY KEY); INSERT INTO once VALUES (1)");
  other.Execute("DROP TABLE IF EXISTS held; CREATE TABLE held (k int)");
  struct Case {
    std::string sql;
    std::string sqlstate;
    Kind kind;
  };
  const std::vector<Case> cases = {
      {"INSERT INTO once VALUES (1)", kUniqueViolation, Kind::kInputOutput},
      {"SELECT * FROM no_such_table", "42P01", Kind::kSchema},
      {"SET statement_timeout = 1; SELECT pg_sleep(60)", "57014", Kind::kBusy},
      {"BEGIN; LOCK TABLE held NOWAIT", "55P03", Kind::kBusy},
  };
  other.Execute("BEGIN; LOCK TABLE held");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    std::optional<PgError> error = ErrorOf([&] { connection.Execute(c.sql); });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sqlstate(), c.sqlstate) << error->what();
    EXPECT_EQ(error->kind(), c.kind) << error->what();
    connection.RollbackQuietly();
    connection.Execute("RESET statement_timeout");
  }
  // The duplicate's message is the server's sentence.
  std::optional<PgError> duplicate = ErrorOf([&] { connection.Query("INSERT INTO once VALUES ($1)", {"1"}); });
  ASSERT_TRUE(duplicate);
  EXPECT_EQ(duplicate->sqlstate(), kUniqueViolation);
  EXPECT_NE(std::string(duplicate->what()).find("duplicate key value violates unique constraint"), std::string::npos)
      << duplicate->what();
  other.Execute("ROLLBACK; DROP TABLE held");
}

// A statement, a query and a COPY under way on a connection whose server
// process was ended: kConnection, with libpq's message; the next use, when
// libpq gives no result at all, as well.
TEST(PgError, AConnectionTheServerEndedIsOfKindConnection) {
  PostgresServer& server = SharedPostgresServer();
  const std::vector<std::pair<std::string, std::function<void(Connection&)>>> uses = {
      {"Execute", [](Connection& c) { c.Execute("SELECT 1"); }},
      {"Query", [](Connection& c) { c.Query("SELECT $1::int", {"1"}); }},
      {"COPY",
       [](Connection& c) {
         c.PutCopyData("1\n");
         c.EndCopy();
       }},
  };
  for (const auto& [name, use] : uses) {
    SCOPED_TRACE(name);
    Connection connection(server.uri(), "kestrel-explorer test");
    if (name == "COPY") {
      connection.Execute("CREATE TEMPORARY TABLE rows (k int)");
      connection.BeginCopy("COPY rows (k) FROM STDIN");
    }
    TerminateBackend(server, connection.backend_pid());
    std::optional<PgError> first = ErrorOf([&] { use(connection); });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind(), Kind::kConnection) << first->what();
    EXPECT_NE(std::string(first->what()).find("connection"), std::string::npos) << first->what();
    std::optional<PgError> next = ErrorOf([&] { connection.Execute("SELECT 1"); });
    ASSERT_TRUE(next);
    EXPECT_EQ(next->kind(), Kind::kConnection) << next->what();
    EXPECT_NE(std::string(next->what()).find("no connection to the server"), std::string::npos) << next->what();
  }
}

// The target's calls on a connection the server ended throw a TargetError of
// kind kConnection; the swap says why it could not take place.
TEST(PgError, TheTargetOnALostConnectionThrowsKindConnection) {
  PostgresServer& server = SharedPostgresServer();
  std::random_device random;
  const std::string schema = "lost_" + std::to_string(random() % 1000000000u);
  PostgresTarget target(PostgresOptions{server.uri(), schema, 2, std::nullopt});
  std::vector<std::string> notes;
  target.Build(exporter::TargetSchema{}, notes);
  exporter::ExportTableRow row;
  row.table = "T";
  row.status = "running";
  ASSERT_EQ(target.InsertExportRow(row), 1);
  // The target's only connection so far is the one that holds the lock.
  PgRows pids =
      server.Query("SELECT pid FROM pg_stat_activity WHERE application_name = '" + ProcessApplicationName() + "'");
  ASSERT_EQ(pids.size(), 1u);
  TerminateBackend(server, std::stoi(pids[0][0].value_or("0")));
  for (int use = 0; use < 2; ++use) {
    try {
      target.UpdateExportRow(1, row);
      ADD_FAILURE() << "no error";
    } catch (const exporter::TargetError& e) {
      EXPECT_EQ(e.kind(), Kind::kConnection) << e.what();
    }
  }
  EXPECT_NE(target.PutInPlace().find("could not take the place"), std::string::npos);
}

}  // namespace
}  // namespace kestrel::postgres
