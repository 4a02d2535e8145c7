#include "engine/record_batch.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace kestrel::engine {

void RecordBatch::Read(PhysicalFiles& files, const OpenFileRef& file, std::span<const std::int64_t> positions,
                       std::size_t length) {
  Clear();
  if (positions.empty() || length == 0) return;
  order_.resize(positions.size());
  std::iota(order_.begin(), order_.end(), std::uint32_t{0});
  std::sort(order_.begin(), order_.end(), [&](std::uint32_t a, std::uint32_t b) {
    return positions[a] < positions[b] || (positions[a] == positions[b] && a < b);
  });
  records_.resize(positions.size() * length);
  const auto n = static_cast<std::int64_t>(length);
  try {
    std::size_t first = 0;
    while (first < order_.size()) {
      // A run: the records from `first` up to `last` (exclusive), each within
      // kJoin of the end of the one before, no longer than kRun in all (a
      // record longer than kRun is a run of its own).
      const std::int64_t start = positions[order_[first]];
      std::int64_t end = start + n;
      std::size_t last = first + 1;
      while (last < order_.size()) {
        const std::int64_t next = positions[order_[last]];
        if (next > end + kJoin || next + n - start > static_cast<std::int64_t>(kRun)) break;
        end = std::max(end, next + n);
        ++last;
      }
      run_.resize(static_cast<std::size_t>(end - start));
      files.ReadInto(file, run_, start);
      for (std::size_t k = first; k < last; ++k) {
        const std::uint32_t i = order_[k];
        std::memcpy(records_.data() + i * length, run_.data() + (positions[i] - start), length);
      }
      first = last;
    }
  } catch (...) {
    Clear();
    throw;
  }
  length_ = length;
  if (run_.capacity() > 2 * kRun) std::string().swap(run_);
}

}  // namespace kestrel::engine
