// A table row. Numbers are little-endian; offsets count from the row's first
// byte. With n columns, F bytes of fixed-length columns and m variable-length
// columns:
//
//   OFFSET  SIZE       CONTENT
//   0       2          n
//   2       F          the fixed-length columns, each at 2 + its offset in the
//                      table definition; a NULL one holds zero bytes; Yes/No
//                      columns take no room
//   2 + F   V          the variable-length columns in order, a NULL one empty
//   ...     2          the end of the variable-length data
//   ...     2 m        where each variable-length column starts, the last
//                      column first
//   ...     2          m
//   ...     (n + 7)/8  null mask: bit i, from the low bit of the first byte, is
//                      1 where column i holds a value; for a Yes/No column it is
//                      the value
//
// A table without variable-length columns has neither of the last three
// number fields nor the table between them. Cells: Byte 1 byte, Integer 2,
// Long 4, Currency 8 (a count of 1/10000), Double and Date/Time 8 (IEEE
// double, Date/Time in days since 1899-12-30); Text as forge/jet_text.h
// stores it; Binary as given; Memo and OLE as forge/jet_long_values.cc.
#include "forge/jet_row.h"

#include <bit>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "forge/jet_format.h"
#include "forge/jet_text.h"

namespace kestrel::forge::jet {
namespace {

constexpr std::size_t kColumnCountSize = 2;
constexpr std::size_t kVarNumberSize = 2;
// A Memo value longer than this many characters is stored plain, never
// compressed.
constexpr std::size_t kMaxCompressedMemoCharacters = 1024;

std::string Place(std::string_view where, const Column& column) { return std::string(where) + ", column " + column.name; }

[[noreturn]] void Refuse(std::string_view where, const Column& column, std::string_view why) {
  throw std::invalid_argument("jet writer: " + Place(where, column) + ": " + std::string(why));
}

std::string Number(std::uint64_t value, std::size_t size) {
  std::string bytes;
  AppendLe(bytes, value, size);
  return bytes;
}

std::int64_t Integral(const Value& value, std::int64_t low, std::int64_t high, std::string_view where,
                      const Column& column) {
  const auto* v = std::get_if<std::int64_t>(&value);
  if (v == nullptr) Refuse(where, column, "the value is not an integer");
  if (*v < low || *v > high) Refuse(where, column, "the value " + std::to_string(*v) + " is out of range");
  return *v;
}

template <typename T>
const T& Get(const Value& value, std::string_view where, const Column& column, std::string_view what) {
  const auto* v = std::get_if<T>(&value);
  if (v == nullptr) Refuse(where, column, "the value is not " + std::string(what));
  return *v;
}

// The bytes of a non-NULL cell of a column other than Yes/No.
std::string CellBytes(const Column& column, std::size_t number, const Value& value, const LongValueSink& long_values,
                      std::string_view where) {
  using Limits16 = std::numeric_limits<std::int16_t>;
  using Limits32 = std::numeric_limits<std::int32_t>;
  switch (column.type) {
    case Type::kByte:
      return Number(static_cast<std::uint64_t>(Integral(value, 0, 255, where, column)), 1);
    case Type::kInteger:
      return Number(static_cast<std::uint64_t>(Integral(value, Limits16::min(), Limits16::max(), where, column)), 2);
    case Type::kLong:
      return Number(static_cast<std::uint64_t>(Integral(value, Limits32::min(), Limits32::max(), where, column)), 4);
    case Type::kCurrency:
      return Number(static_cast<std::uint64_t>(Get<Currency>(value, where, column, "Currency").ten_thousandths), 8);
    case Type::kDouble:
      return Number(std::bit_cast<std::uint64_t>(Get<double>(value, where, column, "a double")), 8);
    case Type::kDateTime:
      return Number(std::bit_cast<std::uint64_t>(Get<DateTime>(value, where, column, "a DateTime").days), 8);
    case Type::kBinary: {
      const std::string& data = Get<Bytes>(value, where, column, "Bytes").data;
      if (data.size() > static_cast<std::size_t>(column.size)) Refuse(where, column, "the value is too long");
      return data;
    }
    case Type::kText: {
      std::u16string text = ToUcs2(Get<std::string>(value, where, column, "text"), Place(where, column));
      if (text.size() > static_cast<std::size_t>(column.size)) Refuse(where, column, "the text is too long");
      return StoredText(text, true);
    }
    case Type::kMemo: {
      std::u16string text = ToUcs2(Get<std::string>(value, where, column, "text"), Place(where, column));
      return long_values(number, StoredText(text, text.size() <= kMaxCompressedMemoCharacters));
    }
    case Type::kOle:
      return long_values(number, Get<Bytes>(value, where, column, "Bytes").data);
    case Type::kYesNo:
      break;
  }
  throw std::logic_error("jet writer: no bytes for a Yes/No cell");
}

}  // namespace

bool IsFixedLength(Type type) {
  return type != Type::kText && type != Type::kBinary && type != Type::kMemo && type != Type::kOle;
}

bool IsLongValue(Type type) { return type == Type::kMemo || type == Type::kOle; }

std::size_t ColumnLength(const Column& column) {
  switch (column.type) {
    case Type::kYesNo:
    case Type::kByte:
      return 1;
    case Type::kInteger:
      return 2;
    case Type::kLong:
      return 4;
    case Type::kCurrency:
    case Type::kDouble:
    case Type::kDateTime:
      return 8;
    case Type::kBinary:
      return static_cast<std::size_t>(column.size);
    case Type::kText:
      return 2 * static_cast<std::size_t>(column.size);
    case Type::kOle:
    case Type::kMemo:
      return 0;
  }
  return 0;
}

RowLayout LayoutOf(const std::vector<Column>& columns) {
  RowLayout layout;
  for (const Column& column : columns) {
    ColumnPlace place;
    place.fixed = IsFixedLength(column.type);
    if (place.fixed) {
      place.fixed_offset = layout.fixed_size;
      if (column.type != Type::kYesNo) layout.fixed_size += ColumnLength(column);
    } else {
      place.var_index = layout.var_count++;
    }
    layout.places.push_back(place);
  }
  return layout;
}

std::string EncodeRow(const std::vector<Column>& columns, const RowLayout& layout, const Row& row,
                      const LongValueSink& long_values, std::string_view where) {
  if (row.size() != columns.size()) {
    throw std::invalid_argument("jet writer: " + std::string(where) + ": " + std::to_string(row.size()) +
                                " cells for " + std::to_string(columns.size()) + " columns");
  }
  std::string bytes;
  Append16(bytes, static_cast<std::uint32_t>(columns.size()));
  bytes.resize(kColumnCountSize + layout.fixed_size, '\0');
  std::string null_mask((columns.size() + 7) / 8, '\0');
  std::vector<std::string> var_cells(layout.var_count);

  for (std::size_t i = 0; i < columns.size(); ++i) {
    const Column& column = columns[i];
    const Value& value = row[i];
    bool present = !std::holds_alternative<Null>(value);
    if (column.type == Type::kYesNo) {
      if (!present) Refuse(where, column, "a Yes/No column holds no NULL");
      present = Get<bool>(value, where, column, "a bool");
    } else if (present) {
      std::string cell = CellBytes(column, i, value, long_values, where);
      if (layout.places[i].fixed) {
        bytes.replace(kColumnCountSize + layout.places[i].fixed_offset, cell.size(), cell);
      } else {
        var_cells[layout.places[i].var_index] = std::move(cell);
      }
    }
    if (present) null_mask[i / 8] = static_cast<char>(null_mask[i / 8] | (1 << (i % 8)));
  }

  if (layout.var_count > 0) {
    std::vector<std::size_t> starts;
    for (const std::string& cell : var_cells) {
      starts.push_back(bytes.size());
      bytes += cell;
    }
    Append16(bytes, static_cast<std::uint32_t>(bytes.size()));
    for (auto start = starts.rbegin(); start != starts.rend(); ++start) Append16(bytes, static_cast<std::uint32_t>(*start));
    AppendLe(bytes, layout.var_count, kVarNumberSize);
  }
  return bytes + null_mask;
}

}  // namespace kestrel::forge::jet
