// The Jet files forge writes, read back by readers that are not ours:
// Debian's mdbtools (mdb-tables and mdb-export, and libmdb's index
// definitions) and the npm package mdb-reader. Each read-back test runs once
// per tool; those with mdb-reader need ctest's mdb_reader set-up.
#include <gtest/gtest.h>
#include <mdbtools.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <regex>

#include "catalog/definition_catalog.h"
#include "forge/catalog_writer.h"
#include "forge/jet_format.h"
#include "forge/jet_text.h"
#include "forge/jet_writer.h"
#include "support/temp_dir.h"
#include "catalog/jet_fixtures.h"
#include "catalog/jet_read_back.h"

namespace kestrel::testing {
namespace {

namespace jet = forge::jet;
using jet::Bytes;
using jet::Currency;
using jet::MakeDateTime;
using jet::Null;
using jet::Type;
using Strings = std::vector<std::string>;

// Checks the Jet files that forge writes from four sides: the rows and names that outside tools
// print, the index definitions that libmdb decodes, the raw bytes of texts and data pages, and the
// descriptions that must be refused. The JetReadBack tests write a database into their own
// temporary directory, read it with the tool given as the parameter, and compare each table with
// the values it was built from, put in that tool's spelling by ShownRows. The later tests need no
// parameter and look at libmdb's structures or at the file's bytes directly.
std::string Name(const ::testing::TestParamInfo<JetTool>& info) {
  return info.param == JetTool::kMdbExport ? "MdbExport" : "MdbReader";
}

// GoogleTest makes a new fixture object for each test and parameter, so each run has its own
// directory and the shared file name t.mdb does not clash.
class JetReadBack : public ::testing::TestWithParam<JetTool> {
 protected:
  // Writes `db` and expects `tool` to read every user table's rows as given.
  ReadFile WriteAndRead(const jet::Database& db, jet::FilePages* pages = nullptr) {
    const std::filesystem::path file = dir.path() / "t.mdb";
    jet::FilePages written = jet::WriteDatabase(file, db);
    // The page lists tell a test where each table landed, so it can check that the layout it means
    // to exercise really came about. Tests that need only the rows leave the pointer null.
    if (pages != nullptr) *pages = written;
    return ReadJetFile(GetParam(), file);
  }
  void ExpectTable(const ReadFile& read, const jet::Table& table, const std::vector<jet::Row>& rows) {
    auto at = read.contents.find(table.name);
    // A failed ASSERT leaves only this helper, in time to keep the end iterator from being used;
    // the calling test goes on to its next table.
    ASSERT_NE(at, read.contents.end()) << table.name;
    EXPECT_EQ(at->second.columns, ColumnNames(table)) << table.name;
    EXPECT_EQ(at->second.rows, ShownRows(GetParam(), rows)) << table.name;
  }
  TempDir dir;
};

TEST_P(JetReadBack, EveryColumnTypeWithNullsAndLongValues) {
  const jet::Table all = AllTypes();
  const ReadFile read = WriteAndRead(Of({all, Empty()}));
  EXPECT_EQ(read.tables, (Strings{"AllTypes", "Empty"}));
  ExpectTable(read, all, all.rows);
  // A table without rows must still be listed with its column names, so this compares the header
  // against an empty set of rows.
  ExpectTable(read, Empty(), {});
  // The mdbtools path leaves types empty, so the type names can be checked for mdb-reader alone.
  if (GetParam() == JetTool::kMdbReader) {
    EXPECT_EQ(read.contents.at("AllTypes").types, (Strings{"boolean", "byte", "integer", "long", "currency", "double",
                                                           "datetime", "text", "text", "binary", "memo", "ole"}));
  }
}

TEST_P(JetReadBack, RowsOverManyDataPagesAndAMapOnItsOwnPage) {
  const jet::Table parts = Counted("Parts", 3000, 0);
  // With at most 5 rows on a page, 3000 rows need 3000 / 5 = 600 data pages, which is the exact
  // count expected below.
  const jet::Table sparse = Counted("Sparse", 3000, 5);  // 600 pages: more than a map row holds
  jet::FilePages pages;
  const ReadFile read = WriteAndRead(Of({parts, sparse}), &pages);
  // The four system tables come first in pages.tables, so 4 and 5 are the user tables in the order
  // given to Of.
  EXPECT_GT(pages.tables[4].data.size(), 20u);
  EXPECT_EQ(pages.tables[5].data.size(), 600u);
  ExpectTable(read, parts, parts.rows);
  ExpectTable(read, sparse, sparse.rows);
}

TEST_P(JetReadBack, DefinitionOverSeveralPages) {
  const jet::Table wide = Wide();
  jet::FilePages pages;
  const ReadFile read = WriteAndRead(Of({wide}), &pages);
  // Makes sure the definition really runs over several pages; if it fitted on one, the comparison
  // below would pass without following the chain. The 120 names of 34 characters each are what
  // fills it.
  EXPECT_GE(pages.tables[4].definition.size(), 3u);
  ExpectTable(read, wide, wide.rows);
}

TEST_P(JetReadBack, SystemTablesAndPageZero) {
  jet::Database db = Of({Empty(), Counted("Parts", 10, 0)});
  db.created = MakeDateTime(2003, 10, 14, 9, 30, 15);
  jet::FilePages pages;
  const ReadFile read = WriteAndRead(db, &pages);
  EXPECT_EQ(read.tables, (Strings{"Empty", "Parts"}));
  EXPECT_EQ(read.system_tables, (Strings{"MSysObjects", "MSysACEs", "MSysQueries", "MSysRelationships"}));

  // One MSysObjects row per table: its first definition page, type 1, system
  // tables flagged.
  const ReadTable& objects = read.contents.at("MSysObjects");
  // Finds a column by its name, so the test does not depend on the column order of MSysObjects. An
  // unknown name gives the number of columns, which at() turns into an exception instead of a read
  // past the row.
  auto column = [&](const std::string& name) {
    return static_cast<std::size_t>(std::find(objects.columns.begin(), objects.columns.end(), name) -
                                    objects.columns.begin());
  };
  for (const jet::TablePages& table : pages.tables) {
    auto row = std::find_if(objects.rows.begin(), objects.rows.end(),
                            [&](const std::vector<Cell>& r) { return r.at(column("Name")) == table.name; });
    ASSERT_NE(row, objects.rows.end()) << table.name;
    // The Id doubles as the page number: a reader goes from this row straight to the table's first
    // definition page.
    EXPECT_EQ(row->at(column("Id")), std::to_string(table.definition.front()));
    EXPECT_EQ(row->at(column("Type")), "1");
    // The flag is the top bit, 0x80000000, which a signed Long shows as -2147483648.
    EXPECT_EQ(row->at(column("Flags")), table.name.starts_with("MSys") ? "-2147483648" : "0");
  }
  // Readers start from page 2 to find the catalog of tables, so the first table's definition has
  // to be there.
  EXPECT_EQ(pages.tables.front().definition.front(), 2u);
  if (GetParam() == JetTool::kMdbReader) {
    EXPECT_EQ(read.created, "2003-10-14T09:30:15.000Z");  // under the RC4 mask
    EXPECT_EQ(read.password, std::nullopt);               // the date's mask alone
  }
}

// mdbtools 1.0.0 and mdb-reader take 0x4000 for deleted and read 0x8000
// entries: deleted rows show, moved rows show once, from the overflow page.
TEST_P(JetReadBack, LivedInMarksAreMisreadAsTheFlagsSay) {
  // Puts deleted rows before row 0, before row 300 and after row 599, and moves rows 0, 1, 450 and
  // 599.
  const jet::Table ledger = Lived(600);
  const ReadFile read = WriteAndRead(Of({ledger}));
  const std::vector<jet::Row> misread = jet::RowsReadWithFlagsReversed(ledger);
  // 600 rows plus the 3 deleted ones; a moved row leaves its place and turns up at the end, so it
  // does not change the count.
  ASSERT_EQ(misread.size(), 603u);
  EXPECT_EQ(misread[0][0], Int(9001));
  EXPECT_EQ(misread[1][0], Int(2));  // rows 0 and 1 moved
  // Index 0 is the first deleted row, and rows 2 to 299 fill 1 to 298, so the second deleted row
  // is at 299. Rows 300 to 598 without 450 are 298 more, which puts the third at 598 and the four
  // moved rows at 599 to 602.
  EXPECT_EQ(misread[299][0], Int(9002));
  EXPECT_EQ(misread[598][0], Int(9003));
  EXPECT_EQ((Strings{*ShownAs(JetTool::kMdbReader, misread[599][0]), *ShownAs(JetTool::kMdbReader, misread[600][0]),
                     *ShownAs(JetTool::kMdbReader, misread[601][0]), *ShownAs(JetTool::kMdbReader, misread[602][0])}),
            (Strings{"0", "1", "450", "599"}));
  ExpectTable(read, ledger, misread);
  // Compares addresses: for a reader that honours the flags, the visible rows are the table's own
  // list and not a changed copy.
  EXPECT_EQ(&jet::VisibleRows(ledger), &ledger.rows);
}

// The column names of each table in kCatalogSchemaSql.
std::map<std::string, Strings> SchemaColumns() {
  std::map<std::string, Strings> columns;
  // The regex iterators point into the text they search, so both the SQL and each body below need
  // a named string that outlives the loop.
  const std::string sql = catalog::kCatalogSchemaSql;
  // The body may not contain a semicolon, so a match cannot run on into the next statement.
  const std::regex table(R"re(CREATE TABLE "(\w+)" \(([^;]*)\);)re");
  // Takes a quoted name only when INTEGER or TEXT follows it. A schema column declared with
  // another type would be left out of the list and has to be added here.
  const std::regex column(R"re("(\w+)" (INTEGER|TEXT))re");
  for (auto t = std::sregex_iterator(sql.begin(), sql.end(), table); t != std::sregex_iterator(); ++t) {
    const std::string body = (*t)[2];
    for (auto c = std::sregex_iterator(body.begin(), body.end(), column); c != std::sregex_iterator(); ++c) {
      columns[(*t)[1]].push_back((*c)[1]);
    }
  }
  return columns;
}

TEST_P(JetReadBack, CatalogInTheJetFormat) {
  const std::filesystem::path file = dir.path() / "home" / catalog::kCatalogFileName;
  forge::WriteCatalog(file, SmallCatalog(), {forge::CatalogFormat::kJet, {}});
  const ReadFile read = ReadJetFile(GetParam(), file);
  EXPECT_EQ(read.tables, (Strings{"KestrelFileDefinitions", "LogicalMap", "LogicalIndexDefinition", "LogicalIndex",
                                  "LogicalRelations"}));
  const std::map<std::string, Strings> schema = SchemaColumns();
  // Without this, a pattern that no longer matches the SQL would give an empty map, and the loop
  // below would pass without comparing anything.
  ASSERT_EQ(schema.size(), 5u);
  for (const auto& [table, columns] : schema) EXPECT_EQ(read.contents.at(table).columns, columns) << table;

  // Written out by hand, including what SmallCatalog does not state: the row numbers from 1, "Top
  // Level" for the map row that names no hierarchy, and 0 for overrides left out. The end override
  // comes before the start one here, so the 5000 and 9000 of PARTMSTX appear as 9000, 5000.
  const std::map<std::string, std::vector<jet::Row>> rows = {
      {"KestrelFileDefinitions",
       {{Int(1), Str("PARTS_MASTER"), Str("PART_ID"), Str("U"), Int(4), Int(1), Int(0), Null{}},
        {Int(2), Str("PARTS_MASTER"), Str("DESCRIPTION"), Str("A"), Int(30), Int(5), Int(2), Null{}},
        {Int(3), Str("CLIÉNT"), Str("NAME €"), Str("A"), Int(20), Int(1), Null{}, Null{}},
        {Int(4), Null{}, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}}}},
      {"LogicalMap",
       {{Int(1), Str("PARTS_MASTER"), Str("PARTMSTX"), Str("PARTMAST"), Null{}, Null{}, Null{}, Str("Top Level"),
         Null{}, Null{}, Str("PART_ID")},
        {Int(2), Str("CLIÉNT"), Null{}, Str("CUSTMAST"), Str("CUSTADDR"), Str("C3"), Str("C4"), Str("Bottom Level"),
         Int(1), Int(2), Null{}}}},
      // KeyFile, KeyFieldDescription, DataType, StartValue, EndValue, Size,
      // overrideEnd, overrideStart.
      {"LogicalIndexDefinition",
       {{Str("PARTMSTX"), Str("Part ID"), Str("U"), Int(1), Int(99999999), Int(4), Int(9000), Int(5000)},
        {Str("SUPERX"), Str("Superseded part, € priced"), Null{}, Int(0), Null{}, Int(30), Int(0), Int(0)}}},
      {"LogicalIndex",
       {{Int(1), Str("PARTS_MASTER"), Str("PrimaryKey"), Str("PART_ID"), true, true, false},
        {Int(2), Str("PARTS_MASTER"), Str("ByDescription"), Str("DESCRIPTION"), false, false, true}}},
      {"LogicalRelations", {}},
  };
  for (const auto& [table, expected] : rows) {
    EXPECT_EQ(read.contents.at(table).rows, ShownRows(GetParam(), expected)) << table;
  }
  // The rows cannot show a column's width, since 4 prints the same from an integer as from a long,
  // so the types are compared as well.
  if (GetParam() == JetTool::kMdbReader) {
    EXPECT_EQ(read.contents.at("LogicalIndexDefinition").types,
              (Strings{"text", "text", "text", "long", "long", "integer", "long", "long"}));
    EXPECT_EQ(read.contents.at("KestrelFileDefinitions").types,
              (Strings{"long", "text", "text", "text", "long", "long", "integer", "memo"}));
    EXPECT_EQ(read.contents.at("LogicalIndex").types,
              (Strings{"long", "text", "text", "text", "boolean", "boolean", "boolean"}));
  }
}

TEST_P(JetReadBack, CatalogWithLivedInMarks) {
  const forge::CatalogSpec contents = SmallCatalog();
  forge::CatalogMarks marks;
  // The deleted row stands before row 1, between the two PARTS_MASTER fields, and the moved rows
  // are the first and the last of the four.
  marks[catalog::kFileDefinitions].deleted = {
      {1, {Int(99), Str("PARTS_MASTER"), Str("OLD_FIELD"), Str("A"), Int(8), Int(40), Int(0), Str("dropped")}}};
  marks[catalog::kFileDefinitions].moved = {0, 3};
  marks[catalog::kLogicalIndexDefinition].moved = {1};
  marks[catalog::kLogicalIndexDefinition].deleted = {{0, {Str("OLDX"), Str("Old key"), Str("U"), Int(1), Int(9),
                                                          Int(2), Int(0), Int(0)}}};
  const std::filesystem::path file = dir.path() / catalog::kCatalogFileName;
  forge::WriteCatalog(file, contents, {forge::CatalogFormat::kJet, marks});
  const ReadFile read = ReadJetFile(GetParam(), file);
  // The expected tables come from the same contents and marks as the file, so tables without marks
  // are compared too. The cells themselves are spelled out in CatalogInTheJetFormat; this test is
  // about which rows show and in what order.
  for (const jet::Table& table : forge::CatalogJetDatabase(contents, marks).tables) {
    ExpectTable(read, table, jet::RowsReadWithFlagsReversed(table));
  }
}

// Name supplies the last part of each test's name, so it must return a different string for each
// tool, made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Tools, JetReadBack, ::testing::Values(JetTool::kMdbExport, JetTool::kMdbReader), Name);

// ---- The index definitions, as libmdb's mdb_read_indices reads them ---------

struct ReadIndex {
  std::string name;
  Strings columns;  // a leading '-' for a descending column
  bool primary = false, unique = false;
  // Compares the columns as an ordered list, so an index with the right columns in the wrong
  // order, or with the wrong direction, is unequal.
  bool operator==(const ReadIndex&) const = default;
};

// GoogleTest prints a mismatch through this, for example as "ByName (-Name Id )". It finds the
// operator because it is in the same namespace as ReadIndex.
std::ostream& operator<<(std::ostream& out, const ReadIndex& i) {
  out << i.name << (i.primary ? " primary" : "") << (i.unique ? " unique" : "") << " (";
  for (const std::string& c : i.columns) out << c << " ";
  return out << ")";
}

// Opens the file, finds the table, and loads its columns before its indexes, because the keys are
// turned into names through the column list. A failure is recorded and gives an empty list. Names
// are copied into strings, so the result outlives the libmdb handle.
std::vector<ReadIndex> LibmdbIndexes(const std::filesystem::path& file, const std::string& table_name) {
  std::vector<ReadIndex> indexes;
  MdbHandle* mdb = mdb_open(file.c_str(), MDB_NOFLAGS);
  if (mdb == nullptr) {
    ADD_FAILURE() << "libmdb cannot open " << file;
    return indexes;
  }
  // The library call takes a plain char pointer, so it gets a copy that may be written to.
  std::string name = table_name;
  MdbTableDef* table = mdb_read_table_by_name(mdb, name.data(), MDB_TABLE);
  if (table == nullptr || mdb_read_columns(table) == nullptr) {
    ADD_FAILURE() << "libmdb cannot read " << table_name;
  } else {
    mdb_read_indices(table);
    for (unsigned i = 0; i < table->num_idxs; ++i) {
      auto* index = static_cast<MdbIndex*>(g_ptr_array_index(table->indices, i));
      ReadIndex read{index->name, {}, index->index_type == 1, (index->flags & MDB_IDX_UNIQUE) != 0};
      for (unsigned k = 0; k < index->num_keys; ++k) {
        // Key column numbers count from 1, while the column array counts from 0.
        auto* column = static_cast<MdbColumn*>(g_ptr_array_index(table->columns, index->key_col_num[k] - 1));
        read.columns.push_back((index->key_col_order[k] == MDB_DESC ? "-" : "") + std::string(column->name));
      }
      indexes.push_back(std::move(read));
    }
  }
  // The table definition is released before the handle it was read through, on the path where its
  // columns could not be read as well.
  if (table != nullptr) mdb_free_tabledef(table);
  mdb_close(mdb);
  return indexes;
}

TEST(JetIndexDefinitions, ReadByLibmdbWithTheirColumnsAndFlags) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / "t.mdb";
  const jet::Table wide = Wide();
  jet::WriteDatabase(file, Of({AllTypes(), wide}));
  EXPECT_EQ(LibmdbIndexes(file, "AllTypes"), (std::vector<ReadIndex>{{"PrimaryKey", {"Id"}, true, true},
                                                                    {"ByName", {"-Name", "Id"}, false, false},
                                                                    {"ByCode", {"Code"}, false, true}}));
  // Past the definition's first page.
  EXPECT_EQ(LibmdbIndexes(file, "Wide"),
            (std::vector<ReadIndex>{{"PrimaryKey", {wide.columns[0].name}, true, true},
                                    {"Second", {"-" + wide.columns[119].name, wide.columns[1].name}, false, false},
                                    {"Third", {wide.columns[60].name}, false, true}}));
}

