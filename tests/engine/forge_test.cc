// The forge's writers of key indexes, directory files and data files, checked
// against bytes made by hand and against a reader of whole trees over the
// engine's decoders.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "engine/codec.h"
#include "engine/key_index.h"
#include "forge/data_file_writer.h"
#include "forge/index_writer.h"
#include "support/engine_error.h"
#include "support/temp_dir.h"

namespace kestrel::forge {
namespace {

// A reference to the function itself, giving a short name for turning hex text, with blanks
// between groups, into bytes.
constexpr auto& H = testing::Hex;

std::string Zeros(std::size_t n) { return std::string(n, '\0'); }
// A run of FF bytes is the end marker: its key is all FF and its record number is FFFFFFFF, which
// reads as -1.
std::string Ff(std::size_t n) { return std::string(n, '\xFF'); }

std::string HexOf(std::string_view bytes) {
  std::string out;
  char buffer[4];
  // Taken as unsigned char because a negative char would be widened with its sign and FF printed
  // as FFFFFFFF. The four-byte buffer holds two digits, a blank and the terminator.
  for (unsigned char c : bytes) {
    std::snprintf(buffer, sizeof buffer, "%02X ", c);
    out += buffer;
  }
  return out;
}

// Equal bytes, or where they first differ.
::testing::AssertionResult SameBytes(std::string_view actual, std::string_view expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  std::size_t i = 0;
  while (i < actual.size() && i < expected.size() && actual[i] == expected[i]) ++i;
  // When one string is a prefix of the other, i equals the shorter length. substr still accepts
  // that offset and gives an empty string, so the message shows where the shorter one ends.
  return ::testing::AssertionFailure() << "sizes " << actual.size() << " and " << expected.size()
                                       << ", first difference at offset " << i << ":\n  actual   "
                                       << HexOf(actual.substr(i, 16)) << "\n  expected " << HexOf(expected.substr(i, 16));
}

// Opened as binary so that no byte is translated. A file that can't be opened reads as an empty
// string, which then fails the comparison in the test.
std::string Read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---------------------------------------------------------------------------
// A reader of whole trees: decodes header, nodes and entries with the
// engine's decoders, walks the tree from the root and the leaf chain from the
// leftmost leaf, and checks what every reader relies on.

struct ReadIndex {
  std::vector<std::pair<std::string, std::int32_t>> entries;  // along the leaf chain, end marker included
  // One count per leaf in chain order, with the end marker counted in the last leaf.
  std::vector<std::int32_t> leaf_counts;
  // Levels from the root to the leaves; a root that is itself a leaf gives 1.
  std::int32_t depth = 0;
};

namespace ki = engine::key_index;

// Reads a finished index the way a program would, starting from nothing but its header in node 0.
// Visit goes down from the root and notes the leaves in tree order, then Read follows the leaf
// links and compares the two orders. The sets and depths it gathers are not cleared, so use a new
// reader for each pass. The checks are recorded as test failures; Read still returns what it
// found.
class TreeReader {
 public:
  explicit TreeReader(const BuiltIndex& index) : index_(index) {
    const ki::IndexHeader header = ki::IndexHeader::Decode(index.Node(0));
    isam_ = header.isam_plus;
    format_ = isam_ ? ki::NodeFormat::kIsamPlus : ki::NodeFormat::kClassic;
    entry_length_ = header.EntryLength;
    root_ = header.RootNode;
    // What remains of an entry after the four-byte record number and, in ISAM Plus with duplicate
    // keys, two extra bytes. An entry of 10 bytes then has a key of 10 - 4 - 2 = 4. Classic
    // entries have no extra bytes even when duplicates are allowed.
    key_length_ = entry_length_ - 4 - (isam_ && header.DuplicateKeys != 0 ? 2 : 0);
    header_size_ = ki::NodeHeader::Size(format_);
    null_ = isam_ ? ki::kIsamPlusNullLink : ki::kClassicNullLink;
  }

  ReadIndex Read() {
    ReadIndex out;
    // Must come first: it fills dfs_leaves_ and leaf_depth_, which the rest of this method uses.
    Visit(root_, 1);
    out.depth = leaf_depth_;
    if (dfs_leaves_.empty()) return out;
    // The chain from the leftmost leaf must meet the leaves in tree order.
    std::int32_t node = dfs_leaves_.front();
    for (std::size_t i = 0;; ++i) {
      // Also the guard against a chain that loops: after as many steps as there are leaves, the
      // walk stops.
      EXPECT_LT(i, dfs_leaves_.size()) << "the leaf chain is longer than the tree";
      if (i >= dfs_leaves_.size()) break;
      EXPECT_EQ(node, dfs_leaves_[i]) << "leaf " << i << " of the chain";
      const std::string_view n = index_.Node(node);
      const ki::NodeHeader header = ki::NodeHeader::Decode(n, format_);
      out.leaf_counts.push_back(header.EntryCount);
      for (std::int32_t e = 0; e < header.EntryCount; ++e) out.entries.emplace_back(Key(n, e), Record(n, e));
      // Checked before the link is followed, since the null link is no node number. Reaching it
      // before the last leaf of the tree means that some leaves can't be found by reading in
      // sequence.
      if (header.Link == null_) {
        EXPECT_EQ(i + 1, dfs_leaves_.size()) << "the chain ends early";
        break;
      }
      node = header.Link;
    }
    return out;
  }

 private:
  // Entries count from 0 here and lie back to back after the node header. In an ISAM Plus node
  // with 10-byte entries, entry 2 starts at 8 + 2 * 10 = 28.
  ki::IndexEntry Entry(std::string_view n, std::int32_t e) const {
    return ki::IndexEntry::Decode(n.substr(static_cast<std::size_t>(header_size_ + e * entry_length_),
                                           static_cast<std::size_t>(entry_length_)),
                                  key_length_);
  }
  std::string Key(std::string_view n, std::int32_t e) const { return std::string(Entry(n, e).key); }
  // The stored number is a data record in a leaf and a child node in an internal node, which is
  // how Visit uses it to go down.
  std::int32_t Record(std::string_view n, std::int32_t e) const { return Entry(n, e).stored; }

