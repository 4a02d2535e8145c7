#include "forge/demo_installation.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

#include "catalog/definition_catalog.h"
#include "engine/codec.h"
#include "forge/catalog_writer.h"
#include "forge/data_file_writer.h"
#include "forge/index_writer.h"
#include "forge/installation_writer.h"

namespace kestrel::forge {

namespace {

using catalog::Value;

// ---- Random numbers ----------------------------------------------------------
// Only what the standard fixes is used (the engine and std::seed_seq, not the
// distributions or std::shuffle), so a seed gives the same data everywhere.

class Rng {
 public:
  Rng(std::uint64_t seed, std::uint32_t stream) {
    std::seed_seq seq{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32), stream};
    engine_.seed(seq);
  }
  // lo to hi inclusive.
  std::int64_t Between(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(engine_() % static_cast<std::uint64_t>(hi - lo + 1));
  }
  bool Percent(int p) { return Between(0, 99) < p; }
  char Letter() { return static_cast<char>('A' + Between(0, 25)); }
  char Digit() { return static_cast<char>('0' + Between(0, 9)); }
  template <class T, std::size_t N>
  const T& Pick(const std::array<T, N>& items) {
    return items[static_cast<std::size_t>(Between(0, static_cast<std::int64_t>(N) - 1))];
  }
  std::string Bytes(std::size_t n) {
    std::string out(n, '\0');
    for (char& c : out) c = static_cast<char>(Between(0, 255));
    return out;
  }
  std::string Digits(std::size_t n) {
    std::string out(n, '0');
    for (char& c : out) c = Digit();
    return out;
  }
  // Fisher-Yates.
  void Shuffle(std::vector<std::int32_t>& items) {
    for (std::size_t i = items.size(); i > 1; --i) {
      std::swap(items[i - 1], items[static_cast<std::size_t>(Between(0, static_cast<std::int64_t>(i) - 1))]);
    }
  }

 private:
  std::mt19937_64 engine_;
};

// ---- Dates -----------------------------------------------------------------------

struct Ymd {
  int year = 1968, month = 1, day = 1;
};

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// The days after 31 Dec 1967: 1 Jan 1968 is day 1.
std::int32_t DayNumber(const Ymd& date) {
  std::int32_t n = 0;
  for (int y = 1968; y < date.year; ++y) n += IsLeap(y) ? 366 : 365;
  for (int m = 1; m < date.month; ++m) n += DaysInMonth(date.year, m);
  return n + date.day;
}

std::string Iso(const Ymd& date) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.year, date.month, date.day);
  return text;
}

// What an empty or invalid date reads as.
const std::string kNoDate = "1968-01-01";

std::int32_t MonthDayYear(const Ymd& d) { return d.month * 10000 + d.day * 100 + d.year % 100; }
std::int32_t YearMonthDay(const Ymd& d) { return d.year % 100 * 10000 + d.month * 100 + d.day; }

Ymd RandomDate(Rng& rng, int first_year, int last_year) {
  Ymd d;
  d.year = static_cast<int>(rng.Between(first_year, last_year));
  d.month = static_cast<int>(rng.Between(1, 12));
  d.day = static_cast<int>(rng.Between(1, DaysInMonth(d.year, d.month)));
  return d;
}

// ---- Text ------------------------------------------------------------------------

std::string Pad(std::string_view text, std::size_t size) {
  std::string out(text.substr(0, size));
  out.resize(size, ' ');
  return out;
}

// The compression of the running system: its alphabet after start-up has
// " ,-." in place of " ,/.".
class Compressor {
 public:
  Compressor() {
    alphabet_.ReplaceFirstFour(" ,-.");
    for (char c : alphabet_.text()) allowed_[static_cast<unsigned char>(c)] = true;
  }
  // `text` padded with spaces to the characters of `bytes` bytes, compressed.
  std::string operator()(std::string_view text, std::size_t bytes) const {
    const std::size_t chars = bytes / 2 * 3;
    if (bytes % 2 != 0 || text.size() > chars) {
      throw std::logic_error("demo: \"" + std::string(text) + "\" does not fit " + std::to_string(bytes) + " bytes");
    }
    std::string padded = Pad(text, chars);
    for (char c : padded) {
      if (!allowed_[static_cast<unsigned char>(c)])
        throw std::logic_error("demo: \"" + padded + "\" holds a character outside the alphabet");
    }
    return engine::Crm(alphabet_, padded);
  }

 private:
  engine::CompressionAlphabet alphabet_;
  std::array<bool, 256> allowed_{};
};

