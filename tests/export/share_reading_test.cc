// How the export reads the share: what a table costs the share in read calls
// and bytes, counted by the file layer itself, when its files are copied
// before the walk (as over a network) and when they are read in place; and a
// share whose files the business system rewrites while the export reads
// them, at a point the run reaches: the table is read again from a copy
// that holds one version, or stopped with the reason, never called complete
// with a mix of two.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/share_reads.h"
#include "export/transfer.h"
#include "support/faulty_target.h"
#include "support/temp_dir.h"
#include "targets/sqlite/sqlite_target.h"
#include "demo_export_run.h"
#include "demo_target_rows.h"

namespace kestrel::exporter {
namespace {

namespace fs = std::filesystem;
using Reading = ControllerOptions::ShareReading;

constexpr double kMiB = 1024.0 * 1024.0;

// Every file of `from`'s share written over the same file of `to`'s, in
// place (the same file, truncated and written again), as the business
// system rewrites its files while they are open.
void RewriteShare(const forge::DemoInstallation& from, const forge::DemoInstallation& to) {
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(from.unc_root)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const fs::path over = to.unc_root / fs::relative(entry.path(), from.unc_root);
    ASSERT_TRUE(fs::exists(over)) << over;
    std::ofstream out(over, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << over;
  }
}

// What the share's files cost while `run` exported its ticked tables.
struct ShareCost {
  std::map<std::string, engine::ShareReads::Count, platform::NoCaseLess> by_file;
  engine::ShareReads::Count total;
};

ShareCost Export(ExportRun& run) {
  run.before_update = [] { engine::ShareReads::Process().Reset(); };
  run.Run();
  return {engine::ShareReads::Process().ByFile(), engine::ShareReads::Process().Total()};
}

class ShareReading : public ::testing::Test {
 protected:
  fs::path TargetPath() const { return dir.path() / "target" / "nightly.db"; }
  void SetUp() override { fs::create_directories(TargetPath().parent_path()); }

  // The file of the share behind a Windows path the file layer counted.
  fs::path Local(const ExportRun& run, const std::string& windows_path) const {
    std::optional<fs::path> path = run.paths.Map(windows_path);
    EXPECT_TRUE(path) << windows_path;
    return path.value_or(fs::path());
  }

  testing::TempDir dir;
};

// Each table exported alone from a copy of its files: every file it reads
// is read about once, in large reads, though the parts' key order jumps
// about their data file; the copy is gone once the run has ended. Read in
// place, the large table costs a read call per few records.
TEST_F(ShareReading, ATableCopiedFromTheShareCostsAboutOneReadOfEachOfItsFiles) {
  const forge::DemoInstallation demo = forge::WriteDemoInstallation(dir.path() / "demo", 20000, 5);
  for (const forge::DemoTable& table : demo.tables) {
    SCOPED_TRACE(table.name);
    ExportRun run(demo, TargetPath());
    run.options.share_reading = Reading::kCopy;
    run.tick = {table.name};
    const ShareCost cost = Export(run);
    const TableReport* report = run.Report(table.name);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->outcome, TableReport::Outcome::kComplete) << report->error;
    EXPECT_EQ(report->written, table.written);

    double file_bytes = 0;
    int whole = 0;
    for (const auto& [file, count] : cost.by_file) {
      const double size = static_cast<double>(fs::file_size(Local(run, file)));
      file_bytes += size;
      EXPECT_LE(static_cast<double>(count.bytes), 1.1 * size + 64 * 1024) << file;
      whole += static_cast<double>(count.bytes) >= size;
    }
    EXPECT_LE(static_cast<double>(cost.total.calls), 1.1 * std::ceil(file_bytes / kMiB) + 200);
    // Its directory file and its data file (which holds its key index too),
    // each copied whole.
    EXPECT_GE(whole, 2);
    EXPECT_EQ(whole, static_cast<int>(cost.by_file.size()));
    // Nothing of the copy is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(TargetPath().parent_path()), fs::directory_iterator()), 1);
  }

  // The same table read in place.
  ExportRun run(demo, TargetPath());
  run.options.share_reading = Reading::kInPlace;
  run.tick = {"PARTS_MASTER"};
  const ShareCost cost = Export(run);
  ASSERT_EQ(run.Report("PARTS_MASTER")->outcome, TableReport::Outcome::kComplete);
  double file_bytes = 0;
  for (const auto& entry : cost.by_file) file_bytes += static_cast<double>(fs::file_size(Local(run, entry.first)));
  EXPECT_GT(static_cast<double>(cost.total.calls), 2 * (1.1 * std::ceil(file_bytes / kMiB) + 200));
}

// The share rewritten with another version of the demo while the large
// table's data file is copied.
class RewrittenWhileCopied : public ShareReading {
 protected:
  void SetUp() override {
    ShareReading::SetUp();
    a = forge::WriteDemoInstallation(dir.path() / "a", 3000, 21);
    pristine = forge::WriteDemoInstallation(dir.path() / "pristine", 3000, 21, forge::DemoRows::kCountOnly);
    b = forge::WriteDemoInstallation(dir.path() / "b", 3000, 22);
  }

