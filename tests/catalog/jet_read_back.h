// Reads a Jet file back with a reader that is not ours: Debian's mdbtools
// (mdb-tables, mdb-export) or the npm package mdb-reader run by node
// (mdb_reader_rows.mjs, installed into the build tree by ctest's set-up), and
// says what each of them shows for the values forge wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "forge/jet_writer.h"
#include "support/run_command.h"

namespace kestrel::testing {

// Turns what an outside reader prints about a Jet file into a ReadFile, and turns forge's own
// values into the same text, so that tests compare strings with strings. ReadJetFile sends a file
// down one of two paths: mdb-export's tab-separated lines are split and then unescaped, while the
// node script's lines are parsed as JSON arrays and sorted by their first cell. ShownAs and
// ShownRows work from the other side and must follow each tool's spelling of booleans, numbers,
// dates and bytes. A command that fails is recorded as a test failure, and reading goes on with
// whatever it printed.
enum class JetTool { kMdbExport, kMdbReader };
inline void PrintTo(JetTool tool, std::ostream* out) { *out << (tool == JetTool::kMdbExport ? "mdb-export" : "mdb-reader"); }

using Cell = std::optional<std::string>;  // nullopt: NULL
using Rows = std::vector<std::vector<Cell>>;

struct ReadTable {
  std::vector<std::string> columns;
  std::vector<std::string> types;  // mdb-reader only
  Rows rows;
};

// From mdbtools, created and password stay nullopt. The contents map is keyed by table name and
// takes user and system tables alike.
struct ReadFile {
  Cell created, password;                  // page 0, as mdb-reader reads it
  std::vector<std::string> tables;         // user tables
  std::vector<std::string> system_tables;  // system tables
  std::map<std::string, ReadTable> contents;
};

namespace jet_read_back {

// An empty part at the very end is dropped, because getline finds nothing after the last
// separator: "a,,b" gives three parts, "a," gives one and an empty text none. Lines relies on this
// for the final newline; callers that need a last empty field must add a separator.
inline std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// The range of the code picks one to four bytes. U+00E9 takes the second branch: 0xC0 | 3 gives C3
// and 0x80 | 0x29 gives A9.
inline void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | code >> 6);
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | code >> 12);
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | code >> 18);
    out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
    out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// One line of mdb_reader_rows.mjs: a JSON array of strings and nulls.
inline std::vector<Cell> ParseJsonLine(const std::string& line) {
  std::vector<Cell> cells;
  std::size_t i = 0;
  // Records the failure and returns an empty list, which ReadWithMdbReader skips, so one bad line
  // does not end the reading.
  auto fail = [&]() -> std::vector<Cell> {
    ADD_FAILURE() << "not a JSON array of strings: " << line.substr(0, 200);
    return {};
  };
  auto hex4 = [&](std::size_t at) { return static_cast<std::uint32_t>(std::stoul(line.substr(at, 4), nullptr, 16)); };
  if (line.empty() || line[i++] != '[') return fail();
  while (i < line.size() && line[i] != ']') {
    if (line.compare(i, 4, "null") == 0) {
      cells.push_back(std::nullopt);
      i += 4;
    } else if (line[i] == '"') {
      std::string value;
      for (++i; i < line.size() && line[i] != '"'; ++i) {
        if (line[i] != '\\') {
          value += line[i];
          continue;
        }
        // If the backslash is the last character, this reads the string's terminator, which is not
        // among the known escapes, so the line is rejected below.
        const char e = line[++i];
        if (e == 'u') {
          std::uint32_t code = hex4(i + 1);
          i += 4;
          if (code >= 0xD800 && code < 0xDC00 && line.compare(i + 1, 2, "\\u") == 0) {
            code = 0x10000 + ((code - 0xD800) << 10) + (hex4(i + 3) - 0xDC00);
            i += 6;
          }
          AppendUtf8(value, code);
        } else {
          const std::string from = "\"\\/bfnrt", to = "\"\\/\b\f\n\r\t";
          const std::size_t k = from.find(e);
          if (k == std::string::npos) return fail();
          value += to[k];
        }
      }
      // The loop ends at the closing quote or at the end of the line; running out of line means
      // the string was never closed. Otherwise the step moves past the quote.
      if (i++ >= line.size()) return fail();
      cells.push_back(std::move(value));
    } else {
      return fail();
    }
    if (i < line.size() && line[i] == ',') ++i;
  }
  return cells;
}

