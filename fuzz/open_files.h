// The files this process has open, for targets that check that what they
// ran closed everything it opened (a front end runs many exports in one
// process, and every file left open stays open until it exits).
#pragma once

#include <cstddef>
#include <filesystem>
#include <system_error>

namespace kestrel::fuzz {

// The descriptors open now (the listing's own included); 0 where the system
// does not list them.
inline std::size_t OpenFileCount() {
  std::error_code ec;
  std::size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) ++count;
  return count;
}

}  // namespace kestrel::fuzz
