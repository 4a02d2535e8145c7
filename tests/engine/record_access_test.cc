// Records by number, record zero and the free chain, InitFile and the locks.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "engine/record_access.h"
#include "support/engine_error.h"
#include "support/engine_fixture.h"

namespace kestrel::engine {
namespace {

using testing::Hex;

// Builds a small share holding a data file CUST and an index CIDX in one physical file, then
// drives the engine's record calls and compares both the returned values and the raw bytes on
// disk. The fixture writes the link file, the directory and the data before it starts the engine.
// The tests then call the engine by logical file name and reread the data file from disk, so a
// result has to be written out to count. Expected offsets follow from the directory: a file begins
// at its block times 512, and record n lies n record lengths further on.
std::string Entry(std::string name, std::int32_t position, std::int32_t record_length, char type,
                  std::int32_t last_record) {
  std::string bytes(DirectoryEntry::kSize, '\0');
  DirectoryEntry{std::move(name), 0, position, record_length, std::string(1, type), last_record}.Encode(
      BytesAt<DirectoryEntry::kSize>(bytes, 0, "test"));
  return bytes;
}

// Record zero of an "L" file: first free, high used, active count, and bytes 15-16 "ZZ".
std::string RecordZeroBytes(std::int32_t first_free, std::int32_t high_used, std::int32_t active) {
  // The string gets its full size first because Encode fills it in place through the view BytesAt
  // gives.
  std::string bytes(RecordZero::kSize, '\0');
  RecordZero{.first_free = first_free, .high_used = high_used, .active_count = active, .carried = 0x5A5A}.Encode(
      BytesAt<RecordZero::kSize>(bytes, 0, "test"));
  return bytes;
}

class RecordAccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.writer.WriteLinkFile({{":LIVE:CUST", "DATA:CU01DR"}, {":LIVE:CIDX", "DATA:CU01DR"}});
    // CUST takes bytes 512 to 1211 (record zero and six records of 100), and CIDX takes the four
    // blocks 4 to 7, which end exactly at the 4096 bytes of the data file.
    f.writer.WriteShareFile("DATA:CU01DR", Entry("CUST", 1, 100, 'L', 6) + Entry("CIDX", 4, 512, 'I', 3));
    // CUST at block 1: record zero, then records 1 to 6 of 100 bytes.
    std::string data(512 * 8, '\0');
    // No free record, high used 5 and three active records: this must agree with the records 1, 2
    // and 5 written below.
    data.replace(512, 16, RecordZeroBytes(-1, 5, 3));
    for (int n : {1, 2, 5}) {
      // Status 1 in two bytes, then a letter that tells the records apart: record 5 is filled with
      // 'A' + 5, an F.
      std::string record = BigEndianBytes(1, 2) + std::string(98, static_cast<char>('A' + n));
      data.replace(512 + static_cast<std::size_t>(n) * 100, 100, record);
    }
    f.writer.WriteShareFile("DATA:CU01DB", data);
    engine = f.Start();
  }
  std::string DataFile() {
    std::ifstream in(f.writer.SharePath("DATA:CU01DB"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // The call must throw an EngineError with exactly these three parts. Returning normally is a
  // failure too, and an exception of another type leaves the helper and fails the test.
  void ExpectError(const std::function<void()>& call, std::int32_t number, const std::string& source,
                   const std::string& description) {
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const EngineError& e) {
      EXPECT_EQ(e.number(), number);
      EXPECT_EQ(e.source(), source);
      EXPECT_EQ(e.description(), description);
    }
  }

  // Declared before the engine so that it is destroyed after it: members go in reverse order, and
  // the engine works on the fixture's files.
  testing::EngineFixture f;
  std::unique_ptr<cBusinessBasic> engine;
};

TEST_F(RecordAccessTest, ReadsRecordsOneToLastRecord) {
  std::string record = engine->LreadFile("CUST", 5);
  ASSERT_EQ(record.size(), 100u);
  EXPECT_EQ(record.substr(0, 3), BigEndianBytes(1, 2) + "F");
  // Record 6 lies above the high used record 5 but within the directory's last record 6, so it
  // reads as zeros; the directory sets the limit, not record zero.
  EXPECT_EQ(engine->LreadFile("CUST", 6), std::string(100, '\0'));
  ExpectError([&] { engine->LreadFile("CUST", 0); }, 81, "iLreadFile",
              "Illegal Record Number for File: CUST and Record: 0");
  ExpectError([&] { engine->LreadFile("CUST", 7); }, 81, "iLreadFile",
              "Illegal Record Number for File: CUST and Record: 7");
}

TEST_F(RecordAccessTest, WritesCheckNumberAndLength) {
  engine->LwriteFile("CUST", 3, std::string(100, 'w'));
  // Record 3 begins 300 bytes after the file's start at 512, since record zero takes up the first
  // 100.
  EXPECT_EQ(DataFile().substr(512 + 300, 100), std::string(100, 'w'));
  ExpectError([&] { engine->LwriteFile("CUST", 3, std::string(99, 'w')); }, 36, "iLwriteFile",
              "Illegal Data length for this record.  Size is: 99 and should be 100");
  ExpectError([&] { engine->LwriteFile("CUST", 7, std::string(100, 'w')); }, 81, "iLwriteFile",
              "Illegal Record Number for File: CUST and Record: 7");
}

TEST_F(RecordAccessTest, CountsFromRecordZero) {
  LogicalFileRef cust = engine->LogicalOpen("CUST");
  EXPECT_EQ(cust->ActiveCount(), 3);
  EXPECT_EQ(cust->HighUsedRecord(), 5);
  EXPECT_EQ(engine->LogicalOpen("CIDX")->HighUsedRecord(), 0);  // not an "L" file
}

TEST_F(RecordAccessTest, DeleteChainsTheRecordAndUpdatesRecordZero) {
  engine->DelRec("CUST", 5);
  std::string data = DataFile();
  // The deleted record gets status 0 and the former first free record, here -1 for the end of the
  // chain; the rest is cleared.
  EXPECT_EQ(data.substr(512 + 500, 100), Hex("0000 FFFFFFFF") + std::string(94, '\0'));
  EXPECT_EQ(data.substr(512, 16), RecordZeroBytes(5, 5, 2));  // bytes 15-16 carried

  engine->DelRec("CUST", 2);
  data = DataFile();
  // The chain grows at its head: record zero now names 2, record 2 names 5, and 5 ends it. The
  // high used record stays 5.
  EXPECT_EQ(data.substr(512 + 200, 6), Hex("0000 00000005"));
  EXPECT_EQ(data.substr(512, 16), RecordZeroBytes(2, 5, 1));

  ExpectError([&] { engine->DelRec("CUST", 5); }, 81, "DelRec", "Attempt to delete a deleted record");
  EXPECT_EQ(DataFile(), data);  // nothing written
  // The error carries the source of the read, which refuses the number before any delete is done.
  ExpectError([&] { engine->DelRec("CUST", 9); }, 81, "iLreadFile",
              "Illegal Record Number for File: CUST and Record: 9");
}

TEST_F(RecordAccessTest, DeleteNeverTakesTheActiveCountBelowZero) {
  // The most negative count is one a damaged record zero can hold: one less
  // than it is no 32-bit number (found by fuzz/logical_file_fuzzer).
  for (std::int32_t active : {0, std::numeric_limits<std::int32_t>::min()}) {
    SCOPED_TRACE(active);
    // Record 6 is made active again in each round, because the first round deletes it and a second
    // delete would be refused.
    engine->LwriteFile("CUST", 6, BigEndianBytes(1, 2) + std::string(98, 'x'));
    std::string data = DataFile();
    data.replace(512, 16, RecordZeroBytes(-1, 6, active));
    forge::WriteBytes(f.writer.SharePath("DATA:CU01DB"), data);
    engine->DelRec("CUST", 6);
    EXPECT_EQ(engine->LogicalOpen("CUST")->ActiveCount(), 0);
  }
}

TEST_F(RecordAccessTest, GetRecNeverObtainsItsLock) {
  std::int32_t record = 4;
  ExpectError([&] { engine->GetRec("CUST", record); }, 57, "iGetRec", "Could not obtain a Lock on Record Zero of CUST");
  EXPECT_EQ(record, 4);
}

TEST_F(RecordAccessTest, LocksAreNeverGranted) {
  std::string before = DataFile();
  EXPECT_EQ(engine->PhysicalLock("ANY", 123, 456), 0);
  EXPECT_EQ(engine->ReleaseLock(17), 0);
  EXPECT_EQ(engine->LogicalLock("CUST", 0), 0);
  EXPECT_EQ(DataFile(), before);
}

TEST_F(RecordAccessTest, InitFileOfAnIndex) {
  engine->InitFile("CIDX", 10, false, 100);
  std::string data = DataFile();
  std::string header = data.substr(4 * 512, 512);
  // EntryLength 14, 36 per node, NodeLimit 3, NextNode 2, RootNode 1, BlockingEntries 36, no equal keys.
  EXPECT_EQ(header.substr(0, 14), Hex("000E 0024 0003 0002 0001 0024 0000"));
  EXPECT_EQ(header.substr(14), std::string(498, '\0'));
  // Node 1, the root named in the header, lies one block after the header at block 4.
  std::string root = data.substr(5 * 512, 512);
  // The length is given because the literal begins with a zero byte, where a plain C string would
  // end.
  EXPECT_EQ(root.substr(0, 4), std::string("\x00\x01\xFF\xFF", 4));
  EXPECT_EQ(root.substr(4), std::string(508, '\xFF'));

  engine->InitFile("CIDX", 10, true, 50);
  header = DataFile().substr(4 * 512, 14);
  // Bytes 10 to 13 hold BlockingEntries and the equal keys flag: an argument of 50 gives 0 where
  // 100 gave 36, and true is stored as FFFF.
  EXPECT_EQ(header.substr(10, 4), Hex("0000 FFFF"));
}

TEST_F(RecordAccessTest, InitFileOfADataFile) {
  engine->InitFile("CUST");
  std::string data = DataFile();
  EXPECT_EQ(data.substr(512, 512), Hex("FFFE FFFFFFFF") + std::string(506, '\0'));
  LogicalFileRef cust = engine->LogicalOpen("CUST");
  EXPECT_EQ(cust->ActiveCount(), 0);
  EXPECT_EQ(cust->HighUsedRecord(), 0);
  // Record 5 covers bytes 1012 to 1111 and so runs into the next block: InitFile has to clear the
  // old records beyond the first 512 bytes as well.
  EXPECT_EQ(engine->LreadFile(cust, 5), std::string(100, '\0'));
}

}  // namespace
}  // namespace kestrel::engine
