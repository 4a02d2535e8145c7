// The layout of one field of a table, as a row of KestrelFileDefinitions gives
// it, and the value that decoding the field yields.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "engine/dates.h"

namespace kestrel::exporter {

// One catalog field row. FieldType is a type letter compared exactly ("M" and
// "m" are different codes); positions are 1-based.
class cInterface {
 public:
  std::string FieldName;             // the target column
  std::string FieldType;             // the type code, one letter
  std::int32_t FieldLength = 0;      // bytes in the record; 1 to 4 for the numeric codes
  std::int32_t StartPosition = 0;    // position of the field's first byte
  std::int32_t FieldSpecifier = 0;   // decimal places ("I", "U"), bit ("B"), character ("X")
};

// The numeric opcode of a field is the letter at position FieldLength of one of
// these. A 4-byte field is always read signed ("L"), also for unsigned codes.
inline constexpr std::string_view mUnsignedCodes = "BCDL";
inline constexpr std::string_view mSignedCodes = "IJKL";

// A decoded field: nothing, text, a date, a double or a 32-bit integer.
//
// Text is a view, never a copy. It points into one of:
//   - the record that was decoded ("A" slices; key text of UnpackKey),
//   - the DecodeScratch of the call (every code that expands compressed text),
//   - a constant of the decoder ("Y"/"N" flags and the fill-in texts).
// It stays valid until that record changes or the same scratch is used for the
// next decode, whichever comes first; copy it out before either. The bytes are
// Windows-1252 characters, untouched; the target stores them as UTF-8.
class FieldValue {
 public:
  enum class Kind : std::uint8_t { kEmpty, kText, kDate, kDouble, kInt32 };

  FieldValue() = default;
  static FieldValue Text(std::string_view text) {
    FieldValue v;
    v.SetText(text);
    return v;
  }
  static FieldValue Date(const engine::CivilDate& date) {
    FieldValue v;
    v.SetDate(date);
    return v;
  }
  static FieldValue Double(double number) {
    FieldValue v;
    v.SetDouble(number);
    return v;
  }
  static FieldValue Int32(std::int32_t number) {
    FieldValue v;
    v.SetInt32(number);
    return v;
  }

  void SetEmpty() { kind_ = Kind::kEmpty; }
  void SetText(std::string_view text) {
    kind_ = Kind::kText;
    text_ = text;
  }
  void SetDate(const engine::CivilDate& date) {
    kind_ = Kind::kDate;
    date_ = date;
  }
  void SetDouble(double number) {
    kind_ = Kind::kDouble;
    double_ = number;
  }
  void SetInt32(std::int32_t number) {
    kind_ = Kind::kInt32;
    int32_ = number;
  }

  Kind kind() const { return kind_; }
  bool is_empty() const { return kind_ == Kind::kEmpty; }
  // Each accessor is meaningful only for its own kind.
  std::string_view text() const { return text_; }
  const engine::CivilDate& date() const { return date_; }
  double as_double() const { return double_; }
  std::int32_t as_int32() const { return int32_; }

  // Same kind and same value of that kind (text by content).
  friend bool operator==(const FieldValue& a, const FieldValue& b);

 private:
  Kind kind_ = Kind::kEmpty;
  std::string_view text_;
  engine::CivilDate date_;
  double double_ = 0;
  std::int32_t int32_ = 0;
};

// For diagnostics: empty, text("..." with bytes outside 32-126 as \xNN),
// date(YYYY-MM-DD), double(...), int32(...).
std::ostream& operator<<(std::ostream& os, const FieldValue& value);

}  // namespace kestrel::exporter
