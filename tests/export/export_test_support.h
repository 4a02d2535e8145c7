// Helpers shared by the export tests.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

#include "engine/codec.h"
#include "engine/error.h"
#include "support/engine_error.h"

namespace kestrel::exporter::testing {

using kestrel::testing::Bytes;

// The alphabet of a running system: the window puts " ,-." in front at start-up.
inline engine::CompressionAlphabet StartupAlphabet() {
  engine::CompressionAlphabet alphabet;
  alphabet.ReplaceFirstFour(" ,-.");
  return alphabet;
}

// `text` compressed with the start-up alphabet (padded with spaces to a
// multiple of three characters).
inline std::string Compressed(std::string text) { return engine::Crm(StartupAlphabet(), text); }

using kestrel::testing::ErrorOf;
using kestrel::testing::ErrorParts;

inline const std::string kInvalidArgument = "Invalid procedure call or argument";
inline const std::string kNoOpcode = "Unknown OpCode = \"\"";

}  // namespace kestrel::exporter::testing
