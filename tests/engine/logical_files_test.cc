// Opening logical files by name: link table, directory entry, data file; and
// the LogicalFile argument rule.
#include <gtest/gtest.h>

#include <optional>

#include "support/engine_error.h"
#include "support/engine_fixture.h"

namespace kestrel::engine {
namespace {

// A 32-byte directory entry. Flags share bytes 7-8 of the name field: unless
// given, they are what the name (padded with zero bytes) holds there.
std::string Entry(std::string name, std::int32_t position, std::int32_t record_length, char type,
                  std::int32_t last_record, std::optional<std::int32_t> flags = std::nullopt) {
  name.resize(kDirectoryNameSize, '\0');
  // Flags are written over bytes 7-8, so passing 0 for a name longer than 6 would wipe its
  // letters. "OUTDATA" has A and a zero byte there, which makes 0x4100.
  const auto name_flags = static_cast<std::int32_t>(GetBigEndian(name, kDirectoryFlagsAt, 2));
  std::string bytes(DirectoryEntry::kSize, '\0');
  DirectoryEntry{std::move(name), flags.value_or(name_flags), position, record_length, std::string(1, type),
                 last_record}
      .Encode(BytesAt<DirectoryEntry::kSize>(bytes, 0, "test"));
  return bytes;
}

class LogicalFilesTest : public ::testing::Test {
 protected:
  // D01 is the prefix a short name gets: ARCUST is looked up as :D01:ARCUST.
  LogicalFilesTest() : f("SRV01", "D01") {
    // Several names share one directory file, so the entry's own name must pick the right one.
    // LOST is linked but gets no entry below.
    f.writer.WriteLinkFile({{":D01:ARCUST", "DATA:AR01DR"},
                            {":D02:GLMAST", "DATA:AR01DR"},
                            {":D01:SINVOI", "DATA:AR01DR"},
                            {":D01:SINVO0", "DATA:AR01DR"},
                            {":D01:NODATA", "DATA:ND01DR"},
                            {":D01:LOST", "DATA:AR01DR"},
                            {":D01:FAR", "DATA:AR01DR"}});
    std::string dir = Entry("ARCUST", 320, 100, 'L', 10) + Entry("GLMAST", 330, 64, 'L', 3) +
                      Entry("SINVOI", 340, 50, 'L', 2, 1) +  // name bytes "SINVOI" 00 01 00 00
                      Entry("SINVO0", 341, 50, 'L', 2) +
                      Entry("FAR", 0x7FFFFF, 100, 'L', 10);
    f.writer.WriteShareFile("DATA:AR01DR", dir);
    // 350 blocks reach past the highest real Position, 341; FAR points far beyond them.
    std::string data(350 * 512, '\0');
    f.writer.WriteShareFile("DATA:AR01DB", data);
    // The matching data file DATA:ND01DB is left out on purpose, for the test of a missing one.
    f.writer.WriteShareFile("DATA:ND01DR", Entry("NODATA", 0, 10, 'L', 1));
    engine = f.Start();
  }

