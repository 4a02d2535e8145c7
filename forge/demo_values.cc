/*
 * Turns plain values into the two forms the demo needs: bytes placed in a record, and the rows
 * expected back from them. Dates are drawn and counted with one leap-year rule, so a drawn date
 * and its day number agree. Text is padded before it is compressed or checked, and what cannot be
 * represented throws std::logic_error.
 */
#include "forge/demo_values.h"

#include <cstdio>
#include <stdexcept>

namespace kestrel::forge::demo {

namespace {

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

}  // namespace

// ---- Dates -----------------------------------------------------------------------

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Whole years, then whole months, then the day itself: 1 Mar 1968 gives 31 + 29 + 1 = 61. The
// count starts at 1968, so the year must not be earlier.
std::int32_t DayNumber(const Ymd& date) {
  std::int32_t n = 0;
  for (int y = 1968; y < date.year; ++y) n += IsLeap(y) ? 366 : 365;
  for (int m = 1; m < date.month; ++m) n += DaysInMonth(date.year, m);
  return n + date.day;
}

std::string Iso(const Ymd& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

Ymd RandomDate(Rng& rng, int first_year, int last_year) {
  Ymd d;
  d.year = static_cast<int>(rng.Between(first_year, last_year));
  d.month = static_cast<int>(rng.Between(1, 12));
  // Drawn last because its range depends on the year and month: 29 February comes up only in leap
  // years.
  d.day = static_cast<int>(rng.Between(1, DaysInMonth(d.year, d.month)));
  return d;
}

// ---- Text ------------------------------------------------------------------------

std::string Pad(std::string_view text, std::size_t size) {
  std::string out(text.substr(0, size));
  out.resize(size, ' ');
  return out;
}

Compressor::Compressor() {
  alphabet_.ReplaceFirstFour(" ,-.");
  // Filled after the replacement, so the check accepts the same characters that compression uses.
  for (char c : alphabet_.text()) allowed_[static_cast<unsigned char>(c)] = true;
}

std::string Compressor::operator()(std::string_view text, std::size_t bytes) const {
  // Two bytes hold three characters: 20 bytes take 30, and an odd size is refused.
  const std::size_t chars = bytes / 2 * 3;
  if (bytes % 2 != 0 || text.size() > chars) {
    throw std::logic_error("demo: \"" + std::string(text) + "\" does not fit " + std::to_string(bytes) + " bytes");
  }
  std::string padded = Pad(text, chars);
  for (char c : padded) {
    if (!allowed_[static_cast<unsigned char>(c)])
      throw std::logic_error("demo: \"" + padded + "\" holds a character outside the alphabet");
  }
  return engine::Crm(alphabet_, padded);
}

std::string Utf8To1252(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = 0;
    std::size_t n = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      n = 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < utf8.size()) {
      cp = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
      n = 3;
    } else {
      throw std::logic_error("demo: bad UTF-8 text");
    }
    // 0x80 to 0x9F are refused because Windows-1252 has other characters there; the euro sign,
    // U+20AC, becomes byte 0x80.
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) out += static_cast<char>(cp);
    else if (cp == 0x20AC) out += '\x80';
    else throw std::logic_error("demo: a character the demo does not write in Windows-1252");
    i += n;
  }
  return out;
}

// ---- Records ---------------------------------------------------------------------

void Put(std::string& record, char opcode, std::int64_t value, int position) {
  engine::PackOp(opcode, record, static_cast<std::int32_t>(value), position);
}

void PutBytes(std::string& record, int position, std::string_view bytes) {
  // Position 1 is offset 0. The record keeps its length only while the bytes end inside it.
  record.replace(static_cast<std::size_t>(position - 1), bytes.size(), bytes);
}

}  // namespace kestrel::forge::demo
