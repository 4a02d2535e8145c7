// The backward key walk: KLast and KPrev, over classic indexes of 512-byte
// nodes only. KPrev climbs to the parents through the walk buffer's path
// stack and comes down again along the last entries of the nodes before.
#include <cstring>
#include <limits>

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
  const std::int64_t offset = (static_cast<std::int64_t>(file.Position) + n) * kClassicNodeSize;
  if (offset > std::numeric_limits<std::int32_t>::max() || offset < std::numeric_limits<std::int32_t>::min()) {
    ThrowOverflow(file.FileName);
  }
  return offset;
}

void TakeEntry(const std::string& buff, std::int32_t i, const NodeGeometry& geometry, std::string& Key,
               std::int32_t& Rec) {
  const IndexEntry entry = GetEntry(buff, i, geometry);
  Key.assign(entry.key.data(), entry.key.size());
  Rec = entry.record;
}

}  // namespace

void cBusinessBasic::KLast(const LogicalFileArg& LogicalFile, std::string& Buff, std::string& Key, std::int32_t& Rec,
                           bool) {
  constexpr const char* kSource = "KLast";
  LogicalFileRef file = Resolve(LogicalFile);
  RequireClassic(*file, kSource);
  NodeLoader loader(physical(), *file, kSource, kClassicNodeSize);
  const std::string_view header_bytes = loader.ReadHeader(NodeOffset(*file, 0));
  const IndexHeader header = GetIndexHeader(header_bytes);
  const NodeGeometry geometry = CheckedGeometry(*file, kSource, kFormat, kClassicNodeSize, header, "the header");
  const std::size_t walk_size = kWalkPrefix + kClassicNodeSize;
  if (Buff.size() < walk_size) Buff.resize(walk_size, '\0');
  std::memcpy(Buff.data(), header_bytes.data(), kHeaderFieldsSize);

  // Down the last entries to the last leaf.
  std::int32_t node = header.RootNode;
  std::int32_t parent = 0;
  std::int32_t level = 0;
  NodeHeader node_header;
  for (;;) {
    if (!IsTreeNode(*file, node)) {
      ThrowBadNode(*file, kSource, node,
                   parent == 0 ? std::string("the root") : "the last entry of node " + std::to_string(parent));
    }
    if (++level > kMaxDepth) ThrowTooDeep(*file, kSource, node);
    node_header = loader.Read(node, NodeOffset(*file, node), geometry);
    if (node_header.EntryCount < 1) ThrowEmpty(*file, kSource, node);
    loader.Place(Buff);
    PutPathNode(Buff, level, node);
    if (node_header.is_leaf()) break;
    parent = node;
    node = GetEntry(Buff, node_header.EntryCount, geometry).record;
  }

  // The entry before the end marker. A last leaf that holds the end marker
  // alone does not make the index empty: the last key is then the last of the
  // leaf before, which a step back from the end marker reaches (and an index
  // without keys answers with Rec 0).
  const std::int32_t i = node_header.EntryCount - 1;
  PutWalkByte(Buff, kWalkDepthAt, level);
  if (i >= 1) {
    TakeEntry(Buff, i, geometry, Key, Rec);
    PutWalkByte(Buff, kWalkEntryAt, i);
    return;
  }
  PutWalkByte(Buff, kWalkEntryAt, 1);
  const std::string at_end_marker = Buff;
  KPrev(file, Buff, Key, Rec);
  if (Rec == 0) {
    Buff = at_end_marker;
    PutWalkByte(Buff, kWalkEntryAt, 0);
  }
}

