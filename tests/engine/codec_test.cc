/*
 * Checks the byte-level codec against exact results: numbers stored big-endian in byte strings,
 * text packed three characters to two bytes, and helpers that trim, search and split text.
 * Expected bytes are written out by hand and compared first, then read back through the opposite
 * call, so a mistake shared by writer and reader cannot cancel out. Faults are compared as a
 * number, a source and a description, which ErrorOf collects from a lambda. Several calls change
 * the caller's own string, by upper-casing an opcode or padding a source, so the tests look at the
 * arguments afterwards as well as at the results.
 */
#include "engine/codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "engine/error.h"
#include "support/engine_error.h"

namespace kestrel::engine {
namespace {

using testing::Bytes;

using testing::ErrorOf;
using testing::ErrorParts;

// What a position below one gives once the field has passed the end test. The source of the
// reading call is spelled "UnPack", unlike the function Unpack, and the comparison is exact.
const ErrorParts kPackInvalidArgument{5, "Pack", "Invalid procedure call or argument"};
const ErrorParts kUnpackInvalidArgument{5, "UnPack", "Invalid procedure call or argument"};

// ---------------------------------------------------------------- Pack / Unpack

struct FieldCase {
  char opcode;
  std::int32_t written;
  // The field as stored; its length is also the width the opcode must write.
  std::string bytes;
  // Differs from the written value where that does not fit the width or the sign of the opcode.
  std::int32_t read_back;
};

// Values that do not fit are cut, not refused: 300 is 0x012C, so 'B' stores 0x2C and reads back
// 44. In the same way -1 under 'C' is stored as FF FF and comes back as 65535, since 'C' reads
// without a sign.
TEST(PackUnpack, WritesBigEndianLowBytesAndReadsThemBack) {
  const std::vector<FieldCase> cases = {
      {'C', 513, Bytes({2, 1}), 513},
      {'B', 300, Bytes({44}), 44},  // no range check: the low byte only
      {'B', 255, Bytes({255}), 255},
      {'I', -1, Bytes({255}), -1},
      {'I', 127, Bytes({127}), 127},
      {'C', -1, Bytes({255, 255}), 65535},
      {'J', -2, Bytes({255, 254}), -2},
      {'J', 40000, Bytes({0x9C, 0x40}), 40000 - 65536},
      {'D', 8388608, Bytes({128, 0, 0}), 8388608},
      {'D', 16777215, Bytes({255, 255, 255}), 16777215},
      {'K', -8388608, Bytes({128, 0, 0}), -8388608},
      {'K', 8388607, Bytes({127, 255, 255}), 8388607},
      {'L', std::numeric_limits<std::int32_t>::min(), Bytes({128, 0, 0, 0}), std::numeric_limits<std::int32_t>::min()},
      {'L', 0x01020304, Bytes({1, 2, 3, 4}), 0x01020304},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.opcode) + " " + std::to_string(c.written));
    // The field sits at position 3 between filler bytes that must survive.
    const std::string filler(10, '#');
    std::string expected = filler;
    // Positions count from one and string indexes from zero, so position 3 is index 2.
    expected.replace(2, c.bytes.size(), c.bytes);

    std::string data = filler;
    // Pack and Unpack may rewrite the opcode, so they get a variable and not a literal.
    std::string opcode(1, c.opcode);
    Pack(opcode, data, c.written, 3);
    EXPECT_EQ(data, expected);
    EXPECT_EQ(Unpack(opcode, data, 3), c.read_back);

    // Starts again from plain filler, so that bytes already stored by Pack cannot hide a PackOp
    // that writes nothing.
    std::string fast = filler;
    PackOp(c.opcode, fast, c.written, 3);
    EXPECT_EQ(fast, expected);
    EXPECT_EQ(UnpackOp(c.opcode, fast, 3), c.read_back);
  }
}

