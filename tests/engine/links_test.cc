// The link table as the engine loads it from LINKSFILE.
#include <gtest/gtest.h>

#include "engine/links.h"
#include "forge/installation_writer.h"
#include "support/engine_fixture.h"

namespace kestrel::engine {
namespace {

// A record built by hand: byte 1 unused, 79 bytes of name, byte 81 unused, 79 bytes.
std::string HandRecord(std::string name, std::string resolution, char pad) {
  // Fills or cuts the field to 79 bytes; a wrong length here would shift whatever comes after it.
  name.resize(79, pad);
  resolution.resize(79, pad);
  return "X" + name + "Y" + resolution;
}

TEST(LinkTable, LoadsRecordsInOrderAndTrims) {
  // The two records use different padding, and the second name also ends in CR and LF ahead of its
  // zero bytes.
  std::string bytes = HandRecord(":D01:ARCUST", "DATA:AR01DR", ' ') +
                      HandRecord(":D01:GLMAST", std::string("DATA:GL01DR\r\n", 13), '\0');
  cLinks links = cLinks::FromBytes(bytes);
  ASSERT_EQ(links.Count(), 2);
  EXPECT_EQ(links.At(1)->LinkFile, ":D01:ARCUST");
  EXPECT_EQ(links.At(1)->ResolutionFile, "DATA:AR01DR");
  EXPECT_EQ(links.At(2)->ResolutionFile, "DATA:GL01DR");
  // Find ignores case and returns the very entry that At gives; At counts from 1.
  EXPECT_EQ(links.Find(":d01:glmast"), links.At(2));
  EXPECT_EQ(links.Find(":D01:NOSUCH"), nullptr);
}

TEST(LinkTable, FirstRecordOfANameWinsAndBlankNamesAreSkipped) {
  std::string bytes = HandRecord(":D01:ARCUST", "DATA:FIRST", ' ') + HandRecord("", "DATA:BLANK", ' ') +
                      HandRecord(":d01:arcust", "DATA:SECOND", ' ');
  // Of three records one is kept: the blank name takes no place in the table, and the third
  // differs from the first in case alone.
  cLinks links = cLinks::FromBytes(bytes);
  ASSERT_EQ(links.Count(), 1);
  EXPECT_EQ(links.Find(":D01:ARCUST")->ResolutionFile, "DATA:FIRST");
}

TEST(LinkTable, ShortLastRecordIsReadWithTheBytesItHas) {
  std::string bytes = HandRecord(":D01:A", "DATA:A", ' ');
  // 80 bytes complete the first name; the remaining 7 are the unused byte and "DATA:B".
  bytes += std::string(" :D01:B") + std::string(73, ' ') + " DATA:B";  // 87 bytes
  cLinks links = cLinks::FromBytes(bytes);
  ASSERT_EQ(links.Count(), 2);
  EXPECT_EQ(links.At(2)->LinkFile, ":D01:B");
  EXPECT_EQ(links.At(2)->ResolutionFile, "DATA:B");

  // Even a record that ends inside its first name counts, with an empty resolution.
  cLinks cut = cLinks::FromBytes(" :D01:C");
  ASSERT_EQ(cut.Count(), 1);
  EXPECT_EQ(cut.At(1)->ResolutionFile, "");
}

TEST(LinkTable, ForgeRecordsRoundTripThroughTheEngine) {
  testing::EngineFixture f;
  // The forge encoder supplies the bytes here, in place of HandRecord.
  f.writer.WriteLinkFile({{":LIVE:ARCUST", "DATA:AR01DR"}, {":LIVE:GLMAST", "DATA:GL01DR"}});
  auto engine = f.Start();
  ASSERT_EQ(engine->LinkTable().Count(), 2);
  EXPECT_EQ(engine->LinkTable().At(2)->LinkFile, ":LIVE:GLMAST");
  EXPECT_EQ(engine->LinkTable().At(2)->ResolutionFile, "DATA:GL01DR");
}

}  // namespace
}  // namespace kestrel::engine
