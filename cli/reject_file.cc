/*
 * Writes rejected records to a file as JSON lines or CSV. Open picks the format from the file name
 * and must succeed before Add, which appends one line per reject. Both formats render the decoded
 * values through ValuesObject.
 */
#include "cli/reject_file.h"

#include <cerrno>
#include <cstring>

#include "cli/json_text.h"

namespace kestrel::cli {

namespace {

std::string CsvField(const std::string& text) {
  // Text without a comma, quote, CR or LF goes out bare; a"b becomes "a""b".
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string ValuesObject(const exporter::Reject& reject) {
  std::string out = "{";
  // Stops at the shorter of the two lists, so each value written has a column name.
  for (std::size_t i = 0; i < reject.values.size() && i < reject.columns.size(); ++i) {
    if (i) out += ",";
    out += JsonString(reject.columns[i]) + ":" + (reject.values[i] ? JsonString(*reject.values[i]) : "null");
  }
  return out + "}";
}

}  // namespace

bool RejectFile::Open(const std::filesystem::path& path, std::string& why) {
  const std::string extension = path.extension().string();
  // The comparison is case-sensitive: "x.JSON" gets CSV.
  json_lines_ = extension == ".jsonl" || extension == ".json";
  out_.open(path, std::ios::binary | std::ios::trunc);
  if (!out_) {
    why = "The rejects file " + path.string() + " cannot be written: " + std::strerror(errno);
    return false;
  }
  if (!json_lines_) out_ << "table,key,record,reason,values\n";
  return true;
}

void RejectFile::Add(const exporter::Reject& reject) {
  ++lines_;
  if (json_lines_) {
    out_ << "{\"table\":" << JsonString(reject.table) << ",\"key\":" << JsonString(reject.key)
         << ",\"record\":" << reject.record << ",\"reason\":" << JsonString(reject.reason)
         << ",\"values\":" << ValuesObject(reject) << "}\n";
  } else {
    // The object's own quotes get doubled: {"A":null} is written as "{""A"":null}".
    out_ << CsvField(reject.table) << ',' << reject.key << ',' << reject.record << ',' << CsvField(reject.reason) << ','
         << CsvField(ValuesObject(reject)) << '\n';
  }
}

}  // namespace kestrel::cli
