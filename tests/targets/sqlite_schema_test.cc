// The SQLite target's schema: tables and indexes grouped from consecutive
// catalog rows, the table's key, and the target file's replacement.
#include <gtest/gtest.h>

#include "catalog/database.h"
#include "catalog/definition_catalog.h"
#include "forge/catalog_writer.h"
#include "support/recording_front_end.h"
#include "support/temp_dir.h"
#include "targets/sqlite/sqlite_schema.h"

namespace kestrel::sqlite {
namespace {

class BuildTarget : public ::testing::Test {
 protected:
  void Build() {
    forge::WriteCatalog(dir.path() / catalog::kCatalogFileName, spec);
    catalog_db = catalog::Database::Open(dir.path() / catalog::kCatalogFileName);
    build = BuildTargetDatabase(dir.path() / "target.db", *catalog_db);
  }
  // The objects built from the catalog (the export table, which every target has, aside).
  std::vector<std::string> Objects() {
    // An index that SQLite makes itself has a NULL sql, and || with NULL gives NULL, so coalesce
    // keeps such a row's type and name. Ordering by rowid lists objects as they were created.
    auto s = build.target->Prepare(
        "SELECT type || ' ' || name || ' ' || coalesce(sql, '') FROM sqlite_master WHERE name <> 'kestrel_export' "
        "ORDER BY rowid");
    std::vector<std::string> out;
    while (s.Step()) out.push_back(catalog::AsText(s.Column(0)));
    return out;
  }

