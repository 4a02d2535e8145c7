// Key indexes: a logical file of type "I" holding a B-tree of fixed-length
// entries, each a key and the record number of the data file it indexes. The
// engine reads indexes and writes only the empty one of InitFile; the
// business system's programs write the rest. The encoders below are what
// forge lays its indexes out with.
//
// Node n of the index is record n of the area (RecordLength bytes at
// Position * 512 + n * RecordLength). Node 0 is the index header, nodes 1 to
// LastRecord are tree nodes; the backward walk, which reads classic indexes
// only, takes node n as the 512-byte block Position + n, the same place.
// Numbers are big-endian; offsets are 0-based (the record codec's 1-based
// position is offset + 1).
//
// Index header (node 0):
//
//   offset  size  content
//   0       2     EntryLength: bytes per entry (key length + 4, + 2 with IsamPlus duplicates)
//   2       2     EntriesPerNode (written by InitFile, not read)
//   4       2     NodeLimit, low 16 bits (not read)
//   6       2     NextNode, low 16 bits (not read)
//   8       2     RootNode, low 16 bits
//   10      2     BlockingEntries (not read)
//   12      2     DuplicateKeys: 65535 when equal keys are allowed, else 0
//   14      2     format mark: "09" in the IsamPlus format
//   16      1     IsamPlus only: bits 16-23 of NodeLimit
//   17      1     IsamPlus only: bits 16-23 of NextNode
//   18      1     IsamPlus only: bits 16-23 of RootNode
//   19      -     not read
//
// A classic header is written with zero bytes at offsets 14 to 18.
//
// Classic node (512 bytes, 16-bit node numbers, null link 65535):
//
//   offset  size  content
//   0       2     EntryCount
//   2       2     Link: 0 for an internal node; in a leaf the next leaf, null in the last
//   4       -     entries
//
// IsamPlus node (2048 bytes, 24-bit node numbers, null link 16777215):
//
//   offset  size  content
//   0       2     EntryCount
//   2       2     Link, low 16 bits
//   4       2     second link, low 16 bits (read, not used)
//   6       1     Link, bits 16-23
//   7       1     second link, bits 16-23
//   8       -     entries
//
// Entry i (1-based) at node offset header + (i - 1) * EntryLength:
//
//   offset  size  content
//   0       k     key; k = EntryLength - 4 - d
//   k       d     tag: d = 2 in an IsamPlus index with DuplicateKeys non-zero, else 0;
//                 a number the writer chooses, not used by the walks
//   k + d   4     record number, signed: the data record in a leaf, the child node in an
//                 internal node; -1 is no record and is reported as 0
//
// In an internal node an entry's key is the highest key of its child, or a
// greater one that a deletion from the end of the child left behind. Keys
// ascend within a node and along the leaf chain; the walks pass over leaves
// that deletions emptied. The last entry of the last leaf (the one whose Link
// is the null link) is the end marker: a key of all FF bytes and record number
// -1, which no search key exceeds. Every other leaf entry is a data entry, its
// record number 1 to 2147483647; an entry that looks like the end marker
// anywhere else would end a walk early, and is a fault.
//
// Walk buffer: the caller's Buff, which keeps a walk's place between calls:
//
//   offset  size  content
//   0       16    copy of the index header's offsets 0-15; classic: 2 bytes at 14,
//                 where a classic header holds zero bytes, the equal-key link count
//   16      1     current entry number in the current leaf
//   17      1     depth of the current leaf, the root counting 1
//   18      14    classic: path stack, node passed at level L at offset 16 + 2 * L
//                 IsamPlus: 3 bytes at 18, the current leaf's node number; 3 bytes
//                 at 21, the equal-key link count; the rest not used
//   32      -     image of the current node (RecordLength bytes)
//
// The equal-key link count: the links KNext has crossed from a leaf whose
// last key the next leaf's first key equals (only an index with equal keys
// lets one pass), since KFind, KLast or the last step back, which set it to
// 0. A walk forward along a sound chain crosses each link once, and the chain
// has fewer links than the index has nodes; a walk that crosses as many is
// going round a loop of leaves that all hold one key, which no step can see
// from the keys alone.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/logical_files.h"
#include "engine/physical_files.h"