// UTF-8 text as Windows-1252 bytes, for the few characters the demo uses: the
// Latin-1 range and the euro sign.
std::string Utf8To1252(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    auto b = static_cast<unsigned char>(utf8[i]);
    std::uint32_t cp = 0;
    std::size_t n = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      cp = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      n = 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < utf8.size()) {
      cp = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu) << 6) |
           (static_cast<unsigned char>(utf8[i + 2]) & 0x3Fu);
      n = 3;
    } else {
      throw std::logic_error("demo: bad UTF-8 text");
    }
    if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) out += static_cast<char>(cp);
    else if (cp == 0x20AC) out += '\x80';
    else throw std::logic_error("demo: a character the demo does not write in Windows-1252");
    i += n;
  }
  return out;
}

// ---- Records ---------------------------------------------------------------------

void Put(std::string& record, char opcode, std::int64_t value, int position) {
  engine::PackOp(opcode, record, static_cast<std::int32_t>(value), position);
}

void PutBytes(std::string& record, int position, std::string_view bytes) {
  record.replace(static_cast<std::size_t>(position - 1), bytes.size(), bytes);
}

// ---- Expected values ----------------------------------------------------------

Value Int(std::int64_t v) { return Value{v}; }
Value Real(double v) { return Value{v}; }
Value Text(std::string v) { return Value{std::move(v)}; }
Value Date(const Ymd& d) { return Value{Iso(d)}; }
Value Bit(unsigned char byte, int bit) { return Value{std::string((byte >> bit) & 1 ? "Y" : "N")}; }

// ---- The installation in the making ---------------------------------------

struct Context {
  Context(const std::filesystem::path& dir, std::uint64_t seed_in, bool collect_in)
      : writer(dir, kDemoServer, kDemoDirectory), seed(seed_in), collect(collect_in) {}

  DemoTable& Table(const std::string& name) {
    for (DemoTable& t : tables) {
      if (t.name == name) return t;
    }
    throw std::logic_error("demo: no table " + name);
  }
  DataFileWriter& NewDataFile(const std::string& directory_path) {
    files.push_back(std::make_unique<DataFileWriter>(directory_path, kDemoDirectory));
    return *files.back();
  }
  void Row(DemoTable& table, std::vector<Value> row) {
    if (row.size() != table.columns.size()) throw std::logic_error("demo: a row of " + table.name + " has the wrong size");
    if (collect) table.rows.push_back(std::move(row));
  }

  InstallationWriter writer;
  std::uint64_t seed;
  bool collect;
  Compressor compress;
  CatalogSpec catalog;
  std::vector<DemoTable> tables;
  std::vector<std::unique_ptr<DataFileWriter>> files;

  // What later tables take from earlier ones.
  std::vector<std::int32_t> vendor_ids;
  std::vector<std::int32_t> customer_numbers;
  struct Part {
    std::int32_t id;
    std::int32_t list_cents;
  };
  std::vector<Part> first_parts;  // the first parts in key order, for the price history
};

// The catalog rows of one table's fields and indexes.
class Layout {
 public:
  Layout(Context& c, DemoTable& table) : c_(c), table_(table) {}
  void Field(const std::string& name, const std::string& type, std::int64_t length, std::int64_t start,
             std::int64_t specifier = 0) {
    c_.catalog.fields.push_back({table_.name, name, type, length, start, specifier});
    table_.columns.push_back(name);
  }
  // Columns: name, with a leading '-' for a descending one.
  void Index(const std::string& name, std::initializer_list<std::string> columns, bool primary, bool unique = false) {
    DemoIndex& index = table_.indexes.emplace_back(DemoIndex{name, primary || unique, primary, {}});
    for (const std::string& column : columns) {
      bool descending = column[0] == '-';
      index.columns.push_back(descending ? column.substr(1) : column);
      c_.catalog.indexes.push_back({table_.name, name, index.columns.back(), primary, unique, descending});
    }
  }

 private:
  Context& c_;
  DemoTable& table_;
};

// ---- Word lists ---------------------------------------------------------------------

const std::array<std::string, 16> kPartWords = {"BRAKE PAD SET", "OIL FILTER", "HYDRAULIC HOSE", "GASKET, HEAD",
                                                "FUEL PUMP", "ALTERNATOR", "WATER PUMP", "SEAL KIT",
                                                "BEARING, WHEEL", "V-BELT", "SPARK PLUG", "AIR FILTER",
                                                "CLUTCH DISC", "STARTER MOTOR", "TIE ROD END", "HEX BOLT"};
const std::array<std::string, 8> kPartSizes = {"", " 10 MM", " 1.5 M", " 3-8 IN", " HD", " 24V", " NO. 2", ", REAR"};
const std::array<std::string, 8> kProductLines = {"ENG", "BRK", "ELC", "HYD", "FLT", "TRN", "CAB", "SUS"};
const std::array<std::string, 8> kUnits = {"EA", "BX", "PR", "FT", "GL", "KG", "ST", "RL"};
const std::array<std::string, 8> kSizeNotes = {"\u00BD IN", "\u00BE IN", "90\u00B0 ELB", "\u00D8 12 MM",
                                               "\u20AC ITEM", "M8\u00D71.25", "", "3/8 IN"};
