// `kestrel-explorer tables` and `kestrel-explorer export`: the export as
// "Select DB", ticks, the range dialog and "Update" would run it.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/session.h"

namespace kestrel::cli {

struct ExportOptions {
  std::string target;
  bool all = false;
  std::vector<std::string> tables;
  std::vector<std::string> ranges;  // NAME=START:END
  bool overwrite = false;
  std::int64_t batch_size = 0;  // 0: the default
  bool progress = true;
};

// Box index, name, level, key file, records to process, key range; tab-separated.
int ListTables(Session& session, std::ostream& out);
int RunExport(Session& session, const ExportOptions& options, std::ostream& out);

}  // namespace kestrel::cli
