// The catalog read into memory: the file's tables, columns in the file's
// order, text compared without regard to case, PrimaryKey order; the file
// never written; and each way a catalog can be unusable, named.
#include <gtest/gtest.h>

#include "catalog/catalog_loader.h"
#include "catalog/definition_catalog.h"
#include "forge/catalog_writer.h"
#include "support/temp_dir.h"

namespace kestrel::catalog {
namespace {

// A small catalog is written to a temporary SQLite file, sometimes altered there with plain SQL,
// and then loaded through LoadCatalog, whose result is either a database in memory or a
// CatalogError. The contents built here are the good starting point of the tests; the spelling of
// names differs in case between tables on purpose, so that lookups must ignore it. Every change to
// a file has to come before the load, since the loaded copy and the file are separate from then
// on. The failure tests compare the whole error text, including the file's path.
forge::CatalogSpec SmallSpec() {
  forge::CatalogSpec spec;
  spec.fields = {{"CUSTOMER", "CustNo", "U", 3, 1, 0}, {"CUSTOMER", "Name", "A", 10, 4, 0}};
  forge::MapRow map;
  map.table = "CUSTOMER";
  map.key_index = "CUSTIX";
  map.data_files[0] = "CUST";
  spec.map = {map};
  forge::KeyRow key;
  key.key_file = "custix";  // another case than LogicalMap's
  key.description = "Customer";
  key.data_type = "U";
  key.start = 1;
  key.end = 900;
  key.size = 3;
  key.override_start = 5000;
  key.override_end = 9000;
  spec.keys = {key};
  spec.indexes = {{"customer", "PrimaryKey", "CustNo", true, false, false}};
  return spec;
}

// Reads in binary mode, so that two results can be compared byte for byte with no newline
// translation.
std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CatalogLoaderTest : public ::testing::Test {
 protected:
  // Writes to the same path on each call and so replaces a catalog that an earlier step damaged.
  std::filesystem::path Write(const forge::CatalogSpec& spec = SmallSpec()) {
    forge::WriteCatalog(file, spec);
    return file;
  }
  // Changes the SQLite catalog behind the loader's back.
  void Alter(const std::string& sql) { Database::Open(file)->Execute(sql); }
  // Gives the error text, or "(loaded)" when nothing was thrown, so that a catalog accepted by
  // mistake fails the comparison with a readable value. Only CatalogError is caught; another
  // exception type escapes and fails the test.
  std::string LoadError() {
    try {
      LoadCatalog(file);
    } catch (const CatalogError& e) {
      return e.what();
    }
    return "(loaded)";
  }

  testing::TempDir dir;
  // Must stay below dir: members are initialized in the order of declaration, and this path is
  // built from dir.
  std::filesystem::path file = dir.path() / kCatalogFileName;
};

TEST_F(CatalogLoaderTest, HoldsTheFilesTablesInMemoryAndNeverWritesTheFile) {
  Write();
  // Taken before the first load, so that a write during loading would show up as well as one made
  // by ClearOverrides.
  const std::string before = Slurp(file);
  auto memory = LoadCatalog(file);
  EXPECT_TRUE(memory->path().empty());  // in memory

  // Columns in the file's order, so that those read by place keep their places.
  EXPECT_EQ(memory->ColumnNames(kLogicalIndexDefinition),
            (std::vector<std::string>{"KeyFile", "KeyFieldDescription", "DataType", "StartValue", "EndValue", "Size",
                                      "overrideEnd", "overrideStart"}));
  auto keys = memory->OpenTable(kLogicalIndexDefinition);
  keys->SetIndex(kPrimaryKey);
  // The key file is found whatever its case, as Jet compares.
  keys->Seek("=", std::string("CUSTIX"));
  ASSERT_FALSE(keys->NoMatch());
  EXPECT_EQ(AsInteger(keys->Field(kOverrideStartColumn)), 5000);
  ClearOverrides(*keys);
  // Puts the record set back on a known row before reading, whatever row ClearOverrides ended on.
  keys->MoveFirst();
  EXPECT_EQ(AsInteger(keys->Field("overrideStart")), 0);
  // The index row is stored under "customer", so finding one row for "CUSTOMER" shows that
  // selections ignore case too.
  EXPECT_EQ(memory->OpenSelection(kLogicalIndex, "TableName", std::string("CUSTOMER"))->RecordCount(), 1u);

  // Only the copy changed: the file is as it was, byte for byte.
  EXPECT_EQ(Slurp(file), before);
  // A fresh load still sees the 5000 of the file, although the first copy now holds 0.
  EXPECT_EQ(AsInteger(LoadCatalog(file)->OpenTable(kLogicalIndexDefinition)->Field("overrideStart")), 5000);
}

TEST_F(CatalogLoaderTest, RowsComeInPrimaryKeyOrder) {
  forge::CatalogSpec spec = SmallSpec();
  spec.fields.push_back({"CUSTOMER", "Balance", "M", 4, 14, 2});
  Write(spec);
  // The file's rows out of their key order: the key decides.
  Alter("UPDATE KestrelFileDefinitions SET DefinitionID = 10 - DefinitionID");
  auto memory = LoadCatalog(file);
  auto fields = memory->OpenTable(kFileDefinitions);
  fields->SetIndex(kPrimaryKey);
  std::vector<std::string> names;
  for (fields->MoveFirst(); !fields->EOF_(); fields->MoveNext()) names.push_back(AsText(fields->Field("FieldName")));
  EXPECT_EQ(names, (std::vector<std::string>{"Balance", "Name", "CustNo"}));
}

// A generated column is a column of the table: SELECT * gives its value, in
// its place, and an index may be on it.
TEST_F(CatalogLoaderTest, GeneratedColumnsAreCopiedInTheirPlaces) {
  Write();
  Alter("ALTER TABLE LogicalMap ADD COLUMN Code TEXT AS (lower(TableName));"
        "ALTER TABLE LogicalMap ADD COLUMN Last INTEGER; UPDATE LogicalMap SET Last = 7;"
        "DROP INDEX \"LogicalMap.PrimaryKey\"; CREATE UNIQUE INDEX \"LogicalMap.PrimaryKey\" ON LogicalMap (Code)");
  auto memory = LoadCatalog(file);
  auto map = memory->OpenTable(kLogicalMap);
  map->SetIndex(kPrimaryKey);
  ASSERT_FALSE(map->EOF_());
  EXPECT_EQ(AsText(map->Field("Code")), "customer");
  EXPECT_EQ(AsInteger(map->Field("Last")), 7);
}

TEST_F(CatalogLoaderTest, ATableThatIsNeverReadMayBeMissing) {
  Write();
  Alter("DROP TABLE LogicalRelations");
  auto memory = LoadCatalog(file);
  // The table is there in memory although the file has none, so code that asks for it by name
  // still finds it.
  EXPECT_TRUE(memory->HasTable(kLogicalRelations));
}

TEST_F(CatalogLoaderTest, EachUnusableCatalogIsNamedWithWhatIsWrong) {
  struct Case {
    std::string name;
    std::string sql;       // applied to a good catalog
    std::string message;   // after the file's path
  };
  const std::vector<Case> cases = {
      {"NoLogicalMap", "DROP TABLE LogicalMap", " has no table LogicalMap"},
      {"NoFieldDefinitions", "DROP TABLE KestrelFileDefinitions", " has no table KestrelFileDefinitions"},
      {"NoEndValue", "ALTER TABLE LogicalIndexDefinition DROP COLUMN EndValue",
       "The table LogicalIndexDefinition in # has no column EndValue"},
      {"NoKeyFieldDescription", "ALTER TABLE LogicalIndexDefinition DROP COLUMN KeyFieldDescription",
       "The table LogicalIndexDefinition in # has no column KeyFieldDescription"},
      {"NoStartingStatus", "ALTER TABLE LogicalMap DROP COLUMN StartingStatus",
       "The table LogicalMap in # has no column StartingStatus"},
      {"NoFieldSpecifier", "ALTER TABLE KestrelFileDefinitions DROP COLUMN FieldSpecifier",
       "The table KestrelFileDefinitions in # has no column FieldSpecifier"},
      {"NoDescendingFlag", "ALTER TABLE LogicalIndex DROP COLUMN Descending",
       "The table LogicalIndex in # has no column Descending"},
      {"TooFewPlacesInTheMap",
       "ALTER TABLE LogicalMap DROP COLUMN LogicalIndex; ALTER TABLE LogicalMap DROP COLUMN DataFile1;"
       "ALTER TABLE LogicalMap DROP COLUMN DataFile2; ALTER TABLE LogicalMap DROP COLUMN DataFile3;"
       "ALTER TABLE LogicalMap DROP COLUMN DataFile4",
       "The table LogicalMap in # has 6 columns, fewer than the 7 that the system reads by their places"},
      {"NoPrimaryKey", "DROP INDEX \"LogicalMap.PrimaryKey\"", "The table LogicalMap in # has no index PrimaryKey"},
      // SQLite takes "" for a name; an index on it reads back as no index.
      {"AKeyColumnWithoutAName", "ALTER TABLE LogicalMap RENAME COLUMN MapID TO \"\"",
       "The table LogicalMap in # has a column without a name: its column 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write();
    Alter(c.sql);
    std::string expected = c.message;
    if (auto at = expected.find('#'); at != std::string::npos) expected.replace(at, 1, file.string());
    else expected = file.string() + expected;
    EXPECT_EQ(LoadError(), expected);
  }
}

TEST_F(CatalogLoaderTest, AFileThatIsNoCatalogIsNamed) {
  // Nothing has been written yet in this test, so the path does not exist.
  EXPECT_EQ(LoadError(), "There is no catalog " + file.string());
  dir.WriteFile(kCatalogFileName, "Just some text, neither Jet nor SQLite, but long enough for a header.");
  EXPECT_EQ(LoadError(), file.string() + " is neither an Access (Jet) database nor a SQLite database");
  // The text file has to go first, because a directory cannot be created under a name that a file
  // holds.
  std::filesystem::remove(file);
  std::filesystem::create_directory(file);
  EXPECT_EQ(LoadError(), file.string() + " is not a file");
  std::filesystem::remove(file);
  // A SQLite file cut short after its header.
  Write();
  std::string bytes = Slurp(file);
  // 200 bytes keep SQLite's 100-byte header whole, so the file still looks like SQLite but lacks
  // most of its content. Only the path is checked below, not the wording.
  dir.WriteFile(kCatalogFileName, bytes.substr(0, 200));
  EXPECT_NE(LoadError().find(file.string()), std::string::npos);
}

}  // namespace
}  // namespace kestrel::catalog
