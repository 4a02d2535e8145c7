// The catalog's map and key rows, in the order of the boxes: for each table
// its key index, data files and level, the status range of VENDOR_MASTER
// (read by record number), and the two rows of SUPERCEDES. The expected
// tables start from them, in the same order.

#include "forge/demo_tables.h"

#include <array>
#include <optional>
#include <string>
#include <utility>

namespace kestrel::forge::demo {

namespace {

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

}  // namespace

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

}  // namespace kestrel::forge::demo
