// Per-user settings of this machine and where the workstation configuration
// lies. The per-user file is a profile file, $XDG_CONFIG_HOME/Kestrel/settings.ini
// (~/.config/Kestrel/settings.ini when XDG_CONFIG_HOME is unset):
//
//   [Directory]  Home=<folder of the definition catalog>
//   [Paths]      UncRoot=<folder that holds \\SERVER\SHARE as SERVER/SHARE>
//                C:=<local folder for drive C:>   (any drive letter)
//   [Dates]      TwoDigitYearMax=<last year that a two-digit year can mean>
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace kestrel::platform {

// The Windows default: two-digit years 30-99 are 19xx, 00-29 are 20xx.
inline constexpr int kDefaultTwoDigitYearMax = 2029;

struct UserSettings {
  std::optional<std::string> home;       // [Directory] Home
  std::optional<std::string> unc_root;   // [Paths] UncRoot
  std::map<char, std::filesystem::path> drives;  // [Paths] A: to Z:, letters upper-case
  int two_digit_year_max = kDefaultTwoDigitYearMax;  // [Dates] TwoDigitYearMax
};

// $XDG_CONFIG_HOME/Kestrel/settings.ini, else $HOME/.config/Kestrel/settings.ini.
std::filesystem::path DefaultSettingsFile();

// Reads the settings; a missing file gives the defaults.
UserSettings LoadUserSettings(const std::filesystem::path& file);

// The temporary directory with its trailing '/': $TMPDIR, else "/tmp/".
std::string GetTempDirectory();

// Value of an environment variable, nothing when unset or empty.
std::optional<std::string> GetEnvironment(const char* name);

}  // namespace kestrel::platform