TEST(JetIndexDefinitions, EveryCatalogTableHasItsPrimaryKey) {
  TempDir dir;
  const std::filesystem::path file = dir.path() / catalog::kCatalogFileName;
  forge::WriteCatalog(file, SmallCatalog(), {forge::CatalogFormat::kJet, {}});
  const std::map<std::string, std::string> keys = {{"KestrelFileDefinitions", "DefinitionID"},
                                                   {"LogicalMap", "MapID"},
                                                   {"LogicalIndexDefinition", "KeyFile"},
                                                   {"LogicalIndex", "IndexRowID"},
                                                   {"LogicalRelations", "RelationID"}};
  for (const auto& [table, key] : keys) {
    // Compares the whole list, so each table must have exactly this one index. The indexes named
    // in SmallCatalog are rows of LogicalIndex and do not appear here.
    EXPECT_EQ(LibmdbIndexes(file, table), (std::vector<ReadIndex>{{catalog::kPrimaryKey, {key}, true, true}})) << table;
  }
}

// ---- Bytes on the pages --------------------------------------------------------

TEST(JetText, CompressedOnlyWhereShorterAndEveryCharacterFitsInAByte) {
  struct Case {
    std::string text;
    std::string stored;
  };
  // Compressed text is a two-byte mark and then one byte per character: "ABC" takes 5 bytes
  // instead of 6, whereas "AB" would take 4 either way and stays plain. Texts with zero bytes are
  // given with their length, since a plain literal would end at the first zero. The mark is a
  // literal of its own because its hex escape would otherwise swallow the letters A to F after it.
  const Case cases[] = {
      {"", ""},
      {"A", std::string("A\0", 2)},
      {"AB", std::string("A\0B\0", 4)},                          // as long compressed: plain
      {"ABC", "\xFF\xFE" "ABC"},
      {"CLIÉNT", "\xFF\xFE" "CLI\xC9NT"},                         // Latin-1 compresses
      {"5€", std::string("5\0\xAC\x20", 4)},                      // U+20AC needs its high byte
      {"ab€cd", std::string("a\0b\0\xAC\x20" "c\0d\0", 10)},      // one such character keeps it all plain
  };
  for (const Case& c : cases) {
    EXPECT_EQ(jet::StoredText(jet::ToUcs2(c.text, "test"), true), c.stored) << c.text;
  }
  // With compression not allowed, even a text that would get shorter is stored at two bytes per
  // character.
  EXPECT_EQ(jet::StoredText(jet::ToUcs2("ABC", "test"), false), std::string("A\0B\0C\0", 6));
  EXPECT_THROW(jet::ToUcs2("\xC3", "test"), std::invalid_argument);          // cut short
  EXPECT_THROW(jet::ToUcs2("\xF0\x9F\x98\x80", "test"), std::invalid_argument);  // beyond U+FFFF
}

