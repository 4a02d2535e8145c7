// What a user added to the SQLite file survives the next export: their
// tables with their rows, their indexes, views and triggers are made in the
// new file before it takes the file's place, and what the export made is
// made anew from tonight's catalog. An object that cannot be made leaves the
// file as it was.
#include <gtest/gtest.h>

#include <fstream>

#include "catalog/database.h"
#include "catalog/definition_catalog.h"
#include "forge/catalog_writer.h"
#include "support/temp_dir.h"
#include "targets/sqlite/sqlite_schema.h"
#include "targets/sqlite/sqlite_target.h"

namespace kestrel::sqlite {
namespace {

// PARTS (K, Name, Qty) keyed by K with an index ByName; `extra` adds a table
// OLD with an index ByX, `qty` keeps the column Qty, `notes` adds a table NOTES.
forge::CatalogSpec Catalog(bool qty = true, bool extra = false, bool notes = false) {
  forge::CatalogSpec spec;
  spec.fields = {{"PARTS", "K", "U", 4, 1, 0}, {"PARTS", "Name", "C", 12, 5, 0}};
  if (qty) spec.fields.push_back({"PARTS", "Qty", "U", 4, 17, 0});
  spec.indexes = {{"PARTS", "PrimaryKey", "K", true, false, false}, {"PARTS", "ByName", "Name", false, false, false}};
  if (extra) {
    spec.fields.push_back({"OLD", "X", "U", 4, 1, 0});
    spec.indexes.push_back({"OLD", "ByX", "X", false, false, false});
    spec.indexes.push_back({"PARTS", "ByQty", "Qty", false, false, false});
  }
  if (notes) spec.fields.push_back({"NOTES", "N", "U", 4, 1, 0});
  return spec;
}

std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class UserObjects : public ::testing::Test {
 protected:
  std::filesystem::path File() const { return dir.path() / "target.db"; }
  std::filesystem::path Partial() const { return dir.path() / "target.db.partial"; }

  // One night: `spec` exported into the file, built aside, with parts 1 to
  // `parts` in PARTS; what PutInPlace says. `made` is what the export made.
  std::string Night(const forge::CatalogSpec& spec, int parts) {
    forge::WriteCatalog(dir.path() / catalog::kCatalogFileName, spec);
    auto catalog_db = catalog::Database::Open(dir.path() / catalog::kCatalogFileName);
    std::filesystem::remove(Partial());
    SchemaBuild build = BuildTargetDatabase(Partial(), *catalog_db);
    EXPECT_TRUE(build.problems.empty());
    SqliteTarget target(std::move(build.target), File(), true);
    target.database().Execute(
        "WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " + std::to_string(parts) +
        ") INSERT INTO PARTS (K, Name) SELECT k, 'part ' || k FROM n");
    target.Close();
    made = Objects(Partial());
    return target.PutInPlace();
  }
  // What the user does with the file.
  void User(const std::string& sql) { catalog::Database::Open(File())->Execute(sql); }

  // The rows of `sql` in `file`, each as its values joined with "|".
  static std::vector<std::string> Rows(const std::filesystem::path& file, const std::string& sql) {
    auto db = catalog::Database::Open(file);
    auto s = db->Prepare(sql);
    std::vector<std::string> rows;
    while (s.Step()) {
      std::string row;
      for (int i = 0; i < s.ColumnCount(); ++i) row += (i ? "|" : "") + catalog::AsText(s.Column(i));
      rows.push_back(row);
    }
    return rows;
  }
  // "type name" of every object, in the order they were made.
  static std::vector<std::string> Objects(const std::filesystem::path& file) {
    return Rows(file, "SELECT type || ' ' || name FROM sqlite_schema WHERE name NOT LIKE 'sqlite_autoindex%' "
                      "ORDER BY rowid");
  }

  testing::TempDir dir;
  std::vector<std::string> made;
};

TEST_F(UserObjects, TheirTablesRowsIndexesViewsAndTriggersSurviveEachNight) {
  ASSERT_EQ(Night(Catalog(), 3), "");
  User(
      "CREATE TABLE notes (id INTEGER PRIMARY KEY AUTOINCREMENT, part INTEGER, note TEXT NOT NULL, "
      "  shout TEXT GENERATED ALWAYS AS (upper(note)));"
      "CREATE INDEX notes_by_part ON notes (part);"
      "CREATE TABLE log (what TEXT);"
      "CREATE TRIGGER notes_logged AFTER INSERT ON notes BEGIN INSERT INTO log VALUES ('note ' || new.id); END;"
      "CREATE TRIGGER parts_logged AFTER INSERT ON PARTS BEGIN INSERT INTO log VALUES ('part ' || new.K); END;"
      "INSERT INTO notes (part, note) VALUES (1, 'check'), (2, 'reorder'), (3, 'gone');"
      "DELETE FROM notes WHERE id = 3;"
      "CREATE INDEX parts_by_qty ON PARTS (Qty);"
      "CREATE VIEW parts_noted AS SELECT p.K, n.note FROM PARTS p LEFT JOIN notes n ON n.part = p.K;"
      "CREATE VIRTUAL TABLE notes_text USING fts5(body);"
      "INSERT INTO notes_text VALUES ('reorder the brake pads');");
  for (const int parts : {5, 7}) {
    SCOPED_TRACE(parts);
    ASSERT_EQ(Night(Catalog(), parts), "");
    EXPECT_FALSE(std::filesystem::exists(Partial()));
    // The export's objects, then the user's by kind (tables, indexes, views,
    // triggers): made after kestrel_export, the next night tells them apart.
    EXPECT_EQ(Objects(File()), (std::vector<std::string>{
                                   "table PARTS", "index PARTS.ByName", "table kestrel_export", "table notes",
                                   "table sqlite_sequence", "table log", "table notes_text", "table notes_text_data",
                                   "table notes_text_idx", "table notes_text_content", "table notes_text_docsize",
                                   "table notes_text_config", "index notes_by_part", "index parts_by_qty",
                                   "view parts_noted", "trigger notes_logged", "trigger parts_logged"}));
    EXPECT_EQ(Rows(File(), "SELECT id, part, note, shout FROM notes ORDER BY id"),
              (std::vector<std::string>{"1|1|check|CHECK", "2|2|reorder|REORDER"}));
    // The triggers fired on neither the export's rows nor the copy.
    EXPECT_EQ(Rows(File(), "SELECT what FROM log"), (std::vector<std::string>{"note 1", "note 2", "note 3"}));
    // The view reads tonight's rows.
    EXPECT_EQ(Rows(File(), "SELECT max(K), count(*) FROM parts_noted"),
              (std::vector<std::string>{std::to_string(parts) + "|" + std::to_string(parts)}));
    EXPECT_EQ(Rows(File(), "SELECT count(*) FROM notes_text WHERE notes_text MATCH 'brake'"),
              (std::vector<std::string>{"1"}));
  }
  // They work after: the counter did not forget the number 3 it gave out.
  User("INSERT INTO notes (part, note) VALUES (7, 'new'); INSERT INTO PARTS (K, Name) VALUES (100, 'extra');");
  EXPECT_EQ(Rows(File(), "SELECT what FROM log WHERE rowid > 3"), (std::vector<std::string>{"note 4", "part 100"}));
}

// What the export made and tonight's catalog no longer has goes: a table the
// catalog dropped, with its rows, and an index named TABLE.INDEX, even one
// the user made. The user's index of another name stays.
TEST_F(UserObjects, WhatTheCatalogNoLongerMakesIsNotCarried) {
  ASSERT_EQ(Night(Catalog(true, true), 2), "");
  User(
      "INSERT INTO OLD VALUES (1);"
      "CREATE INDEX \"PARTS.Mine\" ON PARTS (Qty, Name);"
      "CREATE INDEX mine_by_name ON PARTS (Name, K);"
      "CREATE TABLE scratch (x); INSERT INTO scratch VALUES ('kept');");
  ASSERT_EQ(Night(Catalog(true, false), 2), "");
  EXPECT_EQ(Objects(File()), (std::vector<std::string>{"table PARTS", "index PARTS.ByName", "table kestrel_export",
                                                       "table scratch", "index mine_by_name"}));
  EXPECT_EQ(Rows(File(), "SELECT x FROM scratch"), (std::vector<std::string>{"kept"}));
}

// A user's object that cannot be made in tonight's file: the file stays as
// it was, the export is in the partial file without any of the user's
// objects, and the message names the object and why.
TEST_F(UserObjects, AnObjectThatCannotBeMadeLeavesTheFileAsItWas) {
  const struct Case {
    const char* what;
    std::string user;
    forge::CatalogSpec tonight;
    std::string why;
  } cases[] = {
      {"a view of a column no longer there", "CREATE VIEW stock AS SELECT K, Qty FROM PARTS;", Catalog(false),
       "its view \"stock\" cannot be made in the new export: no such column: Qty"},
      {"a trigger on a table no longer there", "CREATE TRIGGER old_gone AFTER DELETE ON OLD BEGIN SELECT 1; END;",
       Catalog(true, false), "its trigger \"old_gone\" cannot be made in the new export: no such table: main.OLD"},
      {"a trigger that writes a column no longer there",
       "CREATE TABLE log (what); "
       "CREATE TRIGGER qty_logged AFTER UPDATE ON PARTS BEGIN INSERT INTO log VALUES (new.Qty); END;",
       Catalog(false), "its trigger \"qty_logged\" cannot be made in the new export: no such column: new.Qty"},
      {"a view's trigger that writes a column no longer there",
       "CREATE VIEW named AS SELECT K, Name FROM PARTS; CREATE TRIGGER named_insert INSTEAD OF INSERT ON named "
       "BEGIN INSERT INTO PARTS (K, Name, Qty) VALUES (new.K, new.Name, 0); END;",
       Catalog(false), "its trigger \"named_insert\" cannot be made in the new export: table PARTS has no column named Qty"},
      {"an index of an exported table on a column no longer there", "CREATE INDEX by_qty ON PARTS (Qty);",
       Catalog(false), "its index \"by_qty\" cannot be made in the new export: no such column: Qty"},
      {"a table of the user's that the catalog now makes", "CREATE TABLE NOTES (N, why); INSERT INTO NOTES VALUES (1, 2);",
       Catalog(true, false, true), "its table \"NOTES\" cannot be made in the new export: table NOTES already exists"},
      {"a view of the name of a table the catalog now makes", "CREATE VIEW notes AS SELECT K FROM PARTS;",
       Catalog(true, false, true), "its view \"notes\" cannot be made in the new export: table notes already exists"},
      {"a unique index that tonight's rows break", "CREATE UNIQUE INDEX one_word ON PARTS (substr(Name, 1, 4));",
       Catalog(), "its index \"one_word\" cannot be made in the new export: UNIQUE constraint failed: index 'one_word'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(File());
    ASSERT_EQ(Night(Catalog(true, true), 1), "");
    // Objects the user could keep, made before the one that cannot be.
    User("CREATE TABLE keep (x); INSERT INTO keep VALUES (1); CREATE VIEW keep_view AS SELECT * FROM keep;" + c.user);
    const std::string before = Slurp(File());
    EXPECT_EQ(Night(c.tonight, 2), "The export could not take the place of " + File().string() + ": " + c.why + ". " +
                                       File().string() + " is as it was; the export is in " + Partial().string());
    EXPECT_TRUE(Slurp(File()) == before) << "the file changed";
    EXPECT_EQ(Objects(Partial()), made);
  }
}

// A file that is no SQLite database, or a database no export made, is
// replaced as it is; one that cannot be read is a failure of the target.
TEST_F(UserObjects, OtherFilesAreReplacedAndAnUnreadableOneFails) {
  dir.WriteFile("target.db", "a file of the user's, not a database");
  ASSERT_EQ(Night(Catalog(), 1), "");
  EXPECT_EQ(Objects(File()), made);
  {
    auto own = catalog::Database::Create(dir.path() / "own.db");
    own->Execute("CREATE TABLE mine (x); INSERT INTO mine VALUES (1); CREATE VIEW mine_view AS SELECT x FROM mine;");
  }
  std::filesystem::rename(dir.path() / "own.db", File());
  ASSERT_EQ(Night(Catalog(), 1), "");
  EXPECT_EQ(Objects(File()), made);

  // A previous export whose schema page is damaged.
  std::string damaged = Slurp(File());
  damaged.replace(100, 8, 8, '\xFF');
  dir.WriteFile("target.db", damaged);
  try {
    Night(Catalog(), 1);
    ADD_FAILURE() << "no failure";
  } catch (const exporter::TargetError& e) {
    EXPECT_EQ(e.kind(), exporter::TargetError::Kind::kInputOutput) << e.what();
  }
  EXPECT_TRUE(Slurp(File()) == damaged) << "the file changed";
  EXPECT_TRUE(std::filesystem::exists(Partial()));
}

// A table kept from a previous file that is no database: nothing to keep, and no failure.
TEST_F(UserObjects, NothingIsKeptFromAFileThatIsNoDatabase) {
  dir.WriteFile("target.db", "a file of the user's, not a database");
  forge::WriteCatalog(dir.path() / catalog::kCatalogFileName, Catalog());
  auto catalog_db = catalog::Database::Open(dir.path() / catalog::kCatalogFileName);
  SqliteTarget target(BuildTargetDatabase(Partial(), *catalog_db).target, File(), true);
  EXPECT_EQ(target.KeepPrevious("PARTS"), std::nullopt);
}

}  // namespace
}  // namespace kestrel::sqlite
