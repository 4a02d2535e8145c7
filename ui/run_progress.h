// The rate of a running table from its recent passes, and the time it has
// left: a steady figure, taken over the last few seconds rather than from the
// last two paints (a tenth of a second apart) or from the table's start (which a
// slow first second would weigh down for the whole table).
#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>

namespace kestrel::ui {

class RateMeter {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kWindow{3000};

  void Reset() { samples_.clear(); }
  // The table had come to `pass` at `now`.
  void Add(Clock::time_point now, std::int64_t pass);
  // Rows a second over the window; nothing before two samples apart in time.
  std::optional<double> rate() const;
  // Seconds to `total` at that rate.
  std::optional<double> seconds_left(std::int64_t total) const;

 private:
  struct Sample {
    Clock::time_point at;
    std::int64_t pass;
  };
  std::deque<Sample> samples_;
};

// "1 234 rows/s, 0:07 left" (h:mm:ss from an hour); "" before there is a rate.
QString RateText(const RateMeter& meter, std::int64_t total);

}  // namespace kestrel::ui
