/*
 * Turns UTF-8 into the UCS-2 bytes that go into the file. ToUcs2 checks and decodes the input; the
 * two functions after it take UCS-2. One writes two bytes per character, low byte first; the other
 * picks the compressed form or falls back on the first.
 */
#include "forge/jet_text.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace kestrel::forge::jet {
namespace {

constexpr std::string_view kCompressedMark = "\xFF\xFE";

[[noreturn]] void Refuse(std::string_view what, std::string_view why) {
  throw std::invalid_argument("jet writer: " + std::string(what) + ": " + std::string(why));
}

}  // namespace

std::u16string ToUcs2(std::string_view utf8, std::string_view what) {
  std::u16string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > utf8.size()) Refuse(what, "the text is not UTF-8");
    // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
    // 82 AC gives 0x2, then 0x82, then 0x20AC.
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) Refuse(what, "the text is not UTF-8");
      code = code << 6 | (next & 0x3F);
    }
    // Indexed by length, to refuse encodings longer than needed: C0 80 decodes to 0, below 0x80.
    const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF)) Refuse(what, "the text is not UTF-8");
    if (code > 0xFFFF) Refuse(what, "a character beyond U+FFFF has no UCS-2 form");
    out.push_back(static_cast<char16_t>(code));
    i += length;
  }
  return out;
}

std::string Ucs2Bytes(std::u16string_view text) {
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  return bytes;
}

std::string StoredText(std::u16string_view text, bool may_compress) {
  const bool one_byte_each = std::all_of(text.begin(), text.end(), [](char16_t c) { return c >= 0x01 && c <= 0xFF; });
  // The mark costs two bytes, so one or two characters stay plain; three take 5 bytes instead of
  // 6.
  if (!may_compress || !one_byte_each || kCompressedMark.size() + text.size() >= 2 * text.size()) {
    return Ucs2Bytes(text);
  }
  std::string bytes(kCompressedMark);
  for (char16_t c : text) bytes.push_back(static_cast<char>(c));
  return bytes;
}

}  // namespace kestrel::forge::jet
