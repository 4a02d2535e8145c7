// Runs on one catalog: each run holds its own copy, so runs beside each other
// keep their ranges and the file is never written; each table keeps its own
// --range, also where tables share a key file; names that differ in letter
// case between the catalog's tables are found; catalog text shows as the
// UTF-8 it is.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <fstream>

#include "catalog/database.h"
#include "catalog/definition_catalog.h"
#include "forge/demo_installation.h"
#include "forge/jet_writer.h"
#include "support/child_process.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace kestrel::cli {
namespace {

using catalog::AsInteger;

std::string Slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CatalogRuns : public ::testing::Test {
 protected:
  // A SQLite catalog, so that the tests can change it with SQL.
  CatalogRuns()
      : demo(forge::WriteDemoInstallation(dir.path() / "demo", 60, 3, forge::DemoRows::kCollect,
                                          forge::CatalogFormat::kSqlite)) {}

  std::vector<std::string> Command(std::vector<std::string> args) const {
    std::vector<std::string> full = {KESTREL_EXPLORER_BINARY, "--config", demo.config.string(), "--home",
                                     demo.home.string(), "--unc-root", demo.unc_root.string()};
    full.insert(full.end(), args.begin(), args.end());
    return full;
  }
  std::vector<std::string> Environment() const {
    return {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir.path() / "xdg").string()};
  }
  testing::CommandResult Run(std::vector<std::string> args) { return testing::RunCommand(Command(args), Environment()); }

  std::filesystem::path CatalogFile() const { return demo.home / catalog::kCatalogFileName; }
  void EditCatalog(const std::string& sql) { catalog::Database::Open(CatalogFile())->Execute(sql); }
  std::string Target() const { return (dir.path() / "target.db").string(); }

  // SELECT of one number from the target.
  std::int64_t Number(const std::string& sql) {
    auto db = catalog::Database::Open(Target());
    auto s = db->Prepare(sql);
    EXPECT_TRUE(s.Step()) << sql;
    return AsInteger(s.Column(0)).value_or(-1);
  }
  // The demo's key values of `table` in walk order (its first column).
  std::vector<std::int64_t> Keys(const std::string& table) const {
    std::vector<std::int64_t> keys;
    for (const auto& row : demo.Table(table).rows) keys.push_back(*AsInteger(row[0]));
    return keys;
  }

  testing::TempDir dir;
  forge::DemoInstallation demo;
};

TEST_F(CatalogRuns, TablesSharingAKeyFileKeepTheirOwnRanges) {
  // The detail table walks the headers' index: one key range row for both.
  EditCatalog("UPDATE LogicalMap SET LogicalIndex = 'INVHDRX' WHERE TableName = 'INVOICE_HISTORY_DETAIL'");
  const std::vector<std::int64_t> invoices = Keys("INVOICE_HISTORY");
  ASSERT_GE(invoices.size(), 31u);
  auto range = [](std::int64_t a, std::int64_t b) { return std::to_string(a) + ":" + std::to_string(b); };
  auto r = Run({"export", "--table", "INVOICE_HISTORY", "--table", "INVOICE_HISTORY_DETAIL", "--target", Target(),
                "--no-progress", "--range", "INVOICE_HISTORY=" + range(invoices[2], invoices[9]), "--range",
                "INVOICE_HISTORY_DETAIL=" + range(invoices[20], invoices[30])});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Number("SELECT count(*) FROM INVOICE_HISTORY"), 8);
  EXPECT_EQ(Number("SELECT min(INVOICE_NO) FROM INVOICE_HISTORY"), invoices[2]);
  EXPECT_EQ(Number("SELECT max(INVOICE_NO) FROM INVOICE_HISTORY"), invoices[9]);
  EXPECT_GE(Number("SELECT min(INVOICE_NO) FROM INVOICE_HISTORY_DETAIL"), invoices[20]);
  EXPECT_LE(Number("SELECT max(INVOICE_NO) FROM INVOICE_HISTORY_DETAIL"), invoices[30]);
  EXPECT_GT(Number("SELECT count(*) FROM INVOICE_HISTORY_DETAIL"), 0);

  // A range for one of them leaves the other its whole catalog range.
  r = Run({"export", "--all", "--target", Target(), "--overwrite", "--no-progress", "--range",
           "INVOICE_HISTORY=" + range(invoices[2], invoices[9])});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Number("SELECT count(*) FROM INVOICE_HISTORY"), 8);
  EXPECT_EQ(Number("SELECT count(*) FROM INVOICE_HISTORY_DETAIL"), demo.Table("INVOICE_HISTORY_DETAIL").written);
}

