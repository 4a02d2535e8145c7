// `kestrel-explorer demo DIR`, then the export command it prints, run as a
// shell would run it: the summary names every table with the counts the demo
// writer reports.
#include <gtest/gtest.h>

#include <sstream>

#include "forge/demo_installation.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace kestrel::cli {
namespace {

using testing::RunCommand;

class DemoCommand : public ::testing::Test {
 protected:
  testing::CommandResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), KESTREL_EXPLORER_BINARY);
    return RunCommand(args, Environment());
  }
  // Nothing of the machine's own settings reaches the program.
  std::vector<std::string> Environment() const {
    return {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir.path() / "xdg").string()};
  }
  static std::string LastLine(const std::string& text) {
    std::string trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
    return trimmed.substr(trimmed.rfind('\n') + 1);
  }

  testing::TempDir dir;
};

TEST_F(DemoCommand, WritesTheDemoAndPrintsAnExportCommandThatRuns) {
  // A folder name a shell must be given in quotes.
  const std::filesystem::path demo_dir = dir.path() / "demo store's files";
  auto demo = Run({"demo", demo_dir.string(), "--records", "60", "--seed", "11"});
  ASSERT_EQ(demo.exit_code, 0) << demo.err;
  EXPECT_TRUE(std::filesystem::exists(demo_dir / "tyrCatalog.ini"));
  EXPECT_TRUE(std::filesystem::exists(demo_dir / "home" / "MasterFileInformation.mdb"));
  EXPECT_TRUE(std::filesystem::exists(demo_dir / "unc" / "SRV01" / "VALDLNK" / "LINKSFILE"));
  EXPECT_TRUE(std::filesystem::exists(demo_dir / "unc" / "SRV01" / "VALDLNK" / "ttymap"));

  const std::string command = LastLine(demo.out);
  const std::string quoted = "'" + dir.path().string() + "/demo store'\\''s files";
  EXPECT_EQ(command, "kestrel-explorer --config " + quoted + "/tyrCatalog.ini' --home " + quoted +
                         "/home' --unc-root " + quoted + "/unc' export --all --target " + quoted + "/demo.db'");

  // The same installation written here says what the summary must say.
  forge::DemoInstallation expected =
      forge::WriteDemoInstallation(dir.path() / "expected", 60, 11, forge::DemoRows::kCountOnly);
  std::string summary;
  for (const forge::DemoTable& table : expected.tables) {
    summary += table.name + ": complete, read " + std::to_string(table.read) + ", written " +
               std::to_string(table.written) + ", refused " + std::to_string(table.refused);
    if (table.left_out) summary += ", left out " + std::to_string(table.left_out);
    summary += "\n";
  }

  const std::string shell_line = "exec " + testing::ShellQuote(KESTREL_EXPLORER_BINARY) +
                                 command.substr(std::string("kestrel-explorer").size()) + " --no-progress";
  auto exported = RunCommand({"sh", "-c", shell_line}, Environment());
  ASSERT_EQ(exported.exit_code, 0) << exported.err;
  EXPECT_EQ(testing::SummaryTables(exported.out), summary);
  // The last line names the target; the text-keyed table's note is on stderr.
  EXPECT_EQ(LastLine(exported.out).rfind(dir.path().string() + "/demo store's files/demo.db: 500 rows in ", 0), 0u)
      << exported.out;
  EXPECT_NE(exported.err.find("SUPERCEDES: note: its key is text"), std::string::npos) << exported.err;
  EXPECT_TRUE(std::filesystem::exists(demo_dir / "demo.db"));
}

TEST_F(DemoCommand, ARecordCountOutsideItsLimitsIsBadUsage) {
  for (const std::string& records : {std::string("-1"), std::to_string(forge::kDemoMaxRecords + 1), std::string("many")}) {
    auto r = Run({"demo", (dir.path() / "demo").string(), "--records", records});
    EXPECT_EQ(r.exit_code, 2) << records;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "demo")) << records;
  }
  EXPECT_EQ(Run({"demo"}).exit_code, 2);
}

}  // namespace
}  // namespace kestrel::cli
