// One connection to a PostgreSQL server through libpq, used by one thread at
// a time: statements with their values passed apart from the SQL text (never
// spliced into it), and COPY ... FROM STDIN for rows.
//
// The server is named by a libpq connection string or URI; the usual PG*
// environment variables and ~/.pgpass apply. A password written into the
// address itself is refused (CheckTargetAddress): it would show in the
// process list, the shell's history and every message that names the target.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::postgres {

// The server's error, with its SQLSTATE (e.g. "23505" for a duplicate key)
// when the server gave one.
class PgError : public std::runtime_error {
 public:
  PgError(std::string sqlstate, const std::string& message) : std::runtime_error(message), sqlstate_(std::move(sqlstate)) {}
  const std::string& sqlstate() const { return sqlstate_; }

 private:
  std::string sqlstate_;
};

inline constexpr const char* kUniqueViolation = "23505";

// Whether `target` names a PostgreSQL server (postgresql:// or postgres://).
bool IsPostgresAddress(std::string_view target);

// The address checked without connecting: "" when libpq reads it and it holds
// no password, else why it is refused.
std::string CheckTargetAddress(const std::string& address);

// The address as messages show it: user@host:port/database from its parts
// (never a password).
std::string ShownAddress(const std::string& address);

// Double-quoted SQL identifier, quotes doubled.
std::string QuoteName(std::string_view name);
// A single-quoted SQL text literal for the few statements that take no
// parameters (COMMENT ON): quotes doubled, backslashes kept as they are
// (standard_conforming_strings is on in every supported server).
std::string QuoteText(std::string_view text);

using Rows = std::vector<std::vector<std::optional<std::string>>>;

class Connection {
 public:
  // Connects (throws PgError with libpq's reason); `application_name` is
  // what pg_stat_activity shows for it. `password`, when given, goes to
  // libpq as its own connection parameter (the window asks for it), never
  // into the address or a message.
  Connection(const std::string& address, const std::string& application_name,
             const std::optional<std::string>& password = std::nullopt);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs `sql` (one or more statements without parameters).
  void Execute(const std::string& sql);
  // Runs one statement with text parameters ($1, $2, ...; nothing is NULL)
  // and returns its rows as text.
  Rows Query(const std::string& sql, const std::vector<std::optional<std::string>>& parameters = {});

  // COPY table FROM STDIN (text format): Begin, Put the lines, End.
  void BeginCopy(const std::string& copy_statement);
  void PutCopyData(std::string_view data);
  void EndCopy();
  // Ends a COPY in progress with an error, so the connection can be used again.
  void AbortCopy(const std::string& why);
  bool in_copy() const { return in_copy_; }

  std::string Parameter(const char* name) const;  // a server parameter (server_encoding, ...)
  int backend_pid() const;
  PGconn* raw() { return conn_; }

 private:
  [[noreturn]] void Fail(PGresult* result, const std::string& what);
  PGconn* conn_ = nullptr;
  bool in_copy_ = false;
};

}  // namespace kestrel::postgres
