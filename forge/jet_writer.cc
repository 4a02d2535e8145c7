// Lays a Jet file out: takes page numbers in this order and fills them.
//
//   0        the database page
//   1        usage maps (row 0 maps every page of the file), then as many more
//            pages of maps as the tables' maps need
//   2 ...    the definition pages of every table, MSysObjects first (so on
//            page 2), then the other system tables, then the user tables
//   ...      one empty index leaf per index, table by table
//   ...      table by table: the long-value pages of its Memo and OLE columns
//            as its rows need them, its data pages, its overflow pages
//   ...      a usage-map page (type 0x05) for each map whose pages do not fit
//            in a map row
//
// The writer then fills each table's definition with the places it now knows.
#include "forge/jet_writer.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <stdexcept>

#include "forge/jet_checks.h"
#include "forge/jet_data_page.h"
#include "forge/jet_database_page.h"
#include "forge/jet_format.h"
#include "forge/jet_index_page.h"
#include "forge/jet_lived_in.h"
#include "forge/jet_long_values.h"
#include "forge/jet_row.h"
#include "forge/jet_system_tables.h"
#include "forge/jet_table_definition.h"
#include "forge/jet_usage_map.h"

namespace kestrel::forge::jet {
namespace {

// Turns a Database description into the bytes of a whole file. One Layout carries the state:
// numbers_ hands out page numbers, pages_ collects finished pages by number, and maps_ collects
// the page lists that become usage maps. Layout::Bytes first reserves pages and map rows for each
// table, then has WriteRows encode and pack the rows, and only then writes maps and definitions,
// because both name pages known only at that point. MapRows works in the same two steps: Next
// hands out a place and Set fills it later. WriteDatabase puts the finished bytes on disk.
constexpr std::size_t kMapRowsPerPage =
    std::min(kMaxRowsPerPage, (kPageSize - kDataPageHeaderSize) / (kUsageMapRowSize + page_layout::kRowOffsetSize));

// The rows of the maps, placed on page 1 and the map pages after it in the
// order they are asked for.
class MapRows {
 public:
  // The count must cover every later call of Next, since the pages are all taken here and Next
  // does not add one. It is rounded up, so one row more than kMapRowsPerPage takes a second page.
  // Page 1 is not taken from the numbers: Layout::Bytes has already done that.
  MapRows(std::size_t count, PageNumbers& numbers) {
    const std::size_t pages = std::max<std::size_t>(1, (count + kMapRowsPerPage - 1) / kMapRowsPerPage);
    pages_.push_back(1);
    while (pages_.size() < pages) pages_.push_back(numbers.Take());
  }
  // The k-th call gets row k % kMapRowsPerPage of page k / kMapRowsPerPage. Pages() adds the rows
  // in this same order, which is what makes the row numbers promised here come true.
  RowPlace Next() {
    const std::size_t k = places_.size();
    places_.push_back({pages_[k / kMapRowsPerPage], static_cast<std::uint8_t>(k % kMapRowsPerPage)});
    return places_.back();
  }
  void Set(RowPlace place, std::string row) { rows_[place.Packed()] = std::move(row); }

  // The map pages, by page number.
  std::map<std::uint32_t, std::string> Pages() const {
    // Goes by the order of places_, not the order in which Set was called. Each place handed out
    // needs its row by now, even for an empty map: at() throws std::out_of_range for one that was
    // never set.
    std::map<std::uint32_t, DataPage> pages;
    for (RowPlace place : places_) {
      auto [at, added] = pages.try_emplace(place.page, kNoOwner);
      at->second.Add(rows_.at(place.Packed()));
    }
    std::map<std::uint32_t, std::string> bytes;
    for (const auto& [number, page] : pages) bytes[number] = page.Bytes();
    return bytes;
  }

