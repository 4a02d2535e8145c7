/*
 * Exercises DecodeField, which reads one field of a packed record and sets a FieldValue according
 * to the field's type letter, and the helpers InsertDashes and FormatDashedCode. A table row
 * becomes a cInterface through Layout::Item(), is decoded with the shared alphabet and a scratch
 * buffer, and is compared with its Expected value or error. In both tables the output starts with
 * a marker value, so a test can tell whether the decoder wrote to it. The remaining tests check
 * the year window, the reuse of memory and the order in which dashes go in.
 */
#include "export/field_decoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "export/field_layout.h"
#include "export_test_support.h"

namespace kestrel::exporter {
namespace {

using engine::CivilDate;
using testing::Bytes;
using testing::Compressed;
using testing::ErrorOf;
using testing::ErrorParts;
using testing::kInvalidArgument;
using testing::kNoOpcode;

// Has to match the alphabet that Compressed() builds for itself: records are packed with that one
// and expanded with this one, so a difference would change the text that comes back.
const engine::CompressionAlphabet kAlphabet = testing::StartupAlphabet();

// An expected value that owns its text (FieldValue only views it).
struct Expected {
  FieldValue::Kind kind = FieldValue::Kind::kEmpty;
  std::string text{};
  CivilDate date{};
  double number = 0;
  std::int32_t integer = 0;

  // For kText the result points into this object's `text`, so the Expected must outlive the
  // FieldValue. In the table tests it is part of the test parameter, which lasts for the whole
  // test.
  FieldValue AsValue() const {
    switch (kind) {
      case FieldValue::Kind::kText:
        return FieldValue::Text(text);
      case FieldValue::Kind::kDate:
        return FieldValue::Date(date);
      case FieldValue::Kind::kDouble:
        return FieldValue::Double(number);
      case FieldValue::Kind::kInt32:
        return FieldValue::Int32(integer);
      case FieldValue::Kind::kEmpty:
        break;
    }
    return FieldValue();
  }
};

// These helpers fill Expected by position: kind, text, date, number, integer. Int() therefore
// passes an empty text, an empty date and 0 before its value; reordering the members would break
// them.
Expected Text(std::string text) { return {FieldValue::Kind::kText, std::move(text)}; }
Expected Date(std::int32_t y, std::int32_t m, std::int32_t d) { return {FieldValue::Kind::kDate, "", {y, m, d}}; }
Expected Number(double x) { return {FieldValue::Kind::kDouble, "", {}, x}; }
Expected Int(std::int32_t i) { return {FieldValue::Kind::kInt32, "", {}, 0, i}; }
Expected Empty() { return {}; }

// A constructor rather than an aggregate: GCC 12 at -O3 warns falsely
// (-Wmaybe-uninitialized) on aggregates with a string inside a Values() list.
struct Layout {
  Layout(std::string type_letter, std::int32_t field_length, std::int32_t start_position, std::int32_t field_specifier = 0)
      : type(std::move(type_letter)), length(field_length), start(start_position), specifier(field_specifier) {}

  std::string type;
  std::int32_t length;
  std::int32_t start;
  std::int32_t specifier;

