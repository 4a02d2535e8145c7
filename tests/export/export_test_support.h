// Helpers shared by the export tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

#include "engine/codec.h"
#include "engine/error.h"

namespace kestrel::exporter::testing {

inline std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

// The alphabet of a running system: the window puts " ,-." in front at start-up.
inline engine::CompressionAlphabet StartupAlphabet() {
  engine::CompressionAlphabet alphabet;
  alphabet.ReplaceFirstFour(" ,-.");
  return alphabet;
}

// `text` compressed with the start-up alphabet (padded with spaces to a
// multiple of three characters).
inline std::string Compressed(std::string text) { return engine::Crm(StartupAlphabet(), text); }

// The three parts of an engine error, compared in one assertion.
struct ErrorParts {
  std::int32_t number = 0;
  std::string source;
  std::string description;
  friend bool operator==(const ErrorParts&, const ErrorParts&) = default;
  friend std::ostream& operator<<(std::ostream& os, const ErrorParts& e) {
    return os << e.number << " / " << e.source << " / [" << e.description << "]";
  }
};

template <class F>
ErrorParts ErrorOf(F&& call) {
  try {
    call();
  } catch (const engine::EngineError& e) {
    return {e.number(), e.source(), e.description()};
  }
  return {0, "(no error)", ""};
}

inline const std::string kInvalidArgument = "Invalid procedure call or argument";
inline const std::string kNoOpcode = "Unknown OpCode = \"\"";

}  // namespace kestrel::exporter::testing
