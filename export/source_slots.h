// The slots of a table's logical files (SourceFiles), as its LogicalMap row
// names them: slot 0 is never used, the key slot holds the key index file,
// the data slots hold the data files whose records are joined end to end,
// in slot order. A slot without a file is empty.
#pragma once

#include <array>
#include <cstddef>

#include "engine/logical_files.h"

namespace kestrel::exporter {

inline constexpr std::size_t kKeySlot = 1;
inline constexpr std::size_t kFirstDataSlot = 2;
inline constexpr std::size_t kLastDataSlot = 5;
inline constexpr std::size_t kSlotCount = kLastDataSlot + 1;

// One value per slot, indexed by slot number.
template <typename T>
using PerSlot = std::array<T, kSlotCount>;

using SourceFileSlots = PerSlot<engine::LogicalFileRef>;

}  // namespace kestrel::exporter
