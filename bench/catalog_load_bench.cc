// The catalog's load time at the start: a catalog of 76 tables of 50 fields
// each (the panel's full 76 boxes), written once as an Access (Jet 4) file and
// once as SQLite, each read into memory as the start reads it. The SQLite
// load is the reference the Jet load is measured against, in the same run.
//
//   cmake --build build --target kestrel-catalog-load-bench
//   build/bench/kestrel-catalog-load-bench
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "catalog/catalog_loader.h"
#include "catalog/definition_catalog.h"
#include "forge/catalog_writer.h"

namespace {

using kestrel::forge::CatalogFormat;

constexpr int kTables = 76;
constexpr int kFieldsPerTable = 50;

kestrel::forge::CatalogSpec FullCatalog() {
  kestrel::forge::CatalogSpec spec;
  for (int t = 0; t < kTables; ++t) {
    const std::string table = "TABLE_" + std::to_string(t);
    const std::string key = "KEYFILE" + std::to_string(t);
    std::int64_t start = 1;
    for (int f = 0; f < kFieldsPerTable; ++f) {
      const std::int64_t length = f % 5 == 0 ? 4 : 10;
      spec.fields.push_back({table, "FIELD_" + std::to_string(f), f % 5 == 0 ? "U" : "A", length, start, 0});
      start += length;
    }
    kestrel::forge::MapRow map;
    map.table = table;
    map.key_index = key;
    map.data_files[0] = "DATA" + std::to_string(t);
    map.index_field = "FIELD_0";
    spec.map.push_back(map);
    spec.keys.push_back({key, "Key of " + table, "U", 1, 99999999, 4});
    spec.indexes.push_back({table, "PrimaryKey", "FIELD_0", true, false, false});
    spec.indexes.push_back({table, "ByName", "FIELD_1", false, false, false});
  }
  return spec;
}

std::filesystem::path CatalogFile(CatalogFormat format) {
  static const kestrel::forge::CatalogSpec spec = FullCatalog();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kestrel-catalog-load-bench";
  const std::filesystem::path file =
      dir / (format == CatalogFormat::kJet ? "jet" : "sqlite") / kestrel::catalog::kCatalogFileName;
  kestrel::forge::CatalogOptions options;
  options.format = format;
  kestrel::forge::WriteCatalog(file, spec, options);
  return file;
}

void Load(benchmark::State& state, CatalogFormat format) {
  const std::filesystem::path file = CatalogFile(format);
  for (auto _ : state) {
    auto memory = kestrel::catalog::LoadCatalog(file);
    benchmark::DoNotOptimize(memory);
  }
  state.counters["rows"] = kTables * (kFieldsPerTable + 1 + 1 + 2);
  state.counters["file_KiB"] = static_cast<double>(std::filesystem::file_size(file)) / 1024.0;
}

BENCHMARK_CAPTURE(Load, Sqlite, CatalogFormat::kSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Load, Jet, CatalogFormat::kJet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
