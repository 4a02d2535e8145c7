/*
 * Makes local copies of the tables' files in table order on a thread of its own, while the caller
 * waits for a table, reads its copy and releases it. The slots and released_ are shared under
 * mutex_. One condition variable carries both signals: a copy is ready, or a release has made
 * room.
 */
#include "export/share_copies.h"

#include <chrono>

namespace kestrel::exporter {

ShareCopies::ShareCopies(const engine::cBusinessBasic& engine, std::vector<std::vector<std::string>> names,
                         std::filesystem::path folder, std::size_t in_hand, engine::SnapshotOptions options)
    : names_(std::move(names)),
      folder_(std::move(folder)),
      in_hand_(std::max<std::size_t>(1, in_hand)),
      options_(std::move(options)),
      engine_(engine.Twin(silent_)),
      slots_(names_.size()) {
  // Points at this object's own flag, so a copy under way can see the destructor's stop.
  options_.stop = &stop_;
  thread_ = std::thread([this] { Run(); });
}

ShareCopies::~ShareCopies() {
  stop_ = true;
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ShareCopies::Run() {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    {
      // Copies stay within in_hand_ tables of the first one not yet released,
      // or, of small tables, within kAheadBytes of copies beyond it.
      std::unique_lock lock(mutex_);
      // With in_hand_ 2 and nothing released, tables 0 and 1 are copied at once; table 2 waits for
      // a release unless the copies after table 0 hold under 64 MiB.
      changed_.wait(lock, [&] { return stop_ || i < released_ + in_hand_ || AheadBytes() < kAheadBytes; });
      if (stop_) return;
      if (slots_[i].released) continue;
    }
    std::optional<engine::ShareSnapshot> snapshot;
    std::exception_ptr error;
    try {
      snapshot.emplace(engine::ShareSnapshot::Take(*engine_, names_[i], folder_, options_));
    } catch (...) {
      error = std::current_exception();
    }
    {
      std::lock_guard lock(mutex_);
      Slot& slot = slots_[i];
      // A table released during its copying keeps nothing: the local snapshot goes at the end of
      // this pass.
      if (!slot.released) {
        slot.snapshot = std::move(snapshot);
        slot.error = error;
      }
      slot.ready = true;
    }
    changed_.notify_all();
    if (stop_) return;
  }
}

std::uint64_t ShareCopies::AheadBytes() const {
  std::uint64_t bytes = 0;
  for (std::size_t i = released_ + 1; i < slots_.size(); ++i) {
    if (slots_[i].snapshot) bytes += slots_[i].snapshot->bytes_copied();
  }
  return bytes;
}

bool ShareCopies::Ready(std::size_t i) {
  std::lock_guard lock(mutex_);
  return slots_.at(i).ready;
}

bool ShareCopies::WaitFor(std::size_t i, const std::function<bool()>& between) {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return slots_.at(i).ready; })) return true;
    }
    // Called without the lock, so it may use this object's other methods.
    if (between && !between()) return false;
  }
}

const engine::ShareSnapshot& ShareCopies::Get(std::size_t i) {
  std::lock_guard lock(mutex_);
  Slot& slot = slots_.at(i);
  if (slot.error) std::rethrow_exception(slot.error);
  return *slot.snapshot;
}

void ShareCopies::Release(std::size_t i) {
  std::optional<engine::ShareSnapshot> gone;
  {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_.at(i);
    slot.released = true;
    gone = std::move(slot.snapshot);
    // A moved-from optional still counts as filled; emptying it keeps AheadBytes from counting it.
    slot.snapshot.reset();
    while (released_ < slots_.size() && slots_[released_].released) ++released_;
  }
  changed_.notify_all();
  // The copy's files are removed here, outside the lock.
}

}  // namespace kestrel::exporter
