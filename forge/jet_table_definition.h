// A table's definition: its columns, indexes and the places of its usage maps,
// over as many definition pages as it needs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forge/jet_format.h"
#include "forge/jet_writer.h"

namespace kestrel::forge::jet {

struct IndexPlaces {
  std::uint32_t root = 0;  // the index's first page
  RowPlace map;            // its usage map
};

struct LongValueMaps {
  std::size_t column = 0;
  RowPlace used, free;
};

struct DefinitionPlaces {
  RowPlace used_pages, free_pages;         // the table's data pages
  std::vector<IndexPlaces> indexes;        // one per index, in index order
  std::vector<LongValueMaps> long_values;  // one per Memo and OLE column, in column order
};

// The definition, as it runs from byte 8 of its first page on.
std::string TableDefinition(const Table& table, bool system, const DefinitionPlaces& places);
std::size_t DefinitionPageCount(std::size_t definition_size);
// The definition pages, one per page number, each pointing to the next.
std::vector<std::string> DefinitionPages(const std::string& definition, const std::vector<std::uint32_t>& numbers);

}  // namespace kestrel::forge::jet
