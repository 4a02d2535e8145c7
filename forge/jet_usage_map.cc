// Usage maps. Each is a row of 69 bytes on a data page of maps (page 1, then
// the pages after it that the writer takes for more), in one of the two forms
// whose first 5 bytes catalog/jet_page_layout.h lays out. Numbers are
// little-endian; bit i of a bitmap is bit i % 8 of its byte i / 8.
//
// Type 0, the pages in the row: from 1, the first page the map covers, the
// lowest page it holds (0 for none); then
//   OFFSET  SIZE  CONTENT
//   5         64  bitmap: bit i set where page first + i is in the map
//
// Type 1, for pages that do not fit in 512 from the lowest:
//   OFFSET  SIZE  CONTENT
//   1       4 17  usage-map pages: entry k maps pages 32736 k to
//                 32736 (k + 1) - 1; only entry 0 is used (files stay under
//                 32736 pages), the others are 0
//
// A usage-map page (type 0x05):
//   OFFSET  SIZE  CONTENT
//   0          1  0x05
//   1          1  0x01
//   2          2  0
//   4       4092  bitmap: bit p set where page p is in the map
#include "forge/jet_usage_map.h"

#include <stdexcept>

namespace kestrel::forge::jet {
namespace {

constexpr std::size_t kBitmapOffset = page_layout::kUsageMapHeaderSize;

void SetBit(std::string& bytes, std::size_t bitmap_at, std::size_t bit) {
  char& byte = bytes[bitmap_at + bit / 8];
  byte = static_cast<char>(byte | (1 << (bit % 8)));
}

}  // namespace

bool FitsInMapRow(const std::vector<std::uint32_t>& pages) {
  return pages.empty() || pages.back() - pages.front() < kPagesInMapRow;
}

std::string InlineMapRow(const std::vector<std::uint32_t>& pages) {
  if (!FitsInMapRow(pages)) throw std::logic_error("jet writer: pages too far apart for a map row");
  std::string row(kUsageMapRowSize, '\0');
  Put8(row, page_layout::kUsageMapTypeOffset, page_layout::kBitmapUsageMap);
  const std::uint32_t first = pages.empty() ? 0 : pages.front();
  Put32(row, page_layout::kUsageMapPageOffset, first);
  for (std::uint32_t page : pages) SetBit(row, kBitmapOffset, page - first);
  return row;
}

std::string ReferenceMapRow(std::uint32_t usage_map_page) {
  std::string row(kUsageMapRowSize, '\0');
  Put8(row, page_layout::kUsageMapTypeOffset, page_layout::kPagesUsageMap);
  Put32(row, page_layout::kUsageMapPageOffset, usage_map_page);
  return row;
}

std::string UsageMapPage(const std::vector<std::uint32_t>& pages) {
  std::string page(kPageSize, '\0');
  Put8(page, page_layout::kPageTypeOffset, page_layout::kUsageMapPage);
  Put8(page, page_layout::kPageMarkOffset, page_layout::kPageMark);
  for (std::uint32_t p : pages) {
    if (p >= kPagesPerUsageMapPage) throw std::logic_error("jet writer: a page beyond the first usage-map page");
    SetBit(page, kUsageMapPageHeaderSize, p);
  }
  return page;
}

}  // namespace kestrel::forge::jet
