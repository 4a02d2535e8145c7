// The target database: created from the catalog with one table per table of
// KestrelFileDefinitions (columns in catalog order, typed by the field's type
// letter) and the indexes of LogicalIndex. No relations.
//
// A table's primary index is its PRIMARY KEY, declared in its CREATE TABLE
// under the catalog's index name (CONSTRAINT "PrimaryKey" PRIMARY KEY (...);
// SQLite names the index that holds it sqlite_autoindex_TABLE_1): one whole-
// number column in ascending order is the table's rowid (INTEGER PRIMARY KEY);
// any other key is held by an index of its own, as a unique index would be.
// The other indexes are CREATE INDEX "TABLE.INDEX".
//
//   letter  column (size)                letter  column (size)
//   A       Text(FieldLength), Memo >255 L       Text(3)
//   B, X    Text(1)                      m, M, W Currency
//   C       Text(even size from length)  P       Text(21)
//   D, J, R Date/Time                    Y       Text(4)
//   I, U    Single when FieldSpecifier>0, Z      Text(10)
//           else Long integer
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "engine/front_end.h"

namespace kestrel::exporter {

// The column of a field by its type letter (compared with letter case);
// nothing for a letter outside the map.
std::optional<catalog::FieldDef> ColumnFor(const std::string& field_name, const std::string& field_type,
                                           std::int64_t field_length, std::int64_t field_specifier);

// The size of a "C" column: FieldLength * 3 / 2 rounded half to even, made even.
int CompressedTextSize(std::int64_t field_length);

struct SchemaBuild {
  std::unique_ptr<catalog::Database> target;
  // Catalog rows that could not become a column or an index, one sentence each.
  std::vector<std::string> problems;
};

// The target file's page size, in bytes.
inline constexpr int kTargetPageSize = 16384;
int TargetPageSize();

// Deletes an existing file at `path` (the user confirmed the overwrite). When
// that fails shows "Could not Create file: " + path (critical) and returns false.
bool PrepareTargetFile(const std::filesystem::path& path, engine::FrontEnd& front_end);

// Creates the target at `path` (which must not exist) with every catalog
// table and index. A catalog row that cannot be built (a letter outside the
// map, a null name, a duplicate column, an index on a missing table or column)
// is left out and listed in `problems`; the rest is built.
// An empty `path` builds the schema in memory.
SchemaBuild BuildTargetDatabase(const std::filesystem::path& path, catalog::Database& catalog);

}  // namespace kestrel::exporter
