#include "targets/sqlite/sqlite_schema.h"

#include <cstdlib>
#include <string>

#include "targets/sqlite/sqlite_export_table.h"

namespace kestrel::sqlite {

bool PrepareTargetFile(const std::filesystem::path& path, engine::FrontEnd& front_end) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) ec = std::make_error_code(std::errc::is_a_directory);
  else std::filesystem::remove(path, ec);
  if (!ec) return true;
  engine::Message message;
  message.text = "Could not Create file: " + path.string();
  message.icon = engine::MessageIcon::kCritical;
  front_end.ShowMessage(message);
  return false;
}

void LimitPageCache(catalog::Database& target) {
  // 4 MiB whatever the table's size: a larger cache fills up only in large
  // tables, so the export's memory would grow with the table, and it buys no
  // measurable speed.
  target.Execute("PRAGMA cache_size = -4096");
}

int TargetPageSize() {
  // For measuring the export against other page sizes (bench/): a power of
  // two from 512 to 65536 in KESTREL_BENCH_PAGE_SIZE.
  if (const char* bench = std::getenv("KESTREL_BENCH_PAGE_SIZE")) {
    const long size = std::strtol(bench, nullptr, 10);
    if (size >= 512 && size <= 65536 && (size & (size - 1)) == 0) return static_cast<int>(size);
  }
  return kTargetPageSize;
}

SchemaBuild BuildTargetDatabase(const std::filesystem::path& path, catalog::Database& catalog) {
  exporter::TargetSchema schema = exporter::DescribeTargetSchema(catalog);
  SchemaBuild build = BuildTargetDatabase(path, schema);
  build.problems.insert(build.problems.begin(), schema.problems.begin(), schema.problems.end());
  return build;
}

SchemaBuild BuildTargetDatabase(const std::filesystem::path& path, const exporter::TargetSchema& schema) {
  SchemaBuild build;
  // No path: the schema alone, in memory (for `schema`, which writes nothing).
  build.target = path.empty() ? catalog::Database::CreateInMemory() : catalog::Database::Create(path);
  catalog::Database& target = *build.target;
  // Pages of 16 KiB (set before the first table): fewer pages, levels and
  // page writes for the same rows than SQLite's 4 KiB.
  if (!path.empty()) target.Execute("PRAGMA page_size = " + std::to_string(TargetPageSize()));
  LimitPageCache(target);
  // CREATE INDEX sorts on this thread alone: each helper thread of SQLite's
  // sorter (PRAGMA threads) holds a page cache's worth of memory of its own,
  // so the export's memory would grow with the table (measured on 1,000,000
  // rows: 8 threads, 15% less time for the index builds, 33 MiB more).
  target.Begin();
  for (const catalog::TableDef& table : schema.tables) {
    try {
      target.AppendTableDef(table);
    } catch (const catalog::DatabaseError& e) {
      build.problems.push_back(table.name + ": table not created: " + e.description());
    }
  }
  for (const exporter::TargetIndex& made : schema.indexes) {
    if (made.index.primary) continue;  // the table's key, declared with the table
    try {
      target.AppendIndex(made.table, made.index);
    } catch (const catalog::DatabaseError& e) {
      build.problems.push_back(made.table + ": index " + made.index.name + " not created: " + e.description());
    }
  }
  CreateExportTable(target);
  target.Commit();
  return build;
}

}  // namespace kestrel::sqlite
