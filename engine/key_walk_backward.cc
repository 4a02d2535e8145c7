// The backward key walk: KLast and KPrev, over classic indexes of 512-byte
// nodes only. KPrev climbs to the parents through the walk buffer's path
// stack and comes down again along the last entries of the nodes before.
#include <array>
#include <cstring>

#include "engine/business_basic.h"
#include "engine/key_index.h"

namespace kestrel::engine {

using namespace key_index;

namespace {

constexpr NodeFormat kFormat = NodeFormat::kClassic;

void RequireClassic(const cLogicalFile& file, const char* source) {
  if (file.IsamPlus || file.RecordLength != kClassicNodeSize) {
    throw EngineError(err::kInvalidArgument, source,
                      "Index " + file.FileName + ": the backward walk reads classic indexes of " +
                          std::to_string(kClassicNodeSize) + "-byte nodes only");
  }
}

// The backward walk reads node n as the 512-byte block Position + n of the
// data file (the same place as record n, since RequireClassic holds).
std::int64_t NodeOffset(const cLogicalFile& file, std::int32_t n) {
  return FileOffset32((static_cast<std::int64_t>(file.Position) + n) * kClassicNodeSize, file.FileName);
}

// The backward walk never reaches the end marker, which follows every key: an
// entry it takes must be a data entry.
IndexEntry DataEntry(const cLogicalFile& file, const char* source, std::string_view buff, std::int32_t i,
                     std::int32_t node, const NodeGeometry& geometry) {
  const IndexEntry entry = GetEntry(buff, i, geometry);
  LeafRecord(file, source, entry, i, false, [&] { return node; });
  return entry;
}

// The nodes of one backward step, level by level from the root (level 1):
// each is read once and kept, so that a climb back from a leaf that deletions
// emptied reads nothing again, and a node read twice means a loop.
class BackWalk {
 public:
  BackWalk(PhysicalFiles& physical, const cLogicalFile& file, const char* source, const NodeGeometry& geometry)
      : file_(file), source_(source), geometry_(geometry), loader_(physical, file, source, kClassicNodeSize) {}

  // The walk stands at entry `entry` of the leaf at `depth`, the path to it
  // on the walk buffer's path stack; only the levels a climb reaches are read.
  void StandAt(std::string_view buff, std::int32_t depth, const NodeHeader& leaf, std::int32_t entry) {
    for (std::int32_t level = 1; level <= depth; ++level) levels_[Index(level)].node = PathNode(buff, level);
    Level& here = levels_[Index(depth)];
    here.header = leaf;
    here.entry = entry;
    level_ = depth;
  }

  // KLast: down the last entries from the root to a leaf, where the walk
  // stands after its last entry.
  void DownTheLastEntries(std::int32_t root) {
    std::int32_t node = root;
    for (std::int32_t level = 1;; ++level) {
      if (!IsTreeNode(file_, node)) {
        ThrowBadNode(file_, source_, node,
                     level == 1 ? std::string("the root")
                                : "the last entry of node " + std::to_string(levels_[Index(level - 1)].node));
      }
      if (level > kMaxDepth) ThrowTooDeep(file_, source_, node);
      Level& here = Load(level, node);
      level_ = level;
      here.entry = here.header.EntryCount;
      if (here.header.is_leaf()) return;
      if (here.header.EntryCount < 1) ThrowEmpty(file_, source_, node);
      node = GetEntry(here.image, here.entry, geometry_).record;
    }
  }

