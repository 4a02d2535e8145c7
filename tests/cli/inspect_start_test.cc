// The command line's start: inspect system and links, and the start failures
// that end with exit code 3 and their message.
#include <gtest/gtest.h>

#include <unistd.h>

#include "forge/installation_writer.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace kestrel::cli {
namespace {

using testing::RunCommand;

// Checks how the command line starts up: what it prints when the installation is whole, and the
// exact message and exit code when a piece is missing. The fixture writes a complete installation
// with this machine's name in the terminal map. Each failure test then removes or replaces one
// piece before it calls Run, so the start gets as far as that piece. The usage test at the end
// needs no installation and calls the binary directly.
class CliStart : public ::testing::Test {
 protected:
  CliStart() : writer(dir.path(), "SRV01", "STO042") {
    writer.WriteConfiguration();
    // The zeroed buffer and the size less one keep the name terminated even if gethostname cuts it
    // short.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // Another machine's line comes first, so T07 is found only by matching the host name.
    writer.WriteTerminalMap(std::string("OTHER T01\n") + host + " T07,X\n");
    writer.WriteLinkFile({{":STO042:ARCUST", "DATA:AR01DR"}, {":STO042:GLMAST", "DATA:GL01DR"}});
    computer = host;
  }
  // Unlike a run with a fixed subcommand, the caller passes "inspect" itself.
  testing::CommandResult Run(std::vector<std::string> args) {
    std::vector<std::string> full = {KESTREL_EXPLORER_BINARY, "--config", writer.config_path().string(),
                                     "--unc-root", writer.unc_root().string()};
    full.insert(full.end(), args.begin(), args.end());
    return RunCommand(full, {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir.path() / "xdg").string()});
  }

  testing::TempDir dir;
  forge::InstallationWriter writer;
  std::string computer;
};

TEST_F(CliStart, InspectSystemPrintsThePanelTexts) {
  auto r = Run({"inspect", "system"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The store number is the digits of the source name: STO042 gives 042.
  EXPECT_EQ(r.out, "Client :" + computer + "\nHost :SRV01\nTerminal :T07\nSource :STO042      Store # 042\n");
}

TEST_F(CliStart, InspectLinksPrintsEntriesInOrder) {
  auto r = Run({"inspect", "links"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, ":STO042:ARCUST\tDATA:AR01DR\n:STO042:GLMAST\tDATA:GL01DR\n");
}

TEST_F(CliStart, MissingConfiguration) {
  std::filesystem::remove(writer.config_path());
  auto r = Run({"inspect", "system"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "EpcError: You are missing file: " + writer.config_path().string() +
                       "    Are you running Valdane Workstation?\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(CliStart, UnreachableShare) {
  // The message shows the share's network name, with the local folder it maps to and the system's
  // reason in brackets.
  std::filesystem::remove_all(writer.share_root());
  auto r = Run({"inspect", "links"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err,
            "Connection Error: You are attempting to connect to: \\\\SRV01\\VALDLNK\\ and this shows to be an "
            "invalid network share (" + writer.share_root().string() + ": No such file or directory)\n");
}

TEST_F(CliStart, MissingTerminalMap) {
  // The share folder itself stays, so the start passes the share check and fails at the map.
  std::filesystem::remove(writer.share_root() / "ttymap");
  auto r = Run({"inspect", "system"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "Terminal File 'ttymap' not found on drive \\\\SRV01\\VALDLNK\n");
}

TEST_F(CliStart, UnreadableLinkFile) {
  std::filesystem::remove(writer.share_root() / "LINKSFILE");
  // A folder under the file's name exists but cannot be read as a file, even by root, whom file
  // modes would not stop. That gives the access error, not "not found".
  std::filesystem::create_directory(writer.share_root() / "LINKSFILE");
  auto r = Run({"inspect", "links"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.err, "Path/File access error: \\\\SRV01\\VALDLNK\\LINKSFILE\n");
}

TEST_F(CliStart, UncRootFromTheEnvironmentAndTheSettings) {
  // Without --unc-root, the variable alone supplies the root. The settings file does not exist
  // yet, so it cannot be the source.
  auto via_env = RunCommand({KESTREL_EXPLORER_BINARY, "--config", writer.config_path().string(), "inspect", "links"},
                            {"KESTREL_UNC_ROOT=" + writer.unc_root().string(),
                             "XDG_CONFIG_HOME=" + (dir.path() / "xdg").string()});
  EXPECT_EQ(via_env.exit_code, 0) << via_env.err;

  // Written below the XDG_CONFIG_HOME that the second run gets. That run is passed neither the
  // option nor the variable.
  forge::WriteBytes(dir.path() / "xdg" / "Kestrel" / "settings.ini",
                    "[Paths]\nUncRoot=" + writer.unc_root().string() + "\n");
  auto via_settings = RunCommand({KESTREL_EXPLORER_BINARY, "--config", writer.config_path().string(), "inspect",
                                  "links"},
                                 {"XDG_CONFIG_HOME=" + (dir.path() / "xdg").string()});
  EXPECT_EQ(via_settings.exit_code, 0) << via_settings.err;
  EXPECT_EQ(via_settings.out, via_env.out);
}

// No --config is passed, so help, version and usage errors must not depend on an installation.
TEST(CliUsage, HelpVersionAndBadUsage) {
  auto help = RunCommand({KESTREL_EXPLORER_BINARY, "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("inspect"), std::string::npos);
  auto version = RunCommand({KESTREL_EXPLORER_BINARY, "--version"});
  EXPECT_EQ(version.exit_code, 0);
  // Searching back from position 0 matches only at the start, which leaves the version number
  // open.
  EXPECT_EQ(version.out.rfind("kestrel-explorer ", 0), 0u);
  // Bad usage ends with 2, which keeps it apart from the start failures' 3.
  EXPECT_EQ(RunCommand({KESTREL_EXPLORER_BINARY, "inspect", "nonsense"}).exit_code, 2);
  EXPECT_EQ(RunCommand({KESTREL_EXPLORER_BINARY, "--no-such-option"}).exit_code, 2);
}

}  // namespace
}  // namespace kestrel::cli
