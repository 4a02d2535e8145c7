// The link file LINKSFILE in the root of the system link directory: the
// logical names of the installation and the directory file that lists each.
// A plain sequence of 160-byte records from offset 0, no header; a short last
// record is read with the bytes it has.
//
//   offset  size  content
//   0       1     not read
//   1       79    LinkFile: qualified logical name ":" + directory + ":" + name, padded
//   80      1     not read
//   81      79    ResolutionFile: directory file path below the link share, ':' for '\'
//
// Both fields lose trailing spaces and NUL, TAB, LF and CR bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kestrel::engine {

inline constexpr std::size_t kLinkRecordSize = 160;
inline constexpr std::size_t kLinkFileOffset = 1;
inline constexpr std::size_t kLinkFieldSize = 79;
inline constexpr std::size_t kResolutionFileOffset = 81;

struct cLink {
  std::string LinkFile;
  std::string ResolutionFile;
};

// The link table: keyed by LinkFile without regard to letter case, in insertion order.
class cLinks {
 public:
  // Adds an entry; false (nothing added) when the key is already present.
  bool Add(const std::string& link_file, const std::string& resolution_file);
  const cLink* Find(std::string_view key) const;
  const cLink* At(std::int32_t index) const;  // 1-based
  std::int32_t Count() const { return static_cast<std::int32_t>(links_.size()); }
  const std::vector<cLink>& entries() const { return links_; }

  // Builds the table from the link file's bytes: the first record of a name wins,
  // records with a blank LinkFile are skipped.
  static cLinks FromBytes(std::string_view bytes);

 private:
  std::vector<cLink> links_;
  std::unordered_map<std::string, std::size_t> index_;
};

// Keys of the engine's collections compare without regard to ASCII letter case.
std::string UpperKey(std::string_view key);

}  // namespace kestrel::engine