  testing::EngineFixture f;
  std::unique_ptr<cBusinessBasic> engine;
};

TEST_F(LogicalFilesTest, OpensThroughLinkDirectoryAndDataFile) {
  LogicalFileRef file = engine->LogicalOpen("ARCUST");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->FileName, "ARCUST");
  EXPECT_EQ(file->FileType, "L");
  EXPECT_EQ(file->Position, 320);
  EXPECT_EQ(file->RecordLength, 100);
  EXPECT_EQ(file->LastRecord, 10);
  EXPECT_EQ(file->Flags, 0);
  EXPECT_FALSE(file->IsamPlus);
  ASSERT_NE(file->OpenFile, nullptr);
  // The data file's path comes from the directory file's name, with DR at the end turned into DB.
  EXPECT_EQ(file->OpenFile->Path, "\\\\SRV01\\VALDLNK\\DATA\\AR01DB");
  // Position counts blocks of 512 bytes: 320 * 512 = 163840, plus 5 records of 100 gives 164340.
  // Record 0 sits at the Position itself.
  EXPECT_EQ(file->RecordOffset(5), 164340);
  EXPECT_EQ(file->RecordOffset(0), 163840);
}

// A qualified name is looked up as given and kept whole in FileName, while its last part is what
// matches the directory entry.
TEST_F(LogicalFilesTest, QualifiedNamesAndShortNames) {
  LogicalFileRef gl = engine->LogicalOpen(":D02:GLMAST");
  ASSERT_NE(gl, nullptr);
  EXPECT_EQ(gl->FileName, ":D02:GLMAST");
  EXPECT_EQ(gl->Position, 330);
  EXPECT_EQ(engine->LogicalOpen("GLMAST"), nullptr);  // :D01:GLMAST has no link entry
  EXPECT_EQ(engine->LogicalOpen(""), nullptr);
}

TEST_F(LogicalFilesTest, ShortNameIsComparedExactlyButTheLinkTableIsNot) {
  // :D01:arcust finds :D01:ARCUST in the link table, but the directory entry's
  // name ARCUST does not match the short name arcust.
  EXPECT_EQ(engine->LogicalOpen("arcust"), nullptr);
  // A failed open leaves no trace in the table.
  EXPECT_EQ(engine->LogicalFileTable().Count(), 0);
}

TEST_F(LogicalFilesTest, FlagsInsideTheNameStopTheTrim) {
  // The decoded name is eight bytes, SINVOI followed by 00 01, and so differs from the short name.
  EXPECT_EQ(engine->LogicalOpen("SINVOI"), nullptr);  // trimming stops at the byte 1
  LogicalFileRef zero_flags = engine->LogicalOpen("SINVO0");
  ASSERT_NE(zero_flags, nullptr);
  EXPECT_EQ(zero_flags->Flags, 0);
}

TEST_F(LogicalFilesTest, SecondOpenInAnyCaseReturnsTheSameObject) {
  LogicalFileRef first = engine->LogicalOpen("ARCUST");
  std::filesystem::remove(f.writer.SharePath("DATA:AR01DR"));  // nothing is read the second time
  EXPECT_EQ(engine->LogicalOpen("ARCUST"), first);
  // Found in the table, which ignores case. As a first open this spelling would fail against the
  // directory entry, so the result depends on the earlier call.
  EXPECT_EQ(engine->LogicalOpen("arcust"), first);
  EXPECT_EQ(engine->LogicalFileTable().Count(), 1);
}

TEST_F(LogicalFilesTest, MissingDataFileRegistersAFileWithoutData) {
  LogicalFileRef file = engine->LogicalOpen("NODATA");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->OpenFile, nullptr);
  // Without a data file the count is 0, not an error.
  EXPECT_EQ(file->HighUsedRecord(), 0);
  try {
    // Reading and writing report the same lack differently: 91 from the read, -10 with a text from
    // the write.
    engine->LreadFile(file, 1);
    FAIL();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), 91);
  }
  try {
    engine->LwriteFile(file, 1, std::string(10, ' '));
    FAIL();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), -10);
    EXPECT_EQ(e.description(), "OpenFile parameter is undefined");
  }
}

// LogicalOpen itself returns null for an unknown name. Calls that take a name in place of an open
// file turn that null into error -10, with LogicalOpen as the source.
TEST_F(LogicalFilesTest, NameNotFoundThroughTheArgumentRule) {
  try {
    engine->LreadFile("NOSUCH", 1);
    FAIL();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), -10);
    EXPECT_EQ(e.source(), "LogicalOpen");
    EXPECT_EQ(e.description(), "File not Found: \"NOSUCH\"");
  }
  EXPECT_EQ(engine->LogicalOpen("LOST"), nullptr);  // linked, but not in its directory file
  EXPECT_EQ(engine->LogicalFileTable().Count(), 0);
  try {
    // The lock call resolves its argument by the same rule as the read.
    engine->LogicalLock("LOST", 0);
    FAIL();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.description(), "File not Found: \"LOST\"");
  }
}

TEST_F(LogicalFilesTest, OffsetsBeyond32BitsOverflow) {
  // Opening works because no offset is worked out yet. Reading fails: 8388607 * 512 is 4294966784,
  // beyond the signed limit of 2147483647.
  LogicalFileRef far = engine->LogicalOpen("FAR");
  ASSERT_NE(far, nullptr);
  try {
    engine->LreadFile(far, 1);
    FAIL();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), 6);
  }
}

TEST(LogicalFilesCorrupt, CutShortDirectoryAndLinkFiles) {
  testing::EngineFixture f("SRV01", "D01");
  f.writer.WriteLinkFile({{":D01:CUT", "DATA:CU01DR"}, {":D01:TAIL", "DATA:CU01DR"}});
  std::string full = Entry("CUT", 1, 10, 'L', 1);
  // 15 bytes end before LastRecord, which takes bytes 17 to 20. The whole entry ahead of it must
  // still be found.
  f.writer.WriteShareFile("DATA:CU01DR", full + Entry("TAIL", 2, 10, 'L', 1).substr(0, 15));
  f.writer.WriteShareFile("DATA:CU01DB", std::string(2048, '\0'));
  auto engine = f.Start();
  EXPECT_NE(engine->LogicalOpen("CUT"), nullptr);
  EXPECT_EQ(engine->LogicalOpen("TAIL"), nullptr);  // an entry cut before its LastRecord is not one
}

