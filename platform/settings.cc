#include "platform/settings.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <vector>

#include "platform/profile.h"

namespace kestrel::platform {
namespace {

// Folders can be long; the 100-character buffer of the workstation
// configuration does not apply to this machine's own settings.
constexpr std::size_t kSettingsBufferSize = 4096;

std::string HomeDirectory() {
  if (auto home = GetEnvironment("HOME")) return *home;
  // No $HOME (a service or a bare `env -i`): ask the password database.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* result = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result &&
      result->pw_dir) {
    return result->pw_dir;
  }
  return {};
}

std::optional<std::string> NonEmpty(std::string value) {
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::filesystem::path DefaultSettingsFile() {
  // The XDG rules ignore a relative $XDG_CONFIG_HOME.
  auto config = GetEnvironment("XDG_CONFIG_HOME");
  std::filesystem::path base = config && config->front() == '/'
                                   ? std::filesystem::path(*config)
                                   : std::filesystem::path(HomeDirectory()) / ".config";
  return base / "Kestrel" / "settings.ini";
}

UserSettings LoadUserSettings(const std::filesystem::path& file) {
  ProfileFile profile = ProfileFile::Load(file);
  auto read = [&](const char* section, const std::string& key) {
    return profile.GetString(section, key, {}, kSettingsBufferSize);
  };

  UserSettings settings;
  settings.home = NonEmpty(read("Directory", "Home"));
  settings.unc_root = NonEmpty(read("Paths", "UncRoot"));
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    if (auto folder = NonEmpty(read("Paths", std::string(1, letter) + ":"))) {
      settings.drives[letter] = *folder;
    }
  }

  std::string year = read("Dates", "TwoDigitYearMax");
  int value = 0;
  auto [end, error] = std::from_chars(year.data(), year.data() + year.size(), value);
  // from_chars takes a leading '-', which the range check below rejects anyway.
  if (error == std::errc() && end == year.data() + year.size() && value >= 100 && value <= 9999) {
    settings.two_digit_year_max = value;
  }
  return settings;
}

std::string GetTempDirectory() {
  auto dir = GetEnvironment("TMPDIR");
  if (!dir) return "/tmp/";
  if (dir->back() != '/') dir->push_back('/');
  return *dir;
}

std::optional<std::string> GetEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

}  // namespace kestrel::platform
