/*
 * Converts between calendar dates, day numbers counted from 31 December 1967 and packed two- or
 * three-byte record fields, and answers the Stma and Sys requests built on them. Everything meets
 * in CivilDate: the field readers extract a number, split it or count days, and fall back to
 * kEmptyDate when that fails. The writers go the other way and leave bounds checks to PackOp,
 * whose errors pass through. Stma 12 and Sys 152 share one checked conversion. Nothing here keeps
 * state between calls; Stma 10 alters only the alphabet its caller passes in.
 */
#include "engine/dates.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>

#include "engine/codec.h"
#include "engine/error.h"

namespace kestrel::engine {

namespace {

// Day number 1 is the day after this, 1 January 1968.
constexpr CivilDate kDayZero{1967, 12, 31};

// Remainder in 0..99 even for a negative year.
std::int32_t YearMod100(std::int32_t year) { return ((year % 100) + 100) % 100; }

// Gives 1 for 1 January 1968, where DayNumberOf gives 0; PackDate relies on the difference.
std::int64_t DaysAfterDayZero(const CivilDate& date) { return DaysFromCivil(date) - DaysFromCivil(kDayZero); }

// Reads an unsigned big-endian field without raising: the date readers must
// never fail, and a throw and catch per field would be the slow path of the export.
std::optional<std::uint32_t> ReadUnsigned(std::string_view data, std::int32_t position, int width) {
  // The position test must precede the cast below, which would turn a negative offset into a huge
  // one. With 10 bytes and width 3, position 8 is the last that fits.
  if (position < 1 || static_cast<std::int64_t>(data.size()) < static_cast<std::int64_t>(position) + width - 1) {
    return std::nullopt;
  }
  return GetBigEndian(data, static_cast<std::size_t>(position - 1), width);
}

// An MMDDYY number as the date it names, the year by the two-digit window.
CivilDate DateOfMonthDayYear(std::uint32_t n, std::int32_t two_digit_year_max) {
  // Six decimal digits are the most MMDDYY can hold, yet three bytes reach 16777215.
  if (n > 999999) return kEmptyDate;
  auto month = static_cast<std::int32_t>(n / 10000);
  auto day = static_cast<std::int32_t>(n / 100 % 100);
  std::int32_t year = ExpandTwoDigitYear(static_cast<std::int32_t>(n % 100), two_digit_year_max);
  // The split can give a month or day up to 99, so the result is checked before it counts as a
  // date. 123199 splits into 12, 31 and 99, which is 31 December 1999 when the window ends at
  // 2029.
  if (!IsValidDate(year, month, day)) return kEmptyDate;
  return {year, month, day};
}

// The shared core of Stma 12 and Sys 152. A year below 100 is a two-digit one;
// a larger one is taken as written, as reading the text "m/d/yyyy" would.
std::optional<std::int32_t> DayNumberOfMonthDayYear(std::int64_t month, std::int64_t day, std::int64_t year,
                                                    std::int32_t two_digit_year_max) {
  // Tested before the window is applied, so 1, 1, 68 gives 0 whatever century 68 would expand to.
  if (month == 1 && day == 1 && year == 68) return 0;
  if (year >= 0 && year < 100) year = ExpandTwoDigitYear(static_cast<std::int32_t>(year), two_digit_year_max);
  // Checked while the values are still 64-bit, so that the narrowing casts below cannot change
  // them.
  if (month < 1 || month > 12 || day < 1 || day > 31 || year < 1 || year > 9999) return std::nullopt;
  CivilDate date{static_cast<std::int32_t>(year), static_cast<std::int32_t>(month), static_cast<std::int32_t>(day)};
  if (!IsValidDate(date.year, date.month, date.day)) return std::nullopt;
  return static_cast<std::int32_t>(DayNumberOf(date));
}

// A whole number held by a variant; a fraction or a non-number has none.
std::optional<std::int64_t> WholeNumber(const StmaValue& value) {
  if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) {
    // The magnitude limit keeps the cast to 64 bits in range, and isfinite keeps out NaN and the
    // infinities.
    if (std::isfinite(*d) && *d == std::trunc(*d) && std::fabs(*d) < 1e15) return static_cast<std::int64_t>(*d);
  }
  return std::nullopt;
}

// A day number: an integer, or a double cut to its whole part.
std::int32_t DayNumberArgument(const StmaValue& value) {
  if (const auto* i = std::get_if<std::int32_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) {
    // Truncation goes toward zero, so 1.9 becomes 1 and -0.5 becomes 0. The range test has to come
    // before the cast, which is undefined for a double that does not fit.
    double whole = std::trunc(*d);
    if (!std::isfinite(whole) || whole < std::numeric_limits<std::int32_t>::min() ||
        whole > std::numeric_limits<std::int32_t>::max()) {
      ThrowOverflow("Stma");
    }
    return static_cast<std::int32_t>(whole);
  }
  ThrowTypeMismatch("Stma");
}

// A variant that is empty or holds text or a date does not count as zero.
bool IsZero(const StmaValue& value) {
  if (const auto* i = std::get_if<std::int32_t>(&value)) return *i == 0;
  if (const auto* d = std::get_if<double>(&value)) return *d == 0.0;
  return false;
}

// The terminal identifier as a whole number: optional spaces around an
// optional sign and decimal digits.
std::int32_t TerminalNumber(std::string_view text) {
  std::size_t begin = text.find_first_not_of(' ');
  if (begin == std::string_view::npos) ThrowTypeMismatch("Sys");
  std::size_t end = text.find_last_not_of(' ') + 1;
  std::string_view digits = text.substr(begin, end - begin);
  bool negative = false;
  if (digits.front() == '+' || digits.front() == '-') {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // A sign with no digits after it is not a number.
  if (digits.empty()) ThrowTypeMismatch("Sys");
  std::int64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') ThrowTypeMismatch("Sys");
    n = n * 10 + (c - '0');
    // A number too big for the 32-bit result is the runtime's overflow, not a mismatch.
    if (n > static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::max()) + 1) ThrowOverflow("Sys");
  }
  // The loop lets 2147483648 through so that "-2147483648" can be read; without a minus sign the
  // next test rejects it.
  if (negative) n = -n;
  if (n > std::numeric_limits<std::int32_t>::max()) ThrowOverflow("Sys");
  return static_cast<std::int32_t>(n);
}

}  // namespace

