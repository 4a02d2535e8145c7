// Logical files: a file of fixed-length records occupying one contiguous area
// of a physical data file. A logical name resolves through the link table to a
// directory file, whose 32-byte entries give each file's place (numbers
// big-endian, 1-based bytes):
//
//   bytes  opcode  field         meaning
//   1-10   text    name          short name, padded; compared after trimming
//                                trailing NUL, TAB, LF, CR and spaces
//   7-8    "C"     Flags         inside the name field; carried, not used
//   11-13  "D"     Position      start of the area in 512-byte blocks
//   14-15  "C"     RecordLength  bytes per record
//   16     byte    FileType      "I" key index, "L" data file with a free chain
//   17-20  "L"     LastRecord    highest record number of the area
//   21-32  -       -             not read
//
// The data file is the directory file's path with its last two characters
// replaced by "DB". Record n (0 <= n <= LastRecord) of the area is the
// RecordLength bytes at Position * 512 + n * RecordLength; record 0 is the
// file's header. Offsets must fit 32-bit signed arithmetic (error 6).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "engine/physical_files.h"

namespace kestrel::engine {

inline constexpr std::size_t kDirectoryEntrySize = 32;
inline constexpr std::size_t kDirectoryNameSize = 10;

// One decoded directory entry.
struct DirectoryEntry {
  std::string name;  // trimmed short name
  std::int32_t Flags = 0;
  std::int32_t Position = 0;
  std::int32_t RecordLength = 0;
  std::string FileType;
  std::int32_t LastRecord = 0;

  // Decodes the 32 bytes of one entry (`bytes` holds at least 20 of them).
  static DirectoryEntry Decode(std::string_view bytes);
};

class cLogicalFile {
 public:
  std::string FileName;  // the name as the caller gave it; the table key
  std::string FileType;
  OpenFileRef OpenFile;  // null when the data file is missing
  std::string DataPath;  // the data file's path on the share, as it was tried
  std::int32_t Position = 0;
  std::int32_t Flags = 0;
  std::int32_t RecordLength = 0;
  std::int32_t LastRecord = 0;
  bool IsamPlus = false;

  // Live records and high used record of an "L" file (record zero), else 0.
  std::int32_t ActiveCount(bool Orb = false) const;
  std::int32_t HighUsedRecord(bool Orb = false) const;

  // 0-based data-file offset of record n; error 6 when it leaves 32 bits.
  std::int64_t RecordOffset(std::int64_t n) const;

  PhysicalFiles* physical = nullptr;  // the engine layer that reads it
};

using LogicalFileRef = std::shared_ptr<cLogicalFile>;

// The logical-file table: keyed by FileName without regard to letter case.
class cLogicalFiles {
 public:
  LogicalFileRef Add(LogicalFileRef file);
  LogicalFileRef Find(std::string_view key) const;
  LogicalFileRef At(std::int32_t index) const;  // 1-based
  std::int32_t Count() const { return static_cast<std::int32_t>(files_.size()); }

 private:
  std::vector<LogicalFileRef> files_;
  std::unordered_map<std::string, std::size_t> index_;
};

// The LogicalFile argument of the record and key operations: an open logical
// file, or a name that LogicalOpen resolves (error -10 "File not Found: "
// with the quoted name, source "LogicalOpen", when it cannot).
class LogicalFileArg {
 public:
  LogicalFileArg(LogicalFileRef file) : value_(std::move(file)) {}
  LogicalFileArg(std::string name) : value_(std::move(name)) {}
  LogicalFileArg(const char* name) : value_(std::string(name)) {}

  const LogicalFileRef* file() const { return std::get_if<LogicalFileRef>(&value_); }
  const std::string* name() const { return std::get_if<std::string>(&value_); }

 private:
  std::variant<LogicalFileRef, std::string> value_;
};

}  // namespace kestrel::engine
