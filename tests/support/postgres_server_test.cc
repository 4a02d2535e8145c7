// Tests of the PostgreSQL test harness: the server it starts (logins through
// the socket and over TCP with a password, its settings, Query), that it
// leaves no process or folder behind, also when its program is killed, and
// that a server that cannot start makes the constructor throw.
#include "support/postgres_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <thread>

#include "support/temp_dir.h"

namespace kestrel::testing {
namespace {

namespace fs = std::filesystem;

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps the pointer `name` itself, not a copy, so the name must outlive the object; the callers
  // pass string literals.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    // The old value is copied because a later setenv or unsetenv may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    // A variable that was set but empty comes back empty, while one that was unset is unset again.
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The last three fields are filled only when `error` is empty.
struct Login {
  std::string error;  // empty when connected
  std::string user, address, database;
};

// Connects with libpq (PGPASSWORD from `password`, no password file) and
// asks who and where it is; address is "socket" for the unix socket.
Login TryLogin(const std::string& uri, std::optional<std::string> password = std::nullopt) {
  // With nullopt this unsets PGPASSWORD, so a password inherited from the environment can't let a
  // login through that should fail.
  ScopedEnv pgpassword("PGPASSWORD", password);
  ScopedEnv pgpassfile("PGPASSFILE", "/nonexistent/pgpass");
  std::unique_ptr<PGconn, void (*)(PGconn*)> conn(PQconnectdb(uri.c_str()), PQfinish);
  Login login;
  // PQconnectdb hands back a connection object for a failed login too, and the error text lives in
  // it, so it is copied into `login` before PQfinish runs.
  if (PQstatus(conn.get()) != CONNECTION_OK) {
    login.error = PQerrorMessage(conn.get());
    return login;
  }
  // inet_server_addr() is NULL on a unix socket, which coalesce turns into "socket"; host() drops
  // the netmask from a TCP address.
  std::unique_ptr<PGresult, void (*)(PGresult*)> result(
      PQexec(conn.get(), "SELECT current_user, coalesce(host(inet_server_addr()), 'socket'), current_database()"),
      PQclear);
  if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
    login.error = PQresultErrorMessage(result.get());
    return login;
  }
  login.user = PQgetvalue(result.get(), 0, 0);
  login.address = PQgetvalue(result.get(), 0, 1);
  login.database = PQgetvalue(result.get(), 0, 2);
  return login;
}

// Reads the state letter from /proc, as in "4321 (postgres) S 1 ...". A process that is gone gives
// an empty text and counts as dead, and so does a zombie (Z), which has ended but has not been
// waited for.
bool Alive(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Searches from the end because the program name in the parentheses may itself contain a ')'.
  // The state letter stands two characters after the last one.
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] != 'Z';
}

// Processes whose working folder is in `folder` (every postgres process
// works in its data folder).
std::vector<pid_t> ProcessesIn(const fs::path& folder) {
  std::vector<pid_t> found;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code link_ec;
    const fs::path cwd = fs::read_symlink(entry.path() / "cwd", link_ec);
    // A process that has just ended, or whose link may not be read, is skipped. The prefix test
    // still matches after the folder is deleted, when Linux shows the link as the old path
    // followed by " (deleted)", so survivors are found then too.
    if (!link_ec && cwd.string().starts_with(folder.string())) found.push_back(std::stoi(name));
  }
  return found;
}

// The harness's folders of this program (their "owner" file names it).
std::set<fs::path> FoldersOfThisProgram() {
  std::set<fs::path> found;
  std::error_code ec;
  // The two roots differ when TMPDIR points elsewhere; when they are the same, the set drops the
  // duplicates.
  for (const fs::path& root : {fs::temp_directory_path(), fs::path("/tmp")}) {
    for (const fs::directory_entry& entry : fs::directory_iterator(root, ec)) {
      if (!entry.path().filename().string().starts_with("kestrel-pg-")) continue;
      std::ifstream in(entry.path() / "owner");
      pid_t owner = 0;
      // A folder whose owner file is missing or holds no number fails the extraction and is left
      // out.
      if (in >> owner && owner == ::getpid()) found.insert(entry.path());
    }
  }
  return found;
}

