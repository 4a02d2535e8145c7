// The project's own reader of Access files: forge's Jet files read back with
// every row as written (the third reader, beside mdb-export and mdb-reader in
// jet_writer_test.cc); deleted rows not read and moved rows read once, in
// their place, where the other two misread them; damaged files refused with a
// message, never a crash.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <random>

#include "catalog/catalog_loader.h"
#include "catalog/definition_catalog.h"
#include "catalog/jet_file.h"
#include "catalog/jet_fixtures.h"
#include "support/temp_dir.h"

namespace kestrel::testing {
namespace {

using catalog::JetFile;
using catalog::JetTable;

// A value forge wrote as the catalog reader hands it on: Yes/No 0 or 1, whole
// numbers, Currency and Double as reals, Date/Time as ISO 8601 text (the date
// alone at midnight), text as UTF-8, binary values as null.
catalog::Value AsRead(const jet::Value& value) {
  if (const bool* b = std::get_if<bool>(&value)) return std::int64_t{*b ? 1 : 0};
  if (const auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) return *d;
  if (const auto* c = std::get_if<jet::Currency>(&value)) return static_cast<double>(c->ten_thousandths) / 10000.0;
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  if (const auto* t = std::get_if<jet::DateTime>(&value)) {
    using namespace std::chrono;
    const double whole = std::floor(t->days);
    const auto seconds = static_cast<long>(std::lround((t->days - whole) * 86400.0));
    const year_month_day date{sys_days{1899y / December / 30} + days{static_cast<int>(whole)}};
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    std::string out = text;
    if (seconds != 0) {
      std::snprintf(text, sizeof text, " %02ld:%02ld:%02ld", seconds / 3600, seconds / 60 % 60, seconds % 60);
      out += text;
    }
    return out;
  }
  return catalog::Value{};  // Null, Bytes
}

std::vector<std::vector<catalog::Value>> AsRead(const std::vector<jet::Row>& rows) {
  std::vector<std::vector<catalog::Value>> out;
  for (const jet::Row& row : rows) {
    std::vector<catalog::Value> values;
    for (const jet::Value& v : row) values.push_back(AsRead(v));
    out.push_back(std::move(values));
  }
  return out;
}

class JetFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<JetFile> Write(const jet::Database& db) {
    jet::WriteDatabase(file, db);
    return JetFile::Open(file);
  }
  // `table` read back as `rows` (the visible rows unless given).
  void ExpectRead(JetFile& jet_file, const jet::Table& table) {
    std::optional<JetTable> read = jet_file.ReadTable(table.name);
    ASSERT_TRUE(read) << table.name;
    std::vector<std::string> columns;
    for (const auto& c : read->columns) columns.push_back(c.name);
    std::vector<std::string> written;
    for (const auto& c : table.columns) written.push_back(c.name);
    EXPECT_EQ(columns, written) << table.name;
    EXPECT_EQ(read->rows, AsRead(jet::VisibleRows(table))) << table.name;
  }

