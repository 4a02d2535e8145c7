// How long a statement of the target waits for a lock another session holds,
// and what the run says when that time is up.
//
// Every connection of the target sets lock_timeout (SetUpTargetSession).
// Without it a report's transaction left open on a table of the schema (the
// swap needs each table it replaces alone), or a session that locked a table
// of the load schema, would keep the run waiting without a word, for ever.
// A lock not had in time is a PgError of kind kBusy (55P03): during the run
// it ends the run as a fault of the target, in the swap nothing is replaced.
// Its message names the table and the sessions that hold a lock on it
// (their server process and application_name), so that the person knows
// whom to ask.
#pragma once

#include <string>

#include "targets/postgres/pg_connection.h"

namespace kestrel::postgres {

// 60 s: far longer than the run's own connections keep one another waiting
// (a widening waits for the batches other streams have open, a few seconds
// of rows each), and short enough that a nightly job that waits on someone
// ends, with a message, in the same night.
inline constexpr int kLockTimeoutMs = 60000;

// kLockTimeoutMs, or the milliseconds KESTREL_TEST_LOCK_TIMEOUT_MS gives
// (the tests shorten it).
int LockTimeoutMs();

// What each connection of the target sets once it is open: lock_timeout,
// and standard_conforming_strings on (QuoteText's literals rely on it,
// whatever the server's default).
void SetUpTargetSession(Connection& connection);

// Whether `error` is a lock not had within the lock timeout.
bool IsLockTimeout(const PgError& error);

// The error for a lock on the table `table` of `schema` (any table of the
// schema when `table` is empty) not had in time, naming the sessions other
// than this process's that hold one on it, as `connection` finds them (its
// failed transaction, if any, is rolled back first).
PgError LockNotHad(Connection& connection, const std::string& schema, const std::string& table, const PgError& timeout);

// Runs `sql` on `connection` as one step of a larger piece of work (the
// swap): a failure is thrown again as "`what`: the server's reason" (its
// message and detail on one line, without its hint), a lock timeout as
// LockNotHad of `table` of `schema`. An empty `sql` is no step.
void RunStep(Connection& connection, const std::string& sql, const std::string& what, const std::string& schema,
             const std::string& table);

// Runs `work`; a lock timeout in it is thrown again as LockNotHad says.
template <typename Work>
decltype(auto) NamingLockHolders(Connection& connection, const std::string& schema, const std::string& table,
                                 Work&& work) {
  try {
    return work();
  } catch (const PgError& e) {
    if (!IsLockTimeout(e)) throw;
    throw LockNotHad(connection, schema, table, e);
  }
}

}  // namespace kestrel::postgres