// The same bytes are read under a signed and an unsigned letter: 80 00 00 is -8388608 for 'K' and
// 8388608 for 'D'. With 'I' and 'B' just the first of the three bytes counts, giving -128 and 128.
TEST(PackUnpack, SignednessComesFromTheLetterNotTheBytes) {
  const std::string two = Bytes({255, 254});
  const std::string three = Bytes({128, 0, 0});
  EXPECT_EQ(UnpackOp('J', two, 1), -2);
  EXPECT_EQ(UnpackOp('C', two, 1), 65534);
  EXPECT_EQ(UnpackOp('K', three, 1), -8388608);
  EXPECT_EQ(UnpackOp('D', three, 1), 8388608);
  EXPECT_EQ(UnpackOp('I', three, 1), -128);
  EXPECT_EQ(UnpackOp('B', three, 1), 128);
  EXPECT_EQ(UnpackOp('L', Bytes({255, 255, 255, 255}), 1), -1);
}

TEST(PackUnpack, LowerCaseOpcodeWorksAndIsUpperCasedInTheCallersVariable) {
  std::string data(2, '\0');
  std::string opcode = "b";
  // Position 2 of a two-byte buffer: the first byte must stay zero.
  Pack(opcode, data, 65, 2);
  EXPECT_EQ(opcode, "B");
  EXPECT_EQ(data, Bytes({0, 65}));

  opcode = "j";
  EXPECT_EQ(Unpack(opcode, Bytes({255, 254}), 1), -2);
  EXPECT_EQ(opcode, "J");

  // The form taking a character accepts lower case too: 1 * 256 + 0 = 256.
  EXPECT_EQ(UnpackOp('c', Bytes({1, 0}), 1), 256);
}

// An opcode is exactly one known letter. "bc" and "L " fail although they begin with a valid one,
// and the empty string fails as well. The variable is upper-cased even when the call fails, while
// the data stays as it was.
TEST(PackUnpack, UnknownOpcodeIsError100WithTheUpperCasedOpcode) {
  struct Case {
    std::string opcode;
    std::string upper;
  };
  for (const Case& c : std::vector<Case>{{"x", "X"}, {"A", "A"}, {"", ""}, {"bc", "BC"}, {"L ", "L "}}) {
    SCOPED_TRACE("[" + c.opcode + "]");
    const std::string description = "Unknown OpCode = \"" + c.upper + "\"";
    std::string data = "0123456789";
    std::string opcode = c.opcode;
    EXPECT_EQ(ErrorOf([&] { Pack(opcode, data, 1, 1); }), (ErrorParts{100, "Pack", description}));
    EXPECT_EQ(opcode, c.upper);
    EXPECT_EQ(data, "0123456789");

    // Pack has already upper-cased the variable; without this reset the check on Unpack below
    // would pass even if Unpack changed nothing.
    opcode = c.opcode;
    EXPECT_EQ(ErrorOf([&] { Unpack(opcode, data, 1); }), (ErrorParts{100, "UnPack", description}));
    EXPECT_EQ(opcode, c.upper);
  }
  std::string data = "0123456789";
  EXPECT_EQ(ErrorOf([&] { PackOp('Q', data, 1, 1); }), (ErrorParts{100, "Pack", "Unknown OpCode = \"Q\""}));
  EXPECT_EQ(ErrorOf([&] { UnpackOp('q', data, 1); }), (ErrorParts{100, "UnPack", "Unknown OpCode = \"Q\""}));
}

// For a known opcode, positions 0 and 99 on an empty buffer would be errors of their own. Number
// 100 shows that the opcode is looked up first, which it must be, as the width of the field comes
// from it.
TEST(PackUnpack, UnknownOpcodeIsCheckedBeforeThePosition) {
  std::string empty;
  std::string opcode = "z";
  EXPECT_EQ(ErrorOf([&] { Pack(opcode, empty, 1, 0); }).number, 100);
  EXPECT_EQ(ErrorOf([&] { Unpack(opcode, empty, 99); }).number, 100);
}

