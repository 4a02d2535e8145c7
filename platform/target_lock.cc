#include "platform/target_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrel::platform {

std::optional<TargetLock> TargetLock::Take(const std::filesystem::path& target, std::string& why) {
  const std::filesystem::path path = target.string() + ".lock";
  // The lock file may be replaced between its open and its lock by a run
  // that ends and removes it: a lock taken on a file that is no longer at
  // `path` is taken again on the new one.
  for (int attempt = 0; attempt < 8; ++attempt) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      why = "The lock " + path.string() + " of the target cannot be made: " + std::strerror(errno);
      return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      char pid[32] = {};
      ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
      ::close(fd);
      if (error == EWOULDBLOCK) {
        std::string holder = n > 0 ? std::string(pid, static_cast<std::size_t>(n)) : std::string("unknown");
        while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
        why = target.string() + " is being written by process " + holder;
      } else {
        why = "The lock " + path.string() + " of the target cannot be taken: " + std::strerror(error);
      }
      return std::nullopt;
    }
    struct stat held {}, now {};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev) {
      const std::string pid = std::to_string(::getpid()) + "\n";
      if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // The lock holds without the number in its file.
      }
      return TargetLock(path, fd);
    }
    ::close(fd);
  }
  why = "The lock " + path.string() + " of the target keeps changing";
  return std::nullopt;
}

TargetLock::TargetLock(TargetLock&& other) noexcept : path_(std::move(other.path_)), fd_(other.fd_) { other.fd_ = -1; }

TargetLock::~TargetLock() {
  if (fd_ < 0) return;
  // Removed while still held, so no other run takes a lock on a file that goes away.
  ::unlink(path_.c_str());
  ::close(fd_);
}

}  // namespace kestrel::platform
