#include "platform/durable_rename.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "support/temp_dir.h"

namespace kestrel::platform {
namespace {

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(DurableRename, TheNewFileTakesTheOldOnesPlaceOrNothingChanges) {
  testing::TempDir dir;
  const auto target = dir.WriteFile("export.db", "yesterday");
  const auto partial = dir.WriteFile("export.db.partial", "tonight");
  EXPECT_FALSE(DurableRename(partial, target));
  EXPECT_EQ(Slurp(target), "tonight");
  EXPECT_FALSE(std::filesystem::exists(partial));

  // A file that is not there: the error, and the target as it was.
  EXPECT_EQ(DurableRename(dir.path() / "gone.partial", target), std::errc::no_such_file_or_directory);
  EXPECT_EQ(Slurp(target), "tonight");
  // A folder in the target's place is not replaced by a file.
  const auto folder = dir.MakeDir("folder.db");
  const auto other = dir.WriteFile("folder.db.partial", "x");
  EXPECT_TRUE(DurableRename(other, folder));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
  EXPECT_EQ(Slurp(other), "x");
}

}  // namespace
}  // namespace kestrel::platform