TEST_F(CatalogRuns, ARunBesideAnExportLeavesItsRangeAloneAndTheFileUnwritten) {
  const std::string before = Slurp(CatalogFile());
  const std::vector<std::int64_t> parts = Keys("PARTS_MASTER");
  const std::string range = std::to_string(parts[10]) + ":" + std::to_string(parts[19]);
  // The export waits at its first pass while `tables` starts and ends on the same catalog.
  std::vector<std::string> env = Environment();
  env.push_back("KESTREL_TEST_HOLD_AT_PASS=1");
  testing::ChildProcess exporting(
      Command({"export", "--table", "PARTS_MASTER", "--target", Target(), "--no-progress", "--range",
               "PARTS_MASTER=" + range}),
      env);
  ASSERT_TRUE(exporting.started());
  ASSERT_TRUE(exporting.WaitForLine("held at pass 1")) << exporting.err();
  auto tables = Run({"tables"});
  EXPECT_EQ(tables.exit_code, 0) << tables.err;
  exporting.Signal(SIGUSR1);
  int status = exporting.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << exporting.err();
  EXPECT_EQ(Number("SELECT count(*) FROM PARTS_MASTER"), 10);
  EXPECT_EQ(Number("SELECT max(PART_ID) FROM PARTS_MASTER"), parts[19]);
  EXPECT_EQ(Slurp(CatalogFile()), before);
}

