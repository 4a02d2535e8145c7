// Runs a program and collects its exit code, standard output and error.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kestrel::testing {

struct CommandResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

inline std::string ShellQuote(const std::string& arg) {
  std::string quoted = "'";
  for (char c : arg) {
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

// `env` entries are NAME=VALUE pairs set for the program only.
inline CommandResult RunCommand(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  TempDir capture;
  std::string command = "env";
  for (const std::string& e : env) command += " " + ShellQuote(e);
  for (const std::string& a : args) command += " " + ShellQuote(a);
  command += " </dev/null >" + ShellQuote((capture.path() / "out").string()) + " 2>" +
             ShellQuote((capture.path() / "err").string());
  int status = std::system(command.c_str());
  CommandResult result;
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  auto slurp = [](const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  result.out = slurp(capture.path() / "out");
  result.err = slurp(capture.path() / "err");
  return result;
}

// The per-table lines of an export's summary on stdout, without its last line
// (the target, the time and the rate, which differ from run to run).
inline std::string SummaryTables(const std::string& out) {
  std::string lines = out;
  if (!lines.empty() && lines.back() == '\n') lines.pop_back();
  const std::size_t last = lines.rfind('\n');
  return last == std::string::npos ? std::string() : lines.substr(0, last + 1);
}

}  // namespace kestrel::testing
