// Twins: engines for walks on other threads, made from a started engine's
// state without starting again.
#include <atomic>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "forge/data_file_writer.h"
#include "support/engine_fixture.h"

namespace kestrel::engine {
namespace {

namespace fs = std::filesystem;

// An installation with one logical file, CUST, of four 20-byte records, and a
// terminal map that gives this computer terminal 7.
class TwinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    forge::DataFileWriter files("DATA:CU01DR", "LIVE");
    const auto cust = files.AddFile({.name = "CUST", .record_length = 20, .last_record = 4});
    for (std::int32_t n = 1; n <= 4; ++n) files.SetRecord(cust, n, std::string(20, static_cast<char>('A' + n)));
    files.Write(f.writer);
    f.writer.WriteLinkFile(files.LinkEntries());
    f.writer.WriteTerminalMap("WS01 7\n");
    engine = f.Start();
  }

  // After the start the computer answers otherwise, and the terminal map and
  // the link file say otherwise or are gone: what a second start would see.
  void ChangeTheInstallation(bool remove) {
    f.host = testing::FakeHost("WS02", "10.0.0.2");
    if (remove) {
      fs::remove(f.writer.share_root() / kTerminalMapName);
      fs::remove(f.writer.share_root() / kLinkFileName);
    } else {
      f.writer.WriteTerminalMap("WS02 9\nWS01 8\n");
      f.writer.WriteLinkFile({{":LIVE:CUST", "DATA:XX01DR"}});
    }
  }

  static void ExpectSameSystem(const cSystem& a, const cSystem& b) {
    EXPECT_EQ(a.mUNCDrive, b.mUNCDrive);
    EXPECT_EQ(a.mDirectory, b.mDirectory);
    EXPECT_EQ(a.TerminalID, b.TerminalID);
    EXPECT_EQ(a.ComputerName, b.ComputerName);
    EXPECT_EQ(a.IP, b.IP);
  }

  testing::EngineFixture f{"SRV01", "LIVE"};
  std::unique_ptr<cBusinessBasic> engine;
  SilentFrontEnd silent;
};

// A twin asks the host nothing, reads neither the terminal map nor the link
// file again, and leaves the started engine's system as it was: it resolves
// names and reads records as the started engine does.
TEST_F(TwinTest, StartsFromTheStartedStateAndChangesNothingOfIt) {
  ASSERT_GT(f.host.name_calls, 0);  // the start asked
  const cSystem started = engine->KestrelSys();
  ASSERT_EQ(started.TerminalID, "7");
  for (bool remove : {false, true}) {
    SCOPED_TRACE(remove ? "start files removed" : "start files changed");
    ChangeTheInstallation(remove);
    std::unique_ptr<cBusinessBasic> twin;
    ASSERT_NO_THROW(twin = engine->Twin(silent));
    EXPECT_EQ(f.host.name_calls, 0);
    EXPECT_EQ(f.host.resolve_calls, 0);

    ExpectSameSystem(engine->KestrelSys(), started);
    ExpectSameSystem(twin->KestrelSys(), started);
    EXPECT_EQ(twin->Sys(4), 7);
    EXPECT_EQ(twin->LinkTable().entries(), engine->LinkTable().entries());
    EXPECT_EQ(twin->LreadFile("CUST", 3), std::string(20, 'D'));
    EXPECT_EQ(twin->LreadFile("CUST", 3), engine->LreadFile("CUST", 3));

    // What the twin does to its system stays its own.
    twin->KestrelSys().TerminalID = "12";
    EXPECT_EQ(engine->KestrelSys().TerminalID, "7");
  }
}

// A twin's open files and logical files are its own: opening, closing and
// destroying on one side leaves the other's files open and readable.
TEST_F(TwinTest, FilesAreEachEnginesOwn) {
  LogicalFileRef mine = engine->LogicalOpen("CUST");
  ASSERT_NE(mine, nullptr);
  ASSERT_EQ(engine->physical().table().Count(), 1);

  std::unique_ptr<cBusinessBasic> twin = engine->Twin(silent);
  EXPECT_EQ(twin->physical().table().Count(), 0);
  EXPECT_EQ(twin->LogicalFileTable().Count(), 0);
  LogicalFileRef theirs = twin->LogicalOpen("CUST");
  ASSERT_NE(theirs, nullptr);
  EXPECT_NE(theirs, mine);
  EXPECT_NE(theirs->OpenFile, mine->OpenFile);
  EXPECT_EQ(engine->physical().table().Count(), 1);
  EXPECT_EQ(engine->LogicalFileTable().Count(), 1);

  twin->CloseFile(theirs->OpenFile);
  EXPECT_FALSE(theirs->OpenFile->is_open());
  EXPECT_TRUE(mine->OpenFile->is_open());
  EXPECT_EQ(engine->physical().table().Count(), 1);
  EXPECT_EQ(engine->LreadFile(mine, 2), std::string(20, 'C'));

  // The other way round: the twin opens the data file again, the engine closes its own.
  std::string data_path = mine->DataPath;
  OpenFileRef again = twin->OpenFile(data_path);
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, mine->OpenFile);
  engine->CloseFile(mine->OpenFile);
  EXPECT_EQ(engine->physical().table().Count(), 0);
  ASSERT_TRUE(again->is_open());
  EXPECT_EQ(twin->ReadFile(again, 20, static_cast<std::int32_t>(mine->RecordOffset(4))), std::string(20, 'E'));

  // Destroying the twin closes its files alone.
  OpenFileRef reopened = engine->OpenFile(data_path);
  ASSERT_NE(reopened, nullptr);
  twin.reset();
  EXPECT_FALSE(again->is_open());
  EXPECT_TRUE(reopened->is_open());
  EXPECT_EQ(engine->ReadFile(reopened, 20, static_cast<std::int32_t>(mine->RecordOffset(1))), std::string(20, 'B'));
}

// Twins made while another twin walks on its own thread: the walker's terminal
// and records stay as they were (a build with ThreadSanitizer also sees that
// no state is shared between them).
TEST_F(TwinTest, TwinsMadeWhileAnotherWalksLeaveTheWalkerAlone) {
  ChangeTheInstallation(false);
  std::unique_ptr<cBusinessBasic> walker = engine->Twin(silent);
  std::atomic<int> walked{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> wrong{false};
  std::thread walk([&] {
    for (std::int32_t n = 1; !stop.load(); n = n % 4 + 1) {
      if (walker->Sys(4) != 7 || walker->LreadFile("CUST", n) != std::string(20, static_cast<char>('A' + n))) {
        wrong = true;
      }
      walked.fetch_add(1);
    }
  });
  while (walked.load() == 0) std::this_thread::yield();
  std::vector<std::unique_ptr<cBusinessBasic>> twins;
  for (int i = 0; i < 8; ++i) twins.push_back(engine->Twin(silent));
  const int before = walked.load();
  while (walked.load() < before + 10) std::this_thread::yield();  // the walker saw what the twins left
  stop = true;
  walk.join();
  EXPECT_FALSE(wrong);
  for (const auto& twin : twins) EXPECT_EQ(twin->LreadFile("CUST", 1), std::string(20, 'B'));
}

}  // namespace
}  // namespace kestrel::engine
