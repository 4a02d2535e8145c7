// CUSTOMER_MASTER: keyed by customer number (classic index, 4 levels,
// numbered top-down), each record joined from two data files, and an address
// block whose state ("Y") and postal code ("Z") fields are found in its text.

#include "forge/demo_tables.h"

#include <array>
#include <string>
#include <vector>

#include "forge/demo_names.h"
#include "forge/index_writer.h"

namespace kestrel::forge::demo {

namespace {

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

}  // namespace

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

}  // namespace kestrel::forge::demo