const std::array<std::string, 8> kContacts = {"Jos\u00E9 N\u00FA\u00F1ez", "J\u00FCrgen Gro\u00DF", "Zo\u00EB Adams",
                                              "\u00C5sa Str\u00F6m", "Bob Smith", "Ren\u00E9e C\u00F4t\u00E9",
                                              "Ann O'Hara", "Chlo\u00E9 Dubois"};
const std::array<std::string, 12> kNameWords = {"ACME", "NORTHWEST", "SUMMIT", "PIONEER", "VALLEY", "HARBOR",
                                                "GRANITE", "PRAIRIE", "FRONTIER", "MIDLAND", "CASCADE", "REDWOOD"};
const std::array<std::string, 8> kTrades = {"HYDRAULICS", "FASTENER", "DIESEL", "TRUCK PARTS",
                                            "EQUIPMENT", "FLEET SERVICE", "MACHINE", "AUTO SUPPLY"};
const std::array<std::string, 6> kCompanySuffix = {"INC.", "CO.", "LTD.", "", "CORP.", "AND SONS"};
const std::array<std::string, 8> kStreets = {"MAPLE", "INDUSTRIAL", "RIVER", "OAK", "COMMERCE", "LAKE", "MILL", "DEPOT"};
const std::array<std::string, 6> kStreetKinds = {"AVE", "STREET", "ROAD", "BLVD", "LANE", "WAY"};
struct City {
  const char* name;
  const char* state;
  const char* zip;
};
const std::array<City, 10> kCities = {{{"SPRINGFIELD", "IL", "62704"},
                                       {"CEDAR RAPIDS", "IA", "52401"},
                                       {"FORT WAYNE", "IN", "46802"},
                                       {"SALT LAKE CITY", "UT", "84101"},
                                       {"GREEN BAY", "WI", "54301"},
                                       {"BOISE", "ID", "83702"},
                                       {"ST LOUIS", "MO", "63101"},
                                       {"SPOKANE", "WA", "99201"},
                                       {"AMARILLO", "TX", "79101"},
                                       {"DULUTH", "MN", "55802"}}};
// Characters 61 to 90 and 91 to 120 of the address block: no two-capital word
// and no run of five or more digits, so that state and postal code come from
// the city line; the notes after a full stop are blanked before the scan.
const std::array<std::string, 4> kAttention = {"", "ATTN RECEIVING", "ACCOUNTS PAYABLE", "ATTN SHOP FOREMAN"};
const std::array<std::string, 6> kNotes = {"", "GATE CODE 4471", "CALL BEFORE DELIVERY", ". MOVED FROM RENO, NV 89501",
                                           "DOCK 3 ONLY", ". OLD ACCOUNT 55512-0001 TX"};
const std::array<std::string, 5> kTerms = {"N30", "N60", "COD", "N10", "DUE"};
const std::array<std::string, 6> kLineCodes = {"PRT", "LAB", "FRT", "MSC", "COR", "SUB"};
const std::array<std::string, 6> kRemarks = {"CUSTOMER TO PICK UP FRIDAY", "BACKORDER SHIPS SEPARATELY",
                                             "CORE RETURNED, CREDIT ISSUED", "PER PHONE ORDER NO. 4471",
                                             "PRICE MATCHED - SEE MANAGER", "WARRANTY CLAIM FILED"};
const std::array<std::string, 6> kTitles = {"COUNTER SALE", "SHOP ORDER", "PARTS ORDER", "WARRANTY CLAIM",
                                            "INTERNAL TRANSFER", "RETURN, CREDIT"};
const std::string kWarrantyTitle = " WARRANTY RECONCILIATION";
const std::array<int, 11> kKinds = {1, 2, 3, 4, 6, 7, 8, 10, 15, 20, 25};

// A part number: two letters, four digits, three letters ("AB1234XYZ").
std::string PartBody(Rng& rng) {
  std::string s;
  s += rng.Letter();
  s += rng.Letter();
  s += rng.Digits(4);
  s += rng.Letter();
  s += rng.Letter();
  s += rng.Letter();
  return s;
}

// (Each draw is its own statement: the operands of + are evaluated in no
// fixed order, and the data must not depend on the compiler.)
std::string PartDescription(Rng& rng) {
  std::string text = rng.Pick(kPartWords);
  text += rng.Pick(kPartSizes);
  return text.substr(0, 30);
}

std::string CompanyName(Rng& rng) {
  std::string text = rng.Pick(kNameWords);
  text += " " + rng.Pick(kTrades);
  const std::string& suffix = rng.Pick(kCompanySuffix);
  if (!suffix.empty()) text += " " + suffix;
  return text.substr(0, 30);
}

// ---- VENDOR_MASTER: read by record number, status 1 to 2 -----------------------

