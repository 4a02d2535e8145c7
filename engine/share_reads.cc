/*
 * Tallies reads under one mutex, so threads can report at once and the total matches the per-file
 * sums.
 */
#include "engine/share_reads.h"

namespace kestrel::engine {

ShareReads& ShareReads::Process() {
  static ShareReads reads;
  return reads;
}

void ShareReads::Add(const std::string& path, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  ++total_.calls;
  total_.bytes += bytes;
  // A new path starts at zero; its first spelling stays the key.
  Count& file = by_file_[path];
  ++file.calls;
  file.bytes += bytes;
}

ShareReads::Count ShareReads::Total() const {
  std::lock_guard lock(mutex_);
  return total_;
}

std::map<std::string, ShareReads::Count, platform::NoCaseLess> ShareReads::ByFile() const {
  std::lock_guard lock(mutex_);
  // Copied under the lock, so later reads leave the caller's map unchanged.
  return by_file_;
}

void ShareReads::Reset() {
  std::lock_guard lock(mutex_);
  total_ = {};
  by_file_.clear();
}

}  // namespace kestrel::engine
