// The pages of a Jet file (Jet 3: Access 97; Jet 4: Access 2000 to 2003) as
// far as both sides touch them: the reader of catalog/jet_file.h reads them
// itself, around libmdb, and forge's writer (forge/jet_*.cc) writes them.
// Both take the offsets, sizes and flags below from here. Every number is
// little-endian. Where Jet 3 and Jet 4 differ, the table gives both (Jet 3 /
// Jet 4) and Format holds the two sets (kJet3, kJet4): a Jet 3 page is 2048
// bytes, a Jet 4 page 4096.
//
// Every page starts with its type (PageType, 1 byte), then 0x01.
//
// The database page, page 0, as far as it is read here:
//
//   OFFSET  SIZE  CONTENT
//   0x00       1  page type 0x00
//   0x01       1  0x01
//   0x02       2  0
//   0x04      16  the name of the engine that wrote the file and a zero byte:
//                 "Standard Jet DB" (Jet 3, Jet 4) or "Standard ACE DB" (later)
//   0x14       4  the version: 0 Jet 3, 1 Jet 4, higher for later versions
//
// A data page: a table's rows, long values or usage maps. rco, where the row
// count lies, is 8 / 12:
//
//   OFFSET         SIZE  CONTENT
//   0                 1  page type 0x01
//   1                 1  0x01
//   2                 2  free space: the bytes that neither the header, the
//                        row-offset table nor a row takes
//   4                 4  owner: the table's first definition page; "LVAL" on a
//                        long-value page
//   8                 4  Jet 4 only: 0 (a time stamp of the page's writing)
//   rco               2  n, the number of rows, deleted ones included
//   rco + 2 + 2 i     2  row-offset table: where row i starts on the page, in
//                        the low 13 bits, and two flags:
//                          0x8000  no row here: deleted, or the new home of a
//                                  moved row, which is read from its old place
//                          0x4000  the row has moved: at the offset lies its
//                                  new home's place (4 bytes, below)
//   ...                  free space
//   ...                  the rows, from the end of the page down: row 0 ends at
//                        the page's end, row i where row i - 1 starts
//
// A row's place, wherever a row is named (a moved row's new home, a usage
// map, a long value):
//
//   OFFSET  SIZE  CONTENT
//   0          1  the row's number on its page
//   1          3  the page
//
// A usage map is a row on a data page; its first bytes say where its pages are:
//
//   OFFSET  SIZE  CONTENT
//   0          1  type: 0x00 a bitmap in the row, 0x01 usage-map pages
//   1          4  type 0x00: the first page its bitmap covers; type 0x01: the
//                 first usage-map page
//
// A Memo or OLE cell in its row starts with a field of 12 bytes:
//
//   OFFSET  SIZE  CONTENT
//   0          4  the value's length in the low 30 bits (the writer writes 3
//                 bytes); where the value is in the top two bits, byte 3:
//                 0x80 in the row, right after this field; 0x40 in one row of
//                 a long-value page; 0x00 in a chain of rows on such pages
//   4          4  the place of that row, or of the chain's first row; 0 for 0x80
//   8          4  0
//
// A table definition page:
//
//   OFFSET  SIZE  CONTENT
//   0          1  page type 0x02
//   1          1  0x01
//   2          2  Jet 3: "VC"; Jet 4: free space on this page
//   4          4  the definition's next page, 0 on the last
//   8        ...  the next part of the definition
//
// A definition runs on from byte 8 of its first page as one stream over the
// pages its chain names. Offsets in it are counted as on the first page;
// c columns, i indexes and t index trees:
//
//   OFFSET   SIZE        CONTENT
//   8        4           the definition's length, from this field on
//   12 / 16  4           number of rows (live rows, not deleted ones)
//   20 / 40  1           0x4E for a user table, 0x53 for a system table
//   21 / 41  2           number of columns, deleted ones included
//   23 / 43  2           number of variable-length columns
//   25 / 45  2           number of columns, c
//   27 / 47  4           number of indexes, i
//   31 / 51  4           number of index trees, t
//   35 / 55  4           place of the usage map of the table's data pages
//   39 / 59  4           place of the map of its data pages with free space
//   43 / 63  8 t / 12 t  per index tree: its row counts
//   ...      18 c / 25 c per column: its entry
//   ...      ...         per column: its name: its length in bytes (1 / 2),
//                        then the name (Jet 4: UCS-2)
//   ...      39 t / 52 t per index tree: its 10 column slots (column number 2,
//                        order 1), its usage map's place and its first page
//   ...      20 i / 28 i per index: its entry
//   ...      ...         per index: its name, as a column's
//   ...                  then the usage maps of the Memo and OLE columns
//
// The reader walks the sections up to the last index name (catalog/jet_file.cc)
// before libmdb reads them. The header holds more between the row count and
// the table type (the next autonumber; in Jet 4 more besides), and each entry
// more than its size: forge/jet_table_definition.cc says what the writer
// puts there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrel::catalog::jet {

