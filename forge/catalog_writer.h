// Writes a definition catalog MasterFileInformation.mdb from a description in
// code, with the tables and column places that catalog/definition_catalog.h
// documents. Rows keep the order given: it is their PrimaryKey order.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::forge {

struct FieldRow {
  std::optional<std::string> table, field, type;
  std::optional<std::int64_t> length, start, specifier;
};

struct MapRow {
  std::optional<std::string> table;
  std::optional<std::string> key_index;                 // LogicalIndex
  std::array<std::optional<std::string>, 4> data_files;  // DataFile1 to DataFile4
  std::string hierarchy = "Top Level";
  std::optional<std::int64_t> starting_status, ending_status;
  std::optional<std::string> index_field;               // IndexFieldinDataFile
};

struct KeyRow {
  std::string key_file;
  std::string description;
  std::optional<std::string> data_type;
  std::optional<std::int64_t> start, end, size;
  std::int64_t override_start = 0, override_end = 0;
};

struct IndexRow {
  std::string table, index, field;
  bool primary = false, unique = false, descending = false;
};

struct CatalogSpec {
  std::vector<FieldRow> fields;
  std::vector<MapRow> map;
  std::vector<KeyRow> keys;
  std::vector<IndexRow> indexes;
};

// Writes the catalog file, replacing an existing one.
void WriteCatalog(const std::filesystem::path& file, const CatalogSpec& spec);

}  // namespace kestrel::forge