 private:
  std::vector<std::uint32_t> pages_;
  std::vector<RowPlace> places_;
  std::map<std::uint32_t, std::string> rows_;
};

// A set of pages a map will hold, and the map's place.
struct PendingMap {
  RowPlace place;
  // Ascending, because FitsInMapRow compares only the first and the last.
  std::vector<std::uint32_t> pages;
};

struct TablePlan {
  // Points into Layout::system_tables_ or the caller's Database, so neither vector of tables may
  // grow or shrink once the plans are made.
  const Table* table = nullptr;
  bool system = false;
  std::vector<std::uint32_t> definition_pages;
  DefinitionPlaces places;
  TablePages pages;
};

std::size_t LongValueColumns(const Table& table) {
  std::size_t n = 0;
  for (const Column& column : table.columns) n += IsLongValue(column.type) ? 1 : 0;
  return n;
}

// Places the plan's map rows and index roots.
void PlanMapsAndIndexes(TablePlan& plan, MapRows& maps) {
  plan.places.used_pages = maps.Next();
  plan.places.free_pages = maps.Next();
  for (std::size_t i = 0; i < plan.table->columns.size(); ++i) {
    // A braced list is evaluated from left to right, so the used map gets the earlier row and the
    // free map the one after it.
    if (IsLongValue(plan.table->columns[i].type)) plan.places.long_values.push_back({i, maps.Next(), maps.Next()});
  }
  for (IndexPlaces& index : plan.places.indexes) index.map = maps.Next();
}

// Good for one file: numbers, plans and maps pile up in the members, so Bytes is called once per
// object. The Database is held by reference and must outlive it.
class Layout {
 public:
  explicit Layout(const Database& database) : database_(database) {}

  std::string Bytes(FilePages* out);

 private:
  void PlanDefinitions();
  void WriteRows(TablePlan& plan);
  std::vector<DataPage> PackRows(const TablePlan& plan, const std::vector<std::string>& rows,
                                 const std::vector<std::uint16_t>& flags, std::size_t max_rows,
                                 std::vector<RowPlace>& places, std::vector<std::uint32_t>& numbers);
  void Store(std::uint32_t page, std::string bytes);

