// INVOICE_HISTORY and INVOICE_HISTORY_DETAIL, from the invoice segment
// chains: the header segment of each invoice is a row of INVOICE_HISTORY
// (classic index), its lines are the rows of INVOICE_HISTORY_DETAIL (an
// IsamPlus index of 3 levels over the same headers). The chains have 1 to 3
// segments; there are remark lines, kinds divisible by 5 and the warranty
// title (whose lines are laid out otherwise), and an invoice without lines.

#include "forge/demo_tables.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <vector>

#include "forge/demo_names.h"
#include "forge/index_writer.h"

namespace kestrel::forge::demo {

namespace {

const std::array<std::string, 6> kLineCodes = {"PRT", "LAB", "FRT", "MSC", "COR", "SUB"};
const std::array<std::string, 6> kRemarks = {"CUSTOMER TO PICK UP FRIDAY", "BACKORDER SHIPS SEPARATELY",
                                             "CORE RETURNED, CREDIT ISSUED", "PER PHONE ORDER NO. 4471",
                                             "PRICE MATCHED - SEE MANAGER", "WARRANTY CLAIM FILED"};
const std::array<std::string, 6> kTitles = {"COUNTER SALE", "SHOP ORDER", "PARTS ORDER", "WARRANTY CLAIM",
                                            "INTERNAL TRANSFER", "RETURN, CREDIT"};
const std::string kWarrantyTitle = " WARRANTY RECONCILIATION";
const std::array<int, 11> kKinds = {1, 2, 3, 4, 6, 7, 8, 10, 15, 20, 25};

// The shape of one invoice before any record is assigned. An entry of 0 in `lines` is a segment
// without lines; `remark_percent` is the chance of each line being a remark.
struct InvoicePlan {
  std::vector<int> lines;  // per segment, segment 1 first; the last is the header
  int kind = 1;
  std::string title;
  int remark_percent = 12;
};

}  // namespace

// Plans all invoices first, because the file's size and the shuffled record numbers depend on the
// total of segments. Each invoice then draws its header values and lines before its segments are
// laid down, since the header carries the total of the lines. Expected rows come from the same
// drawn values.
void WriteInvoices(Context& c) {
  // Both references point into `c.tables`, which must not grow while they are in use.
  DemoTable& head = c.Table("INVOICE_HISTORY");
  DemoTable& detail = c.Table("INVOICE_HISTORY_DETAIL");
  {
    Layout layout(c, head);
    layout.Field("INVOICE_NO", "U", 4, 106);
    layout.Field("ORDER_NO", "U", 4, 3);
    layout.Field("INVOICE_DATE", "R", 3, 7);
    layout.Field("CUSTOMER_NO", "U", 3, 10);
    layout.Field("SALESPERSON", "L", 2, 13);
    layout.Field("TOTAL", "M", 4, 15);
    layout.Field("TAX", "m", 3, 19);
    layout.Field("DUE_DATE", "D", 3, 22);
    layout.Field("PO_NUMBER", "A", 10, 25);
    layout.Field("TITLE", "C", 20, 86);
    layout.Field("SEGMENTS", "U", 1, 115);
    layout.Field("KIND", "U", 1, 123);
    layout.Field("PAID", "B", 1, 124, 2);
    layout.Field("VOID", "B", 1, 124, 7);
    layout.Index("PrimaryKey", {"INVOICE_NO"}, true);
    layout.Index("ByCustomer", {"CUSTOMER_NO", "-INVOICE_DATE"}, false);
  }
  {
    // The 76-byte line record, then the header segment it was taken from.
    Layout layout(c, detail);
    // Line byte b stands at record byte b + 8, after type, invoice and line number: LINE_CODE from
    // byte 1 is at 9, BACKORDER from byte 44 at 52. The remark text follows at 53 to 76.
    layout.Field("RECORD_TYPE", "W", 2, 1);
    layout.Field("INVOICE_NO", "U", 4, 3);
    layout.Field("LINE_NO", "U", 2, 7);
    layout.Field("LINE_CODE", "L", 2, 9);
    layout.Field("DESCRIPTION", "C", 20, 11);
    layout.Field("PART_REF", "C", 6, 31);
    layout.Field("QUANTITY", "I", 2, 37);
    layout.Field("SIGN_CODE", "W", 2, 39);
    layout.Field("CREDIT_AMOUNT", "m", 3, 41);
    layout.Field("LINE_AMOUNT", "M", 3, 44);
    layout.Field("SHIP_DATE", "J", 2, 47);
    layout.Field("TAXABLE", "B", 1, 49, 5);
    layout.Field("WAREHOUSE", "U", 2, 50);
    layout.Field("BACKORDER", "B", 1, 52, 0);
    layout.Field("REMARK", "C", 24, 53);
    // Header byte h is at 76 + h, so the date from header byte 7 is read at 83. These are the
    // header's values, the same for each line of the invoice.
    layout.Field("INVOICE_DATE", "R", 3, 76 + 7);
    layout.Field("CUSTOMER_NO", "U", 3, 76 + 10);
    layout.Field("TITLE", "C", 20, 76 + 86);
    layout.Index("PrimaryKey", {"INVOICE_NO", "LINE_NO"}, true);
  }

  constexpr std::int32_t kInvoices = 40, kSegmentLength = 428, kMaxLinesPerSegment = 6;
  // Lines start at byte 161, after 160 others: 160 + 44 * 6 = 424, which fits in 428.
  static_assert(160 + 44 * kMaxLinesPerSegment <= kSegmentLength);
  // Everything below draws from this one stream, so adding, dropping or moving a draw changes the
  // invoices that follow for the same seed.
  Rng rng(c.seed, 4);

  // The plans; the first few show each way an invoice can be stored.
  std::vector<InvoicePlan> plans;
  plans.push_back({{3}, 1, "COUNTER SALE"});
  plans.push_back({{4, 2}, 3, "SHOP ORDER"});
  plans.push_back({{6, 5, 2}, 7, "PARTS ORDER", 40});
  plans.push_back({{5}, 10, "WARRANTY CLAIM", 25});
  // Kind 7 alone would keep the ordinary line layout; here the title selects the other one.
  plans.push_back({{2, 3}, 7, kWarrantyTitle, 25});
  plans.push_back({{0, 0}, 2, "INTERNAL TRANSFER"});
  plans.push_back({{0, 4}, 15, "RETURN, CREDIT"});
  while (plans.size() < kInvoices) {
    InvoicePlan plan;
    // 60% get one segment; of the other 40%, three quarters get two, which is 30% of all, and 10%
    // get three.
    int segments = rng.Percent(60) ? 1 : rng.Percent(75) ? 2 : 3;
    // The first segment gets at least one line, so a random plan is never without lines; later
    // segments may be empty.
    for (int k = 0; k < segments; ++k) plan.lines.push_back(static_cast<int>(rng.Between(k == 0 ? 1 : 0, kMaxLinesPerSegment)));
    plan.kind = rng.Pick(kKinds);
    plan.title = rng.Percent(5) ? kWarrantyTitle : rng.Pick(kTitles);
    plans.push_back(plan);
  }

  std::int32_t segment_count = 0;
  for (const InvoicePlan& p : plans) segment_count += static_cast<std::int32_t>(p.lines.size());
  // Four records past the last segment stay zero, with status 0, so FinishLFile does not take them
  // as live.
  const std::int32_t last_record = segment_count + 4;
  std::vector<std::int32_t> place(static_cast<std::size_t>(segment_count));
  for (std::int32_t i = 0; i < segment_count; ++i) place[static_cast<std::size_t>(i)] = i + 1;
  // A shuffled permutation of 1 to `segment_count` scatters the chains over the file and still
  // gives each segment a record of its own.
  rng.Shuffle(place);

  DataFileWriter& data = c.NewDataFile("DATA:IH01DR");
  auto file = data.AddFile({"INVHIST", 'L', kSegmentLength, last_record});
  IndexOptions options;
  options.key_length = 4;
  options.leaf_fill = NodeFill::Count(12);
  options.spare_nodes = 2;
  IndexWriter index(options);
  // The detail table walks its own index over the same headers (a key range
  // row belongs to one table): IsamPlus, three levels.
  IndexOptions detail_options;
  detail_options.format = IndexFormat::kIsamPlus;
  detail_options.key_length = 4;
  detail_options.leaf_fill = NodeFill::Count(5);
  // 40 keys at five to a leaf need at least eight leaves; at three to an internal node those need
  // three nodes, with the root above them.
  detail_options.internal_fill = NodeFill::Count(3);
  IndexWriter detail_index(detail_options);

  std::size_t next_place = 0;
  std::int32_t invoice_no = 500000;
  std::string segment;
  for (const InvoicePlan& plan : plans) {
    // The step is at least 1, so the numbers rise without repeats: keys enter both indexes in
    // order and the primary keys stay unique.
    invoice_no += static_cast<std::int32_t>(rng.Between(1, 5));
    const int n = static_cast<int>(plan.lines.size());
    std::vector<std::int32_t> records(static_cast<std::size_t>(n) + 1);
    for (int k = 1; k <= n; ++k) records[static_cast<std::size_t>(k)] = place[next_place++];
    const std::int32_t header = records[static_cast<std::size_t>(n)];

    std::int32_t customer = c.customer_numbers[static_cast<std::size_t>(rng.Between(0, static_cast<std::int64_t>(c.customer_numbers.size()) - 1))];
    std::int64_t order_no = rng.Between(10000, 99999999);
    Ymd date = RandomDate(rng, 2021, 2027);
    std::string salesperson = {rng.Letter(), rng.Letter(), rng.Digit()};
    std::int64_t tax = rng.Between(0, 250000);
    Ymd due = date;  // a month later
    // 31 January 2023 becomes 28 February 2023; 15 December 2026 becomes 15 January 2027. The year
    // must be settled before the day is cut to the month's length.
    if (++due.month > 12) {
      due.month = 1;
      ++due.year;
    }
    due.day = std::min(due.day, DaysInMonth(due.year, due.month));
    std::string po = "po " + rng.Digits(5);
    auto head_flags = static_cast<unsigned char>(rng.Between(0, 255));
    // Decides for the whole invoice, both how its lines are stored and which values the rows
    // expect.
    const bool reshaped = plan.kind % 5 == 0 || plan.title == kWarrantyTitle;

    // The lines, segment 1 first; their rows are the invoice's detail rows.
    std::vector<std::string> segment_lines(static_cast<std::size_t>(n) + 1);
    std::vector<std::vector<Value>> line_values;
    std::int64_t total = 0;
    for (int k = 1; k <= n; ++k) {
      for (int j = 0; j < plan.lines[static_cast<std::size_t>(k - 1)]; ++j) {
        std::string line(44, '\0');
        std::vector<Value> v;
        if (rng.Percent(plan.remark_percent)) {
          // A remark: its text moves to the end of the line record, and what
          // stood where the text was becomes zero but for a space in byte 49.
          const std::string& remark = rng.Pick(kRemarks);
          PutBytes(line, 1, c.compress("REM", 2));
          PutBytes(line, 3, c.compress(remark, 24));
          PutBytes(line, 27, rng.Bytes(18));
          auto last = static_cast<unsigned char>(line[43]);
          // A space is 0x20, bit 5 set, hence "Y" for TAXABLE at record byte 49, while the other
          // emptied fields are zero or blank.
          v = {Text("REM"), Text(Pad("", 30)), Text(Pad("", 9)), Int(0), Real(0), Real(0), Real(0), Text(kNoDate),
               Text("Y"), Int(0), Bit(last, 0), Text(Pad(remark, 36))};
        } else {
          const std::string& code = rng.Pick(kLineCodes);
          char plain_code = "PLFMCS"[rng.Between(0, 5)];
          std::string description = PartDescription(rng);
          std::string part = PartBody(rng);
          std::int64_t quantity = rng.Between(-5, 50);
          std::int64_t amount = rng.Percent(6) ? 0 : rng.Between(-500000, 2000000);
          bool shipped = rng.Percent(90);
          Ymd ship = RandomDate(rng, 2021, 2027);
          auto flags = static_cast<unsigned char>(rng.Between(0, 255));
          std::int64_t warehouse = rng.Between(1, 12);
          auto flags2 = static_cast<unsigned char>(rng.Between(0, 255));
          if (reshaped) {
            // The code is kept as a plain character in byte 1; bytes 23-27 of
            // the line are overwritten by the sign and the amount.
            line[0] = plain_code;
            line[1] = static_cast<char>(rng.Between(0, 255));
            // Bytes 31 to 35 land on SIGN_CODE and CREDIT_AMOUNT, at 39 to 43. The row expects
            // values worked out from the amount there, so this noise must be replaced by the
            // export.
            PutBytes(line, 31, rng.Bytes(5));
          } else {
            PutBytes(line, 1, c.compress(code, 2));
          }
          PutBytes(line, 3, c.compress(description, 20));
          PutBytes(line, 23, c.compress(part, 6));
          Put(line, 'J', quantity, 29);
          Put(line, 'K', amount, 36);
          Put(line, 'C', shipped ? DayNumber(ship) : 0, 39);
          line[40] = static_cast<char>(flags);
          Put(line, 'C', warehouse, 42);
          line[43] = static_cast<char>(flags2);
          total += amount;
          // An amount of -12345 in the other layout expects sign -10, credit 123.45 and line
          // amount 0; in the ordinary one 0, 0 and -123.45. Zero has sign 0.
          double sign = amount > 0 ? 10.0 : amount < 0 ? -10.0 : 0.0;
          double magnitude = static_cast<double>(amount < 0 ? -amount : amount) / 100.0;
          v = {Text(reshaped ? std::string(1, plain_code) + "  " : code),
               Text(Pad(description, 30)),
               Text(part),
               Int(quantity),
               Real(reshaped ? sign : 0.0),
               Real(reshaped ? magnitude : 0.0),
               Real(reshaped ? 0.0 : static_cast<double>(amount) / 100.0),
               Text(shipped ? Iso(ship) : kNoDate),
               Bit(flags, 5),
               Int(warehouse),
               Bit(flags2, 0),
               Text(Pad("", 36))};
        }
        segment_lines[static_cast<std::size_t>(k)] += line;
        line_values.push_back(std::move(v));
      }
    }

    for (int k = 1; k <= n; ++k) {
      segment.assign(kSegmentLength, '\0');
      Put(segment, 'J', 1, 1);
      if (k == n) {
        Put(segment, 'L', order_no, 3);
        Put(segment, 'D', YearMonthDay(date), 7);
        Put(segment, 'D', customer, 10);
        PutBytes(segment, 13, c.compress(salesperson, 2));
        Put(segment, 'L', total, 15);
        Put(segment, 'D', tax, 19);
        Put(segment, 'D', MonthDayYear(due), 22);
        PutBytes(segment, 25, Pad(po, 10));
        PutBytes(segment, 86, c.compress(plan.title, 20));
        Put(segment, 'L', invoice_no, 106);
        Put(segment, 'B', plan.kind, 123);
        segment[123] = static_cast<char>(head_flags);
      } else {
        // A continuation: what only the header's bytes mean is left over here.
        PutBytes(segment, 3, rng.Bytes(83));
        PutBytes(segment, 86, c.compress("CONTINUED", 20));
        PutBytes(segment, 106, rng.Bytes(4));
        // A multiple of 5, up to 100: a reader that took the kind from a continuation instead of
        // the header would lay out the lines of an ordinary invoice wrongly.
        Put(segment, 'B', 5 * rng.Between(1, 20), 123);
      }
      // Links lead from the header down to segment 1, whose link leads back
      // to the header; only their absolute values count.
      std::int32_t link = k > 1 ? records[static_cast<std::size_t>(k - 1)] : -header;
      if (k > 1 && rng.Percent(50)) link = -link;
      Put(segment, 'K', link, 110);
      Put(segment, 'B', k, 115);
      Put(segment, 'B', static_cast<std::int64_t>(segment_lines[static_cast<std::size_t>(k)].size() / 44), 146);
      PutBytes(segment, 161, segment_lines[static_cast<std::size_t>(k)]);
      data.SetRecord(file, records[static_cast<std::size_t>(k)], segment);
    }
    // Both indexes point at the header record, from which the links reach the other segments.
    index.Add(engine::BigEndianBytes(invoice_no, 4), header);
    detail_index.Add(engine::BigEndianBytes(invoice_no, 4), header);

    c.Row(head, {Int(invoice_no), Int(order_no), Date(date), Int(customer), Text(salesperson),
                 Real(static_cast<double>(total) / 100.0), Real(static_cast<double>(tax) / 100.0), Date(due),
                 Text(Pad(po, 10)), Text(Pad(plan.title, 30)), Int(n), Int(plan.kind), Bit(head_flags, 2),
                 Bit(head_flags, 7)});
    ++head.read;
    ++head.written;
    // Counts on across segments, in the order the lines were stored, so the first line is 1 and
    // INVOICE_NO with LINE_NO is unique.
    std::int64_t line_no = 0;
    for (std::vector<Value>& v : line_values) {
      std::vector<Value> row = {Real(1.0), Int(invoice_no), Int(++line_no)};
      row.insert(row.end(), std::make_move_iterator(v.begin()), std::make_move_iterator(v.end()));
      row.push_back(Date(date));
      row.push_back(Int(customer));
      row.push_back(Text(Pad(plan.title, 30)));
      c.Row(detail, std::move(row));
    }
    detail.written += static_cast<std::int64_t>(line_values.size());
    // An invoice without lines still counts as one pass, so read equals written plus left out.
    detail.read += std::max<std::int64_t>(1, static_cast<std::int64_t>(line_values.size()));
    if (line_values.empty()) ++detail.left_out;  // an invoice without lines: read, left out
  }
  // Runs after the last SetRecord, since it counts the live records by the status 1 written to
  // each segment.
  data.FinishLFile(file, {});
  data.AddIndexFile({"INVHDRX"}, index.Finish());
  data.AddIndexFile({"INVDTLX"}, detail_index.Finish());
}

}  // namespace kestrel::forge::demo
