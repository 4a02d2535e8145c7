// Records of a logical file by number, and record zero of an "L" file with its
// chain of deleted records. Numbers big-endian, bytes 1-based.
//
// Record zero of an "L" file (the first 16 bytes):
//
//   bytes  opcode  field              new file
//   1-2    "J"     header mark        -2
//   3-6    "L"     first free record  -1 (head of the free chain; -1 when empty)
//   7-10   "L"     high used record   0
//   11-14  "L"     active count       0
//   15-16  -       carried unchanged  0
//
// The rest of a new file's first 512 bytes is zero. Bytes 1-2 of a record
// ("J") are its status: above 0 a live record, 0 or less a free one. A deleted
// record is RecordLength zero bytes but bytes 3-6, the next record of the free
// chain ("L", -1 ends it). A record never used is all zero bytes.
//
// A new key index written by InitFile (512-byte units, whatever RecordLength):
// node 0 the index header (see key_index.h), node 1 a root leaf of FF bytes
// with EntryCount 1: the end marker alone.
#pragma once

#include <cstdint>

namespace kestrel::engine {

inline constexpr std::int32_t kRecordZeroHeaderSize = 16;
inline constexpr std::int32_t kRecordZeroMark = -2;
inline constexpr std::int32_t kFirstFreeAt = 3;
inline constexpr std::int32_t kHighUsedAt = 7;
inline constexpr std::int32_t kActiveCountAt = 11;
inline constexpr std::int32_t kEndOfFreeChain = -1;

}  // namespace kestrel::engine
