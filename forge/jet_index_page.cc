// An empty index leaf page, the root of every index the writer defines: the
// writer puts no entries in indexes. A reader that walks the index finds no
// entry and no other leaf, and stops. Numbers are little-endian.
//
//   OFFSET  SIZE  CONTENT
//   0x00       1  page type 0x04, a leaf
//   0x01       1  0x01
//   0x02       2  free space: 4096 - 0x1E0, all that entries would take
//   0x04       4  the table's first definition page
//   0x08       4  previous leaf: 0
//   0x0C       4  next leaf: 0
//   0x10       4  tail leaf: 0
//   0x14       2  length of the prefix entries share: 0
//   0x1B     453  bitmap of where entries start: all 0
//   0x1E0    ...  where entries would be: 0
#include "forge/jet_index_page.h"

#include "forge/jet_format.h"

namespace kestrel::forge::jet {
namespace {

constexpr std::size_t kParentOffset = 0x04;
constexpr std::size_t kFirstEntryOffset = 0x1E0;

}  // namespace

std::string EmptyLeafPage(std::uint32_t table_definition_page) {
  std::string page(kPageSize, '\0');
  Put8(page, page_layout::kPageTypeOffset, page_layout::kLeafIndexPage);
  Put8(page, page_layout::kPageMarkOffset, page_layout::kPageMark);
  PutLe(page, page_layout::kFreeSpaceOffset, kPageSize - kFirstEntryOffset, page_layout::kFreeSpaceSize);
  Put32(page, kParentOffset, table_definition_page);
  return page;
}

}  // namespace kestrel::forge::jet
