// Records of one file wanted in an order of their own (a key walk's, which
// may jump about the data file), read in file order.
//
// The wanted records are sorted by offset. A record that starts at most
// kJoin bytes past the end of the one before it is read with it, in one read
// of at most kRun bytes (the bytes between them are read and dropped); any
// other starts a read of its own. Each record is then copied to its own
// place in the batch, in the order it was asked for, so a walk gets its rows
// back in key order while the file is read front to back, every page of a
// stretch once. What lies past the end of the file reads as spaces, as any
// read does.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/physical_files.h"

namespace kestrel::engine {

class RecordBatch {
 public:
  // A gap of up to a page is read through: reading it costs less than a
  // read of its own, while longer gaps, read through, would cost more bytes
  // than the reads they save (a key order that jumps about a large file
  // would read the file many times over).
  static constexpr std::int64_t kJoin = 4096;
  static constexpr std::size_t kRun = 256 * 1024;

  // Reads the `length` bytes at each of `positions` (0-based offsets, in any
  // order, repeats allowed) of `file`. Record(i) is then the bytes at
  // positions[i]. An error of a read leaves the batch empty and is thrown.
  void Read(PhysicalFiles& files, const OpenFileRef& file, std::span<const std::int64_t> positions,
            std::size_t length);

  // The same a step at a time, for a reader that spreads the reads over
  // other work: Plan sorts the positions (copied), then each ReadRuns reads
  // up to `runs` of the reads; true once every record is read. An error of
  // a read leaves the batch empty (and done) and is thrown.
  void Plan(std::span<const std::int64_t> positions, std::size_t length);
  bool ReadRuns(PhysicalFiles& files, const OpenFileRef& file, std::size_t runs);
  bool done() const { return next_ >= order_.size(); }

  void Clear();

  std::size_t size() const { return length_ == 0 ? 0 : records_.size() / length_; }
  std::string_view Record(std::size_t i) const { return std::string_view(records_).substr(i * length_, length_); }

 private:
  std::size_t length_ = 0;
  std::string records_;
  std::string run_;
  std::vector<std::int64_t> positions_;
  std::vector<std::uint32_t> order_;  // the records by position
  std::vector<std::uint64_t> sort_keys_;
  std::size_t next_ = 0;              // the first record of order_ not read yet
};

}  // namespace kestrel::engine
