// Record access by number, record zero of "L" files, InitFile and the locks.
#include "engine/record_access.h"

#include <algorithm>

#include "engine/business_basic.h"
#include "engine/key_index.h"

namespace kestrel::engine {

// Turns record numbers into byte positions in a data file and keeps the chain of deleted records
// whose head sits in record zero. Reads and writes by number first refuse numbers outside 1 to
// LastRecord, so record zero is reached only through its own helper and direct writes. Deletion
// reads record zero and the record, links the record to the old head, and then makes it the new
// head. InitFile lays down the empty state that the other operations expect: a fresh record zero
// with blank records, or an index header with its root.
RecordZero RecordZero::Decode(std::string_view bytes) {
  RequireBytes("RecordZero", bytes.size(), kSize);
  RecordZero zero;
  zero.mark = GetBigEndianSigned(bytes, kRecordZeroMarkAt, 2);
  zero.first_free = GetBigEndianSigned(bytes, kFirstFreeAt, 4);
  zero.high_used = GetBigEndianSigned(bytes, kHighUsedAt, 4);
  zero.active_count = GetBigEndianSigned(bytes, kActiveCountAt, 4);
  // Read unsigned, unlike the fields above: bytes FF FF give 65535 here, where the signed read of
  // the mark turns FF FE into -2.
  zero.carried = static_cast<std::int32_t>(GetBigEndian(bytes, kCarriedAt, 2));
  return zero;
}

void RecordZero::Encode(std::span<char, kSize> bytes) const {
  PutBigEndian(bytes, kRecordZeroMarkAt, 2, static_cast<std::uint32_t>(mark));
  PutBigEndian(bytes, kFirstFreeAt, 4, static_cast<std::uint32_t>(first_free));
  PutBigEndian(bytes, kHighUsedAt, 4, static_cast<std::uint32_t>(high_used));
  PutBigEndian(bytes, kActiveCountAt, 4, static_cast<std::uint32_t>(active_count));
  PutBigEndian(bytes, kCarriedAt, 2, static_cast<std::uint32_t>(carried));
}

// The business system reads the status with its "J" field, and so reports a
// record too short for it.
std::int32_t RecordStatus(std::string_view record) {
  // The position is 1-based, hence the + 1: offset 0 becomes position 1.
  return UnpackOp('J', record, static_cast<std::int32_t>(kRecordStatusAt) + 1);
}

FreeRecord FreeRecord::Decode(std::string_view bytes) {
  // Only the link is taken and the status bytes are not looked at, so the caller must already know
  // that the record is deleted.
  RequireBytes("FreeRecord", bytes.size(), kSize);
  return {GetBigEndianSigned(bytes, kNextFreeAt, 4)};
}

void FreeRecord::Encode(std::span<char, kSize> bytes) const {
  PutBigEndian(bytes, kRecordStatusAt, 2, 0);
  PutBigEndian(bytes, kNextFreeAt, 4, static_cast<std::uint32_t>(next_free));
}

namespace {

void CheckRecordNumber(const cLogicalFile& file, std::int32_t record, const char* source) {
  if (record < 1 || record > file.LastRecord) {
    throw EngineError(err::kIllegalRecord, source,
                      "Illegal Record Number for File: " + file.FileName + " and Record: " + std::to_string(record));
  }
}

// InitFile writes an index header and root as classic 512-byte nodes, and
// record zero of an "L" file as one 512-byte block, whatever RecordLength is.
constexpr std::int32_t kIndexNodeUnit = key_index::kClassicNodeSize;
constexpr std::int32_t kClassicNodeHeader = key_index::kClassicNodeHeader;

RecordZero ReadRecordZero(const cLogicalFile& file) {
  // The caller must make sure that `physical` is set, since it is dereferenced without a test.
  std::string header(RecordZero::kSize, ' ');
  file.physical->ReadInto(file.OpenFile, header, file.RecordOffset(0));
  return RecordZero::Decode(header);
}

}  // namespace

std::int32_t cLogicalFile::ActiveCount(bool) const {
  // A result of 0 can mean an unopened file or another file type as well as a file without live
  // records.
  if (!OpenFile || FileType != "L" || !physical) return 0;
  return ReadRecordZero(*this).active_count;
}

std::int32_t cLogicalFile::HighUsedRecord(bool) const {
  // The export uses this figure as the last record to walk for a table without a key, so it bounds
  // what is read there.
  if (!OpenFile || FileType != "L" || !physical) return 0;
  return ReadRecordZero(*this).high_used;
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
  // A caller that passes the same string each time reuses its storage, so a long walk need not
  // allocate per record.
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
  // Records lie end to end, so one extra byte would overwrite the start of the next record's
  // status, and a short write would leave the old tail in place.
  if (static_cast<std::int64_t>(Data.size()) != file->RecordLength) {
    throw EngineError(err::kRecordLength, "iLwriteFile",
                      "Illegal Data length for this record.  Size is: " + std::to_string(Data.size()) +
                          " and should be " + std::to_string(file->RecordLength));
  }
  // Narrowing to 32 bits below relies on RecordOffset raising error 6 for a position out of range.
  std::int64_t offset = file->RecordOffset(RecordNumber);
  physical_->iWriteFile(file->OpenFile, Data, static_cast<std::int32_t>(offset));
}

void cBusinessBasic::DelRec(const LogicalFileArg& LogicalFile, std::int32_t RecordNumber, bool) {
  LogicalFileRef file = Resolve(LogicalFile);
  RecordZero zero = ReadRecordZero(*file);

  std::string record = LreadFile(file, RecordNumber);
  // Freeing a record twice would break the chain: with record 7 at its head, a second delete would
  // make 7 its own successor.
  if (RecordStatus(record) <= 0) {
    throw EngineError(err::kIllegalRecord, "DelRec", "Attempt to delete a deleted record");
  }
  std::string freed(record.size(), '\0');
  if (freed.size() >= FreeRecord::kSize) {
    // The chain works as a stack. From an empty chain, deleting 5 stores -1 in record 5 and makes
    // 5 the head; deleting 9 then stores 5 in record 9 and makes 9 the head.
    FreeRecord{zero.first_free}.Encode(BytesAt<FreeRecord::kSize>(freed, 0, "DelRec"));
  }
  // Written before record zero, so the head never names a record that is still live, even if the
  // second write fails.
  LwriteFile(file, RecordNumber, freed);

  zero.first_free = RecordNumber;
  // In 64 bits: a damaged count of -2147483648 has no 32-bit predecessor.
  zero.active_count = static_cast<std::int32_t>(std::max<std::int64_t>(0, std::int64_t{zero.active_count} - 1));
  // Only these 16 bytes are rewritten; the mark, high used record and carried value go back as
  // they were read.
  std::string header(RecordZero::kSize, '\0');
  zero.Encode(BytesAt<RecordZero::kSize>(header, 0, "DelRec"));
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
    // An entry is the key plus a 4-byte record number. This keeps the divisor below above zero and
    // makes room for at least one entry per node.
    if (KeyLength + 4 <= 0 || KeyLength + 4 > kIndexNodeUnit - kClassicNodeHeader) {
      ThrowInvalidArgument("InitFile");
    }
    key_index::IndexHeader header;
    header.EntryLength = KeyLength + key_index::kRecordNumberSize;
    header.EntriesPerNode = (kIndexNodeUnit - kClassicNodeHeader) / header.EntryLength;
    header.NodeLimit = file->LastRecord;
    header.NextNode = 2;
    header.RootNode = 1;
    // The integer division comes first, so only whole hundreds count: 250 with 20 entries per node
    // gives 40, and 0 to 99 gives 0.
    header.BlockingEntries = (BlockingFactor / 100) * header.EntriesPerNode;
    header.DuplicateKeys = DuplicateKeys ? key_index::kDuplicateKeysAllowed : 0;
    std::string header_node(kIndexNodeUnit, '\0');
    header.Encode(BytesAt<key_index::kHeaderSize>(header_node, 0, "InitFile"));
    // The root leaf: the end marker alone, every byte FF but EntryCount.
    std::string root(kIndexNodeUnit, '\xFF');
    const key_index::NodeHeader root_header{.EntryCount = 1, .Link = key_index::kClassicNullLink};
    root_header.Encode(root, key_index::NodeFormat::kClassic);
    // Called only for its range check on the end of both nodes, ahead of the writes, so that an
    // index too far into the file is refused before anything changes.
    FileOffset32(area + 2 * kIndexNodeUnit, file->FileName);
    physical_->iWriteFile(file->OpenFile, header_node, static_cast<std::int32_t>(area));
    physical_->iWriteFile(file->OpenFile, root, static_cast<std::int32_t>(area + kIndexNodeUnit));
  } else if (file->FileType == "L") {
    std::string zero(kBlockSize, '\0');
    RecordZero{}.Encode(BytesAt<RecordZero::kSize>(zero, 0, "InitFile"));
    file->RecordOffset(file->LastRecord);  // the whole area must be addressable (error 6)
    physical_->iWriteFile(file->OpenFile, zero, static_cast<std::int32_t>(area));
    // Records 1 to LastRecord become zero bytes, written in large pieces
    // rather than one write per record.
    const std::int64_t total = static_cast<std::int64_t>(file->RecordLength) * Max(0, file->LastRecord);
    const std::int64_t piece = std::int64_t{1} << 20;
    std::string empty(static_cast<std::size_t>(std::min(total, piece)), '\0');
    for (std::int64_t done = 0; done < total; done += piece) {
      // The last piece is cut to what remains: 2.5 MiB goes out as 1, 1 and 0.5 MiB. Pieces may
      // split a record, which is harmless as every byte is zero.
      std::string_view part(empty.data(), static_cast<std::size_t>(std::min(piece, total - done)));
      physical_->iWriteFile(file->OpenFile, part, static_cast<std::int32_t>(file->RecordOffset(1) + done));
    }
  }
}

std::int32_t cBusinessBasic::LogicalLock(const LogicalFileArg& LogicalFile, std::int32_t RecordNumber) {
  LogicalFileRef file = Resolve(LogicalFile);
  // No record number check here, because GetRec locks record 0. The lock covers one record's
  // bytes, and GetRec takes a result of 0 or less as a refusal.
  std::int64_t start = file->RecordOffset(RecordNumber);
  return PhysicalLock(file->FileName, static_cast<std::int32_t>(start), file->RecordLength);
}

}  // namespace kestrel::engine
