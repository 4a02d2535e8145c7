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
#include "support/child_process.h"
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

// HOME and XDG_CONFIG_HOME in the test's folder, so no settings of the
// machine's user are read; `extra` adds more.
std::vector<std::string> Environment(const std::filesystem::path& home, std::vector<std::string> extra = {}) {
  extra.push_back("HOME=" + home.string());
  extra.push_back("XDG_CONFIG_HOME=" + (home / "xdg").string());
  return extra;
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
  auto full = testing::RunCommand(ExportCommand(demo, reference), Environment(dir.path()));
  ASSERT_EQ(full.exit_code, 0) << full.err;

  std::mt19937 random(20261218);
  int killed_mid_table = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::filesystem::path target = dir.path() / ("killed" + std::to_string(round) + ".db");
    // Two rounds are killed while the run waits at a pass of its table,
    // two at a moment from the start that the machine's speed decides (the
    // schema build, a commit, the index build: wherever it falls).
    const bool held = round < 2;
    const std::int64_t hold = std::uniform_int_distribution<std::int64_t>(1, kRecords - 1)(random);
    std::vector<std::string> env = Environment(dir.path());
    if (held) env.push_back("KESTREL_TEST_HOLD_AT_PASS=" + std::to_string(hold));
    testing::ChildProcess run(ExportCommand(demo, target), env);
    ASSERT_TRUE(run.started());
    if (held) {
      ASSERT_TRUE(run.WaitForLine("held at pass")) << run.err();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 400)(random)));
    }
    run.Signal(SIGKILL);
    run.Wait();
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
    if (held) {
      // Killed with the rows before the held pass written and the batches
      // before it committed.
      EXPECT_EQ(rows, (hold - 1) / kBatch * kBatch);
    }
    if (rows > 0 && rows < kRecords) ++killed_mid_table;
  }
  std::printf("killed in the middle of the table %d times of 4\n", killed_mid_table);
}

TEST(ExportInterrupted, CtrlCCommitsAndExitsWith130) {
  testing::TempDir dir;
  forge::DemoInstallation demo = forge::WriteDemoInstallation(dir.path() / "demo", kRecords, 5, forge::DemoRows::kCountOnly);
  const std::filesystem::path target = dir.path() / "interrupted.db";
  // The run waits at pass 5000 until the signal has come.
  constexpr std::int64_t kHold = 5000;
  testing::ChildProcess run(ExportCommand(demo, target),
                            Environment(dir.path(), {"KESTREL_TEST_HOLD_AT_PASS=" + std::to_string(kHold)}));
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForLine("held at pass 5000")) << run.err();
  run.Signal(SIGINT);
  int status = run.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << run.err();
  EXPECT_EQ(WEXITSTATUS(status), 130) << run.err();
  auto db = catalog::Database::Open(target);
  auto check = db->Prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.Step());
  EXPECT_EQ(catalog::AsText(check.Column(0)), "ok");
  std::int64_t rows = Count(*db, "SELECT count(*) FROM PARTS_MASTER");
  // Every pass before the one that saw the cancel, committed.
  EXPECT_EQ(rows, kHold);
  // The indexes that are built after the load are there after a cancel too.
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'PARTS_MASTER'"), 3);
}

}  // namespace
}  // namespace kestrel::cli
