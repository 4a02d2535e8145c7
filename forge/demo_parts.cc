// PARTS_MASTER, the large table: keyed by part ID (IsamPlus index), 23 fields
// of mixed types (compressed, Windows-1252 and plain text, three kinds of
// date, scaled numbers, bits, codes), its parts in the data file in the
// order they were added and a few records deleted since.

#include "forge/demo_tables.h"

#include <array>
#include <string>
#include <vector>

#include "forge/demo_names.h"
#include "forge/index_writer.h"

namespace kestrel::forge::demo {

namespace {

const std::array<std::string, 8> kProductLines = {"ENG", "BRK", "ELC", "HYD", "FLT", "TRN", "CAB", "SUS"};
const std::array<std::string, 8> kUnits = {"EA", "BX", "PR", "FT", "GL", "KG", "ST", "RL"};
// Each note must fit in 8 bytes of Windows-1252, because the expected text is padded by 8 minus
// that size, an unsigned difference. The longest here take 7.
const std::array<std::string, 8> kSizeNotes = {"\u00BD IN", "\u00BE IN", "90\u00B0 ELB", "\u00D8 12 MM",
                                               "\u20AC ITEM", "M8\u00D71.25", "", "3/8 IN"};

}  // namespace

// Draws each part once and writes it as record bytes, as an index key and, when collecting, as an
// expected row. It needs c.vendor_ids filled beforehand, and fills c.first_parts, from which
// WritePriceHistory works.
void WriteParts(Context& c, std::int64_t records) {
  DemoTable& t = c.Table("PARTS_MASTER");
  Layout layout(c, t);
  layout.Field("PART_ID", "U", 4, 3);
  layout.Field("PART_NUMBER", "P", 14, 7);
  layout.Field("DESCRIPTION", "C", 20, 21);
  layout.Field("PRODUCT_LINE", "L", 2, 41);
  layout.Field("LIST_PRICE", "M", 4, 43);
  layout.Field("UNIT_COST", "m", 3, 47);
  layout.Field("QTY_ON_HAND", "I", 2, 50);
  // The extra last argument is the number of decimals for "U" and "I" (1250 grams read as 1.25),
  // the bit number for "B" and the character position for "X".
  layout.Field("WEIGHT_KG", "U", 3, 52, 3);
  layout.Field("MARKUP_PCT", "I", 2, 55, 1);
  layout.Field("LAST_SALE", "J", 2, 57);
  layout.Field("CREATED", "R", 3, 59);
  layout.Field("LAST_COUNTED", "D", 3, 62);
  layout.Field("HAZARDOUS", "B", 1, 65, 0);
  layout.Field("SERIAL_TRACKED", "B", 1, 65, 3);
  layout.Field("OBSOLETE", "B", 1, 65, 7);
  layout.Field("REORDER_POINT", "W", 2, 66);
  layout.Field("VENDOR_ID", "U", 4, 68);
  layout.Field("ABC_CLASS", "X", 2, 72, 1);
  layout.Field("SEASON", "X", 2, 72, 3);
  layout.Field("BIN_LOCATION", "C", 6, 74);
  layout.Field("UNIT_OF_MEASURE", "A", 2, 80);
  layout.Field("SUPPLIER_PART", "A", 10, 82);
  layout.Field("SIZE_NOTE", "A", 8, 92);
  layout.Index("PrimaryKey", {"PART_ID"}, true);
  layout.Index("ByVendor", {"VENDOR_ID"}, false);
  layout.Index("ByProductLine", {"PRODUCT_LINE", "-LIST_PRICE"}, false);

  constexpr std::int32_t kRecordLength = 100;
  Rng rng(c.seed, 1);
  // The parts lie in the data file in the order they were added, not in key
  // order; a few records were deleted since.
  const auto live = static_cast<std::int32_t>(records);
  // 1000 live parts come with 12 deleted records; with fewer than 10 parts there are none.
  const std::int32_t deleted_count = live >= 10 ? live / 100 + 2 : 0;
  const std::int32_t last_record = live + deleted_count;
  std::vector<std::int32_t> place(static_cast<std::size_t>(last_record));
  for (std::int32_t i = 0; i < last_record; ++i) place[static_cast<std::size_t>(i)] = i + 1;
  Rng(c.seed, 7).Shuffle(place);  // its own stream: the parts stay the same whatever their number
  // The shuffled record numbers are split here: the first ones go to the live parts in ID order,
  // the rest are the deleted records, so no number serves both.
  std::vector<std::int32_t> deleted(place.begin() + live, place.end());

  DataFileWriter& data = c.NewDataFile("DATA:PM01DR");
  auto file = data.AddFile({"PARTMAST", 'L', kRecordLength, last_record});
  IndexOptions options;
  options.format = IndexFormat::kIsamPlus;
  options.key_length = 4;
  options.leaf_fill = NodeFill::Fraction(0.9);
  options.internal_fill = NodeFill::Fraction(0.9);
  IndexWriter index(options);
  index.Reserve(records);

  // "38 " is listed twice, so about a third of the parts get it. "J  " and the blank code add no
  // dashes.
  static const std::array<std::string, 6> kCodes = {"38 ", "3  ", "7  ", "   ", "J  ", "38 "};
  std::string record;
  std::int32_t id = 100000;
  if (c.collect) t.rows.reserve(static_cast<std::size_t>(records));
  for (std::int32_t i = 0; i < live; ++i) {
    // Steps of 1 to 8 leave gaps but keep the IDs unique and rising, so the index keys are added
    // in ascending order.
    id += static_cast<std::int32_t>(rng.Between(1, 8));
    std::string body = PartBody(rng);
    const std::string& codes = rng.Pick(kCodes);
    std::string dashed;  // the part number as the dashes of its codes place them
    // With the body AB1234XYZ, "38 " gives AB-1234-XYZ, "3  " gives AB-1234XYZ and "7  " gives
    // AB1234-XYZ.
    if (codes == "38 ") dashed = body.substr(0, 2) + "-" + body.substr(2, 4) + "-" + body.substr(6);
    else if (codes == "3  ") dashed = body.substr(0, 2) + "-" + body.substr(2);
    else if (codes == "7  ") dashed = body.substr(0, 6) + "-" + body.substr(6);
    else dashed = body;
    dashed += std::string(9, ' ');  // the body's 18 characters end in spaces
    std::string description = PartDescription(rng);
    const std::string& line = rng.Pick(kProductLines);
    std::int64_t list_cents = rng.Between(50, 250000);
    if (rng.Percent(3)) list_cents = -list_cents;  // a core credit
    // The cost is 40 to 90 percent of the price without its sign, so a credit still has a positive
    // cost. The division drops the fraction: 999 cents at 45 percent give 449.
    std::int64_t cost_cents = (list_cents < 0 ? -list_cents : list_cents) * rng.Between(40, 90) / 100;
    std::int64_t quantity = rng.Between(-20, 5000);
    std::int64_t grams = rng.Between(5, 200000);
    std::int64_t markup = rng.Between(-100, 2500);
    bool sold = rng.Percent(90);
    // The date is drawn for unsold parts too, so the draws that follow do not depend on sold. An
    // unsold part stores 0 and expects kNoDate.
    Ymd last_sale = RandomDate(rng, 2015, 2027);
    Ymd created = RandomDate(rng, 1990, 2024);
    bool counted = rng.Percent(90);
    Ymd last_counted = RandomDate(rng, 2020, 2027);
    auto flags = static_cast<unsigned char>(rng.Between(0, 255));
    std::int64_t reorder = rng.Percent(5) ? -1 : rng.Between(0, 500);
    // The vendor list must not be empty: Between would then take a remainder by zero.
    std::int32_t vendor = c.vendor_ids[static_cast<std::size_t>(rng.Between(0, static_cast<std::int64_t>(c.vendor_ids.size()) - 1))];
    std::string class_codes;
    // Three characters go into two bytes. ABC_CLASS is the first and SEASON the third; the digit
    // between them belongs to no field.
    class_codes += static_cast<char>('A' + rng.Between(0, 2));
    class_codes += rng.Digit();
    class_codes += "SWFU"[rng.Between(0, 3)];
    std::string bin;
    bin += rng.Letter();
    bin += rng.Digits(2);
    bin += "-" + rng.Digits(2);
    bin += "." + rng.Digits(1);
    const std::string& unit = rng.Pick(kUnits);
    std::string supplier;
    supplier += static_cast<char>('a' + rng.Between(0, 25));
    supplier += static_cast<char>('a' + rng.Between(0, 25));
    supplier += "-" + rng.Digits(4) + "/";
    supplier += static_cast<char>('a' + rng.Between(0, 25));
    const std::string& size_note = rng.Pick(kSizeNotes);
    // The padding has to count converted bytes, not UTF-8 ones: "½ IN" is 5 bytes in UTF-8 but 4
    // in Windows-1252, so it needs 4 spaces.
    std::string size_bytes = Utf8To1252(size_note);

    // Positions below count from 1, as in the layout. Byte 100 belongs to no field and stays zero.
    record.assign(kRecordLength, '\0');
    Put(record, 'J', 1, 1);
    Put(record, 'L', id, 3);
    // Compressed fields hold three characters in two bytes: 18 of body and 3 of codes make 21,
    // which fill 14 bytes.
    PutBytes(record, 7, c.compress(Pad(body, 18) + codes, 14));
    PutBytes(record, 21, c.compress(description, 20));
    PutBytes(record, 41, c.compress(line, 2));
    Put(record, 'L', list_cents, 43);
    Put(record, 'D', cost_cents, 47);
    Put(record, 'J', quantity, 50);
    Put(record, 'D', grams, 52);
    Put(record, 'J', markup, 55);
    Put(record, 'C', sold ? DayNumber(last_sale) : 0, 57);
    Put(record, 'D', YearMonthDay(created), 59);
    Put(record, 'D', counted ? MonthDayYear(last_counted) : 0, 62);
    // Index 64 is byte 65 of the layout. All eight bits are random, but only bits 0, 3 and 7 are
    // fields.
    record[64] = static_cast<char>(flags);
    Put(record, 'J', reorder, 66);
    Put(record, 'L', vendor, 68);
    PutBytes(record, 72, c.compress(class_codes, 2));
    PutBytes(record, 74, c.compress(bin, 6));
    PutBytes(record, 80, unit);
    PutBytes(record, 82, Pad(supplier, 10));
    PutBytes(record, 92, Pad(size_bytes, 8));
    const std::int32_t number = place[static_cast<std::size_t>(i)];
    data.SetRecord(file, number, record);
    // Big-endian bytes compare in the same order as the numbers, which keeps the keys sorted by
    // ID.
    index.Add(engine::BigEndianBytes(id, 4), number);
    if (c.first_parts.size() < 30) c.first_parts.push_back({id, static_cast<std::int32_t>(list_cents)});

    if (c.collect) {
      // The values must follow the order of the layout.Field calls, in the form a reader returns:
      // 1999 cents become 19.99.
      c.Row(t, {Int(id),
                Text(dashed),
                Text(Pad(description, 30)),
                Text(line),
                Real(static_cast<double>(list_cents) / 100.0),
                Real(static_cast<double>(cost_cents) / 100.0),
                Int(quantity),
                Real(static_cast<double>(grams) / 1000.0),
                Real(static_cast<double>(markup) / 10.0),
                Text(sold ? Iso(last_sale) : kNoDate),
                Date(created),
                Text(counted ? Iso(last_counted) : kNoDate),
                Bit(flags, 0),
                Bit(flags, 3),
                Bit(flags, 7),
                Real(static_cast<double>(reorder)),
                Int(vendor),
                Text(class_codes.substr(0, 1)),
                Text(class_codes.substr(2, 1)),
                Text(Pad(bin, 9)),
                Text(unit),
                Text(Pad(supplier, 10)),
                Text(size_note + std::string(8 - size_bytes.size(), ' '))});
    }
  }
  // These record numbers were never passed to SetRecord.
  data.FinishLFile(file, deleted);
  data.AddIndexFile({"PARTMSTX"}, index.Finish());
  t.read = t.written = records;
}

}  // namespace kestrel::forge::demo
