// The on-disk layouts: each decoder and encoder against worked examples made
// by hand from the layout tables (the bytes are written out here, never
// produced by an encoder), and the engine reading whole files made the same
// way. forge writes with the same encoders, so these bytes are what keeps
// both of them true to the format.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "engine/business_basic.h"
#include "engine/key_index.h"
#include "engine/links.h"
#include "engine/logical_files.h"
#include "engine/record_access.h"
#include "support/engine_error.h"
#include "support/engine_fixture.h"

namespace kestrel::engine {

namespace key_index {
// Pairs byte strings with field values: a test decodes the bytes, then encodes the fields into a
// buffer filled with 0x55 and expects the same bytes back, so a byte the encoder skips shows up as
// a mismatch. Inputs cut one byte short pin down how much each layout needs. The PrintTo functions
// let googletest show fields by name when a comparison fails. The fixture near the end writes a
// link record, a directory entry and a data file, and starts the engine once they are in place;
// its tests then open the file by name and walk keys or delete a record.
void PrintTo(const IndexHeader& h, std::ostream* os) {
  *os << "{EntryLength " << h.EntryLength << ", EntriesPerNode " << h.EntriesPerNode << ", NodeLimit " << h.NodeLimit
      << ", NextNode " << h.NextNode << ", RootNode " << h.RootNode << ", BlockingEntries " << h.BlockingEntries
      << ", DuplicateKeys " << h.DuplicateKeys << (h.isam_plus ? ", IsamPlus}" : "}");
}
// googletest finds PrintTo by argument-dependent lookup, so each overload has to stay in the
// namespace of its type.
void PrintTo(const NodeHeader& h, std::ostream* os) {
  *os << "{EntryCount " << h.EntryCount << ", Link " << h.Link << ", SecondLink " << h.SecondLink << "}";
}
}  // namespace key_index

// The name goes through PrintToString because it can hold zero and control bytes, which come out
// as escapes there.
void PrintTo(const DirectoryEntry& e, std::ostream* os) {
  *os << "{" << ::testing::PrintToString(e.name) << ", Flags " << e.Flags << ", Position " << e.Position
      << ", RecordLength " << e.RecordLength << ", FileType " << e.FileType << ", LastRecord " << e.LastRecord << "}";
}
// Numbers print in decimal: carried 0x1234 shows as 4660.
void PrintTo(const RecordZero& z, std::ostream* os) {
  *os << "{mark " << z.mark << ", first_free " << z.first_free << ", high_used " << z.high_used << ", active_count "
      << z.active_count << ", carried " << z.carried << "}";
}

namespace {

using namespace key_index;
using testing::ErrorOf;
using testing::ErrorParts;
using testing::Hex;

// Built by count, since a literal of zero bytes would end at its first one when turned into a
// string.
std::string Zeros(std::size_t n) { return std::string(n, '\0'); }
std::string Ff(std::size_t n) { return std::string(n, '\xFF'); }
// resize works both ways: "DATA:AR01DR" with size 79 gains 68 pad characters, and a text longer
// than size is cut to it.
std::string Padded(std::string text, std::size_t size, char pad) {
  text.resize(size, pad);
  return text;
}

// ---- Index header ----------------------------------------------------------------

struct HeaderCase {
  const char* name;
  std::string bytes;  // the 19 bytes
  // Serves as the expected result of Decode and as the input of Encode, so a case has to be exact
  // in both directions.
  IndexHeader fields;
};

TEST(IndexHeaderLayout, WorkedExamplesDecodeAndEncode) {
  // Seven big-endian words fill offsets 0-13, the mark is the two characters "09" at 14-15, and
  // the high bytes sit at 16-18. A node number is high byte * 65536 + low word: 01 and 010A give
  // 65536 + 266 = 65802. FFFF in DuplicateKeys is read unsigned, as 65535.
  const HeaderCase cases[] = {
      // EntryLength 7, 72 per node, NodeLimit 1, NextNode 2, RootNode 1.
      {"classic", Hex("0007 0048 0001 0002 0001 0000 0000 0000 000000"), {7, 72, 1, 2, 1, 0, 0, false}},
      // Blocking 204 and equal keys, the mark, high bytes 0.
      {"IsamPlus with equal keys", Hex("000A 00CC 0001 0002 0001 00CC FFFF") + "09" + Hex("000000"),
       {10, 204, 1, 2, 1, 204, 65535, true}},
      // NodeLimit 65802 = 01 010A, NextNode 65803 = 01 010B, RootNode 65802.
      {"IsamPlus above 65535", Hex("0008 00FF 010A 010B 010A 0000 0000") + "09" + Hex("01 01 01"),
       {8, 255, 65802, 65803, 65802, 0, 0, true}},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IndexHeader::Decode(c.bytes), c.fields);
    // In the classic case the encoder must also write zeros at offsets 14-18; left alone they
    // would still be 0x55.
    std::string encoded(kHeaderSize, '\x55');
    c.fields.Encode(std::span<char, kHeaderSize>(encoded.data(), kHeaderSize));
    EXPECT_EQ(encoded, c.bytes);
  }
}

// A missing high part gives no error: the node number just comes out as its low word.
TEST(IndexHeaderLayout, HighBytesCountOnlyWithTheMarkAndWhenPresent) {
  // A classic header's bytes 16-18 are not node numbers.
  EXPECT_EQ(IndexHeader::Decode(Hex("0007 0048 0001 0002 0001 0000 0000 0000 010101")).RootNode, 1);
  // A walk buffer's copy of an IsamPlus header: 16 bytes, no high bytes.
  const std::string isam_plus = Hex("0008 00FF 010A 010B 010A 0000 0000") + "09" + Hex("01 01 01");
  // The mark is present but the high bytes are cut off, so the root is 266 instead of 65802. A
  // caller holding only 16 bytes cannot use the result for nodes above 65535.
  EXPECT_EQ(IndexHeader::Decode(std::string_view(isam_plus).substr(0, 16)).RootNode, 0x010A);
  // 16 bytes are the least that hold the seven words and the mark. One less is error 31, with both
  // counts in the message.
  EXPECT_EQ(ErrorOf([&] { IndexHeader::Decode(std::string_view(isam_plus).substr(0, 15)); }),
            (ErrorParts{31, "GetIndexHeader", "Subscript out of range: 16 bytes needed, 15 present"}));
}

// ---- Node header -----------------------------------------------------------------

struct NodeCase {
  const char* name;
  NodeFormat format;
  std::string bytes;
  // SecondLink stays 0 in the classic cases, whose 4 bytes have room for a count and one link
  // only.
  NodeHeader fields;
};

TEST(NodeHeaderLayout, WorkedExamplesDecodeAndEncode) {
  // The IsamPlus header is 8 bytes: the count, the low words of both links, then their high bytes
  // in the same order. An absent neighbour is all ones at the width of the format, 65535 for
  // classic and 16777215 for IsamPlus, so code comparing with one value misses the other.
  const NodeCase cases[] = {
      {"classic last leaf", NodeFormat::kClassic, Hex("0004 FFFF"), {4, 0xFFFF, 0}},
      {"classic internal node", NodeFormat::kClassic, Hex("0003 0000"), {3, 0, 0}},
      // Link 65536 (low 0000, high 01), left neighbour 65534 (low FFFE, high 00).
      {"IsamPlus leaf", NodeFormat::kIsamPlus, Hex("0001 0000 FFFE 01 00"), {1, 65536, 65534}},
      {"IsamPlus first and last leaf", NodeFormat::kIsamPlus, Hex("0004 FFFF FFFF FF FF"), {4, 0xFFFFFF, 0xFFFFFF}},
  };
  for (const NodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Decode gets the whole node and has to find the header's length from the format, not from the
    // size of the buffer.
    const std::string node = c.bytes + "ENTRIES";
    EXPECT_EQ(NodeHeader::Decode(node, c.format), c.fields);
    std::string encoded(node.size(), '\x55');
    // 7 is the length of "ENTRIES". Only the header bytes keep the 0x55 filling, so an Encode that
    // runs too far damages the text.
    encoded.replace(c.bytes.size(), 7, "ENTRIES");
    c.fields.Encode(encoded, c.format);
    EXPECT_EQ(encoded, node);  // the entries after the header untouched
  }
}

TEST(NodeHeaderLayout, NodesTooShortForTheHeader) {
  std::string three(3, '\0');
  EXPECT_EQ(ErrorOf([&] { NodeHeader::Decode(three, NodeFormat::kClassic); }).number, 31);
  // 7 bytes would be plenty for the classic header, so the limit checked here is the one of the
  // format passed in.
  std::string seven(7, '\0');
  EXPECT_EQ(ErrorOf([&] { NodeHeader::Decode(seven, NodeFormat::kIsamPlus); }).number, 31);
  EXPECT_EQ(ErrorOf([&] { NodeHeader{}.Encode(seven, NodeFormat::kIsamPlus); }),
            (ErrorParts{31, "PutNodeHeader", "Subscript out of range: 8 bytes needed, 7 present"}));
  // The length is checked before anything is written: the refused Encode leaves the buffer as it
  // was.
  EXPECT_EQ(seven, Zeros(7));
}

// ---- Index entry -----------------------------------------------------------------

struct EntryCase {
  const char* name;
  std::string bytes;
  // Counts the key without the tag, so an IsamPlus entry of 10 bytes has 4 here.
  std::int32_t key_length;
  std::string key;
  // The number as it stands in the entry, -1 in an end marker.
  std::int32_t stored;
  // The number a caller works with: equal to stored except in an end marker, where it is 0.
  std::int32_t record;
  std::int32_t tag;
};

// Decode is told only the key length, so it has to infer the tag from the size: 10 bytes less a
// key of 4 and a number of 4 leave 2 for the tag, while 8 bytes leave none.
TEST(IndexEntryLayout, WorkedExamplesDecodeAndEncode) {
  const EntryCase cases[] = {
      {"data entry", "AAA" + Hex("00000007"), 3, "AAA", 7, 7, 0},
      {"end marker", Ff(7), 3, Ff(3), -1, 0, 0},
      {"child node 65536", "KEY1" + Hex("00010000"), 4, "KEY1", 65536, 65536, 0},
      {"IsamPlus entry with a tag", "AAAA" + Hex("0002 00000006"), 4, "AAAA", 6, 6, 2},
      {"IsamPlus end marker", Ff(10), 4, Ff(4), -1, 0, 0xFFFF},
  };
  for (const EntryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const IndexEntry entry = IndexEntry::Decode(c.bytes, c.key_length);
    EXPECT_EQ(std::string(entry.key), c.key);
    EXPECT_EQ(entry.stored, c.stored);
    EXPECT_EQ(entry.record, c.record);
    EXPECT_EQ(entry.tag, c.tag);
    std::string encoded(c.bytes.size(), '\x55');
    // record is left out because stored alone decides the bytes; an end marker encodes from -1,
    // not from record 0.
    IndexEntry{.key = c.key, .stored = c.stored, .tag = c.tag}.Encode(encoded, c.key_length);
    EXPECT_EQ(encoded, c.bytes);
  }
}

TEST(IndexEntryLayout, ShortKeysArePaddedAndShortEntriesRefused) {
  std::string encoded(8, '\x55');
  // The key is filled up with zero bytes, not spaces, to the 4 bytes asked for.
  IndexEntry{.key = "AB", .stored = 1}.Encode(encoded, 4);
  EXPECT_EQ(encoded, "AB" + Zeros(2) + Hex("00000001"));
  // A key of 3 and a number of 4 need 7 bytes. The message counts what is present, here 6.
  EXPECT_EQ(ErrorOf([] { IndexEntry::Decode("AAA" + Hex("000000"), 3); }),
            (ErrorParts{31, "GetEntry", "Subscript out of range: 7 bytes needed, 6 present"}));
  std::string six(6, '\0');
  EXPECT_EQ(ErrorOf([&] { IndexEntry{}.Encode(six, 3); }).number, 31);
}

// ---- Directory entry -------------------------------------------------------------

TEST(DirectoryEntryLayout, WorkedExamplesDecodeAndEncode) {
  struct Case {
    const char* name;
    std::string bytes;
    DirectoryEntry fields;
  };
  // The name takes 10 bytes, Position 3, RecordLength 2, the type 1 and LastRecord 4, and 12 zero
  // bytes fill the entry up to 32. Position is unsigned, so FFFFFF is 16777215, while LastRecord
  // is signed and FFFFFFFF is -1. Flags overlap bytes 7-8 of the name: in "ABCDEFGHIJ" these are G
  // and H, 47 48. Name and Flags in a case must therefore agree, or the bytes could not come back
  // the same.
  const Case cases[] = {
      // Position 320 (00 01 40), RecordLength 100 (00 64), LastRecord 10.
      {"ARCUST at block 320", "ARCUST" + Zeros(4) + Hex("000140 0064") + "L" + Hex("0000000A") + Zeros(12),
       {"ARCUST", 0, 320, 100, "L", 10}},
      // Flags 1 in name bytes 7-8 stop the trim there.
      {"Flags inside the name", "SINVOI" + Hex("0001 0000") + Hex("FFFFFF 0800") + "I" + Hex("FFFFFFFF") + Zeros(12),
       {std::string("SINVOI\0\x01", 8), 1, 0xFFFFFF, 2048, "I", -1}},
      {"a name of 10 bytes holds its own Flags", "ABCDEFGHIJ" + Hex("000000 0010") + "L" + Hex("00000001") + Zeros(12),
       {"ABCDEFGHIJ", 0x4748, 0, 16, "L", 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DirectoryEntry::Decode(c.bytes), c.fields);
    std::string encoded(DirectoryEntry::kSize, '\x55');
    c.fields.Encode(std::span<char, DirectoryEntry::kSize>(encoded.data(), DirectoryEntry::kSize));
    EXPECT_EQ(encoded, c.bytes);
  }
}

TEST(DirectoryEntryLayout, PaddingIsTrimmedAndTwentyBytesAreEnough) {
  // Four kinds of padding in one name. The 12 filler bytes are left off, since decoding needs
  // nothing after LastRecord.
  const std::string entry = "GLMAST \t\r\n" + Hex("000002 0040") + "L" + Hex("00000003");  // 20 bytes
  const DirectoryEntry decoded = DirectoryEntry::Decode(entry);
  EXPECT_EQ(decoded.name, "GLMAST");
  EXPECT_EQ(decoded.Flags, 0x2009);  // the padding's bytes 7-8
  EXPECT_EQ(decoded.LastRecord, 3);
  // 19 bytes cut off the last byte of LastRecord.
  EXPECT_EQ(ErrorOf([&] { DirectoryEntry::Decode(std::string_view(entry).substr(0, 19)); }).number, 31);
}

// ---- Record zero and the free chain ----------------------------------------------

TEST(RecordZeroLayout, WorkedExamplesDecodeAndEncode) {
  struct Case {
    const char* name;
    std::string bytes;
    RecordZero fields;
  };
  // The mark and the three record numbers are signed, so FFFE is -2 and FFFFFFFF is -1. Decode
  // passes odd values through without judging them. The lowest number is spelled -0x7FFFFFFF - 1
  // because the literal 0x80000000 is unsigned and would not be accepted inside the braces.
  const Case cases[] = {
      {"a file in use", Hex("FFFE 00000006 00000007 00000004 1234"), {-2, 6, 7, 4, 0x1234}},
      {"a new file", Hex("FFFE FFFFFFFF 00000000 00000000 0000"), RecordZero{}},
      {"a damaged count", Hex("0001 7FFFFFFF 80000000 FFFFFFFE FFFF"), {1, 0x7FFFFFFF, -0x7FFFFFFF - 1, -2, 0xFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecordZero::Decode(c.bytes), c.fields);
    std::string encoded(RecordZero::kSize, '\x55');
    c.fields.Encode(std::span<char, RecordZero::kSize>(encoded.data(), RecordZero::kSize));
    EXPECT_EQ(encoded, c.bytes);
  }
  EXPECT_EQ(ErrorOf([] { RecordZero::Decode(Zeros(15)); }).number, 31);
}

// The status is the first two bytes as a signed number, so 8000 is -32768; whatever follows is
// ignored.
TEST(RecordZeroLayout, StatusAndTheLinksOfDeletedRecords) {
  EXPECT_EQ(RecordStatus(Hex("0001") + "DATA"), 1);
  EXPECT_EQ(RecordStatus(Hex("7FFF")), 32767);
  EXPECT_EQ(RecordStatus(Hex("8000")), -32768);
  EXPECT_EQ(RecordStatus(Hex("0000 00000004")), 0);
  // A single byte is refused, and the error names UnPack as its source.
  EXPECT_EQ(ErrorOf([] { RecordStatus(Hex("01")); }).source, "UnPack");

  // A deleted record keeps the next free record number at offset 2, after a zero status; -1 ends
  // the chain.
  EXPECT_EQ(FreeRecord::Decode(Hex("0000 00000004") + "rest"), FreeRecord{4});
  EXPECT_EQ(FreeRecord::Decode(Hex("0000 FFFFFFFF")), FreeRecord{-1});
  std::string encoded(FreeRecord::kSize, '\x55');
  // A default FreeRecord encodes as the last one of a chain.
  FreeRecord{}.Encode(std::span<char, FreeRecord::kSize>(encoded.data(), FreeRecord::kSize));
  EXPECT_EQ(encoded, Hex("0000 FFFFFFFF"));
  EXPECT_EQ(ErrorOf([] { FreeRecord::Decode(Hex("0000 000000")); }).number, 31);
}

// ---- Link record -----------------------------------------------------------------

TEST(LinkRecordLayout, WorkedExampleDecodesAndEncodes) {
  // 160 bytes: two names of 79, each with one byte before it. The encoder must put spaces in those
  // two bytes as well.
  const std::string record = " " + Padded(":LIVE:ARCUST", 79, ' ') + " " + Padded("DATA:AR01DR", 79, ' ');
  const cLink link{":LIVE:ARCUST", "DATA:AR01DR"};
  EXPECT_EQ(cLink::Decode(record), link);
  std::string encoded(cLink::kSize, '\x55');
  link.Encode(std::span<char, cLink::kSize>(encoded.data(), cLink::kSize));
  EXPECT_EQ(encoded, record);

  // Names longer than a field are cut to its 79 bytes.
  const std::string long_name(90, 'N');
  // The buffer still holds the previous record, so this also shows that an empty name overwrites
  // its field with spaces.
  cLink{long_name, ""}.Encode(std::span<char, cLink::kSize>(encoded.data(), cLink::kSize));
  EXPECT_EQ(encoded, " " + std::string(79, 'N') + std::string(80, ' '));
  // Bytes 1 and 81 are never read; NUL, TAB, LF and CR padding is trimmed.
  const std::string worn = "X" + Padded(":LIVE:GL", 79, '\0') + "Y" + Padded("DATA:GL01DR\r\n", 79, ' ');
  EXPECT_EQ(cLink::Decode(worn), (cLink{":LIVE:GL", "DATA:GL01DR"}));
}

// ---- Whole files made by hand, read by the engine -------------------------------

// A share holding one logical file CLIX (or CUST), its link record, directory
// entry and data file all written out as bytes.
class HandMadeShare : public ::testing::Test {
 protected:
  // Links the name to DATA:HM01DR; the engine finds the data in the file of the same name ending
  // in DB. The name in directory_entry has to match name, or LogicalOpen finds nothing.
  void Write(std::string_view name, std::string_view directory_entry, const std::string& data) {
    f.writer.WriteShareFile("LINKSFILE", " " + Padded(":LIVE:" + std::string(name), 79, ' ') + " " +
                                             Padded("DATA:HM01DR", 79, ' '));
    f.writer.WriteShareFile("DATA:HM01DR", directory_entry);
    f.writer.WriteShareFile("DATA:HM01DB", data);
    engine = f.Start();
  }
  // Reads the bytes from disk around the engine, so a test sees what was really written.
  std::string DataFile() {
    std::ifstream in(f.writer.SharePath("DATA:HM01DB"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  testing::EngineFixture f;
  // Declared after f, so it is destroyed first, while the fixture still stands.
  std::unique_ptr<cBusinessBasic> engine;
};

TEST_F(HandMadeShare, ClassicIndexOfThreeKeys) {
  // At block 1, 512-byte nodes: the header (EntryLength 7, 72 per node,
  // NodeLimit 1, NextNode 2, RootNode 1) and one leaf AAA 7, BBB 8, CCC 9
  // closed by the end marker.
  const std::string header = Hex("0007 0048 0001 0002 0001 0000 0000") + Zeros(498);
  // The count of 4 includes the end marker, which is why KCount reports 3 below.
  std::string leaf =
      Hex("0004 FFFF") + "AAA" + Hex("00000007") + "BBB" + Hex("00000008") + "CCC" + Hex("00000009") + Ff(7);
  leaf += Zeros(512 - leaf.size());
  // Position 1 puts the index at byte 512, and RecordLength 0200 is the node size. Block 0 is
  // filled with DD, so a reader that ignores Position meets no valid header.
  Write("CLIX", "CLIX" + Zeros(6) + Hex("000001 0200") + "I" + Hex("00000001") + Zeros(12),
        std::string(512, '\xDD') + header + leaf);

  LogicalFileRef file = engine->LogicalOpen("CLIX");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->IsamPlus);
  EXPECT_EQ(engine->KLength(file), 3);
  EXPECT_EQ(engine->KCount(file), 3);
  // "BB" is not in the index. KFind then moves to the next higher key, puts it in key and returns
  // its record negated: -8 for BBB. The later calls go on from there with the same buff, key and
  // rec.
  std::string buff, key = "BB";
  std::int32_t rec = 0;
  engine->KFind(file, buff, key, rec);
  EXPECT_EQ(rec, -8);
  EXPECT_EQ(key, "BBB");
  engine->KNext(file, buff, key, rec);
  EXPECT_EQ(rec, 9);
  EXPECT_EQ(key, "CCC");
  // Stepping past the last key gives record 0 instead of an error.
  engine->KNext(file, buff, key, rec);
  EXPECT_EQ(rec, 0);
  engine->KLast(file, buff, key, rec);
  EXPECT_EQ(rec, 9);
  engine->KPrev(file, buff, key, rec);
  EXPECT_EQ(rec, 8);
}

TEST_F(HandMadeShare, IsamPlusIndexWithEqualKeys) {
  // 2048-byte nodes: EntryLength 4 + 2 + 4, equal keys, the mark "09"; one
  // leaf AAAA 5 (tag 1), AAAA 6 (tag 2), BBBB 7, end marker.
  const std::string header = Hex("000A 00CC 0001 0002 0001 00CC FFFF") + "09" + Hex("000000") + Zeros(2048 - 19);
  std::string leaf = Hex("0004 FFFF FFFF FF FF") + "AAAA" + Hex("0001 00000005") + "AAAA" + Hex("0002 00000006") +
                     "BBBB" + Hex("0000 00000007") + Ff(10);
  leaf += Zeros(2048 - leaf.size());
  Write("CLIX", "CLIX" + Zeros(6) + Hex("000000 0800") + "I" + Hex("00000001") + Zeros(12), header + leaf);

  LogicalFileRef file = engine->LogicalOpen("CLIX");
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(file->IsamPlus);
  EXPECT_EQ(engine->KLength(file), 6);  // EntryLength less the record number: key and tag
  EXPECT_EQ(engine->KCount(file), 3);
  // An exact match returns a positive record, and among equal keys the one with the lowest tag.
  std::string buff, key = "AAAA";
  std::int32_t rec = 0;
  engine->KFind(file, buff, key, rec);
  EXPECT_EQ(rec, 5);
  std::vector<std::int32_t> walked;
  // Record 0 ends the walk. By then key holds the end marker's four FF bytes, without the tag.
  for (engine->KNext(file, buff, key, rec); rec != 0; engine->KNext(file, buff, key, rec)) walked.push_back(rec);
  EXPECT_EQ(walked, (std::vector<std::int32_t>{6, 7}));
  EXPECT_EQ(key, Ff(4));
}

TEST_F(HandMadeShare, LFileWithAFreeChain) {
  // Records of 16 bytes from block 0: record zero (first free 2, high used 3,
  // 2 active, carried 1234), live 1 and 3, record 2 deleted and ending the chain.
  const std::string data = Hex("FFFE 00000002 00000003 00000002 1234") + Hex("0001") + "FIRST RECORD" + Zeros(2) +
                           Hex("0000 FFFFFFFF") + Zeros(10) + Hex("0005") + "THIRD RECORD" + Zeros(2);
  // RecordLength 0010 is 16, so record n starts at byte 16 * n.
  Write("CUST", "CUST" + Zeros(6) + Hex("000000 0010") + "L" + Hex("00000003") + Zeros(12), data);

  LogicalFileRef file = engine->LogicalOpen("CUST");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->ActiveCount(), 2);
  EXPECT_EQ(file->HighUsedRecord(), 3);
  // Skips the two status bytes in front of the text.
  EXPECT_EQ(engine->LreadFile(file, 3).substr(2, 12), "THIRD RECORD");

  // The active count drops from 2 to 1, but high used stays 3 although the highest record is the
  // one deleted.
  engine->DelRec(file, 3);
  // Record 3 now heads the chain and points at record 2; bytes 15-16 carried.
  EXPECT_EQ(DataFile(), Hex("FFFE 00000003 00000003 00000001 1234") + data.substr(16, 32) + Hex("0000 00000002") +
                            Zeros(10));
}

}  // namespace
}  // namespace kestrel::engine
