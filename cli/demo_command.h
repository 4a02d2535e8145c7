// `kestrel-explorer demo DIR`: writes the demo installation and prints the
// command that exports it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "forge/demo_installation.h"

namespace kestrel::cli {

struct DemoOptions {
  std::string dir;
  std::int64_t records = forge::kDemoDefaultRecords;
  std::uint64_t seed = forge::kDemoDefaultSeed;
  forge::CatalogFormat catalog_format = forge::CatalogFormat::kJet;
};

// Writes the installation into DIR, lists its tables with the rows an export
// writes, and ends with the export command alone on the last line of `out`.
// Exit code 0, or 1 (after a line on `err`) when it could not be written.
int RunDemo(const DemoOptions& options, std::ostream& out, std::ostream& err);

// `arg` as one word of a POSIX shell command line: unchanged when it holds
// only characters that need no quoting, else in single quotes.
std::string ShellWord(const std::string& arg);

}  // namespace kestrel::cli
