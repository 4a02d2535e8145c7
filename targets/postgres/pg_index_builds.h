// The index builds of a loaded table, side by side on at most as many
// connections as the pool holds (the run's --jobs): the caller's own, and
// those the pool has free as the builds go (taken without waiting, so that
// the ends of two tables never wait for each other, and a stream that
// starts meanwhile waits at most for one build). Each connection sorts in
// at least kSortMemoryKiB while it builds.
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "targets/postgres/pg_connection_pool.h"

namespace kestrel::postgres {

// The memory an index build sorts in (maintenance_work_mem), unless the
// server gives more: 256 MiB sorts the 1,000,000 rows of the demo in memory.
inline constexpr long long kSortMemoryKiB = 256 * 1024;

// Runs `statements` (each builds one index) on `own` and connections of
// `pool`; once one fails no other starts. The first failure, a repeated key
// (kUniqueViolation) before any other, once all have ended; none when all
// were built.
std::exception_ptr BuildIndexes(Connection& own, ConnectionPool& pool, const std::vector<std::string>& statements);

// Whether `failure` is the server's refusal of a repeated key.
bool IsRepeatedKey(const std::exception_ptr& failure);

}  // namespace kestrel::postgres
