// Key packing: the stored form of a key range start, and the value of a stored
// key, for a table's key definition (a LogicalIndexDefinition row).
//
// A stored key is Size bytes. "U" and "I" keys are big-endian whole numbers of
// Size bytes (1 to 4), unsigned and signed; a 4-byte key is always signed.
// Any other DataType is a key that no number can start: its walk begins at the
// first index entry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/codec.h"
#include "engine/error.h"
#include "export/field_decoding.h"
#include "export/field_layout.h"
#include "platform/settings.h"

namespace kestrel::exporter {

inline constexpr std::int32_t kInvalidUseOfNull = engine::err::kInvalidUseOfNull;

// The columns of a key definition row that the key operations read, as the
// catalog holds them: numbers as doubles, a null column as an empty optional.
struct KeyDefinition {
  std::optional<double> Size;           // key length in bytes
  std::optional<std::string> DataType;  // "U", "I", or another field code
  std::optional<double> StartValue;     // catalog start of the range
  std::optional<double> overrideStart;  // the range dialog's start; null, 0 or less means none
};

// The platform's conversion to a 32-bit whole number: rounds half to even
// (2.5 gives 2, 3.5 gives 4); a value outside the 32-bit range gives error 6
// from `source`.
std::int32_t RoundToInt32(double value, const char* source);

// PackKey: Size zero bytes, holding for a "U" or "I" key the start value
// (overrideStart when above 0, else StartValue) in its low Size bytes.
// DataType is compared exactly. Errors (EngineError):
//   Size, DataType, or the start of a "U"/"I" key null   94 "PackKey" Invalid use of Null
//   Size negative, or below 1 for "U"/"I", or longer than
//   any index node holds a key (65523 bytes)            5 "PackKey"
//   Size or start outside 32 bits                         6 "PackKey"
//   Size 5 or more for "U"/"I"                            100 "Pack" Unknown OpCode = ""
std::string PackKey(const KeyDefinition& key);

// UnpackKey: `stored` decoded as the field of type DataType, length Size, at
// position 1 (a double for "U" and "I" keys). Text results point into `stored`
// or `scratch` as for DecodeField. Errors: 94 "UnpackKey" for a null Size or
// DataType, 6 "UnpackKey" for a Size outside 32 bits, then those of DecodeField.
FieldValue UnpackKey(const KeyDefinition& key, std::string_view stored, const engine::CompressionAlphabet& alphabet,
                     DecodeScratch& scratch, std::int32_t two_digit_year_max = platform::kDefaultTwoDigitYearMax);

}  // namespace kestrel::exporter
