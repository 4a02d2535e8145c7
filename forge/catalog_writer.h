// Writes a definition catalog MasterFileInformation.mdb from a description in
// code, with the tables and column places that catalog/definition_catalog.h
// documents. Rows keep the order given: it is their PrimaryKey order.
//
// Two formats: SQLite (the default), or an Access (Jet 4) file as at real
// installations, made by forge/jet_writer.h. The Jet catalog has the five
// tables of kCatalogSchemaSql with the same columns in the same order: IDs
// Long, names Text(50), descriptions Text(255), FieldType and DataType
// Text(1), Size and FieldSpecifier Integer, the other numbers Long,
// Description Memo, Primary, Unique and Descending Yes/No; each table has a
// primary index "PrimaryKey" on its ID column (KeyFile in
// LogicalIndexDefinition). A Jet catalog may carry lived-in marks: deleted and
// moved rows per table.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_loader.h"

#include "forge/jet_writer.h"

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

// The two formats a catalog file can have, as the catalog reader tells them apart.
using CatalogFormat = catalog::CatalogFormat;

// Lived-in marks of a Jet catalog, by catalog table name (catalog::kLogicalMap
// and the others). Deleted rows are rows of that table as
// CatalogJetDatabase lays them out; moved rows are 0-based row numbers.
using CatalogMarks = std::map<std::string, jet::LivedIn>;

struct CatalogOptions {
  CatalogFormat format = CatalogFormat::kSqlite;
  CatalogMarks marks;  // a Jet catalog's only
};

// Writes the catalog file, replacing an existing one. Marks for a table the
// catalog does not have, or for a SQLite catalog, are refused
// (std::invalid_argument).
void WriteCatalog(const std::filesystem::path& file, const CatalogSpec& contents, const CatalogOptions& options = {});

// The Jet catalog's tables for `contents`, with `marks`: what WriteCatalog writes
// in the Jet format. IDs count from 1 in the order given.
jet::Database CatalogJetDatabase(const CatalogSpec& contents, const CatalogMarks& marks = {});

}  // namespace kestrel::forge
