// Record access by number, record zero of "L" files, InitFile and the locks.
#include "engine/record_access.h"

#include <algorithm>
#include <limits>

#include "engine/business_basic.h"
#include "engine/key_index.h"

namespace kestrel::engine {

namespace {

void CheckRecordNumber(const cLogicalFile& file, std::int32_t record, const char* source) {
  if (record < 1 || record > file.LastRecord) {
    throw EngineError(err::kIllegalRecord, source,
                      "Illegal Record Number for File: " + file.FileName + " and Record: " + std::to_string(record));
  }
}

// The first 16 bytes of record zero.
// InitFile writes an index header and root as classic 512-byte nodes, and
// record zero of an "L" file as one 512-byte block, whatever RecordLength is.
constexpr std::int32_t kIndexNodeUnit = key_index::kClassicNodeSize;
constexpr std::int32_t kClassicNodeHeader = key_index::kClassicNodeHeader;

std::string ReadRecordZero(const cLogicalFile& file) {
  std::string header(kRecordZeroHeaderSize, ' ');
  file.physical->ReadInto(file.OpenFile, header, file.RecordOffset(0));
  return header;
}

}  // namespace

std::int32_t cLogicalFile::ActiveCount(bool) const {
  if (!OpenFile || FileType != "L" || !physical) return 0;
  return UnpackOp('L', ReadRecordZero(*this), kActiveCountAt);
}

std::int32_t cLogicalFile::HighUsedRecord(bool) const {
  if (!OpenFile || FileType != "L" || !physical) return 0;
  return UnpackOp('L', ReadRecordZero(*this), kHighUsedAt);
}

std::string cBusinessBasic::LreadFile(const LogicalFileArg& LogicalFile, std::int32_t RecordNumber, bool) {
  LogicalFileRef file = Resolve(LogicalFile);
  CheckRecordNumber(*file, RecordNumber, "iLreadFile");
  std::string record(static_cast<std::size_t>(file->RecordLength), ' ');
  physical_->ReadInto(file->OpenFile, record, file->RecordOffset(RecordNumber));
  return record;
}

void cBusinessBasic::LreadInto(const cLogicalFile& file, std::int32_t RecordNumber, std::string& out,
                               ReadAhead* read_ahead) {
  CheckRecordNumber(file, RecordNumber, "iLreadFile");
  out.resize(static_cast<std::size_t>(file.RecordLength));
  if (read_ahead) {
    read_ahead->Read(*physical_, file.OpenFile, out, file.RecordOffset(RecordNumber));
  } else {
    physical_->ReadInto(file.OpenFile, out, file.RecordOffset(RecordNumber));
  }
}

void cBusinessBasic::LwriteFile(const LogicalFileArg& LogicalFile, std::int32_t RecordNumber,
                                const std::string& Data, bool) {
  LogicalFileRef file = Resolve(LogicalFile);
  CheckRecordNumber(*file, RecordNumber, "iLwriteFile");
  if (static_cast<std::int64_t>(Data.size()) != file->RecordLength) {
    throw EngineError(err::kRecordLength, "iLwriteFile",
                      "Illegal Data length for this record.  Size is: " + std::to_string(Data.size()) +
                          " and should be " + std::to_string(file->RecordLength));
  }
  std::int64_t offset = file->RecordOffset(RecordNumber);
  physical_->iWriteFile(file->OpenFile, Data, static_cast<std::int32_t>(offset));
}

void cBusinessBasic::DelRec(const LogicalFileArg& LogicalFile, std::int32_t RecordNumber, bool) {
  LogicalFileRef file = Resolve(LogicalFile);
  std::string header = ReadRecordZero(*file);
  std::int32_t first_free = UnpackOp('L', header, kFirstFreeAt);
  std::int32_t active = UnpackOp('L', header, kActiveCountAt);

  std::string record = LreadFile(file, RecordNumber);
  if (UnpackOp('J', record, 1) <= 0) {
    throw EngineError(err::kIllegalRecord, "DelRec", "Attempt to delete a deleted record");
  }
  std::string freed(record.size(), '\0');
  if (freed.size() >= 6) PackOp('L', freed, first_free, kFirstFreeAt);
  LwriteFile(file, RecordNumber, freed);

  PackOp('L', header, RecordNumber, kFirstFreeAt);
  // In 64 bits: a damaged count of -2147483648 has no 32-bit predecessor.
  PackOp('L', header, static_cast<std::int32_t>(std::max<std::int64_t>(0, std::int64_t{active} - 1)), kActiveCountAt);
  physical_->iWriteFile(file->OpenFile, header, static_cast<std::int32_t>(file->RecordOffset(0)));
}

void cBusinessBasic::GetRec(const LogicalFileArg& LogicalFile, std::int32_t&, bool) {
  LogicalFileRef file = Resolve(LogicalFile);
  if (LogicalLock(file, 0) <= 0) {
    throw EngineError(err::kLockRefused, "iGetRec", "Could not obtain a Lock on Record Zero of " + file->FileName);
  }
}

void cBusinessBasic::InitFile(const LogicalFileArg& LogicalFile, std::int32_t KeyLength, bool DuplicateKeys,
                              std::int32_t BlockingFactor, bool) {
  LogicalFileRef file = Resolve(LogicalFile);
  const std::int64_t area = static_cast<std::int64_t>(file->Position) * kBlockSize;
  if (file->FileType == "I") {
    if (KeyLength + 4 <= 0 || KeyLength + 4 > kIndexNodeUnit - kClassicNodeHeader) {
      ThrowInvalidArgument("InitFile");
    }
    const std::int32_t entry_length = KeyLength + 4;
    const std::int32_t per_node = (kIndexNodeUnit - kClassicNodeHeader) / entry_length;
    std::string header(kIndexNodeUnit, '\0');
    PackOp('C', header, entry_length, 1);
    PackOp('C', header, per_node, 3);
    PackOp('C', header, file->LastRecord, 5);
    PackOp('C', header, 2, 7);
    PackOp('C', header, 1, 9);
    PackOp('C', header, (BlockingFactor / 100) * per_node, 11);
    PackOp('C', header, DuplicateKeys ? 65535 : 0, 13);
    std::string root(kIndexNodeUnit, '\xFF');
    PackOp('C', root, 1, 1);
    if (area + 2 * kIndexNodeUnit > std::numeric_limits<std::int32_t>::max()) ThrowOverflow(file->FileName);
    physical_->iWriteFile(file->OpenFile, header, static_cast<std::int32_t>(area));
    physical_->iWriteFile(file->OpenFile, root, static_cast<std::int32_t>(area + kIndexNodeUnit));
  } else if (file->FileType == "L") {
    std::string zero(kBlockSize, '\0');
    PackOp('J', zero, kRecordZeroMark, 1);
    PackOp('L', zero, kEndOfFreeChain, kFirstFreeAt);
    file->RecordOffset(file->LastRecord);  // the whole area must be addressable (error 6)
    physical_->iWriteFile(file->OpenFile, zero, static_cast<std::int32_t>(area));
    // Records 1 to LastRecord become zero bytes, written in large pieces
    // rather than one write per record.
    const std::int64_t total = static_cast<std::int64_t>(file->RecordLength) * Max(0, file->LastRecord);
    const std::int64_t piece = std::int64_t{1} << 20;
    std::string empty(static_cast<std::size_t>(std::min(total, piece)), '\0');
    for (std::int64_t done = 0; done < total; done += piece) {
      std::string_view part(empty.data(), static_cast<std::size_t>(std::min(piece, total - done)));
      physical_->iWriteFile(file->OpenFile, part, static_cast<std::int32_t>(file->RecordOffset(1) + done));
    }
  }
}

std::int32_t cBusinessBasic::LogicalLock(const LogicalFileArg& LogicalFile, std::int32_t RecordNumber) {
  LogicalFileRef file = Resolve(LogicalFile);
  std::int64_t start = file->RecordOffset(RecordNumber);
  return PhysicalLock(file->FileName, static_cast<std::int32_t>(start), file->RecordLength);
}

}  // namespace kestrel::engine
