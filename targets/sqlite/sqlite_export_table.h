// The export table (export/export_table.h) in a SQLite target: a table
// kestrel_export with the columns that header lists, SQLite types, one row
// per table tried, found again by its rowid.
#pragma once

#include <cstdint>

#include "catalog/database.h"
#include "export/export_table.h"

namespace kestrel::sqlite {

// Creates the table in `target`.
void CreateExportTable(catalog::Database& target);
// Writes `row` as a new row; its rowid.
std::int64_t InsertExportRow(catalog::Database& target, const exporter::ExportTableRow& row);
// Writes `row` over the row `rowid`.
void UpdateExportRow(catalog::Database& target, std::int64_t rowid, const exporter::ExportTableRow& row);

}  // namespace kestrel::sqlite