TEST_F(CatalogRuns, NamesThatDifferInLetterCaseBetweenTheCatalogsTablesAreFound) {
  EditCatalog(
      "UPDATE LogicalIndexDefinition SET KeyFile = lower(KeyFile) WHERE KeyFile = 'PARTMSTX';"
      "UPDATE LogicalIndex SET TableName = lower(TableName) WHERE TableName = 'VENDOR_MASTER';"
      "UPDATE KestrelFileDefinitions SET TableName = 'Customer_Master' WHERE TableName = 'CUSTOMER_MASTER'");
  auto r = Run({"export", "--all", "--target", Target(), "--no-progress"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Still walked by its key: every row.
  EXPECT_EQ(Number("SELECT count(*) FROM PARTS_MASTER"), demo.Table("PARTS_MASTER").written);
  auto dry = Run({"export", "--table", "PARTS_MASTER", "--dry-run"});
  EXPECT_NE(dry.out.find("PARTS_MASTER: " + std::to_string(demo.Table("PARTS_MASTER").read) +
                         " records to process, key range"),
            std::string::npos)
      << dry.out;
  // The vendors' unique index is built and refuses the repeated ID as before.
  EXPECT_NE(r.out.find("VENDOR_MASTER: complete, read " + std::to_string(demo.Table("VENDOR_MASTER").read) +
                       ", written " + std::to_string(demo.Table("VENDOR_MASTER").written) + ", refused 1"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(Number("SELECT count(*) FROM pragma_table_info('VENDOR_MASTER') WHERE pk = 1 AND name = 'VENDOR_ID'"), 1);
  EXPECT_EQ(Number("SELECT count(*) FROM Customer_Master"), demo.Table("CUSTOMER_MASTER").written);
}

// A key file whose records cannot be counted (here a data file named as the
// key index): the tick says so once, and the transfer does not try it again.
TEST_F(CatalogRuns, ATableThatCannotBeCountedIsReportedOnce) {
  EditCatalog("UPDATE LogicalMap SET LogicalIndex = 'PARTMAST' WHERE TableName = 'PARTS_MASTER'");
  auto r = Run({"export", "--table", "PARTS_MASTER", "--table", "VENDOR_MASTER", "--target", Target(), "--no-progress"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(r.err, "The table PARTS_MASTER could not be counted: "), 1u) << r.err;
  EXPECT_EQ(count(r.err, "could not be transferred"), 0u) << r.err;
  EXPECT_NE(r.out.find("PARTS_MASTER: not read, read 0, written 0, refused 0 (its records could not be counted: "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("VENDOR_MASTER: complete"), std::string::npos) << r.out;
}

TEST_F(CatalogRuns, CatalogTextIsShownAsTheUtf8ItIs) {
  const std::string name = "CUSTOMER_MAST\xC3\x89R";  // É in UTF-8, as the catalog holds it
  for (const char* table : {"KestrelFileDefinitions", "LogicalMap", "LogicalIndex"}) {
    EditCatalog(std::string("UPDATE ") + table + " SET TableName = '" + name + "' WHERE TableName = 'CUSTOMER_MASTER'");
  }
  auto tables = Run({"tables"});
  ASSERT_EQ(tables.exit_code, 0) << tables.err;
  EXPECT_NE(tables.out.find("\t" + name + "\t"), std::string::npos) << tables.out;
  auto r = Run({"export", "--table", name, "--target", Target(), "--no-progress"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind(name + ": complete", 0), 0u) << r.out;
  EXPECT_EQ(Number("SELECT count(*) FROM \"" + name + "\""), demo.Table("CUSTOMER_MASTER").written);
}

TEST_F(CatalogRuns, AnUnusableCatalogEndsTheStartWithItsMessage) {
  const std::string file = CatalogFile().string();
  // An Access file with a table of its own and none of the catalog's.
  forge::jet::Table parts;
  parts.name = "Parts";
  parts.columns = {{"Id", forge::jet::Type::kLong}};
  parts.rows = {{std::int64_t{1}}};
  const std::string other = forge::jet::DatabaseBytes({{parts}});
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;  // after "Catalog: The definition catalog could not be opened: "
  };
  const std::vector<Case> cases = {
      {"Text", std::string(4096, 'x'), file + " is neither an Access (Jet) database nor a SQLite database"},
      {"JetWithoutTheCatalogTables", other, file + " has no table KestrelFileDefinitions"},
      {"JetCutShort", other.substr(0, 2 * 4096 + 10), file + " is cut short: it ends before its catalog"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(CatalogFile(), std::ios::binary | std::ios::trunc) << c.bytes;
    for (std::vector<std::string> args : {std::vector<std::string>{"tables"},
                                          std::vector<std::string>{"export", "--all", "--target", Target()}}) {
      auto r = Run(args);
      EXPECT_EQ(r.exit_code, 3) << args[0];
      EXPECT_EQ(r.err, "Catalog: The definition catalog could not be opened: " + c.message + "\n") << args[0];
    }
  }
  EXPECT_FALSE(std::filesystem::exists(Target()));
}

// The night after a complete export, a table whose data file cannot be
// opened keeps last night's rows, marked kept; the run exits 1, the new
// target is in place with tonight's other tables, and the completeness check
// says it is not complete.
TEST_F(CatalogRuns, ATableNotReadTonightKeepsLastNightsRows) {
  ASSERT_EQ(Run({"export", "--all", "--target", Target(), "--no-progress"}).exit_code, 0);
  const std::int64_t vendors = Number("SELECT count(*) FROM VENDOR_MASTER");
  ASSERT_GT(vendors, 0);
  EditCatalog("UPDATE LogicalMap SET DataFile1 = 'GONE' WHERE TableName = 'VENDOR_MASTER'");
  auto r = Run({"export", "--all", "--target", Target(), "--overwrite", "--no-progress"});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_NE(r.out.find("VENDOR_MASTER: kept, read 0, written 0, refused 0, kept " + std::to_string(vendors) + " rows of "),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("partial export"), std::string::npos) << r.out;
  EXPECT_EQ(Number("SELECT count(*) FROM VENDOR_MASTER"), vendors);
  EXPECT_EQ(Number("SELECT count(*) FROM kestrel_export WHERE table_name = 'VENDOR_MASTER' AND status = 'kept' AND "
                   "rows_kept = " + std::to_string(vendors) + " AND kept_from_utc IS NOT NULL AND message <> ''"),
            1);
  EXPECT_EQ(Number("SELECT count(*) = 0 FROM kestrel_export WHERE status <> 'complete'"), 0);
  EXPECT_EQ(Number("SELECT count(*) FROM PARTS_MASTER"), demo.Table("PARTS_MASTER").written);
}

}  // namespace
}  // namespace kestrel::cli
