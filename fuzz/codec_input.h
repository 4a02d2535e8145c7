// The input of codec_fuzzer: the arguments of the record codec's operations
// and the bytes they work on, in one byte string. Numbers are big-endian.
//
//   offset  size  content
//   0       1     numeric opcode for Unpack and Pack (any byte)
//   1       1     date opcode for UnPackDate and PackDate (any byte)
//   2       4     1-based position (signed)
//   6       4     value for Pack (signed)
//   10      1     Limit for Split (signed)
//   11      1     Compare for Split (signed)
//   12      2     TwoDigitYearMax, as 100 + value % 9900 (the range the settings accept)
//   14      4     the four characters Stma 10 puts first in the alphabet
//   18      1     d, the length of the delimiter
//   19      d     delimiter for Split and target for StrPos
//   19+d    -     data: the record buffer, the text to compress and to split
//
// A shorter input reads as if zero bytes completed the fixed part; a
// delimiter cut short by the end is what there is of it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/codec.h"

namespace kestrel::fuzz {

struct CodecInput {
  static constexpr std::size_t kOpcodeAt = 0;
  static constexpr std::size_t kDateOpcodeAt = 1;
  static constexpr std::size_t kPositionAt = 2;
  static constexpr std::size_t kValueAt = 6;
  static constexpr std::size_t kLimitAt = 10;
  static constexpr std::size_t kCompareAt = 11;
  static constexpr std::size_t kYearMaxAt = 12;
  static constexpr std::size_t kFourAt = 14;
  static constexpr std::size_t kDelimiterLengthAt = 18;
  static constexpr std::size_t kFixedSize = 1 + 1 + 4 + 4 + 1 + 1 + 2 + 4 + 1;

  char opcode = 'C';
  char date_opcode = 'C';
  std::int32_t position = 1;
  std::int32_t value = 0;
  std::int8_t limit = -1;
  std::int8_t compare = 0;
  std::uint16_t year_max = 2029 - 100;  // as stored: 100 is added
  std::string four = " ,/.";
  std::string delimiter = " ";
  std::string data;

  std::int32_t two_digit_year_max() const { return 100 + year_max % 9900; }

  std::string Encode() const {
    std::string out(kFixedSize, '\0');
    out[kOpcodeAt] = opcode;
    out[kDateOpcodeAt] = date_opcode;
    engine::PutBigEndian(out, kPositionAt, 4, static_cast<std::uint32_t>(position));
    engine::PutBigEndian(out, kValueAt, 4, static_cast<std::uint32_t>(value));
    out[kLimitAt] = static_cast<char>(limit);
    out[kCompareAt] = static_cast<char>(compare);
    engine::PutBigEndian(out, kYearMaxAt, 2, year_max);
    out.replace(kFourAt, 4, (four + std::string(4, '\0')).substr(0, 4));
    out[kDelimiterLengthAt] = static_cast<char>(delimiter.size());
    return out + delimiter + data;
  }

  static CodecInput Decode(std::string_view bytes) {
    std::string fixed(bytes.substr(0, kFixedSize));
    fixed.resize(kFixedSize, '\0');
    std::string_view rest = bytes.substr(std::min(bytes.size(), kFixedSize));
    CodecInput in;
    in.opcode = fixed[kOpcodeAt];
    in.date_opcode = fixed[kDateOpcodeAt];
    in.position = static_cast<std::int32_t>(engine::GetBigEndian(fixed, kPositionAt, 4));
    in.value = static_cast<std::int32_t>(engine::GetBigEndian(fixed, kValueAt, 4));
    in.limit = static_cast<std::int8_t>(fixed[kLimitAt]);
    in.compare = static_cast<std::int8_t>(fixed[kCompareAt]);
    in.year_max = static_cast<std::uint16_t>(engine::GetBigEndian(fixed, kYearMaxAt, 2));
    in.four = fixed.substr(kFourAt, 4);
    const std::size_t d = static_cast<std::uint8_t>(fixed[kDelimiterLengthAt]);
    in.delimiter = std::string(rest.substr(0, d));
    rest.remove_prefix(in.delimiter.size());
    in.data = std::string(rest);
    return in;
  }
};

}  // namespace kestrel::fuzz