  const Database& database_;
  std::vector<Table> system_tables_ = SystemTables();
  std::vector<TablePlan> plans_;
  PageNumbers numbers_;
  std::map<std::uint32_t, std::string> pages_;
  std::vector<PendingMap> maps_;
};

void Layout::Store(std::uint32_t page, std::string bytes) { pages_[page] = std::move(bytes); }

void Layout::PlanDefinitions() {
  for (const Table& table : system_tables_) plans_.push_back({&table, true, {}, {}, {}});
  for (const Table& table : database_.tables) plans_.push_back({&table, false, {}, {}, {}});
  for (TablePlan& plan : plans_) {
    // The places are still blank here, but there are already as many as there will be in the end.
    // The definition is built once just to learn its size, and the pages taken for that size are
    // the ones Bytes fills with the final definition.
    plan.places.indexes.resize(plan.table->indexes.size());
    plan.places.long_values.resize(LongValueColumns(*plan.table));
    const std::size_t size = TableDefinition(*plan.table, plan.system, plan.places).size();
    for (std::size_t i = 0; i < DefinitionPageCount(size); ++i) plan.definition_pages.push_back(numbers_.Take());
    // PlanMapsAndIndexes appends to this list, so the blank entries must go. The index entries
    // stay, as they are filled in place.
    plan.places.long_values.clear();
  }
}

std::vector<DataPage> Layout::PackRows(const TablePlan& plan, const std::vector<std::string>& rows,
                                       const std::vector<std::uint16_t>& flags, std::size_t max_rows,
                                       std::vector<RowPlace>& places, std::vector<std::uint32_t>& numbers) {
  std::vector<DataPage> pages;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Only the last page is tried, so rows keep their order even if an earlier page has room for a
    // short one. Each call starts with no pages, so its first row opens a new page; this keeps
    // moved rows off the table's ordinary pages. With no rows, no page is taken.
    if (pages.empty() || !pages.back().Fits(rows[i].size())) {
      pages.emplace_back(plan.definition_pages.front(), max_rows);
      numbers.push_back(numbers_.Take());
    }
    places.push_back({numbers.back(), pages.back().Add(rows[i], flags[i])});
  }
  return pages;
}

void Layout::WriteRows(TablePlan& plan) {
  const Table& table = *plan.table;
  const RowLayout layout = LayoutOf(table.columns);
  LongValueStore long_values(numbers_);
  // The store draws its pages from the same numbers_ while rows are being encoded. All rows, moved
  // ones included, are encoded before PackRows runs, so a table's long-value pages are numbered
  // before its data pages.
  const LongValueSink sink = [&](std::size_t column, std::string stored) {
    return long_values.Cell(column, std::move(stored));
  };
  auto encode = [&](const Row& row, const std::string& where) {
    std::string bytes = EncodeRow(table.columns, layout, row, sink, where);
    // PackRows adds a row to a fresh page without asking again whether it fits, so a row too long
    // for an empty page has to be refused here.
    if (bytes.size() > kMaxRowSize) {
      throw std::invalid_argument("jet writer: " + where + ": the row takes " + std::to_string(bytes.size()) +
                                  " bytes, more than the " + std::to_string(kMaxRowSize) + " a page holds");
    }
    return bytes;
  };

  std::vector<std::string> rows;
  std::vector<std::uint16_t> flags;
  std::size_t live = 0, deleted = 0;
  for (const StoredRow& stored : StorageOrder(table)) {
    if (stored.kind == StoredRow::kDeleted) {
      rows.push_back(encode(*stored.row, "table " + table.name + ", deleted row " + std::to_string(deleted++)));
      flags.push_back(page_layout::kDeletedRowFlag);
      continue;
    }
    const std::string where = "table " + table.name + ", row " + std::to_string(live++);
    // The new home of a moved row is known only after the overflow pages are packed. Zero bytes
    // hold room for the pointer until then, so that filling it in does not upset the packing.
    rows.push_back(stored.kind == StoredRow::kMoved ? std::string(page_layout::kPlaceSize, '\0') : encode(*stored.row, where));
    flags.push_back(stored.kind == StoredRow::kMoved ? page_layout::kMovedRowFlag : 0);
  }
  std::vector<std::string> moved;
  for (std::size_t row : table.lived_in.moved) moved.push_back(encode(table.rows[row], "table " + table.name + ", row " + std::to_string(row)));

  std::vector<RowPlace> places, moved_places;
  std::vector<std::uint32_t> numbers;
  std::vector<DataPage> pages = PackRows(plan, rows, flags, static_cast<std::size_t>(table.max_rows_per_page), places, numbers);
  // The overflow pages ignore the table's max_rows_per_page. Their numbers are appended to the
  // same list as those of the ordinary pages.
  std::vector<DataPage> overflow = PackRows(plan, moved, std::vector<std::uint16_t>(moved.size(), page_layout::kDeletedRowFlag),
                                            kMaxRowsPerPage, moved_places, numbers);
  // Keeps pages[i] and numbers[i] speaking of the same page, which the loops below rely on.
  pages.insert(pages.end(), std::make_move_iterator(overflow.begin()), std::make_move_iterator(overflow.end()));

  // Each pointer names its row's new home.
  std::map<std::size_t, RowPlace> homes;
  for (std::size_t k = 0; k < table.lived_in.moved.size(); ++k) homes[table.lived_in.moved[k]] = moved_places[k];
  std::size_t row_number = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Deleted rows have no index in table.rows, so row_number stands still for them. With a
    // deleted row stored first and row 1 moved, i = 2 meets row_number 1 and finds homes.at(1).
    if (flags[i] == page_layout::kDeletedRowFlag) continue;
    if (flags[i] == page_layout::kMovedRowFlag) {
      std::string pointer;
      // The place packs the row into the low byte and the page above it: row 2 of page 9 gives 9 *
      // 256 + 2 = 2306.
      Append32(pointer, homes.at(row_number).Packed());
      const std::size_t page = static_cast<std::size_t>(
          std::find(numbers.begin(), numbers.end(), places[i].page) - numbers.begin());
      pages[page].Replace(places[i].row, pointer);
    }
    ++row_number;
  }