void WriteVendors(Context& c) {
  DemoTable& t = c.Table("VENDOR_MASTER");
  Layout layout(c, t);
  layout.Field("STATUS", "I", 2, 1);
  layout.Field("VENDOR_ID", "U", 2, 3);
  layout.Field("VENDOR_NAME", "C", 20, 5);
  layout.Field("YTD_PURCHASES", "m", 4, 25);
  layout.Field("LAST_ORDER", "R", 3, 29);
  layout.Field("LEAD_DAYS", "W", 2, 32);
  layout.Field("PREFERRED", "B", 1, 34, 4);
  layout.Field("CONTACT", "A", 12, 35);
  layout.Field("FAX_EXTENSION", "U", 2, 49);  // left in the catalog when the record lost it: never readable
  layout.Index("PrimaryKey", {"VENDOR_ID"}, true);

  constexpr std::int32_t kRecordLength = 48, kLastRecord = 40, kHighUsed = 30;
  Rng rng(c.seed, 3);
  DataFileWriter& data = c.NewDataFile("DATA:AP01DR");
  auto file = data.AddFile({"VENDMAST", 'L', kRecordLength, kLastRecord});
  std::vector<std::int32_t> deleted;
  std::string record;
  std::int32_t repeated_id = 0;
  for (std::int32_t n = 1; n <= kHighUsed; ++n) {
    if (n == 7 || n == 19) continue;  // never used: all zero bytes, status 0
    if (n == 4 || n == 13 || n == kHighUsed) {
      deleted.push_back(n);
      continue;
    }
    std::int32_t status = (n == 10 || n == 22 || n == 26) ? static_cast<std::int32_t>(rng.Between(3, 4))
                          : rng.Percent(80)                 ? 1
                                                            : 2;
    std::int32_t id = 100 + n * 3 + static_cast<std::int32_t>(rng.Between(0, 2));
    if (n == 24) id = repeated_id;  // an old copy of a vendor: the unique index refuses it
    if (n == 11) repeated_id = id;
    std::string name = CompanyName(rng);
    std::int64_t ytd = rng.Between(0, 99'999'999);
    Ymd last_order = RandomDate(rng, 2018, 2027);
    std::int64_t lead_days = rng.Percent(10) ? -1 : rng.Between(1, 120);
    auto flags = static_cast<unsigned char>(rng.Between(0, 255));
    const std::string& contact = rng.Pick(kContacts);
    std::string contact_bytes = Utf8To1252(contact);

    record.assign(kRecordLength, '\0');
    Put(record, 'J', status, 1);
    Put(record, 'C', id, 3);
    PutBytes(record, 5, c.compress(name, 20));
    Put(record, 'L', ytd, 25);
    Put(record, 'D', YearMonthDay(last_order), 29);
    Put(record, 'J', lead_days, 32);
    record[33] = static_cast<char>(flags);
    PutBytes(record, 35, Pad(contact_bytes, 12));
    data.SetRecord(file, n, record);

    if (status > 2) continue;
    if (n == 24) {
      ++t.refused;
      continue;
    }
    ++t.written;
    c.vendor_ids.push_back(id);
    c.Row(t, {Int(status), Int(id), Text(Pad(name, 30)), Real(static_cast<double>(ytd) / 100.0), Date(last_order),
              Real(static_cast<double>(lead_days)), Bit(flags, 4),
              Text(contact + std::string(12 - contact_bytes.size(), ' ')), Value{}});
  }
  data.FinishLFile(file, deleted);
  // Every record number up to the high used record is looked at; those that
  // hold no live record of status 1 or 2 are left out.
  t.read = kHighUsed;
  t.left_out = kHighUsed - t.written - t.refused;
}

