/*
 * Checks how a key definition's start value becomes the stored bytes of an index key, and how such
 * bytes are read back as a field value. A table of definitions with their expected bytes covers
 * packing, and refusals are compared as error number, source and text. One case feeds the packed
 * bytes back into the reader, which holds both directions to the same byte order.
 */
#include "export/key_packing.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "export_test_support.h"

namespace kestrel::exporter {
namespace {

using testing::Bytes;
using testing::ErrorOf;
using testing::ErrorParts;
using testing::kInvalidArgument;
using testing::kNoOpcode;

const engine::CompressionAlphabet kAlphabet = testing::StartupAlphabet();

// An override left at its default of 0 counts as none, so Key(2, "U", 513) packs the start value:
// 513 is 2 * 256 + 1, stored as the bytes 2 and 1.
KeyDefinition Key(std::optional<double> size, std::optional<std::string> type, std::optional<double> start,
                  std::optional<double> override_start = 0.0) {
  return KeyDefinition{size, std::move(type), start, override_start};
}

struct PackCase {
  std::string name;
  KeyDefinition key;
  std::string stored;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PackCase; without it a failing case would be printed as raw bytes.
void PrintTo(const PackCase& c, std::ostream* os) { *os << c.name; }

class PackKeyTable : public ::testing::TestWithParam<PackCase> {};

TEST_P(PackKeyTable, BuildsTheStartKey) { EXPECT_EQ(PackKey(GetParam().key), GetParam().stored); }

// Numeric keys are cut to their Size after rounding: 300 in one byte leaves 300 - 256 = 44. Halves
// go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
INSTANTIATE_TEST_SUITE_P(
    Keys, PackKeyTable,
    ::testing::Values(
        PackCase{"U2_StartValue", Key(2, "U", 513), Bytes({2, 1})},
        PackCase{"U2_OverrideWins", Key(2, "U", 513, 250), Bytes({0, 250})},
        PackCase{"U2_NegativeOverrideIsNone", Key(2, "U", 513, -5), Bytes({2, 1})},
        PackCase{"U2_NullOverrideIsNone", Key(2, "U", 513, std::nullopt), Bytes({2, 1})},
        PackCase{"I2_MinusOne", Key(2, "I", -1), Bytes({255, 255})},
        PackCase{"I3_Negative", Key(3, "I", -2), Bytes({255, 255, 254})},
        PackCase{"U1_LowByteOnly", Key(1, "U", 300), Bytes({44})},
        PackCase{"U4_WrittenSigned", Key(4, "U", -1), Bytes({255, 255, 255, 255})},
        PackCase{"U2_HalfRoundsDownToEven", Key(2, "U", 2.5), Bytes({0, 2})},
        PackCase{"U2_HalfRoundsUpToEven", Key(2, "U", 3.5), Bytes({0, 4})},
        PackCase{"A6_ZerosWhateverTheStart", Key(6, "A", 513, 250), std::string(6, '\0')},
        PackCase{"A6_NullStartUnused", Key(6, "A", std::nullopt, std::nullopt), std::string(6, '\0')},
        PackCase{"LowerCaseUIsNotNumeric", Key(2, "u", 513), std::string(2, '\0')}),
    [](const ::testing::TestParamInfo<PackCase>& info) { return info.param.name; });

TEST(PackKey, Errors) {
  const ErrorParts invalid{5, "PackKey", kInvalidArgument};
  const ErrorParts null{94, "PackKey", "Invalid use of Null"};
  EXPECT_EQ(ErrorOf([] { PackKey(Key(0, "U", 1)); }), invalid);
  EXPECT_EQ(ErrorOf([] { PackKey(Key(0, "I", std::nullopt)); }), invalid);  // the opcode is picked first
  EXPECT_EQ(ErrorOf([] { PackKey(Key(-1, "A", 1)); }), invalid);
  // A Size no node can hold is refused before a key of that size is made.
  EXPECT_EQ(ErrorOf([] { PackKey(Key(2147483647, "A", 1)); }), invalid);
  // The limit is tested from both sides: 65524 is refused, and 65523 below still gives a key of
  // full length.
  EXPECT_EQ(ErrorOf([] { PackKey(Key(65524, "A", 1)); }), invalid);
  EXPECT_EQ(PackKey(Key(65523, "A", 1)).size(), 65523u);
  EXPECT_EQ(ErrorOf([] { PackKey(Key(5, "I", 1)); }), (ErrorParts{100, "Pack", kNoOpcode}));
  EXPECT_EQ(ErrorOf([] { PackKey(Key(std::nullopt, "U", 1)); }), null);
  EXPECT_EQ(ErrorOf([] { PackKey(Key(2, std::nullopt, 1)); }), null);
  EXPECT_EQ(ErrorOf([] { PackKey(Key(2, "U", std::nullopt)); }), null);
  EXPECT_EQ(ErrorOf([] { PackKey(Key(4, "U", 3e9)); }), (ErrorParts{6, "PackKey", "Overflow"}));
  // The override is range checked like the start: 2147483647.5 lies above the largest signed
  // 32-bit value, which bounds type U as well.
  EXPECT_EQ(ErrorOf([] { PackKey(Key(4, "U", 1, 2147483647.5)); }), (ErrorParts{6, "PackKey", "Overflow"}));
}

TEST(UnpackKey, NumericKeysReadAsDoubles) {
  DecodeScratch scratch;
  EXPECT_EQ(UnpackKey(Key(2, "I", 0), Bytes({255, 255}), kAlphabet, scratch), FieldValue::Double(-1));
  EXPECT_EQ(UnpackKey(Key(3, "U", 0), Bytes({0, 1, 0}), kAlphabet, scratch), FieldValue::Double(256));
  // Four bytes read as signed even for type U, so 255, 255, 255, 254 is -2. Three bytes of type U,
  // as above, are plain: 0, 1, 0 is 256.
  EXPECT_EQ(UnpackKey(Key(4, "U", 0), Bytes({255, 255, 255, 254}), kAlphabet, scratch), FieldValue::Double(-2));
  const KeyDefinition key = Key(2, "U", 513, 250);
  EXPECT_EQ(UnpackKey(key, PackKey(key), kAlphabet, scratch), FieldValue::Double(250));
}

TEST(UnpackKey, OtherKeysDecodeByTheirCode) {
  DecodeScratch scratch;
  const std::string stored = Bytes({'K', 0, 'E', 'Y', 1, 255});
  FieldValue value = UnpackKey(Key(6, "A", 0), stored, kAlphabet, scratch);
  EXPECT_EQ(value, FieldValue::Text(stored));
  // The text points into the stored bytes and is no copy, so those bytes must outlive the value.
  EXPECT_EQ(value.text().data(), stored.data());
  EXPECT_EQ(UnpackKey(Key(2, "C", 0), testing::Compressed("AB7"), kAlphabet, scratch), FieldValue::Text("AB7"));
  // A lower-case u is neither numeric nor an error here: the result is an empty FieldValue.
  EXPECT_EQ(UnpackKey(Key(2, "u", 0), Bytes({1, 2}), kAlphabet, scratch), FieldValue());
}

TEST(UnpackKey, Errors) {
  DecodeScratch scratch;
  const std::string stored = Bytes({1, 2, 3, 4, 5});
  auto unpack = [&](const KeyDefinition& key) { UnpackKey(key, stored, kAlphabet, scratch); };
  EXPECT_EQ(ErrorOf([&] { unpack(Key(5, "U", 0)); }), (ErrorParts{100, "UnPack", kNoOpcode}));
  EXPECT_EQ(ErrorOf([&] { unpack(Key(0, "I", 0)); }), (ErrorParts{5, kDecodeSource, kInvalidArgument}));
  EXPECT_EQ(ErrorOf([&] { unpack(Key(2, std::nullopt, 0)); }), (ErrorParts{94, "UnpackKey", "Invalid use of Null"}));
  EXPECT_EQ(ErrorOf([&] { unpack(Key(std::nullopt, "U", 0)); }), (ErrorParts{94, "UnpackKey", "Invalid use of Null"}));
}

}  // namespace
}  // namespace kestrel::exporter
