// Putting a finished file in the place of another so that a power loss after
// the call leaves either the old file or the whole new one: the new file's
// data reaches the disk before the rename, and the rename itself (the
// folder's entry) after it.
#pragma once

#include <filesystem>
#include <system_error>

namespace kestrel::platform {

// fsync(from), rename(from, to), fsync(to's folder). The first failure is
// returned; after a failed rename `from` is still there.
std::error_code DurableRename(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace kestrel::platform
