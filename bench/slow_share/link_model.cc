/*
 * Computes when an answer arrives and sleeps until then. The end of the last transfer is the only
 * state carried between requests, so they queue in the order they take the lock, not by send time.
 */
#include "bench/slow_share/link_model.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace kestrel::slow_share {

LinkModel::LinkModel(std::chrono::nanoseconds round_trip, double bytes_per_second)
    : round_trip_(round_trip), bytes_per_second_(bytes_per_second) {}

Clock::time_point LinkModel::Answer(Clock::time_point sent, std::uint64_t bytes) {
  const auto half = round_trip_ / 2;
  std::chrono::nanoseconds transfer{0};
  if (bytes_per_second_ > 0) {
    transfer = std::chrono::nanoseconds(static_cast<std::int64_t>(static_cast<double>(bytes) * 1e9 / bytes_per_second_));
  }
  Clock::time_point transferred;
  {
    std::lock_guard lock(mutex_);
    // With a 0.5 ms round trip at 100 MB/s, two 1,000,000-byte requests sent together at 0 are
    // back at 10.5 and 20.5 ms.
    const Clock::time_point start = std::max(sent + half, link_free_);
    link_free_ = start + transfer;
    transferred = link_free_;
  }
  return transferred + (round_trip_ - half);
}

void WaitUntil(Clock::time_point when) {
  // steady_clock is CLOCK_MONOTONIC on Linux, with the same epoch.
  const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  timespec at{};
  at.tv_sec = static_cast<time_t>(since_epoch / 1'000'000'000);
  at.tv_nsec = static_cast<long>(since_epoch % 1'000'000'000);
  // The deadline is absolute, so a sleep restarted after a signal does not grow.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace kestrel::slow_share
