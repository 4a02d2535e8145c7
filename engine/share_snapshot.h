// A local copy of the share's files behind some logical files (a table's key
// index and data files, and their directory files), taken in large
// sequential reads, so that reading them in any order afterwards costs the
// share nothing: over a network every read call is a round trip, and a table
// whose key order jumps about its data file would otherwise cost one per
// record. An engine reads the copy through PhysicalFiles::SetCopies.
//
// One moment: the business system writes its files while they are copied.
// Once every file is copied, each is looked at again on the share: its size
// and times, its directory file whole, and the first bytes of each logical
// file in its data file (an index's header with its counts and root, record
// zero of a file of records with its counts), compared with the copy. An
// in-place rewrite changes them; a file's time alone may come late over SMB.
// When anything differs the files are copied again, a few times, and then
// the copy is given up as torn.
//
// The copy is made in a folder of its own below the folder given, and
// removed with the snapshot.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/business_basic.h"
#include "platform/text_compare.h"

namespace kestrel::engine {

struct SnapshotOptions {
  std::size_t read_size = std::size_t{1} << 20;  // bytes per read call of the share
  int reads_in_flight = 4;                       // read calls at once, each on a thread of its own
  int attempts = 3;                              // copies of a file set that keeps changing, at most
  // For tests: called after each chunk copied (file, offset after the
  // chunk), on the thread that copies it.
  std::function<void(const std::string&, std::int64_t)> after_chunk;
  // When set and true, the copy stops at its next chunk (EngineError).
  const std::atomic<bool>* stop = nullptr;
  // For tests: called once a copy is checked and found whole, before it is
  // handed over.
  std::function<void()> after_check;
};

class ShareSnapshot {
 public:
  using Copies = std::unordered_map<std::string, std::string, platform::NoCaseHash, platform::NoCaseEqual>;

  // Copies the share's files behind `logical_names` (those the link table
  // knows; a name it does not know is left to the walk, which finds no file
  // either) into a new folder below `folder`. Throws EngineError when a file
  // cannot be read or the copy cannot be written; a set that kept changing
  // is no error, but torn().
  static ShareSnapshot Take(const cBusinessBasic& engine, const std::vector<std::string>& logical_names,
                            const std::filesystem::path& folder, const SnapshotOptions& options = {});

  ShareSnapshot(ShareSnapshot&& other) noexcept;
  ShareSnapshot& operator=(ShareSnapshot&& other) noexcept;
  ShareSnapshot(const ShareSnapshot&) = delete;
  ShareSnapshot& operator=(const ShareSnapshot&) = delete;
  ~ShareSnapshot();  // removes the copy

  // The share's files (full Windows paths) and their copies; empty once torn.
  const Copies& copies() const { return copies_; }
  // The files kept changing while they were copied: no copy is kept.
  bool torn() const { return torn_; }
  // How many times the files were copied (1 when nothing changed).
  int copies_made() const { return copies_made_; }
  // Bytes copied in all, over every attempt.
  std::uint64_t bytes_copied() const { return bytes_copied_; }

  // Whether the share still holds what was copied, looked at as after the
  // copy. A copy may be whole by that look and still hold a directory file
  // of one version beside a data file of the next (the system was between
  // writing the two, and stood still while they were copied); when reading
  // it fails, this tells a share that has moved on since from one that is
  // damaged. A few small reads of the share.
  bool StillOnShare() const;

 private:
  struct Checked;  // the files copied, as the share held them, and how they are checked
  ShareSnapshot() = default;
  void Remove();

  std::filesystem::path folder_;
  Copies copies_;
  bool torn_ = false;
  int copies_made_ = 0;
  std::uint64_t bytes_copied_ = 0;
  std::shared_ptr<const Checked> checked_;
};

// What the share holds of the files behind some logical files at a moment,
// as the snapshot's check looks at them: each file's size and times, each
// directory file whole, each logical file's first bytes. Two differ when the
// files were rewritten in between (for reading the share in place, where no
// copy is taken). Its reads are counted as the share's.
class ShareFingerprint {
 public:
  static ShareFingerprint Take(const cBusinessBasic& engine, const std::vector<std::string>& logical_names);
  bool operator==(const ShareFingerprint&) const = default;

 private:
  std::vector<std::string> looked_at_;
};

}  // namespace kestrel::engine
