// The bookkeeping of the export table (export_table.h) for a run: each
// table's row written as its transfer begins ("in progress") and written
// over as it ends, through the target, whatever it is.
#pragma once

#include <string>

#include "export/table_report.h"
#include "export/target.h"

namespace kestrel::exporter {

class ExportTableLog {
 public:
  // `installation`: the installation read, as the rows name it.
  ExportTableLog(Target& target, std::string installation)
      : target_(target), installation_(std::move(installation)) {}

  // The table's transfer begins: its row says "in progress", and its start
  // time is set. Throws TargetError when the target cannot take it.
  void Begin(TableReport& report);
  // The table's transfer ended as `report` says: its row written over, or
  // written now when it had none. Throws TargetError.
  void End(TableReport& report);

 private:
  ExportTableRow RowOf(const TableReport& report, const std::string& status) const;
  Target& target_;
  std::string installation_;
};

}  // namespace kestrel::exporter
