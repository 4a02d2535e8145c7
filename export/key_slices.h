// Slices of a key index for walks side by side: consecutive ranges of keys,
// each from the first key after the previous slice's last key to its own
// last key, the first from the walk's start, the last to the index's end.
// The keys that bound them are those of the index's upper nodes, so the
// slices hold about as many entries each; walked in order they pass every
// entry a walk of the whole index passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/business_basic.h"

namespace kestrel::exporter {

struct KeySlice {
  std::optional<std::string> after;  // the previous slice's last key; none in the first
  std::optional<std::string> last;   // none in the last
};

// About `wanted` slices of the index `file` from `start` (fewer for a small
// or shallow index; one when the index cannot be sliced). `entries` is the
// number of entries from `start` on.
std::vector<KeySlice> SliceKeyIndex(engine::cBusinessBasic& engine, const engine::LogicalFileRef& file,
                                    const std::string& start, std::int64_t entries, int wanted);

}  // namespace kestrel::exporter
