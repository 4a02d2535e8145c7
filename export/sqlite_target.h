// The SQLite target: one database file (or one in memory), built from the
// target schema, written through one prepared INSERT per table on the thread
// that opened it. Indexes that cannot refuse a row (not unique) are dropped
// while a table loads and built again once it is complete, which gives the
// same index for a fraction of the time. The key and a unique index refuse a
// row as it is saved; a row whose rowid key is empty is refused before, as
// SQLite would number it itself.
//
// Built aside, the file is made as FILE.partial in the chosen file's folder
// and renamed over the chosen file by PutInPlace.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "catalog/database.h"
#include "export/target.h"

namespace kestrel::exporter {

class SqliteTarget : public Target {
 public:
  // `database` holds the schema; `chosen` is the file it takes the place
  // of when `aside` (the database being at `chosen` + ".partial").
  SqliteTarget(std::unique_ptr<catalog::Database> database, std::filesystem::path chosen, bool aside);
  ~SqliteTarget() override;

  std::unique_ptr<TableLoad> BeginTable(const std::string& table, const LoadOptions& options) override;
  std::int64_t InsertExportRow(const ExportTableRow& row) override;
  void UpdateExportRow(std::int64_t id, const ExportTableRow& row) override;
  int concurrent_streams() const override { return 0; }
  void Close() override;
  bool built_aside() const override { return aside_; }
  std::string built_in() const override;
  std::string PutInPlace() override;

  catalog::Database& database() { return *database_; }

 private:
  std::unique_ptr<catalog::Database> database_;
  std::filesystem::path chosen_;
  bool aside_;
};

}  // namespace kestrel::exporter
