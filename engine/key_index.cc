// The key index readers and the forward walk: KFind, KNext, KCount, KLength.
#include "engine/key_index.h"

#include <algorithm>
#include <cstring>

#include "engine/business_basic.h"
#include "platform/text_1252.h"

namespace kestrel::engine {
namespace key_index {

namespace {

// The readers' guard: `end` bytes must be present. The operations check their
// buffers before reading, so this only stops a read that would leave one.
void Need(const char* reader, std::string_view bytes, std::size_t end) { RequireBytes(reader, bytes.size(), end); }

std::int32_t Unsigned(std::string_view bytes, std::size_t at, int width) {
  return static_cast<std::int32_t>(GetBigEndian(bytes, at, width));
}

std::uint32_t Bits(std::int32_t value) { return static_cast<std::uint32_t>(value); }

// A leaf named in a message: its node number, or -1 when the walk buffer cannot say.
std::string LeafName(std::int32_t node) {
  return node < 0 ? std::string("the walk buffer's leaf") : "node " + std::to_string(node);
}

}  // namespace

bool HasIsamPlusMark(std::string_view header) {
  return header.size() >= kIsamPlusMarkAt + kIsamPlusMark.size() &&
         header.substr(kIsamPlusMarkAt, kIsamPlusMark.size()) == kIsamPlusMark;
}

IndexHeader IndexHeader::Decode(std::string_view bytes) {
  Need("GetIndexHeader", bytes, kHeaderFieldsSize);
  IndexHeader header;
  header.EntryLength = Unsigned(bytes, kEntryLengthAt, 2);
  header.EntriesPerNode = Unsigned(bytes, kEntriesPerNodeAt, 2);
  header.NodeLimit = Unsigned(bytes, kNodeLimitAt, 2);
  header.NextNode = Unsigned(bytes, kNextNodeAt, 2);
  header.RootNode = Unsigned(bytes, kRootNodeAt, 2);
  header.BlockingEntries = Unsigned(bytes, kBlockingEntriesAt, 2);
  header.DuplicateKeys = Unsigned(bytes, kDuplicateKeysAt, 2);
  header.isam_plus = HasIsamPlusMark(bytes);
  if (header.isam_plus && bytes.size() >= static_cast<std::size_t>(kHeaderSize)) {
    header.NodeLimit |= Unsigned(bytes, kNodeLimitHighAt, 1) << 16;
    header.NextNode |= Unsigned(bytes, kNextNodeHighAt, 1) << 16;
    header.RootNode |= Unsigned(bytes, kRootNodeHighAt, 1) << 16;
  }
  return header;
}

void IndexHeader::Encode(std::span<char, kHeaderSize> bytes) const {
  PutBigEndian(bytes, kEntryLengthAt, 2, Bits(EntryLength));
  PutBigEndian(bytes, kEntriesPerNodeAt, 2, Bits(EntriesPerNode));
  PutBigEndian(bytes, kNodeLimitAt, 2, Bits(NodeLimit));
  PutBigEndian(bytes, kNextNodeAt, 2, Bits(NextNode));
  PutBigEndian(bytes, kRootNodeAt, 2, Bits(RootNode));
  PutBigEndian(bytes, kBlockingEntriesAt, 2, Bits(BlockingEntries));
  PutBigEndian(bytes, kDuplicateKeysAt, 2, Bits(DuplicateKeys));
  if (isam_plus) {
    std::copy(kIsamPlusMark.begin(), kIsamPlusMark.end(), bytes.begin() + kIsamPlusMarkAt);
    PutBigEndian(bytes, kNodeLimitHighAt, 1, Bits(NodeLimit) >> 16);
    PutBigEndian(bytes, kNextNodeHighAt, 1, Bits(NextNode) >> 16);
    PutBigEndian(bytes, kRootNodeHighAt, 1, Bits(RootNode) >> 16);
  } else {
    std::fill(bytes.begin() + kIsamPlusMarkAt, bytes.end(), '\0');
  }
}

NodeHeader NodeHeader::Decode(std::string_view node, NodeFormat format) {
  Need("GetNodeHeader", node, static_cast<std::size_t>(Size(format)));
  NodeHeader header;
  header.EntryCount = Unsigned(node, kEntryCountAt, 2);
  header.Link = Unsigned(node, kLinkAt, 2);
  if (format == NodeFormat::kIsamPlus) {
    header.Link |= Unsigned(node, kLinkHighAt, 1) << 16;
    header.SecondLink = Unsigned(node, kSecondLinkAt, 2) | Unsigned(node, kSecondLinkHighAt, 1) << 16;
  }
  return header;
}

void NodeHeader::Encode(std::span<char> node, NodeFormat format) const {
  RequireBytes("PutNodeHeader", node.size(), static_cast<std::size_t>(Size(format)));
  PutBigEndian(node, kEntryCountAt, 2, Bits(EntryCount));
  PutBigEndian(node, kLinkAt, 2, Bits(Link));
  if (format == NodeFormat::kIsamPlus) {
    PutBigEndian(node, kSecondLinkAt, 2, Bits(SecondLink));
    PutBigEndian(node, kLinkHighAt, 1, Bits(Link) >> 16);
    PutBigEndian(node, kSecondLinkHighAt, 1, Bits(SecondLink) >> 16);
  }
}

WalkHeader WalkHeader::Decode(std::string_view buff, NodeFormat format) {
  Need("GetNodeHeader", buff, kWalkPrefix);
  WalkHeader walk;
  walk.entry = static_cast<unsigned char>(buff[kWalkEntryAt]);
  walk.depth = static_cast<unsigned char>(buff[kWalkDepthAt]);
  walk.node = NodeHeader::Decode(buff.substr(kWalkPrefix), format);
  return walk;
}

IndexEntry IndexEntry::Decode(std::string_view entry, std::int32_t key_length) {
  const auto k = static_cast<std::size_t>(key_length);
  Need("GetEntry", entry, k + kRecordNumberSize);
  IndexEntry out;
  out.key = entry.substr(0, k);
  const std::size_t record_at = entry.size() - kRecordNumberSize;
  if (record_at - k == static_cast<std::size_t>(kDuplicateTagSize)) out.tag = Unsigned(entry, k, kDuplicateTagSize);
  out.stored = GetBigEndianSigned(entry, record_at, kRecordNumberSize);
  out.record = out.stored == kNoRecord ? 0 : out.stored;
  return out;
}

void IndexEntry::Encode(std::span<char> entry, std::int32_t key_length) const {
  const auto k = static_cast<std::size_t>(key_length);
  RequireBytes("PutEntry", entry.size(), k + kRecordNumberSize);
  const std::size_t key_bytes = std::min(key.size(), k);
  // memmove: a key decoded from these very bytes is written back in place.
  if (key_bytes > 0) std::memmove(entry.data(), key.data(), key_bytes);
  const std::size_t record_at = entry.size() - kRecordNumberSize;
  std::fill(entry.begin() + static_cast<std::ptrdiff_t>(key_bytes),
            entry.begin() + static_cast<std::ptrdiff_t>(record_at), '\0');
  if (record_at - k == static_cast<std::size_t>(kDuplicateTagSize)) {
    PutBigEndian(entry, k, kDuplicateTagSize, Bits(tag));
  }
  PutBigEndian(entry, record_at, kRecordNumberSize, Bits(stored));
}

std::string_view EntryBytes(std::string_view buff, std::int32_t i, const NodeGeometry& geometry) {
  if (i < 1) Need("GetEntry", {}, 1);
  const std::size_t at = geometry.EntryAt(i);
  Need("GetEntry", buff, at + static_cast<std::size_t>(geometry.entry_length));
  return buff.substr(at, static_cast<std::size_t>(geometry.entry_length));
}

IndexEntry GetEntry(std::string_view buff, std::int32_t i, const NodeGeometry& geometry) {
  return IndexEntry::Decode(EntryBytes(buff, i, geometry), geometry.key_length);
}

int CompareKeys(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  const int order = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
  if (order != 0) return order < 0 ? -1 : 1;
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void ThrowCorrupt(const cLogicalFile& file, const char* source, const std::string& what) {
  throw EngineError(err::kCorrupt, source, "Index " + file.FileName + ": " + what);
}

void CheckNodeSize(const cLogicalFile& file, const char* source, std::int32_t node_size) {
  if (node_size < kHeaderSize || node_size > kMaxNodeSize) {
    ThrowCorrupt(file, source, "RecordLength " + std::to_string(node_size) + " is not the size of an index node");
  }
}

NodeGeometry CheckedGeometry(const cLogicalFile& file, const char* source, NodeFormat format,
                             std::int32_t node_size, const IndexHeader& header, const char* origin) {
  CheckNodeSize(file, source, node_size);
  NodeGeometry geometry;
  geometry.format = format;
  geometry.node_size = node_size;
  const bool isam_plus = format == NodeFormat::kIsamPlus;
  geometry.node_header = isam_plus ? kIsamPlusNodeHeader : kClassicNodeHeader;
  geometry.null_link = isam_plus ? kIsamPlusNullLink : kClassicNullLink;
  const std::int32_t tag = isam_plus && header.DuplicateKeys != 0 ? kDuplicateTagSize : 0;
  const std::int32_t smallest = kRecordNumberSize + tag;
  // The message is made only for a bad index: KNext runs this on every step.
  auto entry_length = [&] { return std::string(origin) + "'s EntryLength " + std::to_string(header.EntryLength); };
  if (header.EntryLength < smallest) {
    ThrowCorrupt(file, source, entry_length() + " is below the " + std::to_string(smallest) + " bytes of an entry");
  }
  if (header.EntryLength > node_size - geometry.node_header) {
    ThrowCorrupt(file, source, entry_length() + " does not fit a node of " + std::to_string(node_size) + " bytes");
  }
  geometry.entry_length = header.EntryLength;
  geometry.key_length = header.EntryLength - kRecordNumberSize - tag;
  geometry.capacity = (node_size - geometry.node_header) / header.EntryLength;
  geometry.duplicate_keys = header.DuplicateKeys != 0;
  return geometry;
}

bool IsTreeNode(const cLogicalFile& file, std::int32_t n) { return n >= 1 && n <= file.LastRecord; }

void ThrowBadNode(const cLogicalFile& file, const char* source, std::int32_t n, const std::string& what) {
  ThrowCorrupt(file, source,
               what + " is node " + std::to_string(n) + ", not one of the tree nodes 1 to " +
                   std::to_string(file.LastRecord));
}

void ThrowTooDeep(const cLogicalFile& file, const char* source, std::int32_t n) {
  ThrowCorrupt(file, source,
               "node " + std::to_string(n) + " lies deeper than the " + std::to_string(kMaxDepth) +
                   " levels a walk buffer holds");
}

void ThrowNotLeaf(const cLogicalFile& file, const char* source, std::int32_t n) {
  ThrowCorrupt(file, source, "the leaf chain reaches node " + std::to_string(n) + ", which is not a leaf");
}

void ThrowEmpty(const cLogicalFile& file, const char* source, std::int32_t n) {
  ThrowCorrupt(file, source, "node " + std::to_string(n) + " holds no entries");
}

void ThrowBadLeafEntry(const cLogicalFile& file, const char* source, const IndexEntry& entry, std::int32_t i,
                       std::int32_t node) {
  const std::string where = "entry " + std::to_string(i) + " of " + LeafName(node);
  if (entry.stored == kNoRecord || IsEndKey(entry.key)) {
    ThrowCorrupt(file, source, "an end marker stands at " + where + " before the index's end");
  }
  ThrowCorrupt(file, source,
               where + " is record " + std::to_string(entry.stored) + ", not one of the records 1 to 2147483647");
}

namespace {

bool CountsFit(const NodeGeometry& geometry, const NodeHeader& header, bool numbered) {
  return header.EntryCount <= geometry.capacity &&
         !(numbered && header.is_leaf() && header.EntryCount > kMaxLeafEntries);
}

}  // namespace

void CheckNodeCounts(const cLogicalFile& file, const char* source, const NodeGeometry& geometry,
                     const NodeHeader& header, const std::string& name, bool numbered) {
  if (header.EntryCount > geometry.capacity) {
    ThrowCorrupt(file, source,
                 name + " holds " + std::to_string(header.EntryCount) + " entries, more than the " +
                     std::to_string(geometry.capacity) + " that fit");
  }
  if (numbered && header.is_leaf() && header.EntryCount > kMaxLeafEntries) {
    ThrowCorrupt(file, source,
                 name + " is a leaf of " + std::to_string(header.EntryCount) + " entries, more than the " +
                     std::to_string(kMaxLeafEntries) + " a walk can number");
  }
}

Walk CheckedWalk(const cLogicalFile& file, const char* source, NodeFormat format, std::int32_t node_size,
                 std::string_view buff) {
  CheckNodeSize(file, source, node_size);
  const std::size_t needed = kWalkPrefix + static_cast<std::size_t>(node_size);
  if (buff.size() < needed) {
    ThrowCorrupt(file, source,
                 "the walk buffer holds " + std::to_string(buff.size()) + " bytes, fewer than the " +
                     std::to_string(needed) + " a walk needs");
  }
  Walk walk;
  walk.geometry =
      CheckedGeometry(file, source, format, node_size, GetIndexHeader(buff.substr(0, kHeaderFieldsSize)),
                      "the walk buffer");
  walk.header = GetNodeHeader(buff, format);
  // The names of the messages are made only for a bad node: this runs on every step.
  if (!CountsFit(walk.geometry, walk.header.node, true)) {
    CheckNodeCounts(file, source, walk.geometry, walk.header.node, "the walk buffer's node");
  }
  if (walk.header.entry > walk.header.node.EntryCount) {
    ThrowCorrupt(file, source,
                 "the walk buffer's entry number " + std::to_string(walk.header.entry) + " lies beyond the " +
                     std::to_string(walk.header.node.EntryCount) + " entries of its node");
  }
  return walk;
}

NodeLoader::NodeLoader(PhysicalFiles& physical, const cLogicalFile& file, const char* source,
                       std::int32_t node_size, bool numbered)
    : physical_(physical),
      file_(file),
      source_(source),
      read_(static_cast<std::size_t>(node_size), ' '),
      numbered_(numbered) {}

std::string_view NodeLoader::ReadHeader(std::int64_t offset) {
  physical_.ReadInto(file_.OpenFile, read_, offset);
  return read_;
}

NodeHeader NodeLoader::Read(std::int32_t n, std::int64_t offset, const NodeGeometry& geometry) {
  // Every node of a sound walk is a different one, so a walk that reads more
  // nodes than the area holds is going round a loop.
  if (++reads_ > std::max<std::int64_t>(file_.LastRecord, 0)) {
    ThrowCorrupt(file_, source_,
                 "the walk visits more nodes than the " + std::to_string(file_.LastRecord) +
                     " of the index: the tree or its leaf chain loops");
  }
  // A loop of a few nodes in a large area is caught long before that bound
  // (Brent's cycle test on the node numbers: one saved node, compared with
  // each new one and moved on after 1, 2, 4, ... reads).
  if (n == saved_node_) {
    ThrowCorrupt(file_, source_,
                 "the walk comes back to node " + std::to_string(n) + ": the tree or its leaf chain loops");
  }
  if (reads_ == next_save_) {
    saved_node_ = n;
    next_save_ *= 2;
  }
  physical_.ReadInto(file_.OpenFile, read_, offset);
  const NodeHeader header = NodeHeader::Decode(read_, geometry.format);
  if (!CountsFit(geometry, header, numbered_)) {
    CheckNodeCounts(file_, source_, geometry, header, "node " + std::to_string(n), numbered_);
  }
  return header;
}

void NodeLoader::Place(std::string& buff) const {
  Need("NodeLoader", buff, kWalkPrefix + read_.size());
  std::memcpy(buff.data() + kWalkPrefix, read_.data(), read_.size());
}

std::int32_t PathNode(std::string_view buff, std::int32_t level) {
  if (level < 1 || level > kMaxDepth) Need("PathNode", {}, 1);
  const std::size_t at = kWalkPathAt + 2 * static_cast<std::size_t>(level - 1);
  Need("PathNode", buff, at + 2);
  return Unsigned(buff, at, 2);
}

void PutPathNode(std::string& buff, std::int32_t level, std::int32_t node) {
  if (level < 1 || level > kMaxDepth) Need("PutPathNode", {}, 1);
  const std::size_t at = kWalkPathAt + 2 * static_cast<std::size_t>(level - 1);
  Need("PutPathNode", buff, at + 2);
  PutBigEndian(buff, at, 2, Bits(node));
}

void PutWalkNode(std::string& buff, NodeFormat format, std::int32_t level, std::int32_t node) {
  if (format == NodeFormat::kClassic) {
    PutPathNode(buff, level, node);
    return;
  }
  Need("PutWalkNode", buff, kWalkPathAt + 3);
  PutBigEndian(buff, kWalkPathAt, 3, Bits(node));
}

std::int32_t LeafNode(std::string_view buff, NodeFormat format) {
  Need("LeafNode", buff, kWalkPrefix);
  if (format == NodeFormat::kIsamPlus) return Unsigned(buff, kWalkPathAt, 3);
  const std::int32_t depth = static_cast<unsigned char>(buff[kWalkDepthAt]);
  return depth >= 1 && depth <= kMaxDepth ? PathNode(buff, depth) : -1;
}

namespace {

std::size_t EqualLinksAt(NodeFormat format) {
  return format == NodeFormat::kClassic ? kClassicEqualLinksAt : kIsamPlusEqualLinksAt;
}
// Wide enough for any count below the node numbers a link can name.
int EqualLinksWidth(NodeFormat format) { return format == NodeFormat::kClassic ? 2 : 3; }

}  // namespace

std::int32_t EqualLinks(std::string_view buff, NodeFormat format) {
  Need("EqualLinks", buff, EqualLinksAt(format) + static_cast<std::size_t>(EqualLinksWidth(format)));
  return Unsigned(buff, EqualLinksAt(format), EqualLinksWidth(format));
}

void PutEqualLinks(std::string& buff, NodeFormat format, std::int32_t count) {
  Need("PutEqualLinks", buff, EqualLinksAt(format) + static_cast<std::size_t>(EqualLinksWidth(format)));
  PutBigEndian(buff, EqualLinksAt(format), EqualLinksWidth(format), Bits(count));
}

}  // namespace key_index

using namespace key_index;

namespace {

NodeFormat FormatOf(const cLogicalFile& file) {
  return file.IsamPlus ? NodeFormat::kIsamPlus : NodeFormat::kClassic;
}

void ShowOutOfRange(FrontEnd& front_end, const cLogicalFile& file) {
  Message message;
  message.text = platform::Cp1252ToUtf8("Index is returning information out of Range.  File: " + file.FileName +
                                        " LastRec: " + std::to_string(file.LastRecord));
  message.icon = MessageIcon::kCritical;
  message.buttons = MessageButtons::kOk;
  front_end.ShowMessage(message);
}

enum class FindEnd { kEntry, kEnd, kOutOfRange };

// Where KFind's descent stops: with kEntry, entry `entry` of leaf `node`, whose
// image is in Buff.
struct Found {
  FindEnd end = FindEnd::kEnd;
  NodeGeometry geometry;
  std::int32_t node = 0;
  std::int32_t entry = 0;
  NodeHeader leaf;
};

// The leaf chain's last leaf must close with the end marker: a chain cut
// short ends without it, and a walk along it would end early unseen (KCount
// follows the same chain, so the count would not tell either).
[[noreturn]] void ThrowNoEndMarker(const cLogicalFile& file, const char* source, std::int32_t node) {
  ThrowCorrupt(file, source, "the leaf chain ends at node " + std::to_string(node) + " without the end marker");
}

// Entry i of a leaf whose key is smaller than entry i - 1's.
[[noreturn]] void ThrowSmallerKey(const cLogicalFile& file, const char* source, std::int32_t i, std::int32_t node) {
  ThrowCorrupt(file, source,
               "entry " + std::to_string(i) + " of " + LeafName(node) + " holds a smaller key than entry " +
                   std::to_string(i - 1));
}

bool ClosesWithEndMarker(std::string_view buff, const NodeHeader& leaf, const NodeGeometry& geometry) {
  if (leaf.EntryCount < 1) return false;
  const IndexEntry last = GetEntry(buff, leaf.EntryCount, geometry);
  return last.stored == kNoRecord && IsEndKey(last.key);
}

// KFind's walk, shared with KCount, which reports its faults as its own and
// numbers no entries (`numbered` false: leaves of any size that fits).
Found Find(cBusinessBasic& engine, const cLogicalFile& file, std::string& Buff, std::string& Key, const char* source,
           bool numbered) {
  const NodeFormat format = FormatOf(file);
  CheckNodeSize(file, source, file.RecordLength);
  NodeLoader loader(engine.physical(), file, source, file.RecordLength, numbered);
  const std::string_view header_bytes = loader.ReadHeader(file.RecordOffset(0));
  const IndexHeader header = GetIndexHeader(header_bytes);
  Found found;
  found.geometry = CheckedGeometry(file, source, format, file.RecordLength, header, "the header");
  const NodeGeometry& geometry = found.geometry;

  Key.resize(static_cast<std::size_t>(geometry.key_length), '\0');
  const std::size_t walk_size = kWalkPrefix + static_cast<std::size_t>(file.RecordLength);
  if (Buff.size() < walk_size) Buff.resize(walk_size, '\0');
  std::memcpy(Buff.data(), header_bytes.data(), kHeaderFieldsSize);
  PutEqualLinks(Buff, format, 0);

  std::int32_t node = header.RootNode;
  std::int32_t parent = 0;  // the node whose entry `parent_entry` gave `node`; 0 for the root
  std::int32_t parent_entry = 0;
  std::int32_t depth = 0;
  for (;;) {
    if (node > file.LastRecord) {
      ShowOutOfRange(engine.front_end(), file);
      found.end = FindEnd::kOutOfRange;
      return found;
    }
    if (!IsTreeNode(file, node)) {
      ThrowBadNode(file, source, node,
                   parent == 0 ? std::string("the root")
                               : "entry " + std::to_string(parent_entry) + " of node " + std::to_string(parent));
    }
    if (++depth > kMaxDepth) ThrowTooDeep(file, source, node);
    NodeHeader node_header = loader.Read(node, file.RecordOffset(node), geometry);
    loader.Place(Buff);
    PutWalkNode(Buff, format, depth, node);

    std::int32_t i = 1;
    for (;;) {
      while (i <= node_header.EntryCount && CompareKeys(Key, GetEntry(Buff, i, geometry).key) > 0) ++i;
      if (i <= node_header.EntryCount) break;
      if (node_header.Link == geometry.null_link) {
        // Past the last entry of the last leaf: an index without the end
        // marker. The walk stands at the end of that leaf.
        PutWalkByte(Buff, kWalkEntryAt, node_header.EntryCount);
        PutWalkByte(Buff, kWalkDepthAt, depth);
        found.end = FindEnd::kEnd;
        found.node = node;
        found.leaf = node_header;
        return found;
      }
      if (!node_header.is_leaf()) {
        ThrowCorrupt(file, source, "internal node " + std::to_string(node) + " holds no key as high as the search key");
      }
      // Past the last key of a leaf (or through a leaf that deletions
      // emptied): the search goes on in the next leaf, at the same depth.
      const std::int32_t next = node_header.Link;
      if (next > file.LastRecord) {
        ShowOutOfRange(engine.front_end(), file);
        found.end = FindEnd::kOutOfRange;
        return found;
      }
      node_header = loader.Read(next, file.RecordOffset(next), geometry);
      if (!node_header.is_leaf()) ThrowNotLeaf(file, source, next);
      loader.Place(Buff);
      node = next;
      PutWalkNode(Buff, format, depth, node);
      i = 1;
    }

    if (!node_header.is_leaf()) {
      parent = node;
      parent_entry = i;
      node = GetEntry(Buff, i, geometry).record;
      continue;
    }
    PutWalkByte(Buff, kWalkEntryAt, i);
    PutWalkByte(Buff, kWalkDepthAt, depth);
    found.end = FindEnd::kEntry;
    found.node = node;
    found.entry = i;
    found.leaf = node_header;
    return found;
  }
}

// Shows a status text for the length of a scan and empties it afterwards,
// also when the scan fails.
class StatusScope {
 public:
  StatusScope(FrontEnd& front_end, std::string_view text) : front_end_(front_end) { front_end_.ShowStatus(text); }
  ~StatusScope() {
    try {
      front_end_.ShowStatus("");
    } catch (...) {
      // A status box that cannot be emptied must not hide the scan's own result or error.
    }
  }
  StatusScope(const StatusScope&) = delete;
  StatusScope& operator=(const StatusScope&) = delete;

