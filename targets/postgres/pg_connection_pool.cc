/*
 * Lends out at most a fixed number of open connections and takes them back for reuse. Take and
 * TryTake both go through Open, which prefers an idle connection to a new one, and the handle they
 * return gives its connection back when it is destroyed or assigned over. The mutex guards idle_
 * and open_; connecting and closing happen outside it. A handle keeps a plain pointer to its pool,
 * so the pool must outlive it.
 */
#include "targets/postgres/pg_connection_pool.h"

#include <utility>

#include "targets/postgres/pg_lock_waits.h"

namespace kestrel::postgres {

PooledConnection::PooledConnection(PooledConnection&& other) noexcept
    : pool_(std::exchange(other.pool_, nullptr)), connection_(std::move(other.connection_)) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& other) noexcept {
  if (this != &other) {
    GiveBack();
    pool_ = std::exchange(other.pool_, nullptr);
    connection_ = std::move(other.connection_);
  }
  return *this;
}

PooledConnection::~PooledConnection() { GiveBack(); }

void PooledConnection::GiveBack() {
  // The move empties connection_, so a second call, or a call on a moved-from handle, does
  // nothing.
  if (pool_ && connection_) pool_->GiveBack(std::move(connection_));
  pool_ = nullptr;
}

ConnectionPool::ConnectionPool(std::string address, std::optional<std::string> password, int capacity)
    : address_(std::move(address)), password_(std::move(password)), capacity_(capacity < 1 ? 1 : capacity) {}

ConnectionPool::~ConnectionPool() = default;

PooledConnection ConnectionPool::Take() {
  std::unique_lock lock(mutex_);
  returned_.wait(lock, [&] { return !idle_.empty() || open_ < capacity_; });
  return Open(lock);
}

PooledConnection ConnectionPool::TryTake() {
  std::unique_lock lock(mutex_);
  if (idle_.empty() && open_ >= capacity_) return {};
  return Open(lock);
}

// With `lock` held and a connection idle or room for one: takes it.
PooledConnection ConnectionPool::Open(std::unique_lock<std::mutex>& lock) {
  if (!idle_.empty()) {
    std::unique_ptr<Connection> connection = std::move(idle_.back());
    idle_.pop_back();
    return PooledConnection(this, std::move(connection));
  }
  // The place is counted before the lock is let go: with capacity 4 and open_ at 3, a Take
  // arriving during the connect sees 4 and waits.
  ++open_;
  lock.unlock();  // connecting takes a while: others may give back meanwhile
  try {
    auto connection = std::make_unique<Connection>(address_, ProcessApplicationName(), password_);
    SetUpTargetSession(*connection);
    return PooledConnection(this, std::move(connection));
  } catch (...) {
    // The half-made connection is already destroyed here; its place goes to one waiter.
    lock.lock();
    --open_;
    returned_.notify_one();
    throw;
  }
}

void ConnectionPool::GiveBack(std::unique_ptr<Connection> connection) {
  const bool keep = connection->idle();
  {
    std::lock_guard lock(mutex_);
    if (keep) idle_.push_back(std::move(connection));
    else --open_;
  }
  returned_.notify_one();
  // A lost connection, or one left in a transaction, closes here, unlocked.
}

void ConnectionPool::Clear() {
  // Declared outside the locked block so that the connections close after the mutex is released.
  std::vector<std::unique_ptr<Connection>> closing;
  {
    std::lock_guard lock(mutex_);
    closing.swap(idle_);
    open_ -= static_cast<int>(closing.size());
  }
  returned_.notify_all();
}

}  // namespace kestrel::postgres
