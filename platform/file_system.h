// What kind of file system a path lies on, as far as the export cares: one
// reached over a network (SMB/CIFS, NFS, a FUSE mount such as sshfs), where
// every read call is a round trip to a server, or a local one.
#pragma once

#include <filesystem>

namespace kestrel::platform {

// Whether `path` lies on a file system reached over a network (or through
// FUSE, which may be one); false for a local disk, and when it cannot be told.
bool IsNetworkFileSystem(const std::filesystem::path& path);

}  // namespace kestrel::platform
