// `kestrel-explorer tables`, `schema` and `export`: the export as "Select
// DB", ticks, the range dialog and "Update" would run it, for runs that no
// one watches.
//
// An export checks every argument before it writes anything; builds the
// target beside it, in TARGET.partial, under a lock (TARGET.lock) that keeps
// a second run off; and puts it in the target's place only when every table
// has been tried. A stop (SIGINT, SIGTERM, SIGHUP) commits what was written,
// prints the summary and leaves the previous target as it was; one that
// comes once the new target is being put in place is too late to stop it,
// and the run ends as its tables say.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "cli/session.h"

namespace kestrel::cli {

struct ExportOptions {
  std::string target;
  bool target_given = false;
  bool all = false;
  std::vector<std::string> tables;
  std::vector<std::string> ranges;  // NAME=START:END
  bool overwrite = false;
  std::string batch_size;           // empty: the default
  bool progress = true;
  bool quiet = false;
  bool dry_run = false;
  std::string rejects;              // --rejects FILE
  std::string summary_json;         // --summary-json FILE
  std::string log;                  // --log FILE
  std::string schema = "kestrel";   // --schema, for a PostgreSQL target
  std::string jobs;                 // --jobs; empty: the default
  std::string copy_share = "auto";  // --copy-share: auto, always, never
  std::string temp_dir;             // --temp-dir: where the share's files are copied
};

// The most rows --batch-size may put in one transaction.
inline constexpr std::int64_t kMaxBatchSize = 10'000'000;

// Box index, name, level, key file, records to process, key range; tab-separated,
// or a JSON array with `json`.
int ListTables(Session& session, bool json, std::ostream& out);
// The CREATE statements of the target (of `tables` only, when given): the
// SQLite file's, or with `postgresql` a PostgreSQL schema's tables.
int PrintSchema(Session& session, const std::vector<std::string>& tables, bool postgresql, std::ostream& out);
// The whole of `export`: its log and summary opened (a refusal when they
// cannot be written), its arguments checked, the engine started, the run,
// and what monitors are told of it (cli/run_record.h). The exit code.
int ExportCommand(const GlobalOptions& global, const ExportOptions& options, std::ostream& out, std::ostream& err);

}  // namespace kestrel::cli
