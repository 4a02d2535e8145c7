// The system tables every file carries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "forge/jet_writer.h"

namespace kestrel::forge::jet {

inline constexpr const char* kSystemObjects = "MSysObjects";

// MSysObjects (without rows), MSysACEs, MSysQueries, MSysRelationships.
std::vector<Table> SystemTables();

struct CatalogEntry {
  std::string name;
  std::uint32_t definition_page = 0;
  bool system = false;
};

// MSysObjects' rows: three containers (Databases, Tables, Relationships), then
// one row per table in the order given.
std::vector<Row> SystemObjectRows(const std::vector<CatalogEntry>& tables, DateTime created);

}  // namespace kestrel::forge::jet
