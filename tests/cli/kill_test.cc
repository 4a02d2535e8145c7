// An export killed with SIGKILL at a random moment leaves a target that opens,
// passes its integrity check and holds every row committed before the kill:
// the first rows of the full export, a whole number of batches.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "catalog/database.h"
#include "forge/demo_installation.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace kestrel::cli {
namespace {

constexpr std::int64_t kRecords = 60000;
constexpr int kBatch = 2000;
constexpr const char* kTable = "PARTS_MASTER";

std::vector<std::string> ExportCommand(const forge::DemoInstallation& demo, const std::filesystem::path& target) {
  return {KESTREL_EXPLORER_BINARY, "--config",   demo.config.string(), "--home", demo.home.string(), "--unc-root",
          demo.unc_root.string(),  "export",     "--table",           kTable,   "--target",          target.string(),
          "--overwrite",           "--no-progress", "--batch-size",   std::to_string(kBatch)};
}

pid_t Spawn(const std::vector<std::string>& args, const std::filesystem::path& home) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "xdg").c_str(), 1);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  return pid;
}

std::int64_t Count(catalog::Database& db, const std::string& sql) {
  auto s = db.Prepare(sql);
  EXPECT_TRUE(s.Step());
  return catalog::AsInteger(s.Column(0)).value_or(-1);
}

TEST(ExportKilled, LeavesEveryCommittedRowInAValidFile) {
  testing::TempDir dir;
  forge::DemoInstallation demo = forge::WriteDemoInstallation(dir.path() / "demo", kRecords, 5, forge::DemoRows::kCountOnly);
  const std::filesystem::path reference = dir.path() / "reference.db";
  auto full = testing::RunCommand(ExportCommand(demo, reference),
                                  {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir.path() / "xdg").string()});
  ASSERT_EQ(full.exit_code, 0) << full.err;

  std::mt19937 random(20261218);
  int killed_mid_table = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::filesystem::path target = dir.path() / ("killed" + std::to_string(round) + ".db");
    pid_t pid = Spawn(ExportCommand(demo, target), dir.path());
    ASSERT_GT(pid, 0);
    // Wait for the target to appear, then kill it somewhere in the transfer.
    for (int i = 0; i < 2000 && !std::filesystem::exists(target); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 600)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!std::filesystem::exists(target)) continue;

    auto db = catalog::Database::Open(target);
    {
      auto check = db->Prepare("PRAGMA integrity_check");
      ASSERT_TRUE(check.Step());
      EXPECT_EQ(catalog::AsText(check.Column(0)), "ok");
    }
    if (!db->HasTable(kTable)) continue;  // killed while the schema was built
    db->Execute("ATTACH DATABASE '" + reference.string() + "' AS reference");
    std::int64_t rows = Count(*db, "SELECT count(*) FROM main.PARTS_MASTER");
    EXPECT_TRUE(rows % kBatch == 0 || rows == kRecords) << rows;
    EXPECT_EQ(Count(*db, "SELECT coalesce(max(rowid), 0) FROM main.PARTS_MASTER"), rows);
    // The same rows, value for value, as the first rows of the full export.
    EXPECT_EQ(Count(*db,
                    "SELECT count(*) FROM (SELECT rowid, * FROM main.PARTS_MASTER EXCEPT "
                    "SELECT rowid, * FROM reference.PARTS_MASTER)"),
              0);
    if (rows > 0 && rows < kRecords) ++killed_mid_table;
  }
  std::printf("killed in the middle of the table %d times of 4\n", killed_mid_table);
}

TEST(ExportInterrupted, CtrlCCommitsAndExitsWith130) {
  testing::TempDir dir;
  forge::DemoInstallation demo = forge::WriteDemoInstallation(dir.path() / "demo", kRecords, 5, forge::DemoRows::kCountOnly);
  const std::filesystem::path target = dir.path() / "interrupted.db";
  pid_t pid = Spawn(ExportCommand(demo, target), dir.path());
  ASSERT_GT(pid, 0);
  for (int i = 0; i < 2000 && !std::filesystem::exists(target); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::kill(pid, SIGINT);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  auto db = catalog::Database::Open(target);
  auto check = db->Prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.Step());
  EXPECT_EQ(catalog::AsText(check.Column(0)), "ok");
  std::int64_t rows = Count(*db, "SELECT count(*) FROM PARTS_MASTER");
  EXPECT_GT(rows, 0);
  EXPECT_LT(rows, kRecords);
  // The indexes that are built after the load are there after a cancel too.
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'PARTS_MASTER'"), 3);
}

}  // namespace
}  // namespace kestrel::cli
