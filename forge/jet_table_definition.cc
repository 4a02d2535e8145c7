// A table definition (Jet 4), over as many pages as it needs, laid out as
// catalog/jet_page_layout.h says. What the writer puts in the fields that
// layout leaves to libmdb and mdb-reader, at offsets in the stream:
//
//   OFFSET  SIZE  CONTENT
//   12         4  0
//   20         4  next autonumber: 0
//   24         1  0x01
//   25        15  0
//
// The number of columns at 41 is that at 45: none were ever deleted. Each
// index has an index tree of its own, of the same number. Then the sections:
//
//   63      12 i  per index tree: 12 bytes 0 (it holds no entries)
//   ...     25 c  per column:
//                   0   1  type: 0x01 Yes/No, 0x02 Byte, 0x03 Integer,
//                          0x04 Long, 0x05 Currency, 0x07 Double,
//                          0x08 Date/Time, 0x09 Binary, 0x0A Text, 0x0B OLE,
//                          0x0C Memo
//                   1   4  0
//                   5   2  column number
//                   7   2  place among the variable-length columns (0 for
//                          fixed-length ones)
//                   9   2  column number
//                   11  2  sort order 0x0409 for Text and Memo, else 0
//                   13  2  0
//                   15  1  flags: 0x01 fixed length, 0x02 may be NULL
//                   16  1  0x01 for Text and Memo: compressed text allowed
//                   17  4  0
//                   21  2  offset among the fixed-length columns
//                   23  2  length in bytes (Text: 2 per character; Memo,
//                          OLE: 0)
//   ...        c  per column: its name, in UCS-2
//   ...     52 i  per index tree:
//                   0   4  0
//                   4  30  10 times: column number (2), then 0x01 ascending
//                          or 0x00 descending (1); unused: FFFF 00
//                   34  4  place of the index's usage map
//                   38  4  the index's first page: an empty leaf
//                   42  4  0
//                   46  1  flags: 0x01 unique, 0x08 required (primary)
//                   47  5  0
//   ...     28 i  per index:
//                   0   4  0
//                   4   4  index number
//                   8   4  its index tree: the same number
//                   12  1  0
//                   13  4  FFFFFFFF: no related index
//                   17  4  0
//                   21  1  0
//                   22  1  0
//                   23  1  0x01 primary, else 0x00
//                   24  4  0
//   ...        i  per index: its name, in UCS-2
//   ...     10 m  per Memo and OLE column: column number (2), places of the
//                 usage maps of its long-value pages (4) and of those with free
//                 space (4)
//   ...        2  FFFF
#include "forge/jet_table_definition.h"

#include <algorithm>

#include "forge/jet_row.h"
#include "forge/jet_text.h"