  // Exports every table from copies in 16 KiB reads; `rewrite` is called
  // after the first read of each copy of the parts' data file (which holds
  // their key index too).
  void Export(const std::function<void(int copy)>& rewrite) {
    run = std::make_unique<ExportRun>(a, TargetPath());
    run->options.share_reading = Reading::kCopy;
    run->options.share_copy.read_size = 16 * 1024;
    run->options.share_copy.after_chunk = [this, rewrite](const std::string& file, std::int64_t after) {
      if (after != 16 * 1024 || file.find("PM01DB") == std::string::npos) return;
      std::lock_guard lock(mutex);
      rewrite(copies++);
    };
    ASSERT_NO_FATAL_FAILURE(run->Run());
  }

  forge::DemoInstallation a, pristine, b;
  std::unique_ptr<ExportRun> run;
  std::mutex mutex;
  int copies = 0;
};

// Once: the copy is taken again, and every table holds the new version.
TEST_F(RewrittenWhileCopied, OnceTheTableIsCopiedAgainAndHoldsTheNewVersion) {
  ASSERT_NO_FATAL_FAILURE(Export([this](int copy) {
    if (copy == 0) RewriteShare(b, a);
  }));
  EXPECT_EQ(copies, 2);
  testing::Target target(TargetPath());
  for (const forge::DemoTable& table : b.tables) {
    SCOPED_TRACE(table.name);
    const TableReport* report = run->Report(table.name);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->outcome, TableReport::Outcome::kComplete) << report->error;
    EXPECT_EQ(report->written, table.written);
    EXPECT_TRUE(testing::SameRows(table, target.RowsOf(table.name)));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(TargetPath().parent_path()), fs::directory_iterator()), 1);
}

// The system stood still between writing the parts' data file and their
// directory file while they were copied: the copy, whole by its check, holds
// a directory of the old version beside a data file of the new one. When the
// table cannot be planned from it and the share has moved on since, it is
// copied again, and holds the new version.
TEST_F(RewrittenWhileCopied, ACopyOfTwoVersionsThatCannotBeReadIsTakenAgainOnceTheShareMovedOn) {
  const forge::DemoInstallation bigger = forge::WriteDemoInstallation(dir.path() / "bigger", 4500, 23);
  const fs::path data = fs::path("SRV01") / "VALDLNK" / "DATA";
  auto put = [&](const char* file) {
    fs::copy_file(bigger.unc_root / data / file, a.unc_root / data / file, fs::copy_options::overwrite_existing);
  };
  run = std::make_unique<ExportRun>(a, TargetPath());
  run->options.share_reading = Reading::kCopy;
  run->tick = {"PARTS_MASTER"};
  run->before_update = [&] { put("PM01DB"); };
  int checked = 0;
  run->options.share_copy.after_check = [&] {
    if (++checked == 1) put("PM01DR");
  };
  ASSERT_NO_FATAL_FAILURE(run->Run());
  EXPECT_EQ(checked, 2);
  const TableReport* report = run->Report("PARTS_MASTER");
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->outcome, TableReport::Outcome::kComplete) << report->error;
  testing::Target target(TargetPath());
  EXPECT_TRUE(testing::SameRows(bigger.Table("PARTS_MASTER"), target.RowsOf("PARTS_MASTER")));
  EXPECT_EQ(std::distance(fs::directory_iterator(TargetPath().parent_path()), fs::directory_iterator()), 1);

  // The same copy, the share standing still after it (the files damaged as
  // far as anyone can tell): the table is not read, with what was found.
  fs::copy_file(pristine.unc_root / data / "PM01DR", a.unc_root / data / "PM01DR", fs::copy_options::overwrite_existing);
  ExportRun again(a, dir.path() / "again.db");
  again.options.share_reading = Reading::kCopy;
  again.tick = {"PARTS_MASTER"};
  ASSERT_NO_FATAL_FAILURE(again.Run());
  const TableReport* damaged = again.Report("PARTS_MASTER");
  ASSERT_NE(damaged, nullptr);
  EXPECT_EQ(damaged->outcome, TableReport::Outcome::kNotRead);
  EXPECT_EQ(damaged->error.find("changed while they were read"), std::string::npos) << damaged->error;
}

