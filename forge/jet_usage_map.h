// Usage maps: which pages a table, a long-value column or an index owns, or
// which of them have free space; row 0 of page 1 maps every page of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forge/jet_format.h"

namespace kestrel::forge::jet {

inline constexpr std::size_t kUsageBitmapSize = 64;
inline constexpr std::size_t kUsageMapRowSize = page_layout::kUsageMapHeaderSize + kUsageBitmapSize;
inline constexpr std::size_t kPagesInMapRow = kUsageBitmapSize * 8;
// Page type, mark, 2 unknown bytes.
inline constexpr std::size_t kUsageMapPageHeaderSize = 1 + 1 + 2;
inline constexpr std::size_t kPagesPerUsageMapPage = (kPageSize - kUsageMapPageHeaderSize) * 8;

// Whether `pages` (ascending) fit in a map row of their own.
bool FitsInMapRow(const std::vector<std::uint32_t>& pages);
// The map row holding `pages` (ascending) itself.
std::string InlineMapRow(const std::vector<std::uint32_t>& pages);
// The map row that refers to one usage-map page, for pages below
// kPagesPerUsageMapPage.
std::string ReferenceMapRow(std::uint32_t usage_map_page);
// That usage-map page.
std::string UsageMapPage(const std::vector<std::uint32_t>& pages);

}  // namespace kestrel::forge::jet