  // Returns the highest key below `node`.
  std::string Visit(std::int32_t node, std::int32_t depth) {
    EXPECT_GE(node, 1);
    EXPECT_LE(node, index_.last_record);
    // A sound tree reaches each node by one path, so a second visit means that two parents share a
    // child or that the links form a loop.
    EXPECT_TRUE(seen_.insert(node).second) << "node " << node << " reached twice";
    const std::string_view n = index_.Node(node);
    const ki::NodeHeader header = ki::NodeHeader::Decode(n, format_);
    const std::int32_t count = header.EntryCount;
    EXPECT_GE(count, 1) << "node " << node;
    if (header.is_leaf()) {
      // A leaf holds at most 255 entries, even where the node has room for more, as an ISAM Plus
      // node with short keys does.
      EXPECT_LE(count, 255) << "leaf " << node;
      // The first leaf sets the depth that all later leaves must match. Depth starts at 1, so 0
      // can stand for "not set yet".
      if (leaf_depth_ == 0) leaf_depth_ = depth;
      EXPECT_EQ(depth, leaf_depth_) << "leaf " << node << " at another depth";
      dfs_leaves_.push_back(node);
      return Key(n, count - 1);
    }
    std::string previous;
    for (std::int32_t e = 0; e < count; ++e) {
      const std::string highest = Visit(Record(n, e), depth + 1);
      // An internal entry carries the highest key below its child. A search that picks the first
      // entry not below its key relies on this; a lower key would send it past the right leaf.
      EXPECT_EQ(HexOf(Key(n, e)), HexOf(highest)) << "entry " << e + 1 << " of node " << node;
      // Equal neighbours are allowed because duplicates can run across several leaves. std::string
      // compares chars as unsigned, so the FF key of the end marker sorts last.
      EXPECT_LE(previous, Key(n, e));
      previous = Key(n, e);
    }
    return Key(n, count - 1);
  }