// At every copy: the table is given up with the reason, and the others,
// copied after it from what the share then holds, are whole.
TEST_F(RewrittenWhileCopied, AtEveryCopyTheTableIsStoppedWithTheReason) {
  ASSERT_NO_FATAL_FAILURE(Export([this](int copy) { RewriteShare(copy % 2 == 0 ? b : pristine, a); }));
  EXPECT_EQ(copies, 3);
  const TableReport* parts = run->Report("PARTS_MASTER");
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(parts->outcome, TableReport::Outcome::kFailed);
  EXPECT_EQ(parts->error, "the files of PARTS_MASTER changed while they were read");
  EXPECT_EQ(parts->written, 0);
  // The last copy wrote the new version again.
  testing::Target target(TargetPath());
  for (const forge::DemoTable& table : b.tables) {
    if (table.name == "PARTS_MASTER") continue;
    SCOPED_TRACE(table.name);
    EXPECT_EQ(run->Report(table.name)->outcome, TableReport::Outcome::kComplete) << run->Report(table.name)->error;
    EXPECT_TRUE(testing::SameRows(table, target.RowsOf(table.name)));
  }
  EXPECT_EQ(target.Query("SELECT status, message FROM kestrel_export WHERE table_name = 'PARTS_MASTER'"),
            (testing::Rows{{std::string("stopped by an error"),
                           std::string("the files of PARTS_MASTER changed while they were read")}}));
}

// "Cancel Update" while the large table's files are being copied: the run
// ends at once, reports the tables cancelled, and leaves no copy behind.
TEST_F(ShareReading, ACancelledRunLeavesNoCopyOfTheShare) {
  const forge::DemoInstallation demo = forge::WriteDemoInstallation(dir.path() / "demo", 3000, 8);
  ExportRun run(demo, TargetPath());
  run.options.share_reading = Reading::kCopy;
  run.options.share_copy.read_size = 4096;
  // The copy goes no further than its first reads until the run is cancelled.
  std::atomic<bool> copying{false}, cancelled{false};
  run.options.share_copy.after_chunk = [&](const std::string&, std::int64_t) {
    copying = true;
    while (!cancelled) std::this_thread::yield();
  };
  run.front.on_yield = [&] {
    if (!copying || cancelled) return;
    run.controller->CancelUpdate();
    cancelled = true;
  };
  ASSERT_NO_FATAL_FAILURE(run.Run());
  ASSERT_TRUE(run.controller->cancelled());
  for (const TableReport& report : run.controller->reports()) {
    EXPECT_NE(report.outcome, TableReport::Outcome::kComplete) << report.table;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(TargetPath().parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("kestrel-share-copy")) << entry.path();
  }
}

// Read in place, the share rewritten while the large table is written (its
// 500th row saved, its walk anywhere from there to its end): the table is
// never complete, whether its walk came apart or ran through to an end, and
// the change is what its report says.
TEST_F(ShareReading, ATableWhoseFilesAreRewrittenUnderItsWalkInPlaceIsNeverComplete) {
  for (std::uint64_t seed : {31, 32}) {
    SCOPED_TRACE(seed);
    const fs::path root = dir.path() / std::to_string(seed);
    const forge::DemoInstallation a = forge::WriteDemoInstallation(root / "a", 6000, seed, forge::DemoRows::kCountOnly);
    // The same size, or larger, as a table grows.
    const forge::DemoInstallation b =
        forge::WriteDemoInstallation(root / "b", seed == 31 ? 6000 : 9000, seed + 100, forge::DemoRows::kCountOnly);
    sqlite::SqliteTargets in_place(false);
    testing::FaultyTargets targets(in_place);
    bool rewritten = false;
    testing::Trigger trigger{testing::TargetCall::kSave, "PARTS_MASTER", -1, 500, std::nullopt, {}};
    trigger.action = [&] {
      RewriteShare(b, a);
      rewritten = true;
    };
    targets.plan().Add(trigger);

    ExportRun run(a, root / "nightly.db");
    run.options.targets = &targets;
    run.options.share_reading = Reading::kInPlace;
    run.tick = {"PARTS_MASTER"};
    ASSERT_NO_FATAL_FAILURE(run.Run());
    ASSERT_TRUE(rewritten);
    const TableReport* parts = run.Report("PARTS_MASTER");
    ASSERT_NE(parts, nullptr);
    EXPECT_EQ(parts->outcome, TableReport::Outcome::kFailed);
    // Whatever the walk met in the files, their change is the reason told.
    EXPECT_TRUE(parts->error.starts_with("stopped after ")) << parts->error;
    EXPECT_TRUE(parts->error.ends_with(" keys: the files of PARTS_MASTER changed while they were read"))
        << parts->error;
  }
}

}  // namespace
}  // namespace kestrel::exporter
