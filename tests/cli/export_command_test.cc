// `kestrel-explorer export` options: a key range as the range dialog takes
// it, the refusals that end with exit code 2, and `tables`.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "catalog/database.h"
#include "forge/demo_installation.h"
#include "forge/installation_writer.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace kestrel::cli {
namespace {

using testing::RunCommand;

// Runs the built program as a child process on a small forged installation and checks what its
// user sees: exit code, printed text and the target database. The fixture writes the installation
// into a temporary folder, and Run puts the options that point at it before the test's own
// arguments. Runs within a test share one target path, so a file left or written there is what the
// next run finds. demo is made from dir's path, so dir has to stay declared before it.
class ExportCommand : public ::testing::Test {
 protected:
  ExportCommand() : demo(forge::WriteDemoInstallation(dir.path() / "demo", 60, 3)) {}
  testing::CommandResult Run(std::vector<std::string> args) {
    std::vector<std::string> full = {KESTREL_EXPLORER_BINARY, "--config", demo.config.string(), "--home",
                                     demo.home.string(), "--unc-root", demo.unc_root.string()};
    full.insert(full.end(), args.begin(), args.end());
    // Both variables point into the test's folder, so settings in the user's own home do not reach
    // the run.
    return RunCommand(full, {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir.path() / "xdg").string()});
  }
  std::string Target() const { return (dir.path() / "target.db").string(); }

  testing::TempDir dir;
  forge::DemoInstallation demo;
};

TEST_F(ExportCommand, RangeNarrowsTheKeyWalk) {
  const forge::DemoTable& parts = demo.Table("PARTS_MASTER");
  // The keys of the 11th to the 20th row make the range.
  std::int64_t start = *catalog::AsInteger(parts.rows[10][0]);
  // Both ends belong to the range: indexes 10 to 19 are 19 - 10 + 1 = 10 rows, the count the
  // summary has to give.
  std::int64_t end = *catalog::AsInteger(parts.rows[19][0]);
  auto r = Run({"export", "--table", "PARTS_MASTER", "--target", Target(), "--no-progress", "--range",
                "PARTS_MASTER=" + std::to_string(start) + ":" + std::to_string(end)});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(testing::SummaryTables(r.out), "PARTS_MASTER: complete, read 10, written 10, refused 0\n");
  auto db = catalog::Database::Open(Target());
  // A count of ten would also fit a range shifted by one row; the lowest and highest key show that
  // it is the right ten.
  auto s = db->Prepare("SELECT min(PART_ID), max(PART_ID) FROM PARTS_MASTER");
  ASSERT_TRUE(s.Step());
  EXPECT_EQ(catalog::AsInteger(s.Column(0)), start);
  EXPECT_EQ(catalog::AsInteger(s.Column(1)), end);
}