// ---- PARTS_MASTER: the large keyed table ---------------------------------------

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
  const std::int32_t deleted_count = live >= 10 ? live / 100 + 2 : 0;
  const std::int32_t last_record = live + deleted_count;
  std::vector<std::int32_t> place(static_cast<std::size_t>(last_record));
  for (std::int32_t i = 0; i < last_record; ++i) place[static_cast<std::size_t>(i)] = i + 1;
  Rng(c.seed, 7).Shuffle(place);  // its own stream: the parts stay the same whatever their number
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

  static const std::array<std::string, 6> kCodes = {"38 ", "3  ", "7  ", "   ", "J  ", "38 "};
  std::string record;
  std::int32_t id = 100000;
  if (c.collect) t.rows.reserve(static_cast<std::size_t>(records));
  for (std::int32_t i = 0; i < live; ++i) {
    id += static_cast<std::int32_t>(rng.Between(1, 8));
    std::string body = PartBody(rng);
    const std::string& codes = rng.Pick(kCodes);
    std::string dashed;  // the part number as the dashes of its codes place them
    if (codes == "38 ") dashed = body.substr(0, 2) + "-" + body.substr(2, 4) + "-" + body.substr(6);
    else if (codes == "3  ") dashed = body.substr(0, 2) + "-" + body.substr(2);
    else if (codes == "7  ") dashed = body.substr(0, 6) + "-" + body.substr(6);
    else dashed = body;
    dashed += std::string(9, ' ');  // the body's 18 characters end in spaces
    std::string description = PartDescription(rng);
    const std::string& line = rng.Pick(kProductLines);
    std::int64_t list_cents = rng.Between(50, 250000);
    if (rng.Percent(3)) list_cents = -list_cents;  // a core credit
    std::int64_t cost_cents = (list_cents < 0 ? -list_cents : list_cents) * rng.Between(40, 90) / 100;
    std::int64_t quantity = rng.Between(-20, 5000);
    std::int64_t grams = rng.Between(5, 200000);
    std::int64_t markup = rng.Between(-100, 2500);
    bool sold = rng.Percent(90);
    Ymd last_sale = RandomDate(rng, 2015, 2027);
    Ymd created = RandomDate(rng, 1990, 2024);
    bool counted = rng.Percent(90);
    Ymd last_counted = RandomDate(rng, 2020, 2027);
    auto flags = static_cast<unsigned char>(rng.Between(0, 255));
    std::int64_t reorder = rng.Percent(5) ? -1 : rng.Between(0, 500);
    std::int32_t vendor = c.vendor_ids[static_cast<std::size_t>(rng.Between(0, static_cast<std::int64_t>(c.vendor_ids.size()) - 1))];
    std::string class_codes;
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
    std::string size_bytes = Utf8To1252(size_note);

    record.assign(kRecordLength, '\0');
    Put(record, 'J', 1, 1);
    Put(record, 'L', id, 3);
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
    index.Add(engine::BigEndianBytes(id, 4), number);
    if (c.first_parts.size() < 30) c.first_parts.push_back({id, static_cast<std::int32_t>(list_cents)});

    if (c.collect) {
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
  data.FinishLFile(file, deleted);
  data.AddIndexFile({"PARTMSTX"}, index.Finish());
  t.read = t.written = records;
}

// ---- CUSTOMER_MASTER: keyed, joined from two data files --------------------------

void WriteCustomers(Context& c) {
  DemoTable& t = c.Table("CUSTOMER_MASTER");
  Layout layout(c, t);
  // CUSTMAST, bytes 1-48 of the joined record.
  layout.Field("CUSTOMER_NO", "U", 3, 3);
  layout.Field("NAME", "C", 20, 6);
  layout.Field("CREDIT_LIMIT", "M", 4, 26);
  layout.Field("BALANCE", "M", 4, 30);
  layout.Field("LAST_PAYMENT", "J", 2, 34);
  layout.Field("CUSTOMER_SINCE", "D", 3, 36);
  layout.Field("TAX_EXEMPT", "B", 1, 39, 1);
  layout.Field("ON_HOLD", "B", 1, 39, 6);
  layout.Field("TERMS", "L", 2, 40);
  layout.Field("PHONE", "A", 7, 42);
  // CUSTADDR, bytes 49-132: its address block (its bytes 3-82) is 120 characters.
  layout.Field("STREET", "C", 20, 51);
  layout.Field("CITY_LINE", "C", 20, 71);
  layout.Field("ATTENTION", "C", 20, 91);
  layout.Field("NOTES", "C", 20, 111);
  layout.Field("STATE", "Y", 80, 51);
  layout.Field("POSTAL_CODE", "Z", 80, 51);
  layout.Field("SALES_REP", "U", 2, 131);
  layout.Index("PrimaryKey", {"CUSTOMER_NO"}, true);
  layout.Index("ByName", {"NAME"}, false);
  layout.Index("ByPostalCode", {"POSTAL_CODE", "NAME"}, false);

  constexpr std::int32_t kCustomers = 120, kLastRecord = 125, kMastLength = 48, kAddrLength = 84;
  Rng rng(c.seed, 2);
  std::vector<std::int32_t> place(kCustomers);
  for (std::int32_t i = 0; i < kCustomers; ++i) place[static_cast<std::size_t>(i)] = i + 1;
  rng.Shuffle(place);

  DataFileWriter& data = c.NewDataFile("DATA:AR01DR");
  auto mast = data.AddFile({"CUSTMAST", 'L', kMastLength, kLastRecord});
  auto addr = data.AddFile({"CUSTADDR", 'L', kAddrLength, kLastRecord});
  IndexOptions options;
  options.key_length = 3;
  // 121 entries with the end marker: 18 leaves, 6, 2, the root. The last leaf
  // holds a key besides the end marker (KLast reads the entry before it).
  options.leaf_fill = NodeFill::Count(7);
  options.internal_fill = NodeFill::Count(3);
  options.order = NodeOrder::kTopDown;
  IndexWriter index(options);

  std::string m, a;
  std::int32_t number = 1000;
  for (std::int32_t i = 0; i < kCustomers; ++i) {
    number += static_cast<std::int32_t>(rng.Between(1, 7));
    std::string name = CompanyName(rng);
    std::int64_t credit = rng.Between(1, 40) * 50000;
    std::int64_t balance = rng.Between(-50000, 2000000);
    bool paid = rng.Percent(85);
    Ymd last_payment = RandomDate(rng, 2022, 2027);
    Ymd since = RandomDate(rng, 1985, 2024);
    auto flags = static_cast<unsigned char>(rng.Between(0, 255));
    const std::string& terms = rng.Pick(kTerms);
    std::string phone = rng.Digits(7);
    std::string street_number = std::to_string(rng.Between(1, 9999));
    std::string street = street_number + " " + rng.Pick(kStreets);
    street += " " + rng.Pick(kStreetKinds);
    const City& city = rng.Pick(kCities);
    std::string city_line, state = "  ", postal = "     -    ";
    int form = static_cast<int>(rng.Between(0, 19));
    if (form < 2) {
      // No state and no postal code: the number scan runs back to the start
      // of the block, and a run that reaches it is taken whatever its length.
      city_line = "TORONTO ONTARIO CANADA";
      postal = street_number;
    } else {
      state = city.state;
      postal = city.zip;
      if (form < 7) postal += "-" + rng.Digits(4);
      else if (form < 9) postal += rng.Digits(4);
      city_line = std::string(city.name) + ", " + state + " " + postal;
    }
    const std::string& attention = rng.Pick(kAttention);
    const std::string& notes = rng.Pick(kNotes);
    std::int64_t rep = rng.Between(1, 40);

    m.assign(kMastLength, '\0');
    Put(m, 'J', 1, 1);
    Put(m, 'D', number, 3);
    PutBytes(m, 6, c.compress(name, 20));
    Put(m, 'L', credit, 26);
    Put(m, 'L', balance, 30);
    Put(m, 'C', paid ? DayNumber(last_payment) : 0, 34);
    Put(m, 'D', MonthDayYear(since), 36);
    m[38] = static_cast<char>(flags);
    PutBytes(m, 40, c.compress(terms, 2));
    PutBytes(m, 42, phone);
    a.assign(kAddrLength, '\0');
    Put(a, 'J', 1, 1);
    PutBytes(a, 3, c.compress(Pad(street, 30) + Pad(city_line, 30) + Pad(attention, 30) + notes, 80));
    Put(a, 'C', rep, 83);
    const std::int32_t record = place[static_cast<std::size_t>(i)];
    data.SetRecord(mast, record, m);
    data.SetRecord(addr, record, a);
    index.Add(engine::BigEndianBytes(number, 3), record);
    c.customer_numbers.push_back(number);

    c.Row(t, {Int(number), Text(Pad(name, 30)), Real(static_cast<double>(credit) / 100.0),
              Real(static_cast<double>(balance) / 100.0), Text(paid ? Iso(last_payment) : kNoDate), Date(since),
              Bit(flags, 1), Bit(flags, 6), Text(terms), Text(phone), Text(Pad(street, 30)), Text(Pad(city_line, 30)),
              Text(Pad(attention, 30)), Text(Pad(notes, 30)), Text(state), Text(postal), Int(rep)});
  }
  data.FinishLFile(mast, {});
  data.FinishLFile(addr, {});
  data.AddIndexFile({"CUSTX"}, index.Finish());
  t.read = t.written = kCustomers;
}

// ---- INVOICE_HISTORY and INVOICE_HISTORY_DETAIL: invoice segment chains ---------

struct InvoicePlan {
  std::vector<int> lines;  // per segment, segment 1 first; the last is the header
  int kind = 1;
  std::string title;
  int remark_percent = 12;
};

void WriteInvoices(Context& c) {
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
    layout.Field("INVOICE_DATE", "R", 3, 76 + 7);
    layout.Field("CUSTOMER_NO", "U", 3, 76 + 10);
    layout.Field("TITLE", "C", 20, 76 + 86);
    layout.Index("PrimaryKey", {"INVOICE_NO", "LINE_NO"}, true);
  }

  constexpr std::int32_t kInvoices = 40, kSegmentLength = 428, kMaxLinesPerSegment = 6;
  static_assert(160 + 44 * kMaxLinesPerSegment <= kSegmentLength);
  Rng rng(c.seed, 4);

  // The plans; the first few show each way an invoice can be stored.
  std::vector<InvoicePlan> plans;
  plans.push_back({{3}, 1, "COUNTER SALE"});
  plans.push_back({{4, 2}, 3, "SHOP ORDER"});
  plans.push_back({{6, 5, 2}, 7, "PARTS ORDER", 40});
  plans.push_back({{5}, 10, "WARRANTY CLAIM", 25});
  plans.push_back({{2, 3}, 7, kWarrantyTitle, 25});
  plans.push_back({{0, 0}, 2, "INTERNAL TRANSFER"});
  plans.push_back({{0, 4}, 15, "RETURN, CREDIT"});
  while (plans.size() < kInvoices) {
    InvoicePlan plan;
    int segments = rng.Percent(60) ? 1 : rng.Percent(75) ? 2 : 3;
    for (int k = 0; k < segments; ++k) plan.lines.push_back(static_cast<int>(rng.Between(k == 0 ? 1 : 0, kMaxLinesPerSegment)));
    plan.kind = rng.Pick(kKinds);
    plan.title = rng.Percent(5) ? kWarrantyTitle : rng.Pick(kTitles);
    plans.push_back(plan);
  }

  std::int32_t segment_count = 0;
  for (const InvoicePlan& p : plans) segment_count += static_cast<std::int32_t>(p.lines.size());
  const std::int32_t last_record = segment_count + 4;
  std::vector<std::int32_t> place(static_cast<std::size_t>(segment_count));
  for (std::int32_t i = 0; i < segment_count; ++i) place[static_cast<std::size_t>(i)] = i + 1;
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
  detail_options.internal_fill = NodeFill::Count(3);
  IndexWriter detail_index(detail_options);

  std::size_t next_place = 0;
  std::int32_t invoice_no = 500000;
  std::string segment;
  for (const InvoicePlan& plan : plans) {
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
    if (++due.month > 12) {
      due.month = 1;
      ++due.year;
    }
    due.day = std::min(due.day, DaysInMonth(due.year, due.month));
    std::string po = "po " + rng.Digits(5);
    auto head_flags = static_cast<unsigned char>(rng.Between(0, 255));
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
    index.Add(engine::BigEndianBytes(invoice_no, 4), header);
    detail_index.Add(engine::BigEndianBytes(invoice_no, 4), header);

    c.Row(head, {Int(invoice_no), Int(order_no), Date(date), Int(customer), Text(salesperson),
                 Real(static_cast<double>(total) / 100.0), Real(static_cast<double>(tax) / 100.0), Date(due),
                 Text(Pad(po, 10)), Text(Pad(plan.title, 30)), Int(n), Int(plan.kind), Bit(head_flags, 2),
                 Bit(head_flags, 7)});
    ++head.read;
    ++head.written;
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
    detail.read += std::max<std::int64_t>(1, static_cast<std::int64_t>(line_values.size()));
    if (line_values.empty()) ++detail.left_out;  // an invoice without lines: read, left out
  }
  data.FinishLFile(file, {});
  data.AddIndexFile({"INVHDRX"}, index.Finish());
  data.AddIndexFile({"INVDTLX"}, detail_index.Finish());
}