  // Declared first and so destroyed last: both databases below are closed before the directory
  // object goes.
  testing::TempDir dir;
  forge::CatalogSpec spec;
  std::unique_ptr<catalog::Database> catalog_db;
  SchemaBuild build;
};

TEST_F(BuildTarget, TablesAndIndexesFromConsecutiveRows) {
  // The type letter picks the declared type: U gives INTEGER, C gives TEXT and J gives DATE. The
  // text length is not the catalog's own: 12 becomes TEXT(18) here, and 4 becomes TEXT(6) in the
  // key test.
  spec.fields = {{"T1", "K", "U", 4, 1, 0}, {"T1", "Name", "C", 12, 5, 0}, {"T2", "When", "J", 2, 1, 0}};
  // The three flags are primary, unique and descending. The two ByName rows follow one another and
  // share table and name, so they become one index on Name DESC, then K.
  spec.indexes = {{"T1", "PrimaryKey", "K", true, false, false},
                  {"T1", "ByName", "Name", false, false, true},
                  {"T1", "ByName", "K", false, false, false},
                  {"T2", "Unique", "When", false, true, false}};
  Build();
  EXPECT_TRUE(build.problems.empty());
  // SQLite applies a new page size only while a database is still empty or when it is vacuumed, so
  // it has to be set before the first table is made.
  auto page = build.target->Prepare("PRAGMA page_size");
  ASSERT_TRUE(page.Step());
  EXPECT_EQ(catalog::AsInteger(page.Column(0)), kTargetPageSize);
  // Both tables come before the indexes. PrimaryKey is missing from the indexes because it became
  // T1's constraint. Index names share one namespace in a SQLite database, so the table prefix
  // lets two tables each have a ByName.
  EXPECT_EQ(Objects(), (std::vector<std::string>{
                           "table T1 CREATE TABLE \"T1\" (\"K\" INTEGER NOT NULL, \"Name\" TEXT(18), "
                           "CONSTRAINT \"PrimaryKey\" PRIMARY KEY (\"K\"))",
                           "table T2 CREATE TABLE \"T2\" (\"When\" DATE)",
                           "index T1.ByName CREATE INDEX \"T1.ByName\" ON \"T1\" (\"Name\" DESC, \"K\")",
                           "index T2.Unique CREATE UNIQUE INDEX \"T2.Unique\" ON \"T2\" (\"When\")"}));
}

// The primary index is the table's PRIMARY KEY, under the catalog's name: one
// whole-number column in ascending order is the rowid, any other key has an
// index of its own. Of two primary indexes the first is the key.
TEST_F(BuildTarget, ThePrimaryIndexIsTheTablesKey) {
  struct Case {
    const char* what;
    std::vector<forge::IndexRow> indexes;
    const char* table_sql;
    std::optional<std::string> rowid;  // the column that is the rowid
    std::vector<std::string> key;      // pragma_table_info's key columns, in key order
    std::vector<std::string> problems;
  };
  // The descending case is written on the column on purpose: SQLite does not treat INTEGER PRIMARY
  // KEY DESC there as the rowid, but would do so for a table constraint PRIMARY KEY ("N" DESC).
  // Key columns become NOT NULL, while a key that fails on a missing column leaves the table
  // without one.
  const std::vector<Case> cases = {
      {"a whole number", {{"T", "PrimaryKey", "N", true, false, false}},
       "CREATE TABLE \"T\" (\"N\" INTEGER NOT NULL, \"Code\" TEXT(6), \"When\" DATE, "
       "CONSTRAINT \"PrimaryKey\" PRIMARY KEY (\"N\"))",
       "N", {"N"}, {}},
      {"a whole number, descending", {{"T", "PrimaryKey", "N", true, false, true}},
       "CREATE TABLE \"T\" (\"N\" INTEGER NOT NULL CONSTRAINT \"PrimaryKey\" PRIMARY KEY DESC, \"Code\" TEXT(6), "
       "\"When\" DATE)",
       std::nullopt, {"N"}, {}},
      {"text", {{"T", "ByCode", "Code", true, false, false}},
       "CREATE TABLE \"T\" (\"N\" INTEGER, \"Code\" TEXT(6) NOT NULL, \"When\" DATE, "
       "CONSTRAINT \"ByCode\" PRIMARY KEY (\"Code\"))",
       std::nullopt, {"Code"}, {}},
      {"two columns in the catalog's order",
       {{"T", "PrimaryKey", "When", true, false, true}, {"T", "PrimaryKey", "N", true, false, false}},
       "CREATE TABLE \"T\" (\"N\" INTEGER NOT NULL, \"Code\" TEXT(6), \"When\" DATE NOT NULL, "
       "CONSTRAINT \"PrimaryKey\" PRIMARY KEY (\"When\" DESC, \"N\"))",
       std::nullopt, {"When", "N"}, {}},
      {"two primary indexes",
       {{"T", "A", "Code", true, false, false}, {"T", "B", "N", true, false, false}},
       "CREATE TABLE \"T\" (\"N\" INTEGER, \"Code\" TEXT(6) NOT NULL, \"When\" DATE, "
       "CONSTRAINT \"A\" PRIMARY KEY (\"Code\"))",
       std::nullopt, {"Code"}, {"T: the index B is primary as well; the key is A, and B a unique index"}},
      {"a primary index on a missing column",
       {{"T", "PrimaryKey", "Nope", true, false, false}},
       "CREATE TABLE \"T\" (\"N\" INTEGER, \"Code\" TEXT(6), \"When\" DATE)",
       std::nullopt, {}, {"T: index PrimaryKey not created: no such column: Nope (index PrimaryKey of T)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, since the catalog and target file names are the same every
    // time.
    testing::TempDir here;
    spec.fields = {{"T", "N", "U", 4, 1, 0}, {"T", "Code", "C", 4, 5, 0}, {"T", "When", "J", 2, 9, 0}};
    spec.indexes = c.indexes;
    forge::WriteCatalog(here.path() / catalog::kCatalogFileName, spec);
    auto catalog_db = catalog::Database::Open(here.path() / catalog::kCatalogFileName);
    SchemaBuild made = BuildTargetDatabase(here.path() / "target.db", *catalog_db);
    EXPECT_EQ(made.problems, c.problems);
    auto sql = made.target->Prepare("SELECT sql FROM sqlite_master WHERE name = 'T'");
    ASSERT_TRUE(sql.Step());
    EXPECT_EQ(catalog::AsText(sql.Column(0)), c.table_sql);
    EXPECT_EQ(made.target->RowidKeyColumn("T"), c.rowid);
    std::vector<std::string> key;
    // pk is a column's position in the key counted from 1, and 0 outside it. For the two-column
    // case When has 1 and N has 2, so the order is the key's and not the table's, where N comes
    // first.
    auto info = made.target->Prepare("SELECT name FROM pragma_table_info('T') WHERE pk > 0 ORDER BY pk");
    while (info.Step()) key.push_back(catalog::AsText(info.Column(0)));
    EXPECT_EQ(key, c.key);
    // The second primary index is a unique index.
    if (c.indexes.size() == 2 && c.indexes[1].index == "B") {
      // Just B is returned: the index SQLite makes for the text key A is not counted.
      auto indexes = made.target->Indexes("T");
      ASSERT_EQ(indexes.size(), 1u);
      EXPECT_EQ(indexes[0].name, "B");
      EXPECT_TRUE(indexes[0].unique);
    }
  }
}

TEST_F(BuildTarget, RowsThatCannotBeBuiltAreListedAndLeftOut) {
  // SQLite compares column names without regard to case, so k clashes with K. The first definition
  // stays and the later one is dropped.
  spec.fields = {{"T1", "K", "U", 4, 1, 0}, {"T1", "Odd", "Q", 1, 5, 0}, {"T1", "k", "A", 1, 5, 0},
                 {"T1", std::nullopt, "A", 1, 5, 0}};
  // Nope is no column of T1, and T9 has no field rows and therefore no table. Problems with fields
  // are listed before those with indexes.
  spec.indexes = {{"T1", "ByMissing", "Nope", false, false, false}, {"T9", "Elsewhere", "K", false, false, false}};
  Build();
  ASSERT_EQ(build.problems.size(), 5u);
  EXPECT_EQ(build.problems[0], "T1: field Odd has the unknown type \"Q\" and was left out");
  EXPECT_EQ(build.problems[1], "T1: the duplicate field k was left out");
  EXPECT_EQ(build.problems[2], "T1: a field definition without a name or type was left out");
  EXPECT_NE(build.problems[3].find("ByMissing not created"), std::string::npos);
  EXPECT_EQ(build.problems[4], "T9: index Elsewhere names a table that was not created");
  // A rejected field costs only itself: T1 is still made with the column that was valid.
  EXPECT_EQ(build.target->ColumnNames("T1"), (std::vector<std::string>{"K"}));
}

TEST_F(BuildTarget, EmptyCatalogGivesAnEmptyDatabase) {
  Build();
  EXPECT_TRUE(Objects().empty());
  EXPECT_TRUE(build.problems.empty());
  // But for the export table, empty until a transfer writes into it.
  EXPECT_TRUE(build.target->HasTable("kestrel_export"));
}

TEST(TargetFile, AnExistingFileIsReplacedAndAFailureIsSaid) {
  testing::TempDir dir;
  testing::RecordingFrontEnd front;
  // The contents are no database, and the file is removed all the same.
  auto existing = dir.WriteFile("old.db", "old contents");
  EXPECT_TRUE(PrepareTargetFile(existing, front));
  EXPECT_FALSE(std::filesystem::exists(existing));
  EXPECT_TRUE(PrepareTargetFile(dir.path() / "new.db", front));  // nothing to delete
  EXPECT_TRUE(front.messages.empty());

  // A directory at the target path makes the call return false, with one critical message that
  // names the full path.
  auto folder = dir.MakeDir("busy.db");
  EXPECT_FALSE(PrepareTargetFile(folder, front));
  ASSERT_EQ(front.messages.size(), 1u);
  EXPECT_EQ(front.messages[0].text, "Could not Create file: " + folder.string());
  EXPECT_EQ(front.messages[0].icon, engine::MessageIcon::kCritical);
}

}  // namespace
}  // namespace kestrel::sqlite
