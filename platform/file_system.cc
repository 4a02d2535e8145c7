#include "platform/file_system.h"

#include <sys/vfs.h>

#include <cstdint>

namespace kestrel::platform {

namespace {

// statfs's f_type of the file systems reached over a network (linux/magic.h).
constexpr std::uint64_t kNetworkMagics[] = {
    0xFF534D42,  // CIFS
    0xFE534D42,  // SMB2
    0x517B,      // SMB
    0x6969,      // NFS
    0x65735546,  // FUSE (sshfs, a test's slow share)
    0x564C,      // NCP
    0x6B414653,  // AFS
    0x00C36400,  // CEPH
};

}  // namespace

bool IsNetworkFileSystem(const std::filesystem::path& path) {
  struct statfs info {};
  if (::statfs(path.c_str(), &info) != 0) return false;
  const auto type = static_cast<std::uint64_t>(static_cast<std::uint32_t>(info.f_type));
  for (std::uint64_t magic : kNetworkMagics) {
    if (type == magic) return true;
  }
  return false;
}

}  // namespace kestrel::platform
