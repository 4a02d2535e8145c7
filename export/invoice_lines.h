// Invoice line expansion. The rows of INVOICE_HISTORY_DETAIL are the lines
// held inside the invoice history records: an invoice is a chain of segment
// records linked from the one the walk reaches down to segment 1, and each
// segment holds a counted number of 44-byte lines. Expansion follows the
// chain and turns every line, in segment order, into a 76-byte line record.
//
// Segment record (positions 1-based, numbers big-endian engine fields):
//
//   OFFSET  SIZE    CONTENT
//   86      20      title, compressed (30 characters); read from the header only
//   106     4       copied into bytes 3-6 of every line record; header only
//   110     3       "K" link: its absolute value is the next segment's record
//   115     1       "B" segment number, 1 to 199; segment 1 ends the chain
//   123     1       "B" kind code; header only
//   146     1       "B" number of lines in this segment
//   161     44 * n  the lines; line j at 161 + (j - 1) * 44
//
// The header segment is the one with the highest segment number.
//
// Line record, 76 bytes:
//
//   OFFSET  SIZE  CONTENT
//   1       2     "C" 1
//   3       4     bytes 106-109 of the header segment
//   7       2     "C" line number in the invoice, from 1, over all segments in order
//   9       44    the segment's line, reshaped:
//                 - remark (bytes 9-10 expand to "REM"): bytes 11-34 move to
//                   53-76; 11-48 and 50-51 become zero, 49 a space; 52 stays
//                 - otherwise, when the kind is divisible by 5 (the title
//                   " WARRANTY RECONCILIATION" makes it 95): bytes 9-10 become
//                   the compression of byte 9 as a character and two spaces;
//                   the "K" amount v at 44-46 moves to 41-43 as "D" |v|, 39-40
//                   get "J" 10 * sign(v), 44-46 become zero
//   53      24    zero bytes, or for a remark line its bytes 3-26
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "engine/business_basic.h"
#include "engine/codec.h"

namespace kestrel::exporter {

inline constexpr std::int32_t kSegmentTitle = 86;
inline constexpr std::int32_t kSegmentTitleSize = 20;
inline constexpr std::int32_t kSegmentCarried = 106;
inline constexpr std::int32_t kSegmentCarriedSize = 4;
inline constexpr std::int32_t kSegmentLink = 110;
inline constexpr std::int32_t kSegmentNumber = 115;
inline constexpr std::int32_t kSegmentKind = 123;
inline constexpr std::int32_t kSegmentLineCount = 146;
inline constexpr std::int32_t kSegmentFirstLine = 161;
inline constexpr std::int32_t kSegmentLineSize = 44;

inline constexpr std::int32_t kLineRecordSize = 2 + 4 + 2 + kSegmentLineSize + 24;  // 76

// Bounds of one invoice. The walk reads at most kMaxSegments segments.
inline constexpr std::int32_t kMaxSegments = 199;
inline constexpr std::int32_t kMaxInvoiceLines = 1600;

// Reads segment record `record` into `out`, replacing its contents. Errors of
// the read (a record outside the file, for one) reach the caller unchanged.
using SegmentReader = std::function<void(std::int32_t record, std::string& out)>;

// The reader of the export: LreadInto on the invoice history data file. Both
// references must outlive the reader.
SegmentReader LogicalFileSegments(engine::cBusinessBasic& engine, const engine::cLogicalFile& file);

// An invoice whose segment chain cannot be right. The invoice is skipped; the
// message names the record the walk started from and what was wrong where.
class InvoiceChainError : public std::runtime_error {
 public:
  InvoiceChainError(std::int32_t invoice_record, const std::string& problem);
  std::int32_t invoice_record() const { return invoice_record_; }

 private:
  std::int32_t invoice_record_;
};

// The segment table of one invoice: record[k] the record of segment k (0 when
// not met), highest the highest segment number met.
struct InvoiceSegments {
  std::array<std::int32_t, kMaxSegments + 1> record{};
  std::int32_t highest = 0;
};

// The lines of one invoice, in one buffer of count() * 76 bytes. Keep one
// object for the whole transfer: its buffers are reused from invoice to invoice.
class InvoiceLines {
 public:
  std::int32_t count() const { return static_cast<std::int32_t>(lines_.size() / kLineRecordSize); }
  // Line n, 1 to count(); valid until the next expansion into this object.
  std::string_view Line(std::int32_t n) const {
    return std::string_view(lines_).substr(static_cast<std::size_t>(n - 1) * kLineRecordSize, kLineRecordSize);
  }

 private:
  friend void ExpandInvoiceLines(std::int32_t& record_number, InvoiceLines& lines, const SegmentReader& read,
                                 const engine::CompressionAlphabet& alphabet);
  std::string lines_;
  std::string line_;
  std::string header_;
  std::string segment_;
  std::string title_;
  InvoiceSegments segments_;
};

// CollectInvoiceSegments: walks the chain from `record_number` by its links
// until it has read segment 1, filling `segments` (which must start cleared);
// `record_number` then holds the link of segment 1. `segment` is the read
// buffer and holds segment 1 afterwards.
// A segment number outside 1 to 199, or one met twice (a chain that loops
// back reads a record twice), raises InvoiceChainError; `record_number` then
// keeps its value.
void CollectInvoiceSegments(InvoiceSegments& segments, std::int32_t& record_number, const SegmentReader& read,
                            std::string& segment);

// ExpandInvoiceLines: the line records of the invoice reached at
// `record_number`, replacing what `lines` held (an invoice without lines
// leaves count() 0). `record_number` is moved on as CollectInvoiceSegments
// moves it. Besides the chain errors above, a segment number between 1 and the
// header's that the chain never reached, more than 1600 lines, or a line that
// runs past the end of its segment raise InvoiceChainError. On any error
// `lines` is left empty and `record_number` unchanged.
void ExpandInvoiceLines(std::int32_t& record_number, InvoiceLines& lines, const SegmentReader& read,
                        const engine::CompressionAlphabet& alphabet);

}  // namespace kestrel::exporter
