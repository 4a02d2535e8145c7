// Reading tyrCatalog.ini and starting the engine from it.
#include <gtest/gtest.h>

#include "catalog/catalog_configuration.h"
#include "support/engine_fixture.h"

namespace kestrel::catalog {
namespace {

using testing::EngineFixture;

// Each test writes an ini text to the fixture's config path, hands that path with a silent flag
// and the fixture's services to ReadCatalogConfiguration, and checks the ProgramObjects that come
// back. The settings land in EpcInfo and are partly carried over into SystemInfo, while
// RecordEngine is set only when the start succeeds. A failed start does not throw: it leaves a
// null engine, a reason in the result and, unless silent, a message that the fixture's front end
// records. The last test checks only how the path of the ini file is chosen.
TEST(CatalogConfiguration, ReadsEveryKeyAndStartsTheEngine) {
  EngineFixture f;
  forge::WriteBytes(f.writer.config_path(),
                    "[eZ-Depot]\r\nServer=SRV01\r\nDataShare=DATA\r\nCatalogShare=CAT\r\nDirectory=LIVE\r\n"
                    "TerminalID=T99\r\nCustomerNumber=4711\r\n");
  ProgramObjects objects = ReadCatalogConfiguration(false, f.writer.config_path(), f.Services());
  ASSERT_NE(objects.RecordEngine, nullptr);
  const cEpcInfo& info = *objects.EpcInfo;
  EXPECT_EQ(info.Server, "SRV01");
  EXPECT_EQ(info.DataShare, "DATA");
  // The catalog share is joined with Server into a full path ending in a backslash, so SRV01 and
  // CAT give \\SRV01\CAT\, while DataShare above stays the bare name.
  EXPECT_EQ(info.CatalogShare, "\\\\SRV01\\CAT\\");
  EXPECT_EQ(info.Directory, "LIVE");
  EXPECT_EQ(info.TerminalID, "T99");
  EXPECT_EQ(info.CustomerNumber, 4711);
  EXPECT_EQ(objects.SystemInfo->mUNCDrive, "SRV01");
  EXPECT_EQ(objects.SystemInfo->mDirectory, "LIVE");
  EXPECT_EQ(objects.SystemInfo->TerminalID, "0");  // the terminal map decides, not the key
  EXPECT_TRUE(f.front_end.messages.empty());
}

TEST(CatalogConfiguration, MissingKeysAndLongValues) {
  EngineFixture f;
  std::string long_value(120, 'D');
  // Section and key are written in another case than in the test above, and lines end in a bare
  // newline; both forms must read the same.
  forge::WriteBytes(f.writer.config_path(), "[EZ-DEPOT]\nserver=SRV01\nDirectory=" + long_value + "\n");
  ProgramObjects objects = ReadCatalogConfiguration(false, f.writer.config_path(), f.Services());
  // Of the 120 characters the first 99 are kept and the rest is dropped without an error.
  EXPECT_EQ(objects.EpcInfo->Directory, long_value.substr(0, 99));
  EXPECT_EQ(objects.EpcInfo->CustomerNumber, 0);
  EXPECT_EQ(objects.EpcInfo->DataShare, "");
  // With no share name the path is still put together around the empty text, which leaves two
  // backslashes after the server.
  EXPECT_EQ(objects.EpcInfo->CatalogShare, "\\\\SRV01\\\\");
}

TEST(CatalogConfiguration, CustomerNumberThatIsNotANumberKeepsZero) {
  EngineFixture f;
  forge::WriteBytes(f.writer.config_path(), "[eZ-Depot]\nServer=SRV01\nCustomerNumber=12ab\n");
  // The digits before the letters are not taken as 12: a value that is not wholly a number counts
  // like a missing key.
  EXPECT_EQ(ReadCatalogConfiguration(false, f.writer.config_path(), f.Services()).EpcInfo->CustomerNumber, 0);
}

TEST(CatalogConfiguration, MissingServerFailsOnTheShareCheck) {
  EngineFixture f;
  forge::WriteBytes(f.writer.config_path(), "[eZ-Depot]\nDirectory=LIVE\n");
  ProgramObjects objects = ReadCatalogConfiguration(false, f.writer.config_path(), f.Services());
  EXPECT_EQ(objects.RecordEngine, nullptr);
  // An ASSERT, because the next line indexes the first message.
  ASSERT_EQ(f.front_end.messages.size(), 1u);
  EXPECT_EQ(f.front_end.messages[0].title, "Connection Error");
  ASSERT_TRUE(objects.start_error);
  EXPECT_EQ(objects.start_error->number(), 91);
}

TEST(CatalogConfiguration, MissingFileShowsEpcErrorUnlessSilent) {
  EngineFixture f;
  std::filesystem::path missing = f.dir.path() / "nowhere" / "tyrCatalog.ini";
  ProgramObjects objects = ReadCatalogConfiguration(false, missing, f.Services());
  EXPECT_EQ(objects.RecordEngine, nullptr);
  EXPECT_TRUE(objects.configuration_missing);
  ASSERT_EQ(f.front_end.messages.size(), 1u);
  EXPECT_EQ(f.front_end.messages[0].title, "EpcError");
  EXPECT_EQ(f.front_end.messages[0].text,
            "You are missing file: " + missing.string() + "    Are you running Valdane Workstation?");
  EXPECT_TRUE(f.front_end.messages[0].system_modal);

  // A second fixture starts with an empty message list, so the message shown above cannot be
  // counted against the silent run.
  EngineFixture quiet;
  ProgramObjects silent = ReadCatalogConfiguration(true, missing, quiet.Services());
  EXPECT_EQ(silent.RecordEngine, nullptr);
  EXPECT_TRUE(quiet.front_end.messages.empty());
  EXPECT_NE(silent.EpcInfo, nullptr);
  EXPECT_NE(silent.SystemInfo, nullptr);
}

TEST(CatalogConfiguration, PathComesFromTheOptionTheEnvironmentOrTheTempFolder) {
  // Sources are tried in this order: the given path, KESTREL_CONFIG, TMPDIR, then /tmp.
  // Environment variables belong to the whole process, so each is unset before the next step; a
  // KESTREL_CONFIG left behind would hide TMPDIR.
  EXPECT_EQ(ConfigurationPath(std::filesystem::path("/x/y.ini")), "/x/y.ini");
  ::setenv("KESTREL_CONFIG", "/from/env.ini", 1);
  EXPECT_EQ(ConfigurationPath(std::nullopt), "/from/env.ini");
  ::unsetenv("KESTREL_CONFIG");
  ::setenv("TMPDIR", "/var/tmp", 1);
  EXPECT_EQ(ConfigurationPath(std::nullopt), "/var/tmp/tyrCatalog.ini");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(ConfigurationPath(std::nullopt), "/tmp/tyrCatalog.ini");
}

}  // namespace
}  // namespace kestrel::catalog
