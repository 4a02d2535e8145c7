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

namespace kestrel::platform {
namespace {

namespace fs = std::filesystem;

// A share with a link in each place a path can pass through, and a folder
// outside it that no share path may reach.
class PathMapperLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.WriteFile("unc/SRV/SHARE/DATA/FILE", "in");
    dir_.WriteFile("unc/SRV/OTHER/FILE", "other share");
    dir_.WriteFile("outside/FILE", "out");
    mapper_ = PathMapper(dir_.path() / "unc", {});
  }
  fs::path Share() const { return dir_.path() / "unc/SRV/SHARE"; }
  void Link(const fs::path& target, const std::string& below_share) const {
    fs::create_symlink(target, Share() / below_share);
  }

  testing::TempDir dir_;
  PathMapper mapper_;
};

TEST_F(PathMapperLinksTest, LinksThatLeadOutOfTheShareMakeThePathUnmappable) {
  const fs::path outside = dir_.path() / "outside";
  Link(outside / "FILE", "ABS");                       // a file, by an absolute link
  Link("../../../outside/FILE", "DATA/REL");           // a file, by a relative one
  Link(outside, "FOLDER");                             // a folder on the way
  Link("../OTHER/FILE", "SIBLING");                    // another share of the server
  Link(outside / "NOT_YET", "DANGLING");               // a file that could be created out there
  Link("ABS", "CHAIN");                                // a link inside that goes on to one out
  for (const char* path : {"\\\\SRV\\SHARE\\ABS", "\\\\SRV\\SHARE\\DATA\\REL", "\\\\SRV\\SHARE\\FOLDER\\FILE",
                           "\\\\SRV\\SHARE\\sibling", "\\\\SRV\\SHARE\\DANGLING", "\\\\SRV\\SHARE\\CHAIN"}) {
    std::string why;
    EXPECT_EQ(mapper_.Map(path, &why), std::nullopt) << path;
    EXPECT_NE(why.find("\"" + std::string(path) + "\" leads out of its share to "), std::string::npos) << why;
  }
}

TEST_F(PathMapperLinksTest, LinksInsideTheShareGiveTheResolvedPath) {
  Link("DATA", "ALIAS");
  Link("../DATA/FILE", "DATA/SAME");
  Link(Share() / "DATA" / "FILE", "ABSOLUTE_INSIDE");
  const fs::path file = Share() / "DATA/FILE";
  EXPECT_EQ(mapper_.Map("\\\\SRV\\SHARE\\alias\\file"), file);
  EXPECT_EQ(mapper_.Map("\\\\SRV\\SHARE\\DATA\\SAME"), file);
  EXPECT_EQ(mapper_.Map("\\\\SRV\\SHARE\\ABSOLUTE_INSIDE"), file);
  EXPECT_EQ(mapper_.Map("\\\\SRV\\SHARE\\ALIAS\\NEW"), Share() / "DATA/NEW");  // not there yet
}

TEST_F(PathMapperLinksTest, AShareThatIsItselfALinkIsItsOwnRoot) {
  // The share folder mounted elsewhere and linked into the UNC root.
  const fs::path mount = dir_.path() / "mount";
  dir_.WriteFile("mount/DATA/FILE", "x");
  fs::create_symlink(mount, dir_.path() / "unc/SRV/MOUNTED");
  fs::create_symlink(Share(), mount / "BACK");  // back to another share: out
  EXPECT_EQ(mapper_.Map("\\\\SRV\\MOUNTED\\DATA\\FILE"), mount / "DATA/FILE");
  EXPECT_EQ(mapper_.Map("\\\\SRV\\MOUNTED\\"), mount);
  EXPECT_EQ(mapper_.Map("\\\\SRV\\MOUNTED\\BACK\\DATA\\FILE"), std::nullopt);
}

TEST_F(PathMapperLinksTest, LinksThatLoopAreRefused) {
  Link("LOOP_B", "LOOP_A");
  Link("LOOP_A", "LOOP_B");
  std::string why;
  EXPECT_EQ(mapper_.Map("\\\\SRV\\SHARE\\LOOP_A", &why), std::nullopt);
  EXPECT_NE(why.find("cannot be followed"), std::string::npos) << why;
}

TEST_F(PathMapperLinksTest, DrivePathsFollowLinksWhereverTheyLead) {
  fs::create_symlink(dir_.path() / "outside", dir_.path() / "unc/SRV/SHARE/TO_OUTSIDE");
  PathMapper mapper(dir_.path() / "unc", {{'Q', Share()}});
  EXPECT_EQ(mapper.Map("Q:\\TO_OUTSIDE\\FILE"), dir_.path() / "outside/FILE");
}

}  // namespace
}  // namespace kestrel::platform