  // Steps back from the first entry of the leaf the walk stands at (or from
  // an empty leaf) to the last entry of the leaf before that holds entries:
  // true with the walk standing there, false when no entry lies before.
  bool BackAcrossLeaves() {
    std::int32_t level = level_;
    for (;;) {
      // Up while at the first entry of a node.
      std::int32_t i = levels_[Index(level)].entry;
      while (i <= 1) {
        if (level == 1) return false;
        const std::int32_t child = levels_[Index(level)].node;
        --level;
        Level& up = levels_[Index(level)];
        if (up.image.empty()) {
          if (!IsTreeNode(file_, up.node)) {
            ThrowBadNode(file_, source_, up.node, "the path stack at level " + std::to_string(level));
          }
          Load(level, up.node);
          up.entry = EntryFor(up, child);
        }
        i = up.entry;
      }
      // Down the entry before, then the last entries, to a leaf.
      levels_[Index(level)].entry = i - 1;
      bool emptied = false;
      while (!levels_[Index(level)].header.is_leaf()) {
        const Level& here = levels_[Index(level)];
        const std::int32_t child = GetEntry(here.image, here.entry, geometry_).record;
        if (!IsTreeNode(file_, child)) {
          ThrowBadNode(file_, source_, child,
                       "entry " + std::to_string(here.entry) + " of node " + std::to_string(here.node));
        }
        if (level + 1 > kMaxDepth) ThrowTooDeep(file_, source_, child);
        Level& down = Load(++level, child);
        down.entry = down.header.EntryCount;
        if (down.header.EntryCount < 1) {
          if (!down.header.is_leaf()) ThrowEmpty(file_, source_, child);
          emptied = true;  // a leaf that deletions emptied: on to the one before it
          break;
        }
      }
      level_ = level;
      if (!emptied) return true;
    }
  }

  std::int32_t level() const { return level_; }
  std::int32_t node() const { return levels_[Index(level_)].node; }
  std::int32_t entry() const { return levels_[Index(level_)].entry; }
  const NodeHeader& header() const { return levels_[Index(level_)].header; }
  // The current node's image as a walk buffer holds it (from offset 32).
  std::string_view image() const { return levels_[Index(level_)].image; }

  // Writes the walk's place into `buff`: the current node's image, its entry
  // number and depth, the path stack down to it, and an equal-key link count of 0.
  void Place(std::string& buff) const {
    const Level& here = levels_[Index(level_)];
    std::memcpy(buff.data() + kWalkPrefix, here.image.data() + kWalkPrefix, kClassicNodeSize);
    for (std::int32_t level = 1; level <= level_; ++level) PutPathNode(buff, level, levels_[Index(level)].node);
    PutWalkByte(buff, kWalkEntryAt, here.entry);
    PutWalkByte(buff, kWalkDepthAt, level_);
    // After a step back the walk may cross the same links forward again.
    PutEqualLinks(buff, kFormat, 0);
  }

 private:
  struct Level {
    std::int32_t node = 0;
    NodeHeader header;
    std::int32_t entry = 0;  // the entry the walk passes through, or stands at in the leaf
    std::string image;       // empty until read
  };

  static std::size_t Index(std::int32_t level) { return static_cast<std::size_t>(level); }

  Level& Load(std::int32_t level, std::int32_t node) {
    Level& here = levels_[Index(level)];
    here.header = loader_.Read(node, NodeOffset(file_, node), geometry_);
    here.image.assign(kWalkPrefix + kClassicNodeSize, '\0');
    loader_.Place(here.image);
    here.node = node;
    // The levels below belong to the path through this node, not yet read.
    for (std::size_t below = Index(level) + 1; below < levels_.size(); ++below) levels_[below].image.clear();
    return here;
  }

  // The parent's entry for `child`, found by the child's node number: its
  // key may be greater than the child's last key when deletions took keys
  // from the child's end.
  std::int32_t EntryFor(const Level& parent, std::int32_t child) const {
    std::int32_t i = parent.header.EntryCount;
    while (i >= 1 && GetEntry(parent.image, i, geometry_).record != child) --i;
    if (i < 1) {
      ThrowCorrupt(file_, source_,
                   "no entry of node " + std::to_string(parent.node) + " points to node " + std::to_string(child));
    }
    // A parent that names the child twice would lead the walk back into
    // nodes it has passed, for ever.
    for (std::int32_t j = 1; j < i; ++j) {
      if (GetEntry(parent.image, j, geometry_).record == child) {
        ThrowCorrupt(file_, source_,
                     "node " + std::to_string(parent.node) + " names node " + std::to_string(child) + " twice");
      }
    }
    return i;
  }

