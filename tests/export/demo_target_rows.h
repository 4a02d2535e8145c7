// The demo's rows checked in a SQLite target: the target opened with SQLite
// itself and read back value for value, storage class included, against the
// rows the demo writer says it stored.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/database.h"
#include "forge/demo_installation.h"

namespace kestrel::testing {

using catalog::Value;
using Rows = std::vector<std::vector<Value>>;

// A value with its storage class, as typeof() names it.
inline std::string Describe(const Value& v) {
  if (std::holds_alternative<std::monostate>(v)) return "null";
  if (const auto* i = std::get_if<std::int64_t>(&v)) return "integer " + std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) {
    char text[40];
    std::snprintf(text, sizeof text, "real %.17g", *d);
    return text;
  }
  return "text \"" + std::get<std::string>(v) + "\"";
}

// The target opened with SQLite itself, read-only.
class Target {
 public:
  explicit Target(const std::filesystem::path& path) {
    if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot open " << path << ": " << sqlite3_errmsg(db_);
    }
  }
  ~Target() { sqlite3_close(db_); }
  Target(const Target&) = delete;
  Target& operator=(const Target&) = delete;

  // Every row in the order it was written; each value of its storage class.
  Rows Query(const std::string& sql) {
    Rows rows;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db_);
      return rows;
    }
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::vector<Value> row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER:
            row.emplace_back(static_cast<std::int64_t>(sqlite3_column_int64(stmt, i)));
            break;
          case SQLITE_FLOAT:
            row.emplace_back(sqlite3_column_double(stmt, i));
            break;
          case SQLITE_NULL:
            row.emplace_back();
            break;
          case SQLITE_TEXT:
            row.emplace_back(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i)),
                                         static_cast<std::size_t>(sqlite3_column_bytes(stmt, i))));
            break;
          default:
            row.emplace_back(std::string("(blob)"));
        }
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(stmt);
    return rows;
  }
  // Every row, by the table's key (then as written, for a table without one).
  Rows RowsOf(const std::string& table) {
    std::string order;
    for (const std::string& column : KeyOf(table)) order += "\"" + column + "\", ";
    return Query("SELECT * FROM \"" + table + "\" ORDER BY " + order + "rowid");
  }
  // The columns of the table's PRIMARY KEY, in key order.
  std::vector<std::string> KeyOf(const std::string& table) {
    std::vector<std::string> names;
    for (const auto& row : Query("SELECT name FROM pragma_table_info('" + table + "') WHERE pk > 0 ORDER BY pk"))
      names.push_back(std::get<std::string>(row[0]));
    return names;
  }
  std::vector<std::string> ColumnsOf(const std::string& table) {
    std::vector<std::string> names;
    for (const auto& row : Query("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid"))
      names.push_back(std::get<std::string>(row[0]));
    return names;
  }
  // SQLite index name ("TABLE.INDEX") -> unique, the key's own index left out.
  std::map<std::string, bool> IndexesOf(const std::string& table) {
    std::map<std::string, bool> indexes;
    for (const auto& row :
         Query("SELECT name, \"unique\" FROM pragma_index_list('" + table + "') WHERE origin <> 'pk'"))
      indexes[std::get<std::string>(row[0])] = std::get<std::int64_t>(row[1]) != 0;
    return indexes;
  }

 private:
  sqlite3* db_ = nullptr;
};

// The demo's key of `table`; none for a table without one.
inline std::vector<std::string> KeyOf(const forge::DemoTable& table) {
  for (const forge::DemoIndex& index : table.indexes) {
    if (index.primary) return index.columns;
  }
  return {};
}

// `expected`'s rows (in transfer order) against `actual`, read by the key:
// the rows of a transfer in key order come out in the same order.
inline ::testing::AssertionResult SameRows(forge::DemoTable expected, const Rows& actual) {
  std::vector<std::size_t> key;
  for (const std::string& column : KeyOf(expected)) {
    key.push_back(static_cast<std::size_t>(
        std::find(expected.columns.begin(), expected.columns.end(), column) - expected.columns.begin()));
  }
  std::stable_sort(expected.rows.begin(), expected.rows.end(), [&](const auto& a, const auto& b) {
    for (std::size_t c : key) {
      if (a[c] != b[c]) return a[c] < b[c];
    }
    return false;
  });
  std::ostringstream out;
  int differences = 0;
  if (actual.size() != expected.rows.size()) {
    out << "\n  " << actual.size() << " rows, expected " << expected.rows.size();
    ++differences;
  }
  for (std::size_t r = 0; r < std::min(actual.size(), expected.rows.size()) && differences < 12; ++r) {
    if (actual[r].size() != expected.columns.size()) {
      out << "\n  row " << r + 1 << ": " << actual[r].size() << " columns";
      ++differences;
      continue;
    }
    for (std::size_t c = 0; c < expected.columns.size() && differences < 12; ++c) {
      if (actual[r][c] == expected.rows[r][c]) continue;
      out << "\n  row " << r + 1 << " (" << Describe(expected.rows[r][0]) << ", " << Describe(expected.rows[r][1])
          << ", " << Describe(expected.rows[r][2]) << ") " << expected.columns[c] << ": "
          << Describe(actual[r][c]) << ", expected " << Describe(expected.rows[r][c]);
      ++differences;
    }
  }
  if (differences == 0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << expected.name << " differs:" << out.str();
}


}  // namespace kestrel::testing