TEST(PackUnpack, FieldBeyondTheEndIsError31WithTheExactText) {
  std::string data(10, 'x');
  std::string opcode = "c";
  // The text carries the upper-cased opcode, the position asked for and the length of the data.
  // Pack words it as a statement and UnPack as a call with parentheses.
  EXPECT_EQ(ErrorOf([&] { Pack(opcode, data, 1, 47); }),
            (ErrorParts{31, "Pack", "Invalid Subscript.  Pack \"C\", Data$, 47   Len(Data$) = 10"}));
  EXPECT_EQ(opcode, "C");
  // Back to lower case, so that the upper case in the next message has to come from Unpack itself.
  opcode = "c";
  EXPECT_EQ(ErrorOf([&] { Unpack(opcode, data, 47); }),
            (ErrorParts{31, "UnPack", "Invalid Subscript.  UnPack(\"C\", Data$, 47)   Len(Data$) = 10"}));
  EXPECT_EQ(ErrorOf([&] { PackOp('C', data, 1, 47); }),
            (ErrorParts{31, "Pack", "Invalid Subscript.  Pack \"C\", Data$, 47   Len(Data$) = 10"}));
  EXPECT_EQ(ErrorOf([&] { UnpackOp('C', data, 47); }),
            (ErrorParts{31, "UnPack", "Invalid Subscript.  UnPack(\"C\", Data$, 47)   Len(Data$) = 10"}));
  EXPECT_EQ(data, std::string(10, 'x'));
}

// A field ends at position + width - 1. Four bytes at 7 end at byte 10, the last one; at 8 they
// would end at byte 11 and are refused.
TEST(PackUnpack, LastFieldThatFitsEndsOnTheLastByte) {
  std::string data(10, '\0');
  PackOp('L', data, -1, 7);
  EXPECT_EQ(data.substr(6), Bytes({255, 255, 255, 255}));
  EXPECT_EQ(UnpackOp('L', data, 7), -1);

  std::string before = data;
  EXPECT_EQ(ErrorOf([&] { PackOp('L', data, 0, 8); }),
            (ErrorParts{31, "Pack", "Invalid Subscript.  Pack \"L\", Data$, 8   Len(Data$) = 10"}));
  // A refused write leaves no part of the field behind, not even the three bytes that would have
  // fitted.
  EXPECT_EQ(data, before);
  EXPECT_EQ(ErrorOf([&] { UnpackOp('L', data, 8); }).number, 31);
}

