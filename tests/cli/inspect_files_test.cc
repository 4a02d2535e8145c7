// inspect file, count, record and keys on a forge share.
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/codec.h"
#include "forge/data_file_writer.h"
#include "forge/index_writer.h"
#include "forge/installation_writer.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace kestrel::cli {
namespace {

using testing::RunCommand;

// Forges a share with one data file and two indexes, then runs the inspect commands on it and
// compares what they print and their exit codes. The whole suite runs once for each index format,
// which GetParam hands to both indexes as they are built. CUSTIX is a well-formed index of five
// different keys, while LOOPIX has a leaf chain that goes round. The expected texts follow from
// the numbers set in the constructor, so a change there changes them too.
class CliInspectFiles : public ::testing::TestWithParam<forge::IndexFormat> {
 protected:
  CliInspectFiles() : writer(dir.path(), "SRV01", "LIVE") {
    writer.WriteConfiguration();
    writer.WriteTerminalMap("");
    forge::DataFileWriter data("DATA:AR01DR", "LIVE");
    auto customer = data.AddFile({"CUST", 'L', 20, 4});
    // 2 + 2 + 14 + 2 = 20 bytes, the record length given to AddFile. The first piece needs its
    // explicit length, as a string made from the literal alone would end at the zero byte.
    std::string record = std::string("\x00\x01", 2) + "AB" + std::string(14, '\0') + "\x0D\xA0";
    // Two live records, the highest of them number 3, give the ActiveCount=2 and HighUsedRecord=3
    // that the file command prints.
    std::vector<forge::LiveRecord> live = {{1, record}, {3, record}};
    std::vector<std::int32_t> deleted = {2};
    data.BuildLFile(customer, live, deleted);
    forge::IndexOptions options;
    options.format = GetParam();
    options.key_length = 3;
    options.leaf_fill = forge::NodeFill::Count(2);
    forge::IndexWriter index(options);
    for (int k : {0x414141, 0x424242, 0x434343, 0x444444, 0x454545}) {
      // The record number comes from the key's last byte: 0x41 - 0x40 = 1 for the first key, up to
      // 5 for 0x454545.
      index.Add(engine::BigEndianBytes(static_cast<std::uint32_t>(k), 3), (k & 0xFF) - 0x40);
    }
    data.AddIndexFile({"CUSTIX", 'I', 0, 0}, index.Finish());
    data.AddIndexFile({"LOOPIX", 'I', 0, 0}, EqualKeysInALoop());
    forge::WriteShare(writer, {&data});
  }
  // Five equal keys in leaves 1 to 3 under root 4, the second leaf linked
  // back to the first: every step goes on to an equal key, so no key the
  // walk hands back shows that it goes round.
  forge::BuiltIndex EqualKeysInALoop() {
    forge::IndexOptions options;
    options.format = GetParam();
    options.key_length = 3;
    options.duplicate_keys = true;
    options.leaf_fill = forge::NodeFill::Count(2);
    forge::IndexWriter index(options);
    for (int i = 1; i <= 5; ++i) index.Add("AAA", i);
    forge::BuiltIndex built = index.Finish();
    // Leaf 2 now leads to leaf 1 instead of leaf 3, so the fifth key is out of the chain's reach.
    built.PatchLink(built.leaves[1], built.leaves[0]);
    return built;
  }
  testing::CommandResult Run(std::vector<std::string> args) {
    std::vector<std::string> full = {KESTREL_EXPLORER_BINARY, "--config", writer.config_path().string(),
                                     "--unc-root", writer.unc_root().string(), "inspect"};
    full.insert(full.end(), args.begin(), args.end());
    return RunCommand(full, {"XDG_CONFIG_HOME=" + (dir.path() / "xdg").string()});
  }

