// Runs that are stopped: killed, or stopped by a signal that the run handles.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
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

std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The previous export at the target: any file the run must leave as it was.
constexpr const char* kPrevious = "last night's export";

// A run killed with SIGKILL: the previous target stays as it was, byte for
// byte; the partial file beside it opens, passes its integrity check and
// holds the first rows of the full export, a whole number of batches; and
// the lock the killed run held does not keep the next run off.
TEST(ExportKilled, LeavesThePreviousTargetAndEveryCommittedRowInTheFileBesideIt) {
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
    const std::filesystem::path partial = target.string() + ".partial";
    dir.WriteFile(target.filename(), kPrevious);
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
    // Killed after its very end, the run has put the full export in place.
    if (Slurp(target) != kPrevious) {
      EXPECT_FALSE(held);
      EXPECT_FALSE(std::filesystem::exists(partial));
      continue;
    }
    if (!std::filesystem::exists(partial)) continue;  // killed before the schema was made

    {
      auto db = catalog::Database::Open(partial);
      auto check = db->Prepare("PRAGMA integrity_check");
      ASSERT_TRUE(check.Step());
      EXPECT_EQ(catalog::AsText(check.Column(0)), "ok");
      if (db->HasTable(kTable)) {
        db->Execute("ATTACH DATABASE '" + reference.string() + "' AS reference");
        std::int64_t rows = Count(*db, "SELECT count(*) FROM main.PARTS_MASTER");
        EXPECT_TRUE(rows % kBatch == 0 || rows == kRecords) << rows;
        // The same rows, value for value, as the first rows of the full
        // export in key order (the order of the walk).
        EXPECT_EQ(Count(*db,
                        "SELECT count(*) FROM (SELECT * FROM main.PARTS_MASTER EXCEPT SELECT * FROM "
                        "(SELECT * FROM reference.PARTS_MASTER ORDER BY PART_ID LIMIT " + std::to_string(rows) + "))"),
                  0);
        if (held) {
          // Killed with the rows before the held pass written and the batches
          // before it committed; the export table says the table was in progress.
          EXPECT_EQ(rows, (hold - 1) / kBatch * kBatch);
          EXPECT_EQ(Count(*db, "SELECT count(*) FROM kestrel_export WHERE status = 'in progress'"), 1);
        }
        if (rows > 0 && rows < kRecords) ++killed_mid_table;
      }
    }
    // The next run on the same target is not kept off by the killed one's lock.
    auto next = testing::RunCommand(ExportCommand(demo, target), Environment(dir.path()));
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".lock"));
  }
  std::printf("killed in the middle of the table %d times of 4\n", killed_mid_table);
}

// SIGINT, SIGTERM (what timeout and systemd send) and SIGHUP stop a run as
// "Cancel Update" does: what was written is committed, the summary is
// printed, the lock is released, the previous target is left as it was.
TEST(ExportInterrupted, EachStopSignalCommitsAndEndsWithItsExitCode) {
  testing::TempDir dir;
  forge::DemoInstallation demo = forge::WriteDemoInstallation(dir.path() / "demo", kRecords, 5, forge::DemoRows::kCountOnly);
  // The run waits at pass 5000 until the signal has come.
  constexpr std::int64_t kHold = 5000;
  for (auto [signal, code] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    const std::filesystem::path target = dir.path() / ("interrupted" + std::to_string(signal) + ".db");
    const std::filesystem::path partial = target.string() + ".partial";
    const std::filesystem::path summary = dir.path() / "summary.txt";
    dir.WriteFile(target.filename(), kPrevious);
    testing::ChildProcess run(ExportCommand(demo, target),
                              Environment(dir.path(), {"KESTREL_TEST_HOLD_AT_PASS=" + std::to_string(kHold)}),
                              summary.string());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitForLine("held at pass 5000")) << run.err();
    // A second run on the same target is refused at once while this one holds it.
    auto second = testing::RunCommand(ExportCommand(demo, target), Environment(dir.path()));
    EXPECT_EQ(second.exit_code, 2);
    EXPECT_EQ(second.err, "export: " + target.string() + " is being written by process " + std::to_string(run.pid()) +
                              "\n");
    run.Signal(signal);
    int status = run.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << run.err();
    EXPECT_EQ(WEXITSTATUS(status), code) << run.err();
    EXPECT_EQ(Slurp(target), kPrevious);
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".lock"));
    EXPECT_EQ(Slurp(summary), "PARTS_MASTER: cancelled, read 5000, written 5000, refused 0\npartial export " +
                                  partial.string() + ": 5000 rows in " +
                                  Slurp(summary).substr(Slurp(summary).find("rows in ") + 8));
    EXPECT_NE(run.err().find("the rows written so far are in " + partial.string()), std::string::npos) << run.err();

    auto db = catalog::Database::Open(partial);
    auto check = db->Prepare("PRAGMA integrity_check");
    ASSERT_TRUE(check.Step());
    EXPECT_EQ(catalog::AsText(check.Column(0)), "ok");
    // Every pass before the one that saw the cancel, committed.
    EXPECT_EQ(Count(*db, "SELECT count(*) FROM PARTS_MASTER"), kHold);
    EXPECT_EQ(Count(*db, "SELECT count(*) FROM kestrel_export WHERE status = 'cancelled' AND rows_written = 5000"), 1);
    // The indexes that are built after the load are there after a cancel too.
    EXPECT_EQ(Count(*db, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'PARTS_MASTER'"), 2);
  }
}

