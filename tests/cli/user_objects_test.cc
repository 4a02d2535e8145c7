// What the user added to the SQLite file goes through the nightly runs of
// the command line: a view of PARTS_MASTER that reads each night's rows, a
// table of their own with its rows and a trigger, an index of their own on
// PARTS_MASTER. One that cannot be kept leaves the file as it was and says
// why, as a refused put-in-place does (exit 1).
#include <gtest/gtest.h>

#include <fstream>

#include "catalog/database.h"
#include "forge/demo_installation.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace kestrel::cli {
namespace {

using testing::RunCommand;

std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class UserObjectsNightly : public ::testing::Test {
 protected:
  UserObjectsNightly() : demo(Demo(60)) {}

  // The installation as it is tonight: `records` parts.
  forge::DemoInstallation Demo(std::int64_t records) const {
    return forge::WriteDemoInstallation(dir.path() / "demo", records, 3, forge::DemoRows::kCountOnly);
  }
  testing::CommandResult Night() const {
    return RunCommand({KESTREL_EXPLORER_BINARY, "--config", demo.config.string(), "--home", demo.home.string(),
                       "--unc-root", demo.unc_root.string(), "export", "--all", "--target", Target().string(),
                       "--overwrite", "--no-progress"},
                      {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir.path() / "xdg").string()});
  }
  std::filesystem::path Target() const { return dir.path() / "target.db"; }
  void User(const std::string& sql) const { catalog::Database::Open(Target())->Execute(sql); }
  std::vector<std::string> Rows(const std::string& sql) const {
    auto db = catalog::Database::Open(Target());
    auto s = db->Prepare(sql);
    std::vector<std::string> rows;
    while (s.Step()) {
      std::string row;
      for (int i = 0; i < s.ColumnCount(); ++i) row += (i ? "|" : "") + catalog::AsText(s.Column(i));
      rows.push_back(row);
    }
    return rows;
  }

  testing::TempDir dir;
  forge::DemoInstallation demo;
};

TEST_F(UserObjectsNightly, TheirViewTableTriggerAndIndexSurviveEachNight) {
  auto first = Night();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  User(
      "CREATE VIEW parts_priced AS SELECT PART_ID, LIST_PRICE FROM PARTS_MASTER;"
      "CREATE TABLE part_notes (part_id INTEGER, note TEXT, stamp TEXT);"
      "CREATE TRIGGER part_notes_stamped AFTER INSERT ON part_notes "
      "  BEGIN UPDATE part_notes SET stamp = 'noted' WHERE rowid = new.rowid; END;"
      "INSERT INTO part_notes (part_id, note) VALUES (1, 'recount'), (2, 'reorder');"
      "UPDATE part_notes SET stamp = 'checked' WHERE part_id = 2;"
      "CREATE INDEX parts_by_bin ON PARTS_MASTER (BIN_LOCATION);");
  for (const std::int64_t records : {80, 90}) {
    SCOPED_TRACE(records);
    demo = Demo(records);
    auto r = Night();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("partial export"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(Target().string() + ".partial"));
    EXPECT_EQ(Rows("SELECT type, name, tbl_name FROM sqlite_schema WHERE name IN "
                   "('parts_priced', 'part_notes', 'part_notes_stamped', 'parts_by_bin') ORDER BY type"),
              (std::vector<std::string>{"index|parts_by_bin|PARTS_MASTER", "table|part_notes|part_notes",
                                        "trigger|part_notes_stamped|part_notes", "view|parts_priced|parts_priced"}));
    // The rows as the user left them: the trigger did not fire on the copy.
    EXPECT_EQ(Rows("SELECT part_id, note, stamp FROM part_notes ORDER BY part_id"),
              (std::vector<std::string>{"1|recount|noted", "2|reorder|checked"}));
    EXPECT_EQ(Rows("SELECT count(*) FROM parts_priced"),
              (std::vector<std::string>{std::to_string(demo.Table("PARTS_MASTER").written)}));
    EXPECT_EQ(Rows("SELECT count(*) FROM kestrel_export WHERE status <> 'complete'"), (std::vector<std::string>{"0"}));
  }
  User("INSERT INTO part_notes (part_id, note) VALUES (3, 'new');");
  EXPECT_EQ(Rows("SELECT stamp FROM part_notes WHERE part_id = 3"), (std::vector<std::string>{"noted"}));
}

// A view of a column the user added to PARTS_MASTER: the export makes the
// table anew without it, so the view cannot be kept, and the file stays.
TEST_F(UserObjectsNightly, AViewThatCannotBeKeptKeepsTheFileAsItWas) {
  auto first = Night();
  ASSERT_EQ(first.exit_code, 0) << first.err;
  User(
      "ALTER TABLE PARTS_MASTER ADD COLUMN MY_SHELF TEXT;"
      "CREATE VIEW shelves AS SELECT PART_ID, MY_SHELF FROM PARTS_MASTER;");
  const std::string before = Slurp(Target());
  demo = Demo(80);
  auto r = Night();
  EXPECT_EQ(r.exit_code, 1) << r.err;
  const std::string target = Target().string();
  EXPECT_NE(r.err.find("The export could not take the place of " + target + ": its view \"shelves\" cannot be made "
                       "in the new export: no such column: MY_SHELF. " + target + " is as it was; the export is in " +
                       target + ".partial"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("The target failed"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("partial export " + target + ".partial: "), std::string::npos) << r.out;
  EXPECT_TRUE(Slurp(Target()) == before) << "the file changed";
  // The partial file holds tonight's export, without the view.
  auto partial = catalog::Database::Open(target + ".partial");
  auto s = partial->Prepare("SELECT (SELECT count(*) FROM PARTS_MASTER), (SELECT count(*) FROM sqlite_schema WHERE "
                            "name = 'shelves')");
  ASSERT_TRUE(s.Step());
  EXPECT_EQ(catalog::AsInteger(s.Column(0)), demo.Table("PARTS_MASTER").written);
  EXPECT_EQ(catalog::AsInteger(s.Column(1)), 0);
}

}  // namespace
}  // namespace kestrel::cli
