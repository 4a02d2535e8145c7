/*
 * Pins the exact text HexDumpText produces: a one-based decimal offset, up to sixteen bytes in
 * hex, then the same bytes as characters, with CR LF ending each line. Some tests compare the
 * whole text; others split it with Lines and check single lines or columns. Splitting on CR LF
 * works because bytes 13 and 10 appear as dots in the character column.
 */
#include "engine/hex_dump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrel::engine {
namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find("\r\n", start);
    // An unterminated tail is reported as a failure and dropped, so callers get only complete
    // lines; empty text gives no lines.
    if (end == std::string::npos) {
      ADD_FAILURE() << "last line without CR LF";
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

TEST(HexDump, EmptyDataGivesEmptyText) { EXPECT_EQ(HexDumpText(""), ""); }

TEST(HexDump, ShortLineIsPaddedToTheCharacterColumn) {
  // 12 characters of offset and hex, 43 of padding and 2 more spaces put the text at index 57.
  EXPECT_EQ(HexDumpText("AB"), "000001 41 42" + std::string(43, ' ') + "  AB\r\n");
}

TEST(HexDump, FullLineAndTheStartOfTheNext) {
  std::string data;
  for (int i = 0; i < 17; ++i) data += static_cast<char>('A' + i);
  // Replaces 'P' with a byte above 0x7F, which must print as two hex digits without sign
  // extension.
  data[15] = static_cast<char>(0xAB);
  const std::string text = HexDumpText(data);
  EXPECT_EQ(text,
            "000001 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F AB   ABCDEFGHIJKLMNO\xAB\r\n"
            "000017 51" +
                std::string(46, ' ') + "  Q\r\n");

  const auto lines = Lines(text);
  ASSERT_EQ(lines.size(), 2u);
  // The characters start at column 58 on every line.
  EXPECT_EQ(lines[0].substr(57), "ABCDEFGHIJKLMNO\xAB");
  EXPECT_EQ(lines[1].substr(57), "Q");
}

TEST(HexDump, SixteenBytesMakeOneLineAndOffsetsCountFromOne) {
  EXPECT_EQ(Lines(HexDumpText(std::string(16, 'x'))).size(), 1u);
  const auto lines = Lines(HexDumpText(std::string(33, 'x')));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 7), "000001 ");
  EXPECT_EQ(lines[1].substr(0, 7), "000017 ");
  EXPECT_EQ(lines[2].substr(0, 7), "000033 ");
  EXPECT_EQ(lines[2], "000033 78" + std::string(46, ' ') + "  x");
}

TEST(HexDump, ControlBytesShowAsDots) {
  struct Case {
    int byte;
    bool dot;
  };
  // Values sit on both sides of each switch between dot and character; 145 and 146 are shown as
  // themselves between dotted neighbours.
  const std::vector<Case> cases = {{0, true},     {10, true},   {13, true},   {31, true},  {32, false},
                                   {126, false},  {127, true},  {128, true},  {144, true}, {145, false},
                                   {146, false},  {147, true},  {159, true},  {160, false}, {255, false}};
  for (const Case& c : cases) {
    const std::string byte(1, static_cast<char>(c.byte));
    const auto lines = Lines(HexDumpText(byte));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(57), c.dot ? "." : byte) << c.byte;
  }
  // The hex column keeps the real value even where the character column has a dot.
  EXPECT_EQ(HexDumpText(std::string("\x0a\xff", 2)).substr(0, 13), "000001 0A FF ");
}

TEST(HexDump, OffsetsPastSixDigitsGrowTheLine) {
  // 1000001 is 62500 * 16 + 1, so the last line holds one byte at a seven-digit offset.
  const std::string text = HexDumpText(std::string(1000001, 'z'));
  // The extra digit takes one space of padding, 45 instead of 46, so the character stays at index
  // 57.
  const std::string last = "1000001 7A" + std::string(45, ' ') + "  z\r\n";
  // Without this check the unsigned subtraction below could wrap on a short text.
  ASSERT_GE(text.size(), last.size());
  EXPECT_EQ(text.substr(text.size() - last.size()), last);
}

}  // namespace
}  // namespace kestrel::engine
