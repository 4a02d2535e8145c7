// The SQLite target's database: created from the target schema with one
// table per catalog table (columns in catalog order, typed by the field's
// type letter, export/column_types.h), its indexes, no relations, and the
// export table.
//
// A table's primary index is its PRIMARY KEY, declared in its CREATE TABLE
// under the catalog's index name (CONSTRAINT "PrimaryKey" PRIMARY KEY (...);
// SQLite names the index that holds it sqlite_autoindex_TABLE_1): one whole-
// number column in ascending order is the table's rowid (INTEGER PRIMARY KEY);
// any other key is held by an index of its own, as a unique index would be.
// The other indexes are CREATE INDEX "TABLE.INDEX".
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "engine/front_end.h"
#include "export/target_schema.h"

namespace kestrel::sqlite {

struct SchemaBuild {
  std::unique_ptr<catalog::Database> target;
  // Catalog rows that could not become a column or an index, one sentence each.
  std::vector<std::string> problems;
};

// The target file's page size, in bytes.
inline constexpr int kTargetPageSize = 16384;
int TargetPageSize();

// Sets the page cache of a connection that writes the target (each one:
// it is not kept in the file).
void LimitPageCache(catalog::Database& target);

// Deletes an existing file at `path` (the user confirmed the overwrite). When
// that fails shows "Could not Create file: " + path (critical) and returns false.
bool PrepareTargetFile(const std::filesystem::path& path, engine::FrontEnd& front_end);

// Creates the target at `path` (which must not exist) with every table and
// index of `schema`. A table or index that SQLite refuses is left out and
// listed in `problems`; the rest is built. An empty `path` builds the
// schema in memory. Throws catalog::DatabaseError when the file cannot be made.
SchemaBuild BuildTargetDatabase(const std::filesystem::path& path, const exporter::TargetSchema& schema);
// The same from the catalog, its description's problems listed first.
SchemaBuild BuildTargetDatabase(const std::filesystem::path& path, catalog::Database& catalog);

}  // namespace kestrel::sqlite