// ---- PRICE_HISTORY: keyed with equal keys ----------------------------------------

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
    std::int64_t price = (part.list_cents < 0 ? -part.list_cents : part.list_cents) + 100;
    int count = static_cast<int>(rng.Between(0, 3));
    for (int j = 0; j < count; ++j) {
      Ymd date = RandomDate(rng, 2020 + 2 * j, 2021 + 2 * j);
      std::int64_t pct = rng.Between(-300, 600);
      std::int64_t next = price * (1000 + pct) / 1000;
      std::string initials = {rng.Letter(), rng.Letter(), rng.Letter()};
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
      price = next;
    }
  }
  const auto count = static_cast<std::int32_t>(changes.size());
  std::vector<std::int32_t> place(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) place[static_cast<std::size_t>(i)] = i + 1;
  rng.Shuffle(place);

  DataFileWriter& data = c.NewDataFile("DATA:PH01DR");
  auto file = data.AddFile({"PRICHIST", 'L', kRecordLength, count + 1});
  IndexOptions options;
  options.format = IndexFormat::kIsamPlus;
  options.key_length = 4;
  options.duplicate_keys = true;
  options.leaf_fill = NodeFill::Count(10);
  options.internal_fill = NodeFill::Count(4);
  IndexWriter index(options);
  std::uint16_t sequence = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    Change& change = changes[static_cast<std::size_t>(i)];
    data.SetRecord(file, place[static_cast<std::size_t>(i)], change.record);
    index.Add(engine::BigEndianBytes(change.part, 4), place[static_cast<std::size_t>(i)], ++sequence);
    c.Row(t, std::move(change.row));
  }
  data.FinishLFile(file, {});
  data.AddIndexFile({"PRICEX"}, index.Finish());
  t.read = t.written = count;

  // SUPERCEDES lives in the same directory: index keys only.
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
  while (old_parts.size() < 22) {
    std::string part = PartBody(srng);
    if (std::find(old_parts.begin(), old_parts.end(), part) == old_parts.end()) old_parts.push_back(part);
  }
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
      std::vector<Value> row = {Text(old14), Text("Z"), Text("1"), Text(Pad("", 15)), Text(kNoDate), Int(0)};
      for (char entry : {'1', '2', '3'}) {
        std::string alternate = PartBody(srng);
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
    ++s.read;
    ++s.written;
  }
  data.AddIndexFile({"SUPERX"}, keys.Finish());
}