// The two top bits of a row-offset entry, and the bytes it points to: a row or, for a moved row,
// the four-byte pointer to its new place.
struct Entry {
  std::uint16_t flags;
  std::string bytes;
};

// The row-offset entries of a table's data pages, in scan order.
std::vector<Entry> Entries(const std::string& file, const jet::TablePages& table) {
  std::vector<Entry> entries;
  auto u16 = [&](std::size_t at) {
    // Low byte first. The casts keep bytes from 0x80 up from turning negative and spoiling the
    // high byte.
    return static_cast<std::uint16_t>(static_cast<unsigned char>(file[at]) | static_cast<unsigned char>(file[at + 1]) << 8);
  };
  for (std::uint32_t page : table.data) {
    const std::size_t base = page * jet::kPageSize;
    // Rows are packed from the end of the page towards its start, so the first row ends at the
    // page's end and each later one where the row before it starts. That is why end is carried
    // through every entry, whatever its flags.
    std::size_t end = jet::kPageSize;
    for (std::size_t i = 0; i < u16(base + 12); ++i) {
      // The row count is at byte 12 of the page and the entries follow from byte 14, two bytes
      // each.
      const std::uint16_t offset = u16(base + 14 + 2 * i);
      const std::size_t start = offset & 0x0FFF;
      entries.push_back({static_cast<std::uint16_t>(offset & 0xC000), file.substr(base + start, end - start)});
      end = start;
    }
  }
  return entries;
}

