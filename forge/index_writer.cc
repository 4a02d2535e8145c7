/*
 * Builds key indexes as one byte string of equal-sized nodes, and edits single nodes of the
 * finished string. Entries arrive in key order and are encoded at once into one flat string, so
 * Finish can settle the size of each level, then the first node number of each level, and only
 * then write the leaves and the levels above them. The header in node 0 comes last, from the same
 * numbers. The patch methods compute offsets from the format and lengths kept beside the bytes, so
 * those fields must stay in step with the string. InitIndex goes its own way and writes a classic
 * header and an empty root leaf directly.
 */
#include "forge/index_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "engine/codec.h"
#include "engine/key_index.h"

namespace kestrel::forge {
namespace {

namespace ki = engine::key_index;

// The sizes and limits of one format. null_link marks the end of the leaf chain in either
// direction, so it can't serve as a node number, and max_node stops one below it.
struct Geometry {
  std::int32_t node_size;
  std::int32_t node_header;
  std::int32_t null_link;
  std::int32_t max_node;  // highest usable node number (below the null link)
  ki::NodeFormat format;
};

Geometry GeometryOf(IndexFormat format) {
  if (format == IndexFormat::kClassic) {
    return {ki::kClassicNodeSize, ki::kClassicNodeHeader, ki::kClassicNullLink, ki::kClassicNullLink - 1,
            ki::NodeFormat::kClassic};
  }
  return {ki::kIsamPlusNodeSize, ki::kIsamPlusNodeHeader, ki::kIsamPlusNullLink, ki::kIsamPlusNullLink - 1,
          ki::NodeFormat::kIsamPlus};
}

// Int(a / b) of the business system: rounds toward minus infinity.
std::int32_t FloorDiv(std::int32_t a, std::int32_t b) {
  std::int32_t q = a / b;
  // C++ division truncates toward zero, so an inexact quotient of operands with opposite signs is
  // one too high: -50 / 100 gives 0 and becomes -1, while -100 / 100 is exact and stays -1.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Turns a fill into a number of entries between `minimum` and `fits`. For leaves the caller has
// already capped `fits` at max_leaf_entries, so a fraction is taken of the capped number: 0.5 of
// 255 gives floor(127.5) = 127. A fraction too small for the minimum is raised to it, whereas a
// count too small is refused.
std::int32_t EntriesPerNode(const NodeFill& fill, std::int32_t fits, std::int32_t minimum, const char* what) {
  if (fits < minimum)
    throw std::invalid_argument(std::string("index writer: an entry is too long for ") + what + " nodes");
  std::int32_t n;
  if (fill.count != 0) {
    n = fill.count;
  } else {
    // Written as a negated condition so that NaN, for which both comparisons are false, is refused
    // too.
    if (!(fill.fraction > 0.0 && fill.fraction <= 1.0))
      throw std::invalid_argument("index writer: a fill fraction must lie in (0, 1]");
    n = std::max(minimum, static_cast<std::int32_t>(std::floor(fill.fraction * fits)));
  }
  // Only an explicit count can fail here, a negative one included; a fraction of at most 1 already
  // lies within the bounds.
  if (n < minimum || n > fits)
    throw std::invalid_argument(std::string("index writer: ") + what + " fill " + std::to_string(n) + " outside " +
                                std::to_string(minimum) + ".." + std::to_string(fits));
  return n;
}

void PutHeader(std::string& bytes, bool isam_plus, std::int32_t entry_length, std::int32_t per_node,
               std::int32_t node_limit, std::int32_t next_node, std::int32_t root_node, std::int32_t blocking_factor,
               bool duplicate_keys) {
  ki::IndexHeader header;
  header.EntryLength = entry_length;
  header.EntriesPerNode = per_node;
  header.NodeLimit = node_limit;
  header.NextNode = next_node;
  header.RootNode = root_node;
  // The division is floored before the multiplication: a factor of 250 with 10 entries per node
  // gives 2 * 10 = 20, not 25, and a factor from 0 to 99 gives 0.
  header.BlockingEntries = FloorDiv(blocking_factor, 100) * per_node;
  header.DuplicateKeys = duplicate_keys ? ki::kDuplicateKeysAllowed : 0;
  header.isam_plus = isam_plus;
  header.Encode(engine::BytesAt<ki::kHeaderSize>(bytes, 0, "index writer"));
}

}  // namespace

// The view points into `bytes` and is valid only until that string is reallocated or destroyed;
// later patches show through it. Node 0, the header, is a valid argument.
std::string_view BuiltIndex::Node(std::int32_t n) const {
  if (n < 0 || n > last_record) throw std::out_of_range("index writer: no node " + std::to_string(n));
  return std::string_view(bytes).substr(static_cast<std::size_t>(n) * record_length, record_length);
}

void BuiltIndex::PatchNode(std::int32_t n, std::int32_t position, std::string_view patch) {
  // position < 1 is tested first, since the unsigned subtraction after it would wrap for 0. In a
  // node of 512 bytes, 4 bytes at position 509 just fit (508 + 4 = 512) and 5 do not.
  if (n < 0 || n > last_record || position < 1 ||
      static_cast<std::size_t>(position) - 1 + patch.size() > static_cast<std::size_t>(record_length))
    throw std::out_of_range("index writer: patch outside node " + std::to_string(n));
  bytes.replace(static_cast<std::size_t>(n) * record_length + position - 1, patch.size(), patch);
}

std::int32_t BuiltIndex::NodeHeaderSize() const { return GeometryOf(format).node_header; }

// Bounded by what fits in the node, not by its EntryCount, so a place behind the last entry can be
// addressed as well. `n` serves only the message. With a 4-byte node header and entries of 14
// bytes, entry 2 starts at 4 + 14 + 1 = 19.
std::int32_t BuiltIndex::EntryPosition(std::int32_t n, std::int32_t i) const {
  if (i < 1 || NodeHeaderSize() + i * entry_length > record_length)
    throw std::out_of_range("index writer: no entry " + std::to_string(i) + " in node " + std::to_string(n));
  return NodeHeaderSize() + (i - 1) * entry_length + 1;
}

std::int32_t BuiltIndex::EntryCount(std::int32_t n) const {
  return ki::NodeHeader::Decode(Node(n), GeometryOf(format).format).EntryCount;
}

namespace {

// The bytes of node n, which Node(n) has checked.
std::span<char> NodeBytes(BuiltIndex& index, std::int32_t n) {
  return std::span<char>(index.bytes).subspan(static_cast<std::size_t>(n) * index.record_length,
                                              static_cast<std::size_t>(index.record_length));
}

}  // namespace

void BuiltIndex::PatchEntryCount(std::int32_t n, std::int32_t count) {
  const ki::NodeFormat node_format = GeometryOf(format).format;
  // Node(n) does the range check that NodeBytes leaves out, so it has to come first. Decoding the
  // header and encoding it again carries the links over while the count changes.
  ki::NodeHeader header = ki::NodeHeader::Decode(Node(n), node_format);
  header.EntryCount = count;
  header.Encode(NodeBytes(*this, n), node_format);
}

void BuiltIndex::PatchLink(std::int32_t n, std::int32_t link) {
  const ki::NodeFormat node_format = GeometryOf(format).format;
  ki::NodeHeader header = ki::NodeHeader::Decode(Node(n), node_format);
  header.Link = link;
  header.Encode(NodeBytes(*this, n), node_format);
}

// Changes this one entry only. The order within the node isn't checked, and a parent holding the
// old key as the highest of this node keeps it.
void BuiltIndex::PatchKey(std::int32_t n, std::int32_t i, std::string_view key) {
  if (key.size() > static_cast<std::size_t>(key_length))
    throw std::invalid_argument("index writer: key longer than " + std::to_string(key_length) + " bytes");
  const std::size_t at = static_cast<std::size_t>(EntryPosition(n, i) - 1);
  std::span<char> entry = NodeBytes(*this, n).subspan(at, static_cast<std::size_t>(entry_length));
  ki::IndexEntry fields = ki::IndexEntry::Decode(Node(n).substr(at, entry.size()), key_length);
  fields.key = key;
  fields.Encode(entry, key_length);
}

// In an internal node the stored number is the child's node number, so there this call redirects
// the branch to another node.
void BuiltIndex::PatchRecord(std::int32_t n, std::int32_t i, std::int32_t record) {
  const std::size_t at = static_cast<std::size_t>(EntryPosition(n, i) - 1);
  std::span<char> entry = NodeBytes(*this, n).subspan(at, static_cast<std::size_t>(entry_length));
  ki::IndexEntry fields = ki::IndexEntry::Decode(Node(n).substr(at, entry.size()), key_length);
  fields.stored = record;
  fields.Encode(entry, key_length);
}

void BuiltIndex::DeleteEntry(std::int32_t n, std::int32_t i) {
  const std::int32_t count = EntryCount(n);
  if (i < 1 || i > count)
    throw std::out_of_range("index writer: node " + std::to_string(n) + " holds no entry " + std::to_string(i));
  const std::int32_t at = EntryPosition(n, i);
  // Copied out because the tail overlaps the bytes it moves onto. With 5 entries and i = 2,
  // entries 3 to 5 move to places 2 to 4; with i = 5 the tail is empty and only the count changes.
  const std::string after(Node(n).substr(static_cast<std::size_t>(at - 1 + entry_length),
                                         static_cast<std::size_t>((count - i) * entry_length)));
  PatchNode(n, at, after);
  PatchEntryCount(n, count - 1);
}

IndexWriter::IndexWriter(IndexOptions options) : options_(options) {
  const Geometry g = GeometryOf(options_.format);
  extra_length_ = (options_.format == IndexFormat::kIsamPlus && options_.duplicate_keys) ? 2 : 0;
  if (options_.key_length < 1) throw std::invalid_argument("index writer: key length below 1");
  if (options_.spare_nodes < 0) throw std::invalid_argument("index writer: negative spare nodes");
  if (options_.max_leaf_entries < 1) throw std::invalid_argument("index writer: leaves of no entries");
  // Key, extra bytes, then 4 bytes of record number: a 10-byte key makes 14 bytes, or 16 in an
  // IsamPlus index with duplicate keys.
  entry_length_ = options_.key_length + extra_length_ + 4;
  // Room for one entry is enough here, since a single leaf needs no more. The two entries an
  // internal node needs are checked in Finish, once there is a second level.
  if (entry_length_ > g.node_size - g.node_header)
    throw std::invalid_argument("index writer: an entry is longer than a node");
}

void IndexWriter::Reserve(std::int64_t entries) { entries_.reserve(static_cast<std::size_t>(entries) * entry_length_); }

// Encodes the entry at the end of entries_ first and compares it there with the one before, so
// that both keys are compared in their padded form.
void IndexWriter::Add(std::string_view key, std::int32_t record, std::uint16_t extra) {
  const std::size_t k = static_cast<std::size_t>(options_.key_length);
  if (key.size() > k)
    throw std::invalid_argument("index writer: key longer than " + std::to_string(k) + " bytes");
  if (extra != 0 && extra_length_ == 0)
    throw std::invalid_argument("index writer: extra bytes exist only in IsamPlus indexes with duplicate keys");
  const std::size_t at = entries_.size();
  entries_.resize(at + entry_length_);
  // Taken after the resize, which may move the buffer.
  char* entry = entries_.data() + at;
  ki::IndexEntry fields;
  fields.key = key;  // padded with zero bytes
  fields.stored = record;
  fields.tag = extra;
  fields.Encode(std::span<char>(entry, static_cast<std::size_t>(entry_length_)), options_.key_length);
  if (count_ > 0) {
    // Compares unsigned bytes over the padded key alone: "AB" equals "AB" followed by a zero byte.
    // Record and extra bytes play no part, so equal keys stay in the order they were added.
    const int order = std::memcmp(entry - entry_length_, entry, k);
    if (order > 0 || (order == 0 && !options_.duplicate_keys)) {
      // Takes the refused entry back, so that entries_ still holds exactly count_ entries and the
      // caller can go on adding.
      entries_.resize(at);
      throw std::invalid_argument(order > 0 ? "index writer: keys out of order"
                                            : "index writer: equal keys without duplicate keys");
    }
  }
  ++count_;
}

// Leaves the writer unchanged, so entries can still be added afterwards and a larger index
// finished from them.
BuiltIndex IndexWriter::Finish() const {
  const Geometry g = GeometryOf(options_.format);
  const std::int32_t el = entry_length_;
  const std::int32_t fits = (g.node_size - g.node_header) / el;
  // Counting the end marker gives even a writer without entries one leaf, which is then the root.
  const std::int64_t total = count_ + 1;  // with the end marker

  // Level sizes, leaves first.
  const std::int64_t per_leaf =
      EntriesPerNode(options_.leaf_fill, std::min(fits, options_.max_leaf_entries), 1, "leaf");
  // Rounds up. 25 entries and the marker make 26; at 10 per leaf that is 3 leaves, and at 2 per
  // internal node the levels become 3, 2 and 1, or 6 nodes.
  std::vector<std::int64_t> sizes{(total + per_leaf - 1) / per_leaf};
  std::int64_t per_internal = 0;
  // At least 2, because with one child per node a level would never get shorter than the one below
  // and the loop would not end. Skipped for a single leaf, whose internal fill is then not
  // checked.
  if (sizes.back() > 1) per_internal = EntriesPerNode(options_.internal_fill, fits, 2, "internal");
  while (sizes.back() > 1) sizes.push_back((sizes.back() + per_internal - 1) / per_internal);
  std::int64_t nodes = 0;
  for (std::int64_t s : sizes) nodes += s;
  // Summed in 64 bits and checked before the node numbers are narrowed to 32. Spare nodes count
  // because they are numbered too.
  if (nodes + options_.spare_nodes > g.max_node)
    throw std::invalid_argument("index writer: " + std::to_string(nodes + options_.spare_nodes) +
                                " nodes do not fit the node numbers of the format");

  // First node number of each level.
  const std::size_t levels = sizes.size();
  std::vector<std::int64_t> base(levels);
  // For levels of 3, 2 and 1 nodes, bottom-up gives the bases 1, 4, 6 and top-down 4, 2, 1. Either
  // way a level's numbers are consecutive, which the neighbour links and child numbers below
  // depend on.
  if (options_.order == NodeOrder::kBottomUp) {
    base[0] = 1;
    for (std::size_t l = 1; l < levels; ++l) base[l] = base[l - 1] + sizes[l - 1];
  } else {
    base[levels - 1] = 1;
    for (std::size_t l = levels - 1; l > 0; --l) base[l - 1] = base[l] + sizes[l];
  }

  BuiltIndex index;
  index.record_length = g.node_size;
  index.entry_length = el;
  index.format = options_.format;
  index.key_length = options_.key_length;
  index.last_record = static_cast<std::int32_t>(nodes + options_.spare_nodes);
  index.root_node = static_cast<std::int32_t>(base[levels - 1]);
  index.depth = static_cast<std::int32_t>(levels);
  // One node more than last_record, for node 0. Filling everything first means the rest of each
  // node and the spare nodes need no further step; the header node is then zeroed, so no filler
  // remains in it.
  index.bytes.assign(static_cast<std::size_t>(index.last_record + 1) * g.node_size, options_.filler);
  std::fill_n(index.bytes.begin(), g.node_size, '\0');
  // This pointer and the lambdas built on it require that index.bytes is not resized while nodes
  // are written.
  char* const out = index.bytes.data();
  auto node_at = [&](std::int64_t n) { return out + n * g.node_size; };
  const std::string end_marker(el, '\xFF');
  auto entry_bytes = [&](std::int64_t i) {  // entry i of the input, count_ being the end marker
    return i < count_ ? entries_.data() + i * el : end_marker.data();
  };

  // Leaves, and the entry that is the highest of each node of the level in hand.
  std::vector<std::int64_t> highest(static_cast<std::size_t>(sizes[0]));
  index.leaves.resize(static_cast<std::size_t>(sizes[0]));
  for (std::int64_t j = 0; j < sizes[0]; ++j) {
    const std::int64_t first = j * per_leaf;
    const std::int64_t n = std::min(per_leaf, total - first);
    const std::int64_t number = base[0] + j;
    char* node = node_at(number);
    const std::int32_t next = j + 1 < sizes[0] ? static_cast<std::int32_t>(number + 1) : g.null_link;
    const std::int32_t previous = j > 0 ? static_cast<std::int32_t>(number - 1) : g.null_link;
    ki::NodeHeader{.EntryCount = static_cast<std::int32_t>(n), .Link = next, .SecondLink = previous}.Encode(
        std::span<char>(node, static_cast<std::size_t>(g.node_size)), g.format);
    // One less than n in the last leaf, which ends with the marker. With 20 entries at 10 per
    // leaf, the third leaf has first = 20, so nothing is copied from the input and the marker
    // stands alone.
    const std::int64_t stored = std::min(n, count_ - first);  // entries taken from the input
    std::memcpy(node + g.node_header, entries_.data() + first * el, static_cast<std::size_t>(stored * el));
    if (stored < n) std::memcpy(node + g.node_header + stored * el, end_marker.data(), el);
    // An input position, not a key. For 26 entries in leaves of 10 these are 9, 19 and 25, where
    // 25 equals count_ and so means the end marker. The last entry of each level above therefore
    // has a key of all FF.
    highest[static_cast<std::size_t>(j)] = first + n - 1;
    index.leaves[static_cast<std::size_t>(j)] = static_cast<std::int32_t>(number);
  }

  // Internal levels: (highest key of the child, its extra bytes, child node number), Link 0.
  for (std::size_t l = 1; l < levels; ++l) {
    std::vector<std::int64_t> level_highest(static_cast<std::size_t>(sizes[l]));
    for (std::int64_t c = 0; c < sizes[l]; ++c) {
      const std::int64_t first = c * per_internal;
      const std::int64_t n = std::min(per_internal, sizes[l - 1] - first);
      char* node = node_at(base[l] + c);
      ki::NodeHeader{.EntryCount = static_cast<std::int32_t>(n), .Link = ki::kInternalLink}.Encode(
          std::span<char>(node, static_cast<std::size_t>(g.node_size)), g.format);
      char* entry = node + g.node_header;
      for (std::int64_t child = first; child < first + n; ++child, entry += el) {
        // Starts from the child's highest entry so that key and extra bytes carry over, then
        // replaces only the stored number with the child's node number.
        ki::IndexEntry fields = ki::IndexEntry::Decode(
            std::string_view(entry_bytes(highest[static_cast<std::size_t>(child)]), static_cast<std::size_t>(el)),
            options_.key_length);
        fields.stored = static_cast<std::int32_t>(base[l - 1] + child);
        fields.Encode(std::span<char>(entry, static_cast<std::size_t>(el)), options_.key_length);
      }
      level_highest[static_cast<std::size_t>(c)] = highest[static_cast<std::size_t>(first + n - 1)];
    }
    // The next level up now sees the nodes just written as its children.
    highest = std::move(level_highest);
  }

  // The first unused node, which is not past the end if there are spares: 6 nodes and 4 spares
  // give NextNode 7 and a limit of 10.
  const std::int32_t next_node = static_cast<std::int32_t>(nodes + 1);
  PutHeader(index.bytes, options_.format == IndexFormat::kIsamPlus, el, fits, index.last_record, next_node,
            index.root_node, options_.blocking_factor, options_.duplicate_keys);
  return index;
}

// Passes no extra bytes, so they are 0 in each entry; a caller who needs others must use
// IndexWriter itself. The keys need to live only for the call, since Add encodes them into the
// writer's own string.
BuiltIndex BuildIndex(const IndexOptions& options, std::span<const IndexEntry> entries) {
  IndexWriter writer(options);
  writer.Reserve(static_cast<std::int64_t>(entries.size()));
  for (const IndexEntry& e : entries) writer.Add(e.key, e.record);
  return writer.Finish();
}

BuiltIndex BuildKeyOnlyIndex(const IndexOptions& options, std::span<const std::string_view> keys) {
  IndexWriter writer(options);
  writer.Reserve(static_cast<std::int64_t>(keys.size()));
  for (std::string_view key : keys) writer.AddKey(key);
  return writer.Finish();
}

std::string InitIndexHeaderAndRoot(std::int32_t key_length, bool duplicate_keys, std::int32_t blocking_factor,
                                   std::int32_t last_record) {
  if (key_length < 0) throw std::invalid_argument("index writer: negative key length");
  const std::int32_t entry_length = key_length + ki::kRecordNumberSize;
  std::string bytes(ki::kClassicNodeSize, '\0');
  // Whole entries only: a 10-byte key makes 14-byte entries, and 508 / 14 gives 36.
  const std::int32_t per_node = (ki::kClassicNodeSize - ki::kClassicNodeHeader) / entry_length;
  // Root 1 and next node 2 are fixed because only these two nodes are in use, whatever last_record
  // is.
  PutHeader(bytes, false, entry_length, per_node, last_record, 2, 1, blocking_factor, duplicate_keys);
  // The root leaf: the end marker alone, every byte FF but EntryCount.
  std::string root(ki::kClassicNodeSize, '\xFF');
  ki::NodeHeader{.EntryCount = 1, .Link = ki::kClassicNullLink}.Encode(root, ki::NodeFormat::kClassic);
  return bytes + root;
}

BuiltIndex InitIndex(std::int32_t key_length, bool duplicate_keys, std::int32_t blocking_factor,
                     std::int32_t last_record) {
  // The root is node 1, so with last_record 0 the resize below would cut it off.
  if (last_record < 1) throw std::invalid_argument("index writer: an empty index needs LastRecord 1 or more");
  // The format keeps its default, kClassic, which the patch methods need to find the right places
  // in these nodes.
  BuiltIndex index;
  index.record_length = ki::kClassicNodeSize;
  index.last_record = last_record;
  index.entry_length = key_length + 4;
  index.key_length = key_length;
  index.root_node = 1;
  index.depth = 1;
  index.leaves = {1};
  index.bytes = InitIndexHeaderAndRoot(key_length, duplicate_keys, blocking_factor, last_record);
  // Extends the 1024 bytes of header and root to the whole area: last_record 3 gives 4 * 512 =
  // 2048 bytes, and last_record 1 adds nothing.
  index.bytes.resize(static_cast<std::size_t>(last_record + 1) * ki::kClassicNodeSize, '\0');
  return index;
}

}  // namespace kestrel::forge
