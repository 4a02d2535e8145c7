/*
 * Loads the definition catalog into memory and zeroes the key-range overrides in a record set.
 */
#include "catalog/definition_catalog.h"

#include "catalog/catalog_loader.h"

namespace kestrel::catalog {

std::unique_ptr<Database> OpenCatalog(const std::filesystem::path& home) {
  return LoadCatalog(home / kCatalogFileName);
}

// Moves the caller's cursor and leaves it at EOF, so reposition it before reading a field.
void ClearOverrides(RecordSet& index_definitions) {
  for (index_definitions.MoveFirst(); !index_definitions.EOF_(); index_definitions.MoveNext()) {
    index_definitions.Edit();
    index_definitions.SetField("overrideStart", std::int64_t{0});
    index_definitions.SetField("overrideEnd", std::int64_t{0});
    index_definitions.Update();
  }
}

}  // namespace kestrel::catalog
