// Opening files that must be regular files, as every file of the share is.
// The type is looked at before the open and again on the open descriptor, and
// the open itself never waits (O_NONBLOCK), so a FIFO, a device or a folder in
// a file's place is refused at once: never read, never waited on. The last
// component is not followed (O_NOFOLLOW): the caller hands over a resolved
// path (PathMapper::Map gives one), and a link put there since is refused.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace kestrel::platform {

// Why a file could not be opened.
struct FileProblem {
  enum class Kind {
    kNone,
    kMissing,     // nothing of that name
    kFolder,      // a folder in the file's place
    kNotRegular,  // a FIFO, a device, a socket or a link in the file's place
    kUnreadable,  // there, but the system refused the open or the read
  };
  Kind kind = Kind::kNone;
  std::string why;  // "not found", "a FIFO, not a regular file", or the system's error text
};

// What a file of type `mode` (st_mode) is, for messages: "a FIFO", "a
// character device", "a folder", ...
std::string FileTypeText(mode_t mode);

// A descriptor opened read-only (or read-write), close-on-exec, in blocking
// mode again once open; -1 with `problem` set when `path` is no regular file
// or cannot be opened.
int OpenRegularFile(const std::filesystem::path& path, bool read_write, FileProblem& problem);

// The whole of the regular file `path` into `bytes`; false with `problem` set.
bool ReadRegularFile(const std::filesystem::path& path, std::string& bytes, FileProblem& problem);

}  // namespace kestrel::platform
