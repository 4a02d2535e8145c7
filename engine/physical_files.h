// Physical files: data files on the share, opened once per path, read and
// written at 0-based byte offsets or in 512-byte blocks (block n at n * 512).
//
// A name without a backslash is a file of the system link directory,
// "\\" + server + "\VALDLNK\" + name. Paths are Windows paths; the path mapper
// turns them into local ones when a file is opened. Keys of the open-file
// table are full paths, compared without regard to letter case. At most 255
// files are open at once, the size of the file-number pool.
//
// Reading alone never opens a file for writing (an export only reads the
// share): a file opens read-only, and only a write (iWriteFile, which every
// engine operation that writes goes through) reopens it read-write, at the
// same descriptor. Only regular files below the share open: a path that leads out
// of it, a FIFO, a device or a folder counts as a file that cannot be opened,
// and the reason is kept for messages (WhyNotOpened).
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/error.h"
#include "engine/keyed_table.h"
#include "platform/path_mapper.h"
#include "platform/text_compare.h"

namespace kestrel::platform {
struct FileProblem;
}

namespace kestrel::engine {

class cSystem;

inline constexpr std::int32_t kBlockSize = 512;
inline constexpr int kMaxOpenFiles = 255;

// A 0-based file offset worked out in 64 bits from a record, node or block
// number. The business system's file calls take 32-bit signed offsets: one
// outside them is error 6 from `source`.
inline std::int32_t FileOffset32(std::int64_t offset, std::string_view source) {
  if (offset > std::numeric_limits<std::int32_t>::max() || offset < std::numeric_limits<std::int32_t>::min())
      [[unlikely]] {
    ThrowOverflow(std::string(source));
  }
  return static_cast<std::int32_t>(offset);
}

// An open physical file.
class cOpenFile {
 public:
  cOpenFile(std::int32_t file_number, std::string path, std::int32_t position, int descriptor);
  ~cOpenFile();
  cOpenFile(const cOpenFile&) = delete;
  cOpenFile& operator=(const cOpenFile&) = delete;

  std::int32_t vbFileNumber;  // 1 to 255 while open, 0 once closed
  std::string Path;           // full Windows path; also the key in the table
  std::int32_t Position;      // offset of a write that gives none (-1)

  bool is_open() const { return descriptor_ >= 0; }
  int descriptor() const { return descriptor_; }
  // A number that no other open of this process has (never 0), so that a file
  // is told from one opened later at the same address.
  std::uint64_t serial() const { return serial_; }
  void Close();
  // Counts the reads made through this file (tests check the engine's read budget).
  std::uint64_t reads() const { return reads_; }
  std::uint64_t bytes_read() const { return bytes_read_; }
  void CountRead(std::uint64_t bytes) {
    ++reads_;
    bytes_read_ += bytes;
  }
  // Whether it is the share's file, not a local copy of it (share_snapshot.h).
  bool on_share = true;

 private:
  int descriptor_;
  std::uint64_t serial_;
  std::uint64_t reads_ = 0;
  std::uint64_t bytes_read_ = 0;
};

using OpenFileRef = std::shared_ptr<cOpenFile>;

// The open-file table: the open files in insertion order, keyed by their paths.
class cOpenFiles {
 public:
  cOpenFiles() = default;
  ~cOpenFiles();  // closes every file still in it
  cOpenFiles(const cOpenFiles&) = delete;
  cOpenFiles& operator=(const cOpenFiles&) = delete;

  // Registers a new file under `key`, which no open file has (the caller
  // looked it up first).
  OpenFileRef Add(std::int32_t file_number, const std::string& path, std::int32_t position,
                  int descriptor, const std::string& key);
  // The file under `key`, or null when the key is absent.
  OpenFileRef Find(std::string_view key) const;
  // The file at 1-based place `index`; null outside 1 .. Count().
  OpenFileRef At(std::int32_t index) const;
  std::int32_t Count() const { return files_.Count(); }
  void Remove(std::string_view key) { files_.Remove(key); }

  // A free file number (1 to 255), 0 when all are taken.
  std::int32_t FreeFileNumber() const;

