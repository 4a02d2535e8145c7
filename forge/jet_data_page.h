// A data page of a Jet 4 file: table rows, usage-map rows or long values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "forge/jet_format.h"

namespace kestrel::forge::jet {

inline constexpr std::size_t kDataPageHeaderSize = kFormat.DataPageHeaderSize();
// A row alone on a page.
inline constexpr std::size_t kMaxRowSize = kPageSize - kDataPageHeaderSize - page_layout::kRowOffsetSize;
// Row numbers are one byte in a row's place.
inline constexpr std::size_t kMaxRowsPerPage = (1u << (8 * page_layout::kPlaceRowSize)) - 1;

// The owner field of a page of usage maps: no table.
inline constexpr std::uint32_t kNoOwner = 0;

class DataPage {
 public:
  // `owner`: the table's first definition page, page_layout::kLongValueOwner or kNoOwner.
  explicit DataPage(std::uint32_t owner, std::size_t max_rows = kMaxRowsPerPage);

  bool Fits(std::size_t row_size) const;
  // Adds a row that fits and returns its row number.
  std::uint8_t Add(std::string row, std::uint16_t flags = 0);
  // Replaces a row's bytes by as many others.
  void Replace(std::uint8_t row, std::string bytes);

  std::size_t row_count() const { return rows_.size(); }
  std::size_t free_space() const { return kPageSize - used_; }
  std::string Bytes() const;

 private:
  std::uint32_t owner_;
  std::size_t max_rows_;
  std::size_t used_ = kDataPageHeaderSize;
  std::vector<std::string> rows_;
  std::vector<std::uint16_t> flags_;
};

}  // namespace kestrel::forge::jet