  const cLogicalFile& file_;
  const char* source_;
  const NodeGeometry& geometry_;
  NodeLoader loader_;
  std::array<Level, kMaxDepth + 1> levels_{};  // levels 1 to kMaxDepth
  std::int32_t level_ = 0;
};

}  // namespace

void cBusinessBasic::KLast(const LogicalFileArg& LogicalFile, std::string& Buff, std::string& Key, std::int32_t& Rec,
                           bool) {
  constexpr const char* kSource = "KLast";
  LogicalFileRef file = Resolve(LogicalFile);
  RequireClassic(*file, kSource);
  NodeLoader header_loader(physical(), *file, kSource, kClassicNodeSize);
  const std::string_view header_bytes = header_loader.ReadHeader(NodeOffset(*file, 0));
  const IndexHeader header = GetIndexHeader(header_bytes);
  const NodeGeometry geometry = CheckedGeometry(*file, kSource, kFormat, kClassicNodeSize, header, "the header");
  const std::size_t walk_size = kWalkPrefix + kClassicNodeSize;
  if (Buff.size() < walk_size) Buff.resize(walk_size, '\0');
  std::memcpy(Buff.data(), header_bytes.data(), kHeaderFieldsSize);

  BackWalk walk(physical(), *file, kSource, geometry);
  walk.DownTheLastEntries(header.RootNode);

  // The entry before the end marker. A last leaf that holds the end marker
  // alone, or that deletions emptied, does not make the index empty: the last
  // key is then the last of the leaf before (and an index without keys
  // answers with Rec 0, the walk standing at the end of its last leaf).
  walk.Place(Buff);
  const std::int32_t count = walk.header().EntryCount;
  if (count >= 2) {
    const IndexEntry entry = DataEntry(*file, kSource, walk.image(), count - 1, walk.node(), geometry);
    PutWalkByte(Buff, kWalkEntryAt, count - 1);
    Key.assign(entry.key.data(), entry.key.size());
    Rec = entry.record;
    return;
  }
  if (!walk.BackAcrossLeaves()) {
    PutWalkByte(Buff, kWalkEntryAt, 0);
    Rec = 0;
    return;
  }
  const IndexEntry entry = DataEntry(*file, kSource, walk.image(), walk.entry(), walk.node(), geometry);
  walk.Place(Buff);
  Key.assign(entry.key.data(), entry.key.size());
  Rec = entry.record;
}

void cBusinessBasic::KPrev(const LogicalFileArg& LogicalFile, std::string& Buff, std::string& Key, std::int32_t& Rec,
                           bool) {
  constexpr const char* kSource = "KPrev";
  LogicalFileRef file = Resolve(LogicalFile);
  RequireClassic(*file, kSource);
  const Walk walk = CheckedWalk(*file, kSource, kFormat, kClassicNodeSize, Buff);
  const NodeGeometry& geometry = walk.geometry;
  const std::int32_t i = walk.header.entry;
  if (i < 1) ThrowCorrupt(*file, kSource, "the walk buffer's entry number 0 names no entry");
  if (i > 1) {  // inside the leaf: nothing to read
    const IndexEntry entry = GetEntry(Buff, i - 1, geometry);
    Rec = LeafRecord(*file, kSource, entry, i - 1, false, [&] { return LeafNode(Buff, kFormat); });
    Key.assign(entry.key.data(), entry.key.size());
    PutWalkByte(Buff, kWalkEntryAt, i - 1);
    return;
  }

  const std::int32_t depth = walk.header.depth;
  if (depth < 1 || depth > kMaxDepth) {
    ThrowCorrupt(*file, kSource,
                 "the walk buffer's depth " + std::to_string(depth) + " is outside 1 to " + std::to_string(kMaxDepth));
  }
  // At the first key, and when the index is found damaged on the way, the
  // caller's Buff is given back as it came: it is written only at the end.
  BackWalk back(physical(), *file, kSource, geometry);
  back.StandAt(Buff, depth, walk.header.node, i);
  if (!back.BackAcrossLeaves()) {
    Rec = 0;
    return;
  }
  const IndexEntry entry = DataEntry(*file, kSource, back.image(), back.entry(), back.node(), geometry);
  // Keys descend on the way back: the key reached must not exceed the first
  // key of the leaf left.
  if (CompareKeys(entry.key, GetEntry(Buff, 1, geometry).key) > 0) {
    ThrowCorrupt(*file, kSource, "the walk back reaches greater keys in node " + std::to_string(back.node()));
  }
  Key.assign(entry.key.data(), entry.key.size());
  Rec = entry.record;
  back.Place(Buff);
}

}  // namespace kestrel::engine
