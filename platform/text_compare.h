// Names in the business system's files and in its catalog compare without
// regard to letter case, as Windows and Jet compare them.
#pragma once

#include <string_view>

namespace kestrel::platform {

// ASCII letters compared without regard to case; every other byte as it is.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

}  // namespace kestrel::platform
