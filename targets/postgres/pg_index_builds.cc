#include "targets/postgres/pg_index_builds.h"

#include <atomic>
#include <cstdlib>
#include <thread>

namespace kestrel::postgres {

namespace {

// The statements not yet started, taken one at a time by every connection
// that builds; and what failed, by statement.
class Builds {
 public:
  explicit Builds(const std::vector<std::string>& statements)
      : statements_(statements), failures_(statements.size()) {}

  // The builds left for a connection that joins now.
  std::size_t left() const {
    const std::size_t next = next_.load();
    return failed_.load() || next >= statements_.size() ? 0 : statements_.size() - next;
  }

  // Runs builds on `connection` until none is left (or one failed);
  // `before_each` runs before each build it takes.
  template <typename BeforeEach>
  void Run(Connection& connection, BeforeEach&& before_each) {
    bool sized = false;
    for (std::size_t i; !failed_.load() && (i = next_.fetch_add(1)) < statements_.size();) {
      before_each();
      try {
        if (!sized) SizeSortMemory(connection);
        sized = true;
        connection.Execute(statements_[i]);
      } catch (...) {
        failures_[i] = std::current_exception();
        failed_ = true;
      }
    }
    if (sized && connection.idle()) {
      try {
        connection.Execute("RESET maintenance_work_mem");
      } catch (...) {
        // The connection is lost: the pool closes it.
      }
    }
  }
  void Run(Connection& connection) {
    Run(connection, [] {});
  }

  std::exception_ptr FirstFailure() const {
    std::exception_ptr first;
    for (const std::exception_ptr& failure : failures_) {
      if (failure && IsRepeatedKey(failure)) return failure;
      if (failure && !first) first = failure;
    }
    return first;
  }

 private:
  static void SizeSortMemory(Connection& connection) {
    Rows memory = connection.Query("SELECT setting::bigint FROM pg_settings WHERE name = 'maintenance_work_mem'");
    if (!memory.empty() && memory[0][0] && std::strtoll(memory[0][0]->c_str(), nullptr, 10) < kSortMemoryKiB) {
      connection.Execute("SET maintenance_work_mem = '" + std::to_string(kSortMemoryKiB) + "kB'");
    }
  }

  const std::vector<std::string>& statements_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> failed_{false};
  std::vector<std::exception_ptr> failures_;  // each written by the one connection that ran it
};

}  // namespace

bool IsRepeatedKey(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const PgError& e) {
    return e.sqlstate() == kUniqueViolation;
  } catch (...) {
  }
  return false;
}

std::exception_ptr BuildIndexes(Connection& own, ConnectionPool& pool, const std::vector<std::string>& statements) {
  Builds builds(statements);
  std::vector<std::thread> helpers;
  // Before each of its builds, the caller brings in free connections (one
  // a stream gave back, or one not yet opened) for the builds not started,
  // never more helpers than builds besides its first. A connection that
  // cannot be had, or a thread that cannot start, leaves the builds to
  // those there are.
  bool recruiting = true;
  auto recruit = [&] {
    while (recruiting && helpers.size() + 1 < statements.size() && helpers.size() < builds.left()) {
      try {
        PooledConnection connection = pool.TryTake();
        if (!connection) return;
        helpers.emplace_back([&builds, connection = std::move(connection)]() mutable { builds.Run(*connection); });
      } catch (const std::exception&) {
        recruiting = false;
      }
    }
  };
  builds.Run(own, recruit);
  for (std::thread& helper : helpers) helper.join();
  return builds.FirstFailure();
}

}  // namespace kestrel::postgres
