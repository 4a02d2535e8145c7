/*
 * Opens a path only when it is a regular file, and reads such a file whole. Each refusal ends in
 * Refuse, which fills the caller's FileProblem and gives false, so a check can set the reason and
 * return in one statement. ReadRegularFile builds on OpenRegularFile and reports through the same
 * FileProblem, whose kind stays kNone on success.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrel::platform {

namespace {

using Kind = FileProblem::Kind;

bool Refuse(FileProblem& problem, Kind kind, std::string why) {
  problem.kind = kind;
  problem.why = std::move(why);
  return false;
}

bool RefuseErrno(FileProblem& problem, int error) {
  if (error == ENOENT || error == ENOTDIR) return Refuse(problem, Kind::kMissing, "not found");
  // With O_NOFOLLOW, open fails with ELOOP on a link, so a link that appeared after the lstat gets
  // the same kind as one that CheckType sees.
  if (error == ELOOP) return Refuse(problem, Kind::kNotRegular, "a symbolic link, not a regular file");
  return Refuse(problem, Kind::kUnreadable, std::strerror(error));
}

// True for a regular file; otherwise false with `problem` naming what it is.
bool CheckType(mode_t mode, FileProblem& problem) {
  if (S_ISREG(mode)) return true;
  if (S_ISDIR(mode)) return Refuse(problem, Kind::kFolder, "a folder, not a regular file");
  return Refuse(problem, Kind::kNotRegular, FileTypeText(mode) + ", not a regular file");
}

}  // namespace

std::string FileTypeText(mode_t mode) {
  return S_ISREG(mode)    ? "a regular file"
         : S_ISDIR(mode)  ? "a folder"
         : S_ISFIFO(mode) ? "a FIFO"
         : S_ISCHR(mode)  ? "a character device"
         : S_ISBLK(mode)  ? "a block device"
         : S_ISSOCK(mode) ? "a socket"
         : S_ISLNK(mode)  ? "a symbolic link"
                          : "a special file";
}

int OpenRegularFile(const std::filesystem::path& path, bool read_write, FileProblem& problem) {
  // Cleared first: the kNone test after the fstat relies on it.
  problem = {};
  struct stat st;
  // lstat, as the open below does not follow a last link either. Looking
  // first means a device is never opened at all.
  if (::lstat(path.c_str(), &st) != 0) {
    RefuseErrno(problem, errno);
    return -1;
  }
  if (!CheckType(st.st_mode, problem)) return -1;
  int fd = ::open(path.c_str(), (read_write ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    RefuseErrno(problem, errno);
    return -1;
  }
  // Something else may have taken the name between the look and the open.
  if (::fstat(fd, &st) != 0 || !CheckType(st.st_mode, problem)) {
    // kNone here means that fstat itself failed, as CheckType would have set a kind. This comes
    // before the close, which may change errno.
    if (problem.kind == Kind::kNone) RefuseErrno(problem, errno);
    ::close(fd);
    return -1;
  }
  // The flags are read first so that clearing O_NONBLOCK leaves the others as they are.
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool ReadRegularFile(const std::filesystem::path& path, std::string& bytes, FileProblem& problem) {
  int fd = OpenRegularFile(path, false, problem);
  if (fd < 0) return false;
  // Cleared only after the open succeeded: a failed open leaves the caller's bytes alone, while a
  // failed read leaves the part read so far.
  bytes.clear();
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int error = errno;
      ::close(fd);
      return RefuseErrno(problem, error);
    }
    if (n == 0) break;
    // A read may give fewer bytes than asked for; only 0 means the end.
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

}  // namespace kestrel::platform