  // A reference, so the index must outlive the reader.
  const BuiltIndex& index_;
  bool isam_ = false;
  ki::NodeFormat format_ = ki::NodeFormat::kClassic;
  std::int32_t entry_length_ = 0, key_length_ = 0, header_size_ = 0, root_ = 0, null_ = 0;
  std::int32_t leaf_depth_ = 0;
  std::set<std::int32_t> seen_;
  std::vector<std::int32_t> dfs_leaves_;
};

// Zero-padded so that byte order equals number order: 7 with width 3 becomes "007" and sorts
// before "010". A number wider than the width is returned whole, not cut.
std::string Key(std::int64_t n, int width) {
  std::string s = std::to_string(n);
  return std::string(width - std::min<int>(width, static_cast<int>(s.size())), '0') + s;
}

// ---------------------------------------------------------------------------
// Key indexes.

TEST(ForgeIndex, ClassicLeafOfThreeKeysMatchesHandMadeBytes) {
  // An entry is 3 key bytes and 4 record bytes. A classic node of 512 bytes has a 4-byte header,
  // so 508 / 7 = 72 entries fit, the 0048 in the header bytes below.
  const std::vector<IndexEntry> entries{{"AAA", 7}, {"BBB", 8}, {"CCC", 9}};
  const BuiltIndex index = BuildIndex({.key_length = 3}, entries);

  // Header: EntryLength 7, EntriesPerNode 72, NodeLimit 1, NextNode 2, RootNode 1, no blocking, no duplicates.
  const std::string header = H("0007 0048 0001 0002 0001 0000 0000") + Zeros(498);
  // Node 1: EntryCount 4 (the end marker closes the last leaf), Link FFFF.
  std::string leaf = H("0004 FFFF") + "AAA" + H("00000007") + "BBB" + H("00000008") + "CCC" + H("00000009") + Ff(7);
  leaf += Zeros(512 - leaf.size());
  // Compares the whole index, both nodes of 512 bytes, so stray bytes after the last entry would
  // fail as well.
  EXPECT_TRUE(SameBytes(index.bytes, header + leaf));
  EXPECT_EQ(index.record_length, 512);
  EXPECT_EQ(index.last_record, 1);
  EXPECT_EQ(index.root_node, 1);
  EXPECT_EQ(index.depth, 1);
}

TEST(ForgeIndex, NinetyTwoKeysMakeLeavesOf40_40_13UnderARoot) {
  // All keys are made before the first entry, so the vector no longer grows and moves its strings
  // once entries have been made from them.
  std::vector<std::string> keys;
  for (int i = 0; i < 92; ++i) keys.push_back(Key(i, 3));
  std::vector<IndexEntry> entries;
  for (int i = 0; i < 92; ++i) entries.push_back({keys[i], 100 + i});
  // The end marker takes a place like a key, so 92 keys make 93 entries: two leaves of 40 and one
  // of 13. Three leaves need a root above them, which is written last and becomes node 4.
  const BuiltIndex index = BuildIndex({.key_length = 3, .leaf_fill = NodeFill::Count(40)}, entries);

  ASSERT_EQ(index.last_record, 4);
  EXPECT_EQ(index.leaves, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(index.root_node, 4);
  EXPECT_EQ(index.depth, 2);
  EXPECT_TRUE(SameBytes(index.Node(0).substr(0, 16), H("0007 0048 0004 0005 0004 0000 0000 0000")));
  EXPECT_TRUE(SameBytes(index.Node(1).substr(0, 4 + 7), H("0028 0002") + "000" + H("00000064")));
  EXPECT_TRUE(SameBytes(index.Node(2).substr(0, 4), H("0028 0003")));
  // The last leaf holds the twelve keys 080 to 091 and the end marker, 13 entries or 000D, and its
  // link is the null link.
  EXPECT_TRUE(SameBytes(index.Node(3).substr(0, 4 + 13 * 7),
                        H("000D FFFF") + [&] {
                          std::string s;
                          for (int i = 80; i < 92; ++i) s += keys[i] + engine::BigEndianBytes(100 + i, 4);
                          return s + Ff(7);
                        }()));
  // The root: Link 0, each child's highest key and its node number; the last child's is the end marker's.
  std::string root = H("0003 0000") + "039" + H("00000001") + "079" + H("00000002") + Ff(3) + H("00000003");
  EXPECT_TRUE(SameBytes(index.Node(4), root + Zeros(512 - root.size())));
}

TEST(ForgeIndex, IsamPlusWithDuplicatesMatchesHandMadeBytes) {
  // ISAM Plus nodes have 2048 bytes and an 8-byte header, which leaves 2040 bytes, or 204 entries
  // of 10. The blocking factor counts in whole hundreds, so 150 gives one times 204.
  IndexWriter writer({.format = IndexFormat::kIsamPlus, .key_length = 4, .duplicate_keys = true, .blocking_factor = 150});
  // The third argument fills the two extra bytes between key and record number, which tell equal
  // keys apart. "BBBB" is added without it and gets 0000.
  writer.Add("AAAA", 5, 1);
  writer.Add("AAAA", 6, 2);
  writer.Add("BBBB", 7);
  const BuiltIndex index = writer.Finish();

  // EntryLength 4 + 2 + 4, EntriesPerNode Int(2040 / 10), BlockingEntries 1 * 204, DuplicateKeys 65535,
  // the mark "09", then the high bytes of NodeLimit, NextNode, RootNode.
  const std::string header = H("000A 00CC 0001 0002 0001 00CC FFFF") + "09" + H("000000") + Zeros(2048 - 19);
  // EntryCount, Link FFFF low, second link FFFF low, Link high FF, second link high FF.
  std::string leaf = H("0004 FFFF FFFF FF FF") + "AAAA" + H("0001 00000005") + "AAAA" + H("0002 00000006") + "BBBB" +
                     H("0000 00000007") + Ff(10);
  leaf += Zeros(2048 - leaf.size());
  EXPECT_TRUE(SameBytes(index.bytes, header + leaf));
  EXPECT_EQ(index.record_length, 2048);
  EXPECT_EQ(index.entry_length, 10);
}

TEST(ForgeIndex, IsamPlusNodeNumbersAbove65535UseTheirHighBytes) {
  // One entry per leaf: 65540 keys and the end marker in 65541 leaves, then
  // levels of 258, 2 and 1 nodes (255 entries of 8 bytes fit): 65802 nodes.
  IndexWriter writer({.format = IndexFormat::kIsamPlus, .key_length = 4, .leaf_fill = NodeFill::Count(1)});
  writer.Reserve(65540);
  // High byte first, so that the keys rise in byte order as i does; the writer refuses keys that
  // go down.
  for (std::int32_t i = 0; i < 65540; ++i) writer.Add(engine::BigEndianBytes(i, 4), i + 1);
  const BuiltIndex index = writer.Finish();

  // Stops the test if the count is wrong, because the nodes read below would then lie elsewhere or
  // not exist.
  ASSERT_EQ(index.last_record, 65802);
  EXPECT_EQ(index.root_node, 65802);
  EXPECT_EQ(index.depth, 4);
  // NodeLimit 65802 = 01 010A, NextNode 65803 = 01 010B, RootNode 65802.
  EXPECT_TRUE(SameBytes(index.Node(0).substr(0, 19), H("0008 00FF 010A 010B 010A 0000 0000") + "09" + H("01 01 01")));
  // Leaf 65535 links to 65536 (low 0000, high 01); its left neighbour is 65534.
  EXPECT_TRUE(SameBytes(index.Node(65535).substr(0, 8), H("0001 0000 FFFE 01 00")));
  // Links are split into low and high parts. This leaf's right neighbour is 65537, low 0001 and
  // high 01, and its left neighbour 65535, low FFFF and high 00. The two sides of the 16-bit limit
  // thus meet in one header.
  EXPECT_TRUE(SameBytes(index.Node(65536).substr(0, 8), H("0001 0001 FFFF 01 00")));
  // The last leaf, node 65541, ends the chain with FFFFFF and holds the end marker alone.
  EXPECT_TRUE(SameBytes(index.Node(65541).substr(0, 16), H("0001 FFFF 0004 FF 01") + Ff(8)));
  // The root's two children, nodes 65800 and 65801 (01 0108, 01 0109).
  EXPECT_TRUE(SameBytes(index.Node(65802).substr(0, 8), H("0002 0000 0000 00 00")));
  // Skips the 8-byte node header and the 4-byte key to reach the child's number in the first
  // entry; the next line does the same one 8-byte entry further on.
  EXPECT_EQ(HexOf(index.Node(65802).substr(8 + 4, 4)), HexOf(H("00010108")));
  EXPECT_EQ(HexOf(index.Node(65802).substr(8 + 8 + 4, 4)), HexOf(H("00010109")));
}

struct TreeCase {
  const char* name;
  IndexOptions options;
  std::int64_t keys;
  bool paired;  // each key twice
  // Entries in each leaf except the last, which takes what is left over and may hold fewer.
  std::int32_t per_leaf;
  std::int32_t depth;
};

class ForgeIndexTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(ForgeIndexTree, ReadsBackInKeyOrderWithSoundLinks) {
  const TreeCase& c = GetParam();
  IndexWriter writer(c.options);
  std::vector<std::pair<std::string, std::int32_t>> expected;
  for (std::int64_t i = 0; i < c.keys; ++i) {
    // In paired cases i / 2 gives the keys 0, 0, 1, 1 and so on, while the record numbers keep
    // rising, so the order within equal keys is checked too.
    std::string key = Key(c.paired ? i / 2 : i, c.options.key_length);
    const auto record = static_cast<std::int32_t>(1000 + i);
    writer.Add(key, record);
    // The key is moved away here, so it must be added to the writer first.
    expected.emplace_back(std::move(key), record);
  }
  // The reader returns the end marker like any other entry, so the expected list needs it as well.
  expected.emplace_back(Ff(c.options.key_length), -1);
  const BuiltIndex index = writer.Finish();

  const ReadIndex read = TreeReader(index).Read();
  EXPECT_EQ(read.entries, expected);
  EXPECT_EQ(read.depth, c.depth);
  EXPECT_EQ(index.depth, c.depth);
  ASSERT_FALSE(read.leaf_counts.empty());
  // Checks that the fill setting was really applied; a tree with other leaf sizes could still read
  // back in the right order.
  for (std::size_t i = 0; i + 1 < read.leaf_counts.size(); ++i) EXPECT_EQ(read.leaf_counts[i], c.per_leaf) << "leaf " << i;
  EXPECT_LE(read.leaf_counts.back(), c.per_leaf);
  // NextNode follows the last node of the tree.
  EXPECT_EQ(ki::IndexHeader::Decode(index.Node(0)).NextNode, index.last_record + 1);
}

constexpr IndexFormat kClassic = IndexFormat::kClassic;
constexpr IndexFormat kIsamPlus = IndexFormat::kIsamPlus;

// Leaf and depth figures follow from entry size and fill. With six-byte keys an entry has 10 bytes
// and 508 / 10 = 50 fit, so half full is 25; 5001 entries make 201 leaves, then 5 nodes, then the
// root, depth 3. ISAM Plus with three-byte keys has room for 291 entries but stops at 255. A
// fraction of 0.3 gives 76 of 255, rounded down, and the tiny internal fraction still gives 2
// children, which takes 132 leaves to a root in nine levels.
INSTANTIATE_TEST_SUITE_P(
    ForgeShapes, ForgeIndexTree,
    ::testing::Values(
        TreeCase{"EmptyIsARootLeafWithTheEndMarker", {.key_length = 3}, 0, false, 1, 1},
        TreeCase{"SevenLevelsOfTwos", {.key_length = 10, .leaf_fill = NodeFill::Count(2), .internal_fill = NodeFill::Count(2)}, 100, false, 2, 7},
        TreeCase{"HalfFullLeaves", {.key_length = 6, .leaf_fill = NodeFill::Fraction(0.5)}, 5000, false, 25, 3},
        TreeCase{"HalfFullLeavesTopDown", {.key_length = 6, .leaf_fill = NodeFill::Fraction(0.5), .order = NodeOrder::kTopDown}, 5000, false, 25, 3},
        TreeCase{"ClassicDuplicatesAcrossLeaves", {.key_length = 5, .duplicate_keys = true, .leaf_fill = NodeFill::Count(3)}, 40, true, 3, 2},
        TreeCase{"IsamPlusDuplicatesFourLevels", {.format = kIsamPlus, .key_length = 8, .duplicate_keys = true, .internal_fill = NodeFill::Count(3)}, 3000, true, 145, 4},
        TreeCase{"IsamPlusLeavesStopAt255", {.format = kIsamPlus, .key_length = 3}, 600, false, 255, 2},
        TreeCase{"IsamPlusSmallFractionsTopDown", {.format = kIsamPlus, .key_length = 4, .leaf_fill = NodeFill::Fraction(0.3), .internal_fill = NodeFill::Fraction(0.001), .order = NodeOrder::kTopDown}, 10000, false, 76, 9}),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return std::string(info.param.name); });

TEST(ForgeIndex, KeyOnlyIndexNumbersItsEntriesInKeyOrder) {
  const std::vector<std::string_view> keys{"ALPHA", "BRAVO", "DELTA"};
  // The keys come without record numbers, and the builder counts from 1 in key order. The end
  // marker keeps -1 and doesn't use up a number.
  const BuiltIndex index = BuildKeyOnlyIndex({.key_length = 5}, keys);
  const ReadIndex read = TreeReader(index).Read();
  const std::vector<std::pair<std::string, std::int32_t>> expected{{"ALPHA", 1}, {"BRAVO", 2}, {"DELTA", 3}, {Ff(5), -1}};
  EXPECT_EQ(read.entries, expected);
}

TEST(ForgeIndex, ShortKeysArePaddedWithZeroBytes) {
  // Padding with zero bytes keeps the order: "AB" and two zeros still sorts before "ABC" and one
  // zero. Each entry has 4 + 4 bytes, so two entries are the 16 bytes compared below.
  const std::vector<IndexEntry> entries{{"AB", 1}, {"ABC", 2}};
  const BuiltIndex index = BuildIndex({.key_length = 4}, entries);
  EXPECT_TRUE(SameBytes(index.Node(1).substr(4, 16), "AB" + Zeros(2) + H("00000001") + "ABC" + Zeros(1) + H("00000002")));
}

TEST(ForgeIndex, SpareNodesAndFillerBytes) {
  const std::vector<IndexEntry> entries{{"A", 1}};
  // One key byte and four record bytes make 5, and 508 / 5 = 101 entries, or 0065, fit in a node.
  // The tree needs one node; three spare ones bring the last record to 4.
  const BuiltIndex index = BuildIndex({.key_length = 1, .spare_nodes = 3, .filler = '\xEE'}, entries);
  ASSERT_EQ(index.last_record, 4);
  // NodeLimit counts the spare nodes, NextNode follows the last used one.
  EXPECT_TRUE(SameBytes(index.Node(0).substr(0, 10), H("0005 0065 0004 0002 0001")));
  // The filler is kept out of the header node, whose unused bytes stay zero.
  EXPECT_TRUE(SameBytes(index.Node(0).substr(16), Zeros(512 - 16)));
  // Offset 14 is the 4-byte node header plus two 5-byte entries, the key and the end marker. From
  // there on, and in the spare nodes as a whole, the filler shows.
  EXPECT_TRUE(SameBytes(index.Node(1).substr(4 + 10), std::string(512 - 14, '\xEE')));
  for (std::int32_t n = 2; n <= 4; ++n) EXPECT_TRUE(SameBytes(index.Node(n), std::string(512, '\xEE'))) << n;
}

TEST(ForgeIndex, RefusesWhatAReaderCouldNotRead) {
  // Adding is enough for these cases: order, duplicates and key length are checked by Add itself,
  // before Finish.
  const auto add_two = [](IndexOptions options, std::string_view a, std::string_view b) {
    IndexWriter writer(options);
    writer.Add(a, 1);
    writer.Add(b, 2);
  };
  EXPECT_THROW(add_two({.key_length = 3}, "BBB", "AAA"), std::invalid_argument);
  EXPECT_THROW(add_two({.key_length = 3}, "AAA", "AAA"), std::invalid_argument);
  EXPECT_NO_THROW(add_two({.key_length = 3, .duplicate_keys = true}, "AAA", "AAA"));
  EXPECT_THROW(add_two({.key_length = 3}, "AAA", "BBBB"), std::invalid_argument);
  EXPECT_THROW(IndexWriter({.key_length = 3}).Add("AAA", 1, 7), std::invalid_argument);  // no extra bytes
  EXPECT_THROW(IndexWriter({.key_length = 0}), std::invalid_argument);
  EXPECT_THROW(IndexWriter({.key_length = 505}), std::invalid_argument);  // 509 bytes in a 508-byte node
  // The same key length that a classic node can't hold fits here, since an ISAM Plus node offers
  // 2040 bytes for entries.
  EXPECT_NO_THROW(IndexWriter({.format = kIsamPlus, .key_length = 505}));

  // Keys of at most four bytes are made from the counter; longer key lengths rely on the padding
  // with zeros. Unlike the checks in add_two, the fills are tested through a full build.
  const auto finish = [](IndexOptions options, int keys) {
    IndexWriter writer(options);
    for (int i = 0; i < keys; ++i) writer.Add(engine::BigEndianBytes(i, std::min(options.key_length, 4)), i + 1);
    return writer.Finish();
  };
  // Fills: 72 entries of 7 bytes fit a classic node; an internal node needs two.
  EXPECT_NO_THROW(finish({.key_length = 3, .leaf_fill = NodeFill::Count(72)}, 100));
  EXPECT_THROW(finish({.key_length = 3, .leaf_fill = NodeFill::Count(73)}, 100), std::invalid_argument);
  EXPECT_THROW(finish({.key_length = 3, .leaf_fill = NodeFill::Count(-1)}, 100), std::invalid_argument);
  EXPECT_THROW(finish({.key_length = 3, .leaf_fill = NodeFill::Fraction(0)}, 100), std::invalid_argument);
  EXPECT_THROW(finish({.key_length = 3, .leaf_fill = NodeFill::Fraction(1.5)}, 100), std::invalid_argument);
  EXPECT_THROW(finish({.key_length = 3, .internal_fill = NodeFill::Count(1)}, 100), std::invalid_argument);
  // With one-byte keys 2040 / 5 = 408 entries would fit, so what refuses 256 here is the limit of
  // 255 per leaf.
  EXPECT_THROW(finish({.format = kIsamPlus, .key_length = 1, .leaf_fill = NodeFill::Count(256)}, 10),
               std::invalid_argument);
  // One 264-byte entry fits a classic node: no internal node can be built, only a root leaf.
  EXPECT_NO_THROW(finish({.key_length = 260}, 0));
  // One key and the end marker need two leaves, and these need an internal node with two entries,
  // which don't fit: 2 * 264 = 528 is more than 508.
  EXPECT_THROW(finish({.key_length = 260}, 1), std::invalid_argument);
  // Classic node numbers stop below the null link: 64001 leaves and 773 internal nodes fit, 65535 leaves do not.
  EXPECT_NO_THROW(finish({.key_length = 2, .leaf_fill = NodeFill::Count(1)}, 64000));
  // With one entry per leaf, 65534 keys and the end marker need 65535 leaves, and the last number,
  // FFFF, is the null link.
  EXPECT_THROW(finish({.key_length = 2, .leaf_fill = NodeFill::Count(1)}, 65534), std::invalid_argument);
}

struct InitCase {
  std::int32_t key_length;
  bool duplicate_keys;
  std::int32_t blocking_factor;
  std::int32_t last_record;
  const char* header;  // bytes 1-14
};

// An entry is the key length plus 4 bytes, and 508 divided by that is the count per node: 508 / 14
// = 36. The blocking field is that count times the whole hundreds of the factor, so 99 gives 0,
// and 250 with 127 entries gives 254, or 00FE.
TEST(ForgeIndex, InitIndexWritesWhatInitFileWrites) {
  const InitCase cases[] = {
      {10, false, 100, 50, "000E 0024 0032 0002 0001 0024 0000"},   // 14, 36, 50, 2, 1, 36, 0
      {10, true, 199, 50, "000E 0024 0032 0002 0001 0024 FFFF"},    // blocking in whole hundreds
      {10, false, 99, 70000, "000E 0024 1170 0002 0001 0000 0000"}, // low 16 bits of LastRecord
      {0, false, 250, 1, "0004 007F 0001 0002 0001 00FE 0000"},     // 127 entries of 4 bytes
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.header);
    const BuiltIndex index = InitIndex(c.key_length, c.duplicate_keys, c.blocking_factor, c.last_record);
    // The full last record sets the size, even where the header keeps just 16 bits of it: 70000 is
    // stored as 1170 but still yields 70001 nodes.
    ASSERT_EQ(index.bytes.size(), static_cast<std::size_t>(c.last_record + 1) * 512);
    EXPECT_TRUE(SameBytes(index.Node(0), H(c.header) + Zeros(512 - 14)));
    // An entry count of 1 followed by FF throughout covers the null link and the end marker in one
    // run, whatever the key length is.
    EXPECT_TRUE(SameBytes(index.Node(1), H("0001") + Ff(510)));
    // With a last record of 1 the index ends at the root, so there is no node 2 to look at.
    if (c.last_record > 1) {
      EXPECT_TRUE(SameBytes(index.Node(2), Zeros(512)));
    }
    // The short form yields just the first two nodes, 1024 bytes, and must match the long form
    // byte for byte.
    EXPECT_TRUE(SameBytes(InitIndexHeaderAndRoot(c.key_length, c.duplicate_keys, c.blocking_factor, c.last_record),
                          index.bytes.substr(0, 1024)));
  }
  // Node 0 is the header and the root is node 1, so a last record of 0 leaves no place for the
  // root.
  EXPECT_THROW(InitIndex(10, false, 100, 0), std::invalid_argument);
}

TEST(ForgeIndex, PatchNodeOverwritesInPlace) {
  BuiltIndex index = InitIndex(3, false, 0, 2);
  // Positions count from 1, so 3 is the link that follows the two-byte entry count. The patch
  // isn't checked for sense, just for its bounds, which lets a test build a damaged index.
  index.PatchNode(1, 3, H("0009"));  // a leaf link to a node beyond LastRecord
  EXPECT_TRUE(SameBytes(index.Node(1).substr(0, 6), H("0001 0009 FFFF")));
  EXPECT_EQ(index.bytes.size(), 3u * 512);
  // Three bytes from position 511 would end at 513, past the end of the node. The next line names
  // a node after the last one, which is 2.
  EXPECT_THROW(index.PatchNode(1, 511, "ABC"), std::out_of_range);
  EXPECT_THROW(index.PatchNode(3, 1, "A"), std::out_of_range);
}

// ---------------------------------------------------------------------------
// Directory and data files.

TEST(ForgeDataFile, DirectoryEntryAtPosition320) {
  DataFileWriter files("DATA:AR01DR", "LIVE");
  // The position counts blocks of 512 bytes, so record 0 starts at 320 * 512 = 163840 and record 5
  // lies 5 * 100 bytes further on, at 164340.
  const auto ar = files.AddFile({.name = "ARCUST", .record_length = 100, .last_record = 10, .position = 320});
  // Bytes 11-13 00 01 40 (320), 14-15 00 64 (100), 16 "L", 17-20 LastRecord 10.
  EXPECT_TRUE(SameBytes(files.DirectoryEntryBytes(ar),
                        "ARCUST" + Zeros(4) + H("000140 0064") + "L" + H("0000000A") + Zeros(12)));
  EXPECT_EQ(files.RecordOffset(ar, 0), 163840);
  EXPECT_EQ(files.RecordOffset(ar, 5), 164340);
  files.SetRecord(ar, 5, "HELLO");
  EXPECT_EQ(files.DataBytes().substr(164340, 100), "HELLO" + Zeros(95));
  EXPECT_EQ(files.Record(ar, 5), "HELLO" + Zeros(95));
  // 1,100 bytes of area from block 320, padded to whole blocks; nothing before it.
  EXPECT_EQ(files.DataBytes().size(), 163840u + 1536u);
  // The first byte that isn't zero is the "H" of record 5, which shows that the space before the
  // area is filled with zeros.
  EXPECT_EQ(files.DataBytes().find_first_not_of('\0'), 164340u);
  EXPECT_THROW(files.SetRecord(ar, 11, "X"), std::out_of_range);
  EXPECT_THROW(files.SetRecord(ar, 1, std::string(101, 'X')), std::out_of_range);
}

// The name field has ten bytes. When flags are given they take bytes 7 and 8, high byte first, so
// 0x4142 shows as "AB"; otherwise the pad character fills the field behind the name.
TEST(ForgeDataFile, NameFieldWithFlagsAndPadding) {
  struct Case {
    FileSpec spec;
    std::string name_field;
  };
  const Case cases[] = {
      {{.name = "SINVOI", .flags = 1}, "SINVOI" + H("0001 0000")},  // Flags 1: trimming stops at the 01
      {{.name = "SINVOI", .flags = 0}, "SINVOI" + Zeros(4)},
      {{.name = "ARCUST", .pad = ' '}, "ARCUST    "},
      {{.name = "AB", .flags = 0x4142, .pad = ' '}, "AB    AB  "},
      {{.name = "ABCDEFGHIJ"}, "ABCDEFGHIJ"},
  };
  for (const Case& c : cases) {
    DataFileWriter files("DATA:XX01DR", "LIVE");
    FileSpec spec = c.spec;
    // Set here for all cases, because AddFile refuses a record length of 0.
    spec.record_length = 16;
    const auto id = files.AddFile(spec);
    EXPECT_TRUE(SameBytes(files.DirectoryEntryBytes(id).substr(0, 10), c.name_field)) << c.spec.name;
  }
  DataFileWriter files("DATA:XX01DR", "LIVE");
  EXPECT_THROW(files.AddFile({.name = "ABCDEFGHIJK", .record_length = 16}), std::invalid_argument);
  // Seven characters fit the field alone, but with flags just six are left for the name.
  EXPECT_THROW(files.AddFile({.name = "SINVOIC", .record_length = 16, .flags = 1}), std::invalid_argument);
  EXPECT_THROW(files.AddFile({.name = "A", .record_length = 0}), std::invalid_argument);
  // The directory stores the record length in two bytes and the position in three, so 65536 and
  // 0x1000000 are the first values that don't fit.
  EXPECT_THROW(files.AddFile({.name = "A", .record_length = 65536}), std::invalid_argument);
  EXPECT_THROW(files.AddFile({.name = "A", .record_length = 16, .last_record = -1}), std::invalid_argument);
  EXPECT_THROW(files.AddFile({.name = "A", .record_length = 16, .position = 0x1000000}), std::invalid_argument);
  // A refused file leaves nothing behind, not even a directory entry.
  EXPECT_EQ(files.file_count(), 0u);
}

TEST(ForgeDataFile, AreasFollowOneAnotherAtBlockBoundaries) {
  DataFileWriter files("DATA:AR01DR", "LIVE");
  // Record 0 counts too, so a last record of 5 means six records or 600 bytes, which take up two
  // blocks. The next file without a position of its own starts at block 2.
  const auto a = files.AddFile({.name = "A", .record_length = 100, .last_record = 5});    // 600 bytes: blocks 0-1
  const auto b = files.AddFile({.name = "B", .type = 'X', .record_length = 512, .last_record = 0}, "BBB");  // block 2
  const auto c = files.AddFile({.name = "C", .record_length = 64, .last_record = 3});     // block 3
  // A position given by hand may leave a gap. The data then runs to the end of block 6, seven
  // blocks in all, with blocks 4 and 5 unused.
  const auto d = files.AddFile({.name = "D", .record_length = 10, .last_record = 0, .position = 6});
  EXPECT_EQ(files.Entry(a).position, 0);
  EXPECT_EQ(files.Entry(b).position, 2);
  EXPECT_EQ(files.Entry(c).position, 3);
  EXPECT_EQ(files.DataBytes().size(), 7u * 512);
  EXPECT_EQ(files.DataBytes().substr(1024, 4), "BBB" + Zeros(1));
  EXPECT_EQ(files.RecordOffset(d, 0), 6 * 512);
  // Block 6 already belongs to D, and areas must not overlap.
  EXPECT_THROW(files.AddFile({.name = "E", .record_length = 10, .position = 6}), std::invalid_argument);

  // The directory holds the entries in the order the files were added.
  const std::string directory = files.DirectoryBytes();
  ASSERT_EQ(directory.size(), 4u * 32);
  EXPECT_TRUE(SameBytes(directory.substr(32, 32), "B" + Zeros(9) + H("000002 0200") + "X" + H("00000000") + Zeros(12)));
  EXPECT_EQ(directory.substr(96, 1), "D");
}

TEST(ForgeDataFile, EntryChangesOnlyTheDirectory) {
  DataFileWriter files("DATA:AR01DR", "LIVE");
  const auto a = files.AddFile({.name = "A", .record_length = 100, .last_record = 2});
  // Entry gives access to the directory values alone. The area keeps the size it got in AddFile,
  // so this makes a directory that disagrees with its data on purpose.
  files.Entry(a).last_record = 9;  // says more records than the area holds
  // An entry with no area behind it. It takes the next place in the directory, index 1, but
  // reading a record from it fails below and the data stays at one block.
  files.AddDirectoryEntry({.name = "GHOST", .type = 'L', .record_length = 100, .last_record = 1, .position = 4000});
  EXPECT_EQ(files.DirectoryBytes().substr(16, 4), H("00000009"));
  EXPECT_EQ(files.DirectoryBytes().substr(32 + 10, 3), H("000FA0"));
  // The limit is the area's own last record, 2, and not the 9 now written in the directory.
  EXPECT_THROW(files.SetRecord(a, 3, "X"), std::out_of_range);
  EXPECT_THROW(files.Record(1, 0), std::out_of_range);
  EXPECT_EQ(files.DataBytes().size(), 512u);
}

TEST(ForgeDataFile, DataPathLinkEntriesAndFilesOnTheShare) {
  testing::TempDir dir;
  InstallationWriter writer(dir.path(), "SRV01", "LIVE");
  DataFileWriter ar("DATA:AR01DR", "LIVE");
  EXPECT_EQ(ar.data_path(), "DATA:AR01DB");
  ar.AddFile({.name = "ARCUST", .record_length = 100, .last_record = 2});
  // A link given in the spec replaces the default, which is made from the writer's second argument
  // and the file name, as in ":LIVE:ARCUST". HIDDEN below gets no link entry, so three files give
  // two.
  ar.AddFile({.name = "GLMAST", .record_length = 100, .last_record = 2, .link = ":D02:GLMAST"});
  ar.AddFile({.name = "HIDDEN", .record_length = 100, .last_record = 2, .link = ""});
  // Without a "DATA:" part in the path, both files land in the root of the share instead of a
  // folder. The data file's name comes from the directory's, with DR turned into DB.
  DataFileWriter gl("GL01DR", "LIVE");
  gl.AddFile({.name = "GLX", .record_length = 20, .last_record = 1});

  const std::vector<LinkEntry> links = ar.LinkEntries();
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0].link_file, ":LIVE:ARCUST");
  EXPECT_EQ(links[0].resolution_file, "DATA:AR01DR");
  EXPECT_EQ(links[1].link_file, ":D02:GLMAST");

  // Link records are written in the order of the writers passed, then by file within each writer,
  // and the extra entries come last.
  WriteShare(writer, {&ar, &gl}, {{":LIVE:EXTRA", "DATA:EX01DR"}});
  EXPECT_EQ(Read(writer.share_root() / "DATA" / "AR01DR"), ar.DirectoryBytes());
  EXPECT_EQ(Read(writer.share_root() / "DATA" / "AR01DB"), ar.DataBytes());
  EXPECT_EQ(Read(writer.share_root() / "GL01DB"), gl.DataBytes());
  EXPECT_EQ(Read(writer.share_root() / "LINKSFILE"),
            InstallationWriter::LinkRecord(":LIVE:ARCUST", "DATA:AR01DR") +
                InstallationWriter::LinkRecord(":D02:GLMAST", "DATA:AR01DR") +
                InstallationWriter::LinkRecord(":LIVE:GLX", "GL01DR") +
                InstallationWriter::LinkRecord(":LIVE:EXTRA", "DATA:EX01DR"));
}

