#include "engine/record_batch.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>

namespace kestrel::engine {

void RecordBatch::Clear() {
  length_ = 0;
  records_.clear();
  positions_.clear();
  order_.clear();
  next_ = 0;
}

void RecordBatch::Read(PhysicalFiles& files, const OpenFileRef& file, std::span<const std::int64_t> positions,
                       std::size_t length) {
  Plan(positions, length);
  ReadRuns(files, file, order_.size());  // never more runs than records
}

void RecordBatch::Plan(std::span<const std::int64_t> positions, std::size_t length) {
  Clear();
  if (positions.empty() || length == 0) return;
  positions_.assign(positions.begin(), positions.end());
  order_.resize(positions_.size());
  const bool packable = positions_.size() <= UINT32_MAX &&
                        std::all_of(positions_.begin(), positions_.end(),
                                    [](std::int64_t p) { return p >= 0 && p <= std::int64_t{UINT32_MAX}; });
  if (packable) {
    // Offset and place in one number: a plain sort of integers, the fastest.
    sort_keys_.resize(positions_.size());
    for (std::size_t i = 0; i < positions_.size(); ++i) {
      sort_keys_[i] = static_cast<std::uint64_t>(positions_[i]) << 32 | i;
    }
    std::sort(sort_keys_.begin(), sort_keys_.end());
    for (std::size_t k = 0; k < sort_keys_.size(); ++k) order_[k] = static_cast<std::uint32_t>(sort_keys_[k]);
  } else {
    std::iota(order_.begin(), order_.end(), std::uint32_t{0});
    std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return positions_[a] < positions_[b] || (positions_[a] == positions_[b] && a < b);
    });
  }
  records_.resize(positions_.size() * length);
  length_ = length;
}

bool RecordBatch::ReadRuns(PhysicalFiles& files, const OpenFileRef& file, std::size_t runs) {
  const auto n = static_cast<std::int64_t>(length_);
  try {
    for (; runs > 0 && next_ < order_.size(); --runs) {
      // A run: the records from next_ up to `last` (exclusive), each within
      // kJoin of the end of the one before, no longer than kRun in all (a
      // record longer than kRun is a run of its own).
      const std::int64_t start = positions_[order_[next_]];
      std::int64_t end = start + n;
      std::size_t last = next_ + 1;
      while (last < order_.size()) {
        const std::int64_t next = positions_[order_[last]];
        if (next > end + kJoin || next + n - start > static_cast<std::int64_t>(kRun)) break;
        end = std::max(end, next + n);
        ++last;
      }
      run_.resize(static_cast<std::size_t>(end - start));
      files.ReadInto(file, run_, start);
      for (std::size_t k = next_; k < last; ++k) {
        const std::uint32_t i = order_[k];
        std::memcpy(records_.data() + i * length_, run_.data() + (positions_[i] - start), length_);
      }
      next_ = last;
    }
  } catch (...) {
    Clear();
    throw;
  }
  if (done() && run_.capacity() > 2 * kRun) std::string().swap(run_);
  return done();
}

}  // namespace kestrel::engine
