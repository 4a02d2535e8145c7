// The reads a process makes of the share's files, counted by the file layer
// itself: read calls and bytes, per file (by its full Windows path) and in
// all. Over a network every read call is a round trip to the server, so the
// export keeps this small (a table's files copied in large reads, see
// share_snapshot.h); the counts are its measure, for tests and for the
// bench. Reads of a local copy are not the share's and are not counted.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/text_compare.h"

namespace kestrel::engine {

class ShareReads {
 public:
  struct Count {
    std::uint64_t calls = 0;
    std::uint64_t bytes = 0;
  };

  // The counts of this process.
  static ShareReads& Process();

  void Add(const std::string& path, std::uint64_t bytes);
  Count Total() const;
  // By file, paths compared without regard to letter case.
  std::map<std::string, Count, platform::NoCaseLess> ByFile() const;
  void Reset();

 private:
  mutable std::mutex mutex_;
  Count total_;
  std::map<std::string, Count, platform::NoCaseLess> by_file_;
};

}  // namespace kestrel::engine
