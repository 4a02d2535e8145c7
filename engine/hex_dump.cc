/*
 * Turns bytes into fixed-column dump lines, sixteen bytes at a time; empty input gives an empty
 * text.
 */
#include "engine/hex_dump.h"

#include <cstddef>
#include <cstdio>

namespace kestrel::engine {

namespace {

constexpr std::size_t kBytesPerLine = 16;
constexpr std::size_t kHexColumnEnd = 55;

// 145 and 146 are the curly single quotes of Windows-1252 and stay readable;
// the rest of 127..159 are control or unassigned codes there.
bool ShownAsDot(unsigned char c) { return c <= 31 || (c >= 127 && c <= 144) || (c >= 147 && c <= 159); }

}  // namespace

std::string HexDumpText(std::string_view data) {
  static constexpr char kHexDigits[] = "0123456789ABCDEF";
  std::string text;
  std::size_t lines = (data.size() + kBytesPerLine - 1) / kBytesPerLine;
  text.reserve(lines * (kHexColumnEnd + 2 + kBytesPerLine + 2));
  for (std::size_t start = 0; start < data.size(); start += kBytesPerLine) {
    std::string_view line = data.substr(start, kBytesPerLine);
    std::size_t line_begin = text.size();
    char offset[24];
    std::snprintf(offset, sizeof offset, "%06zu", start + 1);
    text += offset;
    for (char byte : line) {
      // Plain char may be signed; without the cast, a byte from 128 up could give a negative index
      // into kHexDigits.
      auto c = static_cast<unsigned char>(byte);
      text += ' ';
      text += kHexDigits[c >> 4];
      text += kHexDigits[c & 0x0F];
    }
    // A full line reaches 6 + 16 * 3 = 54 columns and gets one space. With an eight-digit offset
    // it reaches 56, and the test keeps the unsigned subtraction from wrapping.
    if (text.size() - line_begin < kHexColumnEnd) text.append(kHexColumnEnd - (text.size() - line_begin), ' ');
    text += "  ";
    for (char byte : line) text += ShownAsDot(static_cast<unsigned char>(byte)) ? '.' : byte;
    text += "\r\n";
  }
  return text;
}

}  // namespace kestrel::engine