namespace kestrel::engine::key_index {

enum class NodeFormat { kClassic, kIsamPlus };

// Index header.
inline constexpr std::int32_t kHeaderReadSize = 512;  // what KLength and KLast read of node 0
inline constexpr std::int32_t kHeaderFieldsSize = 8 * 2;  // eight 16-bit fields
inline constexpr std::int32_t kHeaderSize = kHeaderFieldsSize + 3;  // and the three IsamPlus high bytes
inline constexpr std::size_t kEntryLengthAt = 0;
inline constexpr std::size_t kEntriesPerNodeAt = 2;
inline constexpr std::size_t kNodeLimitAt = 4;
inline constexpr std::size_t kNextNodeAt = 6;
inline constexpr std::size_t kRootNodeAt = 8;
inline constexpr std::size_t kBlockingEntriesAt = 10;
inline constexpr std::size_t kDuplicateKeysAt = 12;
inline constexpr std::size_t kIsamPlusMarkAt = 14;
inline constexpr std::size_t kNodeLimitHighAt = 16;
inline constexpr std::size_t kNextNodeHighAt = 17;
inline constexpr std::size_t kRootNodeHighAt = 18;
inline constexpr std::string_view kIsamPlusMark = "09";
inline constexpr std::int32_t kDuplicateKeysAllowed = 0xFFFF;

// Nodes.
inline constexpr std::int32_t kClassicNodeSize = 512;
inline constexpr std::int32_t kIsamPlusNodeSize = 2048;
inline constexpr std::int32_t kClassicNodeHeader = 2 + 2;                  // EntryCount, Link
inline constexpr std::int32_t kIsamPlusNodeHeader = 2 + 2 + 2 + 1 + 1;     // and the second link, high bytes
inline constexpr std::size_t kEntryCountAt = 0;
inline constexpr std::size_t kLinkAt = 2;
inline constexpr std::size_t kSecondLinkAt = 4;      // IsamPlus
inline constexpr std::size_t kLinkHighAt = 6;        // IsamPlus
inline constexpr std::size_t kSecondLinkHighAt = 7;  // IsamPlus
inline constexpr std::int32_t kClassicNullLink = 0xFFFF;
inline constexpr std::int32_t kIsamPlusNullLink = 0xFFFFFF;
inline constexpr std::int32_t kInternalLink = 0;
// A node of the largest record length a directory entry can give ("C").
inline constexpr std::int32_t kMaxNodeSize = 0xFFFF;

// Entries.
inline constexpr std::int32_t kRecordNumberSize = 4;
inline constexpr std::int32_t kDuplicateTagSize = 2;
inline constexpr std::int32_t kNoRecord = -1;

// Walk buffer.
inline constexpr std::int32_t kMaxDepth = 7;          // levels the path stack holds
inline constexpr std::int32_t kMaxLeafEntries = 255;  // the entry number is one byte
inline constexpr std::size_t kWalkEntryAt = kHeaderFieldsSize;
inline constexpr std::size_t kWalkDepthAt = kWalkEntryAt + 1;
inline constexpr std::size_t kWalkPathAt = kWalkDepthAt + 1;  // level 1
inline constexpr std::size_t kWalkPrefix = kWalkPathAt + 2 * kMaxDepth;  // 32: the node image
inline constexpr std::size_t kClassicEqualLinksAt = kIsamPlusMarkAt;  // 2 bytes
inline constexpr std::size_t kIsamPlusEqualLinksAt = kWalkPathAt + 3;  // 3 bytes

// True when a header (at least its first 16 bytes) carries the IsamPlus mark.
bool HasIsamPlusMark(std::string_view header);

// The index header.
struct IndexHeader {
  std::int32_t EntryLength = 0;
  std::int32_t EntriesPerNode = 0;
  std::int32_t NodeLimit = 0;
  std::int32_t NextNode = 0;
  std::int32_t RootNode = 0;
  std::int32_t BlockingEntries = 0;
  std::int32_t DuplicateKeys = 0;
  bool isam_plus = false;  // the format mark

  // GetIndexHeader: the header fields of `bytes`, which begin with the header
  // and hold at least its 16 bytes of fields (error 31 otherwise). With the
  // IsamPlus mark and the high bytes present (19 bytes), NodeLimit, NextNode
  // and RootNode are widened to 24 bits; a walk buffer's copy has no high
  // bytes, so pass its first 16.
  static IndexHeader Decode(std::string_view bytes);
  // The 19 bytes of the header: the low 16 bits of each field, and with
  // isam_plus the mark and bits 16-23 of the three node numbers.
  void Encode(std::span<char, kHeaderSize> bytes) const;

  bool operator==(const IndexHeader&) const = default;
};
inline IndexHeader GetIndexHeader(std::string_view bytes) { return IndexHeader::Decode(bytes); }

// The node header at the start of a node image.
struct NodeHeader {
  std::int32_t EntryCount = 0;
  std::int32_t Link = 0;
  std::int32_t SecondLink = 0;  // IsamPlus only