 private:
  KeyedTable<OpenFileRef> files_;
};

class PhysicalFiles;

// A read-ahead window over one file for a reader that goes through it mostly
// forwards (the export reads a table's records in key order, which is often
// file order). A read inside the window is a copy; a read that starts at most
// kNear past the end of the one before refills the window with one large
// read; any other read goes to the file directly, for itself alone. A file of
// at most kWholeFile bytes is read whole at its first read, so that its
// records cost one read in any order.
// The window is the caller's and lives as long as the caller wants its bytes.
// It knows its file by the file's serial, not its address: a file opened where
// a closed one stood is read afresh.
class ReadAhead {
 public:
  static constexpr std::size_t kWindow = 64 * 1024;
  static constexpr std::int64_t kNear = 16 * 1024;
  static constexpr std::int64_t kWholeFile = 1024 * 1024;
  void Read(PhysicalFiles& files, const OpenFileRef& file, std::string& out, std::int64_t position);
  void Clear() { file_ = 0; sized_ = 0; }
  // The size of a file small enough to be read whole at its first read; -1
  // for any other.
  static std::int64_t WholeSize(const cOpenFile& file);

 private:
  std::uint64_t file_ = 0;  // serial of the file the window holds bytes of; 0: none
  std::int64_t start_ = 0;
  std::int64_t last_end_ = -1;   // end of the previous read
  std::string window_;
  std::uint64_t sized_ = 0;           // serial of the file whose size was looked at
  bool whole_ = false;                // it is small enough to be read whole
};

// The physical-file layer of one engine.
class PhysicalFiles {
 public:
  PhysicalFiles(const cSystem& system, const platform::PathMapper& paths);

  // iOpenFile: the open record of the file, opening (read-only) and
  // registering it when needed; null when it does not exist or cannot be
  // opened. A bare name is completed to its full path in `file_name`.
  OpenFileRef iOpenFile(std::string& file_name);
  // A file of the share read whole and closed again at once (directory
  // files); false when it cannot be read, the reason kept as for iOpenFile.
  bool ReadWholeFile(const std::string& full_path, std::string& bytes);
  // Why the last open or whole read of `full_path` was refused (the path
  // leads out of the share, names no regular file, the system said no): a
  // sentence naming the path; empty when it succeeded, the file is simply not
  // there, or it was never tried.
  std::string WhyNotOpened(std::string_view full_path) const;
  // iReadFile: `bytes_to_read` bytes at 0-based `position`; what lies past the
  // end of the file stays spaces. Null file: error 91.
  std::string iReadFile(const OpenFileRef& file, std::int32_t bytes_to_read, std::int32_t position);
  // Reads into `out` (its size is the count) at a 64-bit offset checked to fit
  // 32 bits (error 6); the per-record paths use this with a reused buffer.
  void ReadInto(const OpenFileRef& file, std::string& out, std::int64_t position);
  // iWriteFile: writes all of `data` at `position`, or at the record's stored
  // Position when `position` is -1, reopening the file read-write first when
  // it is open read-only (error 75 when that is refused, or when its path now
  // names another file). Null file: error -10 "OpenFile parameter is undefined".
  void iWriteFile(const OpenFileRef& file, std::string_view data, std::int32_t position);
  // CloseFile: closes and unregisters; a path that is not open is left alone.
  void CloseFile(std::string& file_name);
  void CloseFile(const OpenFileRef& file);

  // The full Windows path of a name as iOpenFile forms it.
  std::string FullPath(std::string_view file_name) const;

  // Local copies of share files (full Windows paths): a file opened or read
  // whole from now on is read from its copy, not from the share. Files open
  // already stay as they are.
  void SetCopies(std::unordered_map<std::string, std::string, platform::NoCaseHash, platform::NoCaseEqual> copies) {
    copies_ = std::move(copies);
  }

  cOpenFiles& table() { return table_; }
  const platform::PathMapper& paths() const { return paths_; }

 private:
  void OpenForWriting(cOpenFile& file);
  void NoteFailure(const std::string& full_path, std::string why);
  void NoteFailure(const std::string& full_path, const platform::FileProblem& problem);

  const cSystem& system_;
  const platform::PathMapper& paths_;
  cOpenFiles table_;
  std::unordered_map<std::string, std::string, platform::NoCaseHash, platform::NoCaseEqual> failures_;  // path -> why
  std::unordered_map<std::string, std::string, platform::NoCaseHash, platform::NoCaseEqual> copies_;  // path -> local copy
};

}  // namespace kestrel::engine
