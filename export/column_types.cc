/*
 * Turns a field's type letter, length and specifier into a named target column, or into nothing
 * for an unmapped letter. ColumnFor picks the type by letter, and its local helper fills in the
 * size; the length of a C field goes through CompressedTextSize first.
 */
#include "export/column_types.h"

#include <cmath>

namespace kestrel::exporter {

using catalog::ColumnType;
using catalog::FieldDef;

int CompressedTextSize(std::int64_t field_length) {
  double s = static_cast<double>(field_length) * 3.0 / 2.0;
  // nearbyint rounds half to even in the default rounding mode.
  auto whole = static_cast<long long>(std::nearbyint(s));
  // Only an exact odd product is raised: length 2 gives 3.0, then 4, while 5 gives 7.5, which
  // already rounds to 8.
  if (whole % 2 != 0) s += 1.0;
  return static_cast<int>(std::nearbyint(s));
}

std::optional<FieldDef> ColumnFor(const std::string& field_name, const std::string& field_type,
                                  std::int64_t field_length, std::int64_t field_specifier) {
  FieldDef field;
  field.name = field_name;
  // No record is longer than a directory entry's 16-bit record length: a
  // larger length declares no size (it documents nothing a record can hold).
  constexpr std::int64_t kLongestRecord = 0xFFFF;
  const bool length_fits = field_length >= 0 && field_length <= kLongestRecord;
  auto sized = [&](ColumnType type, std::int64_t size) {
    field.type = type;
    // Zero leaves the size unset. An out-of-range length drops fixed sizes too: a B field of
    // length 70000 becomes Text without a size.
    if (size != 0 && length_fits) field.size = static_cast<int>(size);
    return field;
  };
  if (field_type.size() != 1) return std::nullopt;
  switch (field_type[0]) {
    case 'A':
      // Length 300 gives Memo with size 300; 70000 gives Memo with none.
      return sized(field_length > 255 ? ColumnType::kMemo : ColumnType::kText, field_length);
    case 'B':
    case 'X':
      return sized(ColumnType::kText, 1);
    case 'C':
      return sized(ColumnType::kText, length_fits ? CompressedTextSize(field_length) : 0);
    case 'D':
    case 'J':
    case 'R':
      return sized(ColumnType::kDate, 0);
    case 'I':
    case 'U':
      return sized(field_specifier > 0 ? ColumnType::kSingle : ColumnType::kLong, 0);
    case 'L':
      return sized(ColumnType::kText, 3);
    case 'm':
    case 'M':
    case 'W':
      return sized(ColumnType::kCurrency, 0);
    case 'P':
      return sized(ColumnType::kText, 21);
    case 'Y':
      return sized(ColumnType::kText, 4);
    case 'Z':
      return sized(ColumnType::kText, 10);
    default:
      return std::nullopt;
  }
}

}  // namespace kestrel::exporter
