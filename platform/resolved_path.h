// Where a path really leads: every symbolic link in it followed, also one
// whose target does not exist (yet), so that a file created or opened there
// ends up at the returned place. What does not exist is kept as written.
#pragma once

#include <filesystem>
#include <optional>
#include <system_error>

namespace kestrel::platform {

// The absolute path that `path` leads to, with "." and ".." taken out and
// every symbolic link replaced by what it points to, as far as the path
// exists. Nothing, with `error` set, when a link loops (more than 40 links) or
// a component cannot be looked at (no permission).
std::optional<std::filesystem::path> ResolvePath(const std::filesystem::path& path, std::error_code& error);

// True when resolved path `inner` is `root` or lies below it; both come from
// ResolvePath, so comparing their components is enough.
bool LiesWithin(const std::filesystem::path& inner, const std::filesystem::path& root);

}  // namespace kestrel::platform
