// The records that a transfer read and did not write, one by one, for a
// front end that lists them (the command line's --rejects file): refused by
// a unique or primary index, left out (status range, invoices), or not
// written for another reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

class RejectSink {
 public:
  virtual ~RejectSink() = default;
  virtual void Add(const Reject& reject) = 0;
};

}  // namespace kestrel::exporter
