// The target column of a catalog field, by its type letter, as every target
// declares it (each in its own types: targets/sqlite, targets/postgres):
//
//   letter  column (size)                letter  column (size)
//   A       Text(FieldLength), Memo >255 L       Text(3)
//   B, X    Text(1)                      m, M, W Currency
//   C       Text(even size from length)  P       Text(21)
//   D, J, R Date/Time                    Y       Text(4)
//   I, U    Single when FieldSpecifier>0, Z      Text(10)
//           else Long integer
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/database.h"

namespace kestrel::exporter {

// The column of a field by its type letter (compared with letter case);
// nothing for a letter outside the map.
std::optional<catalog::FieldDef> ColumnFor(const std::string& field_name, const std::string& field_type,
                                           std::int64_t field_length, std::int64_t field_specifier);

// The size of a "C" column: FieldLength * 3 / 2 rounded half to even, made even.
int CompressedTextSize(std::int64_t field_length);

}  // namespace kestrel::exporter
