// The local copies of the share's files that a run's tables are read from
// when the share is reached over a network (engine/share_snapshot.h), made
// ahead of the walks on a thread of their own, with an engine of their own,
// so that copying the next tables overlaps writing this one. At most
// `in_hand` tables' copies exist at once (the table in hand and those after
// it), or more small ones, as long as the copies beyond the table in hand
// hold at most kAheadBytes; each is removed once its table has ended.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/business_basic.h"
#include "engine/share_snapshot.h"

namespace kestrel::exporter {

class ShareCopies {
 public:
  // `names[i]`: the logical names of table i's files; the copies are made
  // below `folder`. Made on the thread of `engine`, which it twins.
  ShareCopies(const engine::cBusinessBasic& engine, std::vector<std::vector<std::string>> names,
              std::filesystem::path folder, std::size_t in_hand, engine::SnapshotOptions options = {});
  ~ShareCopies();  // stops the copying and removes every copy
  ShareCopies(const ShareCopies&) = delete;
  ShareCopies& operator=(const ShareCopies&) = delete;

  // Whether table i's copy is made, or could not be.
  bool Ready(std::size_t i);
  // Waits until Ready(i), calling `between` every so often; false when
  // `between` says to stop waiting (it returns false).
  bool WaitFor(std::size_t i, const std::function<bool()>& between);
  // Table i's copy (Ready(i) true); throws the error that making it met.
  const engine::ShareSnapshot& Get(std::size_t i);
  // Table i has ended: its copy is removed, and a later table's may be made.
  void Release(std::size_t i);

 private:
  struct Slot {
    std::optional<engine::ShareSnapshot> snapshot;
    std::exception_ptr error;
    bool ready = false;
    bool released = false;
  };
  void Run();
  // Bytes of the copies made beyond the table in hand (under mutex_).
  std::uint64_t AheadBytes() const;
  static constexpr std::uint64_t kAheadBytes = 64ull << 20;

  std::vector<std::vector<std::string>> names_;
  std::filesystem::path folder_;
  std::size_t in_hand_;
  engine::SnapshotOptions options_;
  engine::SilentFrontEnd silent_;
  std::unique_ptr<engine::cBusinessBasic> engine_;  // the copier's own
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Slot> slots_;
  std::size_t released_ = 0;  // tables released, in order: the copier stays within in_hand_ of it
  std::thread thread_;
};

}  // namespace kestrel::exporter
