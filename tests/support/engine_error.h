// The three parts of an engine error, compared in one assertion so that a
// failure shows all of them; and byte strings written as numbers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

#include "engine/error.h"

namespace kestrel::testing {

struct ErrorParts {
  std::int32_t number = 0;
  std::string source;
  std::string description;
  friend bool operator==(const ErrorParts&, const ErrorParts&) = default;
  friend std::ostream& operator<<(std::ostream& os, const ErrorParts& e) {
    return os << e.number << " / " << e.source << " / [" << e.description << "]";
  }
};

// The error `call` raises, or {0, "(no error)", ""}.
template <class F>
ErrorParts ErrorOf(F&& call) {
  try {
    call();
  } catch (const engine::EngineError& e) {
    return {e.number(), e.source(), e.description()};
  }
  return {0, "(no error)", ""};
}

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// Bytes from hex digits ("0007 FFFF"); spaces are ignored.
inline std::string Hex(std::string_view hex) {
  std::string out;
  int high = -1;
  for (char c : hex) {
    if (c == ' ') continue;
    const int digit = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    if (high < 0) {
      high = digit;
    } else {
      out += static_cast<char>(high * 16 + digit);
      high = -1;
    }
  }
  return out;
}

}  // namespace kestrel::testing
