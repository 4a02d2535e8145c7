// Reading Windows profile (INI) files with the rules of the Windows profile
// reader, which the workstation configuration and the per-user settings follow:
//
//   [Section]            section names compare without regard to letter case
//   Key = Value          key names too; spaces around key and value are dropped
//   ; comment            lines starting with ';' are ignored
//
// The first section of a name and the first key of a name in it win. A value
// enclosed in one pair of matching double or single quotes loses them. A
// missing file, section or key gives the default. A value is cut to the size
// of the caller's buffer less one, as the Windows reader does.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel::platform {

// The buffer of 100 characters that the system's callers use.
inline constexpr std::size_t kProfileBufferSize = 100;

// A profile file read once into memory.
class ProfileFile {
 public:
  // Reads `path`; a file that cannot be read behaves as an empty one.
  static ProfileFile Load(const std::filesystem::path& path);
  static ProfileFile FromText(std::string_view text);

  // The value of `key` in `section`, or nothing when either is missing.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  // Whether the file has a section of that name.
  bool HasSection(std::string_view section) const;

  // GetPrivateProfileString: the value cut to buffer_size - 1 characters, or
  // `default_value` (cut the same way) when the key is missing.
  std::string GetString(std::string_view section, std::string_view key,
                        std::string_view default_value = {},
                        std::size_t buffer_size = kProfileBufferSize) const;

 private:
  std::string text_;
};

}  // namespace kestrel::platform