// A field of mdb-export -e: \\, \n, \r and \t stand for themselves; \N alone
// is NULL.
inline Cell Unescape(const std::string& field) {
  // Tested on the raw field, before unescaping: a text that really consists of a backslash and an
  // N arrives with its backslash doubled and does not match.
  if (field == "\\N") return std::nullopt;
  std::string value;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 1 < field.size()) {
      const char e = field[++i];
      value += e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
    } else {
      value += field[i];
    }
  }
  return value;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines = Split(text, '\n');
  return lines;
}

inline ReadFile ReadWithMdbtools(const std::filesystem::path& file) {
  const std::vector<std::string> env = {"LC_ALL=C.UTF-8"};
  ReadFile read;
  CommandResult user = RunCommand({"mdb-tables", "-1", file.string()}, env);
  CommandResult all = RunCommand({"mdb-tables", "-1", "-S", file.string()}, env);
  EXPECT_EQ(user.exit_code, 0) << user.err;
  EXPECT_EQ(all.exit_code, 0) << all.err;
  read.tables = Lines(user.out);
  for (const std::string& name : Lines(all.out)) {
    // The -S listing holds the user tables too, so the system tables are what remains after taking
    // those out, in the order listed.
    if (std::find(read.tables.begin(), read.tables.end(), name) == read.tables.end()) read.system_tables.push_back(name);
  }
  for (const std::string& name : Lines(all.out)) {
    // With -e, tabs and line breaks inside values come out as escapes, which is what lets the
    // output be cut at real newlines and tabs first and unescaped field by field afterwards. The
    // hex and date options must agree with Hex and DateTimeText.
    CommandResult out = RunCommand({"mdb-export", "-Q", "-e", "-d", "\\t", "-R", "\\n", "-0", "\\N", "-b", "hex", "-T",
                                    "%Y-%m-%d %H:%M:%S", file.string(), name},
                                   env);
    EXPECT_EQ(out.exit_code, 0) << name << ": " << out.err;
    std::vector<std::string> lines = Lines(out.out);
    // Creates the entry even when the tool prints nothing, so a lookup by name still finds the
    // table.
    ReadTable& table = read.contents[name];
    if (lines.empty()) continue;
    table.columns = Split(lines.front(), '\t');
    for (std::size_t i = 1; i < lines.size(); ++i) {
      std::vector<Cell> row;
      // The added tab keeps an empty last field, which Split would drop: "a\t" becomes "a\t\t" and
      // gives two fields.
      for (const std::string& field : Split(lines[i] + '\t', '\t')) row.push_back(Unescape(field));
      table.rows.push_back(std::move(row));
    }
  }
  return read;
}

inline ReadFile ReadWithMdbReader(const std::filesystem::path& file) {
  CommandResult out = RunCommand({"node", KESTREL_MDB_READER_SCRIPT, KESTREL_MDB_READER_PREFIX, file.string()});
  EXPECT_EQ(out.exit_code, 0) << out.err;
  ReadFile read;
  // The table that "types" and "row" lines belong to, set by the latest "table" line. The pointer
  // stays good while more tables are added, since std::map does not move its elements.
  ReadTable* table = nullptr;
  auto strings = [](const std::vector<Cell>& cells, std::size_t from) {
    std::vector<std::string> values;
    for (std::size_t i = from; i < cells.size(); ++i) values.push_back(cells[i].value_or("(null)"));
    return values;
  };
  for (const std::string& line : Lines(out.out)) {
    std::vector<Cell> cells = ParseJsonLine(line);
    if (cells.empty() || !cells.front()) continue;
    const std::string& kind = *cells.front();
    if (kind == "created") read.created = cells.at(1);
    if (kind == "password") read.password = cells.at(1);
    if (kind == "tables") read.tables = strings(cells, 1);
    if (kind == "system") read.system_tables = strings(cells, 1);
    if (kind == "table") {
      table = &read.contents[cells.at(1).value_or("")];
      table->columns = strings(cells, 2);
    }
    if (kind == "types" && table != nullptr) table->types = strings(cells, 1);
    // Copies the cells after the kind as they are, so a NULL stays nullopt here, unlike in the
    // name lists.
    if (kind == "row" && table != nullptr) table->rows.emplace_back(cells.begin() + 1, cells.end());
  }
  return read;
}

inline std::string Hex(const std::string& bytes, bool upper) {
  std::string hex;
  // As a signed char, 0x80 would widen to FFFFFF80 and be cut to "FF" by the small buffer.
  for (unsigned char c : bytes) {
    char two[3];
    std::snprintf(two, sizeof two, upper ? "%02X" : "%02x", c);
    hex += two;
  }
  return hex;
}

