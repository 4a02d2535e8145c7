/*
 * Checks ExpandInvoiceLines, which follows a chain of segment records from an invoice's highest
 * segment down to segment 1 and turns their 44-byte lines into 76-byte line records. The tests
 * describe segments as Segment values; SegmentRecord() packs them into bytes and SegmentFile
 * serves them through the reader callback. `record` goes in as the start of the chain and comes
 * back as the link of segment 1, or keeps its value when the call fails. Two tests fill the
 * InvoiceLines beforehand to show that nothing of an earlier invoice stays in it.
 */
#include "export/invoice_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "engine/error.h"
#include "export_test_support.h"

namespace kestrel::exporter {
namespace {

using testing::Bytes;
using testing::Compressed;

const engine::CompressionAlphabet kAlphabet = testing::StartupAlphabet();

constexpr std::size_t kLineSize = 44;

struct Segment {
  std::int32_t number = 1;
  // Names the record of the next lower segment; -30 leads to record 30 just as 30 would. In
  // segment 1 it is the value handed back to the caller.
  std::int32_t link = 0;
  std::vector<std::string> lines{};  // 44 bytes each
  // 7 is not divisible by 5, so by default an amount stays where it is in the line.
  std::int32_t kind = 7;
  std::string title{};               // up to 30 characters
  std::string carried = "WXYZ";    // bytes 106-109
  std::size_t length = 0;          // record length; 0: room for six lines or all of them
};

std::string SegmentRecord(const Segment& s) {
  // With up to six lines the record has 160 + 6 * 44 = 424 bytes. In the steps below
  // string::replace counts from 0 and PackOp from 1: offset 105 is byte 106, while 110 is byte
  // 110.
  std::size_t room = 160 + kLineSize * std::max<std::size_t>(6, s.lines.size());
  std::string record(s.length != 0 ? s.length : room, '\0');
  std::string title = s.title;
  title.resize(30, ' ');
  record.replace(85, 20, Compressed(title));
  record.replace(105, 4, s.carried);
  engine::PackOp('K', record, s.link, 110);
  engine::PackOp('B', record, s.number, 115);
  engine::PackOp('B', record, s.kind, 123);
  engine::PackOp('B', record, static_cast<std::int32_t>(s.lines.size()), 146);
  for (std::size_t j = 0; j < s.lines.size() && 160 + (j + 1) * kLineSize <= record.size(); ++j) {
    record.replace(160 + j * kLineSize, kLineSize, s.lines[j]);
  }
  return record;
}

// A plain line: the compressed code `code`, then 42 bytes counting up from `seed`.
std::string PlainLine(const std::string& code, int seed) {
  // One to three characters pack into 2 bytes, and with the 42 that follow the line has exactly
  // 44; a longer code would break the record layout.
  std::string line = Compressed(code);
  for (int i = 0; i < 42; ++i) line += static_cast<char>((seed + i) & 0xFF);
  return line;
}

// The invoice history file: segment records by number, counting reads.
class SegmentFile {
 public:
  void Put(std::int32_t record, const Segment& segment) { records_[record] = SegmentRecord(segment); }
  SegmentReader Reader() {
    // The callback keeps a pointer to this object, so the SegmentFile must outlive it.
    return [this](std::int32_t record, std::string& out) {
      ++reads_;
      auto it = records_.find(record);
      if (it == records_.end()) {
        throw engine::EngineError(81, "iLreadFile", "Illegal Record Number for File: INVHIST and Record: " +
                                                        std::to_string(record));
      }
      out = it->second;
    };
  }
  int reads() const { return reads_; }

