// What the monitors of a nightly job see of every run of export: the log's
// start and end lines around the run's messages, and the JSON summary with
// the exit code, the start, the end and the message of the failure; also for
// a run refused at its arguments or failing at the start. A log or summary
// that cannot be written refuses the run before anything else is done.
#include <sys/stat.h>

#include <regex>

#include "cli/export_run_fixture.h"
#include "cli/json_text.h"
#include "forge/installation_writer.h"
#include "kestrel/version.h"

namespace kestrel::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kTime = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)";

std::string Escaped(const std::string& text) { return std::regex_replace(text, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)"); }

// The log's first line of a run on `target`, and its last, after their times.
std::regex StartLine(const std::string& target) {
  return std::regex(std::string(kTime) + " kestrel-explorer " + Escaped(kVersionText) +
                    R"( export started: process \d+, target )" + Escaped(target));
}
std::regex EndLine(int exit_code, std::int64_t rows) {
  return std::regex(std::string(kTime) + " export ended: exit code " + std::to_string(exit_code) + ", " +
                    std::to_string(rows) + R"( rows written, \d+\.\d s)");
}

// The summary of a run that wrote nothing, ended by `message` (its start).
std::regex NothingWrittenSummary(const std::string& target, int exit_code, const std::string& message) {
  std::string json_message = JsonString(message);
  json_message.pop_back();  // the message's start only
  return std::regex(Escaped("{\"target\":" + JsonString(target) + ",\"written_to\":null,\"complete\":false,") +
                    R"("seconds":[0-9.e+-]+,)" + Escaped("\"exit_code\":" + std::to_string(exit_code) + ",") +
                    R"("started_utc":")" + kTime + R"(","ended_utc":")" + kTime + R"(",)" +
                    Escaped("\"error\":" + json_message) + R"([^\n]*","tables":\[\]\}\n)");
}

class RunRecordTest : public ExportRun {};

