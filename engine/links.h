// The link file LINKSFILE in the root of the system link directory: the
// logical names of the installation and the directory file that lists each.
// A plain sequence of 160-byte records from offset 0, no header; a short last
// record is read with the bytes it has.
//
// Link record:
//
//   offset  size  content
//   0       1     not read (a space when written)
//   1       79    LinkFile: qualified logical name ":" + directory + ":" + name, padded
//   80      1     not read (a space when written)
//   81      79    ResolutionFile: directory file path below the link share, ':' for '\'
//
// Both fields lose trailing spaces and NUL, TAB, LF and CR bytes when read,
// and are padded with spaces (longer names cut to 79 bytes) when written.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/keyed_table.h"

namespace kestrel::engine {

inline constexpr std::size_t kLinkRecordSize = 160;
inline constexpr std::size_t kLinkFileOffset = 1;
inline constexpr std::size_t kLinkFieldSize = 79;
inline constexpr std::size_t kResolutionFileOffset = 81;

// One link record.
struct cLink {
  std::string LinkFile;
  std::string ResolutionFile;

  static constexpr std::size_t kSize = kLinkRecordSize;
  // The fields of a record of at most 160 bytes; a short one gives what it holds.
  static cLink Decode(std::string_view record);
  void Encode(std::span<char, kSize> record) const;

  bool operator==(const cLink&) const = default;
};

// The link table: keyed by LinkFile without regard to letter case, in insertion order.
class cLinks {
 public:
  // Adds an entry; false (nothing added) when the key is already present.
  bool Add(const std::string& link_file, const std::string& resolution_file);
  const cLink* Find(std::string_view key) const { return links_.Find(key); }
  const cLink* At(std::int32_t index) const { return links_.At(index); }  // 1-based
  std::int32_t Count() const { return links_.Count(); }
  const std::vector<cLink>& entries() const { return links_.values(); }

  // Builds the table from the link file's bytes: the first record of a name wins,
  // records with a blank LinkFile are skipped.
  static cLinks FromBytes(std::string_view bytes);

 private:
  KeyedTable<cLink> links_;
};

}  // namespace kestrel::engine