  bool is_leaf() const { return Link != kInternalLink; }
  static std::int32_t Size(NodeFormat format) {
    return format == NodeFormat::kClassic ? kClassicNodeHeader : kIsamPlusNodeHeader;
  }
  // The header at the start of `node`, which holds at least Size(format) bytes (error 31 otherwise).
  static NodeHeader Decode(std::string_view node, NodeFormat format);
  // Writes the Size(format) bytes of the header at the start of `node` (error
  // 31 when they do not fit): EntryCount's low 16 bits, the links' low 16 (classic) or 24 bits.
  void Encode(std::span<char> node, NodeFormat format) const;

  bool operator==(const NodeHeader&) const = default;
};

// GetNodeHeader: the walk's place and the current node's header, from Buff.
struct WalkHeader {
  std::int32_t entry = 0;  // Buff offset 16
  std::int32_t depth = 0;  // Buff offset 17
  NodeHeader node;
  static WalkHeader Decode(std::string_view buff, NodeFormat format);
};
inline WalkHeader GetNodeHeader(std::string_view buff, NodeFormat format) { return WalkHeader::Decode(buff, format); }

// The shape of one index's nodes, from a header checked against the node size
// by CheckedGeometry.
struct NodeGeometry {
  NodeFormat format = NodeFormat::kClassic;
  std::int32_t node_size = 0;
  std::int32_t node_header = 0;
  std::int32_t null_link = 0;
  std::int32_t entry_length = 0;
  std::int32_t key_length = 0;  // k
  std::int32_t capacity = 0;    // entries that fit a node
  bool duplicate_keys = false;  // the header allows equal keys

  // Offset of entry i (1-based) in a walk buffer.
  std::size_t EntryAt(std::int32_t i) const {
    return kWalkPrefix + static_cast<std::size_t>(node_header) +
           static_cast<std::size_t>(i - 1) * static_cast<std::size_t>(entry_length);
  }
};

// One entry: its key (a view into the node image) and its record number.
struct IndexEntry {
  std::string_view key;
  std::int32_t record = 0;  // -1 reported as 0
  std::int32_t stored = 0;  // the record number as the entry holds it; what Encode writes
  std::int32_t tag = 0;     // the d = 2 bytes of an IsamPlus entry with duplicate keys, else 0

  // The entry in `entry`, all EntryLength bytes of it, whose key is
  // `key_length` bytes (error 31 when fewer than key_length + 4 are present).
  static IndexEntry Decode(std::string_view entry, std::int32_t key_length);
  // Writes all of `entry` (EntryLength bytes): the key, cut or padded with
  // zero bytes to `key_length`, the tag when d is 2 (zero bytes for any other
  // d) and the stored record number. Error 31 when fewer than key_length + 4
  // bytes are there.
  void Encode(std::span<char> entry, std::int32_t key_length) const;

  bool operator==(const IndexEntry&) const = default;
};

// GetEntry: entry i of the node image in `buff`, 1 <= i <= geometry.capacity.
// A position outside `buff` is error 31, never a read past it.
IndexEntry GetEntry(std::string_view buff, std::int32_t i, const NodeGeometry& geometry);
// All EntryLength bytes of entry i, bounded the same way.
std::string_view EntryBytes(std::string_view buff, std::int32_t i, const NodeGeometry& geometry);

// CompareKeys: byte values from the first byte; a prefix is the smaller;
// negative, 0 or positive as a - b.
int CompareKeys(std::string_view a, std::string_view b);

// ---- Checks shared by the forward and backward walks --------------------------
//
// Every fault of an index (or of a caller's walk buffer) raises err::kCorrupt
// from the operation `source`, with the description "Index NAME: what".

[[noreturn]] void ThrowCorrupt(const cLogicalFile& file, const char* source, const std::string& what);
// "<what> is node n, not one of the tree nodes 1 to LastRecord".
[[noreturn]] void ThrowBadNode(const cLogicalFile& file, const char* source, std::int32_t n, const std::string& what);
[[noreturn]] void ThrowTooDeep(const cLogicalFile& file, const char* source, std::int32_t n);
[[noreturn]] void ThrowNotLeaf(const cLogicalFile& file, const char* source, std::int32_t n);
[[noreturn]] void ThrowEmpty(const cLogicalFile& file, const char* source, std::int32_t n);

// A tree node: 1 to LastRecord.
bool IsTreeNode(const cLogicalFile& file, std::int32_t n);

// A node size the readers accept: room for the index header's 19 bytes, and
// no more than a directory entry's RecordLength can say.
void CheckNodeSize(const cLogicalFile& file, const char* source, std::int32_t node_size);

// The geometry of `format` nodes of `node_size` bytes with the entries that
// `header` describes; `origin` names where the header came from ("the
// header", "the walk buffer") for the message.
NodeGeometry CheckedGeometry(const cLogicalFile& file, const char* source, NodeFormat format,
                             std::int32_t node_size, const IndexHeader& header, const char* origin);

// A node's EntryCount must fit the node, and, for a walk that numbers the
// entries of its leaves (`numbered`: all but KCount), a leaf may hold no more
// entries than a walk buffer can number. `name` names the node for the message.
void CheckNodeCounts(const cLogicalFile& file, const char* source, const NodeGeometry& geometry,
                     const NodeHeader& header, const std::string& name, bool numbered = true);

// ---- Leaf entries handed to a caller -----------------------------------------

// A key of all FF bytes: the end marker's (a key of no bytes is none).
inline bool IsEndKey(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    if (c != '\xFF') return false;
  }
  return true;
}

