// The whole export on the demo installation: the engine started from the
// demo's configuration as the command line starts it, the controller driven
// as the window drives it (Select DB, a tick on every box, Update), and the
// target read back with SQLite and compared value for value, storage class
// included, with the rows the demo writer says it stored.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstdio>
#include <algorithm>
#include <map>
#include <memory>
#include <sstream>

#include "catalog/catalog_configuration.h"
#include "catalog/catalog_loader.h"
#include "catalog/database.h"
#include "catalog/definition_catalog.h"
#include "export/export_controller.h"
#include "forge/demo_installation.h"
#include "platform/path_mapper.h"
#include "support/fake_host.h"
#include "support/recording_export_front_end.h"
#include "support/sqlite_controller_options.h"
#include "support/temp_dir.h"
#include "demo_export_run.h"
#include "demo_target_rows.h"

namespace kestrel::exporter {
namespace {

using catalog::Value;
using testing::Rows;
using testing::SameRows;
using testing::Target;
using testing::KeyOf;

// Over the ways of running a transfer: on one thread, with the walk on a
// second thread, and from a copy of the share's files.
struct Way {
  const char* name;
  bool pipeline;
  ControllerOptions::ShareReading reading;
};

class EndToEnd : public ::testing::TestWithParam<Way> {
 protected:
  std::filesystem::path TargetPath() const { return dir.path() / "target.db"; }

  // Exports a demo of `records` parts and compares every table with it.
  void ExportAndCompare(std::int64_t records, std::uint64_t seed) {
    forge::DemoInstallation demo = forge::WriteDemoInstallation(dir.path() / "demo", records, seed);
    ExportRun run(demo, TargetPath());
    run.options.pipeline = GetParam().pipeline;
    run.options.share_reading = GetParam().reading;
    ASSERT_NO_FATAL_FAILURE(run.Run());
    EXPECT_EQ(run.objects.SystemInfo->TerminalID, "0");

    // Only a table with a text key is noted; nothing else is said.
    for (const engine::Message& m : run.front.messages) ADD_FAILURE() << "message " << m.title << ": " << m.text;
    EXPECT_TRUE(run.controller->schema_problems().empty());

    ASSERT_EQ(run.controller->boxes().size(), demo.tables.size());
    Target target(TargetPath());
    for (std::size_t i = 0; i < demo.tables.size(); ++i) {
      const forge::DemoTable& table = demo.tables[i];
      SCOPED_TRACE(table.name);
      EXPECT_EQ(run.controller->boxes()[i].caption, table.name);
      EXPECT_EQ(run.controller->boxes()[i].level, table.level);

      const TableReport* report = run.Report(table.name);
      ASSERT_NE(report, nullptr);
      EXPECT_EQ(report->outcome, TableReport::Outcome::kComplete) << report->error;
      EXPECT_EQ(report->read, table.read);
      EXPECT_EQ(report->written, table.written);
      EXPECT_EQ(report->refused, table.refused);
      EXPECT_EQ(report->left_out, table.left_out);
      EXPECT_EQ(report->notes.size(), table.text_key ? 1u : 0u);

      EXPECT_EQ(target.ColumnsOf(table.name), table.columns);
      EXPECT_EQ(static_cast<std::int64_t>(table.rows.size()), table.written);
      EXPECT_TRUE(SameRows(table, target.RowsOf(table.name)));
      // The catalog's primary index is the table's key; the indexes left out
      // during the load are back.
      EXPECT_EQ(target.KeyOf(table.name), KeyOf(table));
      std::map<std::string, bool> indexes;
      for (const forge::DemoIndex& index : table.indexes) {
        if (!index.primary) indexes[table.name + "." + index.name] = index.unique;
      }
      EXPECT_EQ(target.IndexesOf(table.name), indexes);

      // Its row of the export table: complete, the demo's figures, adding up.
      const Rows row = target.Query(
          "SELECT status, rows_read, rows_written, rows_refused, rows_left_out, rows_not_written, "
          "rows_read = rows_written + rows_refused + rows_left_out + rows_not_written, "
          "started_utc <= ended_utc, installation FROM kestrel_export WHERE table_name = '" + table.name + "'");
      ASSERT_EQ(row.size(), 1u);
      EXPECT_EQ(row[0], (std::vector<Value>{std::string("complete"), table.read, table.written, table.refused,
                                            table.left_out, std::int64_t{0}, std::int64_t{1}, std::int64_t{1},
                                            std::string("\\\\SRV01\\VALDLNK\\STO042")}));
    }
    // One query tells a complete export.
    EXPECT_EQ(target.Query("SELECT count(*) FROM kestrel_export WHERE status <> 'complete'"),
              (Rows{{std::int64_t{0}}}));
  }

