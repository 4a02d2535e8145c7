// The requests the slow share served, per file and in total, and the text
// file they are written to:
//
//   # slow share: <what the mount models>
//   # kind reads opens getattr readdir bytes path
//   file  12 1 3 0 1228800 /PM01DR
//   ...
//   total 40 5 21 2 1310720
//   peak 8
//
// one `file` line per path that saw a request (in path order), the path
// last (it may hold spaces), one `total` line, and the most requests that
// were in flight at once.

#ifndef KESTREL_BENCH_SLOW_SHARE_SHARE_STATS_H
#define KESTREL_BENCH_SLOW_SHARE_SHARE_STATS_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace kestrel::slow_share {

enum class Request { kRead, kOpen, kGetattr, kReaddir };

struct RequestCounts {
  std::uint64_t reads = 0;
  std::uint64_t opens = 0;
  std::uint64_t getattrs = 0;
  std::uint64_t readdirs = 0;
  std::uint64_t bytes = 0;  // bytes answered to reads

  void Add(const RequestCounts& other);
};

class ShareStats {
 public:
  // Marks a request in flight for its lifetime (from its arrival to its
  // answer), for the peak.
  class InFlight {
   public:
    explicit InFlight(ShareStats& stats);
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

   private:
    ShareStats& stats_;
  };

  // Counts one request on `path` (as the mount names it: "/", "/PM01DR"),
  // and `bytes` for a read. Thread-safe.
  void Count(const std::string& path, Request request, std::uint64_t bytes = 0);

  // Forgets every count (the peak becomes the requests in flight now).
  void Reset();

  // Writes the counts to `file` (through FILE.tmp and a rename, so that a
  // reader sees the previous counts or these, whole), `header` as its
  // first comment. False (errno set) when it cannot.
  bool Write(const std::string& file, const std::string& header) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, RequestCounts> files_;
  std::atomic<int> in_flight_{0};
  std::atomic<int> peak_{0};
};

}  // namespace kestrel::slow_share

#endif  // KESTREL_BENCH_SLOW_SHARE_SHARE_STATS_H
