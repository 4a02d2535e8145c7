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

#include "export/target_error.h"

namespace kestrel::postgres {

// The one error of this target, a TargetError: the transfer decides by its
// kind, which is decided here once (ErrorKind), from the SQLSTATE when the
// server gave one and from the state of the connection:
//
//   kConnection   the connection is lost: PQstatus is bad, or libpq gave
//                 no result; class 08 (connection exception), 57P01 admin
//                 shutdown, 57P02 crash shutdown, 57P03 cannot connect now
//   kInputOutput  class 53 (insufficient resources: disk full, out of
//                 memory, too many connections), class 58 (system error)
//   kBusy         55P03 lock not available, 40P01 deadlock detected, 57014
//                 query cancelled (a statement timeout)
//   kSchema       class 42 (syntax or access rule: 42501 permission denied,
//                 42P01 undefined table, ...), and the target's own checks
//                 of the schema and the database (SchemaCheck)
//   kInputOutput  anything else (23505 a duplicate key, ...)
//
// A connection that cannot be opened is 08001, kConnection: libpq gives a
// failed connect no SQLSTATE. A second run's hold on the schema is
// TargetBusy (pg_schema_swap.h), of kind kBusy. Whatever else fails inside
// a call of the transfer (memory, a thread that cannot start) becomes a
// TargetError of kind kInputOutput at the target's edge (AsTargetError).
exporter::TargetError::Kind ErrorKind(std::string_view sqlstate, bool connection_lost);

class PgError : public exporter::TargetError {
 public:
  // A failure the server or libpq reported, with the server's SQLSTATE
  // ("" when it gave none).
  PgError(std::string sqlstate, const std::string& message, bool connection_lost = false)
      : TargetError(ErrorKind(sqlstate, connection_lost), message), sqlstate_(std::move(sqlstate)) {}
  // A check of the target's own that the schema or the database fails
  // (a load schema not made by this program, a database not in UTF8).
  static PgError SchemaCheck(const std::string& message) { return PgError(Kind::kSchema, message); }

  const std::string& sqlstate() const { return sqlstate_; }

 private:
  PgError(Kind kind, const std::string& message) : TargetError(kind, message) {}
  std::string sqlstate_;
};

// Runs `work` and gives what it gives; a failure that is not a TargetError
// already becomes one of kind kInputOutput with its text, so that a call of
// the transfer into this target throws nothing else.
template <typename Work>
decltype(auto) AsTargetError(Work&& work) {
  try {
    return work();
  } catch (const exporter::TargetError&) {
    throw;
  } catch (const std::exception& e) {
    throw exporter::TargetError(exporter::TargetError::Kind::kInputOutput, e.what());
  }
}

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
// "SCHEMA"."NAME", each quoted.
std::string QualifiedName(std::string_view schema, std::string_view name);
// A single-quoted SQL text literal for the few statements that take no
// parameters (COMMENT ON): quotes doubled, backslashes kept as they are
// (every connection of the target sets standard_conforming_strings on:
// SetUpTargetSession, pg_lock_waits.h).
std::string QuoteText(std::string_view text);

// A text[] value for a parameter ($1::text[]): each item double-quoted,
// its quotes and backslashes escaped, as array input reads them.
std::string TextArray(const std::vector<std::string>& items);

// What pg_stat_activity shows for every connection of this process:
// kApplicationPrefix and the process id.
inline constexpr std::string_view kApplicationPrefix = "kestrel-explorer process ";
std::string ProcessApplicationName();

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
  // Runs `sql` in one transaction of its own; when it fails, the
  // transaction is rolled back before the PgError is thrown.
  void ExecuteInTransaction(const std::string& sql);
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
  // Rolls back the transaction open, if any; a failure to is left unsaid
  // (the connection is then lost, and with it the transaction).
  void RollbackQuietly();
  // Whether the connection is up and has no transaction open (so another
  // user may have it).
  bool idle() const;

  std::string Parameter(const char* name) const;  // a server parameter (server_encoding, ...)
  int backend_pid() const;

 private:
  [[noreturn]] void Fail(PGresult* result, const std::string& what);
  PGconn* conn_ = nullptr;
  bool in_copy_ = false;
};

}  // namespace kestrel::postgres
