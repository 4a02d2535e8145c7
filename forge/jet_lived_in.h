// Where a table's rows go when it has been lived in: the order of its entries
// on its data pages.
#pragma once

#include <cstddef>
#include <vector>

#include "forge/jet_writer.h"

namespace kestrel::forge::jet {

struct StoredRow {
  enum Kind { kLive, kDeleted, kMoved };  // kMoved: only the pointer to the row's new home
  Kind kind = kLive;
  const Row* row = nullptr;
};

// The entries of the table's data pages before the overflow pages, in order:
// each deleted row just before the live row it names (in the order given),
// every live row in its place. Refuses marks that name no row, or a row twice.
std::vector<StoredRow> StorageOrder(const Table& table);

}  // namespace kestrel::forge::jet