// A reader that honours the flags reads the same row bytes, in the same order,
// from a lived-in table as from the table written without marks.
TEST(JetLivedIn, PointersOfMovedRowsLeadToTheirRowsAndDeletedRowsAreSkipped) {
  jet::Table lived = Lived(600);
  // Without long values, whose places differ from file to file.
  for (jet::Row& row : lived.rows) row[3] = Null{};
  // The deleted rows lose their memos too, among them the one of 300 characters.
  for (jet::DeletedRow& row : lived.lived_in.deleted) row.row[3] = Null{};
  // Copied after the memos are gone, so the two tables differ in their marks alone.
  jet::Table plain = lived;
  plain.lived_in = {};
  jet::FilePages lived_pages, plain_pages;
  const std::string lived_file = jet::DatabaseBytes(Of({lived}), &lived_pages);
  const std::string plain_file = jet::DatabaseBytes(Of({plain}), &plain_pages);

  std::vector<std::string> expected;
  for (const Entry& e : Entries(plain_file, plain_pages.tables.back())) expected.push_back(e.bytes);
  // Guards the final comparison, which would also hold for two empty lists.
  ASSERT_EQ(expected.size(), 600u);

  const std::vector<Entry> entries = Entries(lived_file, lived_pages.tables.back());
  std::vector<std::string> honoured;
  std::size_t deleted = 0;
  for (const Entry& e : entries) {
    // Covers deleted rows and the new places of moved rows alike; the latter are reached through
    // their pointers, so a scan must pass over them.
    if (e.flags == 0x8000) {
      ++deleted;
      continue;
    }
    if (e.flags != 0x4000) {
      honoured.push_back(e.bytes);
      continue;
    }
    ASSERT_EQ(e.bytes.size(), 4u);
    const std::uint32_t row = static_cast<unsigned char>(e.bytes[0]);
    std::uint32_t page = 0;
    // The first byte is the row number and the other three the page, low byte first, so the loop
    // runs from the highest down: 02 34 12 00 means row 2 on page 0x1234.
    for (int k = 3; k >= 1; --k) page = page << 8 | static_cast<unsigned char>(e.bytes[k]);
    const auto& data = lived_pages.tables.back().data;
    ASSERT_NE(std::find(data.begin(), data.end(), page), data.end()) << "not a data page of the table: " << page;
    const std::size_t base = page * jet::kPageSize;
    auto u16 = [&](std::size_t at) {
      return static_cast<std::uint16_t>(static_cast<unsigned char>(lived_file[at]) |
                                        static_cast<unsigned char>(lived_file[at + 1]) << 8);
    };
    const std::uint16_t offset = u16(base + 14 + 2 * row);
    // Without the flag at the new place, a scan would read the row there and again through its
    // pointer.
    EXPECT_EQ(offset & 0xC000, 0x8000) << "a new home a scan would read";
    // The same packing rule as in Entries, for a single row: row 0 ends at the page's end, another
    // where the row before it starts.
    const std::size_t end = row == 0 ? jet::kPageSize : u16(base + 14 + 2 * (row - 1)) & 0x0FFF;
    // Added where the pointer stands, not where the bytes lie, which gives the moved row its
    // original place in the order.
    honoured.push_back(lived_file.substr(base + (offset & 0x0FFF), end - (offset & 0x0FFF)));
  }
  EXPECT_EQ(deleted, 3u + 4u);  // three deleted rows, four new homes
  EXPECT_TRUE(honoured == expected);
}

