/*
 * Checks how an INI file becomes UserSettings, and how the settings file and the temp folder are
 * found from environment variables. The loading tests write a file into a fresh folder and compare
 * the fields read from it; a value that is absent, empty or malformed must end as unset or as the
 * default. The other tests change the environment of the whole process, so each does it through a
 * ScopedEnvironment that lives until the test ends.
 */
#include "platform/settings.h"

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrel::platform {
namespace {

// Sets or clears environment variables for one test and puts the old values
// back afterwards.
class ScopedEnvironment {
 public:
  // An entry without a value stands for a variable that was not set before; it is removed again,
  // since setting it to "" would leave it present.
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const char* value) {
    // Only the first Set of a name saves the old value. A test that sets TMPDIR four times would
    // otherwise save, and later restore, a value of its own.
    if (!saved_.count(name)) {
      const char* old = std::getenv(name.c_str());
      // The value is copied because the setenv or unsetenv below may invalidate the pointer from
      // getenv.
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name.c_str(), value, 1);
    } else {
      unsetenv(name.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(LoadUserSettingsTest, ReadsEverySetting) {
  testing::TempDir dir;
  // 155 characters, well past the 99 that GetString returns when no size is given.
  std::string long_folder = "/srv/" + std::string(150, 'h');
  auto file = dir.WriteFile("settings.ini",
                            "[Directory]\r\n"
                            "Home=" + long_folder + "\r\n"
                            "[paths]\r\n"
                            "UncRoot = /srv/unc\r\n"
                            "c: = \"/srv/drive c\"\r\n"
                            "Q:=/srv/q\r\n"
                            "AB:=/not/a/drive\r\n"
                            "[Dates]\r\n"
                            "TwoDigitYearMax=2049\r\n");
  UserSettings settings = LoadUserSettings(file);

  EXPECT_EQ(settings.home, long_folder);  // not cut to 99 characters
  EXPECT_EQ(settings.unc_root, "/srv/unc");
  // The key c: arrives as 'C', so drive letters are kept in upper case. AB: has two letters before
  // its colon and makes no entry.
  std::map<char, std::filesystem::path> expected_drives = {{'C', "/srv/drive c"}, {'Q', "/srv/q"}};
  EXPECT_EQ(settings.drives, expected_drives);
  EXPECT_EQ(settings.two_digit_year_max, 2049);
}

TEST(LoadUserSettingsTest, MissingFileOrEmptyValuesGiveDefaults) {
  testing::TempDir dir;
  // The first file is never created; the second has its keys, all without values. An empty D: must
  // not become a drive with an empty path.
  for (const auto& file : {dir.path() / "absent.ini",
                           dir.WriteFile("empty.ini", "[Directory]\nHome=\n[Paths]\nUncRoot=\nD:=\n")}) {
    SCOPED_TRACE(file.filename().string());
    UserSettings settings = LoadUserSettings(file);
    EXPECT_EQ(settings.home, std::nullopt);
    EXPECT_EQ(settings.unc_root, std::nullopt);
    EXPECT_TRUE(settings.drives.empty());
    EXPECT_EQ(settings.two_digit_year_max, kDefaultTwoDigitYearMax);
  }
}

TEST(LoadUserSettingsTest, TwoDigitYearMaxOnlyFrom100To9999) {
  struct Case {
    const char* text;
    int expected;
  };
  // Both ends of the range count as valid. A number outside it is not moved to the nearest end:
  // 10000 gives 2029, not 9999. Signs are refused even where the number would fit, as in +2049,
  // and the twenty-digit number must not wrap round into the range.
  const Case cases[] = {
      {"2049", 2049}, {"100", 100},   {"9999", 9999}, {" 1999 ", 1999}, {"99", 2029},
      {"10000", 2029}, {"0", 2029},   {"-2049", 2029}, {"+2049", 2029}, {"2049x", 2029},
      {"20 49", 2029}, {"abc", 2029}, {"", 2029},     {"99999999999999999999", 2029},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto file = dir.WriteFile("settings.ini", std::string("[Dates]\nTwoDigitYearMax=") + c.text + "\n");
    EXPECT_EQ(LoadUserSettings(file).two_digit_year_max, c.expected);
  }
}

TEST(DefaultSettingsFileTest, PrefersXdgConfigHomeThenHome) {
  ScopedEnvironment env;
  env.Set("HOME", "/home/clerk");

  env.Set("XDG_CONFIG_HOME", "/etc/xdg-clerk");
  EXPECT_EQ(DefaultSettingsFile(), "/etc/xdg-clerk/Kestrel/settings.ini");

  // The cast gives all three elements the type const char*; a bare nullptr beside string literals
  // would leave the list without a common type. A relative path is passed over, as the XDG rules
  // ask.
  for (const char* unusable : {static_cast<const char*>(nullptr), "", "relative/config"}) {
    SCOPED_TRACE(unusable ? unusable : "(unset)");
    env.Set("XDG_CONFIG_HOME", unusable);
    EXPECT_EQ(DefaultSettingsFile(), "/home/clerk/.config/Kestrel/settings.ini");
  }
}

TEST(GetTempDirectoryTest, EndsInSlash) {
  ScopedEnvironment env;
  // The slash is added only where it is missing, and an empty TMPDIR counts as unset.
  env.Set("TMPDIR", "/var/tmp");
  EXPECT_EQ(GetTempDirectory(), "/var/tmp/");
  env.Set("TMPDIR", "/var/tmp/");
  EXPECT_EQ(GetTempDirectory(), "/var/tmp/");
  env.Set("TMPDIR", "");
  EXPECT_EQ(GetTempDirectory(), "/tmp/");
  env.Set("TMPDIR", nullptr);
  EXPECT_EQ(GetTempDirectory(), "/tmp/");
}

TEST(GetEnvironmentTest, EmptyCountsAsUnset) {
  ScopedEnvironment env;
  env.Set("KESTREL_PLATFORM_TEST_VARIABLE", "value");
  EXPECT_EQ(GetEnvironment("KESTREL_PLATFORM_TEST_VARIABLE"), "value");
  env.Set("KESTREL_PLATFORM_TEST_VARIABLE", "");
  EXPECT_EQ(GetEnvironment("KESTREL_PLATFORM_TEST_VARIABLE"), std::nullopt);
  env.Set("KESTREL_PLATFORM_TEST_VARIABLE", nullptr);
  EXPECT_EQ(GetEnvironment("KESTREL_PLATFORM_TEST_VARIABLE"), std::nullopt);
}

}  // namespace
}  // namespace kestrel::platform