// A stop signal that comes once the run has begun to put its new target in
// place (held right before the rename, and right after it) is too late to
// stop it: the new export is in place, and the run says so and ends as its
// tables say, not with the signal's code and "as it was".
TEST(ExportStoppedAtItsEnd, ASignalAsTheTargetIsPutInPlaceEndsAsTheTablesSay) {
  testing::TempDir dir;
  constexpr std::int64_t kRows = 3000;
  forge::DemoInstallation demo = forge::WriteDemoInstallation(dir.path() / "demo", kRows, 5, forge::DemoRows::kCountOnly);
  const struct {
    const char* hold;
    const char* held;
    const char* told;
  } cases[] = {
      {"KESTREL_TEST_HOLD_BEFORE_PLACE=1", "held before putting the target in place",
       "Signal 15 came as the new target was being put in place, too late to stop it: "},
      {"KESTREL_TEST_HOLD_AFTER_PLACE=1", "held after putting the target in place",
       "Signal 15 came after the new target was put in place: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hold);
    const std::filesystem::path target = dir.path() / "nightly.db", log = dir.path() / "nightly.log";
    const std::filesystem::path summary = dir.path() / "summary.txt";
    dir.WriteFile(target.filename(), kPrevious);
    std::filesystem::remove(log);
    std::vector<std::string> command = ExportCommand(demo, target);
    command.insert(command.end(), {"--log", log.string()});
    testing::ChildProcess run(command, Environment(dir.path(), {c.hold}), summary.string());
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitForLine(c.held)) << run.err();
    run.Signal(SIGTERM);
    const int status = run.Wait();
    ASSERT_TRUE(WIFEXITED(status)) << run.err();
    EXPECT_EQ(WEXITSTATUS(status), 0) << run.err();
    const std::string told = c.told + target.string() + " holds the new export";
    EXPECT_NE(run.err().find(told + "\n"), std::string::npos) << run.err();
    EXPECT_EQ(run.err().find("is as it was"), std::string::npos) << run.err();
    EXPECT_NE(Slurp(log).find(told), std::string::npos) << Slurp(log);
    EXPECT_NE(Slurp(log).find("export ended: exit code 0, " + std::to_string(kRows) + " rows written"),
              std::string::npos)
        << Slurp(log);
    EXPECT_EQ(Slurp(summary).rfind("PARTS_MASTER: complete, read 3000, written 3000, refused 0\n" + target.string() +
                                       ": 3000 rows in ",
                                   0),
              0u)
        << Slurp(summary);
    // The new export is the target.
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".partial"));
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".lock"));
    auto db = catalog::Database::Open(target);
    EXPECT_EQ(Count(*db, "SELECT count(*) FROM PARTS_MASTER"), kRows);
    EXPECT_EQ(Count(*db, "SELECT count(*) FROM kestrel_export WHERE status = 'complete'"), 1);
  }
}

// Two runs on one target: the second is refused at once, the first goes on
// and completes, its export in the target's place.
TEST(ExportConcurrent, TheSecondRunOnATargetIsRefusedAndTheFirstCompletes) {
  testing::TempDir dir;
  forge::DemoInstallation demo = forge::WriteDemoInstallation(dir.path() / "demo", 2000, 5, forge::DemoRows::kCountOnly);
  const std::filesystem::path target = dir.path() / "shared.db";
  testing::ChildProcess first(ExportCommand(demo, target),
                              Environment(dir.path(), {"KESTREL_TEST_HOLD_AT_PASS=100"}));
  ASSERT_TRUE(first.started());
  ASSERT_TRUE(first.WaitForLine("held at pass 100")) << first.err();
  auto second = testing::RunCommand(ExportCommand(demo, target), Environment(dir.path()));
  EXPECT_EQ(second.exit_code, 2);
  EXPECT_EQ(second.err, "export: " + target.string() + " is being written by process " + std::to_string(first.pid()) +
                            "\n");
  first.Signal(SIGUSR1);
  int status = first.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << first.err();
  auto db = catalog::Database::Open(target);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM PARTS_MASTER"), 2000);
  EXPECT_EQ(Count(*db, "SELECT count(*) FROM kestrel_export WHERE status = 'complete'"), 1);
}

}  // namespace
}  // namespace kestrel::cli