TEST(ForgeDataFile, IndexAreaHoldsTheNodesAtTheirOffsets) {
  DataFileWriter files("DATA:AR01DR", "LIVE");
  files.AddFile({.name = "ARCUST", .record_length = 100, .last_record = 3});  // block 0
  std::vector<IndexEntry> entries;
  std::vector<std::string> keys;
  for (int i = 0; i < 500; ++i) keys.push_back(Key(i, 4));
  for (int i = 0; i < 500; ++i) entries.push_back({keys[i], i + 1});
  const BuiltIndex index = BuildIndex({.format = kIsamPlus, .key_length = 4}, entries);
  // The spec's record length and last record are deliberately wrong: AddIndexFile takes both from
  // the index, so the directory says 2048, or 0800, and the real last node. The type becomes "I".
  const auto x = files.AddIndexFile({.name = "ARCUSTX", .record_length = 7, .last_record = 7}, index);

  EXPECT_TRUE(SameBytes(files.DirectoryEntryBytes(x).substr(10, 10),
                        H("000001 0800") + "I" + engine::BigEndianBytes(index.last_record, 4)));
  // Node n is simply record n of the file. The area starts at block 1, after the 400 bytes of
  // ARCUST in block 0, so node n lies at 512 + n * 2048.
  for (std::int32_t n = 0; n <= index.last_record; ++n) {
    EXPECT_EQ(files.RecordOffset(x, n), 512 + n * 2048);
    EXPECT_EQ(files.Record(x, n), index.Node(n)) << n;
  }
}

