// Writes key indexes: the nodes of an index logical file ("I"), header node 0
// and tree nodes 1..N, as one byte string that becomes the file's area in a
// data file (node n at Position * 512 + n * RecordLength). The formats, classic
// (512-byte nodes, 16-bit node numbers) and IsamPlus (2048-byte nodes, 24-bit
// node numbers, format mark "09"), are documented in engine/key_index.h, and
// the header, node headers and entries are written with its encoders.
//
// What the writer decides:
//   - Bulk load from sorted entries, never an insertion: leaves are filled
//     left to right with `leaf_fill` entries each (the last takes the rest),
//     the end marker (all FF: key, extra bytes and record -1) closing the last
//     leaf; then each internal level holds `internal_fill` entries per node,
//     one per child, (highest key of the child, child node number), until one
//     node is left, the root. A single leaf is itself the root.
//   - Numbering: bottom-up (leaves 1..L left to right, then each internal
//     level, the root last) or top-down (root 1, then each level below, the
//     leaves last), left to right within a level.
//   - Header: EntriesPerNode is what fits in a node, Int((node size - node
//     header) / EntryLength); NodeLimit is the area's LastRecord (N unless
//     spare nodes are asked for); NextNode N + 1; DuplicateKeys 65535 when
//     allowed. In the IsamPlus format the three node numbers are widened with
//     their high bytes at header bytes 17-19.
//   - IsamPlus second link (node bytes 5-6 and 8, not read by the engine):
//     the left neighbour in a leaf (the null link in the first leaf), 0 in an
//     internal node. The extra 2 bytes of an IsamPlus entry with duplicate
//     keys hold a number the caller chooses (0 unless given), big-endian.
//   - Node bytes after the last entry and spare nodes are `filler` bytes.
//   - Leaves hold at most 255 entries, what a walk buffer can number, unless
//     `max_leaf_entries` lets them fill more of an IsamPlus node (leaves only
//     KCount reads whole).
//
// The empty index of InitIndex is what the engine's InitFile writes: a
// classic header and a root leaf holding only the end marker, every byte of
// it FF except EntryCount 1.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::forge {

enum class IndexFormat { kClassic, kIsamPlus };
enum class NodeOrder { kBottomUp, kTopDown };

// Entries per node: a count, or a fraction of what fits (at least one entry,
// two in an internal node). A count must lie between that minimum and what fits.
struct NodeFill {
  std::int32_t count = 0;  // used when not 0
  double fraction = 1.0;   // in (0, 1], used when count is 0

  static NodeFill Count(std::int32_t n) { return {n, 1.0}; }
  static NodeFill Fraction(double f) { return {0, f}; }
};

struct IndexOptions {
  IndexFormat format = IndexFormat::kClassic;
  std::int32_t key_length = 0;  // k: key bytes of an entry
  bool duplicate_keys = false;  // equal keys allowed; IsamPlus entries then carry 2 extra bytes
  NodeFill leaf_fill{};         // leaves hold at most max_leaf_entries whatever fits
  NodeFill internal_fill{};
  std::int32_t blocking_factor = 0;  // BlockingEntries = Int(blocking_factor / 100) * EntriesPerNode
  std::int32_t spare_nodes = 0;      // unused nodes after the last one (NodeLimit grows with them)
  NodeOrder order = NodeOrder::kBottomUp;
  char filler = '\0';
  std::int32_t max_leaf_entries = 255;  // the most a walk buffer can number
};

struct BuiltIndex {
  std::string bytes;                 // nodes 0 .. last_record, record_length bytes each
  std::int32_t record_length = 0;    // 512 or 2048
  std::int32_t last_record = 0;      // the area's LastRecord (NodeLimit)
  std::int32_t entry_length = 0;
  std::int32_t root_node = 0;
  std::int32_t depth = 0;            // levels, a root leaf counting 1
  std::vector<std::int32_t> leaves;  // node numbers of the leaves, left to right
  IndexFormat format = IndexFormat::kClassic;
  std::int32_t key_length = 0;

  std::string_view Node(std::int32_t n) const;
  // Overwrites bytes of node n from its 1-based node byte `position`, for
  // tests of damaged indexes; the string keeps its length.
  void PatchNode(std::int32_t n, std::int32_t position, std::string_view patch);

  // The same for the fields of a node, in its format: EntryCount, Link (24
  // bits in IsamPlus), and the key (padded with zero bytes) or the record
  // number of entry i (1-based, within the node).
  std::int32_t EntryCount(std::int32_t n) const;
  void PatchEntryCount(std::int32_t n, std::int32_t count);
  void PatchLink(std::int32_t n, std::int32_t link);
  void PatchKey(std::int32_t n, std::int32_t i, std::string_view key);
  void PatchRecord(std::int32_t n, std::int32_t i, std::int32_t record);
  // Takes entry i out of node n as the business system's deletion does: the
  // entries after it move up one place and EntryCount drops by one; the
  // freed place keeps its bytes, and the parents keep their keys, so a key
  // deleted from the end of a leaf stays its parent's key for the leaf.
  void DeleteEntry(std::int32_t n, std::int32_t i);

 private:
  std::int32_t NodeHeaderSize() const;
  std::int32_t EntryPosition(std::int32_t n, std::int32_t i) const;  // 1-based node byte of entry i
};

// Collects entries in key order and lays the index out. Keys shorter than
// key_length are padded with zero bytes; longer ones, keys out of order and
// equal keys without duplicate_keys are refused (std::invalid_argument), as
// are options that cannot be met.
class IndexWriter {
 public:
  explicit IndexWriter(IndexOptions options);

  std::int32_t entry_length() const { return entry_length_; }
  std::int64_t size() const { return count_; }
  void Reserve(std::int64_t entries);

  // The next entry. `extra` fills the 2 extra bytes of an IsamPlus entry
  // with duplicate keys; elsewhere it must be 0.
  void Add(std::string_view key, std::int32_t record, std::uint16_t extra = 0);
  // An entry of a key-only index, whose keys carry the data: its record
  // number is its place in key order (1, 2, ...), so that every walk step
  // reports a positive record.
  void AddKey(std::string_view key) { Add(key, static_cast<std::int32_t>(count_ + 1)); }

  BuiltIndex Finish() const;

 private:
  IndexOptions options_;
  std::int32_t extra_length_ = 0;  // d
  std::int32_t entry_length_ = 0;
  std::int64_t count_ = 0;
  std::string entries_;  // count_ entries, entry_length_ bytes each
};

struct IndexEntry {
  std::string_view key;
  std::int32_t record = 0;
};

BuiltIndex BuildIndex(const IndexOptions& options, std::span<const IndexEntry> entries);
BuiltIndex BuildKeyOnlyIndex(const IndexOptions& options, std::span<const std::string_view> keys);

// The empty index InitFile writes for an area with `last_record`: classic
// header (EntryLength key_length + 4, EntriesPerNode Int(508 / EntryLength),
// NodeLimit low 16 bits of last_record, NextNode 2, RootNode 1,
// BlockingEntries, DuplicateKeys 65535 or 0) and the root leaf, followed by
// zero bytes up to node last_record (512-byte nodes; last_record >= 1).
BuiltIndex InitIndex(std::int32_t key_length, bool duplicate_keys, std::int32_t blocking_factor,
                     std::int32_t last_record);
// The header and root alone (1024 bytes), as InitFile writes them at the start
// of an area whatever its record length.
std::string InitIndexHeaderAndRoot(std::int32_t key_length, bool duplicate_keys, std::int32_t blocking_factor,
                                   std::int32_t last_record);

}  // namespace kestrel::forge
