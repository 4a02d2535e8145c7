// The long values of one table: Memo and OLE cells, in the row when short,
// else on long-value pages of their column.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "forge/jet_data_page.h"
#include "forge/jet_format.h"

namespace kestrel::forge::jet {

// The longest stored value that stays in the row.
inline constexpr std::size_t kMaxInlineLongValue = 64;

struct LongValuePage {
  std::uint32_t number = 0;
  DataPage page{page_layout::kLongValueOwner};
};

class LongValueStore {
 public:
  explicit LongValueStore(PageNumbers& numbers) : numbers_(numbers) {}

  // The cell's bytes in the row for a value of column `column` stored as
  // `stored`; takes pages from the page numbers as it needs them.
  std::string Cell(std::size_t column, std::string stored);

  // Each column's pages, in page order.
  const std::map<std::size_t, std::vector<LongValuePage>>& pages() const { return pages_; }

 private:
  struct Column {
    std::size_t open = 0;  // the page that takes rows shorter than a page
  };
  RowPlace AddToOpenPage(std::size_t column, std::string row);
  RowPlace AddOnNewPage(std::size_t column, std::string row);

  PageNumbers& numbers_;
  std::map<std::size_t, std::vector<LongValuePage>> pages_;
  std::map<std::size_t, Column> columns_;
};

}  // namespace kestrel::forge::jet
