// Jet tables that show what the format holds, written by forge/jet_writer.h
// and read back by each reader's tests: every column type, tables over many
// pages and with long definitions, lived-in marks, a small catalog.
#pragma once

#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "forge/catalog_writer.h"
#include "forge/jet_writer.h"

namespace kestrel::testing {

namespace jet = forge::jet;
using jet::Bytes;
using jet::Currency;
using jet::MakeDateTime;
using jet::Null;
using jet::Type;

inline jet::Value Int(std::int64_t v) { return v; }
inline jet::Value Str(std::string v) { return v; }

// Every column type, values at their limits, NULLs, text that compresses and
// text that does not, Memo and OLE values in the row, in one long-value row
// and in chains.
inline jet::Table AllTypes() {
  jet::Table t;
  t.name = "AllTypes";
  t.columns = {{"Flag", Type::kYesNo},   {"Small", Type::kByte},    {"Count", Type::kInteger},
               {"Id", Type::kLong},      {"Price", Type::kCurrency}, {"Ratio", Type::kDouble},
               {"Stamp", Type::kDateTime}, {"Code", Type::kText, 10}, {"Name", Type::kText, 50},
               {"Raw", Type::kBinary, 16}, {"Notes", Type::kMemo},   {"Blob", Type::kOle}};
  t.indexes = {{"PrimaryKey", {{"Id"}}, true, true}, {"ByName", {{"Name", true}, {"Id"}}, false, false},
               {"ByCode", {{"Code"}}, false, true}};
  std::string thousand;
  for (int i = 0; thousand.size() < 1000; ++i) thousand += i % 50 == 49 ? "\n" : i % 7 == 0 ? "é" : "a";
  std::string chain_plain;  // 10000 characters with a euro sign: stored plain, a chain of 5 rows
  for (int i = 0; i < 10000; ++i) chain_plain += i % 100 == 0 ? "€" : std::string(1, static_cast<char>('a' + i % 26));
  std::string blob;
  for (int i = 0; i < 5000; ++i) blob += static_cast<char>(i % 251);
  t.rows = {
      {true, Int(0), Int(-32768), Int(INT32_MIN), Currency{-123456789}, -2.25, MakeDateTime(1999, 12, 31, 23, 59, 59),
       Str("A"), Str("CLIÉNT"), Bytes{"\x01\xFF\x7F"}, Str("short, in the row"), Bytes{std::string("\0\1\2", 3)}},
      {false, Int(255), Int(32767), Int(INT32_MAX), Currency{1234500}, 0.1, MakeDateTime(2004, 2, 29, 12, 0, 0),
       Str("5€"), Str("Ωmega – Ünïcode ½"), Bytes{"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x0F\x10"},
       Str(thousand), Bytes{blob}},
      {false, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}, Null{}},
      {true, Int(7), Int(1), Int(0), Currency{0}, 1e15, MakeDateTime(1899, 12, 30), Str(""),
       Str("tab\there \\ \"quoted\"\nand a new line"), Null{}, Str(std::string(3000, 'x')), Null{}},
      {false, Int(1), Int(-1), Int(42), Currency{5000}, 123456.789, MakeDateTime(2020, 1, 2, 3, 4, 5),
       Str("ABCDEFGHIJ"), Str(std::string(50, 'n')), Bytes{"\x10"}, Str(chain_plain), Bytes{std::string(4000, 'o')}},
      {true, Int(2), Int(2), Int(43), Currency{1}, 1.5, MakeDateTime(2038, 1, 19, 3, 14, 7), Str("CLIÉNT €"),
       Str("last"), Bytes{"\xFE"}, Str(std::string(62, 'i')), Bytes{std::string(64, 'b')}},
      {true, Int(3), Int(3), Int(44), Currency{-1}, -0.5, MakeDateTime(2001, 9, 9, 1, 46, 40), Str("Z"), Str("z"),
       Bytes{"\x01"}, Str(std::string(63, 'j')), Bytes{std::string(65, 'c')}},
  };
  return t;
}

inline jet::Table Empty() {
  jet::Table t;
  t.name = "Empty";
  t.columns = {{"A", Type::kLong}};
  return t;
}

