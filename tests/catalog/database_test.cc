// The database layer: record sets by index and seek, edits, selections with
// bound values, schema with quoted names.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "catalog/database.h"
#include "catalog/definition_catalog.h"
#include "support/temp_dir.h"

namespace kestrel::catalog {
namespace {

// The tests run against a real SQLite file in a temporary directory, created anew for each test
// with the catalog's schema and three key rows. Record sets opened from the database are moved by
// index order or by Seek and read by column name or place, while prepared statements serve to
// check what was stored. Failures are expected as DatabaseError, except for a refused insert,
// which comes back as a result code. The schema test builds a second database of its own, and the
// conversion test needs none.
class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = Database::Create(dir.path() / "t.db");
    db->Execute(kCatalogSchemaSql);
    // The rows go in as ZKEY, akey, MKEY, an order that is neither the byte order (MKEY, ZKEY,
    // akey) nor the order without regard to case (akey, MKEY, ZKEY), so a test can tell the three
    // apart.
    db->Execute(
        "INSERT INTO LogicalIndexDefinition VALUES ('ZKEY','z','U',1,9,2,0,0),('akey','a','I',100,900,2,5000,9000),"
        "('MKEY','m','U',3,4,1,0,0)");
  }
  testing::TempDir dir;
  // Declared after dir and therefore destroyed before it: the database is closed before its
  // directory is removed.
  std::unique_ptr<Database> db;
};

TEST_F(DatabaseTest, CreateRefusesAnExistingFileAndOpenAMissingOne) {
  // SetUp has already created t.db, so creating it again must fail rather than empty it.
  EXPECT_THROW(Database::Create(dir.path() / "t.db"), DatabaseError);
  EXPECT_THROW(Database::Open(dir.path() / "none.db"), DatabaseError);
  std::FILE* f = std::fopen((dir.path() / "junk.db").c_str(), "w");
  std::fputs("this is not a database, not at all, it is text", f);
  // Closing flushes the buffered text to disk; before that, Open could find an empty file.
  std::fclose(f);
  EXPECT_THROW(Database::Open(dir.path() / "junk.db"), DatabaseError);
}

TEST_F(DatabaseTest, TableRecordSetInIndexOrderWithSeek) {
  auto rs = db->OpenTable(kLogicalIndexDefinition);
  EXPECT_EQ(AsText(rs->Field(0)), "ZKEY");  // insertion order before an index is chosen
  rs->SetIndex(kPrimaryKey);
  std::vector<std::string> order;
  for (rs->MoveFirst(); !rs->EOF_(); rs->MoveNext()) order.push_back(AsText(rs->Field("keyfile")));
  EXPECT_EQ(order, (std::vector<std::string>{"akey", "MKEY", "ZKEY"}));  // without regard to case

  rs->Seek("=", std::string("AKEY"));
  ASSERT_FALSE(rs->NoMatch());
  EXPECT_EQ(*AsInteger(rs->Field(kStartValueColumn)), 100);
  // overrideEnd comes before overrideStart in the table, so the row's 5000 is the end and its 9000
  // the start; mixing up the two places would give 5000 here.
  EXPECT_EQ(*AsInteger(rs->Field(kOverrideStartColumn)), 9000);
  rs->Seek("=", std::string("NOPE"));
  EXPECT_TRUE(rs->NoMatch());
  EXPECT_THROW(rs->SetIndex("NoSuchIndex"), DatabaseError);
}

TEST_F(DatabaseTest, FieldErrors) {
  auto rs = db->OpenTable(kLogicalIndexDefinition);
  try {
    rs->Field("NoSuchColumn");
    FAIL();
  } catch (const DatabaseError& e) {
    EXPECT_EQ(e.number(), kItemNotFound);
  }
  // The table has eight columns, at places 0 to 7, so 8 is the first place past the end.
  EXPECT_THROW(rs->Field(8), DatabaseError);
  EXPECT_THROW(rs->SetField("overrideEnd", std::int64_t{1}), DatabaseError);  // not in edit mode
}

TEST_F(DatabaseTest, ClearOverridesWritesEveryRow) {
  auto rs = db->OpenTable(kLogicalIndexDefinition);
  ClearOverrides(*rs);
  // Only akey starts with overrides other than 0; the count reaches 3 when its row is cleared and
  // the other two are left at 0.
  Statement check = db->Prepare("SELECT count(*) FROM LogicalIndexDefinition WHERE overrideStart = 0 AND overrideEnd = 0");
  ASSERT_TRUE(check.Step());
  EXPECT_EQ(*AsInteger(check.Column(0)), 3);
}

