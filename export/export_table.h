// The table `kestrel_export` that every target holds: one row per catalog
// table the run tried, written when its transfer begins ("in progress") and
// again when it ends, so that whatever stops a run, the target says how far
// each table came. A target is a complete export when every row says
// "complete":
//
//   SELECT count(*) = 0 FROM kestrel_export WHERE status <> 'complete'
//
// Columns:
//
//   table_name        the catalog table (the target table's name)
//   status            in progress, complete, cancelled, stopped by an error,
//                     not read, kept (the table could not be read whole:
//                     the previous export's rows of it are kept)
//   message           why it stopped or was not read; empty otherwise
//   rows_read         records (or invoice lines) read, the record that ended
//                     a key walk at the range end not counted
//   rows_written      rows committed to the target
//   rows_refused      rows a unique or primary index refused
//   rows_left_out     records outside the status range, invoices without
//                     lines or skipped as damaged
//   rows_not_written  rows read and not written for another reason (a batch
//                     that could not be committed, a row that failed)
//   range_start       the key range walked (null for a walk by record number)
//   range_end
//   started_utc       when its transfer began and ended, ISO 8601, UTC
//   ended_utc
//   tool_version      this program's version
//   installation      the installation read: server and directory
//   rows_kept         a kept table: the previous export's rows kept (its
//                     own figures above say what this run read); else 0
//   kept_from_utc     a kept table: when those rows were exported
//
// rows_read = rows_written + rows_refused + rows_left_out + rows_not_written.
//
// Each target keeps the table in its own way (targets/sqlite, targets/postgres);
// no catalog table may be named so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>


namespace kestrel::exporter {

inline constexpr const char* kExportTable = "kestrel_export";

struct ExportTableRow {
  std::string table;
  std::string status;
  std::string message;
  std::int64_t read = 0, written = 0, refused = 0, left_out = 0, not_written = 0;
  std::optional<std::int64_t> range_start, range_end;
  std::string started_utc, ended_utc;
  std::string tool_version;
  std::string installation;
  std::int64_t kept = 0;
  std::string kept_from_utc;  // empty for none
};

// Now as ISO 8601 text in UTC, to the second: 2026-12-18T22:22:44Z.
std::string UtcNow();

}  // namespace kestrel::exporter