// Howard Hinnant's days_from_civil and civil_from_days.
std::int64_t DaysFromCivil(const CivilDate& date) {
  // Years are counted from March, which puts the leap day last and lets one formula give the day
  // of the year for every month. January and February therefore belong to the previous year.
  std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
  // Division truncates toward zero, so negative years are shifted first to round down; yoe then
  // stays within 0 to 399.
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t mp = (date.month + 9) % 12;
  std::int64_t doy = (153 * mp + 2) / 5 + date.day - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // A 400-year era has 146097 days, and 719468 moves the origin from 1 March of year 0 to 1
  // January 1970. For 31 December 1967: era 4, doe 134348, result -732.
  return era * 146097 + doe - 719468;
}

CivilDate CivilFromDays(std::int64_t days) {
  days += 719468;
  std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  std::int64_t doe = days - era * 146097;
  // The corrections remove the leap days before dividing by 365, so the last day of a leap year
  // does not spill into the next year.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Turns the March-based month back into a calendar month; January and February then need the
  // year raised by one. Day -731 gives mp 10, so month 1 of 1967 + 1.
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int32_t>(y + (m <= 2 ? 1 : 0)), static_cast<std::int32_t>(m),
          static_cast<std::int32_t>(d)};
}

bool IsValidDate(std::int32_t year, std::int32_t month, std::int32_t day) {
  // The month must be checked before it indexes the table below. The year itself is not limited.
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr std::int32_t kDaysInMonth[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  std::int32_t last = (month == 2 && leap) ? 29 : kDaysInMonth[month - 1];
  return day <= last;
}

std::string IsoDate(const CivilDate& date) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", static_cast<int>(date.year), static_cast<int>(date.month),
                static_cast<int>(date.day));
  return text;
}

std::int32_t ExpandTwoDigitYear(std::int32_t yy, std::int32_t two_digit_year_max) {
  // Counts how many years before the window's end the year lies, 0 to 99. With the window ending
  // at 2029, 29 gives 0 and stays 2029, while 30 gives 99 and becomes 1930.
  std::int64_t back = (static_cast<std::int64_t>(two_digit_year_max) - yy) % 100;
  if (back < 0) back += 100;
  return static_cast<std::int32_t>(two_digit_year_max - back);
}

CivilDate DateOfDayNumber(std::int64_t n) {
  // Without this, 0 would come out as 31 December 1967.
  if (n == 0) return kEmptyDate;
  return CivilFromDays(DaysFromCivil(kDayZero) + n);
}

std::int64_t DayNumberOf(const CivilDate& date) {
  // As a result 1 is never returned: 1 January 1968 gives 0 and 2 January gives 2.
  if (date == kEmptyDate) return 0;
  return DaysAfterDayZero(date);
}