  std::vector<std::uint32_t> with_free_space;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    if (pages[i].free_space() > 0) with_free_space.push_back(numbers[i]);
    // Must come after the pointers are filled in, since the page's bytes are taken here.
    Store(numbers[i], pages[i].Bytes());
  }
  maps_.push_back({plan.places.used_pages, numbers});
  maps_.push_back({plan.places.free_pages, with_free_space});
  plan.pages.data = numbers;

  for (const LongValueMaps& maps : plan.places.long_values) {
    std::vector<std::uint32_t> used, free;
    auto column = long_values.pages().find(maps.column);
    // A column whose values needed no pages is absent from the store. Its two maps are still
    // queued, empty, because their rows were already handed out.
    if (column != long_values.pages().end()) {
      for (const LongValuePage& page : column->second) {
        used.push_back(page.number);
        if (page.page.free_space() > 0) free.push_back(page.number);
        Store(page.number, page.page.Bytes());
      }
    }
    maps_.push_back({maps.used, used});
    maps_.push_back({maps.free, free});
    plan.pages.long_values.insert(plan.pages.long_values.end(), used.begin(), used.end());
  }
  // The columns take pages in turn as rows are encoded, so joining their lists one after another
  // can leave the numbers out of order.
  std::sort(plan.pages.long_values.begin(), plan.pages.long_values.end());
}

