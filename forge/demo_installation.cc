// The orchestration of the demo installation: the families of tables in
// their order (demo_tables.h), then the configuration, the terminal map, the
// share and the catalog.
#include "forge/demo_installation.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "catalog/definition_catalog.h"
#include "forge/catalog_writer.h"
#include "forge/data_file_writer.h"
#include "forge/demo_tables.h"

namespace kestrel::forge {

// Compares names exactly; the reference holds as long as this installation's `tables` is left
// unchanged.
const DemoTable& DemoInstallation::Table(std::string_view name) const {
  for (const DemoTable& t : tables) {
    if (t.name == name) return t;
  }
  throw std::out_of_range("the demo has no table " + std::string(name));
}

DemoInstallation WriteDemoInstallation(const std::filesystem::path& dir, std::int64_t records, std::uint64_t seed,
                                       DemoRows rows, CatalogFormat catalog_format) {
  // Refused before the writer for `dir` is set up.
  if (records < 0 || records > kDemoMaxRecords) {
    throw std::invalid_argument("the demo's record count must lie between 0 and " + std::to_string(kDemoMaxRecords));
  }
  demo::Context c(dir, seed, rows == DemoRows::kCollect);
  demo::WriteMap(c);
  demo::WriteVendors(c);
  demo::WriteParts(c, records);
  demo::WriteCustomers(c);
  // Invoices pick from the customer numbers that WriteCustomers collects, so the customers must
  // come first; with an empty list the pick would have no valid range.
  demo::WriteInvoices(c);
  demo::WritePriceHistory(c);

  c.writer.WriteConfiguration();
  // No line names this computer: it runs as terminal "0".
  c.writer.WriteTerminalMap(
      "# Terminal map of the demo store\r\n10.0.0.21 T01,PRINTER1\r\n10.0.0.22 T02\r\nSTORE-WS3 T03,PRINTER2\r\n");
  // Borrowed pointers in the order the files were made; `c.files` keeps ownership and must outlive
  // the call.
  std::vector<const DataFileWriter*> files;
  for (const auto& f : c.files) files.push_back(f.get());
  WriteShare(c.writer, files);
  CatalogOptions catalog_options;
  catalog_options.format = catalog_format;
  // Comes after all table families, because each Layout adds its fields and indexes to
  // `c.catalog`. The options carry no marks, which a SQLite catalog would refuse.
  WriteCatalog(c.writer.home() / catalog::kCatalogFileName, c.catalog, catalog_options);

  DemoInstallation installation;
  installation.root = c.writer.root();
  installation.config = c.writer.config_path();
  installation.home = c.writer.home();
  installation.unc_root = c.writer.unc_root();
  // Moved rather than copied, since collected rows can be many; `c.tables` is not read again after
  // this.
  installation.tables = std::move(c.tables);
  return installation;
}

std::vector<std::string> DemoExportArguments(const DemoInstallation& demo, const std::filesystem::path& target) {
  return {"--config", demo.config.string(), "--home",  demo.home.string(), "--unc-root",
          demo.unc_root.string(), "export", "--all", "--target", target.string()};
}

}  // namespace kestrel::forge
