// A demo installation in a folder of the test's own, and the command line
// run on it: with its output collected, in a child that the test can stop
// and signal, or under a shell's limits (ulimit) with its stderr in a pipe.
#pragma once

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/definition_catalog.h"
#include "forge/demo_installation.h"
#include "support/child_process.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace kestrel::cli {

inline std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ExportRun : public ::testing::Test {
 protected:
  // A SQLite catalog, so that tests can change it with SQL.
  explicit ExportRun(std::int64_t records = 60)
      : demo(forge::WriteDemoInstallation(dir.path() / "demo", records, 3, forge::DemoRows::kCollect,
                                          forge::CatalogFormat::kSqlite)) {}

  std::vector<std::string> Installation() const {
    return {"--config", demo.config.string(), "--home", demo.home.string(), "--unc-root", demo.unc_root.string()};
  }
  // The program, `global` options (the installation's when empty), then `args`.
  std::vector<std::string> Command(const std::vector<std::string>& args, std::vector<std::string> global = {}) const {
    if (global.empty()) global = Installation();
    std::vector<std::string> full = {KESTREL_EXPLORER_BINARY};
    full.insert(full.end(), global.begin(), global.end());
    full.insert(full.end(), args.begin(), args.end());
    return full;
  }
  std::vector<std::string> Environment(std::vector<std::string> extra = {}) const {
    extra.push_back("HOME=" + dir.path().string());
    extra.push_back("XDG_CONFIG_HOME=" + (dir.path() / "xdg").string());
    return extra;
  }
  testing::CommandResult Run(const std::vector<std::string>& args, const std::vector<std::string>& global = {}) const {
    return testing::RunCommand(Command(args, global), Environment());
  }
  // `args` run by /bin/sh after `limits` ("ulimit -f 0"), a file-size limit
  // signal ignored so that writes fail as on a full disk. stderr comes through
  // a pipe, which no file-size limit stops; stdout is not kept.
  testing::CommandResult RunLimited(const std::string& limits, const std::vector<std::string>& args) const {
    std::string line = "trap '' XFSZ; " + limits + "; exec";
    for (const std::string& arg : Command(args)) line += " " + testing::ShellQuote(arg);
    testing::ChildProcess child({"/bin/sh", "-c", line}, Environment());
    testing::CommandResult result;
    EXPECT_TRUE(child.started());
    const int status = child.Wait();
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = child.err();
    return result;
  }
  void EditCatalog(const std::string& sql) const {
    catalog::Database::Open(demo.home / catalog::kCatalogFileName)->Execute(sql);
  }

  std::filesystem::path Path(const std::string& name) const { return dir.path() / name; }

  testing::TempDir dir;
  forge::DemoInstallation demo;
};

}  // namespace kestrel::cli
