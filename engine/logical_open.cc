// Resolving a logical name to an open logical file: the link table, the
// directory file and the data file.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/business_basic.h"
#include "engine/key_index.h"

namespace kestrel::engine {

// RequireBytes refuses anything shorter than 20 bytes, so the fixed offsets below stay inside the
// view.
DirectoryEntry DirectoryEntry::Decode(std::string_view bytes) {
  RequireBytes("DirectoryEntry", bytes.size(), kDirectoryEntryReadSize);
  DirectoryEntry entry;
  entry.name = std::string(TrunView(bytes.substr(0, kDirectoryNameSize), 1));
  // Bytes 6 and 7 were already read as part of the name, so for a longer name Flags is simply two
  // of its letters: "CUSTOMER" gives E and R, 0x4552 or 17746.
  entry.Flags = static_cast<std::int32_t>(GetBigEndian(bytes, kDirectoryFlagsAt, 2));
  entry.Position = static_cast<std::int32_t>(GetBigEndian(bytes, kDirectoryPositionAt, 3));
  entry.RecordLength = static_cast<std::int32_t>(GetBigEndian(bytes, kDirectoryRecordLengthAt, 2));
  entry.FileType = std::string(1, bytes[kDirectoryFileTypeAt]);
  entry.LastRecord = GetBigEndianSigned(bytes, kDirectoryLastRecordAt, 4);
  return entry;
}

void DirectoryEntry::Encode(std::span<char, kSize> entry) const {
  std::fill(entry.begin(), entry.end(), '\0');
  std::copy_n(name.begin(), std::min(name.size(), kDirectoryNameSize), entry.begin());
  PutBigEndian(entry, kDirectoryFlagsAt, 2, static_cast<std::uint32_t>(Flags));
  PutBigEndian(entry, kDirectoryPositionAt, 3, static_cast<std::uint32_t>(Position));
  PutBigEndian(entry, kDirectoryRecordLengthAt, 2, static_cast<std::uint32_t>(RecordLength));
  entry[kDirectoryFileTypeAt] = FileType.empty() ? '\0' : FileType[0];
  PutBigEndian(entry, kDirectoryLastRecordAt, 4, static_cast<std::uint32_t>(LastRecord));
}

std::int64_t cLogicalFile::RecordOffset(std::int64_t n) const {
  // Position is widened before multiplying because a three-byte block number times 512 can pass 32
  // bits; FileOffset32 then judges the true sum. Position 3, RecordLength 100 and n 5 give 1536 +
  // 500 = 2036.
  return FileOffset32(static_cast<std::int64_t>(Position) * kBlockSize + n * RecordLength, FileName);
}

LogicalFileRef cLogicalFiles::Add(LogicalFileRef file) {
  // The key is copied in its own statement: the order of evaluating call arguments is unspecified,
  // so file could be empty before its FileName was read.
  const std::string key = file->FileName;
  return *files_.Add(key, std::move(file)).first;
}

LogicalFileRef cLogicalFiles::Find(std::string_view key) const {
  const LogicalFileRef* file = files_.Find(key);
  return file ? *file : nullptr;
}

LogicalFileRef cLogicalFiles::At(std::int32_t index) const {
  const LogicalFileRef* file = files_.At(index);
  return file ? *file : nullptr;
}

namespace {

std::string ShortName(const std::string& name) {
  std::size_t colon = name.rfind(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

// The full path of the directory file that the link entry of `name` names;
// empty when the name has no link entry.
std::string DirectoryPath(const cLinks& links, const cSystem& system, const std::string& name) {
  if (name.empty()) return {};
  // A leading colon marks a name as qualified already; otherwise "CUST" under directory "AP" is
  // looked up as ":AP:CUST".
  const std::string qualified = name[0] == ':' ? name : ":" + system.mDirectory + ":" + name;
  const cLink* link = links.Find(qualified);
  if (!link) return {};
  std::string path = system.LinkShareRoot() + link->ResolutionFile;
  for (char& c : path) {
    if (c == ':') c = '\\';
  }
  return path;
}

}  // namespace

std::optional<cBusinessBasic::ShareFiles> cBusinessBasic::ShareFilesOf(const std::string& FileName) const {
  const std::string directory_path = DirectoryPath(*links_, *system_, FileName);
  // This catches the empty path of a name without a link entry and keeps size() - 2 from wrapping
  // round. A path ending in "CUSTDI" gives a data path ending in "CUSTDB".
  if (directory_path.size() < 2) return std::nullopt;
  return ShareFiles{directory_path, directory_path.substr(0, directory_path.size() - 2) + "DB", ShortName(FileName)};
}

// A data file that cannot be opened does not fail the call: the logical file is still added, with
// OpenFile null. The table key is the name as given, so "CUST" and ":AP:CUST" become two logical
// files over one open physical file.
LogicalFileRef cBusinessBasic::LogicalOpen(const std::string& FileName) {
  if (LogicalFileRef open = logical_files_->Find(FileName)) return open;

  const std::optional<ShareFiles> files = ShareFilesOf(FileName);
  if (!files) return nullptr;
  const std::string& directory_path = files->directory;
  const std::string& data_path = files->data;
  const std::string& short_name = files->short_name;

  // Read whole and closed again at once; a file that cannot be read leaves
  // the name unresolved, with the reason kept by the physical files.
  std::string bytes;
  if (!physical_->ReadWholeFile(directory_path, bytes)) return nullptr;
  const DirectoryEntry* found = nullptr;
  DirectoryEntry entry;
  // The step is 32 bytes but only 20 must be present: a file of 52 bytes has entries at 0 and 32,
  // one of 51 bytes only the first.
  for (std::size_t at = 0; at + kDirectoryEntryReadSize <= bytes.size(); at += kDirectoryEntrySize) {
    std::string_view raw = std::string_view(bytes).substr(at, kDirectoryEntrySize);
    // Unlike the link lookup, this comparison is exact in letter case.
    if (TrunView(raw.substr(0, kDirectoryNameSize), 1) != short_name) continue;
    entry = DirectoryEntry::Decode(raw);
    found = &entry;
    break;
  }
  if (!found) return nullptr;

  auto file = std::make_shared<cLogicalFile>();
  file->FileName = FileName;
  file->FileType = entry.FileType;
  file->Position = entry.Position;
  file->Flags = entry.Flags;
  file->RecordLength = entry.RecordLength;
  file->LastRecord = entry.LastRecord;
  file->physical = physical_.get();
  // iOpenFile may rewrite its argument to a full path, so it gets a copy; DataPath keeps the
  // result, the same text under which a failure reason is stored.
  std::string data_name = data_path;
  file->OpenFile = physical_->iOpenFile(data_name);
  file->DataPath = data_name;
  if (file->FileType == "I" && file->OpenFile) {
    try {
      std::string header(key_index::kHeaderReadSize, ' ');
      physical_->ReadInto(file->OpenFile, header, static_cast<std::int64_t>(file->Position) * kBlockSize);
      file->IsamPlus = key_index::HasIsamPlusMark(header);
    } catch (const EngineError&) {
      // A header that cannot be read leaves the classic format; the open goes on.
    }
  }
  return logical_files_->Add(std::move(file));
}

std::string cBusinessBasic::WhyDataFileIsNotOpen(const cLogicalFile& file) const {
  if (file.OpenFile) return {};
  std::string text = "the data file " + file.DataPath + " of " + file.FileName + " could not be opened";
  std::string why = physical_->WhyNotOpened(file.DataPath);
  // A missing file leaves no stored reason, so the path is mapped and tested again here. The local
  // path alone is reported when stat now succeeds.
  if (why.empty()) {
    std::string unmapped;
    auto local = services_.paths->Map(file.DataPath, &unmapped);
    struct stat st;
    if (!local) why = unmapped;
    else if (::stat(local->c_str(), &st) != 0) why = local->string() + ": " + std::strerror(errno);
    else why = local->string();
  }
  return why.empty() ? text : text + " (" + why + ")";
}

LogicalFileRef cBusinessBasic::Resolve(const LogicalFileArg& LogicalFile) {
  if (const LogicalFileRef* file = LogicalFile.file()) {
    // An argument that holds a null file is an error of its own kind, not a failed name lookup.
    if (*file) return *file;
    ThrowObjectNotSet("LogicalOpen");
  }
  const std::string& name = *LogicalFile.name();
  LogicalFileRef file = LogicalOpen(name);
  if (!file) {
    std::string text = "File not Found: \"" + name + "\"";
    // A directory file that is there but refused (it leads out of the share,
    // or is no regular file) is named with the reason.
    std::string why = physical_->WhyNotOpened(DirectoryPath(*links_, *system_, name));
    if (!why.empty()) text += " (" + why + ")";
    throw EngineError(err::kNotFound, "LogicalOpen", text);
  }
  return file;
}

}  // namespace kestrel::engine