 private:
  std::map<std::int32_t, std::string> records_;
  int reads_ = 0;
};

// The line record that an unchanged line gives.
std::string PlainRecord(std::int32_t number, const std::string& line, const std::string& carried = "WXYZ") {
  // Bytes 1-2 are 0 and 1, 3-6 the carried bytes, 7-8 the line number, 9-52 the line and 53-76
  // zeros. Line byte n is therefore record byte n + 8, which the amount tests rely on.
  return Bytes({0, 1}) + carried + engine::BigEndianBytes(static_cast<std::uint32_t>(number), 2) + line +
         std::string(24, '\0');
}

std::vector<std::string> AllLines(const InvoiceLines& lines) {
  std::vector<std::string> all;
  for (std::int32_t n = 1; n <= lines.count(); ++n) all.emplace_back(lines.Line(n));
  return all;
}

TEST(ExpandInvoiceLines, OneSegmentOfThreeLines) {
  SegmentFile file;
  const std::vector<std::string> body = {PlainLine("ABC", 1), PlainLine("XYZ", 50), PlainLine("123", 100)};
  file.Put(10, {.number = 1, .link = 77, .lines = body});
  InvoiceLines lines;
  std::int32_t record = 10;
  ExpandInvoiceLines(record, lines, file.Reader(), kAlphabet);

  EXPECT_EQ(record, 77);
  EXPECT_EQ(AllLines(lines),
            (std::vector<std::string>{PlainRecord(1, body[0]), PlainRecord(2, body[1]), PlainRecord(3, body[2])}));
}

TEST(ExpandInvoiceLines, HeaderIsTheHighestSegmentAndLinesGoInSegmentOrder) {
  SegmentFile file;
  const std::string first = PlainLine("ONE", 1);
  const std::string second = PlainLine("TWO", 2);
  const std::string third = PlainLine("SIX", 3);
  // The walk meets segment 2 first, yet the line of segment 1 must come out as number 1. Segment 1
  // has kind 10 and other carried bytes, so taking either from it would alter the records.
  file.Put(20, {.number = 2, .link = -30, .lines = {second, third}, .carried = "HDR2"});
  file.Put(30, {.number = 1, .link = 99, .lines = {first}, .kind = 10, .carried = "SEG1"});
  InvoiceLines lines;
  std::int32_t record = 20;
  ExpandInvoiceLines(record, lines, file.Reader(), kAlphabet);

  EXPECT_EQ(record, 99);
  // Kind 7 and the carried bytes come from segment 2, the header.
  EXPECT_EQ(AllLines(lines), (std::vector<std::string>{PlainRecord(1, first, "HDR2"), PlainRecord(2, second, "HDR2"),
                                                       PlainRecord(3, third, "HDR2")}));
}

TEST(ExpandInvoiceLines, SegmentsWithoutLinesGiveNoneAndClearTheLastInvoice) {
  SegmentFile file;
  file.Put(1, {.number = 1, .link = 0, .lines = {PlainLine("ABC", 1), PlainLine("ABC", 2)}});
  // Records 2 and 3 form an invoice without lines; segment 1 in record 3 links to 4, the value
  // `record` must end with.
  file.Put(2, {.number = 2, .link = 3});
  file.Put(3, {.number = 1, .link = 4});
  InvoiceLines lines;
  std::int32_t record = 1;
  ExpandInvoiceLines(record, lines, file.Reader(), kAlphabet);
  ASSERT_EQ(lines.count(), 2);

  record = 2;
  ExpandInvoiceLines(record, lines, file.Reader(), kAlphabet);
  EXPECT_EQ(lines.count(), 0);
  EXPECT_EQ(record, 4);
}

TEST(ExpandInvoiceLines, RemarkLineLayout) {
  // Ties the two byte values used below to the code REM, so a change of alphabet fails here rather
  // than in the layout check.
  ASSERT_EQ(Compressed("REM"), Bytes({196, 170}));
  std::string remark = Bytes({196, 170});
  for (int i = 0; i < 42; ++i) remark += static_cast<char>(101 + i);  // line bytes 3 to 44
  const std::string after = PlainLine("ABC", 200);
  SegmentFile file;
  file.Put(5, {.number = 1, .lines = {remark, after}});
  InvoiceLines lines;
  std::int32_t record = 5;
  ExpandInvoiceLines(record, lines, file.Reader(), kAlphabet);

  // A remark keeps its code in bytes 9-10, but its text moves to the tail. Line bytes 3-44 hold
  // 101 to 142, so line bytes 3-26 are 101 to 124 and land in record bytes 53-76, while 142 stays
  // at byte 52 as in a plain line.
  std::string expected = Bytes({0, 1}) + "WXYZ" + Bytes({0, 1}) + Bytes({196, 170});
  expected += std::string(38, '\0');   // bytes 11-48
  expected += ' ';                     // byte 49
  expected += std::string(2, '\0');    // bytes 50-51
  expected += static_cast<char>(142);  // byte 52: the line's last byte
  for (int i = 0; i < 24; ++i) expected += static_cast<char>(101 + i);  // bytes 53-76: line bytes 3-26
  ASSERT_EQ(lines.count(), 2);
  EXPECT_EQ(lines.Line(1), expected);
  // The line after a remark has its tail cleared again.
  EXPECT_EQ(lines.Line(2), PlainRecord(2, after));
}

struct AmountCase {
  std::string name;
  std::int32_t kind;
  std::string title;
  std::int32_t amount;   // "K" in line record bytes 44-46
  // When false, the line must come out as a plain record, and `sign` and `value` are not used.
  bool reshaped;
  std::string sign;      // expected "J" in bytes 39-40
  std::string value;     // expected "D" in bytes 41-43
};

void PrintTo(const AmountCase& c, std::ostream* os) { *os << c.name; }

class InvoiceAmounts : public ::testing::TestWithParam<AmountCase> {};

TEST_P(InvoiceAmounts, KindsDivisibleByFiveMoveTheAmount) {
  const AmountCase& c = GetParam();
  // Line byte 1 is 'A', so the code becomes "A  " (22400 = 0x5780).
  std::string line = Bytes({'A', 0x21});
  for (int i = 0; i < 42; ++i) line += static_cast<char>(1 + i);
  engine::PackOp('K', line, c.amount, 36);  // line bytes 36-38 are record bytes 44-46
  SegmentFile file;
  file.Put(8, {.number = 1, .lines = {line}, .kind = c.kind, .title = c.title});
  InvoiceLines lines;
  std::int32_t record = 8;
  ExpandInvoiceLines(record, lines, file.Reader(), kAlphabet);

  // Starts from the unchanged record and patches what differs in a reshaped one. Offsets count
  // from 0: 8 is the code in bytes 9-10, 38 the sign, 40 the amount without its sign, and 43 its
  // old place, which is cleared.
  std::string expected = PlainRecord(1, line);
  if (c.reshaped) {
    expected.replace(8, 2, Bytes({0x57, 0x80}));
    expected.replace(38, 2, c.sign);
    expected.replace(40, 3, c.value);
    expected.replace(43, 3, std::string(3, '\0'));
  }
  ASSERT_EQ(lines.count(), 1);
  EXPECT_EQ(lines.Line(1), expected);
}

// The sign field is 10 or -10 (0xFFF6), or 0 for a zero amount. The value is the absolute amount,
// so -70000 gives 70000 = 0x011170. Kind 0 counts as divisible by 5. The warranty title makes kind
// 7 move its amount too, but not without the leading space.
INSTANTIATE_TEST_SUITE_P(
    Kinds, InvoiceAmounts,
    ::testing::Values(
        AmountCase{"Kind10Negative", 10, "", -250, true, Bytes({0xFF, 0xF6}), Bytes({0, 0, 250})},
        AmountCase{"Kind10Positive", 10, "", 250, true, Bytes({0, 10}), Bytes({0, 0, 250})},
        AmountCase{"Kind10Zero", 10, "", 0, true, Bytes({0, 0}), Bytes({0, 0, 0})},
        AmountCase{"Kind0", 0, "", -70000, true, Bytes({0xFF, 0xF6}), Bytes({0x01, 0x11, 0x70})},
        AmountCase{"Kind7Unchanged", 7, "", -250, false, "", ""},
        AmountCase{"WarrantyTitleMakesKind95", 7, " WARRANTY RECONCILIATION", -250, true, Bytes({0xFF, 0xF6}),
                   Bytes({0, 0, 250})},
        AmountCase{"WarrantyTitleNeedsItsLeadingSpace", 7, "WARRANTY RECONCILIATION", -250, false, "", ""}),
    [](const ::testing::TestParamInfo<AmountCase>& info) { return info.param.name; });

// ------------------------------------------------------------ broken chains

struct ChainCase {
  std::string name;
  std::map<std::int32_t, Segment> segments;  // the walk starts at record 5
  std::string message;
};

void PrintTo(const ChainCase& c, std::ostream* os) { *os << c.name; }

// The message of the InvoiceChainError that `call` raises, checking that it
// names the invoice at `invoice`.
template <class F>
std::string ChainErrorOf(F&& call, std::int32_t invoice) {
  // An exception of another type is not caught here and fails the test. When the call returns
  // normally, the text given back matches none of the expected messages.
  try {
    call();
  } catch (const InvoiceChainError& e) {
    EXPECT_EQ(e.invoice_record(), invoice);
    return e.what();
  }
  return "(no error)";
}

class BrokenChains : public ::testing::TestWithParam<ChainCase> {};

TEST_P(BrokenChains, AreReportedNotWalked) {
  const ChainCase& c = GetParam();
  SegmentFile file;
  for (const auto& [record, segment] : c.segments) file.Put(record, segment);
  file.Put(900, {.number = 1, .lines = {PlainLine("ABC", 1)}});

  InvoiceLines lines;
  std::int32_t record = 900;
  ExpandInvoiceLines(record, lines, file.Reader(), kAlphabet);  // leaves one line behind
  record = 5;
  EXPECT_EQ(ChainErrorOf([&] { ExpandInvoiceLines(record, lines, file.Reader(), kAlphabet); }, 5), c.message);
  EXPECT_EQ(record, 5);
  EXPECT_EQ(lines.count(), 0);
  // One read is for the good invoice. Segment numbers run from 1 to 199, so by the 200th read of a
  // walk some number must have come up again.
  EXPECT_LE(file.reads(), 1 + 200);
}

Segment Numbered(std::int32_t number, std::int32_t link) { return {.number = number, .link = link}; }

// In the first case the chain goes from 5 to 6 and back through -5. A gap shows when segment 1
// turns up too early: segment 3 leads straight to 1, so 2 is missing.
INSTANTIATE_TEST_SUITE_P(
    Faults, BrokenChains,
    ::testing::Values(
        ChainCase{"LinksLoop",
                  {{5, Numbered(3, 6)}, {6, Numbered(2, -5)}},
                  "Invoice at record 5: the links loop: record 5 (segment 3) is reached twice before segment 1"},
        ChainCase{"LinksToItself",
                  {{5, Numbered(2, 5)}},
                  "Invoice at record 5: the links loop: record 5 (segment 2) is reached twice before segment 1"},
        ChainCase{"SegmentNumberZero",
                  {{5, Numbered(2, 6)}, {6, Numbered(0, 7)}},
                  "Invoice at record 5: record 6 holds segment number 0, outside 1 to 199"},
        ChainCase{"SegmentNumberAbove199",
                  {{5, Numbered(200, 6)}},
                  "Invoice at record 5: record 5 holds segment number 200, outside 1 to 199"},
        ChainCase{"SegmentNumberTwice",
                  {{5, Numbered(2, 6)}, {6, Numbered(2, 7)}, {7, Numbered(1, 0)}},
                  "Invoice at record 5: segment 2 is held by both record 5 and record 6"},
        ChainCase{"SegmentMissing",
                  {{5, Numbered(3, 7)}, {7, Numbered(1, 0)}},
                  "Invoice at record 5: segment 2 of 3 is missing: the chain reached segment 1 without it"},
        ChainCase{"LinePastTheRecord",
                  {{5, {.number = 1, .lines = {PlainLine("ABC", 1), PlainLine("ABC", 2)}, .length = 220}}},
                  "Invoice at record 5: line 2 of segment 1 in record 5 runs past the record's 220 bytes"}),
    [](const ::testing::TestParamInfo<ChainCase>& info) { return info.param.name; });

// Seven segments of 229 lines hold 1603 lines; with 226 in the last, exactly 1600.
class ManyLines : public ::testing::Test {
 protected:
  // Segment k goes in record 100 + k and links to the record before it; segment 1 links to 0. The
  // walk therefore starts at record 107. Six segments of 229 lines make 1374, and 226 more make
  // 1600.
  void PutInvoice(std::size_t last_count) {
    for (std::int32_t k = 1; k <= 7; ++k) {
      Segment segment{.number = k, .link = k == 1 ? 0 : 100 + k - 1};
      segment.lines.assign(k == 7 ? last_count : 229, PlainLine("ABC", k));
      file.Put(100 + k, segment);
    }
  }
  SegmentFile file;
  InvoiceLines lines;
  std::int32_t record = 107;
};

TEST_F(ManyLines, SixteenHundredLinesFit) {
  PutInvoice(226);
  ExpandInvoiceLines(record, lines, file.Reader(), kAlphabet);
  ASSERT_EQ(lines.count(), 1600);
  // 1600 is 0x0640, stored high byte first in bytes 7-8.
  EXPECT_EQ(lines.Line(1600).substr(6, 2), Bytes({0x06, 0x40}));
  EXPECT_EQ(record, 0);
}

TEST_F(ManyLines, MoreThanSixteenHundredAreReported) {
  PutInvoice(229);
  // Segments 1 to 6 stay below the limit with 1374 lines, so it is passed in segment 7, which the
  // message names.
  EXPECT_EQ(ChainErrorOf([&] { ExpandInvoiceLines(record, lines, file.Reader(), kAlphabet); }, 107),
            "Invoice at record 107: more than 1600 lines (segment 7 in record 107)");
  EXPECT_EQ(lines.count(), 0);
  EXPECT_EQ(record, 107);
}

TEST(ExpandInvoiceLines, ReadErrorsReachTheCaller) {
  SegmentFile file;
  file.Put(5, Numbered(2, 0));  // links to record 0 before segment 1
  InvoiceLines lines;
  std::int32_t record = 5;
  // Record 0 is absent from the file, so the reader throws. That error must come through to the
  // caller, and `record` must still name the invoice.
  EXPECT_THROW(ExpandInvoiceLines(record, lines, file.Reader(), kAlphabet), engine::EngineError);
  EXPECT_EQ(record, 5);
}

}  // namespace
}  // namespace kestrel::exporter