// Four bytes at position 0 end at byte 3, inside the ten, so the end test lets them through and
// the position itself is refused with error 5. The smallest 32-bit position must take the same
// path.
TEST(PackUnpack, PositionBelowOneIsError5UnlessTheFieldAlsoOverrunsTheEnd) {
  std::string data(10, 'x');
  for (std::int32_t position : {0, -1, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(position);
    EXPECT_EQ(ErrorOf([&] { PackOp('L', data, 7, position); }), kPackInvalidArgument);
    EXPECT_EQ(ErrorOf([&] { UnpackOp('L', data, position); }), kUnpackInvalidArgument);
  }
  EXPECT_EQ(data, std::string(10, 'x'));

  // The end test comes first: on an empty buffer a 2-byte field at 0 ends at
  // byte 1, past the end; a 1-byte field at 0 ends at byte 0, which is not.
  std::string empty;
  EXPECT_EQ(ErrorOf([&] { PackOp('C', empty, 1, 0); }),
            (ErrorParts{31, "Pack", "Invalid Subscript.  Pack \"C\", Data$, 0   Len(Data$) = 0"}));
  EXPECT_EQ(ErrorOf([&] { UnpackOp('C', empty, 0); }),
            (ErrorParts{31, "UnPack", "Invalid Subscript.  UnPack(\"C\", Data$, 0)   Len(Data$) = 0"}));
  EXPECT_EQ(ErrorOf([&] { PackOp('B', empty, 1, 0); }), kPackInvalidArgument);
  EXPECT_EQ(ErrorOf([&] { UnpackOp('B', empty, 0); }), kUnpackInvalidArgument);
  EXPECT_TRUE(empty.empty());
}

// The end of a four-byte field at 2147483647 does not fit in 32 bits. If the sum wrapped to a
// negative number, it would seem to lie within the ten bytes and the write would go ahead.
TEST(PackUnpack, HugePositionDoesNotWrapAround) {
  std::string data(10, 'x');
  const std::int32_t huge = std::numeric_limits<std::int32_t>::max();
  EXPECT_EQ(ErrorOf([&] { PackOp('L', data, 1, huge); }),
            (ErrorParts{31, "Pack", "Invalid Subscript.  Pack \"L\", Data$, 2147483647   Len(Data$) = 10"}));
  EXPECT_EQ(ErrorOf([&] { UnpackOp('B', data, huge); }).number, 31);
  EXPECT_EQ(data, std::string(10, 'x'));
}

// ---------------------------------------------------------------- raw big-endian numbers

TEST(RawBigEndian, ReadsAndWritesOneToFourBytesAtAnOffset) {
  struct Case {
    std::string bytes;
    std::uint32_t value;
    // The same bytes with the top bit of the first one taken as the sign, whatever the width.
    std::int32_t as_signed;
  };
  const Case cases[] = {
      {Bytes({0x7F}), 0x7F, 127},
      {Bytes({0x80}), 0x80, -128},
      {Bytes({0xFF, 0xFE}), 0xFFFE, -2},
      {Bytes({0x01, 0x02, 0x03}), 0x010203, 0x010203},
      {Bytes({0x80, 0x00, 0x00}), 0x800000, -8388608},
      {Bytes({0x7F, 0xFF, 0xFF, 0xFF}), 0x7FFFFFFF, 0x7FFFFFFF},
      {Bytes({0xFF, 0xFF, 0xFF, 0xFF}), 0xFFFFFFFF, -1},
  };
  for (const Case& c : cases) {
    const int width = static_cast<int>(c.bytes.size());
    SCOPED_TRACE(width);
    const std::string data = "##" + c.bytes + "##";
    // These functions take an offset counted from zero, so 2 is the first byte after "##"; Pack
    // and Unpack count from one.
    EXPECT_EQ(GetBigEndian(data, 2, width), c.value);
    EXPECT_EQ(GetBigEndianSigned(data, 2, width), c.as_signed);
    std::string written(data.size(), '#');
    // For FF FE the argument is -2 cast to 0xFFFFFFFE, whose upper two bytes must not spill over
    // the filler.
    PutBigEndian(written, 2, width, static_cast<std::uint32_t>(c.as_signed));  // the low bytes only
    EXPECT_EQ(written, data);
    EXPECT_EQ(BigEndianBytes(c.value, width), c.bytes);
  }
}

// ---------------------------------------------------------------- Crm / Ucm

TEST(Compression, CrmPadsToWholeGroupsAndUcmGivesThePaddedText) {
  // Three characters become one 16-bit number, index1 * 1600 + index2 * 40 + index3, stored high
  // byte first. Crm pads the caller's string with spaces to a multiple of three, so four
  // characters grow to six and pack into four bytes.
  CompressionAlphabet alphabet;
  std::string source = "AB12";
  std::string packed = Crm(alphabet, source);
  EXPECT_EQ(source, "AB12  ");
  // "AB1" = 14*1600 + 15*40 + 5 = 23005, "2  " = 6*1600 = 9600.
  EXPECT_EQ(packed, Bytes({0x59, 0xDD, 0x25, 0x80}));
  // The padding comes back as text: the original length is not stored, and a caller who needs it
  // must trim.
  EXPECT_EQ(Ucm(alphabet, packed), "AB12  ");
  EXPECT_EQ(packed.size(), 4u);

  std::string one = "Z";
  EXPECT_EQ(Crm(alphabet, one), Bytes({0xF3, 0xC0}));  // 39 * 1600
  EXPECT_EQ(one, "Z  ");

  std::string empty;
  EXPECT_EQ(Crm(alphabet, empty), "");
  EXPECT_EQ(empty, "");
  EXPECT_EQ(Ucm(alphabet, empty), "");
}

// This loses text without an error. Seven characters are padded to nine, giving three groups of
// value 0 and so six zero bytes; index 0 is the space, so nine spaces come back.
TEST(Compression, CharactersOutsideTheAlphabetCompressAsIndexZero) {
  CompressionAlphabet alphabet;
  std::string lower = "abc-def";
  std::string packed = Crm(alphabet, lower);
  EXPECT_EQ(packed, std::string(6, '\0'));
  EXPECT_EQ(Ucm(alphabet, packed), std::string(9, ' '));
}

// Crm can produce at most 39 * 1600 + 39 * 40 + 39 = 63999. From 64000 up the first index is 40,
// past the end of the alphabet, and that character is dropped while the other two are kept. The
// text can therefore be shorter than three characters per pair, as the last case shows with eight
// from six bytes.
TEST(Compression, UcmExpandsEachPairAndHighPairsGiveTwoCharacters) {
  CompressionAlphabet alphabet;
  struct Case {
    std::string bytes;
    std::string text;
  };
  const std::vector<Case> cases = {
      {Bytes({0, 0}), "   "},
      {Bytes({0xF9, 0xFF}), "ZZZ"},  // 63999, the largest three-character pair
      {Bytes({0xFA, 0x00}), "  "},   // 64000: index 40 has no character
      {Bytes({0xFF, 0xFF}), "YB"},   // 65535: 1638 % 40 = 38, 65535 % 40 = 15
      {Bytes({0x59, 0xDD, 0xFF, 0xFF, 0x59, 0xDD}), "AB1YBAB1"},
  };
  for (const auto& c : cases) {
    std::string source = c.bytes;
    EXPECT_EQ(Ucm(alphabet, source), c.text);
    // An even length needs no padding, so the source must come back unchanged.
    EXPECT_EQ(source, c.bytes);
  }
}

// The missing low byte counts as zero, and Ucm really adds it to the caller's string.
TEST(Compression, UcmOfAnOddLengthPadsWithAZeroByte) {
  CompressionAlphabet alphabet;
  std::string source = Bytes({0x59});
  // 0x5900 = 22784 = 14*1600 + 9*40 + 24: "A", "5", "K".
  EXPECT_EQ(Ucm(alphabet, source), "A5K");
  EXPECT_EQ(source, Bytes({0x59, 0}));
}

// AppendUcm reads an odd last byte as Ucm does, 0x59 giving "A5K", but leaves the source at three
// bytes. What the output already held is kept.
TEST(Compression, AppendUcmAppendsWithoutTouchingTheSource) {
  CompressionAlphabet alphabet;
  const std::string source = Bytes({0x59, 0xDD, 0x59});
  std::string out = "pre:";
  AppendUcm(alphabet, source, out);
  EXPECT_EQ(out, "pre:AB1A5K");
  EXPECT_EQ(source.size(), 3u);
}

// The first four places can be exchanged, and packing and unpacking both follow. Data must be
// unpacked with the alphabet it was packed with, or those four places turn into other characters.
TEST(Compression, ReplaceFirstFourChangesBothDirectionsUntilReset) {
  CompressionAlphabet alphabet;
  alphabet.ReplaceFirstFour(" ,-.");
  EXPECT_EQ(alphabet.text(), " ,-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(alphabet.IndexOf('-'), 2);
  EXPECT_EQ(alphabet.IndexOf('/'), 0);  // no longer in the alphabet
  std::string dashed = "A-B";
  std::string packed = Crm(alphabet, dashed);
  EXPECT_EQ(packed, Bytes({0x57, 0xDF}));  // 14*1600 + 2*40 + 15 = 22495
  EXPECT_EQ(Ucm(alphabet, packed), "A-B");

  // The text is ignored without an error, and the earlier replacement stays in force; it does not
  // fall back to the default.
  alphabet.ReplaceFirstFour("abc");  // wrong length: no change
  EXPECT_EQ(alphabet.IndexOf('-'), 2);

  alphabet.Reset();
  EXPECT_EQ(alphabet.text(), CompressionAlphabet::kDefault);
  EXPECT_EQ(alphabet.IndexOf('/'), 2);
  // Index 0 has two meanings, the character in the first place and a character not found. Here '-'
  // is not found.
  EXPECT_EQ(alphabet.IndexOf('-'), 0);
}

// 'A' now stands at 0, 3 and 14, and the lowest place wins. 'Z' and '9' likewise move from 39 and
// 13 to 1 and 2, while 'B', which is not repeated, stays at 15.
TEST(Compression, ADuplicatedCharacterCompressesAsItsFirstPlace) {
  CompressionAlphabet alphabet;
  alphabet.ReplaceFirstFour("AZ9A");
  EXPECT_EQ(alphabet.IndexOf('A'), 0);
  EXPECT_EQ(alphabet.IndexOf('Z'), 1);
  EXPECT_EQ(alphabet.IndexOf('9'), 2);
  EXPECT_EQ(alphabet.IndexOf(' '), 0);  // the space was replaced
  EXPECT_EQ(alphabet.IndexOf('B'), 15);
}

// ---------------------------------------------------------------- text helpers

TEST(Trun, FlagZeroRemovesTrailingSpacesOnly) {
  const std::string text = "AB" + Bytes({1, 0, 13}) + "  ";
  // Trimming stops at the first byte from the end that is not a space, here the return.
  EXPECT_EQ(Trun(text), "AB" + Bytes({1, 0, 13}));
  EXPECT_EQ(Trun(text, 0), "AB" + Bytes({1, 0, 13}));
  EXPECT_EQ(Trun("  a  b \t  "), "  a  b \t");
  EXPECT_EQ(Trun("    "), "");
  EXPECT_EQ(Trun(""), "");
}

// Bytes 0, 9, 10, 13 and 32 are removed from the end in any mixture until another byte is met,
// here the byte 1. A flag of -1 works like 1.
TEST(Trun, NonZeroFlagAlsoRemovesTrailingZeroTabLineFeedAndReturn) {
  const std::string text = "AB" + Bytes({1, 0, 13}) + "  ";
  EXPECT_EQ(Trun(text, 1), "AB" + Bytes({1}));
  EXPECT_EQ(Trun(text, -1), "AB" + Bytes({1}));
  EXPECT_EQ(Trun(" \t\nx" + Bytes({0, 9, 10, 13, 32}), 1), " \t\nx");  // leading ones stay
  EXPECT_EQ(Trun(Bytes({0, 9, 10, 13, 32, 0}), 1), "");
  EXPECT_EQ(Trun("A" + Bytes({11, 12}), 1), "A" + Bytes({11, 12}));  // vertical tab, form feed stay
  EXPECT_EQ(TrunView("AB" + Bytes({0, 0}), 1), "AB");
}

// Locations count from one and 0 means not found. Case matters, and a zero byte does not end the
// search. An empty target is found at 1, except in an empty source, where the result is 0.
TEST(StrPos, FindsTheFirstExactOccurrence) {
  struct Case {
    std::string source;
    std::string target;
    std::int32_t location;
  };
  const std::vector<Case> cases = {
      {"ABCABC", "CA", 3}, {"ABCABC", "ABC", 1}, {"ABCABC", "c", 0}, {"AB", "ABC", 0},
      {"A" + Bytes({0, 0xE9}) + "B", Bytes({0xE9}), 3}, {"ABC", "", 1}, {"", "", 0}, {"", "A", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source + " / " + c.target);
    // A value StrPos never gives, so a location left unset when nothing is found would show.
    std::int32_t location = -99;
    StrPos(location, c.source, c.target);
    EXPECT_EQ(location, c.location);
  }
}

// The text is first cut into pieces and the pieces are filtered afterwards. Because of that order,
// empty pieces use up the limit: "a,,b,c" with limit 3 is cut into "a", "" and "b,c", and just "a"
// remains.
TEST(Split, DropsEmptyFieldsAndFieldsHoldingTheDelimiter) {
  struct Case {
    std::string expression;
    std::string delimiter;
    // -1 cuts without a limit, 0 gives no fields, and a higher number is the most pieces made, the
    // last holding the uncut rest.
    std::int32_t limit;
    // 0 looks for the delimiter exactly and 1 ignores case. This rules the cutting alone; the
    // filter afterwards compares exactly in both modes.
    std::int32_t compare;
    std::vector<std::string> fields;
  };
  using V = std::vector<std::string>;
  const std::vector<Case> cases = {
      {"one   two", " ", -1, 0, V{"one", "two"}},
      {"", " ", -1, 0, V{}},
      {"   ", " ", -1, 0, V{}},
      {"  lead and trail  ", " ", -1, 0, V{"lead", "and", "trail"}},
      {"a,b,,c,", ",", -1, 0, V{"a", "b", "c"}},
      {"a<>b<><>c", "<>", -1, 0, V{"a", "b", "c"}},
      {"a<b>c", "<>", -1, 0, V{"a<b>c"}},
      {"aXbxc", "x", -1, 0, V{"aXb", "c"}},
      {"aXbxc", "x", -1, 1, V{"a", "b", "c"}},
      {"a b", "", -1, 0, V{"a b"}},
      {"", "", -1, 0, V{}},
      {"a b c", " ", 0, 0, V{}},
      {"a b c", " ", 1, 0, V{}},            // the one field is the unsplit rest, which holds " "
      {"abc", " ", 1, 0, V{"abc"}},
      {"a b c", " ", 2, 0, V{"a"}},         // "b c" holds the delimiter and goes
      {"a,b", ",", 2, 0, V{"a", "b"}},
      {"a,,b,c", ",", 3, 0, V{"a"}},          // "" and "b,c" both go
      {"aXbXc", "x", 2, 1, V{"a", "bXc"}},  // the rest holds "X", not the exact "x": kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("[" + c.expression + "] [" + c.delimiter + "] " + std::to_string(c.limit) + " " +
                 std::to_string(c.compare));
    EXPECT_EQ(Split(c.expression, c.delimiter, c.limit, c.compare), c.fields);
  }
  // With the expression alone, the delimiter is a space.
  EXPECT_EQ(Split("x y"), (V{"x", "y"}));
}

// -1 is the lowest limit taken, and 0 and 1 are the comparisons used above; the value next to each
// range is refused.
TEST(Split, LimitBelowMinusOneOrUnknownCompareIsError5) {
  const ErrorParts invalid{5, "Split", "Invalid procedure call or argument"};
  EXPECT_EQ(ErrorOf([] { Split("a b", " ", -2, 0); }), invalid);
  EXPECT_EQ(ErrorOf([] { Split("a b", " ", -1, 2); }), invalid);
}

TEST(MaxMin, PickTheLargerAndTheSmaller) {
  EXPECT_EQ(Max(3, 3), 3);
  EXPECT_EQ(Min(3, 3), 3);
  // Compared as unsigned numbers, -1 would be the larger.
  EXPECT_EQ(Max(-1, 0), 0);
  EXPECT_EQ(Min(-1, 0), -1);
}

}  // namespace
}  // namespace kestrel::engine
