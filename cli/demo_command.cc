/*
 * Writes the demo installation through forge and prints a report that ends with a shell command;
 * each argument of that command goes through ShellWord, so the line can be pasted as it stands.
 */
#include "cli/demo_command.h"

#include <cctype>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <ostream>
#include <string_view>

#include "cli/session.h"

namespace kestrel::cli {

std::string ShellWord(const std::string& arg) {
  if (arg.empty()) return "''";
  bool plain = true;
  // Taken as unsigned char because std::isalnum is undefined for negative values; one character
  // outside the list is enough to quote the whole word.
  for (unsigned char c : arg) {
    if (!(std::isalnum(c) || std::string_view("_./:=+-@%,").find(static_cast<char>(c)) != std::string_view::npos)) {
      plain = false;
      break;
    }
  }
  if (plain) return arg;
  std::string quoted = "'";
  for (char c : arg) {
    // A single quote cannot stand inside single quotes, so the quoted part is closed, an escaped
    // quote added and a new part opened: it's becomes 'it'\''s'.
    if (c == '\'') quoted += "'\\''";
    else quoted += c;
  }
  return quoted + "'";
}

int RunDemo(const DemoOptions& options, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(options.dir, ec).lexically_normal();
  // If no absolute path can be worked out, the folder is used as given.
  if (ec) dir = options.dir;
  forge::DemoInstallation demo;
  try {
    demo = forge::WriteDemoInstallation(dir, options.records, options.seed, forge::DemoRows::kCountOnly,
                                        options.catalog_format);
  } catch (const std::exception& e) {
    err << "demo: the installation could not be written to " << dir.string() << ": " << e.what() << '\n';
    return kExitTableFailed;
  }

  out << "Demo installation written to " << dir.string() << " (seed " << options.seed << ", "
      << (options.catalog_format == forge::CatalogFormat::kJet ? "Access" : "SQLite") << " catalog):\n";
  for (const forge::DemoTable& table : demo.tables) {
    char line[128];
    std::snprintf(line, sizeof line, "  %-24s %9lld rows\n", table.name.c_str(), static_cast<long long>(table.written));
    out << line;
  }
  out << "Export every table with:\n";
  std::string command = "kestrel-explorer";
  for (const std::string& arg : forge::DemoExportArguments(demo, dir / "demo.db")) command += " " + ShellWord(arg);
  out << command << '\n';
  return kExitDone;
}

}  // namespace kestrel::cli
