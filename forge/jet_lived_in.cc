/*
 * Merges a table's rows with its deleted and moved marks into one storage order, and derives from
 * that a list with deleted rows included and moved rows last. The entries point into the table,
 * which must outlive them unchanged.
 */
#include "forge/jet_lived_in.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace kestrel::forge::jet {
namespace {

[[noreturn]] void Refuse(const Table& table, const std::string& why) {
  throw std::invalid_argument("jet writer: table " + table.name + ": " + why);
}

}  // namespace

std::vector<StoredRow> StorageOrder(const Table& table) {
  const LivedIn& marks = table.lived_in;
  std::vector<bool> moved(table.rows.size(), false);
  for (std::size_t row : marks.moved) {
    if (row >= table.rows.size()) Refuse(table, "moved row " + std::to_string(row) + " is not a row of the table");
    if (moved[row]) Refuse(table, "row " + std::to_string(row) + " is moved twice");
    moved[row] = true;
  }
  for (const DeletedRow& deleted : marks.deleted) {
    if (deleted.before > table.rows.size()) {
      Refuse(table, "a deleted row before row " + std::to_string(deleted.before) + ", past the last row");
    }
  }

  std::vector<StoredRow> order;
  // Runs one step past the last row, so that deleted rows whose `before` equals the row count come
  // last.
  for (std::size_t i = 0; i <= table.rows.size(); ++i) {
    for (const DeletedRow& deleted : marks.deleted) {
      if (deleted.before == i) order.push_back({StoredRow::kDeleted, &deleted.row});
    }
    if (i < table.rows.size()) order.push_back({moved[i] ? StoredRow::kMoved : StoredRow::kLive, &table.rows[i]});
  }
  return order;
}

const std::vector<Row>& VisibleRows(const Table& table) { return table.rows; }

std::vector<Row> RowsReadWithFlagsReversed(const Table& table) {
  std::vector<Row> rows;
  // With rows A and B, A moved and D deleted before row 1, the order is A, D, B and the result D,
  // B, A. StorageOrder also refuses bad moved numbers before they index table.rows below.
  for (const StoredRow& stored : StorageOrder(table)) {
    if (stored.kind != StoredRow::kMoved) rows.push_back(*stored.row);
  }
  for (std::size_t row : table.lived_in.moved) rows.push_back(table.rows[row]);
  return rows;
}

}  // namespace kestrel::forge::jet
