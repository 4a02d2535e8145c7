/*
 * Turns timed row counts into a rate and a remaining time. Add trims the samples; rate divides the
 * rows between the oldest and newest kept by the time between them, and seconds_left and RateText
 * build on that figure.
 */
#include "ui/run_progress.h"

#include <QLocale>
#include <cmath>

namespace kestrel::ui {

void RateMeter::Add(Clock::time_point now, std::int64_t pass) {
  if (!samples_.empty() && pass < samples_.back().pass) samples_.clear();  // a new table
  samples_.push_back({now, pass});
  // The oldest sample kept is the last one at least a window old.
  while (samples_.size() > 2 && now - samples_[1].at >= kWindow) samples_.pop_front();
}

std::optional<double> RateMeter::rate() const {
  if (samples_.size() < 2) return std::nullopt;
  const double seconds = std::chrono::duration<double>(samples_.back().at - samples_.front().at).count();
  // Two samples with the same time would divide by zero.
  if (seconds <= 0) return std::nullopt;
  return static_cast<double>(samples_.back().pass - samples_.front().pass) / seconds;
}

std::optional<double> RateMeter::seconds_left(std::int64_t total) const {
  const std::optional<double> r = rate();
  if (!r || *r <= 0 || samples_.empty()) return std::nullopt;
  return static_cast<double>(std::max<std::int64_t>(0, total - samples_.back().pass)) / *r;
}

QString RateText(const RateMeter& meter, std::int64_t total) {
  const std::optional<double> rate = meter.rate();
  if (!rate) return {};
  QString text = QStringLiteral("%1 rows/s").arg(QLocale().toString(static_cast<qlonglong>(std::llround(*rate))));
  if (const std::optional<double> left = meter.seconds_left(total)) {
    // Rounded up, so a part of a second still shows as 0:01.
    const long long s = std::llround(std::ceil(*left));
    // With s = 3725 the minutes are 62 % 60 = 2, padded to 02, and the text is 1:02:05; with 65 it
    // is 1:05.
    const QString mm_ss = QStringLiteral("%1:%2").arg((s / 60) % 60, s >= 3600 ? 2 : 1, 10, QLatin1Char('0'))
                              .arg(s % 60, 2, 10, QLatin1Char('0'));
    text += QStringLiteral(", %1 left").arg(s >= 3600 ? QStringLiteral("%1:").arg(s / 3600) + mm_ss : mm_ss);
  }
  return text;
}

}  // namespace kestrel::ui
