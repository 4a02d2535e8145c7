// The date codec: the three date encodings of the records, the day-number
// conversions and the multi-purpose Stma service, and the system values of Sys.
//
//   opcode    field                      stored value
//   "C", "J"  2 bytes, as numeric "C"    days after 31 Dec 1967; 0 stands for 1 Jan 1968
//   "D", "K"  3 bytes, as numeric "D"    month * 10000 + day * 100 + year mod 100
//   "R"       3 bytes, as numeric "D"    (year mod 100) * 10000 + month * 100 + day
//
// Date opcodes are compared exactly: only the upper-case letters count. A field
// that does not decode to a valid date reads as 1 Jan 1968.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "platform/settings.h"

namespace kestrel::engine {

class CompressionAlphabet;

// A calendar date (proleptic Gregorian).
struct CivilDate {
  std::int32_t year = 1968;
  std::int32_t month = 1;
  std::int32_t day = 1;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};

// A date with its time of day, as the platform's date values carry it.
struct DateTime {
  CivilDate date;
  std::int32_t seconds = 0;  // seconds after midnight, 0 to 86399
  friend bool operator==(const DateTime&, const DateTime&) = default;
};

inline constexpr CivilDate kEmptyDate{1968, 1, 1};

// Days since 1 Jan 1970 (negative before), and back.
std::int64_t DaysFromCivil(const CivilDate& date);
CivilDate CivilFromDays(std::int64_t days);
bool IsValidDate(std::int32_t year, std::int32_t month, std::int32_t day);
// "YYYY-MM-DD".
std::string IsoDate(const CivilDate& date);

// Expands a two-digit year by the window that ends at `two_digit_year_max`.
std::int32_t ExpandTwoDigitYear(std::int32_t yy, std::int32_t two_digit_year_max);

// The date of day number n (0 and 1 both give 1 Jan 1968).
CivilDate DateOfDayNumber(std::int64_t n);
// The day number of a date: the days after 31 Dec 1967, 1 Jan 1968 giving 0.
std::int64_t DayNumberOf(const CivilDate& date);

// PackDate: writes `value` at `position` of `data` in the opcode's form; any
// other opcode writes nothing. Errors of the field write reach the caller.
void PackDate(std::string_view opcode, std::string& data, std::int32_t position, const DateTime& value);
// UnPackDate: reads the date field; never fails (1 Jan 1968 for anything invalid).
CivilDate UnPackDate(std::string_view opcode, std::string_view data, std::int32_t position,
                     std::int32_t two_digit_year_max = platform::kDefaultTwoDigitYearMax);
// The same for an opcode given as one letter ('C', 'J', 'D', 'K', 'R'), for the per-field path.
CivilDate UnPackDateOp(char opcode, std::string_view data, std::int32_t position,
                       std::int32_t two_digit_year_max = platform::kDefaultTwoDigitYearMax);

// The variant arguments of Stma.
using StmaValue = std::variant<std::monostate, std::int32_t, double, std::string, CivilDate>;

// Stma: a service chosen by `var1`:
//   10  var2 = 0 and var3 a text of exactly 4 characters: replaces the first
//       four characters of the alphabet; otherwise nothing happens
//   11  var2 = day number: var6 = its date, var3 = month, var4 = day, var5 = two-digit year
//   12  var3 = month, var4 = day, var5 = year: var2 = the day number (1, 1, 68 gives 0);
//       numbers that make no date fail with the type-mismatch error (13)
// Any other var1 does nothing.
void Stma(std::int32_t var1, StmaValue& var2, StmaValue& var3, StmaValue& var4, StmaValue& var5,
          StmaValue& var6, CompressionAlphabet& alphabet,
          std::int32_t two_digit_year_max = platform::kDefaultTwoDigitYearMax);

// Sys: system values of `now` and the terminal identifier:
//   1 day, 2 month, 3 four-digit year, 4 terminal identifier as a number (13 when
//   it is not one), 28 MMDDYY, 128 YYMMDD, 152 today's day number; others 0.
std::int32_t Sys(std::int32_t value, const DateTime& now, std::string_view terminal_id,
                 std::int32_t two_digit_year_max = platform::kDefaultTwoDigitYearMax);

// The local date and time of this computer.
DateTime LocalNow();

}  // namespace kestrel::engine
