// Memo and OLE cells. Numbers are little-endian. In the row, the cell is the
// 12-byte field of catalog/jet_page_layout.h, its length L in 3 bytes,
// followed by the value itself when it stays in the row.
//
// Long-value pages are data pages (forge/jet_data_page.cc) owned by "LVAL",
// each holding rows of one column only. A single row (0x40) is the L bytes. A
// chain row (0x00) is:
//
//   OFFSET  SIZE  CONTENT
//   0          4  the place of the chain's next row, 0 in the last
//   4        ...  the next part of the value: 4076 bytes in every row but the
//                 last, which holds the rest and so ends the value exactly
//
// A value of up to 64 bytes stays in the row; one of up to 4080 bytes (a row
// alone on a page) takes a single row; a longer one a chain, whose every row
// but the last fills a page alone. Rows shorter than a page share the
// column's open page. Memo text is stored as forge/jet_text.h says, compressed
// only up to 1024 characters.
#include "forge/jet_long_values.h"

#include <stdexcept>

namespace kestrel::forge::jet {
namespace {

constexpr std::size_t kMaxLongValue = (std::size_t{1} << (8 * page_layout::kLongValueLengthSize)) - 1;
constexpr std::size_t kChainLinkSize = page_layout::kPlaceSize;
constexpr std::size_t kChainPart = kMaxRowSize - kChainLinkSize;

std::string Field(std::size_t length, std::uint8_t where, RowPlace place) {
  std::string field;
  AppendLe(field, length, page_layout::kLongValueLengthSize);
  Append8(field, where);
  Append32(field, where == page_layout::kLongValueInRow ? 0 : place.Packed());
  Append32(field, 0);
  return field;
}

std::string Link(RowPlace next) {
  std::string link;
  Append32(link, next.Packed());
  return link;
}

}  // namespace

RowPlace LongValueStore::AddOnNewPage(std::size_t column, std::string row) {
  std::vector<LongValuePage>& pages = pages_[column];
  pages.push_back(LongValuePage{numbers_.Take(), DataPage(page_layout::kLongValueOwner)});
  return RowPlace{pages.back().number, pages.back().page.Add(std::move(row))};
}

RowPlace LongValueStore::AddToOpenPage(std::size_t column, std::string row) {
  std::vector<LongValuePage>& pages = pages_[column];
  Column& state = columns_[column];
  if (pages.empty() || !pages[state.open].page.Fits(row.size())) {
    state.open = pages.size();
    return AddOnNewPage(column, std::move(row));
  }
  return RowPlace{pages[state.open].number, pages[state.open].page.Add(std::move(row))};
}

std::string LongValueStore::Cell(std::size_t column, std::string stored) {
  const std::size_t length = stored.size();
  if (length > kMaxLongValue) throw std::invalid_argument("jet writer: a Memo or OLE value over 16 MiB");
  if (length <= kMaxInlineLongValue) return Field(length, page_layout::kLongValueInRow, {}) + stored;
  if (length <= kMaxRowSize) return Field(length, page_layout::kLongValueInOneRow, AddToOpenPage(column, std::move(stored)));

  // The last part first, on the open page; then every full part on a page of
  // its own, each pointing to the one after it.
  const std::size_t parts = (length + kChainPart - 1) / kChainPart;
  const std::size_t last_start = (parts - 1) * kChainPart;
  RowPlace next = AddToOpenPage(column, Link({}) + stored.substr(last_start));
  std::vector<std::uint32_t> numbers;
  for (std::size_t i = 0; i + 1 < parts; ++i) numbers.push_back(numbers_.Take());
  std::vector<LongValuePage>& pages = pages_[column];
  const std::size_t first_full = pages.size();
  for (std::uint32_t number : numbers) pages.push_back(LongValuePage{number, DataPage(page_layout::kLongValueOwner)});
  for (std::size_t i = parts - 1; i-- > 0;) {
    LongValuePage& page = pages[first_full + i];
    next = RowPlace{page.number, page.page.Add(Link(next) + stored.substr(i * kChainPart, kChainPart))};
  }
  return Field(length, page_layout::kLongValueInChain, next);
}

}  // namespace kestrel::forge::jet
