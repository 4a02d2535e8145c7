/*
 * Checks how INI text is parsed and looked up, by the rules Windows uses for its profile files. A
 * table of small texts goes through FromText and Find, which gives either the whole value or
 * nothing. The remaining tests cover what GetString adds to that lookup, a default and a length
 * limit, and that Load brings a file from disk to the same result. Each test builds its own
 * profile, so none depends on another having run.
 */
#include "platform/profile.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrel::platform {
namespace {

// One lookup and its result. An expected nullopt means that nothing was found, while "" means that
// the key is there with an empty value; the comparison in the test keeps the two apart.
struct FindCase {
  // Becomes part of the test's name, so googletest needs it to be unique in the table and made of
  // letters and digits.
  const char* name;
  std::string text;
  const char* section;
  const char* key;
  std::optional<std::string> expected;
};

class ProfileFindTest : public ::testing::TestWithParam<FindCase> {};

TEST_P(ProfileFindTest, FollowsWindowsRules) {
  const FindCase& c = GetParam();
  EXPECT_EQ(ProfileFile::FromText(c.text).Find(c.section, c.key), c.expected);
}

// Blanks go before quotes do: in `Key = "  spaced  " ` the blanks outside the quotes are dropped
// first, then one pair of quotes, so the blanks inside survive. A lone quote is both first and
// last character of its value and must not count as a pair. The first equals sign ends the key,
// which leaves a=b as a value.
INSTANTIATE_TEST_SUITE_P(
    Rules, ProfileFindTest,
    ::testing::Values(
        FindCase{"SectionAndKeyIgnoreCase", "[EpcInfo]\nServer=VAL01\n", "epcinfo", "SERVER", "VAL01"},
        FindCase{"BlanksAroundKeyAndValueDropped", "[S]\n \tKey \t=  \tvalue with  inner  \t\n", "S", "Key",
                 "value with  inner"},
        FindCase{"BlanksAroundSectionLineDropped", "  [S]  \nKey=v\n", "S", "Key", "v"},
        FindCase{"ValueMayHoldEquals", "[S]\nKey=a=b\n", "S", "Key", "a=b"},
        FindCase{"EmptyValueIsFound", "[S]\nKey=\n", "S", "Key", ""},
        FindCase{"DoubleQuotesRemoved", "[S]\nKey = \"  spaced  \" \n", "S", "Key", "  spaced  "},
        FindCase{"SingleQuotesRemoved", "[S]\nKey='x'\n", "S", "Key", "x"},
        FindCase{"OnlyOnePairOfQuotesRemoved", "[S]\nKey=\"\"x\"\"\n", "S", "Key", "\"x\""},
        FindCase{"MismatchedQuotesKept", "[S]\nKey=\"x'\n", "S", "Key", "\"x'"},
        FindCase{"LoneQuoteKept", "[S]\nKey=\"\n", "S", "Key", "\""},
        FindCase{"InnerQuotesKept", "[S]\nKey=a \"b\" c\n", "S", "Key", "a \"b\" c"},
        FindCase{"CommentLineIgnored", "[S]\n;Key=hidden\n  ; Key=hidden too\nKey=shown\n", "S", "Key", "shown"},
        FindCase{"CommentedSectionIsNoSection", "[A]\n;[B]\nKey=a\n", "A", "Key", "a"},
        FindCase{"FirstKeyWins", "[S]\nKey=first\nKEY=second\n", "S", "Key", "first"},
        FindCase{"FirstSectionWins", "[S]\nKey=first\n[s]\nKey=second\n", "S", "Key", "first"},
        // Windows looks only in the first section of a name, even when the
        // key is missing there.
        FindCase{"LaterDuplicateSectionNotSearched", "[S]\nA=1\n[S]\nB=2\n", "S", "B", std::nullopt},
        FindCase{"KeyOfOtherSectionNotFound", "[A]\nKey=a\n[B]\nOther=b\n", "B", "Key", std::nullopt},
        FindCase{"LaterSectionFound", "[A]\nKey=a\n[B]\nKey=b\n", "B", "Key", "b"},
        FindCase{"KeyBeforeAnySectionIgnored", "Key=loose\n[S]\n", "S", "Key", std::nullopt},
        FindCase{"LineWithoutEqualsIgnored", "[S]\nJunk\nKey=v\n", "S", "Junk", std::nullopt},
        FindCase{"LineWithoutEqualsSkipped", "[S]\nJunk\nKey=v\n", "S", "Key", "v"},
        FindCase{"CrLfLineEnds", "[S]\r\nKey=v\r\nNext=w\r\n", "S", "Next", "w"},
        FindCase{"LastLineWithoutEnd", "[S]\nKey=v", "S", "Key", "v"},
        FindCase{"Utf8BomSkipped", "\xEF\xBB\xBF[S]\nKey=v\n", "S", "Key", "v"},
        FindCase{"MissingSection", "[S]\nKey=v\n", "T", "Key", std::nullopt},
        FindCase{"PrefixOfSectionNameIsNoMatch", "[Section]\nKey=v\n", "Sect", "Key", std::nullopt},
        FindCase{"PrefixOfKeyNameIsNoMatch", "[S]\nKeyName=v\n", "S", "Key", std::nullopt}),
    [](const ::testing::TestParamInfo<FindCase>& info) { return std::string(info.param.name); });

// The size counts a terminating NUL, as a Windows buffer does: 10 leaves 9 characters and 1 leaves
// none. With no size given, 99 of the 120 characters remain.
TEST(ProfileGetStringTest, CutsValueAndDefaultToBufferLessOne) {
  std::string long_value(120, 'v');
  ProfileFile profile = ProfileFile::FromText("[S]\nKey=" + long_value + "\n");

  EXPECT_EQ(profile.GetString("S", "Key"), std::string(99, 'v'));
  EXPECT_EQ(profile.GetString("S", "Key", {}, 10), std::string(9, 'v'));
  EXPECT_EQ(profile.GetString("S", "Key", {}, 1), "");
  // The default goes through the same cut as a value from the file.
  EXPECT_EQ(profile.GetString("S", "Missing", long_value), std::string(99, 'v'));
  // The limit belongs to GetString alone; the profile still holds all 120 characters.
  EXPECT_EQ(profile.Find("S", "Key"), long_value);
}

TEST(ProfileGetStringTest, MissingKeyGivesDefaultWithoutTrailingBlanks) {
  ProfileFile profile = ProfileFile::FromText("[S]\nKey=\n");
  EXPECT_EQ(profile.GetString("S", "Missing", "fallback"), "fallback");
  // Here the section is missing, not just the key. Only blanks at the end of the default go; the
  // leading one stays.
  EXPECT_EQ(profile.GetString("Missing", "Key", " fallback  "), " fallback");
  // A key that is present but empty is not missing.
  EXPECT_EQ(profile.GetString("S", "Key", "fallback"), "");
}

TEST(ProfileLoadTest, ReadsFileFromDisk) {
  testing::TempDir dir;
  auto file = dir.WriteFile("tyrCatalog.ini", "\xEF\xBB\xBF; made by hand\r\n[EpcInfo]\r\nServer = \"VAL01\"\r\n");
  EXPECT_EQ(ProfileFile::Load(file).GetString("EPCINFO", "server", "none"), "VAL01");
}

TEST(ProfileLoadTest, MissingFileGivesDefaults) {
  testing::TempDir dir;
  // Loading a file that does not exist is no error: it gives a profile in which nothing is found.
  ProfileFile profile = ProfileFile::Load(dir.path() / "absent.ini");
  EXPECT_EQ(profile.Find("S", "Key"), std::nullopt);
  EXPECT_EQ(profile.GetString("S", "Key", "fallback"), "fallback");
  // A folder in place of the file reads as empty, too.
  EXPECT_EQ(ProfileFile::Load(dir.path()).GetString("S", "Key", "fallback"), "fallback");
}

}  // namespace
}  // namespace kestrel::platform
