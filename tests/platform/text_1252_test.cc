#include "platform/text_1252.h"

#include <iconv.h>

#include <string>

#include <gtest/gtest.h>

namespace kestrel::platform {
namespace {

TEST(Cp1252ToUtf8Test, ConvertsSingleBytes) {
  struct Case {
    unsigned char byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0x41, "A"},
      {0x80, "\u20AC"},  // €
      {0x82, "\u201A"},
      {0x8A, "\u0160"},  // Š
      {0x99, "\u2122"},  // ™
      {0x9F, "\u0178"},  // Ÿ
      {0xA0, "\u00A0"},
      {0xE9, "\u00E9"},  // é
      {0xFF, "\u00FF"},
      // Left undefined by Windows-1252: the code point of the same value.
      {0x81, "\xC2\x81"},
      {0x8D, "\xC2\x8D"},
      {0x8F, "\xC2\x8F"},
      {0x90, "\xC2\x90"},
      {0x9D, "\xC2\x9D"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.byte));
    EXPECT_EQ(Cp1252ToUtf8(std::string(1, static_cast<char>(c.byte))), c.utf8);
  }
  EXPECT_EQ(Cp1252ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// glibc's converter is an independent copy of the table; it refuses the five
// undefined bytes, which the test above covers.
TEST(Cp1252ToUtf8Test, AgreesWithIconvOnEveryDefinedByte) {
  iconv_t cd = iconv_open("UTF-8", "CP1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "iconv has no CP1252";
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    if (byte == 0x81 || byte == 0x8D || byte == 0x8F || byte == 0x90 || byte == 0x9D) continue;
    char in = static_cast<char>(byte);
    char out[8];
    char* in_ptr = &in;
    char* out_ptr = out;
    std::size_t in_left = 1, out_left = sizeof out;
    ASSERT_NE(iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left), static_cast<std::size_t>(-1)) << byte;
    EXPECT_EQ(Cp1252ToUtf8(std::string(1, in)), std::string(out, out_ptr)) << "byte " << byte;
  }
  iconv_close(cd);
}

// The fast path skips ASCII in blocks; a non-ASCII byte at any offset, and
// runs of them, must still come out in place.
TEST(Cp1252ToUtf8Test, MixedTextAtEveryOffset) {
  for (std::size_t length = 1; length <= 24; ++length) {
    for (std::size_t at = 0; at < length; ++at) {
      // "aaa\xE9\x80aaa": a pair of non-ASCII bytes starting at `at`.
      std::string text(length, 'a');
      std::string expected;
      for (std::size_t i = 0; i < length; ++i) {
        if (i == at) {
          text[i] = '\xE9';
          expected += "\u00E9";
        } else if (i == at + 1) {
          text[i] = '\x80';
          expected += "\u20AC";
        } else {
          expected += 'a';
        }
      }
      SCOPED_TRACE(::testing::Message() << "length " << length << " at " << at);
      EXPECT_EQ(Cp1252ToUtf8(text), expected);
    }
  }
}

TEST(AppendCp1252AsUtf8Test, AppendsToWhatIsThere) {
  std::string out = "Name: ";
  AppendCp1252AsUtf8("Caf\xE9", out);
  AppendCp1252AsUtf8("", out);
  AppendCp1252AsUtf8(" \x80" "5", out);
  EXPECT_EQ(out, "Name: Caf\u00E9 \u20AC5");
}

}  // namespace
}  // namespace kestrel::platform