// ---- Descriptions the format cannot hold ---------------------------------------

TEST(JetWriter, RefusesWhatTheFormatCannotHold) {
  struct Case {
    const char* what;
    std::function<void(jet::Database&)> change;
    const char* message;
  };
  // Each change breaks one rule in a valid database. AllTypes has 7 rows, so a moved row may be 0
  // to 6 and 7 is refused, while a deleted row may also stand at 7, after the last, and 8 is the
  // first refused. "ALLTYPES" and "flag" count as duplicates because names are compared without
  // regard to case.
  const Case cases[] = {
      {"a Long out of range", [](jet::Database& db) { db.tables[0].rows[0][3] = Int(INT64_C(1) << 31); }, "out of range"},
      {"a Byte below 0", [](jet::Database& db) { db.tables[0].rows[0][1] = Int(-1); }, "out of range"},
      {"text for a number", [](jet::Database& db) { db.tables[0].rows[0][2] = Str("7"); }, "not an integer"},
      {"NULL Yes/No", [](jet::Database& db) { db.tables[0].rows[0][0] = Null{}; }, "holds no NULL"},
      {"text too long", [](jet::Database& db) { db.tables[0].rows[0][7] = Str("ABCDEFGHIJK"); }, "too long"},
      {"binary too long", [](jet::Database& db) { db.tables[0].rows[0][9] = Bytes{std::string(17, 'b')}; }, "too long"},
      {"a cell short", [](jet::Database& db) { db.tables[0].rows[0].pop_back(); }, "11 cells for 12 columns"},
      {"no UTF-8", [](jet::Database& db) { db.tables[0].rows[0][8] = Str("\xFF"); }, "not UTF-8"},
      {"a row wider than a page",  // 20 plain texts of 202 bytes
       [](jet::Database& db) {
         jet::Table& t = db.tables[1];
         t.columns = {};
         t.rows = {{}};
         for (int i = 0; i < 20; ++i) {
           t.columns.push_back({"T" + std::to_string(i), Type::kText, 255});
           // The euro sign keeps each text plain: 101 characters take 202 bytes, and 20 of them
           // 4040. What the row stores besides its texts takes it past 4080. Without the sign each
           // text would compress to 102 bytes and the row would fit.
           t.rows[0].push_back(Str(std::string(100, 'x') + "€"));
         }
       },
       "more than the 4080 a page holds"},
      {"an index on no column", [](jet::Database& db) { db.tables[0].indexes[1].columns[0].column = "Nope"; }, "no column Nope"},
      {"two primary indexes", [](jet::Database& db) { db.tables[0].indexes[2].primary = true; }, "one primary index"},
      {"eleven index columns",
       [](jet::Database& db) { db.tables[0].indexes[0].columns.assign(11, {"Id"}); }, "1 to 10 columns"},
      {"a table twice", [](jet::Database& db) { db.tables[1].name = "ALLTYPES"; }, "there twice"},
      {"a system name", [](jet::Database& db) { db.tables[1].name = "MSysMine"; }, "system tables"},
      {"a column twice", [](jet::Database& db) { db.tables[0].columns[1].name = "flag"; }, "there twice"},
      {"Text without a size", [](jet::Database& db) { db.tables[0].columns[7].size = 0; }, "between 1 and 255"},
      {"a moved row past the end", [](jet::Database& db) { db.tables[0].lived_in.moved = {7}; }, "not a row"},
      {"a row moved twice", [](jet::Database& db) { db.tables[0].lived_in.moved = {1, 1}; }, "moved twice"},
      {"a deleted row past the end",
       [](jet::Database& db) { db.tables[0].lived_in.deleted = {{8, db.tables[0].rows[0]}}; }, "past the last row"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that one change cannot cause or hide the refusal of the next.
    jet::Database db = Of({AllTypes(), Empty()});
    c.change(db);
    try {
      jet::DatabaseBytes(db);
      ADD_FAILURE() << c.what << ": written";
    } catch (const std::invalid_argument& e) {
      // Looks for the expected words, so that a refusal for some other reason does not pass for
      // the right one.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
    }
  }
  // The SQLite format takes no marks: even an empty entry for a table that exists is refused.
  EXPECT_THROW(forge::WriteCatalog(TempDir().path() / "c.db", SmallCatalog(), {forge::CatalogFormat::kSqlite, {{"LogicalMap", {}}}}),
               std::invalid_argument);
  // Marks for a table that the catalog does not have are refused and not silently dropped.
  EXPECT_THROW(forge::CatalogJetDatabase(SmallCatalog(), {{"NoSuchTable", {}}}), std::invalid_argument);
}

}  // namespace
}  // namespace kestrel::testing
