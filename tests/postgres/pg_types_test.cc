// The PostgreSQL column types: which value widens which column, and how a
// value is written in COPY's text form.
#include <gtest/gtest.h>

#include "export/field_layout.h"
#include "targets/postgres/pg_schema.h"
#include "targets/postgres/pg_types.h"

namespace kestrel::postgres {
namespace {

using exporter::FieldValue;
using exporter::RowChunk;

// A chunk of one row holding `value` in its only column.
struct OneCell {
  // One column, one pass and one row are begun in that order before the value is assigned, so the
  // newest pass is the one cell() reads back.
  explicit OneCell(const FieldValue& value) : chunk(1) {
    chunk.BeginPass();
    chunk.BeginRow();
    chunk.Assign(0, value);
  }
  const exporter::RowCell& cell() const { return *chunk.Row(chunk.passes().back()); }
  RowChunk chunk;
};

FieldValue Text(std::string_view t) {
  FieldValue v;
  v.SetText(t);
  return v;
}
FieldValue Double(double d) {
  FieldValue v;
  v.SetDouble(d);
  return v;
}
FieldValue Int(std::int32_t i) {
  FieldValue v;
  v.SetInt32(i);
  return v;
}

// `type` is the column before the value arrives, `holding` the type it must have afterwards; the
// two are equal where nothing widens.
struct HoldCase {
  const char* what;
  ColumnType type;
  FieldValue value;
  ColumnType holding;
};

TEST(PgTypes, AColumnWidensToTheFirstTypeThatHoldsTheValue) {
  const ColumnType integer{PgType::kInteger}, bigint{PgType::kBigint}, real{PgType::kReal},
      dbl{PgType::kDouble}, money{PgType::kMoney}, numeric{PgType::kNumeric}, date{PgType::kDate},
      v3{PgType::kVarchar, 3}, text{PgType::kText}, bytea{PgType::kBytea};
  // 4294967295 is past integer's 2147483647, and 1e19 past bigint's limit of about 9.2e18. Near
  // 42949672.95 neighbouring floats lie 4 apart, so the cents would be lost. Money is
  // numeric(19,4), which leaves 15 digits before the point, and 10^15 has 16. The literal "\xC9"
  // "AB" is split because the hex escape would otherwise swallow A and B. Texts with a NUL give
  // their length, as a plain literal would end at the NUL.
  const std::vector<HoldCase> cases = {
      {"a whole double in integer", integer, Double(2147483647), integer},
      {"past 32 bits", integer, Double(4294967295.0), bigint},
      {"a fraction in integer", integer, Double(2.5), dbl},
      {"past 64 bits", bigint, Double(1e19), dbl},
      {"a Long", integer, Int(-5), integer},
      {"a Single that float keeps", real, Double(12.34), real},
      {"a Single that float cuts", real, Double(42949672.95), dbl},
      {"two decimals of money", money, Double(1234567.89), money},
      {"five decimals of money", money, Double(0.00001), numeric},
      {"money of 10^15", money, Double(1e15), numeric},
      {"a date", date, Text("2026-02-28"), date},
      {"no such day", date, Text("2026-02-29"), text},
      {"a leap day", date, Text("2024-02-29"), date},
      {"three characters, one of two bytes", v3, Text("\xC9" "AB"), v3},  // Windows-1252 É
      {"four characters", v3, Text("ABCD"), text},
      {"a number in a short text", v3, Double(1234.5), text},
      {"text in a number column", integer, Text("12"), text},
      {"NUL in text", text, Text(std::string_view("A\0B", 3)), bytea},
      {"NUL in varchar", v3, Text(std::string_view("\0", 1)), bytea},
      {"anything in bytea", bytea, Double(1.5), bytea},
      {"null in anything", date, FieldValue{}, date},
  };
  for (const HoldCase& c : cases) {
    // A fresh chunk for each case, so no earlier value can affect the result.
    OneCell one(c.value);
    EXPECT_EQ(Holding(c.type, one.chunk, one.cell()), c.holding) << c.what;
  }
}

struct CopyCase {
  const char* what;
  ColumnType type;
  FieldValue value;
  std::string field;
};

TEST(PgTypes, CopyFieldsAreEscapedAndReadBackExactly) {
  // A null is a bare \N, while a backslash in data is doubled. The prefix \x of bytea's hex form
  // is therefore written \\x, followed by 41, 00 and 5c for the three bytes.
  const std::vector<CopyCase> cases = {
      {"null", {PgType::kText}, FieldValue{}, "\\N"},
      {"tab, newline, return, backslash", {PgType::kText}, Text("a\tb\nc\rd\\e"), "a\\tb\\nc\\rd\\\\e"},
      {"a whole double into integer", {PgType::kInteger}, Double(1000000), "1000000"},
      {"shortest double", {PgType::kDouble}, Double(0.1), "0.1"},
      {"money", {PgType::kMoney}, Double(12.34), "12.34"},
      {"bytea as hex", {PgType::kBytea}, Text(std::string_view("A\0\\", 3)), "\\\\x41005c"},
      {"a Long", {PgType::kInteger}, Int(-7), "-7"},
  };
  for (const CopyCase& c : cases) {
    OneCell one(c.value);
    std::string line;
    AppendCopyField(line, c.type, one.chunk, one.cell());
    EXPECT_EQ(line, c.field) << c.what;
  }
}

// 2000 is a leap year, so March 1 is day 31 + 29 = 60; 1970 lies 30 * 365 + 7 leap days = 10957
// days before.
TEST(PgTypes, IsoDatesCountFromTheTurnOfTheMillennium) {
  EXPECT_EQ(IsoDateDays("2000-01-01"), 0);
  EXPECT_EQ(IsoDateDays("1999-12-31"), -1);
  EXPECT_EQ(IsoDateDays("2000-03-01"), 60);
  EXPECT_EQ(IsoDateDays("1970-01-01"), -10957);
  // 1900 is no leap year, being divisible by 100 but not by 400. A refused text must give no value
  // at all, since 0 and -1 are real days.
  for (const char* bad : {"1900-02-29", "2026-13-01", "2026-00-10", "0000-01-01", "2026-1-01", "20260101", "10000-01-01"}) {
    EXPECT_FALSE(IsoDateDays(bad)) << bad;
  }
}

TEST(PgSchema, LongNamesAreCutWithTheirHashSoThatTheyStayApart) {
  // The two names differ only in their last byte, which the cut removes, so only the hash can tell
  // them apart.
  const std::string a(70, 'A');
  std::string b = a;
  b.back() = 'B';
  EXPECT_EQ(PgName("PARTS_MASTER"), "PARTS_MASTER");
  EXPECT_EQ(PgName(a).size(), kMaxNameBytes);
  EXPECT_NE(PgName(a), PgName(b));
  // Never inside a UTF-8 character.
  std::string accented = std::string(53, 'x') + "\xC3\x89" + std::string(20, 'y');
  // The two bytes of the accented letter are at offsets 53 and 54; keeping 54 bytes would split
  // it, so the cut falls back to 53 and the "~" follows there.
  EXPECT_EQ(PgName(accented).substr(0, 54), std::string(53, 'x') + "~");
}

}  // namespace
}  // namespace kestrel::postgres
