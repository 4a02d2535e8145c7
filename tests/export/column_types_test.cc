// The target's column types and sizes by type letter.
#include <gtest/gtest.h>

#include "catalog/database.h"
#include "export/column_types.h"

namespace kestrel::exporter {
namespace {

using catalog::ColumnType;

// The sizes follow one and a half times the length, taken to the nearest even number and upwards
// when halfway: 3 gives 4.5 and so 4, 6 gives 9 and so 10.
TEST(ColumnTypes, CompressedTextSizesAreEven) {
  const int expected[] = {2, 4, 4, 6, 8, 10, 10, 12, 14, 16, 16, 18};
  for (int length = 1; length <= 12; ++length) {
    EXPECT_EQ(CompressedTextSize(length), expected[length - 1]) << "FieldLength " << length;
  }
}

struct ColumnCase {
  const char* type;
  std::int64_t length;
  std::int64_t specifier;
  std::optional<ColumnType> column;  // nothing: not a type letter
  // Nothing means a column declared without a size, which is not the same as a size of 0.
  std::optional<int> size;
};

TEST(ColumnTypes, ColumnTypeByLetter) {
  const std::vector<ColumnCase> cases = {
      {"A", 255, 0, ColumnType::kText, 255}, {"A", 256, 0, ColumnType::kMemo, 256},
      {"A", 0, 0, ColumnType::kText, std::nullopt}, {"B", 1, 3, ColumnType::kText, 1},
      {"C", 7, 0, ColumnType::kText, 10},   {"D", 3, 0, ColumnType::kDate, std::nullopt},
      {"I", 2, 0, ColumnType::kLong, std::nullopt}, {"I", 2, -1, ColumnType::kLong, std::nullopt},
      {"I", 2, 2, ColumnType::kSingle, std::nullopt}, {"U", 4, 0, ColumnType::kLong, std::nullopt},
      {"U", 4, 3, ColumnType::kSingle, std::nullopt}, {"J", 2, 0, ColumnType::kDate, std::nullopt},
      {"L", 2, 0, ColumnType::kText, 3},    {"m", 4, 0, ColumnType::kCurrency, std::nullopt},
      {"M", 4, 0, ColumnType::kCurrency, std::nullopt}, {"P", 14, 0, ColumnType::kText, 21},
      {"R", 3, 0, ColumnType::kDate, std::nullopt}, {"W", 2, 0, ColumnType::kCurrency, std::nullopt},
      {"X", 20, 2, ColumnType::kText, 1},   {"Y", 60, 0, ColumnType::kText, 4},
      {"Z", 60, 0, ColumnType::kText, 10},  {"a", 5, 0, std::nullopt, std::nullopt},
      {"AB", 5, 0, std::nullopt, std::nullopt}, {"", 5, 0, std::nullopt, std::nullopt},
  };
  for (const ColumnCase& c : cases) {
    auto column = ColumnFor("F", c.type, c.length, c.specifier);
    // A mismatch has to end the test here, since the checks below dereference both optionals.
    ASSERT_EQ(column.has_value(), c.column.has_value()) << c.type;
    // Both are empty here, so the refusal was expected and nothing is left to compare.
    if (!column) continue;
    EXPECT_EQ(column->type, *c.column) << c.type << " " << c.length;
    EXPECT_EQ(column->size, c.size) << c.type << " " << c.length;
  }
}

}  // namespace
}  // namespace kestrel::exporter