TEST_F(DatabaseTest, SelectionBindsTheValue) {
  // A doubled apostrophe is one apostrophe in SQL, so the stored names are O'BRIEN, x' OR '1'='1
  // and o'brien.
  db->Execute("INSERT INTO LogicalMap (MapID, TableName) VALUES (1, 'O''BRIEN'), (2, 'x'' OR ''1''=''1'), (3, 'o''brien')");
  auto rs = db->OpenSelection(kLogicalMap, "TableName", std::string("O'BRIEN"));
  EXPECT_EQ(rs->RecordCount(), 2u);  // the apostrophe is a value; letter case does not matter
  // Pasted into the SQL text, this value would make the condition true for all three rows; as a
  // bound value it equals just the one name.
  auto injected = db->OpenSelection(kLogicalMap, "TableName", std::string("x' OR '1'='1"));
  EXPECT_EQ(injected->RecordCount(), 1u);
}

TEST_F(DatabaseTest, SchemaWithNamesThatNeedQuoting) {
  auto target = Database::Create(dir.path() / "target.db");
  // The table name holds quotes and a semicolon, one column a semicolon, and another is an SQL
  // keyword; unquoted, each would break the statement or change its meaning.
  TableDef table{"Odd \"Name\"; DROP TABLE x", {{"Key", ColumnType::kLong, std::nullopt},
                                                 {"semi;colon", ColumnType::kText, 10},
                                                 {"when", ColumnType::kDate, std::nullopt}}};
  target->AppendTableDef(table);
  IndexDef primary{kPrimaryKey, true, false, {{"Key", false}}};
  IndexDef by_text{"by \"text\"", false, false, {{"semi;colon", true}, {"when", false}}};
  target->AppendIndex(table.name, primary);
  target->AppendIndex(table.name, by_text);
  EXPECT_TRUE(target->HasTable(table.name));
  EXPECT_EQ(target->ColumnNames(table.name), (std::vector<std::string>{"Key", "semi;colon", "when"}));
  auto indexes = target->Indexes(table.name);
  ASSERT_EQ(indexes.size(), 2u);
  EXPECT_EQ(indexes[0].name, kPrimaryKey);
  EXPECT_TRUE(indexes[0].unique);
  EXPECT_FALSE(indexes[1].unique);
  // The descending flag of the first column has to reach the SQL of the index.
  EXPECT_NE(indexes[1].sql.find("DESC"), std::string::npos);

  IndexDef missing{"bad", false, true, {{"nosuch", false}}};
  EXPECT_THROW(target->AppendIndex(table.name, missing), DatabaseError);
  // SQLite compares column names without regard to case, so "a" and "A" are the same column twice.
  EXPECT_THROW(target->AppendTableDef({"dup", {{"a", ColumnType::kLong, {}}, {"A", ColumnType::kLong, {}}}}),
               DatabaseError);

  Statement insert = target->Prepare("INSERT INTO " + QuoteIdentifier(table.name) + " VALUES (?1, ?2, ?3)");
  insert.BindInt(1, 7);
  insert.BindTextStatic(2, "a value longer than ten");
  insert.BindTextStatic(3, "2026-12-18");
  EXPECT_EQ(insert.StepForInsert(), SQLITE_OK);
  // A statement has to be reset before it can be stepped again; the second run then sends key 7
  // once more.
  insert.Reset();
  EXPECT_NE(insert.StepForInsert(), SQLITE_OK);  // the primary index refuses the same key
  Statement read = target->Prepare("SELECT \"semi;colon\" FROM " + QuoteIdentifier(table.name));
  ASSERT_TRUE(read.Step());
  EXPECT_EQ(AsText(read.Column(0)), "a value longer than ten");  // a declared size refuses nothing
}

TEST(DatabaseValues, Conversions) {
  // Blanks around a number are ignored and a real counts when it is whole. 2.5 is not rounded and
  // "12ab" is not cut to 12: both give no value, as null does.
  EXPECT_EQ(AsInteger(Value{std::string(" 42 ")}), 42);
  EXPECT_EQ(AsInteger(Value{2.0}), 2);
  EXPECT_FALSE(AsInteger(Value{2.5}));
  EXPECT_FALSE(AsInteger(Value{std::string("12ab")}));
  EXPECT_FALSE(AsInteger(Value{}));
  EXPECT_EQ(AsNumber(Value{std::string("1.5")}), 1.5);
  // Any number but 0 is true, and Access stores Yes as -1; null counts as false.
  EXPECT_TRUE(AsBool(Value{std::int64_t{-1}}));
  EXPECT_FALSE(AsBool(Value{}));
  EXPECT_EQ(QuoteIdentifier("a\"b"), "\"a\"\"b\"");
}

}  // namespace
}  // namespace kestrel::catalog
