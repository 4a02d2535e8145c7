// Names in the business system's files and in its catalog compare without
// regard to letter case, as Windows and Jet compare them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrel::platform {

// An ASCII letter in upper case; every other byte as it is.
inline char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// ASCII letters compared without regard to case; every other byte as it is.
inline bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  }
  return true;
}

// Hash and equality of keys compared with EqualNoCase, for unordered
// containers; both take any text, so a look-up needs no key of its own.
struct NoCaseHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a over the upper-cased bytes
    for (char c : text) {
      hash ^= static_cast<unsigned char>(AsciiUpper(c));
      hash *= 1099511628211ull;
    }
    return static_cast<std::size_t>(hash);
  }
};

struct NoCaseEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return EqualNoCase(a, b); }
};

// Order of keys compared with EqualNoCase, for ordered containers.
struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
      const char x = AsciiUpper(a[i]), y = AsciiUpper(b[i]);
      if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    }
    return a.size() < b.size();
  }
};

}  // namespace kestrel::platform
