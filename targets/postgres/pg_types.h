// The PostgreSQL column types of the target, and the values that each holds.
//
//   catalog column       PostgreSQL          when a value does not fit
//   Text(n)              varchar(n)          text
//   Text, Memo           text                bytea (a text holding NUL)
//   Long integer         integer             bigint, then double precision
//   Single               real                double precision
//   Currency             numeric(19,4)       numeric
//   Date/Time            date                text
//
// The SQLite target keeps every value as the decoder gives it, whatever the
// column's declared type; this one keeps the same values by widening a
// column, before the value is sent, to the next type that holds it (and,
// from any number or date type, to text for a text value). A value
// therefore never fails the COPY and is never cut: varchar(n) counts
// characters, real keeps a value only when the 4-byte float prints back as
// the same number, numeric(19,4) one of at most four decimals below 10^15.
//
// Rows go out in COPY's text format: a line per row, columns separated by
// tabs, NULL as \N, backslash, tab, newline and carriage return escaped
// with a backslash; numbers in their shortest form that reads back exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/database.h"
#include "export/row_pipeline.h"

namespace kestrel::postgres {

enum class PgType : std::uint8_t { kInteger, kBigint, kReal, kDouble, kMoney, kNumeric, kDate, kVarchar, kText, kBytea };

struct ColumnType {
  PgType type = PgType::kText;
  int length = 0;  // varchar only
  friend bool operator==(const ColumnType&, const ColumnType&) = default;
};

// The type a catalog column starts as.
ColumnType StartType(catalog::ColumnType type, std::optional<int> size);
// Its SQL text: integer, varchar(12), numeric(19,4), ...
std::string TypeSql(const ColumnType& type);

// The type that holds `cell` (of `chunk`) as well as every value `type`
// held: `type` itself when the value fits.
ColumnType Holding(const ColumnType& type, const exporter::RowChunk& chunk, const exporter::RowCell& cell);

// USING expression of an ALTER COLUMN TYPE from `from` to `to` for `column`
// (quoted); "" when the plain cast serves. A real widens through its text
// (12.34, not 12.340000152587890625).
std::string WideningCast(const ColumnType& from, const ColumnType& to, const std::string& column);

// Appends `cell` as a COPY text field for a column of `type` (which holds it).
void AppendCopyField(std::string& line, const ColumnType& type, const exporter::RowChunk& chunk,
                     const exporter::RowCell& cell);

// Shortest text of a double that reads back as the same double.
void AppendShortest(std::string& out, double value);

// Days from 2000-01-01 of an ISO date (YYYY-MM-DD, year 1 to 9999) that is
// a real calendar date; nothing otherwise.
std::optional<std::int32_t> IsoDateDays(std::string_view text);

}  // namespace kestrel::postgres