void PackDate(std::string_view opcode, std::string& data, std::int32_t position, const DateTime& value) {
  const CivilDate& d = value.date;
  if (opcode == "C" || opcode == "J") {
    // Only midnight of 1 Jan 1968 becomes day 0; with a time of day it counts as day 1.
    std::int64_t days = (d == kEmptyDate && value.seconds == 0) ? 0 : DaysAfterDayZero(d);
    // The mask keeps the low 16 bits, so day numbers are stored modulo 65536. The bytes are the
    // same for "C" and "J".
    PackOp('C', data, static_cast<std::int32_t>(days & 0xFFFF), position);
  } else if (opcode == "D" || opcode == "K") {
    PackOp('D', data, d.month * 10000 + d.day * 100 + YearMod100(d.year), position);
  } else if (opcode == "R") {
    PackOp('D', data, YearMod100(d.year) * 10000 + d.month * 100 + d.day, position);
  }
}

CivilDate UnPackDate(std::string_view opcode, std::string_view data, std::int32_t position,
                     std::int32_t two_digit_year_max) {
  // Guards the index below against an empty opcode.
  if (opcode.size() != 1) return kEmptyDate;
  return UnPackDateOp(opcode[0], data, position, two_digit_year_max);
}

CivilDate UnPackDateOp(char opcode, std::string_view data, std::int32_t position, std::int32_t two_digit_year_max) {
  switch (opcode) {
    case 'C':
    case 'J': {
      // Read as unsigned for 'J' too, so day numbers above 32767 stay positive.
      auto n = ReadUnsigned(data, position, 2);
      return n ? DateOfDayNumber(*n) : kEmptyDate;
    }
    case 'D':
    case 'K': {
      auto n = ReadUnsigned(data, position, 3);
      return n ? DateOfMonthDayYear(*n, two_digit_year_max) : kEmptyDate;
    }
    case 'R': {
      // 991231 becomes 1231 * 100 + 99 = 123199, which the MMDDYY path then decodes.
      auto n = ReadUnsigned(data, position, 3);
      if (!n) return kEmptyDate;
      // YYMMDD rearranged to MMDDYY. A value above 999999 loses its hundreds of
      // years here, as the stored form never had room for them.
      return DateOfMonthDayYear(*n % 10000 * 100 + *n / 10000 % 100, two_digit_year_max);
    }
    default:
      return kEmptyDate;
  }
}

void Stma(std::int32_t var1, StmaValue& var2, StmaValue& var3, StmaValue& var4, StmaValue& var5, StmaValue& var6,
          CompressionAlphabet& alphabet, std::int32_t two_digit_year_max) {
  switch (var1) {
    case 10: {
      const auto* four = std::get_if<std::string>(&var3);
      if (IsZero(var2) && four != nullptr && four->size() == 4) alphabet.ReplaceFirstFour(*four);
      return;
    }
    case 11: {
      // The argument is converted before any output is assigned, so an error leaves all the
      // variants as they were. Day 32 gives 1 February 1968: var3 = 2, var4 = 1, var5 = 68.
      CivilDate date = DateOfDayNumber(DayNumberArgument(var2));
      var6 = date;
      var3 = date.month;
      var4 = date.day;
      var5 = YearMod100(date.year);
      return;
    }
    case 12: {
      // Text is refused even when it spells a number, and so is a fraction; var2 is written only
      // once all checks have passed.
      auto month = WholeNumber(var3);
      auto day = WholeNumber(var4);
      auto year = WholeNumber(var5);
      if (!month || !day || !year) ThrowTypeMismatch("Stma");
      auto n = DayNumberOfMonthDayYear(*month, *day, *year, two_digit_year_max);
      if (!n) ThrowTypeMismatch("Stma");
      var2 = *n;
      return;
    }
    default:
      return;
  }
}

std::int32_t Sys(std::int32_t value, const DateTime& now, std::string_view terminal_id,
                 std::int32_t two_digit_year_max) {
  const CivilDate& d = now.date;
  switch (value) {
    case 1:
      return d.day;
    case 2:
      return d.month;
    case 3:
      return d.year;
    case 4:
      return TerminalNumber(terminal_id);
    case 28:
      return d.month * 10000 + d.day * 100 + YearMod100(d.year);
    case 128:
      return YearMod100(d.year) * 10000 + d.month * 100 + d.day;
    case 152: {
      // Only the last two digits of the year are passed, so the century comes from the window and
      // not from `now`.
      auto n = DayNumberOfMonthDayYear(d.month, d.day, YearMod100(d.year), two_digit_year_max);
      if (!n) ThrowTypeMismatch("Sys");
      return *n;
    }
    default:
      return 0;
  }
}

DateTime LocalNow() {
  std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  DateTime now;
  // std::tm counts years from 1900 and months from 0.
  now.date = {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
  now.seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  return now;
}

}  // namespace kestrel::engine