// Currency as both readers write it: the whole part, a point, four decimals.
inline std::string CurrencyText(std::int64_t ten_thousandths) {
  const bool negative = ten_thousandths < 0;
  // Negating as unsigned also works for the lowest int64. The sign is written apart from the
  // digits because a whole part of zero has none: -1 gives "-0.0001".
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(ten_thousandths) : static_cast<std::uint64_t>(ten_thousandths);
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, "%04llu", static_cast<unsigned long long>(magnitude % 10000));
  return (negative ? "-" : "") + std::to_string(magnitude / 10000) + "." + fraction;
}

// Date and time at whole milliseconds, the date as given, the time of day
// from the fraction: "YYYY-MM-DD HH:MM:SS" (mdb-export) or ISO 8601 with
// milliseconds in UTC (mdb-reader).
inline std::string DateTimeText(double days, bool iso) {
  using namespace std::chrono;
  // Day 25569 is 1970-01-01, where sys_time starts. Rounding matters because most times of day are
  // not exact fractions in a double, and cutting off could lose a millisecond.
  const auto ms = static_cast<std::int64_t>(std::llround((days - 25569) * 86400.0 * 1000.0));
  const sys_days day = floor<std::chrono::days>(sys_time<milliseconds>(milliseconds(ms)));
  const year_month_day date{day};
  // The day was found with floor, so this is never negative, even for dates before 1970 where ms
  // is below zero.
  const std::int64_t in_day = ms - duration_cast<milliseconds>(day.time_since_epoch()).count();
  char text[40];
  // Both formats take the same arguments; the one without milliseconds ignores the last.
  std::snprintf(text, sizeof text, iso ? "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ" : "%04d-%02u-%02u %02lld:%02lld:%02lld",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<long long>(in_day / 3600000), static_cast<long long>(in_day / 60000 % 60),
                static_cast<long long>(in_day / 1000 % 60), static_cast<long long>(in_day % 1000));
  return text;
}

// A double as JavaScript writes it, for values between 1e-6 and 1e21.
inline std::string JavaScriptNumber(double value) {
  char text[64];
  // Without a precision, to_chars gives the shortest digits that read back as the same double, so
  // 0.1 stays "0.1" and 1e15 is written out in full. It writes no terminator, hence the string
  // built from both ends.
  auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
  return std::string(text, end);
}

inline std::string PrintfNumber(double value) {
  char text[64];
  // Sixteen significant digits, trailing zeros dropped: 0.1 gives "0.1", while 1e16 would switch
  // to "1e+16".
  std::snprintf(text, sizeof text, "%.16g", value);
  return text;
}

}  // namespace jet_read_back

inline ReadFile ReadJetFile(JetTool tool, const std::filesystem::path& file) {
  return tool == JetTool::kMdbExport ? jet_read_back::ReadWithMdbtools(file) : jet_read_back::ReadWithMdbReader(file);
}

// What `tool` shows for a value. mdb-export cannot tell an empty text from
// NULL, and stops binary data at its first zero byte: tests give it neither.
inline Cell ShownAs(JetTool tool, const forge::jet::Value& value) {
  using namespace jet_read_back;
  namespace jet = forge::jet;
  const bool mdbtools = tool == JetTool::kMdbExport;
  if (std::holds_alternative<jet::Null>(value)) return std::nullopt;
  if (const auto* v = std::get_if<bool>(&value)) return mdbtools ? (*v ? "1" : "0") : (*v ? "true" : "false");
  if (const auto* v = std::get_if<std::int64_t>(&value)) return std::to_string(*v);
  if (const auto* v = std::get_if<double>(&value)) return mdbtools ? PrintfNumber(*v) : JavaScriptNumber(*v);
  if (const auto* v = std::get_if<jet::Currency>(&value)) return CurrencyText(v->ten_thousandths);
  if (const auto* v = std::get_if<jet::DateTime>(&value)) return DateTimeText(v->days, !mdbtools);
  // An empty text is expected as NULL from mdb-export and as "" from mdb-reader.
  if (const auto* v = std::get_if<std::string>(&value)) return mdbtools && v->empty() ? Cell{} : Cell{*v};
  return Hex(std::get<jet::Bytes>(value).data, mdbtools);
}

inline Rows ShownRows(JetTool tool, const std::vector<forge::jet::Row>& rows) {
  Rows shown;
  for (const forge::jet::Row& row : rows) {
    std::vector<Cell> cells;
    for (const forge::jet::Value& value : row) cells.push_back(ShownAs(tool, value));
    shown.push_back(std::move(cells));
  }
  return shown;
}

inline std::vector<std::string> ColumnNames(const forge::jet::Table& table) {
  std::vector<std::string> names;
  for (const forge::jet::Column& column : table.columns) names.push_back(column.name);
  return names;
}

}  // namespace kestrel::testing