namespace kestrel::forge::jet {
namespace {

constexpr std::size_t kPerPage = kPageSize - page_layout::kDefinitionPageHeaderSize;
constexpr std::size_t kDefinitionStart = page_layout::kDefinitionPageHeaderSize;
// A Jet 4 field the layout does not name.
constexpr std::size_t kAutonumberFlagOffset = 24;

constexpr std::uint8_t kUserTable = 0x4E;
constexpr std::uint8_t kSystemTable = 0x53;

constexpr std::uint32_t kGeneralSortOrder = 0x0409;
constexpr std::uint8_t kFixedLengthFlag = 0x01;
constexpr std::uint8_t kMayBeNullFlag = 0x02;
constexpr std::uint8_t kCompressedTextFlag = 0x01;
constexpr std::uint8_t kAscending = 0x01;
constexpr std::uint8_t kDescending = 0x00;
constexpr std::uint32_t kUnusedColumn = 0xFFFF;
constexpr std::uint8_t kUniqueIndexFlag = 0x01;
constexpr std::uint8_t kRequiredIndexFlag = 0x08;
constexpr std::uint8_t kPrimaryIndex = 0x01;
constexpr std::uint32_t kNoRelatedIndex = 0xFFFFFFFF;
constexpr std::uint32_t kEndOfLongValueMaps = 0xFFFF;

std::uint8_t TypeCode(Type type) {
  switch (type) {
    case Type::kYesNo: return 0x01;
    case Type::kByte: return 0x02;
    case Type::kInteger: return 0x03;
    case Type::kLong: return 0x04;
    case Type::kCurrency: return 0x05;
    case Type::kDouble: return 0x07;
    case Type::kDateTime: return 0x08;
    case Type::kBinary: return 0x09;
    case Type::kText: return 0x0A;
    case Type::kOle: return 0x0B;
    case Type::kMemo: return 0x0C;
  }
  return 0;
}

void AppendName(std::string& bytes, const std::string& name) {
  const std::string stored = Ucs2Bytes(ToUcs2(name, name));
  AppendLe(bytes, stored.size(), kFormat.name_length_size);
  bytes += stored;
}

std::size_t ColumnNumber(const Table& table, const std::string& name) {
  auto at = std::find_if(table.columns.begin(), table.columns.end(), [&](const Column& c) { return c.name == name; });
  return static_cast<std::size_t>(at - table.columns.begin());
}

void AppendColumn(std::string& d, const Column& column, std::size_t number, const ColumnPlace& place) {
  const bool text = column.type == Type::kText || column.type == Type::kMemo;
  Append8(d, TypeCode(column.type));
  Append32(d, 0);
  Append16(d, static_cast<std::uint32_t>(number));
  Append16(d, static_cast<std::uint32_t>(place.fixed ? 0 : place.var_index));
  Append16(d, static_cast<std::uint32_t>(number));
  Append16(d, text ? kGeneralSortOrder : 0);
  Append16(d, 0);
  Append8(d, (place.fixed ? kFixedLengthFlag : 0) | kMayBeNullFlag);
  Append8(d, text ? kCompressedTextFlag : 0);
  Append32(d, 0);
  Append16(d, static_cast<std::uint32_t>(place.fixed ? place.fixed_offset : 0));
  Append16(d, static_cast<std::uint32_t>(ColumnLength(column)));
}

void AppendIndexTree(std::string& d, const Table& table, const Index& index, const IndexPlaces& places) {
  Append32(d, 0);
  for (std::size_t slot = 0; slot < page_layout::kIndexColumnSlots; ++slot) {
    if (slot < index.columns.size()) {
      Append16(d, static_cast<std::uint32_t>(ColumnNumber(table, index.columns[slot].column)));
      Append8(d, index.columns[slot].descending ? kDescending : kAscending);
    } else {
      Append16(d, kUnusedColumn);
      Append8(d, 0);
    }
  }
  Append32(d, places.map.Packed());
  Append32(d, places.root);
  Append32(d, 0);
  Append8(d, (index.primary || index.unique ? kUniqueIndexFlag : 0) | (index.primary ? kRequiredIndexFlag : 0));
  AppendLe(d, 0, 5);
}

void AppendIndexEntry(std::string& d, const Index& index, std::size_t number) {
  Append32(d, 0);
  Append32(d, static_cast<std::uint32_t>(number));
  Append32(d, static_cast<std::uint32_t>(number));
  Append8(d, 0);
  Append32(d, kNoRelatedIndex);
  Append32(d, 0);
  Append8(d, 0);
  Append8(d, 0);
  Append8(d, index.primary ? kPrimaryIndex : 0);
  Append32(d, 0);
}

}  // namespace

std::string TableDefinition(const Table& table, bool system, const DefinitionPlaces& places) {
  const RowLayout layout = LayoutOf(table.columns);
  // The stream, with the first page's header in front while it is built so
  // that offsets read as on the page.
  std::string d(kFormat.SectionsOffset(), '\0');
  Put32(d, kFormat.table_rows_offset, static_cast<std::uint32_t>(table.rows.size()));
  Put8(d, kAutonumberFlagOffset, 0x01);
  Put8(d, kFormat.table_type_offset, system ? kSystemTable : kUserTable);
  Put16(d, kFormat.MaxColumnsOffset(), static_cast<std::uint32_t>(table.columns.size()));
  Put16(d, kFormat.VarColumnsOffset(), static_cast<std::uint32_t>(layout.var_count));
  Put16(d, kFormat.ColumnsOffset(), static_cast<std::uint32_t>(table.columns.size()));
  Put32(d, kFormat.IndexesOffset(), static_cast<std::uint32_t>(table.indexes.size()));
  Put32(d, kFormat.IndexTreesOffset(), static_cast<std::uint32_t>(table.indexes.size()));
  Put32(d, kFormat.UsedPagesOffset(), places.used_pages.Packed());
  Put32(d, kFormat.FreePagesOffset(), places.free_pages.Packed());

  d.append(table.indexes.size() * kFormat.index_tree_header_size, '\0');
  for (std::size_t i = 0; i < table.columns.size(); ++i) AppendColumn(d, table.columns[i], i, layout.places[i]);
  for (const Column& column : table.columns) AppendName(d, column.name);
  for (std::size_t i = 0; i < table.indexes.size(); ++i) AppendIndexTree(d, table, table.indexes[i], places.indexes[i]);
  for (std::size_t i = 0; i < table.indexes.size(); ++i) AppendIndexEntry(d, table.indexes[i], i);
  for (const Index& index : table.indexes) AppendName(d, index.name);
  for (const LongValueMaps& maps : places.long_values) {
    Append16(d, static_cast<std::uint32_t>(maps.column));
    Append32(d, maps.used.Packed());
    Append32(d, maps.free.Packed());
  }
  Append16(d, kEndOfLongValueMaps);

  d.erase(0, kDefinitionStart);
  Put32(d, page_layout::kDefinitionLengthOffset - kDefinitionStart, static_cast<std::uint32_t>(d.size()));
  return d;
}

std::size_t DefinitionPageCount(std::size_t definition_size) { return (definition_size + kPerPage - 1) / kPerPage; }

std::vector<std::string> DefinitionPages(const std::string& definition, const std::vector<std::uint32_t>& numbers) {
  std::vector<std::string> pages;
  for (std::size_t i = 0; i < numbers.size(); ++i) {
    const std::string part = definition.substr(i * kPerPage, kPerPage);
    std::string page(kPageSize, '\0');
    Put8(page, page_layout::kPageTypeOffset, page_layout::kTableDefinitionPage);
    Put8(page, page_layout::kPageMarkOffset, page_layout::kPageMark);
    PutLe(page, page_layout::kFreeSpaceOffset, kPerPage - part.size(), page_layout::kFreeSpaceSize);
    Put32(page, page_layout::kNextDefinitionPageOffset, i + 1 < numbers.size() ? numbers[i + 1] : 0);
    page.replace(kDefinitionStart, part.size(), part);
    pages.push_back(std::move(page));
  }
  return pages;
}

}  // namespace kestrel::forge::jet
