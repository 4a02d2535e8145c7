// Logical files: a file of fixed-length records occupying one contiguous area
// of a physical data file. A logical name resolves through the link table to a
// directory file, a sequence of 32-byte entries that give each file's place.
//
// Directory entry (numbers big-endian, unsigned unless said):
//
//   offset  size  content
//   0       10    name: the short name, padded; compared after trimming
//                 trailing NUL, TAB, LF, CR and spaces
//   6       2     Flags, inside the name field; carried, not used
//   10      3     Position: start of the area in 512-byte blocks
//   13      2     RecordLength: bytes per record
//   15      1     FileType: "I" key index, "L" data file with a free chain
//   16      4     LastRecord: highest record number of the area, signed
//   20      12    not read (zero bytes when written)
//
// The data file is the directory file's path with its last two characters
// replaced by "DB". Record n (0 <= n <= LastRecord) of the area is the
// RecordLength bytes at Position * 512 + n * RecordLength; record 0 is the
// file's header. Offsets must fit 32-bit signed arithmetic (error 6).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/keyed_table.h"
#include "engine/physical_files.h"

namespace kestrel::engine {

inline constexpr std::size_t kDirectoryEntrySize = 32;
inline constexpr std::size_t kDirectoryNameSize = 10;
inline constexpr std::size_t kDirectoryFlagsAt = 6;
inline constexpr std::size_t kDirectoryPositionAt = 10;
inline constexpr std::size_t kDirectoryRecordLengthAt = 13;
inline constexpr std::size_t kDirectoryFileTypeAt = 15;
inline constexpr std::size_t kDirectoryLastRecordAt = 16;
// What a reader needs of an entry: a last entry cut short after LastRecord is
// still complete enough, one cut before it is no entry.
inline constexpr std::size_t kDirectoryEntryReadSize = 20;

// One directory entry.
struct DirectoryEntry {
  std::string name;  // read: the trimmed short name; written: cut or padded with zero bytes to 10
  // Flags share bytes 6-7 with the name, and are written after it: a name of
  // more than 6 bytes is written whole only with the Flags its bytes 6-7 make.
  std::int32_t Flags = 0;
  std::int32_t Position = 0;
  std::int32_t RecordLength = 0;
  std::string FileType;  // its first byte; written as a zero byte when empty
  std::int32_t LastRecord = 0;

  static constexpr std::size_t kSize = kDirectoryEntrySize;
  // The fields of `bytes`, which hold at least the first 20 bytes of an
  // entry (error 31 otherwise).
  static DirectoryEntry Decode(std::string_view bytes);
  void Encode(std::span<char, kSize> entry) const;

  bool operator==(const DirectoryEntry&) const = default;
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
  // Adds `file`; the file already under its name, when there is one.
  LogicalFileRef Add(LogicalFileRef file);
  LogicalFileRef Find(std::string_view key) const;
  LogicalFileRef At(std::int32_t index) const;  // 1-based
  std::int32_t Count() const { return files_.Count(); }

 private:
  KeyedTable<LogicalFileRef> files_;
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