// ---- Every page ---------------------------------------------------------------

enum PageType : std::uint8_t {
  kDatabasePage = 0x00,
  kDataPage = 0x01,  // a table's rows, long values and usage maps
  kTableDefinitionPage = 0x02,
  kLeafIndexPage = 0x04,
  kUsageMapPage = 0x05,
};

inline constexpr std::size_t kPageTypeOffset = 0;
inline constexpr std::size_t kPageMarkOffset = kPageTypeOffset + 1;
// The byte after the page type, on every page.
inline constexpr std::uint8_t kPageMark = 0x01;
// On a data page and a Jet 4 definition page.
inline constexpr std::size_t kFreeSpaceOffset = kPageMarkOffset + 1;
inline constexpr std::size_t kFreeSpaceSize = 2;

// ---- The database page ----------------------------------------------------------

// The first bytes of every Jet file: page 0's type and mark, then two zero bytes.
inline constexpr char kFileMagicBytes[] = {kDatabasePage, kPageMark, 0, 0};
inline constexpr std::string_view kFileMagic(kFileMagicBytes, sizeof kFileMagicBytes);
inline constexpr std::size_t kEngineNameOffset = kFileMagic.size();
inline constexpr std::string_view kJetEngineName = "Standard Jet DB";
inline constexpr std::string_view kAceEngineName = "Standard ACE DB";
static_assert(kAceEngineName.size() == kJetEngineName.size());
// The engine's name and a zero byte.
inline constexpr std::size_t kEngineNameSize = kJetEngineName.size() + 1;
inline constexpr std::size_t kVersionOffset = kEngineNameOffset + kEngineNameSize;
static_assert(kVersionOffset == 0x14);
inline constexpr std::size_t kVersionSize = 4;
inline constexpr std::uint32_t kJet3Version = 0;
inline constexpr std::uint32_t kJet4Version = 1;

// ---- Data pages ----------------------------------------------------------------

inline constexpr std::size_t kOwnerOffset = kFreeSpaceOffset + kFreeSpaceSize;
inline constexpr std::size_t kOwnerSize = 4;
// The owner of a long-value page: the letters "LVAL".
inline constexpr std::uint32_t kLongValueOwner = 'L' | 'V' << 8 | 'A' << 16 | static_cast<std::uint32_t>('L') << 24;
inline constexpr std::size_t kWriteStampSize = 4;  // Jet 4 only
inline constexpr std::size_t kRowCountSize = 2;
inline constexpr std::size_t kRowOffsetSize = 2;

// Flags of a row-offset entry, and the offset beneath them.
inline constexpr std::uint16_t kDeletedRowFlag = 0x8000;  // no row here: deleted, or a moved row's new home
inline constexpr std::uint16_t kMovedRowFlag = 0x4000;    // at the offset lies the row's new place
inline constexpr std::uint16_t kRowOffsetMask = 0x1FFF;

