/*
 * Converts text between Windows-1252 and UTF-8. Towards UTF-8 it alternates between copying a
 * whole run of ASCII and looking up single high bytes in a table computed at compile time. The way
 * back decodes one UTF-8 character at a time and searches the same 32 code points for its byte.
 * Neither direction reports an error: what cannot be converted comes out as '?'.
 */
#include "platform/text_1252.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kestrel::platform {
namespace {

// Code points of bytes 80-9F hex. The five bytes Windows-1252 leaves
// undefined keep their own value, as MultiByteToWideChar gives them.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

struct Utf8 {
  char bytes[3];
  std::uint8_t size;
};

// The UTF-8 form of every byte from 80 hex up, built once at compile time.
constexpr std::array<Utf8, 128> MakeTable() {
  std::array<Utf8, 128> table{};
  for (unsigned byte = 0x80; byte <= 0xFF; ++byte) {
    // Byte 80 hex becomes U+20AC and takes the three-byte form E2 82 AC; byte E9 is its own code
    // point and takes the two-byte form C3 A9.
    unsigned cp = byte < 0xA0 ? kHighControls[byte - 0x80] : byte;
    Utf8& u = table[byte - 0x80];
    if (cp < 0x800) {
      u.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
      u.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
      u.size = 2;
    } else {
      u.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
      u.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      u.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
      u.size = 3;
    }
  }
  return table;
}

constexpr std::array<Utf8, 128> kTable = MakeTable();

// Length of the ASCII run at the start of [p, end), eight bytes at a time.
std::size_t AsciiRun(const char* p, const char* end) {
  const char* start = p;
  while (end - p >= 8) {
    std::uint64_t word;
    // Copied rather than read through a cast pointer, because p need not be aligned for a 64-bit
    // read.
    std::memcpy(&word, p, 8);
    // A set top bit in one of the eight bytes ends the fast loop; the byte loop after it finds
    // where the run stops.
    if (word & 0x8080808080808080ULL) break;
    p += 8;
  }
  while (p < end && static_cast<unsigned char>(*p) < 0x80) ++p;
  return static_cast<std::size_t>(p - start);
}

}  // namespace

void AppendCp1252AsUtf8(std::string_view bytes, std::string& out) {
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    std::size_t run = AsciiRun(p, end);
    out.append(p, run);
    p += run;
    while (p < end && static_cast<unsigned char>(*p) >= 0x80) {
      const Utf8& u = kTable[static_cast<unsigned char>(*p) - 0x80];
      out.append(u.bytes, u.size);
      ++p;
    }
  }
}

std::string Cp1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  AppendCp1252AsUtf8(bytes, out);
  return out;
}

std::string Utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned cp;
    int extra;
    if (*p < 0x80) {
      out += static_cast<char>(*p++);
      continue;
    } else if ((*p & 0xE0) == 0xC0) {
      cp = *p & 0x1F;
      extra = 1;
    } else if ((*p & 0xF0) == 0xE0) {
      cp = *p & 0x0F;
      extra = 2;
    } else if ((*p & 0xF8) == 0xF0) {
      cp = *p & 0x07;
      extra = 3;
    } else {
      out += '?';
      ++p;
      continue;
    }
    ++p;
    // The length is checked first, so that a character cut off at the end of the text is not read
    // past it.
    bool ok = end - p >= extra;
    for (int i = 0; ok && i < extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) ok = false;
      else cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Only the lead byte has been passed here, so the bytes after it are examined afresh: a text
    // ending in E2 82 gives two '?'.
    if (!ok) {
      out += '?';
      continue;
    }
    p += extra;
    char byte = '?';
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) {
      byte = static_cast<char>(cp);
    } else {
      for (unsigned b = 0; b < kHighControls.size(); ++b) {
        if (kHighControls[b] == cp) byte = static_cast<char>(0x80 + b);
      }
    }
    out += byte;
  }
  return out;
}

}  // namespace kestrel::platform
