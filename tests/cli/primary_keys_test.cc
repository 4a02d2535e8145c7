// The demo's export as the tools people open a SQLite file with see it:
// every table's key is the catalog's primary index, its columns in order, in
// SQLite's own table information and in Debian's sqlite-utils.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "forge/demo_installation.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace kestrel::cli {
namespace {

using Keys = std::map<std::string, std::vector<std::string>>;  // table -> key columns

// Each table's PRIMARY KEY as sqlite-utils reports it (Table.pks), read with
// the Python that the Debian package is installed for.
constexpr const char* kSqliteUtilsKeys =
    "import sqlite_utils, sys\n"
    "for table in sqlite_utils.Database(sys.argv[1]).tables:\n"
    "    print(table.name + '=' + ','.join(table.pks))\n";

TEST(PrimaryKeys, EveryTableOfTheDemoHasTheCatalogsPrimaryIndexAsItsKey) {
  testing::TempDir dir;
  forge::DemoInstallation demo = forge::WriteDemoInstallation(dir.path() / "demo", 300, 3);
  const std::filesystem::path target = dir.path() / "demo.db";
  auto run = testing::RunCommand({KESTREL_EXPLORER_BINARY, "--config", demo.config.string(), "--home",
                                  demo.home.string(), "--unc-root", demo.unc_root.string(), "export", "--all",
                                  "--target", target.string(), "--no-progress"},
                                 {"HOME=" + dir.path().string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;

  Keys expected;
  for (const forge::DemoTable& table : demo.tables) {
    for (const forge::DemoIndex& index : table.indexes) {
      if (index.primary) expected[table.name] = index.columns;
    }
  }
  ASSERT_EQ(expected.size(), demo.tables.size());

  Keys in_sqlite;
  auto db = catalog::Database::Open(target);
  for (const auto& [table, columns] : expected) {
    auto info = db->Prepare("SELECT name FROM pragma_table_info(?1) WHERE pk > 0 ORDER BY pk");
    info.Bind(1, table);
    while (info.Step()) in_sqlite[table].push_back(catalog::AsText(info.Column(0)));
  }
  EXPECT_EQ(in_sqlite, expected);

  auto tool = testing::RunCommand({"/usr/bin/python3", "-c", kSqliteUtilsKeys, target.string()});
  ASSERT_EQ(tool.exit_code, 0) << tool.err;
  Keys in_tool;
  std::istringstream lines(tool.out);
  for (std::string line; std::getline(lines, line);) {
    const std::string table = line.substr(0, line.find('='));
    if (!expected.count(table)) continue;  // the export table, keyed by its rowid
    std::istringstream columns(line.substr(line.find('=') + 1));
    for (std::string column; std::getline(columns, column, ',');) in_tool[table].push_back(column);
  }
  EXPECT_EQ(in_tool, expected);
}

}  // namespace
}  // namespace kestrel::cli
