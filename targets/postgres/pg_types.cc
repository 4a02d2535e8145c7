/*
 * Decides, value by value, which PostgreSQL column type is wide enough, and writes the values as
 * COPY text. StartType gives a column its first type, Holding names a wider one when a cell does
 * not fit, WideningCast gives the expression that converts stored values, and AppendCopyField
 * writes a cell for the type reached. The last two must agree on how a value looks, so that rows
 * sent before and after a widening read alike.
 */
#include "targets/postgres/pg_types.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace kestrel::postgres {

using exporter::RowCell;
using exporter::RowChunk;

namespace {

std::size_t CharCount(std::string_view utf8) {
  std::size_t n = 0;
  // Continuation bytes of UTF-8 have the top bits 10 and are skipped, so é, two bytes long, counts
  // as one character, as varchar(n) counts it.
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

bool IsWhole(double d, double low, double high) { return std::isfinite(d) && d == std::trunc(d) && d >= low && d <= high; }

constexpr double kInt32Low = -2147483648.0, kInt32High = 2147483647.0;
// The doubles that convert to a 64-bit integer without overflow.
constexpr double kInt64Low = -9223372036854775808.0, kInt64High = 9223372036854774784.0;

// Compares through the float's shortest text, not its binary value: 0.1 passes because the float
// prints as 0.1, though widened directly it would differ. 0.123456789 prints as 0.12345679 and
// fails.
bool FitsReal(double d) {
  if (!std::isfinite(d)) return true;  // real holds NaN and the infinities
  const float f = static_cast<float>(d);
  if (!std::isfinite(f)) return false;
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, f);
  if (ec != std::errc()) return false;
  *end = '\0';
  return std::strtod(text, nullptr) == d;
}

// At most four decimals in the shortest form that reads back, below 10^15.
bool FitsMoney(double d) {
  if (!std::isfinite(d) || std::fabs(d) >= 1e15) return false;
  // Fixed notation can be long: the smallest doubles have over 300 zeros after the point, which
  // 400 bytes still hold.
  char text[400];
  auto [end, ec] = std::to_chars(text, text + sizeof text, d, std::chars_format::fixed);
  if (ec != std::errc()) return false;
  const char* point = static_cast<const char*>(std::memchr(text, '.', static_cast<std::size_t>(end - text)));
  // 12.3456 has four characters after the point and fits; 0.00001 has five and does not.
  return !point || end - point - 1 <= 4;
}

std::size_t ShortestLength(double d) {
  std::string text;
  AppendShortest(text, d);
  return text.size();
}

void AppendInteger(std::string& out, std::int64_t v) {
  char text[24];
  auto [end, ec] = std::to_chars(text, text + sizeof text, v);
  out.append(text, end);
}

// A bare tab or newline would end the field or the row. Doubling the backslash also keeps a text
// of \N from being read as NULL.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}

bool IsNumber(PgType t) {
  return t == PgType::kInteger || t == PgType::kBigint || t == PgType::kReal || t == PgType::kDouble ||
         t == PgType::kMoney || t == PgType::kNumeric;
}

}  // namespace

ColumnType StartType(catalog::ColumnType type, std::optional<int> size) {
  switch (type) {
    case catalog::ColumnType::kText:
      // A size that is missing or not positive gives text, since PostgreSQL refuses varchar(0).
      if (size && *size > 0) return {PgType::kVarchar, *size};
      return {PgType::kText};
    case catalog::ColumnType::kMemo:
      return {PgType::kText};
    case catalog::ColumnType::kLong:
      return {PgType::kInteger};
    case catalog::ColumnType::kSingle:
      return {PgType::kReal};
    case catalog::ColumnType::kCurrency:
      return {PgType::kMoney};
    case catalog::ColumnType::kDate:
      return {PgType::kDate};
  }
  return {PgType::kText};
}

std::string TypeSql(const ColumnType& type) {
  switch (type.type) {
    case PgType::kInteger:
      return "integer";
    case PgType::kBigint:
      return "bigint";
    case PgType::kReal:
      return "real";
    case PgType::kDouble:
      return "double precision";
    case PgType::kMoney:
      return "numeric(19,4)";
    case PgType::kNumeric:
      return "numeric";
    case PgType::kDate:
      return "date";
    case PgType::kVarchar:
      return "varchar(" + std::to_string(type.length) + ")";
    case PgType::kText:
      return "text";
    case PgType::kBytea:
      return "bytea";
  }
  return "text";
}

