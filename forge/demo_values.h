// The values the demo writes, both as the bytes of its records and as the
// rows the export must produce from them: dates, padded and compressed text,
// Windows-1252 text, the packing of numbers into a record, and the expected
// values of a row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "catalog/database.h"
#include "engine/codec.h"
#include "forge/demo_random.h"

namespace kestrel::forge::demo {

using catalog::Value;

// ---- Dates -----------------------------------------------------------------------

struct Ymd {
  int year = 1968, month = 1, day = 1;
};

int DaysInMonth(int year, int month);

// The days after 31 Dec 1967: 1 Jan 1968 is day 1.
std::int32_t DayNumber(const Ymd& date);

// "YYYY-MM-DD".
std::string Iso(const Ymd& date);

// What an empty or invalid date reads as.
inline const std::string kNoDate = "1968-01-01";

inline std::int32_t MonthDayYear(const Ymd& d) { return d.month * 10000 + d.day * 100 + d.year % 100; }
inline std::int32_t YearMonthDay(const Ymd& d) { return d.year % 100 * 10000 + d.month * 100 + d.day; }

// A valid date of a year from `first_year` to `last_year`.
Ymd RandomDate(Rng& rng, int first_year, int last_year);

// ---- Text ------------------------------------------------------------------------

// `text` cut or padded with spaces to `size` characters.
std::string Pad(std::string_view text, std::size_t size);

// The compression of the running system: its alphabet after start-up has
// " ,-." in place of " ,/.".
class Compressor {
 public:
  Compressor();
  // `text` padded with spaces to the characters of `bytes` bytes, compressed;
  // std::logic_error when it does not fit or leaves the alphabet.
  std::string operator()(std::string_view text, std::size_t bytes) const;

 private:
  engine::CompressionAlphabet alphabet_;
  std::array<bool, 256> allowed_{};
};

// UTF-8 text as Windows-1252 bytes, for the few characters the demo uses: the
// Latin-1 range and the euro sign.
std::string Utf8To1252(std::string_view utf8);

// ---- Records ---------------------------------------------------------------------

// `value` packed by `opcode` at the 1-based `position` of `record`.
void Put(std::string& record, char opcode, std::int64_t value, int position);

// `bytes` over `record` from its 1-based `position`.
void PutBytes(std::string& record, int position, std::string_view bytes);

// ---- Expected values ----------------------------------------------------------

inline Value Int(std::int64_t v) { return Value{v}; }
inline Value Real(double v) { return Value{v}; }
inline Value Text(std::string v) { return Value{std::move(v)}; }
inline Value Date(const Ymd& d) { return Value{Iso(d)}; }
// "Y" or "N": bit `bit` of `byte`.
inline Value Bit(unsigned char byte, int bit) { return Value{std::string((byte >> bit) & 1 ? "Y" : "N")}; }

}  // namespace kestrel::forge::demo