  TempDir dir;
  std::filesystem::path file = dir.path() / "t.mdb";
};

TEST_F(JetFileTest, ReadsEveryColumnTypeWithItsIndexes) {
  const jet::Table all = AllTypes();
  auto jet_file = Write(Of({all, Empty()}));
  EXPECT_EQ(jet_file->jet_version(), 4);
  EXPECT_EQ(jet_file->TableNames(), (std::vector<std::string>{"AllTypes", "Empty"}));  // no system table
  ExpectRead(*jet_file, all);
  ExpectRead(*jet_file, Empty());
  // Names are found without regard to case; system tables and unknown names are not tables of the file.
  EXPECT_TRUE(jet_file->ReadTable("alltypes"));
  EXPECT_FALSE(jet_file->ReadTable("MSysObjects"));
  EXPECT_FALSE(jet_file->ReadTable("Nothing"));

  const auto indexes = jet_file->ReadTable("AllTypes")->indexes;
  ASSERT_EQ(indexes.size(), 3u);
  EXPECT_EQ(indexes[0].name, "PrimaryKey");
  EXPECT_TRUE(indexes[0].primary);
  EXPECT_TRUE(indexes[0].unique);
  ASSERT_EQ(indexes[0].columns.size(), 1u);
  EXPECT_EQ(indexes[0].columns[0].column, 3);  // Id
  EXPECT_EQ(indexes[1].name, "ByName");
  EXPECT_FALSE(indexes[1].unique);
  ASSERT_EQ(indexes[1].columns.size(), 2u);
  EXPECT_EQ(indexes[1].columns[0].column, 8);  // Name, descending
  EXPECT_TRUE(indexes[1].columns[0].descending);
  EXPECT_FALSE(indexes[1].columns[1].descending);
  EXPECT_TRUE(indexes[2].unique);
  EXPECT_FALSE(indexes[2].primary);
}

TEST_F(JetFileTest, ReadsTablesOverManyPagesAndLongDefinitions) {
  const jet::Table parts = Counted("Parts", 3000, 0);
  const jet::Table sparse = Counted("Sparse", 3000, 5);  // 600 pages, a usage map of its own
  const jet::Table wide = Wide();
  auto jet_file = Write(Of({parts, sparse, wide}));
  ExpectRead(*jet_file, parts);
  ExpectRead(*jet_file, sparse);
  ExpectRead(*jet_file, wide);
}

TEST_F(JetFileTest, DeletedRowsAreNotReadAndMovedRowsAreReadOnceInTheirPlace) {
  const jet::Table ledger = Lived(600);
  auto jet_file = Write(Of({ledger}));
  std::optional<JetTable> read = jet_file->ReadTable("Ledger");
  ASSERT_TRUE(read);
  // Every live row once, in its own place: rows 0 and 1 first, though their
  // bodies lie on the overflow page after all others.
  EXPECT_EQ(read->rows, AsRead(ledger.rows));
  ASSERT_EQ(read->rows.size(), 600u);
  EXPECT_EQ(read->rows[0][0], catalog::Value{std::int64_t{0}});
  EXPECT_EQ(read->rows[599][0], catalog::Value{std::int64_t{599}});
  for (const auto& row : read->rows) EXPECT_NE(catalog::AsInteger(row[0]).value_or(0) / 1000, 9) << "a deleted row";
  // What the flags read the other way round would give instead.
  EXPECT_NE(read->rows, AsRead(jet::RowsReadWithFlagsReversed(ledger)));
}

TEST_F(JetFileTest, ALivedInCatalogIsReadAsItsLiveRows) {
  const forge::CatalogSpec contents = SmallCatalog();
  forge::CatalogMarks marks;
  marks[catalog::kFileDefinitions].deleted = {
      {1, {Int(99), Str("PARTS_MASTER"), Str("OLD_FIELD"), Str("A"), Int(8), Int(40), Int(0), Str("dropped")}}};
  marks[catalog::kFileDefinitions].moved = {0, 3};
  marks[catalog::kLogicalMap].deleted = {{1, {Int(7), Str("TEMP_TABLE"), Null{}, Str("TMP"), Null{}, Null{}, Null{},
                                              Str("Top Level"), Int(1), Int(1), Null{}}}};
  marks[catalog::kLogicalIndexDefinition].moved = {1};
  const std::filesystem::path catalog_file = dir.path() / catalog::kCatalogFileName;
  forge::WriteCatalog(catalog_file, contents, {forge::CatalogFormat::kJet, marks});

  auto memory = catalog::LoadCatalog(catalog_file);
  for (const jet::Table& table : forge::CatalogJetDatabase(contents, marks).tables) {
    auto select = memory->Prepare("SELECT * FROM " + catalog::QuoteIdentifier(table.name) + " ORDER BY rowid");
    std::vector<std::vector<catalog::Value>> rows;
    while (select.Step()) {
      std::vector<catalog::Value> row;
      for (int c = 0; c < select.ColumnCount(); ++c) row.push_back(select.Column(c));
      rows.push_back(std::move(row));
    }
    EXPECT_EQ(rows, AsRead(jet::VisibleRows(table))) << table.name;
  }
  // The deleted table row is no table of the catalog.
  EXPECT_EQ(memory->OpenSelection(catalog::kLogicalMap, "TableName", std::string("TEMP_TABLE"))->RecordCount(), 0u);
}

TEST_F(JetFileTest, AJetFileWithoutTheCatalogTablesIsNamed) {
  jet::WriteDatabase(file, Of({Counted("Parts", 10, 0)}));
  try {
    catalog::LoadCatalog(file);
    ADD_FAILURE() << "loaded";
  } catch (const catalog::CatalogError& e) {
    EXPECT_EQ(std::string(e.what()), file.string() + " has no table KestrelFileDefinitions");
  }
}

// What a table's definition declares must lie in its pages, and is looked at
// before libmdb reads it: libmdb reads on past a definition's last page, into
// page 0 and then, once a read has failed, the same bytes again and again, as
// often as the counts say, allocating a column or an index each time. The
// file the fuzzer found, a column name 65280 bytes long and 16 million
// indexes, took it gigabytes.
TEST_F(JetFileTest, ADefinitionThatDoesNotHoldWhatItDeclaresIsRefusedBeforeLibmdbReadsIt) {
  jet::FilePages pages;
  const std::string good = jet::DatabaseBytes(forge::CatalogJetDatabase(SmallCatalog()), &pages);
  auto first_page = [&](const std::string& table) -> std::size_t {
    for (const jet::TablePages& t : pages.tables) {
      if (t.name == table) return t.definition.at(0);
    }
    ADD_FAILURE() << "no table " << table;
    return 0;
  };
  constexpr std::size_t kPage = 4096;
  // A Jet 4 definition's first page: the next page at 4, the counts of
  // columns (2 bytes) at 45, of indexes (4) at 47, of index trees (4) at 51;
  // a tree's entry of 12 bytes and a column's of 25 from 63 on, then the
  // column names, each its length (2) and UCS-2 text.
  auto put = [](std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int b = 0; b < size; ++b) bytes.at(at + b) = static_cast<char>(value >> (8 * b));
  };
  auto get = [](const std::string& bytes, std::size_t at, int size) {
    std::uint32_t value = 0;
    for (int b = 0; b < size; ++b) {
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + b])) << (8 * b);
    }
    return value;
  };
  auto first_name = [&](const std::string& bytes, std::size_t page) {
    return page * kPage + 63 + 12 * get(bytes, page * kPage + 51, 4) + 25 * get(bytes, page * kPage + 45, 2);
  };
  // The definition's last name, its one index's: where its text starts.
  auto index_name = [&](const std::string& bytes, std::size_t page) {
    const std::string ucs2("P\0r\0i\0m\0a\0r\0y\0K\0e\0y\0", 20);
    const std::size_t at = bytes.find(ucs2, first_name(bytes, page));
    EXPECT_LT(at, (page + 1) * kPage);
    return at;
  };
  const std::string definitions = catalog::kFileDefinitions;
  const std::size_t table = first_page(definitions);
  const std::string damaged = "The table " + definitions + " in # is damaged: its definition (1 page) cannot hold ";
  struct Case {
    const char* what;
    std::function<void(std::string&)> patch;
    std::string message;  // # for the file; empty: the catalog loads
  };
  const Case cases[] = {
      {"16 million indexes", [&](std::string& b) { put(b, table * kPage + 47, 16777217, 4); },
       damaged + "16777217 indexes"},
      {"a billion index trees", [&](std::string& b) { put(b, table * kPage + 51, 1u << 30, 4); },
       damaged + "1073741824 index trees"},
      {"65535 columns", [&](std::string& b) { put(b, table * kPage + 45, 65535, 2); }, damaged + "65535 columns"},
      {"a column name past the page and 16 million indexes, as the fuzzer found",
       [&](std::string& b) {
         const std::size_t second = first_name(b, table) + 2 + get(b, first_name(b, table), 2);
         put(b, second, 0xFF00, 2);
         put(b, table * kPage + 47, 16777217, 4);
       },
       damaged + "the name of column 2 of 8"},
      {"a definition page that goes on in itself",
       [&](std::string& b) {
         put(b, table * kPage + 4, static_cast<std::uint32_t>(table), 4);
         put(b, table * kPage + 47, 16777217, 4);
       },
       damaged + "16777217 indexes"},
      {"MSysObjects, read on opening",
       [&](std::string& b) { put(b, first_page("MSysObjects") * kPage + 47, 16777217, 4); },
       "The table MSysObjects in # is damaged: its definition (1 page) cannot hold 16777217 indexes"},
      // The last name may end at the page's last byte (libmdb reads it, and
      // its text up to the first zero is still PrimaryKey); not one byte later.
      {"the last name up to the page's end",
       [&](std::string& b) {
         const std::size_t at = index_name(b, table);
         put(b, at - 2, static_cast<std::uint32_t>((table + 1) * kPage - at), 2);
       },
       ""},
      {"the last name one byte past the page's end",
       [&](std::string& b) {
         const std::size_t at = index_name(b, table);
         put(b, at - 2, static_cast<std::uint32_t>((table + 1) * kPage - at + 1), 2);
       },
       damaged + "the name of index 1 of 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bytes = good;
    c.patch(bytes);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    std::string expected = c.message;
    if (auto at = expected.find('#'); at != std::string::npos) expected.replace(at, 1, file.string());
    try {
      catalog::LoadCatalog(file);
      EXPECT_EQ(expected, "") << "loaded";
    } catch (const catalog::CatalogError& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
}

// libmdb ends a column's name at its first U+0000, so a name that starts
// with one reads as empty. SQLite takes "" for a column name, and an index
// whose first column is "" for no index at all: the fuzzer's catalog loaded,
// and then the map could not be read in its key's order. Such a column is
// refused wherever it is, and named by its place.
TEST_F(JetFileTest, AColumnNameThatLibmdbReadsAsEmptyIsRefused) {
  struct Case {
    const char* table;
    const char* column;  // its first character becomes U+0000
    std::size_t place;   // 1-based, as the message counts
  };
  const Case cases[] = {
      {catalog::kLogicalMap, "MapID", 1},                // the key, as the fuzzer found it
      {catalog::kLogicalIndexDefinition, "KeyFile", 1},  // the key the start seeks on
      {catalog::kFileDefinitions, "Description", 8},     // no key, never read by name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.column);
    jet::Database db = forge::CatalogJetDatabase(SmallCatalog());
    const std::string unnamed = std::string(1, '\0') + std::string(c.column).substr(1);
    for (jet::Table& table : db.tables) {
      if (table.name != c.table) continue;
      for (jet::Column& column : table.columns) {
        if (column.name == c.column) column.name = unnamed;
      }
      for (jet::Index& index : table.indexes) {
        for (jet::IndexColumn& column : index.columns) {
          if (column.column == c.column) column.column = unnamed;
        }
      }
    }
    jet::WriteDatabase(file, db);
    ASSERT_EQ(JetFile::Open(file)->ReadTable(c.table)->columns.at(c.place - 1).name, "");
    try {
      catalog::LoadCatalog(file);
      ADD_FAILURE() << "loaded";
    } catch (const catalog::CatalogError& e) {
      EXPECT_EQ(std::string(e.what()), "The table " + std::string(c.table) + " in " + file.string() +
                                           " has a column without a name: its column " + std::to_string(c.place));
    }
  }
}

// A cut or damaged file either loads or is refused with a CatalogError: it
// never crashes the reader and never reads outside its pages (the sanitizer
// build runs this too).
TEST_F(JetFileTest, CutShortAndDamagedFilesAreRefusedNeverCrashedOn) {
  const std::filesystem::path good = dir.path() / "good.mdb";
  forge::CatalogMarks marks;
  marks[catalog::kFileDefinitions].moved = {0};
  forge::WriteCatalog(good, SmallCatalog(), {forge::CatalogFormat::kJet, marks});
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  auto load = [&](const std::string& content) -> std::string {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    try {
      catalog::LoadCatalog(file);
      return "";
    } catch (const catalog::CatalogError& e) {
      return e.what();
    }
  };
  const std::size_t page = 4096;
  for (std::size_t length : {std::size_t{20}, std::size_t{100}, page, 2 * page + 100, 3 * page, bytes.size() / 2,
                             bytes.size() - page, bytes.size() - 1}) {
    SCOPED_TRACE("cut to " + std::to_string(length));
    std::string message = load(bytes.substr(0, length));
    EXPECT_NE(message, "") << "a cut file loaded";
    if (length > page) {
      EXPECT_NE(message.find(file.string()), std::string::npos) << message;
    }
  }
  // Bytes changed at random past page 0: loaded or refused, no crash.
  std::mt19937 random(20261218);
  int refused = 0;
  for (int round = 0; round < 60; ++round) {
    std::string damaged = bytes;
    for (int flip = 0; flip < 8; ++flip) {
      std::size_t at = std::uniform_int_distribution<std::size_t>(page, damaged.size() - 1)(random);
      damaged[at] = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
    }
    if (!load(damaged).empty()) ++refused;
  }
  std::printf("%d of 60 damaged catalogs refused\n", refused);
}

}  // namespace
}  // namespace kestrel::testing
