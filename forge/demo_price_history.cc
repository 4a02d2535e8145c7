// PRICE_HISTORY and SUPERCEDES, which share a directory. PRICE_HISTORY is
// keyed by part ID with equal keys (IsamPlus index with duplicate keys): the
// price changes of the first parts. SUPERCEDES is index keys only (IsamPlus,
// no data file, text key): plain supersessions and "Z" groups of three
// entries read as one row.

#include "forge/demo_tables.h"

#include <algorithm>
#include <string>
#include <vector>

#include "forge/demo_names.h"
#include "forge/index_writer.h"

namespace kestrel::forge::demo {

namespace {

// SUPERCEDES, index keys only, in the directory of PRICE_HISTORY (`data`).
void WriteSupersessions(Context& c, DataFileWriter& data) {
  DemoTable& s = c.Table("SUPERCEDES");
  Layout super(c, s);
  super.Field("OLD_PART", "A", 14, 1);
  super.Field("SUPERSESSION_TYPE", "A", 1, 15);
  super.Field("SEQUENCE", "A", 1, 16);
  super.Field("NEW_PART", "C", 10, 17);
  super.Field("CHANGE_DATE", "J", 2, 27);
  super.Field("INTERCHANGE", "U", 2, 29);
  super.Field("ALTERNATE_1", "C", 10, 31);
  super.Field("ALTERNATE_2", "C", 10, 41);
  super.Field("ALTERNATE_3", "C", 10, 51);
  super.Index("PrimaryKey", {"OLD_PART"}, true);

  // A key: the old part (14), "S" or "Z" (15), the entry of the group (16),
  // the new or alternate part compressed (17-26), the date and the
  // interchange code (27-30). A "Z" group is three entries read as one row.
  Rng srng(c.seed, 6);
  std::vector<std::string> old_parts;
  // The old parts must differ, since OLD_PART is a unique key and this index does not ask for
  // duplicate keys. A repeated draw is dropped and drawn again.
  while (old_parts.size() < 22) {
    std::string part = PartBody(srng);
    if (std::find(old_parts.begin(), old_parts.end(), part) == old_parts.end()) old_parts.push_back(part);
  }
  // Sorted so that the keys, which begin with the old part, are added in ascending order.
  std::sort(old_parts.begin(), old_parts.end());
  IndexOptions key_options;
  key_options.format = IndexFormat::kIsamPlus;
  key_options.key_length = 30;
  key_options.leaf_fill = NodeFill::Count(7);
  key_options.internal_fill = NodeFill::Count(3);
  IndexWriter keys(key_options);
  for (const std::string& old_part : old_parts) {
    std::string old14 = Pad(old_part, 14);
    if (srng.Percent(30)) {
      // A group has no new part, date or interchange code, so those columns start out blank,
      // kNoDate and 0; the loop appends the three alternates to complete the nine columns.
      std::vector<Value> row = {Text(old14), Text("Z"), Text("1"), Text(Pad("", 15)), Text(kNoDate), Int(0)};
      for (char entry : {'1', '2', '3'}) {
        std::string alternate = PartBody(srng);
        // The last four bytes are random where an "S" key has its date and interchange code. The
        // expected row shows neither, so a reader must ignore them for "Z".
        std::string key = old14 + "Z" + entry + c.compress(alternate, 10) + srng.Bytes(4);
        keys.AddKey(key);
        row.push_back(Text(Pad(alternate, 15)));
      }
      c.Row(s, std::move(row));
    } else {
      std::string new_part = PartBody(srng);
      Ymd date = RandomDate(srng, 2005, 2027);
      std::int64_t interchange = srng.Between(1, 9);
      std::string key = old14 + "S1" + c.compress(new_part, 10);
      key += engine::BigEndianBytes(DayNumber(date), 2);
      key += engine::BigEndianBytes(interchange, 2);
      keys.AddKey(key);
      c.Row(s, {Text(old14), Text("S"), Text("1"), Text(Pad(new_part, 15)), Date(date), Int(interchange),
                Text(Pad("", 15)), Text(Pad("", 15)), Text(Pad("", 15))});
    }
    // Counts rows, not keys: a "Z" group adds three keys but one row, so the total is 22.
    ++s.read;
    ++s.written;
  }
  data.AddIndexFile({"SUPERX"}, keys.Finish());
}

}  // namespace

// Runs after WriteParts, which fills c.first_parts. The changes are all drawn first, because the
// file size and the shuffled record numbers depend on how many there are; only then are the file
// and index written.
void WritePriceHistory(Context& c) {
  DemoTable& t = c.Table("PRICE_HISTORY");
  Layout layout(c, t);
  layout.Field("PART_ID", "U", 4, 3);
  layout.Field("EFFECTIVE_DATE", "D", 3, 7);
  layout.Field("OLD_PRICE", "M", 4, 10);
  layout.Field("NEW_PRICE", "M", 4, 14);
  layout.Field("CHANGED_BY", "A", 3, 18);
  layout.Field("REASON", "X", 2, 21, 2);
  layout.Field("PCT_CHANGE", "I", 2, 23, 1);
  layout.Index("PrimaryKey", {"PART_ID", "EFFECTIVE_DATE"}, true);

  constexpr std::int32_t kRecordLength = 24;
  Rng rng(c.seed, 5);
  struct Change {
    std::int32_t part;
    std::string record;
    std::vector<Value> row;
  };
  std::vector<Change> changes;
  for (const Context::Part& part : c.first_parts) {
    // The starting price is at least 150 cents, even for a credit: -500 gives 600.
    std::int64_t price = (part.list_cents < 0 ? -part.list_cents : part.list_cents) + 100;
    int count = static_cast<int>(rng.Between(0, 3));
    for (int j = 0; j < count; ++j) {
      // Each change has its own pair of years (2020-2021, 2022-2023, 2024-2025), so a part's
      // changes are in date order.
      Ymd date = RandomDate(rng, 2020 + 2 * j, 2021 + 2 * j);
      std::int64_t pct = rng.Between(-300, 600);
      // pct is in tenths of a percent: 2000 cents at 250 (25.0 percent) become 2500. Fractions of
      // a cent are dropped.
      std::int64_t next = price * (1000 + pct) / 1000;
      // Draws inside braces are evaluated left to right, so their order is fixed, unlike the
      // operands of +.
      std::string initials = {rng.Letter(), rng.Letter(), rng.Letter()};
      // Only the middle character is the REASON field; the digits around it are filler that a
      // reader must skip.
      std::string reason = {rng.Digit(), "CMPS"[rng.Between(0, 3)], rng.Digit()};
      std::string record(kRecordLength, '\0');
      Put(record, 'J', 1, 1);
      Put(record, 'L', part.id, 3);
      Put(record, 'D', MonthDayYear(date), 7);
      Put(record, 'L', price, 10);
      Put(record, 'L', next, 14);
      PutBytes(record, 18, initials);
      PutBytes(record, 21, c.compress(reason, 2));
      Put(record, 'J', pct, 23);
      changes.push_back({part.id, std::move(record),
                         {Int(part.id), Date(date), Real(static_cast<double>(price) / 100.0),
                          Real(static_cast<double>(next) / 100.0), Text(initials), Text(reason.substr(1, 1)),
                          Real(static_cast<double>(pct) / 10.0)}});
      // The new price becomes the old price of the part's next change, so the history forms a
      // chain.
      price = next;
    }
  }
  const auto count = static_cast<std::int32_t>(changes.size());
  std::vector<std::int32_t> place(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) place[static_cast<std::size_t>(i)] = i + 1;
  rng.Shuffle(place);

  DataFileWriter& data = c.NewDataFile("DATA:PH01DR");
  // The file has one record more than there are changes; place holds only 1 to count, so the last
  // one is never set.
  auto file = data.AddFile({"PRICHIST", 'L', kRecordLength, count + 1});
  IndexOptions options;
  options.format = IndexFormat::kIsamPlus;
  options.key_length = 4;
  options.duplicate_keys = true;
  options.leaf_fill = NodeFill::Count(10);
  options.internal_fill = NodeFill::Count(4);
  IndexWriter index(options);
  // The number runs on across all parts, so equal keys carry rising numbers in date order. At most
  // 30 parts with 3 changes each make 90, well within 16 bits.
  std::uint16_t sequence = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    Change& change = changes[static_cast<std::size_t>(i)];
    data.SetRecord(file, place[static_cast<std::size_t>(i)], change.record);
    // The changes are still in part order, so the keys rise while the shuffled record numbers jump
    // about in the data file.
    index.Add(engine::BigEndianBytes(change.part, 4), place[static_cast<std::size_t>(i)], ++sequence);
    c.Row(t, std::move(change.row));
  }
  data.FinishLFile(file, {});
  data.AddIndexFile({"PRICEX"}, index.Finish());
  t.read = t.written = count;

  WriteSupersessions(c, data);
}

}  // namespace kestrel::forge::demo
