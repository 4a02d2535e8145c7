/*
 * Flushes a file, renames it and flushes the target's folder, stopping at the first error.
 */
#include "platform/durable_rename.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrel::platform {

namespace {

std::error_code Sync(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return {errno, std::generic_category()};
  std::error_code ec;
  // errno is saved before close, which may overwrite it.
  if (::fsync(fd) != 0) ec = {errno, std::generic_category()};
  ::close(fd);
  return ec;
}

}  // namespace

std::error_code DurableRename(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (std::error_code ec = Sync(from, O_RDONLY)) return ec;
  std::error_code ec;
  std::filesystem::rename(from, to, ec);
  if (ec) return ec;
  std::filesystem::path folder = to.parent_path();
  // A bare name such as "a.db" has an empty parent, which open rejects.
  if (folder.empty()) folder = ".";
  // An error here comes after the rename: `from` is already gone.
  return Sync(folder, O_RDONLY | O_DIRECTORY);
}

}  // namespace kestrel::platform
