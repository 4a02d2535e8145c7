/*
 * Keeps the log of an export inside the SQLite file itself. InsertExportRow adds a row and hands
 * back its rowid, with which UpdateExportRow can later overwrite every column of that row. Both
 * fill their parameters through one Bind, so kColumns, the UPDATE's numbering and Bind must agree
 * on order: a column added to one has to be added to the rest and to CreateExportTable.
 */
#include "targets/sqlite/sqlite_export_table.h"

namespace kestrel::sqlite {

namespace {

constexpr const char* kColumns =
    "table_name, status, message, rows_read, rows_written, rows_refused, rows_left_out, rows_not_written, "
    "range_start, range_end, started_utc, ended_utc, tool_version, installation, rows_kept, kept_from_utc";

void Bind(catalog::Statement& s, const exporter::ExportTableRow& row) {
  s.Bind(1, row.table);
  s.Bind(2, row.status);
  s.Bind(3, row.message);
  s.BindInt(4, row.read);
  s.BindInt(5, row.written);
  s.BindInt(6, row.refused);
  s.BindInt(7, row.left_out);
  s.BindInt(8, row.not_written);
  // An absent bound is stored as NULL, so that it differs from a range that starts at 0.
  s.Bind(9, row.range_start ? catalog::Value{*row.range_start} : catalog::Value{});
  s.Bind(10, row.range_end ? catalog::Value{*row.range_end} : catalog::Value{});
  s.Bind(11, row.started_utc);
  s.Bind(12, row.ended_utc.empty() ? catalog::Value{} : catalog::Value{row.ended_utc});
  s.Bind(13, row.tool_version);
  s.Bind(14, row.installation);
  s.BindInt(15, row.kept);
  s.Bind(16, row.kept_from_utc.empty() ? catalog::Value{} : catalog::Value{row.kept_from_utc});
}

}  // namespace

void CreateExportTable(catalog::Database& target) {
  target.Execute(
      "CREATE TABLE kestrel_export (table_name TEXT NOT NULL, status TEXT NOT NULL, message TEXT, "
      "rows_read INTEGER, rows_written INTEGER, rows_refused INTEGER, rows_left_out INTEGER, rows_not_written INTEGER, "
      "range_start INTEGER, range_end INTEGER, started_utc TEXT, ended_utc TEXT, tool_version TEXT, installation TEXT, "
      "rows_kept INTEGER, kept_from_utc TEXT)");
}

std::int64_t InsertExportRow(catalog::Database& target, const exporter::ExportTableRow& row) {
  auto s = target.Prepare(std::string("INSERT INTO kestrel_export (") + kColumns +
                          ") VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)");
  Bind(s, row);
  s.Step();
  // last_insert_rowid belongs to the connection, so it is read before anything else can insert
  // through it.
  auto id = target.Prepare("SELECT last_insert_rowid()");
  id.Step();
  return catalog::AsInteger(id.Column(0)).value_or(0);
}

void UpdateExportRow(catalog::Database& target, std::int64_t rowid, const exporter::ExportTableRow& row) {
  auto s = target.Prepare(
      "UPDATE kestrel_export SET table_name = ?1, status = ?2, message = ?3, rows_read = ?4, rows_written = ?5, "
      "rows_refused = ?6, rows_left_out = ?7, rows_not_written = ?8, range_start = ?9, range_end = ?10, "
      "started_utc = ?11, ended_utc = ?12, tool_version = ?13, installation = ?14, rows_kept = ?15, "
      "kept_from_utc = ?16 WHERE rowid = ?17");
  Bind(s, row);
  // Bind fills ?1 to ?16, which leaves 17 for the key. A rowid that matches no row changes nothing
  // and raises no error.
  s.BindInt(17, rowid);
  s.Step();
}

}  // namespace kestrel::sqlite