// ---------------------------------------------------------------------------
// "L" files.

std::string Live(char fill, std::size_t length = 32) { return H("0001") + std::string(length - 2, fill); }

TEST(ForgeLFile, BuildsRecordZeroAndTheFreeChain) {
  DataFileWriter files("DATA:AR01DR", "LIVE");
  const auto id = files.AddFile({.name = "ARCUST", .record_length = 32, .last_record = 8});
  // The first two bytes of a record are its status, and a live one needs a value above 0; 7FFF is
  // the highest. The last record is shorter than 32 bytes and gets filled up with zeros.
  const std::string one = Live('A'), two = Live('B'), five = Live('E'), seven = H("7FFF") + "G";
  const LiveRecord live[] = {{1, one}, {2, two}, {5, five}, {7, seven}};
  // Given in the order of deletion. The chain works like a stack: the record deleted last is the
  // first free one, so it runs from 6 to 4 and ends there with -1.
  const std::int32_t deleted[] = {4, 6};
  const LRecordZero zero = files.BuildLFile(id, live, deleted, 0x1234);

  EXPECT_EQ(zero, (LRecordZero{.first_free = 6, .high_used = 7, .active_count = 4, .carried = 0x1234}));
  // Mark -2, first free 6, high used 7, active count 4, the carried bytes.
  EXPECT_TRUE(SameBytes(files.Record(id, 0), H("FFFE 00000006 00000007 00000004 1234") + Zeros(16)));
  EXPECT_EQ(files.Record(id, 1), one);
  EXPECT_EQ(files.Record(id, 7), seven + Zeros(29));
  // Record 4, deleted first, ends the chain; record 6 points at it.
  EXPECT_TRUE(SameBytes(files.Record(id, 4), H("0000 FFFFFFFF") + Zeros(26)));
  EXPECT_TRUE(SameBytes(files.Record(id, 6), H("0000 00000004") + Zeros(26)));
  // Record 3 is neither live nor deleted. It stays all zero and out of the chain, although it lies
  // below the high used mark.
  EXPECT_TRUE(SameBytes(files.Record(id, 3), Zeros(32)));
  EXPECT_TRUE(SameBytes(files.Record(id, 8), Zeros(32)));
}