TEST(PostgresServer, SocketUriReachesTheTestDatabaseAsTheSuperuser) {
  PostgresServer& server = SharedPostgresServer();
  EXPECT_EQ(&server, &SharedPostgresServer());
  const std::string uri = server.uri();
  // The first slash after the scheme must also be the last, the one before the database name, so
  // the slashes of the socket path have to appear as %2F.
  EXPECT_EQ(uri.find('/', std::string("postgresql://").size()), uri.rfind('/')) << uri;  // path percent-encoded
  const Login login = TryLogin(uri);
  ASSERT_EQ(login.error, "") << uri;
  EXPECT_EQ(login.user, "kestrel");
  EXPECT_EQ(login.address, "socket");
  EXPECT_EQ(login.database, "kestrel_test");
  EXPECT_EQ(server.Query("SELECT rolsuper FROM pg_roles WHERE rolname = current_user"), PgRows{{"t"}});
  EXPECT_EQ(server.Query("SELECT pg_get_userbyid(datdba) FROM pg_database WHERE datname = 'kestrel_test'"),
            PgRows{{"kestrel"}});
}

TEST(PostgresServer, TcpLoginsNeedTheReadersPassword) {
  PostgresServer& server = SharedPostgresServer();
  EXPECT_EQ(server.tcp_uri("kestrel_test", "reader"), "postgresql://reader@127.0.0.1:" +
                                                          std::to_string(server.port()) + "/kestrel_test");
  // The third case fails in libpq, which has no password to send when the server asks for one. The
  // last shows that kestrel, let in without a password through the socket, is refused over TCP
  // whatever password is given.
  struct Case {
    const char* user;
    std::optional<std::string> password;
    const char* error;  // nullptr: connects
  } cases[] = {
      {"reader", server.password(), nullptr},
      {"reader", server.password() + "x", "password authentication failed for user \"reader\""},
      {"reader", std::nullopt, "no password supplied"},
      {"kestrel", "anything", "password authentication failed for user \"kestrel\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " with " + c.password.value_or("no password"));
    const Login login = TryLogin(server.tcp_uri("kestrel_test", c.user), c.password);
    if (c.error == nullptr) {
      ASSERT_EQ(login.error, "");
      EXPECT_EQ(login.user, c.user);
      EXPECT_EQ(login.address, "127.0.0.1");
    } else {
      EXPECT_NE(login.error.find(c.error), std::string::npos) << login.error;
    }
  }
}

TEST(PostgresServer, RunsWithTheSettingsOfATestServer) {
  PostgresServer& server = SharedPostgresServer();
  const std::pair<const char*, std::string> expected[] = {
      {"fsync", "off"},
      {"full_page_writes", "off"},
      {"synchronous_commit", "off"},
      {"server_encoding", "UTF8"},
      {"lc_collate", "C"},
      {"listen_addresses", "127.0.0.1"},
      {"port", std::to_string(server.port())},
      {"unix_socket_directories", server.socket_dir().string()},
  };
  for (const auto& [name, value] : expected) {
    EXPECT_EQ(server.Query(std::string("SHOW ") + name), PgRows{{value}}) << name;
  }
  // SHOW gives text, so the single value is taken out of its row and optional before the
  // conversion.
  EXPECT_GE(std::stoi(*server.Query("SHOW max_connections").at(0).at(0)), 40);
  // The version is checked only where the constructor would pick the version 15 folder by default.
  // The server's number is major times 10000 plus minor, so 150004 / 10000 gives 15.
  if (std::getenv("KESTREL_POSTGRES_BINDIR") == nullptr && fs::exists("/usr/lib/postgresql/15/bin/postgres")) {
    EXPECT_EQ(server.Query("SELECT current_setting('server_version_num')::int / 10000"), PgRows{{"15"}});
  }
}

TEST(PostgresServer, QueryGivesTextAndNullsAndThrowsTheServersMessage) {
  PostgresServer& server = SharedPostgresServer();
  // NULL must come back as nullopt and '' as an empty string, so the two stay distinguishable.
  EXPECT_EQ(server.Query("SELECT 1, NULL, 'é' UNION ALL SELECT 2, 'x', ''"),
            (PgRows{{"1", std::nullopt, "é"}, {"2", "x", ""}}));
  // No rows means an empty outer vector, not one empty row.
  EXPECT_EQ(server.Query("SELECT 1 WHERE false"), PgRows{});
  try {
    server.Query("SELECT * FROM no_such_table");
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("relation \"no_such_table\" does not exist"), std::string::npos) << e.what();
  }
  // A test can have a database of its own.
  server.Execute("CREATE DATABASE own_database");
  server.Execute("CREATE TABLE t (v text); INSERT INTO t VALUES ('kept')", "own_database");
  EXPECT_EQ(server.Query("SELECT v FROM t", "own_database"), PgRows{{"kept"}});
  // The table exists only in own_database, so the same query fails in the default database.
  EXPECT_THROW(server.Query("SELECT v FROM t"), std::runtime_error);
}

