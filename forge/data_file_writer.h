// Writes a directory file and its data file: the 32-byte directory entries
// of many logical files and the data file holding their areas. The directory
// entry, the data file's name (the directory path with its last two
// characters replaced by "DB") and the area layout (record n at
// Position * 512 + n * RecordLength) are documented in engine/logical_files.h;
// record zero of "L" files, record status and the deleted-record chain in
// engine/record_access.h. Their bytes are written with the engine's encoders
// of those layouts.
//
// What the writer decides:
//   - Areas follow one another in the order the files are added, each from
//     the first 512-byte block after the previous one unless a Position is
//     given; bytes between areas and never-set records are zero bytes.
//   - The name field is the short name padded with `pad` (zero bytes unless
//     asked otherwise); given Flags overwrite its bytes 7-8, so a name with
//     Flags may be at most 6 bytes. Directory bytes 21-32 are zero.
//   - Each file gets the link entry ":" + installation directory + ":" +
//     name -> directory path, unless another link name (or none) is given.
//   - Free chain: the deleted records are chained in deletion order, each
//     pointing at the one deleted before it, the first at -1; the first free
//     record is the last deleted. The high used record is the highest record
//     number that is live or deleted; the active count the number of live ones.
//   - InitFile does what the engine's InitFile writes, in 512-byte units from
//     the area's start whatever the record length.
//
// The data file is built in memory as one byte string and written with one
// write per file; records are set in place.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/logical_files.h"
#include "forge/index_writer.h"
#include "forge/installation_writer.h"

namespace kestrel::forge {

inline constexpr std::int32_t kDirectoryBlock = engine::kBlockSize;
inline constexpr std::size_t kDirectoryEntryBytes = engine::kDirectoryEntrySize;

// What the directory entry of a logical file says.
struct FileSpec {
  std::string name{};  // short name, at most 10 bytes
  char type = 'L';
  std::int32_t record_length = 0;
  std::int32_t last_record = 0;
  std::optional<std::uint16_t> flags{};    // written into name bytes 7-8 when given
  std::optional<std::int32_t> position{};  // in 512-byte blocks; the next free block when absent
  std::optional<std::string> link{};       // qualified link name; "" for no link entry
  char pad = '\0';                         // pads the name to 10 bytes
};

// The fields of record zero of an "L" file (bytes 1-16; the mark -2 is implied).
struct LRecordZero {
  std::int32_t first_free = -1;
  std::int32_t high_used = 0;
  std::int32_t active_count = 0;
  std::uint16_t carried = 0;  // bytes 15-16, big-endian

  bool operator==(const LRecordZero&) const = default;
};

struct LiveRecord {
  std::int32_t number = 0;
  std::string_view bytes;  // status (bytes 1-2, signed) above 0; shorter ones are padded with zero bytes
};

class DataFileWriter {
 public:
  using FileId = std::size_t;

  // `directory_path`: the directory file below the share, components
  // separated by ':' ("DATA:AR01DR"). `installation_directory`: the directory
  // of the default link names (the configuration's Directory).
  DataFileWriter(std::string directory_path, std::string installation_directory);

  const std::string& directory_path() const { return directory_path_; }
  std::string data_path() const;  // "DATA:AR01DR" -> "DATA:AR01DB"

  // Adds a logical file with an area of (last_record + 1) records of zero
  // bytes; `contents` (at most the area's size) is copied to its start.
  // std::invalid_argument for a name longer than 10 bytes (6 with Flags), a
  // record length outside 1..65535, a negative LastRecord, a Position that
  // overlaps an earlier area or exceeds the 3-byte field.
  FileId AddFile(const FileSpec& spec, std::string_view contents = {});
  // An "I" file holding a built index: its record length and LastRecord are
  // the index's whatever `spec` says.
  FileId AddIndexFile(FileSpec spec, const BuiltIndex& index);
  // A directory entry without an area, written as `spec` says (Position 0
  // when absent), for entries that point outside the data file.
  FileId AddDirectoryEntry(const FileSpec& spec);

  std::size_t file_count() const { return files_.size(); }
  // The directory entry of a file. Changing it changes only what the
  // directory says: the area keeps its place and size.
  FileSpec& Entry(FileId id) { return files_.at(id).entry; }
  const FileSpec& Entry(FileId id) const { return files_.at(id).entry; }
  // 0-based data-file offset of record n of the area.
  std::int64_t RecordOffset(FileId id, std::int32_t n) const;

  // Record n (0..LastRecord) of the area. SetRecord pads shorter bytes with
  // zero bytes; PatchRecord overwrites from 1-based record byte `position`.
  // std::out_of_range outside the area.
  std::string_view Record(FileId id, std::int32_t n) const;
  void SetRecord(FileId id, std::int32_t n, std::string_view bytes);
  void PatchRecord(FileId id, std::int32_t n, std::int32_t position, std::string_view bytes);
  // Overwrites bytes of the data file at a 0-based offset (anywhere, for damaged files).
  void PatchData(std::int64_t offset, std::string_view bytes);

  // "L" files. SetRecordZero writes bytes 1-16 of record zero. BuildLFile
  // sets the live records, then FinishLFile. FinishLFile takes every record
  // whose status is above 0 as live, zeroes and chains `deleted` (in
  // deletion order), and writes and returns record zero. Refused
  // (std::invalid_argument): a record length below 16, a record number
  // outside 1..LastRecord, a live record whose status is not above 0, a
  // deleted record that is live or deleted twice.
  void SetRecordZero(FileId id, const LRecordZero& fields);
  LRecordZero BuildLFile(FileId id, std::span<const LiveRecord> live, std::span<const std::int32_t> deleted,
                         std::uint16_t carried = 0);
  LRecordZero FinishLFile(FileId id, std::span<const std::int32_t> deleted, std::uint16_t carried = 0);

  // What the engine's InitFile writes, by the entry's type: "I" an empty
  // classic index (header and root leaf, NodeLimit from the entry's
  // LastRecord; the area must hold 1024 bytes), "L" record zero (512 bytes
  // with the mark and an empty chain) and zero records 1..LastRecord,
  // anything else nothing.
  void InitFile(FileId id, std::int32_t key_length = 0, bool duplicate_keys = false,
                std::int32_t blocking_factor = 0);

  // The 32-byte entry of a file, and the whole directory file in order.
  std::string DirectoryEntryBytes(FileId id) const;
  std::string DirectoryBytes() const;
  std::string_view DataBytes() const { return data_; }

  void AppendLinkEntries(std::vector<LinkEntry>& out) const;
  std::vector<LinkEntry> LinkEntries() const;

  // Writes the directory file and the data file into the share.
  void Write(const InstallationWriter& writer) const;

 private:
  struct File {
    FileSpec entry;
    bool has_area = false;
    std::int64_t offset = 0;
    std::int32_t record_length = 0;
    std::int32_t last_record = 0;
  };
  const File& AreaOf(FileId id) const;
  char* RecordData(const File& file, std::int32_t n);

  std::string directory_path_;
  std::string installation_directory_;
  std::vector<File> files_;
  std::string data_;
};

// Writes every directory and data file of `files` and the link file holding
// their link entries, then `extra` ones.
void WriteShare(const InstallationWriter& writer, std::span<const DataFileWriter* const> files,
                const std::vector<LinkEntry>& extra = {});
inline void WriteShare(const InstallationWriter& writer, std::initializer_list<const DataFileWriter*> files,
                       const std::vector<LinkEntry>& extra = {}) {
  WriteShare(writer, std::span<const DataFileWriter* const>(files.begin(), files.size()), extra);
}

}  // namespace kestrel::forge