// ---- A row's place ---------------------------------------------------------------

inline constexpr std::size_t kPlaceRowOffset = 0;
inline constexpr std::size_t kPlaceRowSize = 1;
inline constexpr std::size_t kPlacePageOffset = kPlaceRowOffset + kPlaceRowSize;
inline constexpr std::size_t kPlacePageSize = 3;
inline constexpr std::size_t kPlaceSize = kPlaceRowSize + kPlacePageSize;

// ---- Usage maps and long values in a row -------------------------------------------

inline constexpr std::uint8_t kBitmapUsageMap = 0x00;
inline constexpr std::uint8_t kPagesUsageMap = 0x01;
inline constexpr std::size_t kUsageMapTypeOffset = 0;
inline constexpr std::size_t kUsageMapTypeSize = 1;
inline constexpr std::size_t kUsageMapPageOffset = kUsageMapTypeOffset + kUsageMapTypeSize;
// Type, then the first page or the first usage-map page.
inline constexpr std::size_t kUsageMapHeaderSize = kUsageMapPageOffset + 4;

inline constexpr std::size_t kLongValueLengthSize = 3;  // as the writer writes it
inline constexpr std::uint32_t kLongValueLengthMask = (1u << 30) - 1;
inline constexpr std::uint8_t kLongValueInRow = 0x80;
inline constexpr std::uint8_t kLongValueInOneRow = 0x40;
inline constexpr std::uint8_t kLongValueInChain = 0x00;
// Length and where, the row's place, 4 bytes 0.
inline constexpr std::size_t kLongValueFieldSize = kLongValueLengthSize + 1 + kPlaceSize + 4;

// ---- Table definitions -------------------------------------------------------------

// Type, mark, free space (Jet 3: "VC"), next page.
inline constexpr std::size_t kNextDefinitionPageOffset = kFreeSpaceOffset + kFreeSpaceSize;
inline constexpr std::size_t kDefinitionPageHeaderSize = kNextDefinitionPageOffset + 4;
inline constexpr std::size_t kDefinitionLengthOffset = kDefinitionPageHeaderSize;

// The fields from the table type to the map of data pages with free space,
// the same in both versions: each one's offset from the table type's.
inline constexpr std::size_t kMaxColumnsField = 1;
inline constexpr std::size_t kVarColumnsField = kMaxColumnsField + 2;
inline constexpr std::size_t kColumnsField = kVarColumnsField + 2;
inline constexpr std::size_t kIndexesField = kColumnsField + 2;
inline constexpr std::size_t kIndexTreesField = kIndexesField + 4;
inline constexpr std::size_t kUsedPagesField = kIndexTreesField + 4;
inline constexpr std::size_t kFreePagesField = kUsedPagesField + 4;
inline constexpr std::size_t kTableFieldsSize = kFreePagesField + 4;

// An index tree's column slots: column number, then order.
inline constexpr std::size_t kIndexColumnSlots = 10;
inline constexpr std::size_t kIndexColumnSlotSize = 2 + 1;

// What differs between Jet 3 and Jet 4.
struct Format {
  std::size_t page_size;
  std::size_t row_count_offset;  // on a data page

  // In a definition: offsets, counted as on its first page, and sizes.
  std::size_t table_rows_offset;
  std::size_t table_type_offset;
  std::size_t index_tree_header_size;
  std::size_t column_entry_size;
  std::size_t name_length_size;
  std::size_t index_tree_size;
  std::size_t index_entry_size;

  // Where row `row`'s entry lies in a data page's row-offset table.
  constexpr std::size_t RowOffsetAt(std::size_t row) const {
    return row_count_offset + kRowCountSize + row * kRowOffsetSize;
  }
  constexpr std::size_t DataPageHeaderSize() const { return RowOffsetAt(0); }