TEST_F(ExportCommand, RefusalsEndWithExitCodeTwo) {
  const std::string missing = (dir.path() / "no-such-folder").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Messages are compared whole, so new wording in the program needs the same change here. An
  // empty start (:400) is refused in the same words as start 0, and a name in the wrong case is
  // answered with the catalog's spelling. The --copy-share refusal has no "export: " prefix.
  const std::vector<Case> cases = {
      {{"--table", "PARTS_MASTER", "--range", "PARTS_MASTER=0:5"},
       "export: --range PARTS_MASTER=0:5: Starting Value must be > 1\n"},
      {{"--table", "PARTS_MASTER", "--range", "PARTS_MASTER=1:100000000"},
       "export: --range PARTS_MASTER=1:100000000: Ending Value must be < 99999999\n"},
      {{"--table", "PARTS_MASTER", "--range", "PARTS_MASTER=500:400"},
       "export: --range PARTS_MASTER=500:400: Ending Value must be => 500(your selected Starting value)\n"},
      {{"--table", "PARTS_MASTER", "--range", "PARTS_MASTER=:400"},
       "export: --range PARTS_MASTER=:400: Starting Value must be > 1\n"},
      {{"--table", "VENDOR_MASTER", "--range", "VENDOR_MASTER=1:5"},
       "export: --range VENDOR_MASTER=1:5: the table has no key range\n"},
      {{"--table", "NO_SUCH_TABLE"}, "export: There is no table NO_SUCH_TABLE in the catalog\n"},
      {{"--table", "parts_master"},
       "export: There is no table parts_master in the catalog; table names are written as the catalog writes them: "
       "PARTS_MASTER\n"},
      {{"--all", "--range", "Parts_Master=1:5"},
       "export: --range Parts_Master: There is no table Parts_Master in the catalog; table names are written as the "
       "catalog writes them: PARTS_MASTER\n"},
      {{"--all", "--batch-size", "0"}, "export: --batch-size 0: give a whole number of rows from 1 to 10000000\n"},
      {{"--all", "--batch-size", "lots"}, "export: --batch-size lots: give a whole number of rows from 1 to 10000000\n"},
      {{"--all", "--range", "PARTS_MASTER"}, "export: --range PARTS_MASTER: give NAME=START:END\n"},
      {{"--all", "--temp-dir", missing}, "export: --temp-dir " + missing + ": give a folder that is there and can be written\n"},
      {{"--all", "--copy-share", "sometimes"}, "--copy-share: sometimes not in {auto,always,never}\nRun with --help for more information.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"export", "--target", Target(), "--overwrite", "--no-progress"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 2) << c.args.back();
    EXPECT_EQ(r.err, c.message) << c.args.back();
  }
  // From here on a file is at the target: without --overwrite that is a reason to refuse, and its
  // bytes are what the second pass over the cases compares.
  forge::WriteBytes(Target(), "existing");
  auto existing = Run({"export", "--all", "--target", Target(), "--no-progress"});
  EXPECT_EQ(existing.exit_code, 2);
  EXPECT_NE(existing.err.find("give --overwrite"), std::string::npos);
  EXPECT_EQ(Run({"export", "--target", Target()}).exit_code, 2);  // neither --all nor --table
  // A refusal, --overwrite or not, writes nothing: the previous target stays
  // byte for byte, and no partial file or lock is left.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"export", "--target", Target(), "--overwrite", "--no-progress"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args).exit_code, 2) << c.args.back();
    std::ifstream in(Target(), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "existing");
  }
  EXPECT_FALSE(std::filesystem::exists(Target() + ".partial"));
  EXPECT_FALSE(std::filesystem::exists(Target() + ".lock"));
}

// The share's files copied first into the folder given: made there during
// the run, and nothing of them left once it has ended.
TEST_F(ExportCommand, CopiesOfTheShareGoWhereTempDirSaysAndAreRemoved) {
  const std::filesystem::path temp = dir.path() / "scratch";
  std::filesystem::create_directory(temp);
  // The folder has to be empty again when the run ends, so the copies show only in events queued
  // while it ran, and the watch must be set before Run. IN_NONBLOCK makes read fail once the queue
  // is drained, which ends the loop below; a blocking read would wait there for good.
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, temp.c_str(), IN_CREATE), 0);
  auto r = Run({"export", "--all", "--target", Target(), "--no-progress", "--copy-share", "always", "--temp-dir",
                temp.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::vector<std::string> made;
  // The bytes are read through inotify_event pointers, so the buffer needs that type's alignment.
  alignas(inotify_event) char events[16384];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;) {
    for (char* at = events; at < events + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0) made.emplace_back(event->name);
      // len counts the name with its zero padding, so header plus len leads to the next event: a
      // 16-byte header with len 32 makes a step of 48.
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  // With no names the loop below would check nothing and pass.
  ASSERT_FALSE(made.empty());
  for (const std::string& name : made) EXPECT_TRUE(name.starts_with("kestrel-share-copy-")) << name;
  EXPECT_TRUE(std::filesystem::is_empty(temp));
  std::istringstream tables(testing::SummaryTables(r.out));
  int complete = 0;
  for (std::string line; std::getline(tables, line);) {
    EXPECT_NE(line.find(": complete, "), std::string::npos) << line;
    ++complete;
  }
  // A table left out of the summary would not fail in the loop above, so the lines are counted
  // too.
  EXPECT_EQ(complete, static_cast<int>(demo.tables.size()));
}

TEST_F(ExportCommand, TablesListsEveryBoxWithItsCountAndRange) {
  auto r = Run({"tables"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::istringstream lines(r.out);
  std::string line;
  std::vector<std::string> all;
  while (std::getline(lines, line)) all.push_back(line);
  ASSERT_EQ(all.size(), demo.tables.size());
  EXPECT_EQ(all[0], "0\tPARTS_MASTER\tTop Level\tPARTMSTX\t60\t1 to 99999999");
  // The search starts at index 2, past the tab at index 1 that follows the number, so it finds the
  // tab after the name and cuts the line there.
  EXPECT_EQ(all[2].substr(0, all[2].find('\t', 2)), "2\tVENDOR_MASTER");
}

}  // namespace
}  // namespace kestrel::cli
