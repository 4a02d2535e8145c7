// The connections of a target to its server apart from the one that holds
// the schema's lock: those of the row streams and of the tables' ends (their
// refusals and index builds), at most `capacity` open at once (the run's
// --jobs), kept open when idle until the run ends. Each is set up as the
// target's connections are (pg_lock_waits.h).
//
// A user takes one with Take, which waits while all are taken, and holds at
// most one so (a worker that holds one and waited for a second could wait
// for ever); more only with TryTake, which never waits. A connection comes
// back when its PooledConnection ends: kept for the next user when it is up
// and has no transaction open, else closed, and its place freed.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "targets/postgres/pg_connection.h"

namespace kestrel::postgres {

class ConnectionPool;

// A connection taken from the pool, given back when this ends.
class PooledConnection {
 public:
  PooledConnection() = default;
  PooledConnection(PooledConnection&& other) noexcept;
  PooledConnection& operator=(PooledConnection&& other) noexcept;
  ~PooledConnection();

  explicit operator bool() const { return connection_ != nullptr; }
  Connection& operator*() const { return *connection_; }
  Connection* operator->() const { return connection_.get(); }

 private:
  friend class ConnectionPool;
  PooledConnection(ConnectionPool* pool, std::unique_ptr<Connection> connection)
      : pool_(pool), connection_(std::move(connection)) {}
  void GiveBack();

  ConnectionPool* pool_ = nullptr;
  std::unique_ptr<Connection> connection_;
};

class ConnectionPool {
 public:
  ConnectionPool(std::string address, std::optional<std::string> password, int capacity);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // An idle connection, or a new one while fewer than `capacity` are open,
  // else waits for one to come back. Throws PgError when a new one cannot
  // be opened.
  PooledConnection Take();
  // As Take, but without waiting: empty when all are taken.
  PooledConnection TryTake();
  // Closes the idle connections (those taken close as they come back).
  void Clear();

  int capacity() const { return capacity_; }

 private:
  friend class PooledConnection;
  PooledConnection Open(std::unique_lock<std::mutex>& lock);
  void GiveBack(std::unique_ptr<Connection> connection);

  std::string address_;
  std::optional<std::string> password_;
  const int capacity_;
  std::mutex mutex_;
  std::condition_variable returned_;
  int open_ = 0;  // idle and taken, and those being opened
  std::vector<std::unique_ptr<Connection>> idle_;
};

}  // namespace kestrel::postgres