  constexpr std::size_t MaxColumnsOffset() const { return table_type_offset + kMaxColumnsField; }
  constexpr std::size_t VarColumnsOffset() const { return table_type_offset + kVarColumnsField; }
  constexpr std::size_t ColumnsOffset() const { return table_type_offset + kColumnsField; }
  constexpr std::size_t IndexesOffset() const { return table_type_offset + kIndexesField; }
  constexpr std::size_t IndexTreesOffset() const { return table_type_offset + kIndexTreesField; }
  constexpr std::size_t UsedPagesOffset() const { return table_type_offset + kUsedPagesField; }
  constexpr std::size_t FreePagesOffset() const { return table_type_offset + kFreePagesField; }
  // Where the index trees' row counts start, the first of the definition's sections.
  constexpr std::size_t SectionsOffset() const { return table_type_offset + kTableFieldsSize; }
};

inline constexpr Format kJet3{
    .page_size = 2048,
    .row_count_offset = kOwnerOffset + kOwnerSize,
    // Length, rows, next autonumber.
    .table_rows_offset = kDefinitionLengthOffset + 4,
    .table_type_offset = kDefinitionLengthOffset + 4 + 4 + 4,
    // Two row counts.
    .index_tree_header_size = 4 + 4,
    // Type, number, var place, id, 2, sort order, 2, flags, fixed offset, length.
    .column_entry_size = 1 + 2 + 2 + 2 + 2 + 2 + 2 + 1 + 2 + 2,
    .name_length_size = 1,
    // Column slots, usage map, first page, flags.
    .index_tree_size = kIndexColumnSlots * kIndexColumnSlotSize + 4 + 4 + 1,
    // Number, tree, related type, related index, related table, two cascade
    // flags, index type.
    .index_entry_size = 4 + 4 + 1 + 4 + 4 + 1 + 1 + 1,
};

inline constexpr Format kJet4{
    .page_size = 4096,
    .row_count_offset = kOwnerOffset + kOwnerSize + kWriteStampSize,
    // Length, 4, rows.
    .table_rows_offset = kDefinitionLengthOffset + 4 + 4,
    // Length, 4, rows, next autonumber, 1, 3, 4, 8.
    .table_type_offset = kDefinitionLengthOffset + 4 + 4 + 4 + 4 + 1 + 3 + 4 + 8,
    // Two row counts, 4.
    .index_tree_header_size = 4 + 4 + 4,
    // Type, 4, number, var place, number, sort order, 2, flags, text flags,
    // 4, fixed offset, length.
    .column_entry_size = 1 + 4 + 2 + 2 + 2 + 2 + 2 + 1 + 1 + 4 + 2 + 2,
    .name_length_size = 2,
    // 4, column slots, usage map, first page, 4, flags, 5.
    .index_tree_size = 4 + kIndexColumnSlots * kIndexColumnSlotSize + 4 + 4 + 4 + 1 + 5,
    // 4, number, tree, related type, related index, related table, two
    // cascade flags, index type, 4.
    .index_entry_size = 4 + 4 + 4 + 1 + 4 + 4 + 1 + 1 + 1 + 4,
};

static_assert(kJet3.row_count_offset == 8 && kJet4.row_count_offset == 12);
static_assert(kJet3.SectionsOffset() == 43 && kJet4.SectionsOffset() == 63);
static_assert(kJet3.column_entry_size == 18 && kJet4.column_entry_size == 25);
static_assert(kJet3.index_tree_size == 39 && kJet4.index_tree_size == 52);
static_assert(kJet3.index_entry_size == 20 && kJet4.index_entry_size == 28);
// Offsets on a page fit beneath the flags.
static_assert(kJet4.page_size - 1 <= kRowOffsetMask && (kRowOffsetMask & (kDeletedRowFlag | kMovedRowFlag)) == 0);

}  // namespace kestrel::catalog::jet