TEST(ForgeLFile, HighUsedCountsDeletedRecordsAndAnEmptyChainIsMinusOne) {
  DataFileWriter files("DATA:AR01DR", "LIVE");
  const auto a = files.AddFile({.name = "A", .record_length = 16, .last_record = 9});
  const std::string one = Live('A', 16), garbage = H("FF00") + "OLD";
  files.SetRecord(a, 9, garbage);  // a free record with leftovers: deleting it clears them
  const LiveRecord live[] = {{1, one}};
  // Record 9 goes first and 3 second, so the chain runs 3, 9, -1. The high used mark is 9 although
  // the highest live record is 1.
  const std::int32_t deleted[] = {9, 3};
  EXPECT_EQ(files.BuildLFile(a, live, deleted),
            (LRecordZero{.first_free = 3, .high_used = 9, .active_count = 1, .carried = 0}));
  EXPECT_TRUE(SameBytes(files.Record(a, 3), H("0000 00000009") + Zeros(10)));
  EXPECT_TRUE(SameBytes(files.Record(a, 9), H("0000 FFFFFFFF") + Zeros(10)));

  // Records set one by one, then finished: live are those with status above 0.
  const auto b = files.AddFile({.name = "B", .record_length = 16, .last_record = 5});
  files.SetRecord(b, 2, Live('X', 16));
  files.SetRecord(b, 4, H("8000") + "NEGATIVE");  // status -32768: not live
  // FinishLFile finds the live records by their status instead of being given a list. Record 4
  // holds bytes but isn't live or deleted, so the high used mark stays at 2.
  EXPECT_EQ(files.FinishLFile(b, {}), (LRecordZero{.first_free = -1, .high_used = 2, .active_count = 1}));
  EXPECT_TRUE(SameBytes(files.Record(b, 0), H("FFFE FFFFFFFF 00000002 00000001 0000")));
}

