// The lock that keeps two runs from writing one target: an advisory lock
// (flock) on TARGET.lock beside it, held for the whole run, whose file names
// the process that holds it. A lock that a process left behind when it died
// holds nothing: the kernel releases it with the process.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kestrel::platform {

class TargetLock {
 public:
  // Takes the lock of `target`; nothing, with the reason in `why` ("TARGET
  // is being written by process N", or why the lock file cannot be made).
  static std::optional<TargetLock> Take(const std::filesystem::path& target, std::string& why);
  TargetLock(TargetLock&& other) noexcept;
  TargetLock& operator=(TargetLock&&) = delete;
  TargetLock(const TargetLock&) = delete;
  ~TargetLock();  // releases it and removes the lock file

  const std::filesystem::path& path() const { return path_; }

 private:
  TargetLock(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_ = -1;
};

}  // namespace kestrel::platform
