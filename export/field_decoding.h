// Field decoding: one field of one record, by the layout's type letter, into
// the value stored in the target column of the same name.
//
//   type     read                                       value
//   "A"      the slice, unchanged                       text
//   "B"      unsigned field, bit FieldSpecifier         "Y" when set, else "N"
//   "C" "L"  the expanded slice                         text
//   "D"      3-byte month-day-year date                 date
//   "J"      2-byte day number                          date
//   "R"      3-byte year-month-day date                 date
//   "I"      signed field / 10^FieldSpecifier           double
//   "U"      unsigned field / 10^FieldSpecifier         double
//   "M"      signed field / 100                         double
//   "m"      unsigned field / 100                       double
//   "W"      signed field                               32-bit integer
//   "X"      character FieldSpecifier of the expansion  text of 0 or 1 character
//   "Y"      last standalone two-capital group          text of 2 characters
//   "Z"      last postal-code-like number group         text of 1 to 10 characters
//   "P"      the expansion with dashes (FormatDashedCode)  text
//   other    nothing is read (lower-case "a", two letters, empty)  empty
//
// The slice is FieldLength bytes from StartPosition, cut short by the end of
// the record. The expansion is the slice through the text compression, three
// characters per two bytes. Numeric fields take their opcode from
// mUnsignedCodes / mSignedCodes at position FieldLength; dates ignore
// FieldLength and never fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/codec.h"
#include "export/field_layout.h"
#include "platform/settings.h"

namespace kestrel::exporter {

// Source of the errors that the decoder raises itself. Errors of the numeric
// field reads keep the engine's source "UnPack".
inline constexpr const char* kDecodeSource = "DecodeField";

// Working storage reused from call to call, so that the per-field path needs
// no allocation once it has grown to the longest field. Text results of the
// expanding codes point into it (see FieldValue).
struct DecodeScratch {
  std::string text;
};

// Decodes `item` of `record` into `out`. Two-digit years of the date codes
// are expanded by the window ending at `two_digit_year_max`.
//
// Errors (EngineError), raised before `out` is changed:
//   numeric code, FieldLength 5 or more       100 from "UnPack", Unknown OpCode = ""
//   numeric code, FieldLength 0 or less       5 (invalid argument)
//   numeric field past the record's end       31 from "UnPack"
//   numeric field, StartPosition below 1      5 from "UnPack"
//   text code, StartPosition below 1 or a negative FieldLength   5
//   "X" with FieldSpecifier below 1           5
//   "B" with FieldSpecifier 31 or more        6 (the mask leaves 32 bits)
//   "I"/"U" whose scale overflows a double      6; a scale that underflows
//                                              to 0 gives 11 (division by zero)
// A "B" with a negative bit number has the mask 0 (2^-1 rounds half to even to
// 0) and reads "N".
void DecodeField(const cInterface& item, std::string_view record, const engine::CompressionAlphabet& alphabet,
                 DecodeScratch& scratch, FieldValue& out,
                 std::int32_t two_digit_year_max = platform::kDefaultTwoDigitYearMax);

// FormatDashedCode: a text shorter than 21 characters unchanged; otherwise its
// characters 1 to 18 with hyphens inserted by the codes in characters 19 to 21
// (InsertDashes). Characters from 22 on are dropped.
std::string FormatDashedCode(std::string_view text);

// InsertDashes: for each code character of `codes` (trailing spaces ignored),
// in order, one of "123456789ABCDEFGHI" at index k (1-based) puts a hyphen in
// front of character k of `body` as it stands then (at the end when `body` is
// shorter). Any other character (J to L, lower case, spaces) inserts nothing.
void InsertDashes(std::string& body, std::string_view codes);

}  // namespace kestrel::exporter
