/*
 * Turns an invoice stored as a chain of linked segments into a run of fixed-size line records.
 * CollectInvoiceSegments follows the links from the given record down to segment 1 and notes which
 * record holds each segment number. ExpandInvoiceLines then goes through the segments in ascending
 * order, copies each stored line into one reused line buffer, reshapes it by its code or by the
 * invoice's kind, and appends it to the result. The caller's record number moves on only when the
 * whole invoice has succeeded.
 */
#include "export/invoice_lines.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "engine/error.h"

namespace kestrel::exporter {

namespace {

// Line record positions (1-based), see the header.
constexpr std::int32_t kLineMark = 1;
constexpr std::int32_t kLineCarried = 3;
constexpr std::int32_t kLineNumber = 7;
constexpr std::int32_t kLineBody = 9;
constexpr std::int32_t kLineTail = 53;
constexpr std::int32_t kLineTailSize = kLineRecordSize - kLineTail + 1;  // 24

// Remark lines: their text (line record bytes 11-34) moves to the tail.
constexpr std::int32_t kRemarkText = 11;
constexpr std::int32_t kRemarkCleared = 11;   // 11-48 and 50-51 become zero
constexpr std::int32_t kRemarkSpace = 49;
constexpr std::int32_t kRemarkClearedEnd = 51;

// Lines of a kind divisible by 5: the amount and its sign.
constexpr std::int32_t kAmountSign = 39;   // "J"
constexpr std::int32_t kAmountValue = 41;  // "D"
constexpr std::int32_t kAmountStored = 44; // "K", cleared

constexpr std::int32_t kWarrantyKind = 95;
constexpr std::string_view kWarrantyTitle = " WARRANTY RECONCILIATION";

// Positions are 1-based as in the header; string indexes are 0-based.
std::size_t At(std::int32_t position) { return static_cast<std::size_t>(position) - 1; }

std::string Number(std::int32_t n) { return std::to_string(n); }

// Whether the compressed pair `v` expands to "REM".
bool IsRemarkCode(const engine::CompressionAlphabet& alphabet, std::uint32_t v) {
  // The pair packs three alphabet indexes in base 40, as first * 1600 + second * 40 + third, which
  // the next line takes apart again.
  if (v / 1600 >= engine::CompressionAlphabet::kSize) return false;  // expands to two characters only
  return alphabet.At(v / 1600) == 'R' && alphabet.At(v / 40 % 40) == 'E' && alphabet.At(v % 40) == 'M';
}

// Both ends are 1-based and inclusive: 11 to 48 clears indexes 10 to 47, because begin() + to is
// already one past the last byte.
void FillZero(std::string& line, std::int32_t from, std::int32_t to) {
  std::fill(line.begin() + static_cast<std::ptrdiff_t>(At(from)), line.begin() + to, '\0');
}

void ReshapeRemark(std::string& line) {
  // The text has to move before the clearing below, which covers its old place at 11 to 34.
  std::copy_n(line.begin() + static_cast<std::ptrdiff_t>(At(kRemarkText)), kLineTailSize,
              line.begin() + static_cast<std::ptrdiff_t>(At(kLineTail)));
  FillZero(line, kRemarkCleared, kRemarkSpace - 1);
  line[At(kRemarkSpace)] = ' ';
  FillZero(line, kRemarkSpace + 1, kRemarkClearedEnd);
}

// Splits a signed 3-byte amount into a magnitude and a separate sign field. An amount of -1250 at
// 44 to 46 ends as zeros there, 1250 at 41 to 43 and -10 at 39 to 40; a zero amount gets sign 0.
// The amount is read before its bytes are cleared.
void ReshapeAmount(std::string& line, const engine::CompressionAlphabet& alphabet) {
  // The code becomes its first byte, read as a character, followed by two spaces.
  int code = alphabet.IndexOf(static_cast<unsigned char>(line[At(kLineBody)])) * 1600 +
             alphabet.IndexOf(' ') * 40 + alphabet.IndexOf(' ');
  engine::PackOp('C', line, code, kLineBody);
  std::int32_t amount = engine::UnpackOp('K', line, kAmountStored);
  FillZero(line, kAmountStored, kAmountStored + 2);
  engine::PackOp('D', line, std::abs(amount), kAmountValue);
  engine::PackOp('J', line, amount < 0 ? -10 : (amount > 0 ? 10 : 0), kAmountSign);
}

}  // namespace

InvoiceChainError::InvoiceChainError(std::int32_t invoice_record, const std::string& problem)
    : std::runtime_error("Invoice at record " + Number(invoice_record) + ": " + problem),
      invoice_record_(invoice_record) {}

SegmentReader LogicalFileSegments(engine::cBusinessBasic& engine, const engine::cLogicalFile& file) {
  // Both objects are captured by reference, so they must outlive the returned reader.
  return [&engine, &file](std::int32_t record, std::string& out) { engine.LreadInto(file, record, out); };
}

// Expects an empty table, since a slot left from another invoice would look like a duplicate. On
// success `record_number` becomes the absolute link of segment 1 and `segment` still holds segment
// 1; on an exception `record_number` is unchanged. For example, records 900, 640 and 12 holding
// segments 3, 2 and 1 give record[3] = 900, record[2] = 640, record[1] = 12 and highest = 3.
void CollectInvoiceSegments(InvoiceSegments& segments, std::int32_t& record_number, const SegmentReader& read,
                            std::string& segment) {
  const std::int32_t invoice = record_number;
  std::int32_t at = record_number;
  // Every pass fills a free slot of the table or stops, so the walk reads at
  // most kMaxSegments records, whatever the links say.
  for (;;) {
    read(at, segment);
    std::int32_t number = engine::UnpackOp('B', segment, kSegmentNumber);
    std::int32_t link = engine::UnpackOp('K', segment, kSegmentLink);
    if (number < 1 || number > kMaxSegments) {
      throw InvoiceChainError(invoice, "record " + Number(at) + " holds segment number " + Number(number) +
                                           ", outside 1 to " + Number(kMaxSegments));
    }
    std::int32_t& slot = segments.record[static_cast<std::size_t>(number)];
    // Tested before the general duplicate check, so that meeting the same record again is reported
    // as a loop and not as two records sharing a number.
    if (slot == at) {
      throw InvoiceChainError(invoice, "the links loop: record " + Number(at) + " (segment " + Number(number) +
                                           ") is reached twice before segment 1");
    }
    if (slot != 0) {
      throw InvoiceChainError(invoice, "segment " + Number(number) + " is held by both record " + Number(slot) +
                                           " and record " + Number(at));
    }
    slot = at;
    segments.highest = std::max(segments.highest, number);
    // The link is taken before the stop test, because segment 1's own link is what the caller
    // receives.
    at = std::abs(link);
    if (number == 1) break;
  }
  record_number = at;
}

void ExpandInvoiceLines(std::int32_t& record_number, InvoiceLines& lines, const SegmentReader& read,
                        const engine::CompressionAlphabet& alphabet) {
  lines.lines_.clear();
  try {
    const std::int32_t invoice = record_number;
    InvoiceSegments& table = lines.segments_;
    table = InvoiceSegments{};
    // A copy takes the walk, so a failure further down leaves the caller's record number where it
    // was.
    std::int32_t walk = record_number;
    CollectInvoiceSegments(table, walk, read, lines.segment_);

    const std::int32_t n = table.highest;
    // Segment n needs no check: `highest` was taken from a filled slot.
    for (std::int32_t k = 1; k < n; ++k) {
      if (table.record[static_cast<std::size_t>(k)] == 0) {
        throw InvoiceChainError(invoice, "segment " + Number(k) + " of " + Number(n) +
                                             " is missing: the chain reached segment 1 without it");
      }
    }

    // The walk leaves segment 1 in segment_; the header is read only when it
    // is another segment, and segment 1 is not read again.
    const std::string* header_segment = &lines.segment_;
    if (n > 1) {
      read(table.record[static_cast<std::size_t>(n)], lines.header_);
      header_segment = &lines.header_;
    }
    const std::string& header = *header_segment;
    std::int32_t kind = engine::UnpackOp('B', header, kSegmentKind);
    lines.title_.clear();
    engine::AppendUcm(alphabet, std::string_view(header).substr(At(kSegmentTitle), kSegmentTitleSize), lines.title_);
    const bool warranty = engine::TrunView(lines.title_, 1) == kWarrantyTitle;

    std::string& line = lines.line_;
    // One buffer serves all lines. The mark and the carried bytes are set once here; the number,
    // body and tail are written again for each line.
    line.assign(static_cast<std::size_t>(kLineRecordSize), '\0');
    engine::PackOp('C', line, 1, kLineMark);
    line.replace(At(kLineCarried), kSegmentCarriedSize, header, At(kSegmentCarried), kSegmentCarriedSize);

    std::int32_t counter = 0;
    for (std::int32_t k = 1; k <= n; ++k) {
      const std::int32_t record = table.record[static_cast<std::size_t>(k)];
      // Segment 1 is still in segment_ and segment n is the header, so with n = 3 just segment 2
      // is read here.
      if (k != 1 && k != n) read(record, lines.segment_);
      const std::string& segment = k == n ? header : lines.segment_;
      const std::int32_t count = engine::UnpackOp('B', segment, kSegmentLineCount);
      for (std::int32_t j = 1; j <= count; ++j) {
        // The count runs across segments and is tested before it grows, so exactly
        // kMaxInvoiceLines lines still pass.
        if (counter == kMaxInvoiceLines) {
          throw InvoiceChainError(invoice, "more than " + Number(kMaxInvoiceLines) + " lines (segment " +
                                               Number(k) + " in record " + Number(record) + ")");
        }
        const std::size_t from = At(kSegmentFirstLine) + static_cast<std::size_t>(j - 1) * kSegmentLineSize;
        // A line cut short by the record's end would make the replace below copy fewer bytes and
        // shrink the line buffer, shifting the positions behind it.
        if (from + kSegmentLineSize > segment.size()) {
          throw InvoiceChainError(invoice, "line " + Number(j) + " of segment " + Number(k) + " in record " +
                                               Number(record) + " runs past the record's " +
                                               Number(static_cast<std::int32_t>(segment.size())) + " bytes");
        }
        ++counter;
        engine::PackOp('C', line, counter, kLineNumber);
        line.replace(At(kLineBody), kSegmentLineSize, segment, from, kSegmentLineSize);

        if (IsRemarkCode(alphabet, engine::GetBigEndian(line, At(kLineBody), 2))) {
          ReshapeRemark(line);
        } else {
          // Clears the tail, where an earlier remark line may have left its text.
          FillZero(line, kLineTail, kLineRecordSize);
          // 95 is divisible by 5, so the non-remark lines of a warranty invoice get the amount
          // reshaping whatever kind the header holds.
          if (warranty) kind = kWarrantyKind;
          if (kind % 5 == 0) ReshapeAmount(line, alphabet);
        }
        // Records are appended without a separator; line i starts at offset (i - 1) *
        // kLineRecordSize.
        lines.lines_ += line;
      }
    }
    record_number = walk;
  } catch (...) {
    // Drops the lines gathered so far, so a caller that catches the error finds no partial
    // invoice.
    lines.lines_.clear();
    throw;
  }
}

}  // namespace kestrel::exporter
