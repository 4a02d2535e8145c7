/*
 * Tallies requests per path under a mutex, while the in-flight number and its peak are atomics
 * updated outside it by the guard object. No running total is kept: Write sums the map as it
 * prints.
 */
#include "bench/slow_share/share_stats.h"

#include <cstdio>

namespace kestrel::slow_share {

namespace {

// Leaves the line open, so that Write can end it with a path or a bare newline.
void PutCounts(std::FILE* out, const char* kind, const RequestCounts& c) {
  std::fprintf(out, "%s %llu %llu %llu %llu %llu", kind, static_cast<unsigned long long>(c.reads),
               static_cast<unsigned long long>(c.opens), static_cast<unsigned long long>(c.getattrs),
               static_cast<unsigned long long>(c.readdirs), static_cast<unsigned long long>(c.bytes));
}

}  // namespace

void RequestCounts::Add(const RequestCounts& other) {
  reads += other.reads;
  opens += other.opens;
  getattrs += other.getattrs;
  readdirs += other.readdirs;
  bytes += other.bytes;
}

ShareStats::InFlight::InFlight(ShareStats& stats) : stats_(stats) {
  const int now = stats_.in_flight_.fetch_add(1) + 1;
  int peak = stats_.peak_.load();
  // A failed exchange reloads peak, so this retries only while now is still higher: 5 in flight
  // against a peak of 8 stops at once.
  while (now > peak && !stats_.peak_.compare_exchange_weak(peak, now)) {
  }
}

ShareStats::InFlight::~InFlight() { stats_.in_flight_.fetch_sub(1); }

void ShareStats::Count(const std::string& path, Request request, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  RequestCounts& c = files_[path];
  switch (request) {
    case Request::kRead:
      ++c.reads;
      c.bytes += bytes;
      break;
    case Request::kOpen: ++c.opens; break;
    case Request::kGetattr: ++c.getattrs; break;
    case Request::kReaddir: ++c.readdirs; break;
  }
}

void ShareStats::Reset() {
  std::lock_guard lock(mutex_);
  files_.clear();
  // in_flight_ itself is not cleared, because each live guard will still subtract one.
  peak_.store(in_flight_.load());
}

bool ShareStats::Write(const std::string& file, const std::string& header) const {
  const std::string partial = file + ".tmp";
  std::FILE* out = std::fopen(partial.c_str(), "w");
  if (out == nullptr) return false;
  std::fprintf(out, "# slow share: %s\n# kind reads opens getattr readdir bytes path\n", header.c_str());
  RequestCounts total;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [path, counts] : files_) {
      PutCounts(out, "file", counts);
      std::fprintf(out, " %s\n", path.c_str());
      total.Add(counts);
    }
  }
  PutCounts(out, "total", total);
  std::fprintf(out, "\npeak %d\n", peak_.load());
  // Read before fclose ends the stream. fclose may still fail flushing buffered text, so both are
  // checked before the rename replaces the previous counts.
  const bool written = std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !written) return false;
  return std::rename(partial.c_str(), file.c_str()) == 0;
}

}  // namespace kestrel::slow_share
