/*
 * Compares and prints decoded field values. Both operators switch on the kind first and then touch
 * just the member that belongs to it, since the setters leave the other members with whatever an
 * earlier value put there.
 */
#include "export/field_layout.h"

#include <cstdio>
#include <ostream>

namespace kestrel::exporter {

bool operator==(const FieldValue& a, const FieldValue& b) {
  if (a.kind_ != b.kind_) return false;
  switch (a.kind_) {
    case FieldValue::Kind::kEmpty:
      return true;
    case FieldValue::Kind::kText:
      return a.text_ == b.text_;
    case FieldValue::Kind::kDate:
      return a.date_ == b.date_;
    case FieldValue::Kind::kDouble:
      // Exact comparison: a NaN is unequal even to itself, and 0.0 equals -0.0.
      return a.double_ == b.double_;
    case FieldValue::Kind::kInt32:
      return a.int32_ == b.int32_;
  }
  return false;
}

std::ostream& operator<<(std::ostream& os, const FieldValue& value) {
  switch (value.kind()) {
    case FieldValue::Kind::kEmpty:
      return os << "empty";
    case FieldValue::Kind::kText: {
      os << "text(\"";
      for (char c : value.text()) {
        auto byte = static_cast<unsigned char>(c);
        if (byte >= 32 && byte <= 126 && c != '\\' && c != '"') {
          os << c;
        } else {
          // Backslash, x, two hex digits and the terminator: a line feed becomes \x0A.
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          os << hex;
        }
      }
      return os << "\")";
    }
    case FieldValue::Kind::kDate:
      return os << "date(" << engine::IsoDate(value.date()) << ")";
    case FieldValue::Kind::kDouble: {
      char number[40];
      // Seventeen significant digits tell any two different doubles apart; 0.1 prints as
      // 0.10000000000000001.
      std::snprintf(number, sizeof number, "%.17g", value.as_double());
      return os << "double(" << number << ")";
    }
    case FieldValue::Kind::kInt32:
      return os << "int32(" << value.as_int32() << ")";
  }
  return os;
}

}  // namespace kestrel::exporter
