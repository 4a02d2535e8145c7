/*
 * Walks a database description table by table and throws std::invalid_argument at the first broken
 * rule, so one call reports one problem. The set of table names lasts for the whole walk, while
 * column and index names get a fresh set per table and may recur in another table.
 */
#include "forge/jet_checks.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>
#include <string>

#include "forge/jet_text.h"

namespace kestrel::forge::jet {
namespace {

constexpr std::size_t kMaxNameLength = 64;
constexpr std::size_t kMaxColumns = 255;
constexpr int kMaxInRowSize = 255;
constexpr std::size_t kMaxIndexColumns = 10;
constexpr int kMaxRowsOnAPage = 255;

[[noreturn]] void Refuse(const std::string& where, const std::string& why) {
  throw std::invalid_argument("jet writer: " + where + ": " + why);
}

std::string Folded(const std::string& name) {
  std::string folded = name;
  std::transform(folded.begin(), folded.end(), folded.begin(), [](unsigned char c) { return std::tolower(c); });
  return folded;
}

// A name that is not empty, not too long, and not one already in `seen`
// (without regard to letter case).
void CheckName(const std::string& name, std::set<std::string>& seen, const std::string& where) {
  if (name.empty()) Refuse(where, "a name is empty");
  if (ToUcs2(name, where).size() > kMaxNameLength) Refuse(where, "the name " + name + " is longer than 64 characters");
  // Only the folded form goes into the set: after "Orders", the name "ORDERS" also folds to
  // "orders", so insert reports false and the name is refused.
  if (!seen.insert(Folded(name)).second) Refuse(where, "the name " + name + " is there twice");
}

void CheckColumns(const Table& table, const std::string& where) {
  if (table.columns.empty() || table.columns.size() > kMaxColumns) Refuse(where, "a table has 1 to 255 columns");
  std::set<std::string> names;
  for (const Column& column : table.columns) {
    CheckName(column.name, names, where);
    const bool sized = column.type == Type::kText || column.type == Type::kBinary;
    // EncodeRow holds Text cells to this size in UTF-16 units and Binary cells in bytes;
    // ColumnLength therefore gives Text of size 255 a length of 510 bytes.
    if (sized && (column.size < 1 || column.size > kMaxInRowSize)) {
      Refuse(where + ", column " + column.name, "the size must lie between 1 and 255");
    }
    if (!sized && column.size != 0) Refuse(where + ", column " + column.name, "only Text and Binary columns have a size");
  }
}

void CheckIndexes(const Table& table, const std::string& where) {
  std::set<std::string> names;
  int primaries = 0;
  for (const Index& index : table.indexes) {
    CheckName(index.name, names, where);
    const std::string at = where + ", index " + index.name;
    if (index.columns.empty() || index.columns.size() > kMaxIndexColumns) Refuse(at, "an index has 1 to 10 columns");
    for (const IndexColumn& column : index.columns) {
      // The match is exact, letter case included, unlike the duplicate test: an index on "id" does
      // not find a column "ID".
      auto found = std::find_if(table.columns.begin(), table.columns.end(),
                                [&](const Column& c) { return c.name == column.column; });
      if (found == table.columns.end()) Refuse(at, "no column " + column.column);
    }
    // The count rises only for a primary index, because && stops at false; a second one makes it 2
    // and is refused.
    if (index.primary && ++primaries > 1) Refuse(at, "a table has one primary index at most");
  }
}

}  // namespace

void CheckDescription(const Database& database) {
  std::set<std::string> tables;
  for (const Table& table : database.tables) {
    const std::string where = "table " + table.name;
    CheckName(table.name, tables, where);
    if (Folded(table.name).starts_with("msys")) Refuse(where, "names starting with MSys are the system tables'");
    CheckColumns(table, where);
    CheckIndexes(table, where);
    // 0 passes: DataPage turns a limit of 0 into 255.
    if (table.max_rows_per_page < 0 || table.max_rows_per_page > kMaxRowsOnAPage) {
      Refuse(where, "max_rows_per_page must lie between 0 and 255");
    }
  }
}

}  // namespace kestrel::forge::jet
