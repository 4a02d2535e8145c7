// An IsamPlus index of equal keys whose leaf chain leads back to itself keeps
// every key in order, so no step of a walk can see the loop: the table must
// still stop with an error rather than export for ever (the count of the
// index finds it; the export's walk also gives up after more steps than the
// index can hold entries).
#include <gtest/gtest.h>

#include "catalog/database.h"
#include "catalog/definition_catalog.h"
#include "export/export_controller.h"
#include "forge/catalog_writer.h"
#include "forge/data_file_writer.h"
#include "forge/index_writer.h"
#include "support/engine_fixture.h"
#include "support/recording_export_front_end.h"
#include "support/sqlite_controller_options.h"

namespace kestrel::exporter {
namespace {

TEST(KeyWalkLimit, AnEqualKeyLoopInAnIsamPlusIndexStopsTheTable) {
  testing::EngineFixture f;
  forge::IndexOptions options;
  options.format = forge::IndexFormat::kIsamPlus;
  options.key_length = 4;
  options.duplicate_keys = true;
  options.leaf_fill = forge::NodeFill::Count(3);
  forge::IndexWriter writer(options);
  for (int i = 0; i < 6; ++i) writer.AddKey("SAME");
  forge::BuiltIndex index = writer.Finish();
  ASSERT_EQ(index.leaves.size(), 3u);
  // The second leaf links to itself.
  const std::int32_t leaf = index.leaves[1];
  index.PatchLink(leaf, leaf);

  forge::DataFileWriter data("DATA:KO01DR", f.writer.directory());
  data.AddIndexFile({"LOOPX"}, index);
  forge::WriteShare(f.writer, {&data});
  forge::CatalogSpec spec;
  spec.fields = {{"LOOPED", "KEY", "A", 4, 1, 0}};
  forge::MapRow map;
  map.table = "LOOPED";
  map.key_index = "LOOPX";
  spec.map = {map};
  spec.keys = {{"LOOPX", "Key", "A", 0, 0, 4}};
  forge::WriteCatalog(f.writer.home() / catalog::kCatalogFileName, spec);

  auto engine = f.Start();
  testing::RecordingExportFrontEnd front;
  front.target = (f.dir.path() / "target.db").string();
  for (bool pipeline : {false, true}) {
    SCOPED_TRACE(pipeline ? "pipeline" : "single thread");
    ControllerOptions controller_options = testing::SqliteControllerOptions();
    controller_options.pipeline = pipeline;
    ExportController controller(*engine, front, controller_options);
    controller.Start(f.writer.home());
    controller.SelectDatabase();
    controller.SetTicked(0, true);
    controller.Update();
    ASSERT_EQ(controller.reports().size(), 1u);
    const TableReport& report = controller.reports()[0];
    // Its records could not be counted when it was ticked: it is not read.
    EXPECT_EQ(report.outcome, TableReport::Outcome::kNotRead);
    EXPECT_NE(report.error.find("loops"), std::string::npos) << report.error;
    std::filesystem::remove(front.target);
  }
}

}  // namespace
}  // namespace kestrel::exporter
