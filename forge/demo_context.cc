/*
 * Looks up expected tables by name, keeps the data files, and records each column and index twice,
 * as a catalog row and in the expected table. A row's size is checked against the columns that
 * Layout has added so far, so a table's layout must be declared before its first row.
 */
#include "forge/demo_context.h"

#include <stdexcept>
#include <utility>

namespace kestrel::forge::demo {

DemoTable& Context::Table(const std::string& name) {
  for (DemoTable& t : tables) {
    if (t.name == name) return t;
  }
  throw std::logic_error("demo: no table " + name);
}

DataFileWriter& Context::NewDataFile(const std::string& directory_path) {
  files.push_back(std::make_unique<DataFileWriter>(directory_path, kDemoDirectory));
  return *files.back();
}

void Context::Row(DemoTable& table, std::vector<Value> row) {
  // Checked even when rows are not collected, so a counts-only run finds the same mismatch.
  if (row.size() != table.columns.size()) throw std::logic_error("demo: a row of " + table.name + " has the wrong size");
  if (collect) table.rows.push_back(std::move(row));
}

void Layout::Field(const std::string& name, const std::string& type, std::int64_t length, std::int64_t start,
                   std::int64_t specifier) {
  c_.catalog.fields.push_back({table_.name, name, type, length, start, specifier});
  table_.columns.push_back(name);
}

void Layout::Index(const std::string& name, std::initializer_list<std::string> columns, bool primary, bool unique) {
  DemoIndex& index = table_.indexes.emplace_back(DemoIndex{name, primary || unique, primary, {}});
  for (const std::string& column : columns) {
    bool descending = column[0] == '-';
    // The expected index keeps the bare name; only the catalog row says descending.
    index.columns.push_back(descending ? column.substr(1) : column);
    c_.catalog.indexes.push_back({table_.name, name, index.columns.back(), primary, unique, descending});
  }
}

}  // namespace kestrel::forge::demo
