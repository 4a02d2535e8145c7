// Writes Microsoft Access database files (Jet 4, 4 KiB pages) from a
// description in code, so that readers of Access files can be tested on files
// we make ourselves: the definition catalog MasterFileInformation.mdb, or any
// tables a test wants.
//
// What a file holds:
//   - page 0, the database page (forge/jet_database_page.cc); page 1, a page
//     of usage maps whose row 0 maps every page of the file
//     (forge/jet_usage_map.cc); page 2, the definition of MSysObjects;
//   - the system tables MSysObjects, MSysACEs, MSysQueries and
//     MSysRelationships (forge/jet_system_tables.cc): MSysObjects has one row
//     per table, its Id the table's first definition page; the others are
//     empty;
//   - per table: its definition over as many pages as it needs
//     (forge/jet_table_definition.cc), its data pages (forge/jet_data_page.cc,
//     rows as forge/jet_row.cc lays them out), the long-value pages of its Memo
//     and OLE columns (forge/jet_long_values.cc), an empty index page per index
//     (forge/jet_index_page.cc) and its usage maps.
//
// Rows are stored in the order given, as many to a data page as fit (or
// `max_rows_per_page`). Index definitions are complete, but no index holds
// entries: every index's root is an empty leaf page, so a reader that walks an
// index finds nothing, and rows must be read by scanning the data pages.
//
// Everything is checked before anything is written; a description the format
// cannot hold is refused with std::invalid_argument naming the table, column
// and row. The same description always gives the same bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace kestrel::forge::jet {

enum class Type {
  kYesNo,     // in the row's null mask: never NULL
  kByte,      // 0 to 255
  kInteger,   // 16-bit
  kLong,      // 32-bit
  kCurrency,  // 64-bit count of 1/10000
  kDouble,
  kDateTime,  // days since 1899-12-30 as a double
  kBinary,    // up to `size` bytes, in the row
  kText,      // up to `size` characters, in the row
  kOle,       // long binary: in the row when short, else on long-value pages
  kMemo,      // long text: likewise
};

struct Column {
  std::string name;
  Type type = Type::kLong;
  int size = 0;  // kText: characters, kBinary: bytes (1 to 255); 0 for the other types
};

struct Currency {
  std::int64_t ten_thousandths = 0;
  bool operator==(const Currency&) const = default;
};

struct DateTime {
  double days = 0;  // since 1899-12-30 00:00; the fraction is the time of day
  bool operator==(const DateTime&) const = default;
};

// The date and time at whole seconds, for DateTime columns and the file's
// creation date.
DateTime MakeDateTime(int year, unsigned month, unsigned day, int hour = 0, int minute = 0, int second = 0);

struct Bytes {
  std::string data;
  bool operator==(const Bytes&) const = default;
};

using Null = std::monostate;

// A cell: Null; bool for kYesNo; std::int64_t for kByte, kInteger and kLong;
// double for kDouble; Currency; DateTime; UTF-8 std::string for kText and
// kMemo (characters of the Basic Multilingual Plane); Bytes for kBinary and kOle.
using Value = std::variant<Null, bool, std::int64_t, double, Currency, DateTime, std::string, Bytes>;
using Row = std::vector<Value>;

struct IndexColumn {
  std::string column;
  bool descending = false;
};

struct Index {
  std::string name;
  std::vector<IndexColumn> columns;  // 1 to 10
  bool primary = false;              // a primary index is unique as well
  bool unique = false;
};

// A deleted row: its bytes stay on the page, its row-offset entry carries the
// 0x8000 flag. It is stored just before live row `before` (rows.size(): after
// the last one).
struct DeletedRow {
  std::size_t before = 0;
  Row row;
};

// What a table that has been lived in shows: deleted rows, and rows that were
// moved. A moved row (by its index in `rows`) is stored on an overflow data
// page after the table's other pages, its row-offset entry there flagged
// 0x8000 so that a scan passes it by; at its own place a 4-byte entry flagged
// 0x4000 points to it (row number in the low byte, page number in the three
// above it). A reader that honours the flags skips 0x8000 entries, follows
// 0x4000 pointers and so reads every live row once, in its own place.
struct LivedIn {
  std::vector<DeletedRow> deleted;
  std::vector<std::size_t> moved;
};

struct Table {
  std::string name;
  std::vector<Column> columns;  // 1 to 255
  std::vector<Row> rows;        // one cell per column
  std::vector<Index> indexes;
  LivedIn lived_in;
  int max_rows_per_page = 0;  // 0: as many as fit (at most 255)
};

struct Database {
  std::vector<Table> tables;  // user tables; no name may start with "MSys"
  DateTime created = MakeDateTime(2004, 3, 15, 9, 30, 0);
};

// Where a table's pages went, for tests that look at the bytes.
struct TablePages {
  std::string name;
  std::vector<std::uint32_t> definition;   // first the page MSysObjects names
  std::vector<std::uint32_t> data;         // in scan order, overflow pages last
  std::vector<std::uint32_t> long_values;  // of every Memo and OLE column
  std::vector<std::uint32_t> index_roots;  // one per index, in index order
};

struct FilePages {
  std::uint32_t count = 0;
  std::vector<TablePages> tables;  // system tables first, then the user tables
};

// The file's bytes, and where each table's pages are when `pages` is given.
std::string DatabaseBytes(const Database& database, FilePages* pages = nullptr);

// Writes the file, replacing an existing one.
FilePages WriteDatabase(const std::filesystem::path& file, const Database& database);

// The rows a reader that honours the row flags returns: every live row once,
// in its place, whatever the lived-in marks.
const std::vector<Row>& VisibleRows(const Table& table);

// The rows a reader that takes the two flags the other way round returns, as
// Debian's libmdb 1.0.0 and mdb-reader 3.2.0 do (0x4000 read as deleted, 0x8000
// ignored): deleted rows where they lie, moved rows not at their place but
// from the overflow pages, after all others, in the order of `moved`.
std::vector<Row> RowsReadWithFlagsReversed(const Table& table);

}  // namespace kestrel::forge::jet