// ---- The catalog's map and key rows, in the order of the boxes ----------------

MapRow Map(const std::string& table, std::optional<std::string> key, std::array<std::optional<std::string>, 4> files,
           const std::string& level, std::optional<std::string> index_field) {
  MapRow row;
  row.table = table;
  row.key_index = std::move(key);
  row.data_files = std::move(files);
  row.hierarchy = level;
  row.index_field = std::move(index_field);
  return row;
}

void WriteMap(Context& c) {
  auto& map = c.catalog.map;
  map.push_back(Map("PARTS_MASTER", "PARTMSTX", {"PARTMAST"}, "Top Level", "PART_ID"));
  map.push_back(Map("CUSTOMER_MASTER", "CUSTX", {"CUSTMAST", "CUSTADDR"}, "Top Level", "CUSTOMER_NO"));
  MapRow vendors = Map("VENDOR_MASTER", std::nullopt, {"VENDMAST"}, "Top Level", std::nullopt);
  vendors.starting_status = 1;
  vendors.ending_status = 2;
  map.push_back(vendors);
  map.push_back(Map("INVOICE_HISTORY", "INVHDRX", {"INVHIST"}, "Mid-Level", "INVOICE_NO"));
  map.push_back(Map("INVOICE_HISTORY_DETAIL", "INVDTLX", {"INVHIST"}, "Bottom Level", "INVOICE_NO"));
  map.push_back(Map("PRICE_HISTORY", "PRICEX", {"PRICHIST"}, "Mid-Level", "PART_ID"));
  // Two rows: the files come from the first, the level from the last.
  map.push_back(Map("SUPERCEDES", "SUPERX", {}, "Mid-Level", std::nullopt));
  map.push_back(Map("SUPERCEDES", std::nullopt, {}, "Bottom Level", std::nullopt));

  c.catalog.keys = {{"PARTMSTX", "Part ID", "U", 1, 99999999, 4},
                    {"CUSTX", "Customer number", "U", 1, 999999, 3},
                    {"INVHDRX", "Invoice number", "U", 1, 9999999, 4},
                    {"INVDTLX", "Invoice number", "U", 1, 9999999, 4},
                    {"PRICEX", "Part ID", "U", 1, 99999999, 4},
                    {"SUPERX", "Superseded part", "A", 0, 0, 30}};
  for (const MapRow& row : map) {
    if (!c.tables.empty() && c.tables.back().name == *row.table) {
      c.tables.back().level = row.hierarchy;  // a table's level is that of its last row
      continue;
    }
    DemoTable table;
    table.name = *row.table;
    table.level = row.hierarchy;
    table.key_file = row.key_index.value_or("");
    table.text_key = table.name == "SUPERCEDES";
    c.tables.push_back(std::move(table));
  }
}

}  // namespace

