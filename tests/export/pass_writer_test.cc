// The writing side of a walk: what a pass counts as, also when the target
// fails in the middle of a group of rows.
#include <gtest/gtest.h>

#include "export/pass_writer.h"
#include "export/target_error.h"

namespace kestrel::exporter {
namespace {

// A stream that takes rows four at a time and whose every group fails, as a
// commit that the disk refuses at a batch's end; it commits nothing.
class FailingGroups : public RowStream {
 public:
  bool Save(const RowChunk&, const RowPass&) override {
    ++saved_one_by_one;
    return true;
  }
  const std::string& refusal() const override { return none_; }
  std::size_t group_room() const override { return 4; }
  bool SaveGroup(const RowChunk&, const std::vector<const RowPass*>&) override {
    throw TargetError(TargetError::Kind::kInputOutput, "database or disk is full (13)");
  }
  std::int64_t committed() const override { return 0; }
  const PendingKeys& pending() const override { return pending_; }
  void Finish() override {}
  void GiveUp() override {}

  int saved_one_by_one = 0;

 private:
  std::string none_;
  PendingKeys pending_;
};

TEST(PassWriter, AGroupWhoseSaveFailsIsCountedAsReadAndNotWritten) {
  RowChunk chunk(1);
  for (int i = 0; i < 6; ++i) {
    chunk.BeginPass();
    chunk.BeginRow();
  }
  chunk.BeginPass().left_out = 1;  // a record left out between the rows
  TableReport report;
  FailingGroups stream;
  PassWriter writer(report, stream, nullptr, {"C"});
  // The first four rows make a group, which fails as it is saved.
  EXPECT_THROW(
      {
        for (const RowPass& pass : chunk.passes()) writer.Take(chunk, pass);
      },
      TargetError);
  EXPECT_EQ(report.read, 4);
  writer.CountUncommitted("database or disk is full (13)");
  EXPECT_EQ(report.written, 0);
  EXPECT_EQ(report.not_written, 4);
  EXPECT_EQ(report.read, report.written + report.refused + report.left_out + report.not_written);
  EXPECT_EQ(stream.saved_one_by_one, 0);  // a failed group is no refusal to look for row by row
}

}  // namespace
}  // namespace kestrel::exporter
