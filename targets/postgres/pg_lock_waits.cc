/*
 * Limits how long the target's statements wait for a lock, and turns a timeout into a message
 * naming the sessions in the way. SetUpTargetSession sets the limit on a connection; when a later
 * statement fails, RunStep asks IsLockTimeout which case it is, then throws either what LockNotHad
 * builds or the server's own reason cut to one line. LockNotHad looks for the holders on the very
 * connection that timed out, so that connection's transaction is gone afterwards.
 */
#include "targets/postgres/pg_lock_waits.h"

#include <cstdlib>

#include "platform/settings.h"

namespace kestrel::postgres {

namespace {

std::string WaitedFor() {
  const int ms = LockTimeoutMs();
  // Only whole seconds are shortened: 60000 gives "60 s", 1500 gives "1500 ms".
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

bool StartsWith(const std::string& text, std::string_view start) { return text.rfind(start, 0) == 0; }

// The server's message on one line: its first line and its detail (a list
// of dependent objects, one a line), without its hint (DROP ... CASCADE is
// never the advice), the statement's position or its context.
std::string OneLine(const std::string& message) {
  std::string out;
  bool detail = false;
  std::size_t start = 0;
  // Walks the message line by line; `detail` stays set across the lines that continue a DETAIL,
  // until a HINT, CONTEXT, LINE or QUERY line clears it. "a\nDETAIL:  b\nc\nHINT:  d" gives "a; b;
  // c".
  for (bool first = true; start <= message.size(); first = false) {
    std::size_t end = message.find('\n', start);
    if (end == std::string::npos) end = message.size();
    std::string text = message.substr(start, end - start);
    // At the last line this becomes size + 1, which ends the loop.
    start = end + 1;
    if (first) {
      out = text;
    } else if (StartsWith(text, "DETAIL:")) {
      detail = true;
      // 7 is the length of "DETAIL:"; the spaces after it are skipped.
      const std::size_t from = text.find_first_not_of(' ', 7);
      if (from != std::string::npos) out += "; " + text.substr(from);
    } else if (StartsWith(text, "HINT:") || StartsWith(text, "CONTEXT:") || StartsWith(text, "LINE ") ||
               StartsWith(text, "QUERY:")) {
      detail = false;
    } else if (detail && !text.empty()) {
      out += "; " + text;
    }
  }
  return out;
}

}  // namespace

int LockTimeoutMs() {
  if (auto given = platform::GetEnvironment("KESTREL_TEST_LOCK_TIMEOUT_MS")) {
    const long ms = std::strtol(given->c_str(), nullptr, 10);
    // Text that is no number parses as 0 and falls through to the default, as does a value above
    // it, so the variable can only shorten the wait.
    if (ms > 0 && ms <= kLockTimeoutMs) return static_cast<int>(ms);
  }
  return kLockTimeoutMs;
}

void SetUpTargetSession(Connection& connection) {
  connection.Execute("SET lock_timeout = " + std::to_string(LockTimeoutMs()) +
                     "; SET standard_conforming_strings = on");
}

bool IsLockTimeout(const PgError& error) { return error.sqlstate() == "55P03"; }

PgError LockNotHad(Connection& connection, const std::string& schema, const std::string& table,
                   const PgError& timeout) {
  const std::string what = table.empty() ? "A table of the schema " + schema : "The table " + schema + "." + table;
  std::string text = what + " could not be locked within " + WaitedFor();
  Rows holders;
  if (!connection.in_copy()) {
    // After an error the server refuses every query in the open transaction until it is rolled
    // back, so the lookup below would fail without this.
    connection.RollbackQuietly();
    try {
      // Locks granted on the table to sessions other than this process's
      // (whose waits on one another are not the cause).
      holders = connection.Query(
          "SELECT DISTINCT c.relname, l.pid, coalesce(a.application_name, '') FROM pg_locks l "
          "JOIN pg_class c ON c.oid = l.relation JOIN pg_namespace n ON n.oid = c.relnamespace "
          "LEFT JOIN pg_stat_activity a ON a.pid = l.pid "
          "WHERE l.locktype = 'relation' AND l.granted AND l.pid <> pg_backend_pid() "
          "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
          "AND coalesce(a.application_name, '') <> $1 AND n.nspname = $2 AND ($3 = '' OR c.relname = $3) "
          "AND c.relkind IN ('r', 'p', 'v', 'm') ORDER BY 1, 2",
          {ProcessApplicationName(), schema, table});
    } catch (const PgError&) {
      // The holders stay unnamed; the timeout is still told.
    }
  }
  if (holders.empty()) {
    text += " (no session other than this run's own holds a lock on it now)";
  } else {
    text += holders.size() == 1 ? ": another session holds a lock on " : ": other sessions hold locks on ";
    if (!table.empty()) text += "it, ";
    for (std::size_t i = 0; i < holders.size(); ++i) {
      if (i > 0) text += ", ";
      // With no table given, the holders may be on different tables, so each is named with its
      // own.
      if (table.empty()) text += schema + "." + holders[i][0].value_or("") + " ";
      text += "server process " + holders[i][1].value_or("?") + " (application_name \"" + holders[i][2].value_or("") +
              "\")";
    }
  }
  // Keeps the SQLSTATE, so IsLockTimeout still holds for the new error.
  return PgError(timeout.sqlstate(), text);
}

void RunStep(Connection& connection, const std::string& sql, const std::string& what, const std::string& schema,
             const std::string& table) {
  if (sql.empty()) return;
  try {
    connection.Execute(sql);
  } catch (const PgError& e) {
    if (IsLockTimeout(e)) throw LockNotHad(connection, schema, table, e);
    // Passes on whether the connection itself failed, which the new text alone would not tell a
    // caller.
    throw PgError(e.sqlstate(), what + ": " + OneLine(e.what()), e.kind() == exporter::TargetError::Kind::kConnection);
  }
}

}  // namespace kestrel::postgres
