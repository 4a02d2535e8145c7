// Records of a logical file by number, and record zero of an "L" file with its
// chain of deleted records. Numbers big-endian and signed.
//
// Record zero of an "L" file (its first 16 bytes):
//
//   offset  size  content                                            new file
//   0       2     header mark                                        -2
//   2       4     first free record: head of the free chain, or -1   -1
//   6       4     high used record                                   0
//   10      4     active count: the live records                     0
//   14      2     carried unchanged (unsigned)                       0
//
// The rest of a new file's first 512 bytes is zero. A record of the area:
//
//   offset  size  content
//   0       2     status: above 0 a live record, 0 or less a free one
//   2       4     in a deleted record: the next record of the free chain (-1 ends it)
//
// A deleted record is RecordLength zero bytes but the next free record. A
// record never used is all zero bytes.
//
// A new key index written by InitFile (512-byte units, whatever RecordLength):
// node 0 the index header (see key_index.h), node 1 a root leaf of FF bytes
// with EntryCount 1: the end marker alone.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace kestrel::engine {

inline constexpr std::int32_t kRecordZeroMark = -2;
inline constexpr std::int32_t kEndOfFreeChain = -1;
inline constexpr std::size_t kRecordZeroMarkAt = 0;
inline constexpr std::size_t kFirstFreeAt = 2;
inline constexpr std::size_t kHighUsedAt = 6;
inline constexpr std::size_t kActiveCountAt = 10;
inline constexpr std::size_t kCarriedAt = 14;
inline constexpr std::size_t kRecordStatusAt = 0;
inline constexpr std::size_t kNextFreeAt = 2;

// The first 16 bytes of record zero of an "L" file.
struct RecordZero {
  std::int32_t mark = kRecordZeroMark;
  std::int32_t first_free = kEndOfFreeChain;
  std::int32_t high_used = 0;
  std::int32_t active_count = 0;
  std::int32_t carried = 0;

  static constexpr std::size_t kSize = 16;
  // The fields of `bytes`, which hold at least 16 bytes (error 31 otherwise).
  static RecordZero Decode(std::string_view bytes);
  void Encode(std::span<char, kSize> bytes) const;

  bool operator==(const RecordZero&) const = default;
};

// The status of a record: error 31 from "UnPack" for a record of fewer than 2 bytes.
std::int32_t RecordStatus(std::string_view record);

// The first 6 bytes of a deleted record.
struct FreeRecord {
  std::int32_t next_free = kEndOfFreeChain;

  static constexpr std::size_t kSize = 6;
  // The next free record of `bytes`, which hold at least 6 bytes (error 31 otherwise).
  static FreeRecord Decode(std::string_view bytes);
  // Status 0, then the next free record.
  void Encode(std::span<char, kSize> bytes) const;

  bool operator==(const FreeRecord&) const = default;
};

}  // namespace kestrel::engine
