// A real, throw-away PostgreSQL server for the tests: a fresh cluster in a
// temporary folder, started by the constructor and stopped (and its folder
// removed) by the destructor, plus SharedPostgresServer(), one such server per
// test program.
//
// The cluster: superuser `kestrel` (no password) through the unix socket in
// the folder (trust), role `reader` with password() over TCP on 127.0.0.1
// (scram-sha-256), database `kestrel_test` owned by kestrel, UTF8 and locale C,
// fsync and synchronous commit off. As root the server runs as the system user
// `postgres`, which owns the folder.
//
// The postmaster is this process's child and gets SIGQUIT (immediate shutdown)
// when the thread that started it ends, so construct it on a thread that lives
// as long as it does (the main thread, as gtest runs tests). A folder left by a
// program that was killed is removed by the next server's constructor.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::testing {

// A result set in text form, one entry per row; nullopt for SQL NULL.
using PgRows = std::vector<std::vector<std::optional<std::string>>>;

class PostgresServer {
 public:
  // Creates and starts the cluster, waiting until it accepts connections.
  // Throws std::runtime_error naming the step that failed with its output
  // (or the server log). KESTREL_POSTGRES_BINDIR, when set, names the folder
  // of initdb and postgres; otherwise /usr/lib/postgresql/15/bin, else the
  // highest /usr/lib/postgresql/*/bin.
  PostgresServer();
  // Stops the server (immediate shutdown) and removes the folder. Does
  // nothing in a forked child of the program that started it.
  ~PostgresServer();
  PostgresServer(const PostgresServer&) = delete;
  PostgresServer& operator=(const PostgresServer&) = delete;

  // The temporary folder: data/, server.log and the unix socket.
  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& socket_dir() const { return folder_; }
  const std::filesystem::path& data_dir() const { return data_dir_; }
  int port() const { return port_; }
  pid_t postmaster_pid() const { return postmaster_; }
  // The password of role reader, random per server.
  const std::string& password() const { return password_; }

  // postgresql://USER@%2Ftmp%2F...:PORT/DATABASE, through the unix socket.
  std::string uri(std::string_view database = "kestrel_test", std::string_view user = "kestrel") const;
  // postgresql://USER@127.0.0.1:PORT/DATABASE, without a password.
  std::string tcp_uri(std::string_view database = "kestrel_test", std::string_view user = "kestrel") const;

  // Runs `sql` (one or more statements) as kestrel on its own connection and
  // returns the rows of the last one; throws with the server's message.
  PgRows Query(const std::string& sql, std::string_view database = "kestrel_test") const;
  void Execute(const std::string& sql, std::string_view database = "kestrel_test") const;

  // What the server has written to its log so far.
  std::string ServerLog() const;

  // The server stopped at once, as a crash stops it (its folder kept); and
  // started again on the same folder and port, after its recovery.
  void Crash();
  void Restart();

 private:
  void Start();
  void Stop();
  // Starts the postmaster on the data folder with the port `choose_port`
  // gives, choosing again (when it may) while the port is taken.
  void Launch(const std::function<int()>& choose_port, bool can_choose_again);

  std::filesystem::path bin_dir_, folder_, data_dir_;
  int port_ = 0;
  pid_t postmaster_ = -1;
  pid_t owner_ = -1;
  std::string password_;
};

// One server for the whole test program, started on first use and stopped at
// exit. When it cannot start, every call throws the same error (so each test
// using it fails, none is skipped) without trying again.
PostgresServer& SharedPostgresServer();

}  // namespace kestrel::testing
