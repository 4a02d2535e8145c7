// A data page: the rows of a table, usage-map rows (page 1 and the pages after
// it that hold maps) or long values (a long-value page, owner "LVAL"). Numbers
// are little-endian.
//
//   OFFSET  SIZE  CONTENT
//   0          1  page type 0x01
//   1          1  0x01
//   2          2  free space: the bytes that neither the header, the row-offset
//                 table nor a row takes
//   4          4  owner: the table's first definition page; "LVAL" on a
//                 long-value page; 0 on a page of usage maps
//   8          4  0
//   12         2  n, the number of rows, deleted ones included
//   14       2 n  row-offset table: where row i starts on the page, with flag
//                 0x8000 for a deleted row and 0x4000 for a row that only holds
//                 the 4-byte place of the row's new home
//   ...           free space
//   ...           the rows from the end of the page down: row 0 ends at the
//                 page's end, row i ends where row i - 1 starts
//
// At most 255 rows go on a page: a row's place has one byte for its number.
#include "forge/jet_data_page.h"

#include <stdexcept>

namespace kestrel::forge::jet {
namespace {

constexpr std::size_t kFreeSpaceOffset = 2;
constexpr std::size_t kOwnerOffset = 4;
constexpr std::size_t kRowCountOffset = 12;

}  // namespace

DataPage::DataPage(std::uint32_t owner, std::size_t max_rows) : owner_(owner), max_rows_(max_rows) {
  if (max_rows_ == 0 || max_rows_ > kMaxRowsPerPage) max_rows_ = kMaxRowsPerPage;
}

bool DataPage::Fits(std::size_t row_size) const {
  return rows_.size() < max_rows_ && used_ + kRowOffsetSize + row_size <= kPageSize;
}

std::uint8_t DataPage::Add(std::string row, std::uint16_t flags) {
  if (!Fits(row.size())) throw std::logic_error("jet writer: a row added to a page it does not fit");
  used_ += kRowOffsetSize + row.size();
  rows_.push_back(std::move(row));
  flags_.push_back(flags);
  return static_cast<std::uint8_t>(rows_.size() - 1);
}

void DataPage::Replace(std::uint8_t row, std::string bytes) {
  if (row >= rows_.size() || rows_[row].size() != bytes.size()) {
    throw std::logic_error("jet writer: a row replaced by one of another size");
  }
  rows_[row] = std::move(bytes);
}

std::string DataPage::Bytes() const {
  std::string page(kPageSize, '\0');
  Put8(page, 0, kDataPage);
  Put8(page, 1, kPageMark);
  Put16(page, kFreeSpaceOffset, static_cast<std::uint32_t>(free_space()));
  Put32(page, kOwnerOffset, owner_);
  Put16(page, kRowCountOffset, static_cast<std::uint32_t>(rows_.size()));
  std::size_t end = kPageSize;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const std::size_t start = end - rows_[i].size();
    page.replace(start, rows_[i].size(), rows_[i]);
    Put16(page, kDataPageHeaderSize + i * kRowOffsetSize, static_cast<std::uint32_t>(start) | flags_[i]);
    end = start;
  }
  return page;
}

}  // namespace kestrel::forge::jet
