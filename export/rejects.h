// The records that a transfer read and did not write, one by one, for a
// front end that lists them (the command line's --rejects file): refused by
// a unique or primary index, left out (status range, invoices), or not
// written for another reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel::exporter {

struct Reject {
  std::string table;
  std::string key;          // the record's index key in upper-case hex; empty in a walk by record number
  std::int32_t record = 0;  // its record number in the data file (0 when it has none)
  std::string reason;
  // The row's decoded values by target column (as text; nothing for NULL),
  // when the record was decoded; empty otherwise.
  std::vector<std::string> columns;
  std::vector<std::optional<std::string>> values;
};

// Bytes as upper-case hex digits (a key in the list of rejects).
std::string Hex(std::string_view bytes);
void AppendHex(std::string_view bytes, std::string& out);

// The keys (as the index holds them) and record numbers of rows saved but not
// yet committed, one after another in one buffer.
class PendingKeys {
 public:
  void Add(std::string_view key, std::int32_t record) {
    keys_.append(key);
    rows_.emplace_back(keys_.size(), record);
  }
  void Clear() {
    keys_.clear();
    rows_.clear();
  }
  std::size_t size() const { return rows_.size(); }
  std::string_view key(std::size_t i) const {
    const std::size_t from = i == 0 ? 0 : rows_[i - 1].first;
    return std::string_view(keys_).substr(from, rows_[i].first - from);
  }
  std::int32_t record(std::size_t i) const { return rows_[i].second; }

 private:
  std::string keys_;
  std::vector<std::pair<std::size_t, std::int32_t>> rows_;  // each key's end, its record
};

class RejectSink {
 public:
  virtual ~RejectSink() = default;
  virtual void Add(const Reject& reject) = 0;
};

}  // namespace kestrel::exporter
