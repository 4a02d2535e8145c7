/*
 * Writes a definition catalog in one of two formats, replacing the file. The Jet branch builds the
 * whole database in memory and hands it to the Jet writer; the SQLite branch creates the schema
 * and inserts the rows in one transaction. Where a table has a numeric ID, it is counted from 1 in
 * the order given.
 */
#include "forge/catalog_writer.h"

#include <stdexcept>

#include "catalog/database.h"
#include "catalog/definition_catalog.h"

namespace kestrel::forge {

namespace {

catalog::Value Of(const std::optional<std::string>& v) { return v ? catalog::Value{*v} : catalog::Value{}; }
catalog::Value Of(const std::optional<std::int64_t>& v) { return v ? catalog::Value{*v} : catalog::Value{}; }
catalog::Value Of(const std::string& v) { return catalog::Value{v}; }
catalog::Value Of(std::int64_t v) { return catalog::Value{v}; }
// True is stored as -1, the value Access uses for Yes, and false as 0.
catalog::Value Of(bool v) { return catalog::Value{std::int64_t{v ? -1 : 0}}; }

template <typename... Values>
void Insert(catalog::Statement& statement, const Values&... values) {
  // The comma fold runs left to right, so the first value binds to ?1, the second to ?2 and so on;
  // arguments must follow the column order.
  int i = 0;
  (statement.Bind(++i, Of(values)), ...);
  statement.Step();
  statement.Reset();
}

}  // namespace

void WriteCatalog(const std::filesystem::path& file, const CatalogSpec& contents, const CatalogOptions& options) {
  if (options.format == CatalogFormat::kJet) {
    // Built before the old file is removed, so refused marks leave that file in place.
    const jet::Database database = CatalogJetDatabase(contents, options.marks);
    std::filesystem::remove(file);
    jet::WriteDatabase(file, database);
    return;
  }
  // Checked before the disk is touched.
  if (!options.marks.empty()) throw std::invalid_argument("catalog writer: lived-in marks need the Jet format");
  std::filesystem::create_directories(file.parent_path());
  std::filesystem::remove(file);
  auto db = catalog::Database::Create(file);
  db->Execute(catalog::kCatalogSchemaSql);
  db->Begin();
  {
    auto s = db->Prepare("INSERT INTO KestrelFileDefinitions VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, NULL)");
    std::int64_t id = 0;
    for (const FieldRow& r : contents.fields) Insert(s, ++id, r.table, r.field, r.type, r.length, r.start, r.specifier);
  }
  {
    auto s = db->Prepare("INSERT INTO LogicalMap VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    std::int64_t id = 0;
    for (const MapRow& r : contents.map) {
      Insert(s, ++id, r.table, r.key_index, r.data_files[0], r.data_files[1], r.data_files[2], r.data_files[3],
             r.hierarchy, r.starting_status, r.ending_status, r.index_field);
    }
  }
  {
    auto s = db->Prepare("INSERT INTO LogicalIndexDefinition VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    for (const KeyRow& r : contents.keys) {
      Insert(s, r.key_file, r.description, r.data_type, r.start, r.end, r.size, r.override_end, r.override_start);
    }
  }
  {
    auto s = db->Prepare("INSERT INTO LogicalIndex VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    std::int64_t id = 0;
    for (const IndexRow& r : contents.indexes) Insert(s, ++id, r.table, r.index, r.field, r.primary, r.unique, r.descending);
  }
  db->Commit();
}

}  // namespace kestrel::forge
