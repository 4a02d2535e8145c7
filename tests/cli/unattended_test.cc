// What a nightly job relies on: a disk that fills up gives counts that are
// the rows in the file; the reject file lists exactly the records read and
// not written; --dry-run and schema write nothing; the machine-readable
// outputs; --quiet and --log.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "catalog/database.h"
#include "forge/demo_installation.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace kestrel::cli {
namespace {

using catalog::AsInteger;
using testing::RunCommand;
using testing::ShellQuote;

std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Unattended : public ::testing::Test {
 protected:
  explicit Unattended(std::int64_t records = 60) : demo(forge::WriteDemoInstallation(dir.path() / "demo", records, 3)) {}

  std::vector<std::string> Command(std::vector<std::string> args) const {
    std::vector<std::string> full = {KESTREL_EXPLORER_BINARY, "--config", demo.config.string(), "--home",
                                     demo.home.string(), "--unc-root", demo.unc_root.string()};
    full.insert(full.end(), args.begin(), args.end());
    return full;
  }
  std::vector<std::string> Environment() const {
    return {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir.path() / "xdg").string()};
  }
  testing::CommandResult Run(std::vector<std::string> args) { return RunCommand(Command(args), Environment()); }
  std::filesystem::path Target() const { return dir.path() / "target.db"; }
  std::int64_t Number(const std::filesystem::path& db_file, const std::string& sql) {
    auto db = catalog::Database::Open(db_file);
    auto s = db->Prepare(sql);
    EXPECT_TRUE(s.Step()) << sql;
    return AsInteger(s.Column(0)).value_or(-1);
  }

  testing::TempDir dir;
  forge::DemoInstallation demo;
};

// A disk that fills up in the middle of tonight's export (here a limit on
// the size of the files the run writes): the table in hand stops with the
// disk's error and, the fault being the target's, the run ends (exit 4), last
// night's export is left byte for byte as it was, and what the summary says
// was written is exactly what the partial file it names holds.
class FullDisk : public Unattended {
 protected:
  FullDisk() : Unattended(4000) {}
};

