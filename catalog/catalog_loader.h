// The definition catalog is read once, at the start, into a database in
// memory: the file itself is only read, never written, so several runs on
// one catalog never change each other's key-range overrides, and a catalog
// that the user may only read is enough.
//
// The file is a Jet 3 or Jet 4 database made with Access, as installations
// have it, or a SQLite database with the same tables. The copy in memory
// holds the five tables of the catalog (definition_catalog.h) under their own
// names, their columns in the file's order with the file's names, every text
// compared without regard to letter case (as Jet compares), and each table's
// "PrimaryKey" index with the file's columns and directions.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>

#include "catalog/database.h"

namespace kestrel::catalog {

// A catalog that cannot be used: not a database, damaged, or without a table
// or column the system reads. The text names the file and what is wrong.
class CatalogError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class CatalogFormat { kJet, kSqlite };

// The format of `file` by its first bytes; throws CatalogError for anything
// else (or a file that cannot be read).
CatalogFormat DetectCatalogFormat(const std::filesystem::path& file);

// Reads `file` into a new database in memory. Throws CatalogError.
std::unique_ptr<Database> LoadCatalog(const std::filesystem::path& file);

}  // namespace kestrel::catalog
