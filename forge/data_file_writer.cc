/*
 * Builds a data file in memory together with the directory entries that describe it, and writes
 * both out at the end. AddFile reserves an area of whole blocks in data_ and returns an index into
 * files_, by which the other methods find the area again. The record methods then write at offsets
 * checked against that area. Records have to be in place before FinishLFile, which scans the area
 * to fill record zero, and Write comes last because it takes the bytes and entries as they stand.
 */
#include "forge/data_file_writer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/codec.h"
#include "engine/key_index.h"
#include "engine/logical_files.h"
#include "engine/record_access.h"

namespace kestrel::forge {
namespace {

constexpr std::int32_t kMaxPosition = 0xFFFFFF;  // the 3 bytes of a directory entry's Position

// Reads two bytes, so the pointer must have at least that many behind it.
std::int32_t Status(const char* record) { return engine::RecordStatus(std::string_view(record, 2)); }

std::string Describe(const FileSpec& spec) { return "file " + spec.name; }

}  // namespace

DataFileWriter::DataFileWriter(std::string directory_path, std::string installation_directory)
    : directory_path_(std::move(directory_path)), installation_directory_(std::move(installation_directory)) {
  // data_path cuts the last two characters off this path and would fail on a shorter one.
  if (directory_path_.size() < 2) throw std::invalid_argument("data file writer: directory path too short");
}

std::string DataFileWriter::data_path() const {
  // The last two characters give way to "DB": "F:/MAINDD" has its data in "F:/MAINDB".
  return directory_path_.substr(0, directory_path_.size() - 2) + "DB";
}

DataFileWriter::FileId DataFileWriter::AddDirectoryEntry(const FileSpec& spec) {
  if (spec.name.size() > 10) throw std::invalid_argument("data file writer: name longer than 10 bytes: " + spec.name);
  // Flags share the name field's bytes 7-8, so a longer name would collide with them.
  if (spec.flags && spec.name.size() > 6)
    throw std::invalid_argument("data file writer: a name with Flags has at most 6 bytes: " + spec.name);
  File file;
  file.entry = spec;
  if (!file.entry.position) file.entry.position = 0;
  files_.push_back(std::move(file));
  // The id is the place in files_, so entries must never be removed or reordered.
  return files_.size() - 1;
}

DataFileWriter::FileId DataFileWriter::AddFile(const FileSpec& spec, std::string_view contents) {
  if (spec.record_length < 1 || spec.record_length > 0xFFFF)
    throw std::invalid_argument("data file writer: record length outside 1..65535 for " + Describe(spec));
  if (spec.last_record < 0) throw std::invalid_argument("data file writer: negative LastRecord for " + Describe(spec));
  // Rounds up to the first block not yet in use: empty data gives 0, three full blocks give 3. A
  // larger Position is accepted and leaves a gap of zero bytes.
  const std::int64_t next_block = (static_cast<std::int64_t>(data_.size()) + kDirectoryBlock - 1) / kDirectoryBlock;
  const std::int64_t position = spec.position.value_or(static_cast<std::int32_t>(next_block));
  if (position < next_block)
    throw std::invalid_argument("data file writer: Position " + std::to_string(position) +
                                " overlaps an earlier area, for " + Describe(spec));
  if (position > kMaxPosition) throw std::invalid_argument("data file writer: Position beyond 3 bytes");
  // Records run from 0 to last_record, hence the 1 added: a last record of 9 with 100-byte records
  // takes 1000 bytes. The sum is done in 64 bits because the product can exceed 32.
  const std::int64_t size = (static_cast<std::int64_t>(spec.last_record) + 1) * spec.record_length;
  if (static_cast<std::int64_t>(contents.size()) > size)
    throw std::invalid_argument("data file writer: contents larger than the area of " + Describe(spec));

  FileSpec entry = spec;
  entry.position = static_cast<std::int32_t>(position);
  // Everything that can be refused is checked before this call or at its start, so a refused file
  // changes neither files_ nor data_. The reference below is taken only afterwards, since adding
  // an entry may move the others.
  const FileId id = AddDirectoryEntry(entry);
  File& file = files_[id];
  file.has_area = true;
  file.offset = position * kDirectoryBlock;
  file.record_length = spec.record_length;
  file.last_record = spec.last_record;
  // The area, padded to whole blocks.
  const std::int64_t end = file.offset + (size + kDirectoryBlock - 1) / kDirectoryBlock * kDirectoryBlock;
  // Growing the string fills with zeros, so records that contents does not reach start out empty.
  data_.resize(static_cast<std::size_t>(end), '\0');
  if (!contents.empty()) std::memcpy(data_.data() + file.offset, contents.data(), contents.size());
  return id;
}

// The type, record length and last record come from the index and override those in spec; the
// name, Position and other settings remain the caller's.
DataFileWriter::FileId DataFileWriter::AddIndexFile(FileSpec spec, const BuiltIndex& index) {
  spec.type = 'I';
  spec.record_length = index.record_length;
  spec.last_record = index.last_record;
  return AddFile(spec, index.bytes);
}

const DataFileWriter::File& DataFileWriter::AreaOf(FileId id) const {
  // at() throws for an unknown id; an entry made by AddDirectoryEntry alone is refused on the next
  // line, because it has no bytes in data_.
  const File& file = files_.at(id);
  if (!file.has_area) throw std::out_of_range("data file writer: " + Describe(file.entry) + " has no area");
  return file;
}

std::int64_t DataFileWriter::RecordOffset(FileId id, std::int32_t n) const {
  const File& file = AreaOf(id);
  if (n < 0 || n > file.last_record)
    throw std::out_of_range("data file writer: record " + std::to_string(n) + " outside " + Describe(file.entry));
  return file.offset + static_cast<std::int64_t>(n) * file.record_length;
}

// Does not check n, unlike RecordOffset; callers keep it within 0 to last_record. The pointer
// holds until data_ grows.
char* DataFileWriter::RecordData(const File& file, std::int32_t n) {
  return data_.data() + file.offset + static_cast<std::int64_t>(n) * file.record_length;
}

std::string_view DataFileWriter::Record(FileId id, std::int32_t n) const {
  const File& file = AreaOf(id);
  // The view looks into data_, so adding another file may invalidate it.
  return std::string_view(data_).substr(static_cast<std::size_t>(RecordOffset(id, n)), file.record_length);
}

void DataFileWriter::SetRecord(FileId id, std::int32_t n, std::string_view bytes) {
  const File& file = AreaOf(id);
  const std::int64_t offset = RecordOffset(id, n);
  if (bytes.size() > static_cast<std::size_t>(file.record_length))
    throw std::out_of_range("data file writer: record longer than " + std::to_string(file.record_length));
  char* at = data_.data() + offset;
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  // Clears the rest of the record, so that a shorter one leaves no tail of the bytes it replaces.
  std::memset(at + bytes.size(), 0, file.record_length - bytes.size());
}

void DataFileWriter::PatchRecord(FileId id, std::int32_t n, std::int32_t position, std::string_view bytes) {
  const File& file = AreaOf(id);
  const std::int64_t offset = RecordOffset(id, n);
  // Positions count from 1: position 3 with two bytes changes the record's third and fourth bytes.
  // The rest of the record is kept, where SetRecord would clear it.
  if (position < 1 || static_cast<std::size_t>(position) - 1 + bytes.size() > static_cast<std::size_t>(file.record_length))
    throw std::out_of_range("data file writer: patch outside record " + std::to_string(n));
  std::memcpy(data_.data() + offset + position - 1, bytes.data(), bytes.size());
}

// Works on offsets in the whole data file and heeds no area or record bounds.
void DataFileWriter::PatchData(std::int64_t offset, std::string_view bytes) {
  if (offset < 0 || static_cast<std::size_t>(offset) + bytes.size() > data_.size())
    throw std::out_of_range("data file writer: patch outside the data file");
  std::memcpy(data_.data() + offset, bytes.data(), bytes.size());
}

void DataFileWriter::SetRecordZero(FileId id, const LRecordZero& fields) {
  const File& file = AreaOf(id);
  engine::RecordZero zero;
  zero.first_free = fields.first_free;
  zero.high_used = fields.high_used;
  zero.active_count = fields.active_count;
  zero.carried = fields.carried;
  // Bytes 1-16 from the area's start: in the padded block whatever the record length.
  zero.Encode(
      engine::BytesAt<engine::RecordZero::kSize>(data_, static_cast<std::size_t>(file.offset), "data file writer"));
}

LRecordZero DataFileWriter::BuildLFile(FileId id, std::span<const LiveRecord> live, std::span<const std::int32_t> deleted,
                                       std::uint16_t carried) {
  const File& file = AreaOf(id);
  for (const LiveRecord& record : live) {
    if (record.number < 1 || record.number > file.last_record)
      throw std::invalid_argument("data file writer: live record " + std::to_string(record.number) + " outside " +
                                  Describe(file.entry));
    // Bytes missing from a short record count as zero, just as SetRecord will pad them.
    const char status_bytes[2] = {record.bytes.size() > 0 ? record.bytes[0] : '\0',
                                  record.bytes.size() > 1 ? record.bytes[1] : '\0'};
    if (Status(status_bytes) <= 0)
      throw std::invalid_argument("data file writer: live record " + std::to_string(record.number) +
                                  " has no status above 0");
    SetRecord(id, record.number, record.bytes);
  }
  return FinishLFile(id, deleted, carried);
}

LRecordZero DataFileWriter::FinishLFile(FileId id, std::span<const std::int32_t> deleted, std::uint16_t carried) {
  const File& file = AreaOf(id);
  if (file.record_length < static_cast<std::int32_t>(engine::RecordZero::kSize))
    throw std::invalid_argument("data file writer: record zero of an \"L\" file needs 16 bytes, " +
                                Describe(file.entry));
  LRecordZero fields;
  fields.carried = carried;
  // Starts at 1 because record 0 holds the header being computed. Any record with a status above 0
  // counts as live, including those that came with AddFile's contents.
  for (std::int32_t n = 1; n <= file.last_record; ++n) {
    if (Status(RecordData(file, n)) > 0) {
      ++fields.active_count;
      fields.high_used = n;
    }
  }
  std::vector<bool> seen(static_cast<std::size_t>(file.last_record) + 1, false);
  for (std::int32_t n : deleted) {
    if (n < 1 || n > file.last_record)
      throw std::invalid_argument("data file writer: deleted record " + std::to_string(n) + " outside " +
                                  Describe(file.entry));
    char* record = RecordData(file, n);
    // The seen list catches a repeated number, which would link the free chain back into itself.
    if (seen[static_cast<std::size_t>(n)] || Status(record) > 0)
      throw std::invalid_argument("data file writer: record " + std::to_string(n) +
                                  (seen[static_cast<std::size_t>(n)] ? " deleted twice" : " is live and deleted"));
    seen[static_cast<std::size_t>(n)] = true;
    std::memset(record, 0, file.record_length);
    // Each freed record stores the previous head and becomes the new one, so the chain runs
    // backwards through the list: deleted 3, 7, 5 gives a first_free of 5, which leads to 7 and
    // then 3.
    engine::FreeRecord{fields.first_free}.Encode(
        std::span<char, engine::FreeRecord::kSize>(record, engine::FreeRecord::kSize));
    fields.first_free = n;
    // A deleted record can lie above the last live one: with live records up to 4 and 7 deleted,
    // high_used is 7.
    fields.high_used = std::max(fields.high_used, n);
  }
  SetRecordZero(id, fields);
  return fields;
}

// Resets an area to an empty index or "L" file, according to the type in its entry; an area of
// another type is left as it is.
void DataFileWriter::InitFile(FileId id, std::int32_t key_length, bool duplicate_keys, std::int32_t blocking_factor) {
  const File& file = AreaOf(id);
  const std::int64_t area_end = static_cast<std::int64_t>(data_.size());  // areas end at block boundaries
  auto blocks_available = [&](std::int64_t bytes) {
    // The area's own blocks: up to the next area, or the end of the data file.
    std::int64_t limit = area_end;
    for (const File& other : files_)
      if (other.has_area && other.offset > file.offset) limit = std::min(limit, other.offset);
    return file.offset + bytes <= limit;
  };
  if (file.entry.type == 'I') {
    // The header and the root take one node each.
    if (!blocks_available(2 * engine::key_index::kClassicNodeSize))
      throw std::invalid_argument("data file writer: the area of " + Describe(file.entry) +
                                  " is too small for an index header and root");
    const std::string bytes =
        InitIndexHeaderAndRoot(key_length, duplicate_keys, blocking_factor, file.entry.last_record);
    std::memcpy(data_.data() + file.offset, bytes.data(), bytes.size());
  } else if (file.entry.type == 'L') {
    // Clears the whole block first, because SetRecordZero writes only the header's own bytes.
    std::memset(data_.data() + file.offset, 0, kDirectoryBlock);
    SetRecordZero(id, LRecordZero{});
    // With a last record of 0 there is no record 1 to clear, and its address would lie past the
    // last record.
    if (file.last_record > 0)
      std::memset(RecordData(file, 1), 0, static_cast<std::size_t>(file.last_record) * file.record_length);
  }
}

std::string DataFileWriter::DirectoryEntryBytes(FileId id) const {
  const FileSpec& spec = files_.at(id).entry;
  engine::DirectoryEntry entry;
  entry.name = spec.name.substr(0, engine::kDirectoryNameSize);
  // Padding has to come before Flags, which are read back from the padded name when spec has none:
  // for "ABCDEFGH" bytes 7-8 are "GH", giving 0x4748, or 18248.
  entry.name.resize(engine::kDirectoryNameSize, spec.pad);
  // Without Flags of its own, the name field keeps its bytes 7-8.
  entry.Flags = spec.flags ? *spec.flags
                           : static_cast<std::int32_t>(engine::GetBigEndian(entry.name, engine::kDirectoryFlagsAt, 2));
  entry.Position = spec.position.value_or(0);
  entry.RecordLength = spec.record_length;
  entry.FileType = std::string(1, spec.type);
  entry.LastRecord = spec.last_record;
  std::string bytes(engine::DirectoryEntry::kSize, '\0');
  entry.Encode(engine::BytesAt<engine::DirectoryEntry::kSize>(bytes, 0, "data file writer"));
  return bytes;
}

std::string DataFileWriter::DirectoryBytes() const {
  std::string bytes;
  bytes.reserve(files_.size() * kDirectoryEntryBytes);
  // Entries follow the order in which files were added, so an id is also the entry's place in the
  // directory.
  for (FileId id = 0; id < files_.size(); ++id) bytes += DirectoryEntryBytes(id);
  return bytes;
}

void DataFileWriter::AppendLinkEntries(std::vector<LinkEntry>& out) const {
  for (const File& file : files_) {
    // A file without a link of its own gets one from the installation and its name, such as
    // ":APP:CUST"; a link set to an empty string means that none is written.
    std::string link = file.entry.link.value_or(":" + installation_directory_ + ":" + file.entry.name);
    if (!link.empty()) out.push_back({std::move(link), directory_path_});
  }
}

std::vector<LinkEntry> DataFileWriter::LinkEntries() const {
  std::vector<LinkEntry> out;
  AppendLinkEntries(out);
  return out;
}

void DataFileWriter::Write(const InstallationWriter& writer) const {
  writer.WriteShareFile(directory_path_, DirectoryBytes());
  writer.WriteShareFile(data_path(), data_);
}

void WriteShare(const InstallationWriter& writer, std::span<const DataFileWriter* const> files,
                const std::vector<LinkEntry>& extra) {
  std::vector<LinkEntry> links;
  for (const DataFileWriter* file : files) {
    file->Write(writer);
    file->AppendLinkEntries(links);
  }
  links.insert(links.end(), extra.begin(), extra.end());
  // The link file is written once, after the loop, because it gathers the links of all the data
  // files, with the extra ones last.
  writer.WriteLinkFile(links);
}

}  // namespace kestrel::forge