std::string Layout::Bytes(FilePages* out) {
  CheckDescription(database_);
  numbers_.Take();  // the database page
  numbers_.Take();  // the first page of maps
  // Comes before MapRows takes any further map pages, so that the first definition falls on page
  // 2.
  PlanDefinitions();

  // One for the map of the whole file. A table with one Memo column and one index adds 2 + 2 + 1 =
  // 5.
  std::size_t map_count = 1;
  for (const TablePlan& plan : plans_) {
    map_count += 2 + 2 * LongValueColumns(*plan.table) + plan.table->indexes.size();
  }
  MapRows maps(map_count, numbers_);
  // Asked for first, which gives it row 0 of page 1.
  const RowPlace global = maps.Next();
  for (TablePlan& plan : plans_) PlanMapsAndIndexes(plan, maps);
  for (TablePlan& plan : plans_) {
    for (IndexPlaces& index : plan.places.indexes) {
      index.root = numbers_.Take();
      Store(index.root, EmptyLeafPage(plan.definition_pages.front()));
      maps_.push_back({index.map, {index.root}});
      plan.pages.index_roots.push_back(index.root);
    }
  }

  std::vector<CatalogEntry> entries;
  for (const TablePlan& plan : plans_) entries.push_back({plan.table->name, plan.definition_pages.front(), plan.system});
  // The first plan points at this very table, so the rows set here are the ones WriteRows stores.
  // They need each table's first definition page, hence the wait until after PlanDefinitions.
  system_tables_.front().rows = SystemObjectRows(entries, database_.created);
  for (TablePlan& plan : plans_) WriteRows(plan);

  std::size_t reference_maps = 0;
  for (const PendingMap& map : maps_) reference_maps += FitsInMapRow(map.pages) ? 0 : 1;
  // Counts the pages still to be taken, with one for the whole file's map, before taking them. The
  // limit is (4096 - 4) * 8 = 32736: 32730 pages and 5 reference maps pass, as 32730 + 5 + 1 =
  // 32736, but a sixth map is refused.
  if (numbers_.count() + reference_maps + 1 > kPagesPerUsageMapPage) {
    throw std::invalid_argument("jet writer: the file would take more than " +
                                std::to_string(kPagesPerUsageMapPage - 1) + " pages");
  }
  for (const PendingMap& map : maps_) {
    // Pages 100 to 611 span 511 and fit in the row; with page 612 the map needs a page of its own.
    if (FitsInMapRow(map.pages)) {
      maps.Set(map.place, InlineMapRow(map.pages));
    } else {
      const std::uint32_t page = numbers_.Take();
      Store(page, UsageMapPage(map.pages));
      maps.Set(map.place, ReferenceMapRow(page));
    }
  }
  std::vector<std::uint32_t> every_page;
  const bool global_reference = numbers_.count() > kPagesInMapRow;
  // Taken before the list is made, so that the map includes its own page. No page may be taken
  // after this, or the map would lack it. A file of 512 pages still fits in the row, as its last
  // page is 511.
  const std::uint32_t global_page = global_reference ? numbers_.Take() : 0;
  for (std::uint32_t page = 0; page < numbers_.count(); ++page) every_page.push_back(page);
  if (global_reference) {
    Store(global_page, UsageMapPage(every_page));
    maps.Set(global, ReferenceMapRow(global_page));
  } else {
    maps.Set(global, InlineMapRow(every_page));
  }
  for (auto& [number, bytes] : maps.Pages()) Store(number, std::move(bytes));

  for (TablePlan& plan : plans_) {
    std::vector<std::string> pages =
        DefinitionPages(TableDefinition(*plan.table, plan.system, plan.places), plan.definition_pages);
    for (std::size_t i = 0; i < pages.size(); ++i) Store(plan.definition_pages[i], std::move(pages[i]));
    plan.pages.name = plan.table->name;
    plan.pages.definition = plan.definition_pages;
  }
  Store(0, DatabasePage(database_.created));

  std::string file;
  file.reserve(numbers_.count() * kPageSize);
  for (std::uint32_t page = 0; page < numbers_.count(); ++page) {
    auto at = pages_.find(page);
    // A page's number is its position in the file, so a gap or a page of the wrong size would
    // shift all that follow.
    if (at == pages_.end() || at->second.size() != kPageSize) {
      throw std::logic_error("jet writer: page " + std::to_string(page) + " was taken but not written");
    }
    file += at->second;
  }
  if (out != nullptr) {
    out->count = numbers_.count();
    out->tables.clear();
    for (const TablePlan& plan : plans_) out->tables.push_back(plan.pages);
  }
  return file;
}

}  // namespace

DateTime MakeDateTime(int year, unsigned month, unsigned day, int hour, int minute, int second) {
  using namespace std::chrono;
  const year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
  if (!date.ok()) throw std::invalid_argument("jet writer: no such date");
  const auto days_since = (sys_days{date} - sys_days{1899y / December / 30}).count();
  // Before that day the time of day would count backwards from the date.
  if (days_since < 0) throw std::invalid_argument("jet writer: a date before 1899-12-30");
  // Noon on 1900-01-01 is 2 days plus 43200 / 86400, so 2.5.
  return DateTime{static_cast<double>(days_since) + (hour * 3600.0 + minute * 60.0 + second) / 86400.0};
}

std::string DatabaseBytes(const Database& database, FilePages* pages) { return Layout(database).Bytes(pages); }

FilePages WriteDatabase(const std::filesystem::path& file, const Database& database) {
  FilePages pages;
  // Built in full before the disk is touched, so a refused description leaves an existing file as
  // it was.
  const std::string bytes = DatabaseBytes(database, &pages);
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed before the check, so that a failure while flushing the last bytes is noticed too.
  out.close();
  if (!out) throw std::runtime_error("jet writer: cannot write " + file.string());
  return pages;
}

}  // namespace kestrel::forge::jet