TEST(LogicalFilesCorrupt, NamesThatClimbOutOfTheShareAreNotFound) {
  testing::EngineFixture f("SRV01", "D01");
  f.writer.WriteShareFile("DATA:AR01DR", Entry("OUT", 0, 10, 'L', 1));
  // Colons separate folders, so the first entry climbs three levels, from the share up to the
  // fixture's own folder.
  f.writer.WriteLinkFile({{":D01:OUT", "..:..:..:DATA:AR01DR"}, {":D01:ABS", "\\\\SRV01\\VALDLNK\\DATA\\AR01DR"}});
  std::filesystem::create_directories(f.dir.path() / "DATA");
  // A matching entry waits where the climb would arrive. If the name were followed, the open would
  // succeed and the test would fail.
  forge::WriteBytes(f.dir.path() / "DATA" / "AR01DR", Entry("OUT", 0, 10, 'L', 1));
  auto engine = f.Start();
  EXPECT_EQ(engine->LogicalOpen("OUT"), nullptr);
  // An absolute name inside a link entry stays below the share.
  EXPECT_EQ(engine->LogicalOpen("ABS"), nullptr);
}

// The directory and data files are read only inside the share. A directory
// file that leads out leaves the name unresolved and says why; a data file
// that does is not opened, as a missing one, with its reason kept.
TEST(LogicalFilesLinks, FilesLinkedOutOfTheShareAreNotRead) {
  namespace fs = std::filesystem;
  testing::EngineFixture f("SRV01", "D01");
  f.writer.WriteLinkFile({{":D01:OUTDIR", "DATA:OD01DR"}, {":D01:OUTDATA", "DATA:AR01DR"}});
  const fs::path outside = f.dir.path() / "outside";
  forge::WriteBytes(outside / "OD01DR", Entry("OUTDIR", 0, 10, 'L', 1));
  forge::WriteBytes(outside / "AR01DB", std::string(512, 'S'));
  f.writer.WriteShareFile("DATA:AR01DR", Entry("OUTDATA", 0, 10, 'L', 1));
  // One link is absolute and the other relative, so both ways of leading out are covered.
  fs::create_symlink(outside / "OD01DR", f.writer.SharePath("DATA:OD01DR"));
  // Four steps up: one out of DATA and three out of the share.
  fs::create_symlink("../../../../outside/AR01DB", f.writer.SharePath("DATA:AR01DB"));
  auto engine = f.Start();

  EXPECT_EQ(engine->LogicalOpen("OUTDIR"), nullptr);
  // LogicalOpen gives a bare null; the reason shows only in the error of a call made by name.
  testing::ErrorParts error = testing::ErrorOf([&] { engine->LreadFile("OUTDIR", 1); });
  EXPECT_EQ(error, (testing::ErrorParts{-10, "LogicalOpen",
                                        "File not Found: \"OUTDIR\" (Path \"\\\\SRV01\\VALDLNK\\DATA\\OD01DR\" leads "
                                        "out of its share to " + (outside / "OD01DR").string() + ")"}));

  // The directory file is inside the share, so the open succeeds and only the data is absent, as
  // with a missing file.
  LogicalFileRef data = engine->LogicalOpen("OUTDATA");
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->OpenFile, nullptr);
  EXPECT_EQ(testing::ErrorOf([&] { engine->LreadFile(data, 1); }).number, 91);
  // The reason is kept under the data file's path and can be asked for after the open.
  EXPECT_EQ(engine->physical().WhyNotOpened("\\\\SRV01\\VALDLNK\\DATA\\AR01DB"),
            "Path \"\\\\SRV01\\VALDLNK\\DATA\\AR01DB\" leads out of its share to " + (outside / "AR01DB").string());
}

TEST(LogicalFilesLinks, FilesLinkedInsideTheShareAreRead) {
  namespace fs = std::filesystem;
  testing::EngineFixture f("SRV01", "D01");
  f.writer.WriteLinkFile({{":D01:MOVED", "DATA:MV01DR"}});
  f.writer.WriteShareFile("ARCHIVE:MV01DR", Entry("MOVED", 1, 10, 'L', 2));
  // Position 1 skips the 512 zero bytes. Record 0 is then the ten digits, and record 1, at byte
  // 522, the ten letters.
  f.writer.WriteShareFile("ARCHIVE:MV01DB", std::string(512, '\0') + "0123456789ABCDEFGHIJ");
  // Nothing has been written under DATA yet, and a link cannot be made in a folder that does not
  // exist.
  fs::create_directories(f.writer.SharePath("DATA"));
  fs::create_symlink("../ARCHIVE/MV01DR", f.writer.SharePath("DATA:MV01DR"));
  // An absolute link is accepted too, as long as its target lies in the share.
  fs::create_symlink(f.writer.SharePath("ARCHIVE:MV01DB"), f.writer.SharePath("DATA:MV01DB"));
  auto engine = f.Start();
  LogicalFileRef file = engine->LogicalOpen("MOVED");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(engine->LreadFile(file, 1), "ABCDEFGHIJ");
}

}  // namespace
}  // namespace kestrel::engine