TEST(ForgeLFile, RefusesInconsistentRecordLists) {
  DataFileWriter files("DATA:AR01DR", "LIVE");
  const auto id = files.AddFile({.name = "A", .record_length = 16, .last_record = 5});
  // Record zero takes 2 + 4 + 4 + 4 + 2 = 16 bytes for mark, first free, high used, active count
  // and carried bytes, so 15 is one too few.
  const auto small = files.AddFile({.name = "S", .record_length = 15, .last_record = 5});
  const std::string good = Live('A', 16), zero_status = Zeros(16), negative = H("FFFF") + "X";
  const auto build = [&](DataFileWriter::FileId file, std::vector<LiveRecord> live, std::vector<std::int32_t> deleted) {
    files.BuildLFile(file, live, deleted);
  };
  EXPECT_THROW(build(id, {{1, good}}, {1}), std::invalid_argument);       // live and deleted
  EXPECT_THROW(build(id, {}, {2, 3, 2}), std::invalid_argument);          // deleted twice
  // Record 0 holds the counters and can't be deleted; 6 is one past the last record.
  EXPECT_THROW(build(id, {}, {0}), std::invalid_argument);
  EXPECT_THROW(build(id, {}, {6}), std::invalid_argument);
  EXPECT_THROW(build(id, {{6, good}}, {}), std::invalid_argument);
  EXPECT_THROW(build(id, {{1, zero_status}}, {}), std::invalid_argument);
  EXPECT_THROW(build(id, {{1, negative}}, {}), std::invalid_argument);
  EXPECT_THROW(build(small, {}, {}), std::invalid_argument);              // record zero needs 16 bytes
  // The valid counterpart, which fills the file from 1 to 5 without overlap, shows that the lists
  // above were refused for their faults and not for their shape.
  EXPECT_NO_THROW(build(id, {{1, good}, {5, good}}, {2, 3, 4}));
}