TEST_F(FullDisk, TheCountsAreTheRowsInTheFile) {
  // Last night's export, whole; tonight the disk fills up.
  ASSERT_EQ(Run({"export", "--all", "--target", Target().string(), "--no-progress"}).exit_code, 0);
  const std::string last_night = Slurp(Target());
  std::string command = "trap '' XFSZ; ulimit -f 1024; exec";
  for (const std::string& arg : Command({"export", "--all", "--target", Target().string(), "--no-progress",
                                         "--batch-size", "500", "--overwrite"})) {
    command += " " + ShellQuote(arg);
  }
  auto r = RunCommand({"sh", "-c", command}, Environment());
  EXPECT_EQ(r.exit_code, 4) << r.err;
  // The file-size limit makes the writes fail as a disk that is full does.
  EXPECT_NE(r.err.find("could not be transferred: stopped after"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("The target failed"), std::string::npos) << r.err;
  EXPECT_TRUE(Slurp(Target()) == last_night) << "last night's export was changed";
  const std::filesystem::path partial = Target().string() + ".partial";
  EXPECT_NE(r.out.find("partial export " + partial.string()), std::string::npos) << r.out;
  int stopped = 0;
  for (const std::string& line : Lines(testing::SummaryTables(r.out))) {
    const std::string table = line.substr(0, line.find(':'));
    const auto at = line.find(", written ");
    ASSERT_NE(at, std::string::npos) << line;
    const std::int64_t written = std::stoll(line.substr(at + 10));
    SCOPED_TRACE(line);
    EXPECT_EQ(Number(partial, "SELECT count(*) FROM \"" + table + "\""), written);
    if (line.find("stopped by an error") != std::string::npos) ++stopped;
  }
  EXPECT_GE(stopped, 1) << r.out;
  // The partial file tells that it is not a complete export.
  EXPECT_GT(Number(partial, "SELECT count(*) FROM kestrel_export WHERE status <> 'complete'"), 0);
}

// The records of the demo that are read and not written, one line each: the
// repeated vendor refused by its unique index, the vendors outside the status
// range and the invoice without lines left out, with their values where the
// record was decoded.
TEST_F(Unattended, TheRejectFileListsExactlyTheRecordsNotWritten) {
  const std::filesystem::path rejects = dir.path() / "rejects.jsonl";
  auto r = Run({"export", "--all", "--target", Target().string(), "--no-progress", "--rejects", rejects.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, int> by_table_and_reason;
  for (const std::string& line : Lines(Slurp(rejects))) {
    const auto table = line.substr(10, line.find('"', 10) - 10);
    const auto reason_at = line.find("\"reason\":\"") + 10;
    const std::string reason = line.substr(reason_at, line.find(':', reason_at) - reason_at);
    ++by_table_and_reason[table + " " + reason];
    if (table == "VENDOR_MASTER") {
      EXPECT_NE(line.find("\"VENDOR_ID\":"), std::string::npos) << line;
    }
  }
  const forge::DemoTable& vendors = demo.Table("VENDOR_MASTER");
  const forge::DemoTable& lines = demo.Table("INVOICE_HISTORY_DETAIL");
  EXPECT_EQ(by_table_and_reason, (std::map<std::string, int>{
                                     {"VENDOR_MASTER refused", static_cast<int>(vendors.refused)},
                                     {"VENDOR_MASTER left out", static_cast<int>(vendors.left_out)},
                                     {"INVOICE_HISTORY_DETAIL left out", static_cast<int>(lines.left_out)},
                                 }));
  EXPECT_NE(Slurp(rejects).find("\"reason\":\"refused: UNIQUE constraint failed: VENDOR_MASTER.VENDOR_ID\""),
            std::string::npos);
  // The same as CSV with a header.
  const std::filesystem::path csv = dir.path() / "rejects.csv";
  r = Run({"export", "--all", "--target", Target().string(), "--overwrite", "--no-progress", "--rejects", csv.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<std::string> rows = Lines(Slurp(csv));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0], "table,key,record,reason,values");
  EXPECT_EQ(rows.size(), 1 + static_cast<std::size_t>(vendors.refused + vendors.left_out + lines.left_out));
}

// The export table and the JSON summary give the same figures as the summary
// lines, and they add up.
TEST_F(Unattended, TheFiguresOfTheRunAddUp) {
  const std::filesystem::path json = dir.path() / "summary.json";
  auto r = Run({"export", "--all", "--target", Target().string(), "--no-progress", "--summary-json", json.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Number(Target(), "SELECT count(*) FROM kestrel_export"), static_cast<std::int64_t>(demo.tables.size()));
  EXPECT_EQ(Number(Target(), "SELECT count(*) FROM kestrel_export WHERE status = 'complete' AND rows_read = "
                             "rows_written + rows_refused + rows_left_out + rows_not_written"),
            static_cast<std::int64_t>(demo.tables.size()));
  const std::string summary = Slurp(json);
  EXPECT_EQ(summary.rfind("{\"target\":\"" + Target().string() + "\",\"written_to\":\"" + Target().string() +
                              "\",\"complete\":true,",
                          0),
            0u)
      << summary;
  for (const forge::DemoTable& table : demo.tables) {
    EXPECT_NE(summary.find("{\"table\":\"" + table.name + "\",\"status\":\"complete\",\"message\":\"\",\"rows_read\":" +
                           std::to_string(table.read) + ",\"rows_written\":" + std::to_string(table.written) +
                           ",\"rows_refused\":" + std::to_string(table.refused) +
                           ",\"rows_left_out\":" + std::to_string(table.left_out) + ",\"rows_not_written\":0"),
              std::string::npos)
        << table.name;
  }
  // The catalog's tables as JSON.
  auto tables = Run({"tables", "--json"});
  ASSERT_EQ(tables.exit_code, 0) << tables.err;
  EXPECT_EQ(tables.out.rfind("[{\"box\":0,\"table\":\"PARTS_MASTER\",\"level\":\"Top Level\",\"key_file\":\"PARTMSTX\","
                             "\"records\":60,\"range_start\":1,\"range_end\":99999999},",
                             0),
            0u)
      << tables.out;
}

// --dry-run checks what a run needs and says what it would read; schema
// prints what the target would be. Neither writes a file.
TEST_F(Unattended, DryRunAndSchemaWriteNothing) {
  const std::string before = Slurp(demo.home / "MasterFileInformation.mdb");
  auto dry = Run({"export", "--all", "--target", Target().string(), "--dry-run", "--range", "PARTS_MASTER=1:500"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(Lines(dry.out).size(), demo.tables.size());
  EXPECT_EQ(Lines(dry.out)[0], "PARTS_MASTER: 60 records to process, key range 1 to 500");
  // A table read by record number counts its file's records, as ticking it does.
  EXPECT_NE(dry.out.find("VENDOR_MASTER: 40 records to process, read by record number"), std::string::npos) << dry.out;
  // A refused range is found without a target too.
  auto refused = Run({"export", "--all", "--dry-run", "--range", "PARTS_MASTER=0:5"});
  EXPECT_EQ(refused.exit_code, 2);

  auto schema = Run({"schema", "--table", "VENDOR_MASTER"});
  ASSERT_EQ(schema.exit_code, 0) << schema.err;
  const std::vector<std::string> statements = Lines(schema.out);
  ASSERT_GE(statements.size(), 1u);
  EXPECT_EQ(statements[0].rfind("CREATE TABLE \"VENDOR_MASTER\" (", 0), 0u) << schema.out;
  EXPECT_NE(statements[0].find("CONSTRAINT \"PrimaryKey\" PRIMARY KEY (\"VENDOR_ID\")"), std::string::npos)
      << schema.out;
  for (const std::string& s : statements) EXPECT_NE(s.find("VENDOR_MASTER"), std::string::npos) << s;
  auto whole = Run({"schema"});
  EXPECT_NE(whole.out.find("CREATE TABLE kestrel_export ("), std::string::npos);

  EXPECT_FALSE(std::filesystem::exists(Target()));
  EXPECT_FALSE(std::filesystem::exists(Target().string() + ".partial"));
  EXPECT_FALSE(std::filesystem::exists(Target().string() + ".lock"));
  EXPECT_EQ(Slurp(demo.home / "MasterFileInformation.mdb"), before);
}

// --quiet: nothing on stderr when all goes well; --log: every line, with its time.
TEST_F(Unattended, QuietRunsAndTheirLog) {
  const std::filesystem::path log = dir.path() / "nightly.log";
  auto r = Run({"export", "--all", "--target", Target().string(), "--quiet", "--log", log.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Lines(r.out).size(), demo.tables.size() + 1);
  r = Run({"export", "--table", "PARTS_MASTER", "--target", Target().string(), "--quiet", "--log", log.string()});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("exists; give --overwrite"), std::string::npos);
  const std::vector<std::string> lines = Lines(Slurp(log));
  // The first run's summary lines and its last, then the second run's
  // refusal, appended; each run between its start and end lines.
  ASSERT_EQ(lines.size(), demo.tables.size() + 3 + 4) << Slurp(log);
  for (const std::string& line : lines) EXPECT_EQ(line.size() > 21 && line[4] == '-' && line[20] == ' ', true) << line;
  EXPECT_NE(lines[1].find("PARTS_MASTER: complete"), std::string::npos);
  EXPECT_NE(lines[lines.size() - 2].find("export: The target " + Target().string() + " exists"), std::string::npos);
}

// Target paths that cannot be written are refused before anything is.
TEST_F(Unattended, TargetPathsThatCannotBeWrittenAreRefused) {
  const struct {
    std::string target;
    std::string message;
  } cases[] = {
      {"", "export: --target is empty: give the SQLite file to write\n"},
      {dir.path().string(), "export: The target " + dir.path().string() + " is a folder: give a file to write in it\n"},
      {(dir.path() / "nowhere" / "t.db").string(),
       "export: The folder " + (dir.path() / "nowhere").string() + " of the target does not exist\n"},
  };
  for (const auto& c : cases) {
    auto r = Run({"export", "--all", "--target", c.target});
    EXPECT_EQ(r.exit_code, 2) << c.target;
    EXPECT_EQ(r.err, c.message);
  }
}

// Each start-up fault says what failed, with the local path and the
// system's reason after the system's own text.
TEST_F(Unattended, MessagesNameThePathAndTheReason) {
  dir.WriteFile("empty.ini", "");
  dir.WriteFile("other.ini", "[Something]\nServer=SRV01\n");
  dir.WriteFile("noserver.ini", "[eZ-Depot]\nDirectory=STO042\n");
  const std::string config = demo.config.string(), home = demo.home.string(), unc = demo.unc_root.string();
  const std::string settings = (dir.path() / "xdg" / "Kestrel" / "settings.ini").string();
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--config", (dir.path() / "empty.ini").string(), "tables"},
       "EpcError: The configuration " + (dir.path() / "empty.ini").string() +
           " is empty: it names no server and no directory\n"},
      {{"--config", (dir.path() / "other.ini").string(), "tables"},
       "EpcError: The configuration " + (dir.path() / "other.ini").string() +
           " has no section [eZ-Depot]: it is no workstation configuration\n"},
      {{"--config", (dir.path() / "noserver.ini").string(), "tables"},
       "EpcError: The configuration " + (dir.path() / "noserver.ini").string() + " names no Server in [eZ-Depot]\n"},
      {{"--config", dir.path().string(), "tables"},
       "EpcError: The configuration " + dir.path().string() + " is a folder, not a file\n"},
      {{"--config", config, "--home", home, "--unc-root", (dir.path() / "nowhere").string(), "tables"},
       "Connection Error: You are attempting to connect to: \\\\SRV01\\VALDLNK\\ and this shows to be an invalid "
       "network share (" + (dir.path() / "nowhere" / "SRV01" / "VALDLNK").string() + ": No such file or directory)\n"},
      {{"--config", config, "--unc-root", unc, "tables"},
       "Catalog: The folder of the definition catalog is not set: give --home DIR, set KESTREL_HOME, or set Home in "
       "[Directory] of " + settings + " (the default C:\\Program Files\\Valdane Software, Inc\\Kestrel cannot be "
       "used here: Drive C: is not mapped: set key C: of [Paths] in settings.ini)\n"},
  };
  for (const auto& c : cases) {
    auto r = RunCommand([&] {
      std::vector<std::string> full = {KESTREL_EXPLORER_BINARY};
      full.insert(full.end(), c.args.begin(), c.args.end());
      return full;
    }(), Environment());
    EXPECT_EQ(r.exit_code, 3) << c.args[1];
    EXPECT_EQ(r.err, c.message);
  }
  // A data file that is not there: named, with where it was looked for.
  const std::filesystem::path data = demo.unc_root / "SRV01" / "VALDLNK" / "DATA" / "AP01DB";
  std::filesystem::rename(data, dir.path() / "moved");
  auto r = Run({"export", "--table", "VENDOR_MASTER", "--target", Target().string(), "--no-progress"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("The table VENDOR_MASTER could not be transferred: OpenFiles: Object variable or With block "
                       "variable not set (91): the data file \\\\SRV01\\VALDLNK\\DATA\\AP01DB of VENDMAST could not be opened (" +
                       data.string() + ": No such file or directory)"),
            std::string::npos)
      << r.err;
}

// Progress: a total that is an estimate is shown as one, and the build of an
// index after a table's load has a line of its own.
TEST_F(Unattended, ProgressSaysWhatItKnows) {
  auto r = Run({"export", "--table", "INVOICE_HISTORY_DETAIL", "--table", "PARTS_MASTER", "--target",
                Target().string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("INVOICE_HISTORY_DETAIL: Processing: 1, an estimated 40 in all"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(" of 40 "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("PARTS_MASTER: Processing: 60 of 60"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("PARTS_MASTER: building the index "), std::string::npos) << r.err;
}

}  // namespace
}  // namespace kestrel::cli