// What a walk hands back for a leaf entry: its record number, or 0 for the end
// marker. `at_end` says that the entry is the last of the leaf whose Link is
// the null link, the one place where the end marker stands (there a record
// number -1 gives 0 whatever the key; a data entry there is handed back as
// such). A record number outside 1 to 2147483647, and an entry that looks like
// the end marker (key of FF bytes or record -1) anywhere else, raise
// err::kCorrupt naming entry `i` of node `node_of()`, a number the caller
// works out only then (-1 when the walk buffer cannot say: "the walk
// buffer's leaf").
[[noreturn]] void ThrowBadLeafEntry(const cLogicalFile& file, const char* source, const IndexEntry& entry,
                                    std::int32_t i, std::int32_t node);
template <class NodeOf>
std::int32_t LeafRecord(const cLogicalFile& file, const char* source, const IndexEntry& entry, std::int32_t i,
                        bool at_end, NodeOf node_of) {
  if (entry.stored >= 1 && !IsEndKey(entry.key)) return entry.stored;  // the path of every step
  if (at_end && entry.stored == kNoRecord) return 0;
  if (at_end && entry.stored >= 1) return entry.stored;
  ThrowBadLeafEntry(file, source, entry, i, node_of());
}

// A caller's walk buffer for KNext or KPrev, checked before anything is read
// from it: long enough for `node_size`-byte nodes, its header copy and node
// image consistent, its entry number not beyond its node (0 passes).
struct Walk {
  NodeGeometry geometry;
  WalkHeader header;
};
Walk CheckedWalk(const cLogicalFile& file, const char* source, NodeFormat format, std::int32_t node_size,
                 std::string_view buff);

// Reads the nodes of one operation through one reused buffer, counting them:
// the nodes of a sound walk are all different, so no walk reads more nodes
// than the area holds, and one that would, or that reads a node again, is
// going round a loop.
class NodeLoader {
 public:
  // `numbered`: the leaves read are numbered in a walk buffer (see CheckNodeCounts).
  NodeLoader(PhysicalFiles& physical, const cLogicalFile& file, const char* source, std::int32_t node_size,
             bool numbered = true);

  // node_size bytes at `offset`, unchecked (the index header); valid until the next read.
  std::string_view ReadHeader(std::int64_t offset);
  // Reads node n at `offset` and checks its counts; the node waits in the
  // loader until Place copies it into a walk buffer.
  NodeHeader Read(std::int32_t n, std::int64_t offset, const NodeGeometry& geometry);
  // Copies the node just read into `buff` from offset 32.
  void Place(std::string& buff) const;

 private:
  PhysicalFiles& physical_;
  const cLogicalFile& file_;
  const char* source_;
  std::string read_;
  bool numbered_;
  std::int64_t reads_ = 0;
  std::int32_t saved_node_ = -1;  // no node number
  std::int64_t next_save_ = 1;
};

// The walk buffer's one-byte and path-stack fields.
inline void PutWalkByte(std::string& buff, std::size_t at, std::int32_t value) {
  buff[at] = static_cast<char>(value & 0xFF);
}
std::int32_t PathNode(std::string_view buff, std::int32_t level);
void PutPathNode(std::string& buff, std::int32_t level, std::int32_t node);
// The node a walk passes at `level`: in a classic walk buffer the path stack's;
// an IsamPlus walk buffer keeps only its leaf's, whatever the level.
void PutWalkNode(std::string& buff, NodeFormat format, std::int32_t level, std::int32_t node);
// The current leaf's node number, or -1 when a classic walk buffer's depth
// lies outside the path stack.
std::int32_t LeafNode(std::string_view buff, NodeFormat format);
// The walk buffer's equal-key link count (see the layout), and setting it.
std::int32_t EqualLinks(std::string_view buff, NodeFormat format);
void PutEqualLinks(std::string& buff, NodeFormat format, std::int32_t count);

}  // namespace kestrel::engine::key_index
