// A table row as Jet 4 stores it, and where each column lives in it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "forge/jet_writer.h"

namespace kestrel::forge::jet {

bool IsFixedLength(Type type);  // Yes/No included: it lives in the null mask
bool IsLongValue(Type type);    // Memo and OLE
// Bytes in the table definition's column length: 0 for Memo and OLE.
std::size_t ColumnLength(const Column& column);

struct ColumnPlace {
  bool fixed = false;
  std::size_t fixed_offset = 0;  // fixed columns: from the start of the fixed area
  std::size_t var_index = 0;     // variable-length columns: their place among them
};

struct RowLayout {
  std::vector<ColumnPlace> places;  // one per column, in column order
  std::size_t fixed_size = 0;
  std::size_t var_count = 0;
};

RowLayout LayoutOf(const std::vector<Column>& columns);

// Gives the bytes a Memo or OLE cell holds in the row (the 12-byte field, and
// the value itself when it stays in the row) from the column's number and the
// value's stored bytes.
using LongValueSink = std::function<std::string(std::size_t column, std::string stored)>;

// The row's bytes. `where` names the row in messages ("table T, row 3").
std::string EncodeRow(const std::vector<Column>& columns, const RowLayout& layout, const Row& row,
                      const LongValueSink& long_values, std::string_view where);

}  // namespace kestrel::forge::jet
