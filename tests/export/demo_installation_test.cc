// The demo writer itself: a seed and a record count always give the same
// installation, the catalog uses every field type letter, and the record
// count is bounded. What the files hold is checked by exporting them
// (end_to_end_test.cc).
#include "forge/demo_installation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "catalog/catalog_loader.h"
#include "catalog/database.h"
#include "catalog/definition_catalog.h"
#include "support/temp_dir.h"

namespace kestrel::forge {
namespace {

// Every file below `root` by its relative path, with its bytes.
std::map<std::string, std::string> FilesBelow(const std::filesystem::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[std::filesystem::relative(entry.path(), root).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

TEST(DemoInstallation, ASeedAlwaysGivesTheSameInstallation) {
  testing::TempDir dir;
  DemoInstallation a = WriteDemoInstallation(dir.path() / "a", 120, 42);
  DemoInstallation b = WriteDemoInstallation(dir.path() / "b", 120, 42);
  DemoInstallation c = WriteDemoInstallation(dir.path() / "c", 120, 43);
  auto files_a = FilesBelow(a.root);
  EXPECT_TRUE(files_a == FilesBelow(b.root));
  for (std::size_t i = 0; i < a.tables.size(); ++i) EXPECT_TRUE(a.tables[i].rows == b.tables[i].rows) << a.tables[i].name;

  auto files_c = FilesBelow(c.root);
  const std::string parts = "unc/SRV01/VALDLNK/DATA/PM01DB";
  ASSERT_TRUE(files_a.count(parts));
  EXPECT_TRUE(files_a[parts] != files_c[parts]);
  EXPECT_FALSE(a.Table("PARTS_MASTER").rows == c.Table("PARTS_MASTER").rows);
  // The configuration, terminal map and catalog do not depend on the seed.
  for (const char* same : {"tyrCatalog.ini", "unc/SRV01/VALDLNK/ttymap", "home/MasterFileInformation.mdb"}) {
    EXPECT_TRUE(files_a[same] == files_c[same]) << same;
  }
}

// The other tables keep their data whatever the size of the large one (the
// price history follows the first parts only).
TEST(DemoInstallation, TheRecordCountChangesOnlyTheLargeTables) {
  testing::TempDir dir;
  DemoInstallation small = WriteDemoInstallation(dir.path() / "small", 40, 5);
  DemoInstallation large = WriteDemoInstallation(dir.path() / "large", 400, 5);
  EXPECT_EQ(small.Table("PARTS_MASTER").rows.size(), 40u);
  // The first parts are the same ones.
  const auto& few = small.Table("PARTS_MASTER").rows;
  EXPECT_TRUE(std::equal(few.begin(), few.end(), large.Table("PARTS_MASTER").rows.begin()));
  EXPECT_EQ(large.Table("PARTS_MASTER").rows.size(), 400u);
  for (std::size_t i = 0; i < small.tables.size(); ++i) {
    if (small.tables[i].name == kDemoLargeTable) continue;
    EXPECT_TRUE(small.tables[i].rows == large.tables[i].rows) << small.tables[i].name;
  }
  // Counting only gives the same counts without the rows.
  DemoInstallation counted = WriteDemoInstallation(dir.path() / "counted", 400, 5, DemoRows::kCountOnly);
  for (std::size_t i = 0; i < large.tables.size(); ++i) {
    EXPECT_TRUE(counted.tables[i].rows.empty());
    EXPECT_EQ(counted.tables[i].written, large.tables[i].written);
    EXPECT_EQ(counted.tables[i].read, large.tables[i].read);
  }
}

TEST(DemoInstallation, TheCatalogUsesEveryFieldTypeLetter) {
  testing::TempDir dir;
  DemoInstallation demo = WriteDemoInstallation(dir.path(), 10, 1);
  // The catalog is an Access file: read as the program reads it.
  EXPECT_EQ(catalog::DetectCatalogFormat(demo.home / catalog::kCatalogFileName), catalog::CatalogFormat::kJet);
  auto db = catalog::LoadCatalog(demo.home / catalog::kCatalogFileName);
  // Text compares without regard to case there, as in Jet; the letters are told apart by their bytes.
  auto s = db->Prepare("SELECT DISTINCT FieldType COLLATE BINARY FROM KestrelFileDefinitions");
  std::set<std::string> letters;
  while (s.Step()) letters.insert(catalog::AsText(s.Column(0)));
  EXPECT_EQ(letters, (std::set<std::string>{"A", "B", "C", "D", "I", "J", "L", "M", "m", "P", "R", "U", "W", "X", "Y", "Z"}));
}

TEST(DemoInstallation, ARecordCountOutsideItsLimitsIsRefused) {
  testing::TempDir dir;
  EXPECT_THROW(WriteDemoInstallation(dir.path(), -1, 1), std::invalid_argument);
  EXPECT_THROW(WriteDemoInstallation(dir.path(), kDemoMaxRecords + 1, 1), std::invalid_argument);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace kestrel::forge
