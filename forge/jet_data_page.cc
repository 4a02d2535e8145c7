// A data page, laid out as catalog/jet_page_layout.h says: the rows of a
// table, usage-map rows (page 1 and the pages after it that hold maps, owner
// 0) or long values (a long-value page, owner "LVAL"). The 4 bytes after the
// owner are 0.
#include "forge/jet_data_page.h"

#include <stdexcept>

namespace kestrel::forge::jet {

DataPage::DataPage(std::uint32_t owner, std::size_t max_rows) : owner_(owner), max_rows_(max_rows) {
  if (max_rows_ == 0 || max_rows_ > kMaxRowsPerPage) max_rows_ = kMaxRowsPerPage;
}

bool DataPage::Fits(std::size_t row_size) const {
  return rows_.size() < max_rows_ && used_ + page_layout::kRowOffsetSize + row_size <= kPageSize;
}

std::uint8_t DataPage::Add(std::string row, std::uint16_t flags) {
  if (!Fits(row.size())) throw std::logic_error("jet writer: a row added to a page it does not fit");
  used_ += page_layout::kRowOffsetSize + row.size();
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
  Put8(page, page_layout::kPageTypeOffset, page_layout::kDataPage);
  Put8(page, page_layout::kPageMarkOffset, page_layout::kPageMark);
  PutLe(page, page_layout::kFreeSpaceOffset, free_space(), page_layout::kFreeSpaceSize);
  PutLe(page, page_layout::kOwnerOffset, owner_, page_layout::kOwnerSize);
  PutLe(page, kFormat.row_count_offset, rows_.size(), page_layout::kRowCountSize);
  std::size_t end = kPageSize;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const std::size_t start = end - rows_[i].size();
    page.replace(start, rows_[i].size(), rows_[i]);
    PutLe(page, kFormat.RowOffsetAt(i), start | flags_[i], page_layout::kRowOffsetSize);
    end = start;
  }
  return page;
}

}  // namespace kestrel::forge::jet
