// The network between a client and a file server, as the slow share models
// it: every request travels half a round trip to the server, its answer's
// bytes cross one link that all requests share (one after the other, at the
// link's bandwidth), and the answer travels the other half back.
//
// Requests in flight overlap their round trips (as SMB's credits let a
// client keep many requests outstanding) but never the link: N readers
// together get the link's bandwidth, not N times it.

#ifndef KESTREL_BENCH_SLOW_SHARE_LINK_MODEL_H
#define KESTREL_BENCH_SLOW_SHARE_LINK_MODEL_H

#include <chrono>
#include <cstdint>
#include <mutex>

namespace kestrel::slow_share {

using Clock = std::chrono::steady_clock;

class LinkModel {
 public:
  // `round_trip` is paid by every request; `bytes_per_second` 0 is a link
  // without a limit.
  LinkModel(std::chrono::nanoseconds round_trip, double bytes_per_second);

  // When the answer to a request sent at `sent`, carrying `bytes`, is back:
  // its bytes take the first free time on the link after the half trip out.
  // Thread-safe; reserves that time on the link.
  Clock::time_point Answer(Clock::time_point sent, std::uint64_t bytes);

  std::chrono::nanoseconds round_trip() const { return round_trip_; }

 private:
  const std::chrono::nanoseconds round_trip_;
  const double bytes_per_second_;
  std::mutex mutex_;
  Clock::time_point link_free_{};  // the end of the last transfer scheduled
};

// Sleeps until `when` (CLOCK_MONOTONIC, absolute: no drift from the time
// the caller spent before it).
void WaitUntil(Clock::time_point when);

}  // namespace kestrel::slow_share

#endif  // KESTREL_BENCH_SLOW_SHARE_LINK_MODEL_H
