// The record codec: numeric fields inside record buffers, the radix-40 text
// compression, and the engine's small text and number helpers.
//
// A record buffer is a byte string, one byte per character, with 1-based
// positions. Numeric fields are big-endian, signed ones two's complement:
//
//   opcode  width  value read
//   "B"     1      unsigned 0 .. 255
//   "C"     2      unsigned 0 .. 65535
//   "D"     3      unsigned 0 .. 16777215
//   "I"     1      signed   -128 .. 127
//   "J"     2      signed   -32768 .. 32767
//   "K"     3      signed   -8388608 .. 8388607
//   "L"     4      signed   -2147483648 .. 2147483647
//
// Compressed text holds three characters of the 40-character alphabet in one
// 2-byte "C" field: a * 1600 + b * 40 + c, each the character's alphabet index.
// Writing operations overwrite bytes in place and never change a buffer's length.
//
// Beside the opcodes, the raw big-endian numbers that the on-disk layouts are
// made of (key_index.h, logical_files.h, record_access.h, links.h): 1 to 4
// bytes at a 0-based offset, and the bounds check the layouts' decoders and
// encoders make before they touch a byte.
#pragma once

#include <array>
#include <cassert>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::engine {

// ---- Raw big-endian numbers --------------------------------------------------

// The unsigned number in the `width` (1 to 4) bytes at `at`, which the caller
// has made sure lie inside `bytes`.
inline std::uint32_t GetBigEndian(std::string_view bytes, std::size_t at, int width) {
  assert(width >= 1 && width <= 4 && at + static_cast<std::size_t>(width) <= bytes.size());
  std::uint32_t value = 0;
  for (int i = 0; i < width; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
  }
  return value;
}

// The same bytes read as a two's complement number.
inline std::int32_t GetBigEndianSigned(std::string_view bytes, std::size_t at, int width) {
  const std::uint32_t value = GetBigEndian(bytes, at, width);
  const std::uint32_t sign = std::uint32_t{1} << (8 * width - 1);
  return static_cast<std::int32_t>((value ^ sign) - sign);
}

// Writes the low `width` (1 to 4) bytes of `value` at `at`, inside `bytes`.
inline void PutBigEndian(std::span<char> bytes, std::size_t at, int width, std::uint32_t value) {
  assert(width >= 1 && width <= 4 && at + static_cast<std::size_t>(width) <= bytes.size());
  for (int i = width - 1; i >= 0; --i) {
    bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value & 0xFFu);
    value >>= 8;
  }
}

// The low `width` (1 to 4) bytes of `value`, big-endian.
inline std::string BigEndianBytes(std::uint32_t value, int width) {
  std::string out(static_cast<std::size_t>(width), '\0');
  PutBigEndian(out, 0, width, value);
  return out;
}

// A layout's guard: `needed` bytes must be present where `present` are, else
// error 31 from `reader`. Layouts decode and encode only after it.
[[noreturn]] void ThrowTooShort(const char* reader, std::size_t needed, std::size_t present);
inline void RequireBytes(const char* reader, std::size_t present, std::size_t needed) {
  if (needed > present) ThrowTooShort(reader, needed, present);
}

// The `N` bytes of `bytes` from `at`, as the fixed-size span that the Encode
// of a layout of N bytes writes into; error 31 from `writer` when they are
// not all there.
template <std::size_t N>
std::span<char, N> BytesAt(std::span<char> bytes, std::size_t at, const char* writer) {
  RequireBytes(writer, bytes.size() < at ? 0 : bytes.size() - at, N);
  return bytes.subspan(at).first<N>();
}

// Width in bytes of a numeric opcode (upper-case letter), 0 when unknown.
int OpcodeWidth(char opcode);

// Pack: writes the low W bytes of `value` as the opcode's field at 1-based
// `position` of `data`. Upper-cases `opcode` in place. Errors: 100 unknown
// opcode, 31 field beyond the end, 5 position below 1; `data` then unchanged.
void Pack(std::string& opcode, std::string& data, std::int32_t value, std::int32_t position);
// Unpack: reads the opcode's field at `position`; same checks and errors, with
// source "UnPack".
std::int32_t Unpack(std::string& opcode, std::string_view data, std::int32_t position);

// The same for an opcode given as one upper-case letter; the per-field paths
// use these so that they need no opcode text.
void PackOp(char opcode, std::string& data, std::int32_t value, std::int32_t position);
std::int32_t UnpackOp(char opcode, std::string_view data, std::int32_t position);

// The 40-character alphabet of the text compression.
class CompressionAlphabet {
 public:
  static constexpr std::string_view kDefault = " ,/.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static constexpr std::size_t kSize = 40;

  CompressionAlphabet();
  // Back to the default alphabet (every engine start does this).
  void Reset();
  // Replaces the first four characters; a text of any other length changes nothing.
  void ReplaceFirstFour(std::string_view four);

  std::string_view text() const { return {chars_.data(), kSize}; }
  char At(std::size_t index) const { return chars_[index]; }
  // Index of a character, 0 for a character that is not in the alphabet.
  int IndexOf(unsigned char c) const { return index_[c]; }

 private:
  void Reindex();
  std::array<char, kSize> chars_{};
  std::array<std::uint8_t, 256> index_{};
};

// Crm: compresses `source`, first padding it in place with spaces to a
// multiple of three characters. Characters outside the alphabet count as index 0.
std::string Crm(const CompressionAlphabet& alphabet, std::string& source);
// Ucm: expands `source`, first padding an odd length in place with a zero
// byte. A pair of 64000 or more yields two characters only.
std::string Ucm(const CompressionAlphabet& alphabet, std::string& source);
// Appends the expansion of `source` (any length; an odd last byte is read as
// if a zero byte followed) to `out`, without changing `source`.
void AppendUcm(const CompressionAlphabet& alphabet, std::string_view source, std::string& out);

// Trun: removes trailing spaces; with a non-zero flag trailing bytes 0, 9, 10,
// 13 and 32.
std::string Trun(std::string_view source, std::int32_t remove_control_characters = 0);
std::string_view TrunView(std::string_view source, std::int32_t remove_control_characters = 0);

// StrPos: `location` = 1-based position of the first `target` in `source`
// (exact bytes), 0 when none. An empty target is found at 1, except in an
// empty source, which has no position at all.
void StrPos(std::int32_t& location, std::string_view source, std::string_view target);

// Split: a standard split at `delimiter` (limit -1: none; compare 0 exact,
// 1 without regard to letter case), then every empty field and every field
// holding the delimiter is dropped. An empty delimiter gives the whole
// expression as one field; limit 0 gives none. A limit below -1 or a compare
// other than 0 and 1 fails with the invalid-argument error (5).
std::vector<std::string> Split(std::string_view expression, std::string_view delimiter = " ",
                               std::int32_t limit = -1, std::int32_t compare = 0);

inline std::int32_t Max(std::int32_t a, std::int32_t b) { return a > b ? a : b; }
inline std::int32_t Min(std::int32_t a, std::int32_t b) { return a < b ? a : b; }

}  // namespace kestrel::engine
