// The --rejects file: one line per record read and not written, with the
// table, the record's key (hex) and number, why, and its decoded values.
// FILE.jsonl (or .json) gets JSON lines:
//
//   {"table":"T","key":"0000002A","record":42,"reason":"refused: ...","values":{"COL":"text",...}}
//
// any other name CSV with a header, the values as one JSON object:
//
//   table,key,record,reason,values
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "export/rejects.h"

namespace kestrel::cli {

class RejectFile : public exporter::RejectSink {
 public:
  // Opens (creates or empties) `path`; false with the reason when it cannot.
  bool Open(const std::filesystem::path& path, std::string& why);
  void Add(const exporter::Reject& reject) override;
  std::int64_t lines() const { return lines_; }

 private:
  std::ofstream out_;
  bool json_lines_ = false;
  std::int64_t lines_ = 0;
};

}  // namespace kestrel::cli
