#include "export/key_slices.h"

#include <algorithm>

#include "engine/key_index.h"

namespace kestrel::exporter {

namespace {

using namespace engine::key_index;

// Fewer entries than this are not worth a walk of their own.
constexpr std::int64_t kMinSliceEntries = 1000;
// Slices per walk at once, so that the walks that end first find more to do.
constexpr int kSlicesPerWalk = 4;

constexpr const char* kSource = "KFind";

// The keys of the entries of internal node `n`, and its children.
struct Internal {
  std::vector<std::string> keys;
  std::vector<std::int32_t> children;
};

bool ReadInternal(NodeLoader& loader, const engine::cLogicalFile& file, const NodeGeometry& geometry, std::int32_t n,
                  Internal& out) {
  if (!IsTreeNode(file, n)) return false;
  const NodeHeader header = loader.Read(n, file.RecordOffset(n), geometry);
  if (header.is_leaf()) return false;
  std::string buff(kWalkPrefix + static_cast<std::size_t>(file.RecordLength), '\0');
  loader.Place(buff);
  for (std::int32_t i = 1; i <= header.EntryCount; ++i) {
    const IndexEntry entry = GetEntry(buff, i, geometry);
    out.keys.emplace_back(entry.key);
    out.children.push_back(entry.record);
  }
  return true;
}

std::vector<KeySlice> Slices(engine::cBusinessBasic& engine, const engine::LogicalFileRef& file,
                             const std::string& start, std::int64_t entries, int wanted) {
  std::vector<KeySlice> whole(1);
  const std::int64_t count = std::min<std::int64_t>(static_cast<std::int64_t>(wanted) * kSlicesPerWalk,
                                                    entries / kMinSliceEntries);
  if (!file || wanted < 2 || count < 2) return whole;
  const engine::cLogicalFile& index = *file;
  const NodeFormat format = index.IsamPlus ? NodeFormat::kIsamPlus : NodeFormat::kClassic;
  CheckNodeSize(index, kSource, index.RecordLength);
  NodeLoader loader(engine.physical(), index, kSource, index.RecordLength, false);
  const IndexHeader header = GetIndexHeader(loader.ReadHeader(index.RecordOffset(0)));
  const NodeGeometry geometry = CheckedGeometry(index, kSource, format, index.RecordLength, header, "the header");
  // Equal keys may stand on both sides of a bound: such an index is walked whole.
  if (geometry.duplicate_keys) return whole;

  // The keys of the root's entries, or of its children's where the root has
  // too few to bound the slices: each the highest key below it.
  Internal level;
  if (!ReadInternal(loader, index, geometry, header.RootNode, level)) return whole;
  if (static_cast<std::int64_t>(level.keys.size()) < count) {
    Internal below;
    for (std::int32_t child : level.children) {
      if (!ReadInternal(loader, index, geometry, child, below)) {
        below = Internal{};
        break;
      }
    }
    if (below.keys.size() > level.keys.size()) level = std::move(below);
  }

  // Bounds past the start, ascending, without the end marker's key.
  std::string from = start;
  from.resize(static_cast<std::size_t>(geometry.key_length), '\0');
  std::vector<std::string> bounds;
  for (const std::string& key : level.keys) {
    if (IsEndKey(key) || CompareKeys(key, from) < 0) continue;
    if (!bounds.empty() && CompareKeys(key, bounds.back()) <= 0) return whole;  // not ascending: a damaged tree
    bounds.push_back(key);
  }
  if (bounds.empty()) return whole;
  std::vector<std::string> chosen;
  if (static_cast<std::int64_t>(bounds.size()) < count) {
    chosen = bounds;
  } else {
    for (std::int64_t j = 1; j < count; ++j) {
      chosen.push_back(bounds[static_cast<std::size_t>(j * static_cast<std::int64_t>(bounds.size()) / count)]);
    }
    chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  }
  std::vector<KeySlice> slices;
  std::optional<std::string> after;
  for (const std::string& bound : chosen) {
    slices.push_back({after, bound});
    after = bound;
  }
  slices.push_back({after, std::nullopt});
  return slices;
}

}  // namespace

std::vector<KeySlice> SliceKeyIndex(engine::cBusinessBasic& engine, const engine::LogicalFileRef& file,
                                    const std::string& start, std::int64_t entries, int wanted) {
  // A tree that cannot be read for its bounds is walked whole: the walk says
  // what is wrong with it.
  try {
    return Slices(engine, file, start, entries, wanted);
  } catch (const engine::EngineError&) {
    return std::vector<KeySlice>(1);
  }
}

}  // namespace kestrel::exporter
