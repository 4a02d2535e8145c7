#include "platform/path_mapper.h"

#include <system_error>
#include <utility>
#include <vector>

#include "platform/resolved_path.h"
#include "platform/text_compare.h"

namespace kestrel::platform {
namespace {

namespace fs = std::filesystem;

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::vector<std::string_view> SplitBackslashes(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    std::size_t end = text.find('\\');
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

// A component that could escape the folder it is appended to, or that Linux
// would read as more than one name.
bool IsUnsafe(std::string_view component) {
  return component == ".." || component.find('/') != std::string_view::npos ||
         component.find('\0') != std::string_view::npos;
}

void SetWhy(std::string* why, std::string text) {
  if (why) *why = std::move(text);
}

// `mapped` with its links followed, when that still lies below `share`.
std::optional<fs::path> KeepInsideShare(const fs::path& share, const fs::path& mapped, const std::string& quoted,
                                        std::string* why) {
  std::error_code error;
  std::optional<fs::path> real_share = ResolvePath(share, error);
  std::optional<fs::path> real = real_share ? ResolvePath(mapped, error) : std::nullopt;
  if (!real) {
    SetWhy(why, "Path " + quoted + " cannot be followed: " + error.message());
    return std::nullopt;
  }
  if (!LiesWithin(*real, *real_share)) {
    SetWhy(why, "Path " + quoted + " leads out of its share to " + real->string());
    return std::nullopt;
  }
  return real;
}

// Appends one component to `dir`. When the name as written is absent, an
// entry of `dir` spelt with other letter case stands in for it; among several,
// the smallest name, so that the choice does not depend on directory order.
// `found` turns false once a component is missing: nothing below it can exist,
// so the rest is appended as written without touching the disk.
fs::path AppendComponent(const fs::path& dir, std::string_view component, bool& found) {
  fs::path as_written = dir / component;
  if (!found) return as_written;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(as_written, ec))) return as_written;

  std::string best;
  bool have_best = false;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (EqualNoCase(name, component) && (!have_best || name < best)) {
      best = std::move(name);
      have_best = true;
    }
  }
  if (!have_best) {
    found = false;
    return as_written;
  }
  return dir / best;
}

}  // namespace

PathMapper::PathMapper(fs::path unc_root, std::map<char, fs::path> drives)
    : unc_root_(std::move(unc_root)), drives_(std::move(drives)) {}

std::optional<fs::path> PathMapper::Map(std::string_view windows_path, std::string* why) const {
  std::string quoted = "\"" + std::string(windows_path) + "\"";

  if (windows_path.substr(0, 2) == "\\\\") {
    std::vector<std::string_view> parts = SplitBackslashes(windows_path.substr(2));
    // Server and share must stand right after the leading "\\"; "\\." and
    // "\\?" are Windows device prefixes, not servers.
    if (parts.size() < 2 || parts[0].empty() || parts[1].empty() || parts[0] == "." ||
        parts[1] == "." || parts[0] == "?") {
      SetWhy(why, "Path " + quoted + " does not name a server and share");
      return std::nullopt;
    }
    auto mapped = ResolveBelow(unc_root_, windows_path.substr(2));
    if (!mapped) {
      SetWhy(why, "Path " + quoted + " leaves its share or holds a '/' or NUL");
      return std::nullopt;
    }
    auto share = ResolveBelow(unc_root_, windows_path.substr(2, parts[0].size() + 1 + parts[1].size()));
    return KeepInsideShare(*share, *mapped, quoted, why);
  }

  if (windows_path.size() >= 2 && IsAsciiLetter(windows_path[0]) && windows_path[1] == ':') {
    std::string_view rest = windows_path.substr(2);
    // "X:rest" is relative to the current folder of drive X, which has no
    // meaning here.
    if (!rest.empty() && rest.front() != '\\') {
      SetWhy(why, "Path " + quoted + " is relative to the current folder of its drive");
      return std::nullopt;
    }
    char letter = AsciiUpper(windows_path[0]);
    auto drive = drives_.find(letter);
    if (drive == drives_.end()) {
      std::string name = std::string(1, letter) + ":";
      SetWhy(why, "Drive " + name + " is not mapped: set key " + name + " of [Paths] in settings.ini");
      return std::nullopt;
    }
    auto mapped = ResolveBelow(drive->second, rest);
    if (!mapped) {
      SetWhy(why, "Path " + quoted + " leaves its drive or holds a '/' or NUL");
      return std::nullopt;
    }
    // The drive's folder is this machine's own choice: its links are followed
    // wherever they lead.
    std::error_code error;
    auto real = ResolvePath(*mapped, error);
    if (!real) SetWhy(why, "Path " + quoted + " cannot be followed: " + error.message());
    return real;
  }

  SetWhy(why, "Path " + quoted + " is neither a \\\\SERVER\\SHARE path nor a drive path");
  return std::nullopt;
}

std::optional<fs::path> ResolveBelow(const fs::path& base, std::string_view backslash_separated) {
  std::vector<std::string_view> parts = SplitBackslashes(backslash_separated);
  // Refuse before touching the disk, wherever the bad component stands.
  for (std::string_view part : parts) {
    if (IsUnsafe(part)) return std::nullopt;
  }
  fs::path result = base;
  bool found = true;
  for (std::string_view part : parts) {
    if (part.empty() || part == ".") continue;
    result = AppendComponent(result, part, found);
  }
  return result;
}

}  // namespace kestrel::platform
