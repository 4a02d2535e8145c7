#include "export/key_packing.h"

#include <cmath>
#include <limits>

#include "engine/error.h"
#include "engine/key_index.h"

namespace kestrel::exporter {

namespace {

constexpr const char* kPackKeySource = "PackKey";
constexpr const char* kUnpackKeySource = "UnpackKey";
constexpr std::int32_t kMaxKeySize =
    engine::key_index::kMaxNodeSize - engine::key_index::kIsamPlusNodeHeader - engine::key_index::kRecordNumberSize;

[[noreturn]] void ThrowInvalidUseOfNull(const char* source) {
  throw engine::EngineError(kInvalidUseOfNull, source, "Invalid use of Null");
}

template <class T>
const T& NotNull(const std::optional<T>& value, const char* source) {
  if (!value) ThrowInvalidUseOfNull(source);
  return *value;
}

}  // namespace

std::int32_t RoundToInt32(double value, const char* source) {
  // nearbyint rounds half to even in the default rounding mode, as the
  // platform's conversion does. NaN fails the range test too.
  double rounded = std::nearbyint(value);
  if (!(rounded >= std::numeric_limits<std::int32_t>::min() && rounded <= std::numeric_limits<std::int32_t>::max())) {
    engine::ThrowOverflow(source);
  }
  return static_cast<std::int32_t>(rounded);
}

std::string PackKey(const KeyDefinition& key) {
  std::int32_t size = RoundToInt32(NotNull(key.Size, kPackKeySource), kPackKeySource);
  // No key is longer than a node can hold: a larger Size is a fault of the
  // catalog, refused before a key of its size is made.
  if (size < 0 || size > kMaxKeySize) engine::ThrowInvalidArgument(kPackKeySource);

  const std::string& type = NotNull(key.DataType, kPackKeySource);
  std::string_view codes;
  if (type == "U") {
    codes = mUnsignedCodes;
  } else if (type == "I") {
    codes = mSignedCodes;
  } else {
    return std::string(static_cast<std::size_t>(size), '\0');
  }

  // The checks run in the order the business system's statement evaluates
  // them: the opcode pick, the start value, then the write.
  if (size < 1) engine::ThrowInvalidArgument(kPackKeySource);
  const std::optional<double>& start = key.overrideStart && *key.overrideStart > 0 ? key.overrideStart : key.StartValue;
  std::int32_t value = RoundToInt32(NotNull(start, kPackKeySource), kPackKeySource);

  std::string stored(static_cast<std::size_t>(size), '\0');
  if (static_cast<std::size_t>(size) > codes.size()) {
    std::string no_opcode;
    engine::Pack(no_opcode, stored, value, 1);  // raises 100
  }
  engine::PackOp(codes[static_cast<std::size_t>(size) - 1], stored, value, 1);
  return stored;
}

FieldValue UnpackKey(const KeyDefinition& key, std::string_view stored, const engine::CompressionAlphabet& alphabet,
                     DecodeScratch& scratch, std::int32_t two_digit_year_max) {
  cInterface layout;
  layout.FieldType = NotNull(key.DataType, kUnpackKeySource);
  layout.FieldLength = RoundToInt32(NotNull(key.Size, kUnpackKeySource), kUnpackKeySource);
  layout.StartPosition = 1;
  FieldValue value;
  DecodeField(layout, stored, alphabet, scratch, value, two_digit_year_max);
  return value;
}

}  // namespace kestrel::exporter
