/*
 * Copies a table's report into an export row and hands it to the target. Begin leaves the row's
 * handle in the report, where End finds it to overwrite that row.
 */
#include "export/export_table_log.h"

#include "export/export_table.h"
#include "kestrel/version.h"

namespace kestrel::exporter {

ExportTableRow ExportTableLog::RowOf(const TableReport& report, const std::string& status) const {
  ExportTableRow row;
  row.table = report.table;
  row.status = status;
  row.message = report.error;
  row.read = report.read;
  row.written = report.written;
  row.refused = report.refused;
  row.left_out = report.left_out;
  row.not_written = report.not_written;
  row.range_start = report.range_start;
  row.range_end = report.range_end;
  // Without a Begin the start time is empty, and the row gets the present moment instead.
  row.started_utc = report.started_utc.empty() ? UtcNow() : report.started_utc;
  row.tool_version = kVersionText;
  row.installation = installation_;
  row.kept = report.kept;
  row.kept_from_utc = report.kept_from_utc;
  return row;
}

void ExportTableLog::Begin(TableReport& report) {
  report.started_utc = UtcNow();
  report.export_row = target_.InsertExportRow(RowOf(report, "in progress"));
}

void ExportTableLog::End(TableReport& report) {
  ExportTableRow row = RowOf(report, OutcomeText(report.outcome));
  row.ended_utc = UtcNow();
  // 0 stands for no row yet; the report keeps the new handle for later updates.
  if (report.export_row == 0) report.export_row = target_.InsertExportRow(row);
  else target_.UpdateExportRow(report.export_row, row);
}

}  // namespace kestrel::exporter
