// The small installation of the export's controller tests, written with
// forge's writers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "catalog/definition_catalog.h"
#include "engine/codec.h"
#include "forge/catalog_writer.h"
#include "forge/data_file_writer.h"
#include "forge/index_writer.h"

namespace kestrel::exporter {

// CUSTOMER (keyed by a 3-byte customer number) and NOTES (read by record
// number with status range 1 to 1).
//   CUSTOMER record, 20 bytes: status "J" 1-2, number "D" 3-5, name "A" 6-15, balance "M" 16-19
//   NOTES record, 16 bytes: status "J" 1-2, text "A" 3-12, 4 spare
struct CustomerInstallation {
  // Held as plain values; Write turns each customer into one 20-byte record, and its position in
  // the vector, counted from 1, is its record number.
  struct Customer {
    std::int32_t number;
    std::string name;
    std::int32_t cents;
  };
  // The index below is kept apart from this list, so changing one does not change the other; keep
  // the record numbers in step by hand or use SetCustomers.
  std::vector<Customer> customers = {{10, "ALPHA", 150}, {20, "BRAVO", -250}, {30, "CHARLIE", 0},
                                     {40, "DELTA", 99999}, {50, "ECHO", 7}};
  // Index entries, in key order: (key number, record number).
  std::vector<std::pair<std::int32_t, std::int32_t>> index = {{10, 1}, {20, 2}, {30, 3}, {40, 4}, {50, 5}};
  // Write puts no customer beyond this record number in the data file. Set to 3, it leaves out
  // DELTA and ECHO, while the index still names records 4 and 5.
  std::int32_t customer_last_record = 5;
  // Status and text, record 1 first. Status 2 is a live record outside the catalog's range of 1 to
  // 1; a status of zero or less makes Write list the record as deleted.
  std::vector<std::pair<std::int16_t, std::string>> notes = {{1, "FIRST"}, {2, "SKIPPED"}, {1, "THIRD"}, {-1, ""}};
  forge::CatalogSpec catalog;
  std::string key_type = "U";
  std::string index_field = "CustNo";
  bool duplicate_keys = true;  // the index's; an index without them can be walked in slices

  CustomerInstallation() {
    catalog.fields = {{"CUSTOMER", "CustNo", "U", 3, 3, 0},
                      {"CUSTOMER", "Name", "A", 10, 6, 0},
                      {"CUSTOMER", "Balance", "M", 4, 16, 0},
                      {"NOTES", "Note", "A", 10, 3, 0},
                      {"NOTES", "Status", "W", 2, 1, 0}};
    forge::MapRow customer;
    customer.table = "CUSTOMER";
    customer.key_index = "CUSTIDX";
    customer.data_files[0] = "CUSTOMER";
    customer.hierarchy = "Top Level";
    customer.index_field = index_field;
    forge::MapRow notes_row;
    notes_row.table = "NOTES";
    notes_row.data_files[0] = "NOTESF";
    notes_row.hierarchy = "Mid-Level";
    notes_row.starting_status = 1;
    notes_row.ending_status = 1;
    // Write reaches the customer row as map[0], so it has to stay first.
    catalog.map = {customer, notes_row};
    catalog.keys = {{"CUSTIDX", "Customer number", key_type, 1, 999999, 3, 5000, 9000}};
    catalog.indexes = {{"CUSTOMER", "PrimaryKey", "CustNo", true, false, false},
                       {"CUSTOMER", "ByName", "Name", false, false, true}};
  }

  // Customers 1, 2, ... `count` (named CUST1, ...), record k holding customer k.
  void SetCustomers(int count) {
    // Customers, index and last record number are replaced together, so each entry leads to its
    // own customer; a count of 0 leaves both lists empty.
    customers.clear();
    index.clear();
    for (int i = 1; i <= count; ++i) {
      customers.push_back({i, "CUST" + std::to_string(i), i});
      index.push_back({i, i});
    }
    customer_last_record = count;
  }

  void Write(forge::InstallationWriter& writer) {
    using engine::BigEndianBytes;
    // The constructor copied the defaults into the catalog, so values a test sets afterwards reach
    // it only through these two assignments.
    catalog.map[0].index_field = index_field;
    catalog.keys[0].data_type = key_type;
    forge::DataFileWriter data("DATA:CU01DR", writer.directory());
    auto customer_file = data.AddFile({"CUSTOMER", 'L', 20, customer_last_record});
    std::vector<std::string> records;
    for (const Customer& c : customers) {
      std::string name = c.name;
      // Pads a short name with spaces and cuts a long one, so the record stays 2 + 3 + 10 + 4 + 1
      // = 20 bytes.
      name.resize(10, ' ');
      records.push_back(BigEndianBytes(1, 2) + BigEndianBytes(c.number, 3) + name + BigEndianBytes(c.cents, 4) + "x");
    }
    std::vector<forge::LiveRecord> live;
    for (std::size_t i = 0; i < records.size() && static_cast<std::int32_t>(i) < customer_last_record; ++i) {
      live.push_back({static_cast<std::int32_t>(i + 1), records[i]});
    }
    data.BuildLFile(customer_file, live, {});
    forge::IndexOptions options;
    // Must match the 3 bytes each key is encoded in below.
    options.key_length = 3;
    options.duplicate_keys = duplicate_keys;
    forge::IndexWriter index_writer(options);
    for (auto [key, record] : index) index_writer.Add(BigEndianBytes(key, 3), record);
    std::int32_t index_nodes = 0;
    // The index file's record length and last record are known only once the index is finished, so
    // this precedes AddIndexFile.
    forge::BuiltIndex built = index_writer.Finish();
    index_nodes = built.last_record;
    data.AddIndexFile({"CUSTIDX", 'I', built.record_length, index_nodes}, built);

    // The last record number counts deleted notes too: 4 for the default list.
    auto notes_file = data.AddFile({"NOTESF", 'L', 16, static_cast<std::int32_t>(notes.size())});
    std::vector<std::string> note_records;
    std::vector<std::int32_t> deleted;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      std::string text = notes[i].second;
      text.resize(10, ' ');
      note_records.push_back(BigEndianBytes(notes[i].first, 2) + text + "pad.");
    }
    std::vector<forge::LiveRecord> note_live;
    for (std::size_t i = 0; i < notes.size(); ++i) {
      // With the default notes, records 1 to 3 are live and record 4 is deleted.
      if (notes[i].first > 0) note_live.push_back({static_cast<std::int32_t>(i + 1), note_records[i]});
      else deleted.push_back(static_cast<std::int32_t>(i + 1));
    }
    data.BuildLFile(notes_file, note_live, deleted);
    forge::WriteShare(writer, {&data});
    forge::WriteCatalog(writer.home() / catalog::kCatalogFileName, catalog);
  }
};

}  // namespace kestrel::exporter