const DemoTable& DemoInstallation::Table(std::string_view name) const {
  for (const DemoTable& t : tables) {
    if (t.name == name) return t;
  }
  throw std::out_of_range("the demo has no table " + std::string(name));
}

DemoInstallation WriteDemoInstallation(const std::filesystem::path& dir, std::int64_t records, std::uint64_t seed,
                                       DemoRows rows, CatalogFormat catalog_format) {
  if (records < 0 || records > kDemoMaxRecords) {
    throw std::invalid_argument("the demo's record count must lie between 0 and " + std::to_string(kDemoMaxRecords));
  }
  Context c(dir, seed, rows == DemoRows::kCollect);
  WriteMap(c);
  WriteVendors(c);
  WriteParts(c, records);
  WriteCustomers(c);
  WriteInvoices(c);
  WritePriceHistory(c);

  c.writer.WriteConfiguration();
  // No line names this computer: it runs as terminal "0".
  c.writer.WriteTerminalMap(
      "# Terminal map of the demo store\r\n10.0.0.21 T01,PRINTER1\r\n10.0.0.22 T02\r\nSTORE-WS3 T03,PRINTER2\r\n");
  std::vector<const DataFileWriter*> files;
  for (const auto& f : c.files) files.push_back(f.get());
  WriteShare(c.writer, files);
  CatalogOptions catalog_options;
  catalog_options.format = catalog_format;
  WriteCatalog(c.writer.home() / catalog::kCatalogFileName, c.catalog, catalog_options);

  DemoInstallation demo;
  demo.root = c.writer.root();
  demo.config = c.writer.config_path();
  demo.home = c.writer.home();
  demo.unc_root = c.writer.unc_root();
  demo.tables = std::move(c.tables);
  return demo;
}

std::vector<std::string> DemoExportArguments(const DemoInstallation& demo, const std::filesystem::path& target) {
  return {"--config", demo.config.string(), "--home",  demo.home.string(), "--unc-root",
          demo.unc_root.string(), "export", "--all", "--target", target.string()};
}

}  // namespace kestrel::forge
