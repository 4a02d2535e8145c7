/*
 * Checks the engine's date code in layers. Conversions between civil dates and day counts come
 * first, then the day numbers based on 1968, then dates packed into two- or three-byte fields of a
 * string, and last the numbered calls Stma and Sys, which take dates apart and put them together.
 * Some later expectations are computed with DateOfDayNumber or DayNumberOf, so when several tests
 * fail, start with the day number test. The Stma tests share a fixture that holds the argument
 * variables and the compression alphabet. Sys is handed its clock as a DateTime, so its results
 * don't depend on the day the tests run.
 */
#include "engine/dates.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engine/codec.h"
#include "engine/error.h"
#include "support/engine_error.h"

namespace kestrel::engine {

// Readable failure messages for dates.
void PrintTo(const CivilDate& d, std::ostream* os) { *os << IsoDate(d); }

namespace {

using testing::Bytes;

using testing::ErrorOf;
using testing::ErrorParts;

// Both mismatches carry number 13 and differ in the source name, so comparing whole ErrorParts
// also proves which call raised the error.
const ErrorParts kStmaMismatch{13, "Stma", "Type mismatch"};
const ErrorParts kSysMismatch{13, "Sys", "Type mismatch"};

// The seconds matter even for fields that store just a date: PackDate writes 1 January 1968 as 0
// at midnight and as 1 later in the day.
DateTime Midnight(std::int32_t y, std::int32_t m, std::int32_t d) { return {{y, m, d}, 0}; }

// ---------------------------------------------------------------- calendar

TEST(Calendar, DaysFromCivilKnownPoints) {
  // Day 0 is 1 January 1970. The second value, -732, is the distance between this count and the
  // 1968 day numbers: 31 December 1999 is day 10956 here, and 10956 + 732 = 11688.
  EXPECT_EQ(DaysFromCivil({1970, 1, 1}), 0);
  EXPECT_EQ(DaysFromCivil({1967, 12, 31}), -732);
  // Thirty years of 365 days plus seven leap days make 10957 for 1 January 2000; January and the
  // leap February add 31 + 29 = 60.
  EXPECT_EQ(DaysFromCivil({2000, 3, 1}), 11017);
  EXPECT_EQ(DaysFromCivil({1, 1, 1}), -719162);
  EXPECT_EQ(CivilFromDays(-719162), (CivilDate{1, 1, 1}));
  EXPECT_EQ(CivilFromDays(11016), (CivilDate{2000, 2, 29}));
}

// Walks 801 years, more than two full 400-year Gregorian cycles. Because each accepted date must
// be exactly one day after the previous one, the loop also tests IsValidDate: a real date wrongly
// refused, or a false one accepted, breaks the count at the next step.
TEST(Calendar, DayConversionsRoundTripAndStepOneDayAtATime) {
  // Starts on the day before the first loop date, so that 1 January 1600 passes the same step
  // check as the rest.
  std::int64_t previous = DaysFromCivil({1599, 12, 31});
  for (std::int32_t year = 1600; year <= 2400; ++year) {
    for (std::int32_t month = 1; month <= 12; ++month) {
      for (std::int32_t day = 1; day <= 31; ++day) {
        if (!IsValidDate(year, month, day)) continue;
        CivilDate date{year, month, day};
        std::int64_t days = DaysFromCivil(date);
        ASSERT_EQ(days, previous + 1) << IsoDate(date);
        ASSERT_EQ(CivilFromDays(days), date);
        previous = days;
      }
    }
  }
}

TEST(Calendar, IsValidDateFollowsTheGregorianRules) {
  EXPECT_TRUE(IsValidDate(2000, 2, 29));
  EXPECT_TRUE(IsValidDate(2024, 2, 29));
  // Divisible by 100 but not by 400, so 1900 has no leap day, while 2000 has one.
  EXPECT_FALSE(IsValidDate(1900, 2, 29));
  EXPECT_FALSE(IsValidDate(1999, 2, 29));
  EXPECT_TRUE(IsValidDate(1999, 12, 31));
  EXPECT_FALSE(IsValidDate(1999, 4, 31));
  EXPECT_FALSE(IsValidDate(1999, 0, 1));
  EXPECT_FALSE(IsValidDate(1999, 13, 1));
  EXPECT_FALSE(IsValidDate(1999, 1, 0));
  EXPECT_FALSE(IsValidDate(1999, 1, 32));
}

TEST(Calendar, IsoDateIsZeroPadded) {
  EXPECT_EQ(IsoDate({1999, 12, 31}), "1999-12-31");
  EXPECT_EQ(IsoDate({968, 1, 2}), "0968-01-02");
}

// The window covers max - 99 to max. With max 2029 that is 1930 to 2029, so 29 means 2029 and 30
// falls back to 1930. The pairs 67 and 68 with 2067 probe the same edge for another window, and
// max 1999 makes the window one plain century.
TEST(Calendar, TwoDigitYearsFallInTheHundredYearsEndingAtTheMax) {
  struct Case {
    std::int32_t yy, max, year;
  };
  for (const Case& c : std::vector<Case>{{29, 2029, 2029}, {30, 2029, 1930}, {0, 2029, 2000}, {99, 2029, 1999},
                                         {68, 2029, 1968}, {67, 2067, 2067}, {68, 2067, 1968}, {0, 1999, 1900},
                                         {99, 1999, 1999}}) {
    EXPECT_EQ(ExpandTwoDigitYear(c.yy, c.max), c.year) << c.yy << " with max " << c.max;
  }
}

// Day n is n days after 31 December 1967, except that 0 also reads as 1 January 1968. Going back,
// kEmptyDate gives 0 and not 1, so number 1 doesn't survive a round trip.
TEST(DayNumbers, ZeroAndOneAreBothTheFirstOf1968) {
  EXPECT_EQ(DateOfDayNumber(0), kEmptyDate);
  EXPECT_EQ(DateOfDayNumber(1), kEmptyDate);
  EXPECT_EQ(DateOfDayNumber(2), (CivilDate{1968, 1, 2}));
  EXPECT_EQ(DateOfDayNumber(11688), (CivilDate{1999, 12, 31}));
  EXPECT_EQ(DateOfDayNumber(65535), (CivilDate{2147, 6, 5}));
  // Negative numbers don't get the treatment of 0: they count back from 31 December 1967, so -1 is
  // the 30th.
  EXPECT_EQ(DateOfDayNumber(-1), (CivilDate{1967, 12, 30}));

  EXPECT_EQ(DayNumberOf(kEmptyDate), 0);
  EXPECT_EQ(DayNumberOf({1968, 1, 2}), 2);
  EXPECT_EQ(DayNumberOf({1999, 12, 31}), 11688);
  // This date shares number 0 with kEmptyDate, so once turned into a number it comes back as 1
  // January 1968.
  EXPECT_EQ(DayNumberOf({1967, 12, 31}), 0);
  EXPECT_EQ(DayNumberOf({1967, 12, 30}), -1);
}

// ---------------------------------------------------------------- PackDate / UnPackDate

struct DateFieldCase {
  // Kept as a string because PackDate and UnPackDate compare whole opcodes; UnPackDateOp takes a
  // single character, for which the test passes the first one.
  const char* opcode;
  CivilDate date;
  std::string bytes;
};

// D and K store MMDDYY and R stores YYMMDD, as a three-byte number with the high byte first; C and
// J store the day number in two bytes. For example 1, 225, 63 is 65536 + 225 * 256 + 63 = 123199,
// which is 12/31/99.
TEST(DateFields, PackWritesEachFormAndUnpackReadsItBack) {
  const std::vector<DateFieldCase> cases = {
      {"D", {1999, 12, 31}, Bytes({1, 225, 63})},     // 123199
      {"K", {1999, 12, 31}, Bytes({1, 225, 63})},
      {"R", {1999, 12, 31}, Bytes({15, 31, 255})},    // 991231
      {"C", {1999, 12, 31}, Bytes({0x2D, 0xA8})},     // 11688
      {"J", {1999, 12, 31}, Bytes({0x2D, 0xA8})},
      {"D", {1999, 1, 5}, Bytes({0, 0x29, 0x67})},    // 10599
      {"R", {2005, 3, 7}, Bytes({0, 0xC4, 0x83})},    // 050307
      {"D", {2000, 2, 29}, Bytes({0, 0x59, 0x74})},   // 022900
      {"C", {1968, 1, 2}, Bytes({0, 2})},
      {"C", {1968, 1, 1}, Bytes({0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.opcode) + " " + IsoDate(c.date));
    // The field sits inside eight filler characters, so a write that is too wide, too narrow or in
    // the wrong place shows up. Positions count from 1, which makes position 3 offset 2.
    const std::string filler(8, '#');
    std::string expected = filler;
    expected.replace(2, c.bytes.size(), c.bytes);
    std::string data = filler;
    PackDate(c.opcode, data, 3, {c.date, 0});
    EXPECT_EQ(data, expected);
    EXPECT_EQ(UnPackDate(c.opcode, data, 3), c.date);
    EXPECT_EQ(UnPackDateOp(c.opcode[0], data, 3), c.date);
  }
}

// At 36000 seconds, ten in the morning, the same date is stored as 1. Both 0 and 1 read back as
// kEmptyDate, so the time of day is lost but the date isn't.
TEST(DateFields, OnlyMidnightOfTheFirstOf1968IsWrittenAsZero) {
  std::string data(2, '\0');
  PackDate("C", data, 1, {{1968, 1, 1}, 36000});
  EXPECT_EQ(data, Bytes({0, 1}));
  EXPECT_EQ(UnPackDate("C", data, 1), kEmptyDate);
}

// The field keeps the low 16 bits of the day number. 30 December 1967 is -1, stored as 65535,
// which reads back as a date in 2147; 31 December 1967 is 0 and can't be told from an empty date.
TEST(DateFields, DatesBefore1968WrapToLateDayNumbers) {
  std::string data(2, '\0');
  PackDate("C", data, 1, Midnight(1967, 12, 30));
  EXPECT_EQ(data, Bytes({255, 255}));
  EXPECT_EQ(UnPackDate("C", data, 1), (CivilDate{2147, 6, 5}));
  PackDate("J", data, 1, Midnight(1967, 12, 31));
  EXPECT_EQ(data, Bytes({0, 0}));
}

TEST(DateFields, DayNumberFieldsAreReadUnsignedForBothLetters) {
  const std::string high = Bytes({0x80, 0x00});  // 32768, not -32768
  const CivilDate expected = DateOfDayNumber(32768);
  EXPECT_EQ(UnPackDate("C", high, 1), expected);
  EXPECT_EQ(UnPackDate("J", high, 1), expected);
  EXPECT_EQ(UnPackDate("K", Bytes({0x01, 0xE1, 0x3F}), 1), (CivilDate{1999, 12, 31}));
}

TEST(DateFields, ValuesThatMakeNoDateReadAsTheFirstOf1968) {
  struct Case {
    const char* opcode;
    std::uint32_t n;
    const char* why;
  };
  const std::vector<Case> cases = {
      {"D", 0, "zero"},
      {"D", 133199, "month 13"},
      {"D", 123299, "day 32"},
      {"D", 100099, "day 0"},
      {"D", 1099, "month 0"},
      {"D", 22999, "29 Feb 1999"},
      {"D", 1000000, "seven digits"},
      {"K", 16777215, "eight digits"},
      {"R", 0, "zero"},
      {"R", 991301, "month 13"},
      {"R", 990230, "30 Feb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.opcode) + " " + std::to_string(c.n) + ": " + c.why);
    std::string data(3, '\0');
    // Writes the raw three-byte number, bypassing PackDate, so that values no date could produce
    // reach the reader. The layout is the same for D, K and R, hence one opcode for all cases.
    PackOp('D', data, static_cast<std::int32_t>(c.n), 1);
    EXPECT_EQ(UnPackDate(c.opcode, data, 1), kEmptyDate);
  }
}

// Without the last argument the window ends in 2029: year 30 reads as 1930 and year 29 as 2029.
// Passing 2067 moves 30 to 2030, for both the MMDDYY and the YYMMDD form.
TEST(DateFields, TwoDigitYearsUseTheWindow) {
  std::string data(3, '\0');
  PackOp('D', data, 10130, 1);  // 01/01/30
  EXPECT_EQ(UnPackDate("D", data, 1), (CivilDate{1930, 1, 1}));
  EXPECT_EQ(UnPackDate("D", data, 1, 2067), (CivilDate{2030, 1, 1}));
  PackOp('D', data, 300101, 1);  // 30/01/01 as YYMMDD
  EXPECT_EQ(UnPackDate("R", data, 1), (CivilDate{1930, 1, 1}));
  EXPECT_EQ(UnPackDateOp('R', data, 1, 2067), (CivilDate{2030, 1, 1}));
  PackOp('D', data, 123129, 1);
  EXPECT_EQ(UnPackDate("K", data, 1), (CivilDate{2029, 12, 31}));
}

TEST(DateFields, YearYyMmDdAboveSixDigitsLosesItsHundreds) {
  // 1991231 read as YYMMDD: the rearranged MMDDYY keeps only the last two year digits.
  std::string data = Bytes({0x1E, 0x62, 0x3F});
  EXPECT_EQ(UnPackDate("R", data, 1), (CivilDate{1999, 12, 31}));
  // The same number taken as MMDDYY would have month 199, so it is no date.
  EXPECT_EQ(UnPackDate("D", data, 1), kEmptyDate);
}

// The bytes begin with 11688, a valid day number, so an opcode accepted by mistake would read as
// 31 December 1999 instead of kEmptyDate. "CC" and "C " show that the whole opcode must match, not
// just its first letter.
TEST(DateFields, OpcodesAreCaseSensitiveAndUnknownOnesDoNothing) {
  for (const char* opcode : {"c", "d", "r", "B", "L", "", "CC", "C "}) {
    SCOPED_TRACE(std::string("[") + opcode + "]");
    std::string data = Bytes({0x2D, 0xA8, 0x00});
    EXPECT_NO_THROW(PackDate(opcode, data, 1, Midnight(2020, 5, 5)));
    // Position 99 lies far beyond the three bytes, yet nothing is raised: an unknown opcode has no
    // effect, whatever the position.
    EXPECT_NO_THROW(PackDate(opcode, data, 99, Midnight(2020, 5, 5)));
    EXPECT_EQ(data, Bytes({0x2D, 0xA8, 0x00}));
    EXPECT_EQ(UnPackDate(opcode, data, 1), kEmptyDate);
  }
  EXPECT_EQ(UnPackDateOp('c', Bytes({0x2D, 0xA8}), 1), kEmptyDate);
}

// The messages name the opcode of the underlying write, so J is reported as "C" and K as "D". A
// two-byte field at 10 and a three-byte field at 9 both need an eleventh byte. Position 0 gives
// error 5 instead of the subscript error.
TEST(DateFields, PackDateRaisesTheErrorsOfTheFieldWrite) {
  std::string data(10, 'x');
  EXPECT_EQ(ErrorOf([&] { PackDate("J", data, 10, Midnight(1999, 12, 31)); }),
            (ErrorParts{31, "Pack", "Invalid Subscript.  Pack \"C\", Data$, 10   Len(Data$) = 10"}));
  EXPECT_EQ(ErrorOf([&] { PackDate("K", data, 9, Midnight(1999, 12, 31)); }),
            (ErrorParts{31, "Pack", "Invalid Subscript.  Pack \"D\", Data$, 9   Len(Data$) = 10"}));
  EXPECT_EQ(ErrorOf([&] { PackDate("R", data, 0, Midnight(1999, 12, 31)); }),
            (ErrorParts{5, "Pack", "Invalid procedure call or argument"}));
  // The failed calls have left the data as it was; there is no partial write.
  EXPECT_EQ(data, std::string(10, 'x'));
}

// Reading a field that doesn't fit gives kEmptyDate where writing one raises an error. Position 3
// leaves one byte for a two-byte field. The largest integer is included because adding a field
// width to it would overflow 32 bits.
TEST(DateFields, UnPackDateNeverFails) {
  const std::string data = Bytes({0x2D, 0xA8, 0x01});
  for (std::int32_t position : {0, -5, 3, 4, std::numeric_limits<std::int32_t>::max()}) {
    SCOPED_TRACE(position);
    EXPECT_EQ(UnPackDate("C", data, position), kEmptyDate);
    EXPECT_EQ(UnPackDate("R", data, position), kEmptyDate);
    EXPECT_EQ(UnPackDateOp('D', data, position), kEmptyDate);
  }
  EXPECT_EQ(UnPackDate("D", "", 1), kEmptyDate);
  EXPECT_EQ(UnPackDate("C", data, 2), DateOfDayNumber(0xA801));  // the last field that fits
}

// ---------------------------------------------------------------- Stma

class StmaTest : public ::testing::Test {
 protected:
  // Passes the fixture's variables by their fixed places, so each test sets the inputs its code
  // reads, calls, and then looks at the variables the code fills. The window setting is left at
  // its default.
  void Call(std::int32_t var1) { Stma(var1, var2, var3, var4, var5, var6, alphabet); }

  CompressionAlphabet alphabet;
  // These start out holding std::monostate, which later checks use to prove that a call left var6
  // alone.
  StmaValue var2, var3, var4, var5, var6;
};

// The zero test is on numbers, integer or floating, and isn't rounded: 0.5, the text "0" and an
// unset value leave the alphabet as it was. var3 must be a string of exactly four characters.
TEST_F(StmaTest, Code10ReplacesTheFirstFourCharactersOnlyForZeroAndFourCharacters) {
  struct Case {
    StmaValue var2;
    StmaValue var3;
    bool replaces;
  };
  const std::vector<Case> cases = {
      {std::int32_t{0}, std::string(" ,-."), true},
      {0.0, std::string("abcd"), true},
      {std::int32_t{1}, std::string(" ,-."), false},
      {0.5, std::string(" ,-."), false},
      {std::string("0"), std::string(" ,-."), false},
      {std::monostate{}, std::string(" ,-."), false},
      {std::int32_t{0}, std::string(" ,-"), false},
      {std::int32_t{0}, std::string(" ,-.."), false},
      {std::int32_t{0}, std::int32_t{1234}, false},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Needed because code 10 changes the alphabet lastingly; without it the replacements of the
    // first two cases would show up in the cases that expect the default.
    alphabet.Reset();
    var2 = cases[i].var2;
    var3 = cases[i].var3;
    Call(10);
    if (cases[i].replaces) {
      EXPECT_EQ(alphabet.text().substr(0, 4), std::get<std::string>(var3));
      EXPECT_EQ(alphabet.text().substr(4), CompressionAlphabet::kDefault.substr(4));
    } else {
      EXPECT_EQ(alphabet.text(), CompressionAlphabet::kDefault);
    }
  }
}

// Three characters are packed into two bytes in base 40: 14 * 1600 + 2 * 40 + 15 = 22495 = 0x57DF.
// Index 2 falls in the replaced part, so it now unpacks as the third character of var3.
TEST_F(StmaTest, Code10ChangesWhatTheCompressionUses) {
  var2 = std::int32_t{0};
  var3 = std::string(" ,-.");
  Call(10);
  std::string packed = Bytes({0x57, 0xDF});  // indexes 14, 2, 15
  EXPECT_EQ(Ucm(alphabet, packed), "A-B");
}

// The day number goes in through var2. The whole date comes back in var6, and month, day and
// two-digit year in var3, var4 and var5.
TEST_F(StmaTest, Code11SplitsADayNumberIntoItsDate) {
  var2 = std::int32_t{11688};
  Call(11);
  EXPECT_EQ(std::get<CivilDate>(var6), (CivilDate{1999, 12, 31}));
  EXPECT_EQ(std::get<std::int32_t>(var3), 12);
  EXPECT_EQ(std::get<std::int32_t>(var4), 31);
  EXPECT_EQ(std::get<std::int32_t>(var5), 99);

  var2 = 2.9;  // cut to day 2
  Call(11);
  EXPECT_EQ(std::get<CivilDate>(var6), (CivilDate{1968, 1, 2}));

  for (std::int32_t n : {0, 1}) {
    var2 = n;
    Call(11);
    EXPECT_EQ(std::get<CivilDate>(var6), kEmptyDate);
    EXPECT_EQ(std::get<std::int32_t>(var5), 68);
  }

  // 366 days on, because 2000 is a leap year. The year comes back as 0, its last two digits.
  var2 = std::int32_t{11688 + 366};  // 31 Dec 2000
  Call(11);
  EXPECT_EQ(std::get<std::int32_t>(var5), 0);
}

TEST_F(StmaTest, Code11WithANonNumberIsATypeMismatch) {
  var2 = std::string("11688");
  EXPECT_EQ(ErrorOf([&] { Call(11); }), kStmaMismatch);
  // The error comes before any result is stored.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(var6));
}

// The reverse of code 11: month, day and year go in through var3 to var5 and the day number comes
// back in var2. Two-digit years go through the window, four-digit years are taken as they are, and
// floating values are accepted when they are whole.
TEST_F(StmaTest, Code12GivesTheDayNumberOfMonthDayYear) {
  struct Case {
    StmaValue month, day, year;
    std::int32_t day_number;
  };
  const std::vector<Case> cases = {
      {std::int32_t{12}, std::int32_t{31}, std::int32_t{99}, 11688},
      {std::int32_t{1}, std::int32_t{1}, std::int32_t{68}, 0},
      {std::int32_t{1}, std::int32_t{2}, std::int32_t{68}, 2},
      {std::int32_t{12}, std::int32_t{31}, std::int32_t{1999}, 11688},
      {std::int32_t{1}, std::int32_t{1}, std::int32_t{1968}, 0},
      {12.0, 31.0, 99.0, 11688},
      {std::int32_t{1}, std::int32_t{1}, std::int32_t{30}, -13878},  // 1930 by the window
      {std::int32_t{12}, std::int32_t{18}, std::int32_t{26}, 21537},  // 2026
      {std::int32_t{2}, std::int32_t{29}, std::int32_t{0}, 11748},    // 2000 is a leap year
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // Cleared for each case, so that a result left by the previous one can't pass for a new one.
    var2 = std::monostate{};
    var3 = cases[i].month;
    var4 = cases[i].day;
    var5 = cases[i].year;
    Call(12);
    EXPECT_EQ(std::get<std::int32_t>(var2), cases[i].day_number);
  }
}

TEST_F(StmaTest, Code12FollowsTheWindowSetting) {
  var3 = std::int32_t{1};
  var4 = std::int32_t{1};
  var5 = std::int32_t{30};
  Stma(12, var2, var3, var4, var5, var6, alphabet, 2067);
  EXPECT_EQ(std::get<std::int32_t>(var2), DayNumberOf({2030, 1, 1}));

  // 1, 1, 68 is day 0 even where the window makes 68 mean 2068.
  var5 = std::int32_t{68};
  Stma(12, var2, var3, var4, var5, var6, alphabet, 2080);
  EXPECT_EQ(std::get<std::int32_t>(var2), 0);
  var4 = std::int32_t{2};
  Stma(12, var2, var3, var4, var5, var6, alphabet, 2080);
  EXPECT_EQ(std::get<std::int32_t>(var2), 36527);  // 2 Jan 2068
}

// Unlike code 11, which cuts 2.9 to 2, code 12 refuses 1.5. The cases also cover leap days in
// common years, zero parts, years just outside 0 to 9999, and values of the wrong type.
TEST_F(StmaTest, Code12WithNumbersThatMakeNoDateIsATypeMismatch) {
  struct Case {
    StmaValue month, day, year;
  };
  const std::vector<Case> cases = {
      {std::int32_t{2}, std::int32_t{30}, std::int32_t{99}},
      {std::int32_t{2}, std::int32_t{29}, std::int32_t{99}},
      {std::int32_t{13}, std::int32_t{1}, std::int32_t{99}},
      {std::int32_t{0}, std::int32_t{1}, std::int32_t{99}},
      {std::int32_t{1}, std::int32_t{0}, std::int32_t{99}},
      {std::int32_t{1}, std::int32_t{1}, std::int32_t{-1}},
      {std::int32_t{1}, std::int32_t{1}, std::int32_t{10000}},
      {1.5, std::int32_t{1}, std::int32_t{99}},
      {std::string("1"), std::int32_t{1}, std::int32_t{99}},
      {std::int32_t{1}, std::monostate{}, std::int32_t{99}},
      {std::int32_t{1}, std::int32_t{1}, CivilDate{1999, 1, 1}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // A marker value: still finding -7 after the error proves that var2 wasn't written.
    var2 = std::int32_t{-7};
    var3 = cases[i].month;
    var4 = cases[i].day;
    var5 = cases[i].year;
    EXPECT_EQ(ErrorOf([&] { Call(12); }), kStmaMismatch);
    EXPECT_EQ(std::get<std::int32_t>(var2), -7);
  }
}

// The inputs are ones that code 10 would act on, a zero and a four-character string, so a code
// mistaken for 10, such as -10, would change the alphabet.
TEST_F(StmaTest, OtherCodesDoNothing) {
  var2 = std::int32_t{0};
  var3 = std::string("abcd");
  var4 = std::int32_t{4};
  for (std::int32_t code : {0, 1, 9, 13, -10}) {
    Call(code);
    EXPECT_EQ(std::get<std::int32_t>(var2), 0);
    EXPECT_EQ(std::get<std::string>(var3), "abcd");
    EXPECT_EQ(std::get<std::int32_t>(var4), 4);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(var6));
    EXPECT_EQ(alphabet.text(), CompressionAlphabet::kDefault);
  }
}

// ---------------------------------------------------------------- Sys

TEST(Sys, SystemValuesOfTheDate) {
  const DateTime now{{2026, 12, 8}, 36000};
  struct Case {
    std::int32_t value, result;
  };
  // Values 28 and 128 are the date as MMDDYY and YYMMDD, and 152 is the day number. Values with no
  // meaning here give 0 and no error.
  for (const Case& c : std::vector<Case>{{1, 8},
                                         {2, 12},
                                         {3, 2026},
                                         {28, 120826},
                                         {128, 261208},
                                         {152, 21527},  // 8 Dec 2026
                                         {0, 0},
                                         {5, 0},
                                         {-1, 0}}) {
    EXPECT_EQ(Sys(c.value, now, "7"), c.result) << c.value;
  }
  // The results are plain numbers, so a leading zero vanishes: 01/02/05 becomes 10205 and 05/01/02
  // becomes 50102.
  EXPECT_EQ(Sys(28, Midnight(2005, 1, 2), "7"), 10205);
  EXPECT_EQ(Sys(128, Midnight(2005, 1, 2), "7"), 50102);
}

TEST(Sys, TodaysDayNumber) {
  EXPECT_EQ(Sys(152, Midnight(1968, 1, 2), ""), 2);
  EXPECT_EQ(Sys(152, Midnight(1968, 1, 1), ""), 0);
  // The year goes through its two digits and the window, so 2035 is read as 1935
  // unless the window reaches it.
  EXPECT_EQ(Sys(152, Midnight(2035, 1, 1), ""), -12052);
  EXPECT_EQ(Sys(152, Midnight(2035, 1, 1), "", 2099), 24473);
}

// Blanks around the number and leading zeros are accepted; a tab, an inner blank, a fraction or a
// lone sign is a type mismatch. A well-formed number just past the 32-bit range is an overflow, a
// different error.
TEST(Sys, TerminalIdentifierAsANumber) {
  const DateTime now = Midnight(2026, 1, 1);
  EXPECT_EQ(Sys(4, now, "42"), 42);
  EXPECT_EQ(Sys(4, now, "  042 "), 42);
  EXPECT_EQ(Sys(4, now, "-3"), -3);
  EXPECT_EQ(Sys(4, now, "2147483647"), 2147483647);
  EXPECT_EQ(Sys(4, now, "-2147483648"), std::numeric_limits<std::int32_t>::min());
  for (const char* bad : {"", "   ", "T1", "4 2", "1.5", "+", "12a", "\t7"}) {
    EXPECT_EQ(ErrorOf([&] { Sys(4, now, bad); }), kSysMismatch) << "[" << bad << "]";
  }
  EXPECT_EQ(ErrorOf([&] { Sys(4, now, "2147483648"); }), (ErrorParts{6, "Sys", "Overflow"}));
  // Other values never look at the identifier.
  EXPECT_EQ(Sys(1, now, "T1"), 1);
}

TEST(LocalNow, IsToday) {
  using namespace std::chrono;
  const auto utc_days = duration_cast<days>(system_clock::now().time_since_epoch()).count();
  const DateTime now = LocalNow();
  // An assertion that stops the test, because the day count below means nothing for an invalid
  // date.
  ASSERT_TRUE(IsValidDate(now.date.year, now.date.month, now.date.day));
  // Local time is at most a day away from UTC.
  EXPECT_LE(std::abs(DaysFromCivil(now.date) - utc_days), 1);
  EXPECT_GE(now.seconds, 0);
  EXPECT_LT(now.seconds, 86400);
}

}  // namespace
}  // namespace kestrel::engine