TEST(PostgresServer, DestructorStopsTheServerAndRemovesItsFolder) {
  const PostgresServer& shared = SharedPostgresServer();
  // Runs beside the shared server, so the two must differ in port and folder.
  auto server = std::make_unique<PostgresServer>();
  EXPECT_NE(server->port(), shared.port());
  EXPECT_NE(server->folder(), shared.folder());
  EXPECT_EQ(TryLogin(server->uri()).error, "");
  // Folder, process id and URI are copied out now, since the server object is gone when they are
  // checked.
  const fs::path folder = server->folder();
  const pid_t postmaster = server->postmaster_pid();
  const std::string uri = server->uri();
  // Shows that ProcessesIn does find this server's processes; without it the empty result expected
  // after the stop would prove nothing.
  ASSERT_FALSE(ProcessesIn(folder).empty());

  server.reset();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(Alive(postmaster));
  EXPECT_EQ(ProcessesIn(folder), std::vector<pid_t>{});
  EXPECT_NE(TryLogin(uri).error, "");
  EXPECT_EQ(TryLogin(shared.uri()).error, "");
}

TEST(PostgresServer, ServerOfAKilledProgramStopsAndItsFolderIsRemovedLater) {
  int fds[2];
  // Close-on-exec keeps the write end out of the programs the child starts, so they can't hold the
  // pipe open and delay the parent's end of file.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves by SIGKILL or _exit, so it neither returns into gtest nor runs the exit
  // handlers copied from the parent.
  if (child == 0) {
    // A test program that dies with its server running.
    ::close(fds[0]);
    try {
      PostgresServer server;
      const std::string report = std::to_string(server.postmaster_pid()) + "\n" + server.folder().string() + "\n";
      if (::write(fds[1], report.data(), report.size()) < 0) ::_exit(1);
      ::raise(SIGKILL);
    } catch (...) {
    }
    ::_exit(1);
  }
  ::close(fds[1]);
  std::string report;
  char buffer[512];
  // Reads until end of file, which comes once the parent has closed its own write end and the
  // child has died.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Death by signal means the report was written; a failure in the child ends in _exit(1) instead.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child could not start a server";
  const pid_t postmaster = std::stoi(report);
  // Takes the text between the two newlines: for "4321\n/tmp/kestrel-pg-x\n" they are at 4 and 22,
  // giving 17 characters from position 5.
  const fs::path folder = report.substr(report.find('\n') + 1, report.rfind('\n') - report.find('\n') - 1);

  // The postmaster is a grandchild, which waitpid can't wait for here, so its end is polled for up
  // to 60 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Alive(postmaster) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(Alive(postmaster));
  EXPECT_EQ(ProcessesIn(folder), std::vector<pid_t>{});
  PostgresServer next;  // sweeps what the killed program left
  EXPECT_FALSE(fs::exists(folder)) << folder;
}

TEST(PostgresServer, ServerThatCannotStartMakesTheConstructorThrow) {
  TempDir bin;
  auto script = [&](const char* name, const std::string& body) {
    const fs::path file = bin.WriteFile(name, "#!/bin/sh\n" + body);
    // Group and others may read and execute too, because under root the server runs as the user
    // postgres.
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  };
  const std::string make_data = "while [ $# -gt 0 ]; do [ \"$1\" = -D ] && mkdir -p \"$2\"; shift; done\n";
  struct Case {
    const char* what;
    std::string initdb, postgres;
    std::vector<std::string> message;  // what the error names
  } cases[] = {
      {"initdb fails", "echo 'initdb: simulated failure' >&2; exit 1\n", "exit 0\n",
       {"initdb -D ", "exit code 1", "initdb: simulated failure"}},
      {"server ends at once", make_data, "echo 'FATAL:  simulated start failure' >&2; exit 1\n",
       {"postgres -D ", "before accepting connections", "FATAL:  simulated start failure"}},
      {"no programs", "", "", {"is not a program"}},
  };
  // The shared server's folder may be among these, so each case compares with this set rather than
  // with an empty one.
  const std::set<fs::path> before = FoldersOfThisProgram();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the previous case's scripts; removing a file that isn't there is no error. An empty
    // script text then leaves that program absent.
    fs::remove(bin.path() / "initdb");
    fs::remove(bin.path() / "postgres");
    if (!c.initdb.empty()) script("initdb", c.initdb);
    if (!c.postgres.empty()) script("postgres", c.postgres);
    ScopedEnv bindir("KESTREL_POSTGRES_BINDIR", bin.path().string());
    try {
      PostgresServer server;
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      for (const std::string& part : c.message) {
        EXPECT_NE(std::string(e.what()).find(part), std::string::npos) << part << " not in:\n" << e.what();
      }
    }
    // A constructor that throws never gets its destructor run, so it has to remove its folder
    // itself.
    EXPECT_EQ(FoldersOfThisProgram(), before);
  }
}

}  // namespace
}  // namespace kestrel::testing
