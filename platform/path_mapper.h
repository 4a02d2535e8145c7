// Turns the Windows paths that the business system's files name into local
// paths on this machine:
//
//   \\SERVER\SHARE\rest   ->  <unc-root>/SERVER/SHARE/rest
//   X:\rest               ->  <folder set for drive X:>/rest
//
// Windows shares are case-insensitive, so a component that does not exist as
// written is matched without regard to ASCII letter case among the entries of
// its folder. A mapped path never leaves its root: a ".." component, or a
// component holding a '/' or a NUL byte, makes the path unmappable, which the
// engine treats as a file that does not exist. Empty components ("a\\b") are
// skipped, as Windows does, so an absolute name inside a link or directory
// entry stays below the share.
//
// A share path is also resolved: symbolic links are followed, and the place
// they lead to must still lie below the share's own folder (<unc-root>/SERVER/
// SHARE, itself resolved, so a share that is a link to a mount works). Links
// that stay inside work as before; one that leads out makes the path
// unmappable, as ".." does. A drive path's links are followed wherever they
// lead (the drive's folder is this machine's own setting). Either way the
// result is the resolved path, the one to open.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kestrel::platform {

class PathMapper {
 public:
  PathMapper() = default;
  // `drives` maps an upper-case drive letter to a local folder.
  PathMapper(std::filesystem::path unc_root, std::map<char, std::filesystem::path> drives);

  // The local path of `windows_path`, or nothing when it cannot be mapped (or
  // a share path leads out of its share); then `why` (when given) receives a
  // sentence naming the cause or the setting to set.
  std::optional<std::filesystem::path> Map(std::string_view windows_path,
                                           std::string* why = nullptr) const;

  const std::filesystem::path& unc_root() const { return unc_root_; }

 private:
  std::filesystem::path unc_root_ = "/mnt";
  std::map<char, std::filesystem::path> drives_;
};

// Appends `components` to `base`, each matched without regard to letter case
// when it does not exist as written. Fails (nothing) on "..", '/' or NUL.
std::optional<std::filesystem::path> ResolveBelow(const std::filesystem::path& base,
                                                  std::string_view backslash_separated);

}  // namespace kestrel::platform
