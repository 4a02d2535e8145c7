/*
 * Matches a plan's fields to column names by linear search: entry i of the result belongs to
 * fields[i], and the first of several columns differing only in case wins.
 */
#include "export/table_plan.h"

#include "platform/text_compare.h"

namespace kestrel::exporter {

int TablePlan::ColumnOf(const std::vector<std::string>& columns, const std::string& name) const {
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (platform::EqualNoCase(columns[i], name)) return static_cast<int>(i);
  }
  return -1;
}

std::vector<int> TablePlan::FieldColumns(const std::vector<std::string>& columns) const {
  std::vector<int> out;
  out.reserve(fields.size());
  for (const cInterface& field : fields) out.push_back(ColumnOf(columns, field.FieldName));
  return out;
}

}  // namespace kestrel::exporter