  testing::TempDir dir;
};

TEST_P(EndToEnd, EveryTableHoldsExactlyTheRowsOfTheDemo) { ExportAndCompare(300, 20240518); }

// Enough parts that every large table is handed over in many chunks, and
// invoices' lines run across the chunks' ends.
TEST_P(EndToEnd, TablesLongerThanAChunkOfTheWalk) { ExportAndCompare(2500, 11); }

// No parts: the large table's index holds only its end marker, and the
// price history, which follows the first parts, has no entries either.
TEST_P(EndToEnd, ADemoWithoutPartsExportsItsOtherTables) { ExportAndCompare(0, 7); }

// Ranges typed into the dialog limit their own table, inclusive at both ends;
// a start between two keys begins at the next one. The other tables, the one
// sharing the invoice data file included, are whole.
TEST_P(EndToEnd, ARangeChosenInTheDialogLimitsOnlyItsTable) {
  forge::DemoInstallation demo = forge::WriteDemoInstallation(dir.path() / "demo", 200, 99);
  const forge::DemoTable& parts = demo.Table("PARTS_MASTER");
  const forge::DemoTable& invoices = demo.Table("INVOICE_HISTORY");
  const forge::DemoTable& lines = demo.Table("INVOICE_HISTORY_DETAIL");
  auto id = [](const std::vector<Value>& row) { return std::get<std::int64_t>(row[0]); };  // PART_ID, INVOICE_NO
  const std::int64_t first_part = id(parts.rows[49]), last_part = id(parts.rows[119]);
  std::size_t gap = 1;
  while (id(invoices.rows[gap]) - id(invoices.rows[gap - 1]) < 2) ++gap;
  const std::int64_t first_invoice = id(invoices.rows[gap]) - 1, last_invoice = id(invoices.rows[gap + 5]);

  ExportRun run(demo, TargetPath());
  run.options.pipeline = GetParam().pipeline;
  run.options.share_reading = GetParam().reading;
  run.front.ranges["PARTS_MASTER"] = {std::to_string(first_part), std::to_string(last_part)};
  run.front.ranges["INVOICE_HISTORY_DETAIL"] = {std::to_string(first_invoice), std::to_string(last_invoice)};
  ASSERT_NO_FATAL_FAILURE(run.Run());
  EXPECT_EQ(run.front.range_refusals, 0);

  auto within = [](const forge::DemoTable& table, std::int64_t low, std::int64_t high, std::size_t column) {
    forge::DemoTable part = table;
    part.rows.clear();
    for (const auto& row : table.rows) {
      std::int64_t key = std::get<std::int64_t>(row[column]);
      if (key >= low && key <= high) part.rows.push_back(row);
    }
    return part;
  };
  forge::DemoTable expected_parts = within(parts, first_part, last_part, 0);
  forge::DemoTable expected_lines = within(lines, first_invoice, last_invoice, 1);
  ASSERT_EQ(expected_parts.rows.size(), 71u);
  ASSERT_FALSE(expected_lines.rows.empty());
  EXPECT_NE(std::get<std::int64_t>(expected_lines.rows.front()[1]), first_invoice);  // between two keys

  Target target(TargetPath());
  EXPECT_TRUE(SameRows(expected_parts, target.RowsOf("PARTS_MASTER")));
  EXPECT_TRUE(SameRows(expected_lines, target.RowsOf("INVOICE_HISTORY_DETAIL")));
  EXPECT_TRUE(SameRows(invoices, target.RowsOf("INVOICE_HISTORY")));
  EXPECT_TRUE(SameRows(demo.Table("PRICE_HISTORY"), target.RowsOf("PRICE_HISTORY")));
  EXPECT_EQ(run.Report("PARTS_MASTER")->written, 71);
}

// The demo's catalog as an Access file (as installations have it) and as
// SQLite: the same target, object for object and row for row.
TEST(EndToEndCatalogFormats, AJetCatalogGivesTheTargetOfTheSameSqliteCatalog) {
  testing::TempDir dir;
  std::map<forge::CatalogFormat, std::filesystem::path> targets;
  for (forge::CatalogFormat format : {forge::CatalogFormat::kJet, forge::CatalogFormat::kSqlite}) {
    const std::string name = format == forge::CatalogFormat::kJet ? "jet" : "sqlite";
    forge::DemoInstallation demo =
        forge::WriteDemoInstallation(dir.path() / name, 400, 77, forge::DemoRows::kCountOnly, format);
    ASSERT_EQ(catalog::DetectCatalogFormat(demo.home / catalog::kCatalogFileName), format);
    targets[format] = dir.path() / (name + ".db");
    ExportRun run(demo, targets[format]);
    ASSERT_NO_FATAL_FAILURE(run.Run());
    for (const TableReport& report : run.controller->reports()) {
      EXPECT_EQ(report.outcome, TableReport::Outcome::kComplete) << name << " " << report.table;
    }
  }
  Target jet(targets[forge::CatalogFormat::kJet]), sqlite(targets[forge::CatalogFormat::kSqlite]);
  const std::string objects = "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name";
  ASSERT_EQ(jet.Query(objects), sqlite.Query(objects));
  const Rows tables = sqlite.Query(
      "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'kestrel_export' ORDER BY name");
  EXPECT_EQ(tables.size(), 7u);
  // The export table's figures too, its times aside.
  const std::string figures =
      "SELECT table_name, status, message, rows_read, rows_written, rows_refused, rows_left_out, rows_not_written, "
      "range_start, range_end FROM kestrel_export ORDER BY rowid";
  EXPECT_EQ(jet.Query(figures), sqlite.Query(figures));
  for (const auto& row : tables) {
    const std::string table = std::get<std::string>(row[0]);
    SCOPED_TRACE(table);
    const Rows rows = sqlite.RowsOf(table);
    EXPECT_FALSE(rows.empty());
    EXPECT_TRUE(jet.RowsOf(table) == rows);
  }
}

using Reading = ControllerOptions::ShareReading;
INSTANTIATE_TEST_SUITE_P(Ways, EndToEnd,
                         ::testing::Values(Way{"SingleThread", false, Reading::kInPlace},
                                           Way{"Pipeline", true, Reading::kInPlace},
                                           Way{"PipelineFromACopy", true, Reading::kCopy}),
                         [](const ::testing::TestParamInfo<Way>& info) { return info.param.name; });

}  // namespace
}  // namespace kestrel::exporter