// Runs that end before anything is written, whether at their arguments or at
// the start: each is told in the log (its start, the message that ended it,
// its end) and the summary (its exit code, times and that message), with -q.
TEST_F(RunRecordTest, EveryRunIsToldFromItsStartToItsEnd) {
  const std::string target = Path("nightly.db").string();
  const fs::path nowhere = Path("nowhere"), missing = Path("missing.ini");
  const std::string catalog_file = (demo.home / catalog::kCatalogFileName).string();
  const std::string catalog_bytes = Slurp(catalog_file);
  struct Case {
    std::string what;
    std::vector<std::string> global;  // empty: the installation's
    std::vector<std::string> args;    // of export, before --log, --summary-json and -q
    int exit_code;
    std::string message;  // the start of the line that ended the run
    std::string shown;    // the target as the log and the summary name it
  };
  const std::vector<Case> cases = {
      {"share not mounted",
       {"--config", demo.config.string(), "--home", demo.home.string(), "--unc-root", nowhere.string()},
       {"--all", "--target", target},
       3,
       "Connection Error: You are attempting to connect to: \\\\SRV01\\VALDLNK\\ and this shows to be an invalid "
       "network share (" + (nowhere / "SRV01" / "VALDLNK").string() + ": No such file or directory)",
       target},
      {"configuration missing",
       {"--config", missing.string(), "--home", demo.home.string(), "--unc-root", demo.unc_root.string()},
       {"--all", "--target", target},
       3,
       "EpcError: You are missing file: " + missing.string(),
       target},
      {"a catalog table without field definitions",
       {},
       {"--table", "PARTS_MASTER", "--target", target},
       3,
       "Catalog: LogicalMap names the table PRICE_HISTORY, which has no field definitions in KestrelFileDefinitions: "
       "define its fields in the catalog, or remove its LogicalMap rows",
       target},
      {"neither --all nor --table", {}, {"--target", target}, 2, "export: give --all or --table NAME", target},
      {"no --target", {}, {"--all"}, 2, "export: give --target FILE, the SQLite file to write", ""},
      {"--jobs out of range", {}, {"--all", "--target", target, "--jobs", "0"}, 2,
       "export: --jobs 0: give a whole number of walks from 1 to 64", target},
      {"a server address with its password",
       {},
       {"--all", "--target", "postgresql://kestrel:secret@localhost/business"},
       2,
       "export: --target: the PostgreSQL address holds a password",
       "postgresql://kestrel@localhost/business (schema kestrel)"},
      {"a target there without --overwrite", {}, {"--all", "--target", target}, 2,
       "export: The target " + target + " exists; give --overwrite to replace it", target},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    forge::WriteBytes(catalog_file, catalog_bytes);
    if (c.what == "a catalog table without field definitions") {
      EditCatalog("DELETE FROM KestrelFileDefinitions WHERE TableName = 'PRICE_HISTORY'");
    }
    fs::remove(target);
    if (c.what == "a target there without --overwrite") dir.WriteFile("nightly.db", "last night's export");
    const fs::path log = Path("run" + std::to_string(i) + ".log"), summary = Path("run" + std::to_string(i) + ".json");
    std::vector<std::string> args = {"export"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--log", log.string(), "--summary-json", summary.string(), "-q"});

    auto r = Run(args, c.global);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = Lines(Slurp(log));
    ASSERT_EQ(lines.size(), 3u) << Slurp(log);
    EXPECT_TRUE(std::regex_match(lines[0], StartLine(c.shown.empty() ? "none" : c.shown))) << lines[0];
    EXPECT_EQ(lines[1].substr(21).rfind(c.message, 0), 0u) << lines[1];
    EXPECT_TRUE(std::regex_match(lines[2], EndLine(c.exit_code, 0))) << lines[2];
    EXPECT_TRUE(std::regex_match(Slurp(summary), NothingWrittenSummary(c.shown, c.exit_code, c.message)))
        << Slurp(summary);
    EXPECT_EQ(Slurp(log).find("secret"), std::string::npos);
    EXPECT_EQ(Slurp(summary).find("secret"), std::string::npos);
    EXPECT_FALSE(fs::exists(target + ".partial"));
    EXPECT_FALSE(fs::exists(target + ".lock"));
  }
}

// A run that ran: the log, appended to, has its lines between the start and
// the end, which counts the rows written; the summary, written over the last
// one, has the times and no error.
TEST_F(RunRecordTest, ARunThatRanIsToldWithItsFigures) {
  const std::string target = Path("nightly.db").string();
  const fs::path log = Path("nightly.log"), summary = Path("nightly.json");
  dir.WriteFile("nightly.log", "yesterday's line\n");
  dir.WriteFile("nightly.json", std::string(100000, '~'));
  auto r = Run({"export", "--all", "--target", target, "--log", log.string(), "--summary-json", summary.string(),
                "--no-progress"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::int64_t written = 0;
  for (const forge::DemoTable& table : demo.tables) written += table.written;
  const std::vector<std::string> lines = Lines(Slurp(log));
  ASSERT_GE(lines.size(), 3u + demo.tables.size());
  EXPECT_EQ(lines[0], "yesterday's line");
  EXPECT_TRUE(std::regex_match(lines[1], StartLine(target))) << lines[1];
  EXPECT_EQ(lines[2].substr(21).rfind("PARTS_MASTER: complete", 0), 0u) << lines[2];
  EXPECT_TRUE(std::regex_match(lines.back(), EndLine(0, written))) << lines.back();

  const std::string json = Slurp(summary);
  std::smatch times;
  ASSERT_TRUE(std::regex_search(json, times,
                                std::regex(R"re(,"exit_code":0,"started_utc":"()re" + std::string(kTime) +
                                           R"re()","ended_utc":"()re" + kTime + R"re()","error":null,"tables":\[)re")))
      << json;
  EXPECT_LE(times[1].str(), times[2].str());
  EXPECT_EQ(json.rfind("{\"target\":" + JsonString(target) + ",\"written_to\":" + JsonString(target) +
                           ",\"complete\":true,",
                       0),
            0u)
      << json;
  EXPECT_EQ(json.find('~'), std::string::npos);
  EXPECT_EQ(json.substr(json.size() - 3), "]}\n");
}

// --log and --summary-json are tried before anything else: one that cannot
// be written refuses the run with exit code 2, -q or not, and writes nothing
// else; the other one, when it can be written, tells of the refusal.
TEST_F(RunRecordTest, ALogOrSummaryThatCannotBeWrittenRefusesTheRunBeforeAnythingIsDone) {
  const std::string target = Path("nightly.db").string();
  dir.WriteFile("plain", "a file, not a folder");
  ASSERT_EQ(::mkfifo(Path("unread.fifo").c_str(), 0600), 0);
  const std::string fine_log = Path("fine.log").string(), fine_summary = Path("fine.json").string();
  struct Case {
    std::string log, summary;
    std::string refusal;  // what stderr says
  };
  const std::string no_folder = Path("nowhere").string();
  const std::vector<Case> cases = {
      {fine_log, no_folder + "/s.json",
       "The summary " + no_folder + "/s.json cannot be written: No such file or directory"},
      {fine_log, dir.path().string(), "The summary " + dir.path().string() + " cannot be written: Is a directory"},
      {fine_log, Path("plain").string() + "/s.json",
       "The summary " + Path("plain").string() + "/s.json cannot be written: Not a directory"},
      {no_folder + "/r.log", fine_summary,
       "The log " + no_folder + "/r.log cannot be written: No such file or directory"},
      {Path("unread.fifo").string(), fine_summary,
       "The log " + Path("unread.fifo").string() + " cannot be written: No such device or address"},
  };
  for (const Case& c : cases) {
    for (bool quiet : {false, true}) {
      SCOPED_TRACE(c.refusal + (quiet ? " (-q)" : ""));
      fs::remove(fine_log);
      fs::remove(fine_summary);
      std::vector<std::string> args = {"export", "--all", "--target", target, "--log", c.log, "--summary-json",
                                       c.summary};
      if (quiet) args.push_back("-q");
      auto r = Run(args);
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.err, "export: " + c.refusal + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(target));
      EXPECT_FALSE(fs::exists(target + ".partial"));
      EXPECT_FALSE(fs::exists(target + ".lock"));
      if (c.log == fine_log) {
        const std::vector<std::string> lines = Lines(Slurp(fine_log));
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1].substr(21), "export: " + c.refusal);
        EXPECT_TRUE(std::regex_match(lines[2], EndLine(2, 0))) << lines[2];
      } else {
        EXPECT_TRUE(std::regex_match(Slurp(fine_summary), NothingWrittenSummary(target, 2, "export: " + c.refusal)))
            << Slurp(fine_summary);
      }
    }
  }
  // Before the start too: the share that is not there is not even looked for.
  auto r = Run({"export", "--all", "--target", target, "--summary-json", dir.path().string()},
               {"--config", demo.config.string(), "--home", demo.home.string(), "--unc-root", Path("nowhere").string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.err, "export: The summary " + dir.path().string() + " cannot be written: Is a directory\n");
}

}  // namespace
}  // namespace kestrel::cli