// The result depends on the current type as well as the cell, so each cell is to be checked
// against the type that the earlier ones led to.
ColumnType Holding(const ColumnType& type, const RowChunk& chunk, const RowCell& cell) {
  const ColumnType text{PgType::kText};
  switch (cell.kind) {
    case RowCell::Kind::kNull:
      return type;
    case RowCell::Kind::kText: {
      std::string_view s = chunk.Text(cell);
      if (type.type == PgType::kBytea) return type;
      if (s.find('\0') != std::string_view::npos) return {PgType::kBytea};
      switch (type.type) {
        case PgType::kText:
          return type;
        case PgType::kVarchar:
          return CharCount(s) <= static_cast<std::size_t>(type.length) ? type : text;
        case PgType::kDate:
          return IsoDateDays(s) ? type : text;
        // A number column turns to text even for a text of digits, so that 007 keeps its zeros.
        default:
          return text;
      }
    }
    case RowCell::Kind::kInteger: {
      const std::int64_t v = cell.integer;
      switch (type.type) {
        case PgType::kInteger:
          return v >= INT32_MIN && v <= INT32_MAX ? type : ColumnType{PgType::kBigint};
        case PgType::kReal:
          return FitsReal(static_cast<double>(v)) ? type : ColumnType{PgType::kDouble};
        case PgType::kMoney:
          return v > -1000000000000000 && v < 1000000000000000 ? type : ColumnType{PgType::kNumeric};
        case PgType::kDate:
          return text;
        case PgType::kVarchar: {
          std::string digits;
          AppendInteger(digits, v);
          return digits.size() <= static_cast<std::size_t>(type.length) ? type : text;
        }
        default:
          return type;
      }
    }
    case RowCell::Kind::kDouble: {
      const double d = cell.number;
      switch (type.type) {
        // Whole doubles can stay in integer columns: 3.0 changes nothing, 3000000000.0 exceeds 32
        // bits and asks for bigint, and 2.5 asks for double precision.
        case PgType::kInteger:
          if (IsWhole(d, kInt32Low, kInt32High)) return type;
          return IsWhole(d, kInt64Low, kInt64High) ? ColumnType{PgType::kBigint} : ColumnType{PgType::kDouble};
        case PgType::kBigint:
          return IsWhole(d, kInt64Low, kInt64High) ? type : ColumnType{PgType::kDouble};
        case PgType::kReal:
          return FitsReal(d) ? type : ColumnType{PgType::kDouble};
        case PgType::kMoney:
          return FitsMoney(d) ? type : ColumnType{PgType::kNumeric};
        case PgType::kDate:
          return text;
        case PgType::kVarchar:
          return ShortestLength(d) <= static_cast<std::size_t>(type.length) ? type : text;
        default:
          return type;
      }
    }
  }
  return type;
}

std::string WideningCast(const ColumnType& from, const ColumnType& to, const std::string& column) {
  // The stored value's text becomes its UTF-8 bytes, the same bytes that AppendCopyField sends for
  // a bytea column.
  if (to.type == PgType::kBytea) {
    return from.type == PgType::kText || from.type == PgType::kVarchar ? "convert_to(" + column + ", 'UTF8')"
                                                                       : "convert_to(" + column + "::text, 'UTF8')";
  }
  // A real goes through its text, which is the decimal it was sent as: its
  // binary value as a double has digits that were never there.
  if (from.type == PgType::kReal) return column + "::text::" + TypeSql(to);
  if (IsNumber(from.type) || from.type == PgType::kDate || to.type != PgType::kText) {
    return column + "::" + TypeSql(to);
  }
  return "";
}

void AppendShortest(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "Infinity" : "-Infinity";
    return;
  }
  char text[64];
  auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  out.append(text, end);
}

void AppendCopyField(std::string& line, const ColumnType& type, const RowChunk& chunk, const RowCell& cell) {
  switch (cell.kind) {
    case RowCell::Kind::kNull:
      line += "\\N";
      return;
    case RowCell::Kind::kText: {
      std::string_view s = chunk.Text(cell);
      if (type.type != PgType::kBytea) {
        AppendEscaped(line, s);
        return;
      }
      // bytea's hex form, its backslash escaped for COPY.
      static constexpr char kDigits[] = "0123456789abcdef";
      // Two backslashes and an x go out, of which COPY leaves \x. A text of A and a NUL is sent as
      // \\x4100.
      line += "\\\\x";
      for (unsigned char c : s) {
        line += kDigits[c >> 4];
        line += kDigits[c & 15];
      }
      return;
    }
    case RowCell::Kind::kInteger:
      // bytea input without the \x prefix takes plain characters as bytes, so 42 is stored as the
      // bytes 34 and 32 in hex.
      if (type.type == PgType::kBytea) {
        std::string digits;
        AppendInteger(digits, cell.integer);
        for (char c : digits) line += c;  // digits are their own bytes
        return;
      }
      AppendInteger(line, cell.integer);
      return;
    case RowCell::Kind::kDouble:
      // Holding lets only whole numbers in range stay in these columns, so the cast is exact. The
      // shortest form would not do: 1000000.0 comes out as 1e+06, which integer input refuses.
      if (type.type == PgType::kInteger || type.type == PgType::kBigint) {
        AppendInteger(line, static_cast<std::int64_t>(cell.number));
        return;
      }
      AppendShortest(line, cell.number);
      return;
  }
}

std::optional<std::int32_t> IsoDateDays(std::string_view text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  // A character that is no digit gives -1, which the range checks below refuse along with zero.
  auto number = [&](std::size_t at, std::size_t n) -> int {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return -1;
      v = v * 10 + (text[i] - '0');
    }
    return v;
  };
  const int y = number(0, 4), m = number(5, 2), d = number(8, 2);
  if (y < 1 || m < 1 || m > 12 || d < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  if (d > kDays[m - 1] + (m == 2 && leap ? 1 : 0)) return std::nullopt;
  // Days from the civil date (Howard Hinnant's algorithm), less those of 2000-01-01.
  const int yy = m <= 2 ? y - 1 : y;
  // Years are counted from March, so that a leap day falls at their end, and an era is 400 years
  // of 146097 days in all. For 2000-03-01, era is 5 and yoe, doy and doe are 0, which gives 730485
  // - 719468 = 11017 days from 1970.
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const std::int32_t days_from_1970 = era * 146097 + doe - 719468;
  // 10957 days lie between 1970-01-01 and 2000-01-01. For 2000-03-01 this leaves 11017 - 10957 =
  // 60, the 31 days of January and 29 of February.
  return days_from_1970 - 10957;
}

}  // namespace kestrel::postgres