TEST(ForgeLFile, InitFileWritesAnEmptyFile) {
  DataFileWriter files("DATA:AR01DR", "LIVE");
  const auto l = files.AddFile({.name = "L", .record_length = 64, .last_record = 3});
  const auto big = files.AddFile({.name = "BIG", .record_length = 600, .last_record = 1});
  const auto i = files.AddFile({.name = "I", .type = 'I', .record_length = 512, .last_record = 50});
  const auto tiny = files.AddFile({.name = "TINY", .type = 'I', .record_length = 512, .last_record = 0});
  const auto other = files.AddFile({.name = "O", .type = 'X', .record_length = 8, .last_record = 1});
  // Filled with "Q" first, so that bytes InitFile should clear but doesn't would stay visible.
  for (std::int32_t n = 0; n <= 3; ++n) files.SetRecord(l, n, std::string(64, 'Q'));
  files.SetRecord(big, 0, std::string(600, 'Q'));
  files.SetRecord(other, 1, "KEEP");

  files.InitFile(l);
  // Record zero and three records of 64 zero bytes: 512 bytes, mark -2 and an empty chain.
  EXPECT_TRUE(SameBytes(files.DataBytes().substr(0, 512), H("FFFE FFFFFFFF") + Zeros(506)));
  // Record zero is written as 512 bytes: the rest of a longer one is left as it was.
  files.InitFile(big);
  EXPECT_TRUE(SameBytes(files.Record(big, 0), H("FFFE FFFFFFFF") + Zeros(506) + std::string(88, 'Q')));
  EXPECT_TRUE(SameBytes(files.Record(big, 1), Zeros(600)));

  // The arguments after the file are key length, duplicates and blocking factor. The result
  // matches the first case of the InitIndex test, since the last record is 50 here too.
  files.InitFile(i, 10, false, 100);
  EXPECT_TRUE(SameBytes(files.Record(i, 0), H("000E 0024 0032 0002 0001 0024 0000") + Zeros(498)));
  EXPECT_TRUE(SameBytes(files.Record(i, 1), H("0001 FFFF") + Ff(508)));
  EXPECT_TRUE(SameBytes(files.Record(i, 2), Zeros(512)));
  EXPECT_THROW(files.InitFile(tiny, 10), std::invalid_argument);  // header and root need two blocks

  // A file that is neither "L" nor "I" is left alone: the record set earlier keeps its text.
  files.InitFile(other);
  EXPECT_EQ(files.Record(other, 1), "KEEP" + Zeros(4));
}

}  // namespace
}  // namespace kestrel::forge