  testing::TempDir dir;
  forge::InstallationWriter writer;
};

TEST_P(CliInspectFiles, FileShowsTheDirectoryEntryAndCounts) {
  auto data = Run({"file", "CUST"});
  ASSERT_EQ(data.exit_code, 0) << data.err;
  EXPECT_EQ(data.out.substr(0, data.out.find("Position=")), "FileName=CUST\nFileType=L\n");
  EXPECT_NE(data.out.find("RecordLength=20\nLastRecord=4\nFlags=0\nIsamPlus=0\nActiveCount=2\nHighUsedRecord=3\n"),
            std::string::npos);
  auto index = Run({"file", "CUSTIX"});
  ASSERT_EQ(index.exit_code, 0) << index.err;
  EXPECT_NE(index.out.find(GetParam() == forge::IndexFormat::kIsamPlus ? "IsamPlus=1" : "IsamPlus=0"), std::string::npos);
  EXPECT_NE(index.out.find("KLength=3\n"), std::string::npos);
}

TEST_P(CliInspectFiles, CountAndKeys) {
  auto count = Run({"count", "CUSTIX"});
  ASSERT_EQ(count.exit_code, 0) << count.err;
  EXPECT_EQ(count.out, "5\n");

  auto keys = Run({"keys", "CUSTIX"});
  ASSERT_EQ(keys.exit_code, 0) << keys.err;
  // The empty start key is lengthened to three zero bytes: the first key is greater.
  EXPECT_EQ(keys.out, "-1\t414141\n2\t424242\n3\t434343\n4\t444444\n5\t454545\n");

  // BC is the bytes 42 43, lengthened to 42 43 00: greater than 424242 and less than 434343. The
  // walk so starts at record 3, its minus sign marking a first key greater than the start key; the
  // exact match below has none.
  auto from = Run({"keys", "CUSTIX", "--from", "BC", "--limit", "2"});
  EXPECT_EQ(from.out, "-3\t434343\n4\t444444\n");
  auto from_hex = Run({"keys", "CUSTIX", "--from-hex", "424242", "--limit", "1"});
  EXPECT_EQ(from_hex.out, "2\t424242\n");
  EXPECT_EQ(Run({"keys", "CUSTIX", "--from-hex", "4G"}).exit_code, 2);
}

TEST_P(CliInspectFiles, KeysInReverse) {
  auto keys = Run({"keys", "CUSTIX", "--reverse"});
  if (GetParam() == forge::IndexFormat::kIsamPlus) {
    // The backward walk reads classic indexes only: an engine error, exit 1.
    EXPECT_EQ(keys.exit_code, 1);
    EXPECT_NE(keys.err.find("classic indexes"), std::string::npos) << keys.err;
    EXPECT_EQ(keys.out, "");
    return;
  }
  ASSERT_EQ(keys.exit_code, 0) << keys.err;
  EXPECT_EQ(keys.out, "5\t454545\n4\t444444\n3\t434343\n2\t424242\n1\t414141\n");
}

// The walk stops once it has crossed as many links between equal keys as
// the index has nodes (LastRecord 4): the keys of leaves 1, 2, 1 and 2.
TEST_P(CliInspectFiles, KeysOfALeafChainThatGoesRoundStopWithAnError) {
  auto keys = Run({"keys", "LOOPIX"});
  EXPECT_EQ(keys.exit_code, 1);
  // The links crossed are 1 to 2, 2 to 1, 1 to 2 and 2 to 1, so the fourth ends at node 1. Four
  // nodes in a chain without a loop have at most 3 links.
  EXPECT_EQ(keys.err,
            "KNext: Index LOOPIX: the walk has crossed 4 links between equal keys, the last to node 1: a chain of the "
            "4 nodes of the index has fewer, so it loops (1001)\n");
  EXPECT_EQ(std::count(keys.out.begin(), keys.out.end(), '\n'), 4 * 2);
  EXPECT_EQ(keys.out.substr(0, 19), "-1\t414141\n2\t414141\n");
}

TEST_P(CliInspectFiles, RecordIsTheHexDump) {
  auto record = Run({"record", "CUST", "1"});
  ASSERT_EQ(record.exit_code, 0) << record.err;
  EXPECT_EQ(record.out.substr(0, 24), "000001 00 01 41 42 00 00");
  // Offsets count from 1 and a line holds 16 bytes, so the second line starts at 17, with the last
  // two of the 14 zero bytes before 0D A0.
  EXPECT_NE(record.out.find("000017 00 00 0D A0"), std::string::npos);
  EXPECT_NE(record.out.find("..AB"), std::string::npos);
}

TEST_P(CliInspectFiles, EngineErrorsExitOne) {
  auto missing = Run({"record", "NOSUCH", "1"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "LogicalOpen: File not Found: \"NOSUCH\" (-10)\n");
  // One past the file's LastRecord of 4.
  auto beyond = Run({"record", "CUST", "5"});
  EXPECT_EQ(beyond.exit_code, 1);
  EXPECT_EQ(beyond.err, "iLreadFile: Illegal Record Number for File: CUST and Record: 5 (81)\n");
}

INSTANTIATE_TEST_SUITE_P(Formats, CliInspectFiles,
                         ::testing::Values(forge::IndexFormat::kClassic, forge::IndexFormat::kIsamPlus),
                         [](const auto& info) {
                           // gtest appends this to the test names, so it has to be unique and
                           // without spaces or dashes; by default the instances would be numbered
                           // 0 and 1.
                           return info.param == forge::IndexFormat::kClassic ? "Classic" : "IsamPlus";
                         });

}  // namespace
}  // namespace kestrel::cli