  cInterface Item() const {
    cInterface item;
    item.FieldName = "Column";
    item.FieldType = type;
    item.FieldLength = length;
    item.StartPosition = start;
    item.FieldSpecifier = specifier;
    return item;
  }
};

// 120 characters with a dotted block at 91: "AB 12345" in front, " CD 54321"
// inside the block. `mark` is character 91.
std::string WithBlock(char mark) {
  // Padding to 90 puts `mark` at index 90, which is character 91. "CD" then takes characters 93-94
  // and "54321" 96-100. Three characters pack into two bytes, so the 120 characters give the field
  // length of 80 in the table.
  std::string text = "AB 12345";
  text.resize(90, ' ');
  text += mark;
  text += " CD 54321";
  text.resize(120, ' ');
  return text;
}

struct DecodeCase {
  std::string name;
  Layout layout;
  std::string record;
  Expected expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// A scratch left dirty by an earlier, longer field, as in a transfer.
DecodeScratch DirtyScratch() { return DecodeScratch{std::string(200, '#')}; }

class DecodeFieldTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeFieldTable, DecodesByTypeLetter) {
  const DecodeCase& c = GetParam();
  // If an expansion wrote over just the front of the buffer, leftover '#' characters would show up
  // in the text results.
  DecodeScratch scratch = DirtyScratch();
  // A marker that no row expects, so a row expecting Empty() passes only if DecodeField really
  // clears the value it was given.
  FieldValue out = FieldValue::Int32(12345);
  DecodeField(c.layout.Item(), c.record, kAlphabet, scratch, out);
  EXPECT_EQ(out, c.expected.AsValue());
}

// Eighteen letters: the three dash codes that follow bring the text to 21 characters. The body
// packs into 12 bytes and three codes into 2 more, hence the field length 14.
const std::string kTwentyOne = "ABCDEFGHIJKLMNOPQR";  // the body of a dashed code

// Packed numbers have the high byte first, so 1, 225, 63 is 123199, read as 12/31/99, and 0x2DA8
// is 11688, with 1 Jan 1968 as day 1. "U" and "I" divide by 10 to the power of the specifier:
// 65535 with 2 places is 655.35, and -2 places turns 5 into 500. "B" tests one bit: for specifier
// 3, 8 gives Y and 7 gives N. In a "P" field, code 3 turns ABCDEF into AB-CDEF, and code 6 then
// gives AB-CD-EF.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, DecodeFieldTable,
    ::testing::Values(
        // "A": the slice as it is, cut by the end of the record.
        DecodeCase{"A_CutByRecordEnd", {"A", 10, 5}, std::string("ABCDEF \0 ", 9), Text(std::string("EF \0 ", 5))},
        DecodeCase{"A_StartBeyondRecord", {"A", 10, 5}, "ABC", Text("")},
        // "B": one bit of an unsigned field.
        DecodeCase{"B_Bit3Set", {"B", 1, 1, 3}, Bytes({8}), Text("Y")},
        DecodeCase{"B_Bit3Clear", {"B", 1, 1, 3}, Bytes({7}), Text("N")},
        DecodeCase{"B_Bit30OfFourBytes", {"B", 4, 2, 30}, Bytes({9, 0x40, 0, 0, 0}), Text("Y")},
        DecodeCase{"B_NegativeBitHasNoMask", {"B", 1, 1, -1}, Bytes({255}), Text("N")},
        // "C" and "L": the expansion of the slice.
        DecodeCase{"C_Expanded", {"C", 4, 3}, "XX" + Compressed("ABC123") + "YY", Text("ABC123")},
        DecodeCase{"L_CutByRecordEnd", {"L", 10, 1}, Compressed("A-B.C,"), Text("A-B.C,")},
        // Dates: the widths are the date codec's; invalid or unreadable is 1 Jan 1968.
        DecodeCase{"D_MonthDayYear", {"D", 0, 2}, Bytes({7, 1, 225, 63}), Date(1999, 12, 31)},
        DecodeCase{"J_DayNumber", {"J", 9, 1}, Bytes({0x2D, 0xA8}), Date(1999, 12, 31)},
        DecodeCase{"R_YearMonthDay", {"R", 1, 1}, Bytes({15, 31, 255}), Date(1999, 12, 31)},
        DecodeCase{"D_ZeroIsEmptyDate", {"D", 3, 1}, Bytes({0, 0, 0}), Date(1968, 1, 1)},
        DecodeCase{"J_PastRecordEndDoesNotFail", {"J", 2, 1}, Bytes({5}), Date(1968, 1, 1)},
        DecodeCase{"R_StartZeroDoesNotFail", {"R", 3, 0}, Bytes({15, 31, 255}), Date(1968, 1, 1)},
        // Numbers.
        DecodeCase{"U_TwoPlaces", {"U", 2, 1, 2}, Bytes({255, 255}), Number(655.35)},
        DecodeCase{"I_TwoPlaces", {"I", 2, 1, 2}, Bytes({255, 255}), Number(-0.01)},
        DecodeCase{"I_StoredWholeNumber", {"I", 2, 1, 2}, Bytes({0x30, 0x39}), Number(123.45)},
        DecodeCase{"U_NoPlaces", {"U", 3, 1, 0}, Bytes({0, 1, 0}), Number(256)},
        DecodeCase{"I_NegativePlacesMultiply", {"I", 1, 1, -2}, Bytes({5}), Number(500)},
        DecodeCase{"W_NotScaled", {"W", 2, 1, 2}, Bytes({255, 255}), Int(-1)},
        DecodeCase{"W_FourBytes", {"W", 4, 1}, Bytes({0x80, 0, 0, 0}), Int(INT32_MIN)},
        DecodeCase{"M_Hundredths", {"M", 2, 1}, Bytes({0xFF, 0x6A}), Number(-1.5)},
        DecodeCase{"M_OneByteSigned", {"M", 1, 1}, Bytes({255}), Number(-0.01)},
        DecodeCase{"m_OneByteUnsigned", {"m", 1, 1}, Bytes({255}), Number(2.55)},
        DecodeCase{"m_FourBytesReadSigned", {"m", 4, 1}, Bytes({255, 255, 255, 255}), Number(-0.01)},
        // "X": one character of the expansion.
        DecodeCase{"X_SecondCharacter", {"X", 2, 1, 2}, Compressed("ABC"), Text("B")},
        DecodeCase{"X_BeyondExpansion", {"X", 2, 1, 4}, Compressed("ABC"), Text("")},
        // "Y": the last standalone pair of capitals.
        DecodeCase{"Y_StateOfAddress", {"Y", 12, 1}, Compressed("ANYTOWN, ST 12345"), Text("ST")},
        DecodeCase{"Y_NoPair", {"Y", 2, 1}, Compressed("ABC"), Text("  ")},
        DecodeCase{"Y_PairAtStart", {"Y", 6, 1}, Compressed("PO BOX 12"), Text("PO")},
        // "Z": the last postal-code-like group.
        DecodeCase{"Z_FiveDigits", {"Z", 12, 1}, Compressed("ANYTOWN ST 12345"), Text("12345")},
        DecodeCase{"Z_ZipPlusFour", {"Z", 14, 1}, Compressed("ANYTOWN ST 12345-6789"), Text("12345-6789")},
        DecodeCase{"Z_NineDigits", {"Z", 8, 1}, Compressed("AB 123456789"), Text("123456789")},
        DecodeCase{"Z_SixDigitsCut", {"Z", 6, 1}, Compressed("XY 123456"), Text("12345")},
        DecodeCase{"Z_ShortGroupSkipped", {"Z", 6, 1}, Compressed("CITY 1234"), Text("     -    ")},
        DecodeCase{"Z_ElevenDigitsCut", {"Z", 8, 1}, Compressed("12345678901"), Text("12345")},
        DecodeCase{"Z_GroupAtStartTakenWhole", {"Z", 4, 1}, Compressed("123456"), Text("123456")},
        DecodeCase{"Z_ShortGroupAtStart", {"Z", 4, 1}, Compressed("1234"), Text("1234")},
        // Characters 91 to 120 are ignored when character 91 is a full stop.
        DecodeCase{"Y_DottedBlockIgnored", {"Y", 80, 1}, Compressed(WithBlock('.')), Text("AB")},
        DecodeCase{"Y_UndottedBlockRead", {"Y", 80, 1}, Compressed(WithBlock(',')), Text("CD")},
        DecodeCase{"Y_AfterTheBlockRead", {"Y", 84, 1}, Compressed(WithBlock('.') + " GH   "), Text("GH")},
        DecodeCase{"Z_DottedBlockIgnored", {"Z", 80, 1}, Compressed(WithBlock('.')), Text("12345")},
        DecodeCase{"Z_UndottedBlockRead", {"Z", 80, 1}, Compressed(WithBlock(',')), Text("54321")},
        // "P": dashed codes. FF FF expands to the two characters "YB".
        DecodeCase{"P_TwentyCharactersUnchanged", {"P", 14, 1}, Compressed(kTwentyOne) + Bytes({255, 255}),
                   Text(kTwentyOne + "YB")},
        DecodeCase{"P_CodesThreeAndSix", {"P", 14, 1}, Compressed(kTwentyOne + "36 "), Text("AB-CD-EFGHIJKLMNOPQR")},
        DecodeCase{"P_CodeJInsertsNothing", {"P", 14, 1}, Compressed(kTwentyOne + "J  "), Text(kTwentyOne)},
        DecodeCase{"P_CharactersAfter21Dropped", {"P", 16, 1}, Compressed(kTwentyOne + "1I XYZ"),
                   Text("-ABCDEFGHIJKLMNOP-QR")},
        // Anything else reads nothing, whatever the layout says.
        DecodeCase{"LowerCaseA", {"a", 3, 1}, "ABC", Empty()},
        DecodeCase{"TwoLetters", {"AB", 3, 1}, "ABC", Empty()},
        DecodeCase{"NoLetter", {"", 3, 1}, "ABC", Empty()},
        DecodeCase{"UnknownLetterWithBadLayout", {"Q", -1, 0, 0}, "ABC", Empty()}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

struct DecodeErrorCase {
  std::string name;
  Layout layout;
  std::string record;
  ErrorParts error;
};

void PrintTo(const DecodeErrorCase& c, std::ostream* os) { *os << c.name; }

class DecodeFieldErrors : public ::testing::TestWithParam<DecodeErrorCase> {};

TEST_P(DecodeFieldErrors, RaisesAndLeavesTheValue) {
  const DecodeErrorCase& c = GetParam();
  DecodeScratch scratch;
  // The marker must survive: a failing call has to raise before it stores anything, so the caller
  // keeps the old value.
  FieldValue out = FieldValue::Int32(7);
  EXPECT_EQ(ErrorOf([&] { DecodeField(c.layout.Item(), c.record, kAlphabet, scratch, out); }), c.error);
  EXPECT_EQ(out, FieldValue::Int32(7));
}

// Error 5 with the decoder as its source. UnPack raises the same number and text under its own
// name for "m" with start 0, so the source is what tells the two apart.
const ErrorParts kDecoderInvalid{5, kDecodeSource, kInvalidArgument};
const std::string kEight = "12345678";

// The number is unpacked before the specifier is applied: a five-byte "B" fails on its length even
// though bit 31 would overflow too. Bit 31 overflows because 2 to the 31st is one more than the
// largest signed 32-bit number. The scale 10^400 is too large for a double, while 10^-400 rounds
// to 0 and so ends as a division by zero.
INSTANTIATE_TEST_SUITE_P(
    AllCodes, DecodeFieldErrors,
    ::testing::Values(
        DecodeErrorCase{"U_FiveBytes", {"U", 5, 1}, kEight, {100, "UnPack", kNoOpcode}},
        DecodeErrorCase{"B_FiveBytesFailsBeforeTheMask", {"B", 5, 1, 31}, kEight, {100, "UnPack", kNoOpcode}},
        DecodeErrorCase{"W_ZeroLength", {"W", 0, 1}, kEight, kDecoderInvalid},
        DecodeErrorCase{"M_NegativeLength", {"M", -1, 1}, kEight, kDecoderInvalid},
        DecodeErrorCase{"I_PastRecordEnd",
                        {"I", 2, 8, 0},
                        kEight,
                        {31, "UnPack", "Invalid Subscript.  UnPack(\"J\", Data$, 8)   Len(Data$) = 8"}},
        DecodeErrorCase{"m_StartZero", {"m", 1, 0}, kEight, {5, "UnPack", kInvalidArgument}},
        DecodeErrorCase{"B_Bit31", {"B", 4, 1, 31}, kEight, {6, kDecodeSource, "Overflow"}},
        DecodeErrorCase{"U_ScaleOverflows", {"U", 1, 1, 400}, kEight, {6, kDecodeSource, "Overflow"}},
        DecodeErrorCase{"U_ScaleUnderflows", {"U", 1, 1, -400}, kEight, {11, kDecodeSource, "Division by zero"}},
        DecodeErrorCase{"A_StartZero", {"A", 2, 0}, kEight, kDecoderInvalid},
        DecodeErrorCase{"A_NegativeLength", {"A", -1, 1}, kEight, kDecoderInvalid},
        DecodeErrorCase{"C_StartZero", {"C", 2, 0}, kEight, kDecoderInvalid},
        DecodeErrorCase{"L_NegativeLength", {"L", -2, 1}, kEight, kDecoderInvalid},
        DecodeErrorCase{"P_StartZero", {"P", 2, 0}, kEight, kDecoderInvalid},
        DecodeErrorCase{"Y_StartZero", {"Y", 2, 0}, kEight, kDecoderInvalid},
        DecodeErrorCase{"Z_StartNegative", {"Z", 2, -3}, kEight, kDecoderInvalid},
        DecodeErrorCase{"X_SpecifierZero", {"X", 2, 1, 0}, kEight, kDecoderInvalid}),
    [](const ::testing::TestParamInfo<DecodeErrorCase>& info) { return info.param.name; });

// The bytes 04 71 9F are 291231, so the stored year is just 29. Without the last argument it
// becomes 2029; passing 2020 moves it to 1929.
TEST(DecodeField, TwoDigitYearsFollowTheGivenWindow) {
  const std::string record = Bytes({0x04, 0x71, 0x9F});  // "R" 291231
  const cInterface item = Layout{"R", 3, 1}.Item();
  DecodeScratch scratch;
  FieldValue out;
  DecodeField(item, record, kAlphabet, scratch, out);
  EXPECT_EQ(out, FieldValue::Date({2029, 12, 31}));
  DecodeField(item, record, kAlphabet, scratch, out, 2020);
  EXPECT_EQ(out, FieldValue::Date({1929, 12, 31}));
}

// The per-field path copies nothing: an "A" value is the record's own bytes,
// and expanding codes reuse the scratch without growing it again.
TEST(DecodeField, TextIsAViewAndScratchIsReused) {
  // "KEY-" puts the packed text at byte 5. Its 17 characters are padded to 18 and pack into 12
  // bytes, hence the start and length of the "C" and "Y" fields below.
  const std::string record = "KEY-" + Compressed("ANYTOWN, ST 12345");
  DecodeScratch scratch;
  FieldValue out;
  DecodeField(Layout{"A", 4, 1}.Item(), record, kAlphabet, scratch, out);
  // Compares addresses, not contents: an equal copy of the four bytes would fail.
  EXPECT_EQ(out.text().data(), record.data());

  DecodeField(Layout{"C", 12, 5}.Item(), record, kAlphabet, scratch, out);
  // Taken after the "C" field has sized the buffer. The "Y" field expands the same 12 bytes, so it
  // needs no more room and must leave the buffer where it is.
  const char* buffer = scratch.text.data();
  DecodeField(Layout{"Y", 12, 5}.Item(), record, kAlphabet, scratch, out);
  EXPECT_EQ(out, FieldValue::Text("ST"));
  EXPECT_EQ(scratch.text.data(), buffer);
}

struct DashCase {
  std::string body;
  std::string codes;
  std::string expected;
};

TEST(InsertDashes, EachCodeWorksOnTheBodyAsAlreadyChanged) {
  // A position counts in the body as it stands when its code is reached. With "63", ABCDEF becomes
  // ABCDE-F and then AB-CDE-F. A position beyond the end puts the dash at the end.
  const std::vector<DashCase> cases = {
      {kTwentyOne, "1  ", "-ABCDEFGHIJKLMNOPQR"},
      {kTwentyOne, "I", "ABCDEFGHIJKLMNOPQ-R"},    // the 18th and last position
      {kTwentyOne, "63 ", "AB-CDE-FGHIJKLMNOPQR"},  // out of order: 6 first, then 3
      {kTwentyOne, "c K", kTwentyOne},             // lower case, space, K: not positions
      {"ABC", "9", "ABC-"},                        // a body shorter than the position
  };
  for (const DashCase& c : cases) {
    std::string body = c.body;
    InsertDashes(body, c.codes);
    EXPECT_EQ(body, c.expected) << "codes [" << c.codes << "]";
  }
}

// Characters 1 to 18 are the body and 19 to 21 the codes. The 19-character text comes back whole,
// its "2" not taken as a code; in the longer one "36 " is applied and "TAIL" is dropped.
TEST(FormatDashedCode, ShortTextUnchangedLongerTextCut) {
  EXPECT_EQ(FormatDashedCode(""), "");
  EXPECT_EQ(FormatDashedCode("ABCDEFGHIJKLMNOPQR2"), "ABCDEFGHIJKLMNOPQR2");
  EXPECT_EQ(FormatDashedCode(kTwentyOne + "36 TAIL"), "AB-CD-EFGHIJKLMNOPQR");
}

}  // namespace
}  // namespace kestrel::exporter
