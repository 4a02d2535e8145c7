#include "platform/path_mapper.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrel::platform {
namespace {

namespace fs = std::filesystem;

// A share and a drive folder as they might lie on disk, with letter case
// that differs from what the business system's files write.
class PathMapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteFile("unc/VAL01/ValData/Company01/Customer.dat", "x");
    dir_.WriteFile("drive_x/Epc/Terminal.map", "x");
    mapper_ = PathMapper(unc_root(), {{'X', drive_x()}});
  }

  fs::path unc_root() const { return dir_.path() / "unc"; }
  fs::path drive_x() const { return dir_.path() / "drive_x"; }
  fs::path customer() const { return unc_root() / "VAL01/ValData/Company01/Customer.dat"; }

  testing::TempDir dir_;
  PathMapper mapper_;
};

TEST_F(PathMapperTest, MapsUncPathBelowUncRoot) {
  EXPECT_EQ(mapper_.Map("\\\\VAL01\\ValData\\Company01\\Customer.dat"), customer());
  EXPECT_EQ(mapper_.Map("\\\\VAL01\\ValData"), unc_root() / "VAL01/ValData");
  EXPECT_EQ(mapper_.Map("\\\\VAL01\\ValData\\"), unc_root() / "VAL01/ValData");
}

TEST_F(PathMapperTest, MatchesEveryComponentWithoutRegardToCase) {
  EXPECT_EQ(mapper_.Map("\\\\val01\\VALDATA\\company01\\CUSTOMER.DAT"), customer());
  EXPECT_EQ(mapper_.Map("x:\\epc\\TERMINAL.MAP"), drive_x() / "Epc/Terminal.map");
}

TEST_F(PathMapperTest, SkipsEmptyAndDotComponents) {
  EXPECT_EQ(mapper_.Map("\\\\VAL01\\ValData\\\\Company01\\.\\\\Customer.dat"), customer());
}

TEST_F(PathMapperTest, KeepsMissingComponentsAsWritten) {
  // The part that exists is still matched, so the caller's "not found"
  // message names the real folders.
  EXPECT_EQ(mapper_.Map("\\\\val01\\valdata\\Company02\\Customer.dat"),
            unc_root() / "VAL01/ValData/Company02/Customer.dat");
  EXPECT_EQ(mapper_.Map("\\\\Other\\Share\\a"), unc_root() / "Other/Share/a");
  // Below a file, not a folder.
  EXPECT_EQ(mapper_.Map("\\\\VAL01\\ValData\\Company01\\Customer.dat\\more"), customer() / "more");
}

TEST_F(PathMapperTest, MapsDrivePaths) {
  EXPECT_EQ(mapper_.Map("X:\\Epc\\Terminal.map"), drive_x() / "Epc/Terminal.map");
  EXPECT_EQ(mapper_.Map("X:\\"), drive_x());
  EXPECT_EQ(mapper_.Map("x:"), drive_x());
}

TEST_F(PathMapperTest, UnmappedDriveNamesTheSetting) {
  std::string why;
  EXPECT_EQ(mapper_.Map("q:\\Epc\\Terminal.map", &why), std::nullopt);
  EXPECT_EQ(why, "Drive Q: is not mapped: set key Q: of [Paths] in settings.ini");
}

class PathMapperRefusesTest : public PathMapperTest, public ::testing::WithParamInterface<std::string> {};

TEST_P(PathMapperRefusesTest, GivesNothingAndSaysWhy) {
  std::string why;
  EXPECT_EQ(mapper_.Map(GetParam(), &why), std::nullopt);
  EXPECT_FALSE(why.empty());
  EXPECT_EQ(mapper_.Map(GetParam()), std::nullopt);  // no `why` wanted
}

INSTANTIATE_TEST_SUITE_P(
    Paths, PathMapperRefusesTest,
    ::testing::Values(
        // Climbing out of the share, the drive or the UNC root.
        "\\\\VAL01\\ValData\\..\\..\\..\\etc\\passwd", "\\\\VAL01\\ValData\\Company01\\..\\Company01",
        "\\\\VAL01\\..\\ValData", "\\\\..\\VAL01\\ValData", "X:\\..\\unc\\VAL01",
        // '/' is no separator on Windows, so a component that holds one is no
        // name that could exist there; here it would climb or reach elsewhere.
        "\\\\VAL01\\ValData\\a/b", "\\\\VAL01\\ValData\\..\\/etc", "X:\\/etc\\passwd",
        std::string("\\\\VAL01\\ValData\\a\0b", 19),
        // No server or share.
        "\\\\\\VALDLNK\\", "\\\\VAL01", "\\\\VAL01\\", "\\\\VAL01\\\\ValData", "\\\\", "\\\\.\\pipe",
        // Relative, or relative to something this machine does not have.
        "", "Company01\\Customer.dat", "\\Company01\\Customer.dat", "X:Epc\\Terminal.map", "1:\\x",
        "/etc/passwd"));

TEST(PathMapperCaseTest, PrefersExactNameThenSmallestName) {
  testing::TempDir dir;
  dir.MakeDir("Share/Data");
  dir.MakeDir("Share/DATA");
  dir.MakeDir("Share/data");
  PathMapper mapper(dir.path(), {});
  EXPECT_EQ(mapper.Map("\\\\Share\\Data\\"), dir.path() / "Share/Data");
  EXPECT_EQ(mapper.Map("\\\\Share\\daTa\\"), dir.path() / "Share/DATA");
}

TEST(ResolveBelowTest, WalksComponentsBelowBase) {
  testing::TempDir dir;
  dir.WriteFile("Catalog/Defs/File.def", "x");
  EXPECT_EQ(ResolveBelow(dir.path(), "catalog\\DEFS\\file.def"), dir.path() / "Catalog/Defs/File.def");
  EXPECT_EQ(ResolveBelow(dir.path(), "\\Catalog\\\\.\\Defs\\"), dir.path() / "Catalog/Defs");
  EXPECT_EQ(ResolveBelow(dir.path(), ""), dir.path());
  EXPECT_EQ(ResolveBelow(dir.path(), "Catalog\\..\\..\\x"), std::nullopt);
  EXPECT_EQ(ResolveBelow(dir.path(), "Catalog/Defs"), std::nullopt);
}

}  // namespace
}  // namespace kestrel::platform