 private:
  FrontEnd& front_end_;
};

}  // namespace

void cBusinessBasic::KFind(const LogicalFileArg& LogicalFile, std::string& Buff, std::string& Key, std::int32_t& Rec,
                           bool) {
  constexpr const char* kSource = "KFind";
  LogicalFileRef file = Resolve(LogicalFile);
  const Found found = Find(*this, *file, Buff, Key, kSource, true);
  // No search key passes the end marker: a search that passes the last leaf
  // found an index that has lost it.
  if (found.end == FindEnd::kEnd) ThrowNoEndMarker(*file, kSource, found.node);
  if (found.end != FindEnd::kEntry) {
    Rec = 0;
    return;
  }
  const IndexEntry entry = GetEntry(Buff, found.entry, found.geometry);
  const bool at_end = found.entry == found.leaf.EntryCount && found.leaf.Link == found.geometry.null_link;
  Rec = LeafRecord(*file, kSource, entry, found.entry, at_end, [&] { return found.node; });
  if (CompareKeys(entry.key, Key) > 0) {
    Rec = -Rec;
    Key.assign(entry.key.data(), entry.key.size());
  }
}

void cBusinessBasic::KNext(const LogicalFileArg& LogicalFile, std::string& Buff, std::string& Key, std::int32_t& Rec,
                           bool) {
  constexpr const char* kSource = "KNext";
  LogicalFileRef file = Resolve(LogicalFile);
  const NodeFormat format = FormatOf(*file);
  // Inside a leaf everything comes from Buff: no read, no allocation but Key's.
  const Walk walk = CheckedWalk(*file, kSource, format, file->RecordLength, Buff);
  const NodeGeometry& geometry = walk.geometry;
  const NodeHeader& leaf = walk.header.node;
  if (walk.header.entry < leaf.EntryCount) {
    const std::int32_t i = walk.header.entry + 1;
    const IndexEntry entry = GetEntry(Buff, i, geometry);
    const bool at_end = i == leaf.EntryCount && leaf.Link == geometry.null_link;
    Rec = LeafRecord(*file, kSource, entry, i, at_end, [&] { return LeafNode(Buff, format); });
    // Keys ascend inside a leaf as along the chain. Each step checks the key
    // it reaches against the key it leaves, here or at the link below, so the
    // keys of a walk never go down: a walk that came back to a place it had
    // been (a step depends on Buff alone) would hand back one key all the way
    // round and across a link, which only an index of equal keys lets pass
    // (and the count of such links below ends).
    // Unchecked, a leaf whose keys go down inside it could be linked back to
    // from a leaf further on, each link seen ascending, for ever.
    if (i > 1 && CompareKeys(entry.key, EntryBytes(Buff, i - 1, geometry).substr(0, entry.key.size())) < 0) {
      ThrowSmallerKey(*file, kSource, i, LeafNode(Buff, format));
    }
    Key.assign(entry.key.data(), entry.key.size());
    PutWalkByte(Buff, kWalkEntryAt, i);
    return;
  }
  if (leaf.Link == geometry.null_link) {
    // Past the end marker (a caller stepping on after Rec 0): the end again.
    // A last leaf without it is a chain cut short.
    if (!ClosesWithEndMarker(Buff, leaf, geometry)) {
      ThrowNoEndMarker(*file, kSource, LeafNode(Buff, format));
    }
    Rec = 0;
    return;
  }

  const bool classic = format == NodeFormat::kClassic;
  const std::int32_t depth = walk.header.depth;
  if (classic && (depth < 1 || depth > kMaxDepth)) {
    ThrowCorrupt(*file, kSource,
                 "the walk buffer's depth " + std::to_string(depth) + " is outside 1 to " + std::to_string(kMaxDepth));
  }
  // Keys ascend along the leaf chain. A link back to a leaf already passed
  // breaks that (or the order inside a leaf, checked by the steps there) or,
  // with equal keys, may name the leaf in hand: a caller that steps until
  // Rec 0 would otherwise go round for ever.
  const std::int32_t current = LeafNode(Buff, format);
  const bool has_last = leaf.EntryCount >= 1;
  const std::string last_key = has_last ? std::string(GetEntry(Buff, leaf.EntryCount, geometry).key) : std::string();
  NodeLoader loader(physical(), *file, kSource, file->RecordLength);
  std::int32_t from = current;
  std::int32_t next = leaf.Link;
  NodeHeader next_leaf;
  for (;;) {
    const bool first_link = from == current;
    if (!IsTreeNode(*file, next)) {
      ThrowBadNode(*file, kSource, next,
                   first_link ? std::string("the link of the walk buffer's leaf")
                              : "the link of node " + std::to_string(from));
    }
    if (next == current) {
      ThrowCorrupt(*file, kSource,
                   first_link ? "the leaf chain links node " + std::to_string(next) + " to itself"
                              : "the leaf chain links node " + std::to_string(from) + " back to node " +
                                    std::to_string(next));
    }
    next_leaf = loader.Read(next, file->RecordOffset(next), geometry);
    if (!next_leaf.is_leaf()) ThrowNotLeaf(*file, kSource, next);
    if (next_leaf.EntryCount >= 1) break;
    // A leaf that deletions emptied: the walk goes on in the one after it,
    // or ends with the chain (the loader stops a chain of them that loops).
    // The end marker closes the last leaf that holds entries; it cannot be
    // in the leaf in hand (KNext would have stepped onto it and ended), so
    // the chain ended without it.
    if (next_leaf.Link == geometry.null_link) ThrowNoEndMarker(*file, kSource, next);
    from = next;
    next = next_leaf.Link;
  }
  loader.Place(Buff);
  const IndexEntry first = GetEntry(Buff, 1, geometry);
  if (has_last) {
    const int order = CompareKeys(first.key, last_key);
    if (order < 0) {
      ThrowCorrupt(*file, kSource, "the leaf chain goes back to smaller keys at node " + std::to_string(next));
    }
    if (order == 0 && !geometry.duplicate_keys) {
      ThrowCorrupt(*file, kSource,
                   "the leaf chain repeats a key at node " + std::to_string(next) + " in an index without equal keys");
    }
    // A walk round a loop of leaves hands back one key all the way (keys
    // never go down along a walk), so every link it crosses joins equal keys
    // and is counted. Going forward along a sound chain, the walk crosses
    // each link once, and a chain of leaves among the index's nodes (and the
    // node numbers a link can name) has fewer links than there are nodes.
    if (order == 0) {
      const std::int32_t links = EqualLinks(Buff, format) + 1;
      const bool by_links = file->LastRecord > geometry.null_link - 1;
      const std::int32_t nodes = by_links ? geometry.null_link - 1 : file->LastRecord;
      if (links >= nodes) {
        ThrowCorrupt(*file, kSource,
                     "the walk has crossed " + std::to_string(links) + " links between equal keys, the last to node " +
                         std::to_string(next) + ": a chain of the " + std::to_string(nodes) +
                         (by_links ? " nodes a link can name" : " nodes of the index") + " has fewer, so it loops");
      }
      PutEqualLinks(Buff, format, links);
    }
  }
  PutWalkNode(Buff, format, depth, next);
  const bool at_end = next_leaf.EntryCount == 1 && next_leaf.Link == geometry.null_link;
  Rec = LeafRecord(*file, kSource, first, 1, at_end, [&] { return next; });
  Key.assign(first.key.data(), first.key.size());
  PutWalkByte(Buff, kWalkEntryAt, 1);
}

std::int32_t cBusinessBasic::KCount(const LogicalFileArg& LogicalFile, bool) {
  constexpr const char* kSource = "KCount";
  LogicalFileRef file = Resolve(LogicalFile);
  // The leaf walk takes its format from the node size; other sizes are walked
  // in the format KFind uses.
  NodeFormat format = FormatOf(*file);
  if (file->RecordLength == kClassicNodeSize) format = NodeFormat::kClassic;
  if (file->RecordLength == kIsamPlusNodeSize) format = NodeFormat::kIsamPlus;

  StatusScope status(front_end(), "Scanning Index... please wait");
  CheckNodeSize(*file, kSource, file->RecordLength);
  std::string buff(kWalkPrefix + static_cast<std::size_t>(file->RecordLength), '\0');
  std::string key;
  // KFind of the empty key loads the leftmost leaf. Out of range, it has said so already.
  // KCount numbers no entries, so its leaves may hold as many as fit.
  if (Find(*this, *file, buff, key, kSource, false).end == FindEnd::kOutOfRange) return 0;

  const NodeGeometry geometry = CheckedGeometry(*file, kSource, format, file->RecordLength,
                                                GetIndexHeader(std::string_view(buff).substr(0, kHeaderFieldsSize)),
                                                "the header");
  NodeHeader leaf = NodeHeader::Decode(std::string_view(buff).substr(kWalkPrefix), format);
  CheckNodeCounts(*file, kSource, geometry, leaf, "the first leaf", false);
  std::int64_t total = leaf.EntryCount;
  NodeLoader loader(physical(), *file, kSource, file->RecordLength, false);
  std::int32_t last = LeafNode(buff, format);
  while (leaf.Link != geometry.null_link) {
    const std::int32_t next = leaf.Link;
    if (!IsTreeNode(*file, next)) ThrowBadNode(*file, kSource, next, "a link of the leaf chain");
    leaf = loader.Read(next, file->RecordOffset(next), geometry);
    if (!leaf.is_leaf()) ThrowNotLeaf(*file, kSource, next);
    total += leaf.EntryCount;
    last = next;
    if (leaf.Link == geometry.null_link) loader.Place(buff);  // the last leaf, to look at its end
  }
  if (total < 1) ThrowCorrupt(*file, kSource, "the leaf chain holds no entries, not even the end marker");
  if (!ClosesWithEndMarker(buff, leaf, geometry)) ThrowNoEndMarker(*file, kSource, last);
  return static_cast<std::int32_t>(total - 1);  // the end marker is no key
}

std::int32_t cBusinessBasic::KLength(const LogicalFileArg& LogicalFile, bool) {
  constexpr const char* kSource = "KLength";
  LogicalFileRef file = Resolve(LogicalFile);
  NodeLoader loader(physical(), *file, kSource, kHeaderReadSize);
  const IndexHeader header = GetIndexHeader(loader.ReadHeader(file->RecordOffset(0)));
  CheckedGeometry(*file, kSource, FormatOf(*file), file->RecordLength, header, "the header");
  return header.EntryLength - kRecordNumberSize;
}

}  // namespace kestrel::engine