// 120 columns with long names: a definition over several pages, its indexes
// on the last.
inline jet::Table Wide() {
  jet::Table t;
  t.name = "Wide";
  const Type types[] = {Type::kLong, Type::kText, Type::kYesNo, Type::kDouble};
  for (int i = 0; i < 120; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "Column_with_a_rather_long_name_%03d", i);
    const Type type = types[i % 4];
    t.columns.push_back({name, type, type == Type::kText ? 20 : 0});
  }
  for (int r = 0; r < 3; ++r) {
    jet::Row row;
    for (int i = 0; i < 120; ++i) {
      switch (i % 4) {
        case 0: row.push_back(Int(r * 1000 + i)); break;
        case 1: row.push_back((r + i) % 5 == 0 ? jet::Value{Null{}} : Str("r" + std::to_string(r) + "c" + std::to_string(i))); break;
        case 2: row.push_back((r + i) % 3 == 0); break;
        default: row.push_back(r + i / 4.0); break;
      }
    }
    t.rows.push_back(std::move(row));
  }
  t.indexes = {{"PrimaryKey", {{t.columns[0].name}}, true, true},
               {"Second", {{t.columns[119].name, true}, {t.columns[1].name}}, false, false},
               {"Third", {{t.columns[60].name}}, false, true}};
  return t;
}

inline jet::Table Counted(const std::string& name, int rows, int per_page) {
  jet::Table t;
  t.name = name;
  t.columns = {{"Id", Type::kLong}, {"Name", Type::kText, 40}, {"Qty", Type::kInteger}, {"Note", Type::kMemo}};
  t.indexes = {{"PrimaryKey", {{"Id"}}, true, true}};
  t.max_rows_per_page = per_page;
  for (int i = 0; i < rows; ++i) {
    char label[32];
    std::snprintf(label, sizeof label, "PART-%05d", i);
    t.rows.push_back({Int(i), Str(label), Int(i % 1000),
                      i % 100 == 0 ? jet::Value{Str(std::string(200, static_cast<char>('a' + i / 100 % 26)))} : Null{}});
  }
  return t;
}

// Deleted rows before the first, in the middle (with a long memo of its own)
// and after the last; moved rows from the first page and from later ones.
inline jet::Table Lived(int rows) {
  jet::Table t = Counted("Ledger", rows, 0);
  t.lived_in.deleted = {{0, {Int(9001), Str("GONE-1"), Int(1), Null{}}},
                        {static_cast<std::size_t>(rows / 2), {Int(9002), Str("GONE-2"), Int(2), Str(std::string(300, 'd'))}},
                        {static_cast<std::size_t>(rows), {Int(9003), Str("GONE-3"), Int(3), Null{}}}};
  t.lived_in.moved = {0, 1, static_cast<std::size_t>(rows * 3 / 4), static_cast<std::size_t>(rows - 1)};
  return t;
}

inline jet::Database Of(std::vector<jet::Table> tables) {
  jet::Database db;
  db.tables = std::move(tables);
  return db;
}


// The catalog of CatalogWriter: the five tables with the columns of
// kCatalogSchemaSql in its order, the rows given.
inline forge::CatalogSpec SmallCatalog() {
  forge::CatalogSpec contents;
  contents.fields = {{"PARTS_MASTER", "PART_ID", "U", 4, 1, 0},
                 {"PARTS_MASTER", "DESCRIPTION", "A", 30, 5, 2},
                 {"CLIÉNT", "NAME €", "A", 20, 1, std::nullopt},
                 {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
  forge::MapRow parts;
  parts.table = "PARTS_MASTER";
  parts.key_index = "PARTMSTX";
  parts.data_files = {"PARTMAST", std::nullopt, std::nullopt, std::nullopt};
  parts.index_field = "PART_ID";
  forge::MapRow client;
  client.table = "CLIÉNT";
  client.data_files = {"CUSTMAST", "CUSTADDR", "C3", "C4"};
  client.hierarchy = "Bottom Level";
  client.starting_status = 1;
  client.ending_status = 2;
  contents.map = {parts, client};
  contents.keys = {{"PARTMSTX", "Part ID", "U", 1, 99999999, 4, 5000, 9000},
               {"SUPERX", "Superseded part, € priced", std::nullopt, 0, std::nullopt, 30}};
  contents.indexes = {{"PARTS_MASTER", "PrimaryKey", "PART_ID", true, true, false},
                  {"PARTS_MASTER", "ByDescription", "DESCRIPTION", false, false, true}};
  return contents;
}

}  // namespace kestrel::testing
