// VENDOR_MASTER, read by record number with status 1 to 2: records of other
// statuses, never-used records and deleted ones (the free chain) are left
// out; one vendor repeats an ID and is refused by the unique index; one field
// lies beyond the record and stays null. Contacts are Windows-1252 text.

#include "forge/demo_tables.h"

#include <array>
#include <string>
#include <vector>

#include "forge/demo_names.h"

namespace kestrel::forge::demo {

namespace {

const std::array<std::string, 8> kContacts = {"Jos\u00E9 N\u00FA\u00F1ez", "J\u00FCrgen Gro\u00DF", "Zo\u00EB Adams",
                                              "\u00C5sa Str\u00F6m", "Bob Smith", "Ren\u00E9e C\u00F4t\u00E9",
                                              "Ann O'Hara", "Chlo\u00E9 Dubois"};

}  // namespace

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

}  // namespace kestrel::forge::demo
