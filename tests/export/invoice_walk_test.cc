// INVOICE_HISTORY_DETAIL read by record number: the walk goes through the
// data file once, however the invoices' chains lead; a file full of bad
// invoices gives a bounded list of notes.
#include <gtest/gtest.h>

#include "catalog/definition_catalog.h"
#include "export/export_controller.h"
#include "export/invoice_lines.h"
#include "forge/catalog_writer.h"
#include "forge/data_file_writer.h"
#include "support/engine_fixture.h"
#include "support/recording_export_front_end.h"
#include "support/sqlite_controller_options.h"

namespace kestrel::exporter {
namespace {

constexpr std::int32_t kSegmentLength = 428;

// A segment record: status 1, `segment` at byte 115, link `link` ("K") at
// 110-112, `lines` lines of 44 bytes.
std::string Segment(int segment, std::int32_t link, int lines) {
  std::string r(kSegmentLength, '\0');
  r[1] = 1;  // status 1
  engine::PutBigEndian(r, kSegmentLink - 1, 3, static_cast<std::uint32_t>(link));
  r[kSegmentNumber - 1] = static_cast<char>(segment);
  r[kSegmentLineCount - 1] = static_cast<char>(lines);
  for (int j = 0; j < lines; ++j) r[kSegmentFirstLine - 1 + j * kSegmentLineSize + 5] = static_cast<char>('A' + j);
  return r;
}

class InvoiceWalk : public ::testing::Test {
 protected:
  // The table read by record number from `records` (record 1 first).
  void Run(const std::vector<std::string>& records) {
    forge::DataFileWriter data("DATA:IH01DR", f.writer.directory());
    auto file = data.AddFile({"INVHIST", 'L', kSegmentLength, static_cast<std::int32_t>(records.size())});
    std::vector<forge::LiveRecord> live;
    for (std::size_t i = 0; i < records.size(); ++i) live.push_back({static_cast<std::int32_t>(i + 1), records[i]});
    data.BuildLFile(file, live, {});
    forge::WriteShare(f.writer, {&data});
    forge::CatalogSpec spec;
    spec.fields = {{"INVOICE_HISTORY_DETAIL", "LINE_NO", "U", 2, 7, 0},
                   {"INVOICE_HISTORY_DETAIL", "CODE", "U", 1, 14, 0}};
    forge::MapRow map;
    map.table = "INVOICE_HISTORY_DETAIL";
    map.data_files[0] = "INVHIST";  // no key index: read by record number
    map.starting_status = 1;
    map.ending_status = 1;
    spec.map = {map};
    forge::WriteCatalog(f.writer.home() / catalog::kCatalogFileName, spec);

    engine = f.Start();
    controller = std::make_unique<ExportController>(*engine, front, testing::SqliteControllerOptions());
    controller->Start(f.writer.home());
    front.target = (f.dir.path() / "target.db").string();
    controller->SelectDatabase();
    controller->SetTicked(0, true);
    controller->Update();
    ASSERT_EQ(controller->reports().size(), 1u);
  }
  const TableReport& Report() const { return controller->reports()[0]; }

  testing::EngineFixture f;
  testing::RecordingExportFrontEnd front;
  std::unique_ptr<engine::cBusinessBasic> engine;
  std::unique_ptr<ExportController> controller;
};

// Each invoice's segment 1 links back to record 1: its chain would move the
// walk back there for ever. The walk reads records 1 to 3 once each.
TEST_F(InvoiceWalk, ChainsThatLeadBackDoNotMoveTheWalk) {
  Run({Segment(1, 1, 2), Segment(1, 1, 1), Segment(1, 1, 3)});
  EXPECT_EQ(Report().outcome, TableReport::Outcome::kComplete) << Report().error;
  EXPECT_EQ(Report().written, 6);
  EXPECT_EQ(Report().read, 6);
}

// 300 records that are no invoices: each is skipped with a note, the first
// hundred kept, the rest counted.
TEST_F(InvoiceWalk, NotesOfATableAreCapped) {
  Run(std::vector<std::string>(300, Segment(0, 0, 0)));
  EXPECT_EQ(Report().outcome, TableReport::Outcome::kComplete) << Report().error;
  EXPECT_EQ(Report().written, 0);
  EXPECT_EQ(Report().left_out, 300);
  ASSERT_EQ(Report().notes.size(), 101u);
  EXPECT_EQ(Report().notes.back(), "and 200 more notes like these");
}

}  // namespace
}  // namespace kestrel::exporter
