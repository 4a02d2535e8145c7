// What the transfer of one table is made from, gathered from the catalog
// before its first record is read: its files by name, how it is walked (by
// key within the key range, or by record number within the status range),
// its fields and the target column each goes into. A plan holds no engine
// object, so a walk on another engine (another thread) can follow it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "export/field_layout.h"
#include "export/key_packing.h"
#include "export/range_dialog.h"
#include "export/source_slots.h"

namespace kestrel::exporter {

struct TablePlan {
  std::string table;
  // The logical files by slot (source_slots.h), as the share names them
  // (Windows-1252); "" for none.
  PerSlot<std::string> files;
  bool keyed = false;
  // Walk by record number: the records whose status lies in this range.
  std::int32_t start_status = 0, end_status = 0;
  // Key walk: the key's definition row and the range it is walked in (the
  // table's own overrides, else the catalog's values).
  KeyDefinition key_definition;
  KeyRange range;
  std::vector<cInterface> fields;
  std::string key_column_name;  // IndexFieldinDataFile: a column with its own end test; "" for none
  bool invoice_detail = false;  // INVOICE_HISTORY_DETAIL: one row per invoice line
  bool supersedes = false;      // SUPERCEDES: entries of its key index joined in threes
  std::vector<std::string> notes;  // what gathering the plan found, for the table's report

  // The target column of each field among `columns` (without regard to
  // letter case), -1 where there is none.
  std::vector<int> FieldColumns(const std::vector<std::string>& columns) const;
  int ColumnOf(const std::vector<std::string>& columns, const std::string& name) const;
};

}  // namespace kestrel::exporter