void cBusinessBasic::KPrev(const LogicalFileArg& LogicalFile, std::string& Buff, std::string& Key, std::int32_t& Rec,
                           bool) {
  constexpr const char* kSource = "KPrev";
  LogicalFileRef file = Resolve(LogicalFile);
  RequireClassic(*file, kSource);
  const Walk walk = CheckedWalk(*file, kSource, kFormat, kClassicNodeSize, Buff);
  const NodeGeometry& geometry = walk.geometry;
  std::int32_t i = walk.header.entry;
  if (i < 1) ThrowCorrupt(*file, kSource, "the walk buffer's entry number 0 names no entry");
  if (i > 1) {  // inside the leaf: nothing to read
    --i;
    TakeEntry(Buff, i, geometry, Key, Rec);
    PutWalkByte(Buff, kWalkEntryAt, i);
    return;
  }

  const std::int32_t depth = walk.header.depth;
  if (depth < 1 || depth > kMaxDepth) {
    ThrowCorrupt(*file, kSource,
                 "the walk buffer's depth " + std::to_string(depth) + " is outside 1 to " + std::to_string(kMaxDepth));
  }
  // At the first key, and when the index is found damaged on the way, the
  // caller's Buff is given back as it came.
  std::string saved = Buff;
  try {
    NodeLoader loader(physical(), *file, kSource, kClassicNodeSize);
    NodeHeader node_header = walk.header.node;
    std::int32_t level = depth;
    std::string probe;
    // Keys descend on the way back: the key reached must not exceed the
    // first key of the leaf left.
    const std::string left_key(GetEntry(Buff, 1, geometry).key);
    // Up while at the first entry of a node.
    while (i == 1) {
      if (--level <= 0) {
        Buff.swap(saved);
        Rec = 0;
        return;
      }
      // The parent's entry for this node: its last key and this node's number.
      const std::int32_t child = PathNode(Buff, level + 1);
      probe.assign(EntryBytes(Buff, node_header.EntryCount, geometry));
      for (std::size_t b = 0; b < kRecordNumberSize; ++b) {
        probe[probe.size() - 1 - b] = static_cast<char>((child >> (8 * b)) & 0xFF);
      }
      const std::int32_t parent = PathNode(Buff, level);
      if (!IsTreeNode(*file, parent)) {
        ThrowBadNode(*file, kSource, parent, "the path stack at level " + std::to_string(level));
      }
      node_header = loader.Read(parent, NodeOffset(*file, parent), geometry);
      loader.Place(Buff);
      i = node_header.EntryCount;
      while (i >= 1 && EntryBytes(Buff, i, geometry) != probe) --i;
      if (i < 1) {
        ThrowCorrupt(*file, kSource,
                     "no entry of node " + std::to_string(parent) + " points to node " + std::to_string(child));
      }
      // A parent that names the child twice would lead the walk back into
      // nodes it has passed, for ever.
      for (std::int32_t j = 1; j < i; ++j) {
        if (GetEntry(Buff, j, geometry).record == child) {
          ThrowCorrupt(*file, kSource,
                       "node " + std::to_string(parent) + " names node " + std::to_string(child) + " twice");
        }
      }
    }
    // Down the entry before, then the last entries, to the leaf's depth.
    while (level < depth) {
      const std::int32_t parent = PathNode(Buff, level);
      const std::int32_t child = GetEntry(Buff, i - 1, geometry).record;
      if (!IsTreeNode(*file, child)) {
        ThrowBadNode(*file, kSource, child,
                     "entry " + std::to_string(i - 1) + " of node " + std::to_string(parent));
      }
      node_header = loader.Read(child, NodeOffset(*file, child), geometry);
      if (node_header.EntryCount < 1) ThrowEmpty(*file, kSource, child);
      loader.Place(Buff);
      ++level;
      PutPathNode(Buff, level, child);
      i = node_header.EntryCount + 1;
    }
    --i;
    if (CompareKeys(GetEntry(Buff, i, geometry).key, left_key) > 0) {
      ThrowCorrupt(*file, kSource, "the walk back reaches greater keys in node " + std::to_string(PathNode(Buff, depth)));
    }
    TakeEntry(Buff, i, geometry, Key, Rec);
    PutWalkByte(Buff, kWalkEntryAt, i);
  } catch (...) {
    Buff.swap(saved);
    throw;
  }
}

}  // namespace kestrel::engine
