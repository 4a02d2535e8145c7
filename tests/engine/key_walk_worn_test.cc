// Key walks over forge-made indexes that deletions and damage have left
// irregular: leaves that deletions emptied, parent keys a deletion left
// behind, record numbers no data entry holds, end markers before the index's
// end, leaves linked to themselves, loops of leaves of one key, leaves wider
// than a walk can number.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "engine/codec.h"
#include "forge/data_file_writer.h"
#include "forge/index_writer.h"
#include "support/engine_error.h"
#include "support/engine_fixture.h"

namespace kestrel::engine {
namespace {

using forge::BuiltIndex;
using forge::IndexFormat;

constexpr const char* kName = "WORNIX";
constexpr std::int32_t kMinRecord = std::numeric_limits<std::int32_t>::min();

std::string KeyOf(int i) {
  const std::string digits = std::to_string(i);
  return "K" + std::string(3 - std::min<std::size_t>(3, digits.size()), '0') + digits;
}

// Keys K000, K001, ... (or SAME for each with `duplicates`) with records
// 100, 101, ...: leaves of three entries, internal nodes of three children.
BuiltIndex Index(IndexFormat format, int keys, bool duplicates = false) {
  forge::IndexOptions options;
  options.format = format;
  options.key_length = 4;
  options.duplicate_keys = duplicates;
  options.leaf_fill = forge::NodeFill::Count(3);
  options.internal_fill = forge::NodeFill::Count(3);
  forge::IndexWriter writer(options);
  for (int i = 0; i < keys; ++i) writer.Add(duplicates ? "SAME" : KeyOf(i), 100 + i);
  return writer.Finish();
}

// An engine over one index, the logical file WORNIX.
struct Opened {
  explicit Opened(const BuiltIndex& index) {
    forge::DataFileWriter data("DATA:IX01DR", "LIVE");
    data.AddIndexFile({kName, 'I', 0, 0}, index);
    forge::WriteShare(f.writer, {&data});
    engine = f.Start();
  }
  testing::EngineFixture f;
  std::unique_ptr<cBusinessBasic> engine;
};

struct Step {
  std::string key;
  std::int32_t rec;
  friend bool operator==(const Step&, const Step&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Step& s) { return os << s.key << "/" << s.rec; }
};

// Steps until Rec 0, at most `limit` of them: a walk that goes round stops
// the test instead of hanging it.
constexpr int kStepLimit = 500;

std::vector<Step> Forward(cBusinessBasic& engine) {
  std::string buff, key;
  std::int32_t rec = 0;
  std::vector<Step> steps;
  engine.KFind(kName, buff, key, rec);
  for (rec = rec < 0 ? -rec : rec; rec != 0 && steps.size() < kStepLimit; engine.KNext(kName, buff, key, rec)) {
    steps.push_back({key, rec});
  }
  return steps;
}

std::vector<Step> Backward(cBusinessBasic& engine) {
  std::string buff, key;
  std::int32_t rec = 0;
  std::vector<Step> steps;
  for (engine.KLast(kName, buff, key, rec); rec != 0 && steps.size() < kStepLimit;
       engine.KPrev(kName, buff, key, rec)) {
    steps.push_back({key, rec});
  }
  return steps;
}

// A walk, or the engine error that stopped it, as a failure of the case.
std::vector<Step> Walked(const std::function<std::vector<Step>()>& walk) {
  try {
    return walk();
  } catch (const EngineError& e) {
    ADD_FAILURE() << e.source() << ": " << e.description();
    return {};
  }
}

// The error `call` raises, with the index's name in front of `what`.
void ExpectCorrupt(const std::function<void()>& call, const std::string& source, const std::string& what) {
  EXPECT_EQ(testing::ErrorOf(call),
            (testing::ErrorParts{err::kCorrupt, source, std::string("Index ") + kName + ": " + what}));
}

class KeyWalkWorn : public ::testing::TestWithParam<IndexFormat> {
 protected:
  IndexFormat format() const { return GetParam(); }
  bool classic() const { return format() == IndexFormat::kClassic; }
};

INSTANTIATE_TEST_SUITE_P(BothFormats, KeyWalkWorn, ::testing::Values(IndexFormat::kClassic, IndexFormat::kIsamPlus),
                         [](const auto& info) { return info.param == IndexFormat::kClassic ? "Classic" : "IsamPlus"; });

// Wear that deletions leave: every walk gives the entries left, the backward
// walk exactly the forward walk's reversed, and KCount their number.
struct Worn {
  const char* name;
  int keys;
  bool duplicates;
  std::function<void(BuiltIndex&)> wear;
  std::vector<int> deleted;  // the keys the wear takes out
};

TEST_P(KeyWalkWorn, EveryWalkGivesTheEntriesDeletionsLeave) {
  auto empty_leaf = [](std::size_t leaf) {
    return [leaf](BuiltIndex& index) { index.PatchEntryCount(index.leaves[leaf], 0); };
  };
  const Worn cases[] = {
      {"one leaf", 2, false, [](BuiltIndex&) {}, {}},
      {"three levels", 20, false, [](BuiltIndex&) {}, {}},
      {"equal keys", 10, true, [](BuiltIndex&) {}, {}},
      {"a leaf emptied", 12, false, empty_leaf(1), {3, 4, 5}},
      {"two leaves in a row emptied", 12, false,
       [&](BuiltIndex& index) {
         empty_leaf(1)(index);
         empty_leaf(2)(index);
       },
       {3, 4, 5, 6, 7, 8}},
      {"the first leaf emptied", 12, false, empty_leaf(0), {0, 1, 2}},
      {"an emptied leaf among equal keys", 12, true, empty_leaf(2), {6, 7, 8}},
      // Each parent keeps the deleted key as its key for the leaf, and at the
      // end of a subtree so does the grandparent.
      {"the last key of every leaf deleted", 26, false,
       [](BuiltIndex& index) {
         for (std::size_t leaf = 0; leaf + 1 < index.leaves.size(); ++leaf) index.DeleteEntry(index.leaves[leaf], 3);
       },
       {2, 5, 8, 11, 14, 17, 20, 23}},
      {"the last keys of a subtree deleted", 26, false,
       [](BuiltIndex& index) {
         index.DeleteEntry(index.leaves[2], 3);
         index.DeleteEntry(index.leaves[2], 2);
       },
       {7, 8}},
      {"the key before the end marker deleted", 7, false,
       [](BuiltIndex& index) { index.DeleteEntry(index.leaves.back(), 1); }, {6}},
      {"a key from the middle of a leaf deleted", 12, false,
       [](BuiltIndex& index) { index.DeleteEntry(index.leaves[1], 2); }, {4}},
  };
  for (const Worn& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltIndex index = Index(format(), c.keys, c.duplicates);
    c.wear(index);
    std::vector<Step> left;
    for (int i = 0; i < c.keys; ++i) {
      if (std::find(c.deleted.begin(), c.deleted.end(), i) == c.deleted.end()) {
        left.push_back({c.duplicates ? "SAME" : KeyOf(i), 100 + i});
      }
    }
    Opened opened(index);
    cBusinessBasic& engine = *opened.engine;
    EXPECT_EQ(Walked([&] { return Forward(engine); }), left);
    EXPECT_EQ(engine.KCount(kName), static_cast<std::int32_t>(left.size()));
    if (classic()) {
      const std::vector<Step> reversed(left.rbegin(), left.rend());
      EXPECT_EQ(Walked([&] { return Backward(engine); }), reversed);
    }
  }
}

// A chain of emptied leaves that loops ends the step that follows it.
TEST_P(KeyWalkWorn, EmptiedLeavesThatLoopEndWithAnError) {
  struct Case {
    const char* name;
    std::function<void(BuiltIndex&)> damage;
    std::string what;
  };
  // Leaves 1 to 5: K000-K002, K003-K005, K006-K008, K009-K011, the end marker.
  const Case cases[] = {
      {"linked to itself",
       [](BuiltIndex& index) {
         index.PatchEntryCount(2, 0);
         index.PatchLink(2, 2);
       },
       "the walk comes back to node 2: the tree or its leaf chain loops"},
      {"two linked to each other",
       [](BuiltIndex& index) {
         index.PatchEntryCount(2, 0);
         index.PatchEntryCount(3, 0);
         index.PatchLink(3, 2);
       },
       "the walk comes back to node 3: the tree or its leaf chain loops"},
      {"linked back to the leaf in hand",
       [](BuiltIndex& index) {
         index.PatchEntryCount(2, 0);
         index.PatchLink(2, 1);
       },
       "the leaf chain links node 2 back to node 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltIndex index = Index(format(), 12);
    ASSERT_EQ(index.leaves, (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
    c.damage(index);
    Opened opened(index);
    std::string buff, key = KeyOf(2);
    std::int32_t rec = 0;
    opened.engine->KFind(kName, buff, key, rec);
    ASSERT_EQ(rec, 102);
    ExpectCorrupt([&] { opened.engine->KNext(kName, buff, key, rec); }, "KNext", c.what);
  }
}

// The walks that take a leaf entry's record number, and where they take it.
enum class Op { kFind, kNextInLeaf, kNextAcross, kLast, kPrevInLeaf, kPrevAcross };

struct Taking {
  const char* name;
  Op op;
  int leaf;   // 0-based in chain order
  int entry;  // the entry damaged
};

// Six keys: leaves K000-K002, K003-K005 and the end marker alone. Each step
// starts where it takes the entry named.
const Taking kTakings[] = {
    {"KFind of the empty key, a greater key than the one asked for", Op::kFind, 0, 1},  // Rec negated
    {"KNext inside a leaf", Op::kNextInLeaf, 0, 2},
    {"KNext into the next leaf", Op::kNextAcross, 1, 1},
    {"KLast, past the lone end marker", Op::kLast, 1, 3},
    {"KPrev inside a leaf", Op::kPrevInLeaf, 1, 1},
    {"KPrev into the leaf before", Op::kPrevAcross, 0, 3},
};

bool IsBackward(Op op) { return op == Op::kLast || op == Op::kPrevInLeaf || op == Op::kPrevAcross; }

const char* SourceOf(Op op) {
  switch (op) {
    case Op::kFind: return "KFind";
    case Op::kNextInLeaf:
    case Op::kNextAcross: return "KNext";
    case Op::kLast: return "KLast";
    case Op::kPrevInLeaf:
    case Op::kPrevAcross: return "KPrev";
  }
  return "";
}

// Walks to the entry before the damaged one (or after it, backward) and takes it.
void TakeDamagedEntry(cBusinessBasic& engine, Op op) {
  std::string buff, key;
  std::int32_t rec = 0;
  auto find = [&](int k) {
    key = KeyOf(k);
    engine.KFind(kName, buff, key, rec);
  };
  switch (op) {
    case Op::kFind:
      engine.KFind(kName, buff, key, rec);
      return;
    case Op::kNextInLeaf:
      find(0);
      engine.KNext(kName, buff, key, rec);
      return;
    case Op::kNextAcross:
      find(2);
      engine.KNext(kName, buff, key, rec);
      return;
    case Op::kLast:
      engine.KLast(kName, buff, key, rec);
      return;
    case Op::kPrevInLeaf:
      engine.KLast(kName, buff, key, rec);  // K005, then K004
      engine.KPrev(kName, buff, key, rec);
      engine.KPrev(kName, buff, key, rec);
      return;
    case Op::kPrevAcross:
      find(3);
      engine.KPrev(kName, buff, key, rec);
      return;
  }
}

// Record numbers outside 1 to 2147483647 in a leaf (the end marker's -1
// aside) are no data records: never negated, never taken for the end.
TEST_P(KeyWalkWorn, RecordNumberNoDataEntryHoldsIsAnError) {
  for (const std::int32_t record : {kMinRecord, 0, -2}) {
    for (const Taking& t : kTakings) {
      if (!classic() && IsBackward(t.op)) continue;
      SCOPED_TRACE(std::string(t.name) + ", record " + std::to_string(record));
      BuiltIndex index = Index(format(), 6);
      const std::int32_t node = index.leaves[static_cast<std::size_t>(t.leaf)];
      index.PatchRecord(node, t.entry, record);
      Opened opened(index);
      ExpectCorrupt([&] { TakeDamagedEntry(*opened.engine, t.op); }, SourceOf(t.op),
                    "entry " + std::to_string(t.entry) + " of node " + std::to_string(node) + " is record " +
                        std::to_string(record) + ", not one of the records 1 to 2147483647");
    }
  }
}

// An entry that looks like the end marker anywhere but at the end of the
// last leaf would end the walk early; the walks say so instead.
TEST_P(KeyWalkWorn, EndMarkerBeforeTheIndexsEndIsAnError) {
  const std::string end_key(4, '\xFF');
  struct Look {
    const char* name;
    bool end_key;
    bool no_record;
  };
  const Look looks[] = {{"end marker", true, true}, {"record -1", false, true}, {"key of FF bytes", true, false}};
  for (const Look& look : looks) {
    for (const Taking& t : kTakings) {
      if (!classic() && IsBackward(t.op)) continue;
      SCOPED_TRACE(std::string(t.name) + ", " + look.name);
      BuiltIndex index = Index(format(), 6);
      const std::int32_t node = index.leaves[static_cast<std::size_t>(t.leaf)];
      if (look.end_key) index.PatchKey(node, t.entry, end_key);
      if (look.no_record) index.PatchRecord(node, t.entry, -1);
      Opened opened(index);
      ExpectCorrupt([&] { TakeDamagedEntry(*opened.engine, t.op); }, SourceOf(t.op),
                    "an end marker stands at entry " + std::to_string(t.entry) + " of node " + std::to_string(node) +
                        " before the index's end");
    }
  }
  // KFind that lands on one: the last entry of a leaf whose link goes on.
  BuiltIndex index = Index(format(), 6);
  index.PatchKey(index.leaves[0], 3, end_key);
  index.PatchRecord(index.leaves[0], 3, -1);
  Opened opened(index);
  std::string buff, key = KeyOf(2);
  std::int32_t rec = 0;
  ExpectCorrupt([&] { opened.engine->KFind(kName, buff, key, rec); }, "KFind",
                "an end marker stands at entry 3 of node 1 before the index's end");
}

// A leaf chain cut short (a leaf's link made the null link before the last
// leaf): the chain ends without the end marker. KCount, which follows the
// same chain, would count only what the walk reaches, so neither could tell:
// each says so instead of ending early.
TEST_P(KeyWalkWorn, AChainThatEndsWithoutTheEndMarkerIsAnError) {
  BuiltIndex index = Index(format(), 20);
  const std::int32_t cut = index.leaves[2];
  index.PatchLink(cut, classic() ? 0xFFFF : 0xFFFFFF);
  Opened opened(index);
  const std::string what = "the leaf chain ends at node " + std::to_string(cut) + " without the end marker";
  ExpectCorrupt([&] { opened.engine->KCount(kName); }, "KCount", what);
  ExpectCorrupt([&] { Forward(*opened.engine); }, "KNext", what);

  // The end marker made a key: a search for a greater one passes the last leaf.
  BuiltIndex lost = Index(format(), 20);
  const std::int32_t last = lost.leaves.back();
  const std::int32_t count = 20 + 1 - 3 * (static_cast<std::int32_t>(lost.leaves.size()) - 1);
  lost.PatchKey(last, count, "K999");
  lost.PatchRecord(last, count, 999);
  Opened reopened(lost);
  std::string buff, key = "K99A";
  std::int32_t rec = 0;
  ExpectCorrupt([&] { reopened.engine->KFind(kName, buff, key, rec); }, "KFind",
                "the leaf chain ends at node " + std::to_string(last) + " without the end marker");
  ExpectCorrupt([&] { reopened.engine->KCount(kName); }, "KCount",
                "the leaf chain ends at node " + std::to_string(last) + " without the end marker");
}

// A leaf linked to itself, at any depth, with equal keys or not: the step
// off its end is refused rather than read round and round.
TEST_P(KeyWalkWorn, LeafLinkedToItselfIsRefused) {
  for (const int keys : {6, 20}) {
    for (const bool duplicates : {false, true}) {
      BuiltIndex index = Index(format(), keys, duplicates);
      SCOPED_TRACE("depth " + std::to_string(index.depth) + (duplicates ? ", equal keys" : ""));
      const std::int32_t leaf = index.leaves[1];
      index.PatchLink(leaf, leaf);
      Opened opened(index);
      ExpectCorrupt([&] { Forward(*opened.engine); }, "KNext",
                    "the leaf chain links node " + std::to_string(leaf) + " to itself");
    }
  }
}

// Keys ascend along the leaf chain and inside each leaf; equal keys meet at a
// leaf boundary only in an index that allows them.
TEST_P(KeyWalkWorn, KeysAscendAlongTheLeafChain) {
  BuiltIndex back = Index(format(), 20);
  back.PatchLink(back.leaves[3], back.leaves[1]);
  ExpectCorrupt([&] { Forward(*Opened(back).engine); }, "KNext",
                "the leaf chain goes back to smaller keys at node " + std::to_string(back.leaves[1]));

  BuiltIndex repeated = Index(format(), 6);
  repeated.PatchKey(repeated.leaves[1], 1, KeyOf(2));
  ExpectCorrupt([&] { Forward(*Opened(repeated).engine); }, "KNext",
                "the leaf chain repeats a key at node " + std::to_string(repeated.leaves[1]) +
                    " in an index without equal keys");

  // A leaf whose first key is greater than the rest, linked back to from the
  // leaf after it: both links into it ascend to ZZZZ, so only the step down
  // inside the leaf shows the loop the walk would go round.
  for (const bool duplicates : {false, true}) {
    SCOPED_TRACE(duplicates ? "equal keys" : "distinct keys");
    BuiltIndex looped = Index(format(), 12, duplicates);
    const std::int32_t leaf = looped.leaves[1];
    looped.PatchKey(leaf, 1, "ZZZZ");
    looped.PatchLink(looped.leaves[2], leaf);
    ExpectCorrupt([&] { Forward(*Opened(looped).engine); }, "KNext",
                  "entry 2 of node " + std::to_string(leaf) + " holds a smaller key than entry 1");
  }
}

// A loop of leaves that all hold one key, in an index that allows equal
// keys: each key the walk hands back equals the one before, so no key check
// can see it. Going forward, a walk crosses each link of a sound chain once,
// and a chain has fewer links than the index has nodes: the walk ends when it
// has crossed as many between equal keys.
TEST_P(KeyWalkWorn, ALoopOfLeavesOfOneKeyEndsWithAnError) {
  struct Case {
    const char* name;
    int keys;
    std::function<void(BuiltIndex&)> damage;
    std::string what;
  };
  const std::string two_leaves =
      "the walk has crossed 8 links between equal keys, the last to node 3: a chain of the 8 nodes of the index "
      "has fewer, so it loops";
  const Case cases[] = {
      // Leaves 1 to 5 (SAME three times in each of 1 to 4, the end marker in
      // 5), their parents 6 and 7, the root 8. From leaf 1 the walk crosses
      // to 2, 3, 2, 3, ...
      {"two leaves", 12, [](BuiltIndex& index) { index.PatchLink(3, 2); }, two_leaves},
      {"through a leaf that deletions emptied", 12,
       [](BuiltIndex& index) {
         index.PatchEntryCount(4, 0);
         index.PatchLink(4, 2);
       },
       two_leaves},
      // Leaves 1 to 7, parents 8 to 10, the root 11: to 2, 3, 4, 5, 6, 3, ...
      {"three levels", 20, [](BuiltIndex& index) { index.PatchLink(6, 3); },
       "the walk has crossed 11 links between equal keys, the last to node 4: a chain of the 11 nodes of the "
       "index has fewer, so it loops"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BuiltIndex index = Index(format(), c.keys, true);
    c.damage(index);
    ExpectCorrupt([&] { Forward(*Opened(index).engine); }, "KNext", c.what);
  }
}

// The count of links crossed between equal keys starts again at KFind and,
// as the walk may then cross the same links again, at every step back: walks
// over a sound index of one key, more of them than it has nodes, from one
// walk buffer, or back and forth across one link, never see a loop.
TEST_P(KeyWalkWorn, WalksOfOneKeyCountTheirLinksAfresh) {
  const BuiltIndex index = Index(format(), 9, true);  // leaves 1 to 4, the end marker alone in 4; 7 nodes
  ASSERT_EQ(index.last_record, 7);
  Opened opened(index);
  cBusinessBasic& engine = *opened.engine;
  std::vector<Step> all;
  for (int i = 0; i < 9; ++i) all.push_back({"SAME", 100 + i});
  std::string buff, key;
  std::int32_t rec = 0;
  for (int walk = 0; walk < 8; ++walk) {
    SCOPED_TRACE("walk " + std::to_string(walk));
    std::vector<Step> steps;
    key.clear();
    engine.KFind(kName, buff, key, rec);
    for (rec = -rec; rec != 0 && steps.size() < kStepLimit; engine.KNext(kName, buff, key, rec)) {
      steps.push_back({key, rec});
    }
    EXPECT_EQ(steps, all);
  }
  if (!classic()) return;  // the backward walk reads classic indexes only

  key.clear();
  engine.KFind(kName, buff, key, rec);
  for (int i = 0; i < 2; ++i) engine.KNext(kName, buff, key, rec);
  for (int round = 0; round < 8; ++round) {
    engine.KNext(kName, buff, key, rec);  // into leaf 2
    EXPECT_EQ(rec, 103);
    engine.KPrev(kName, buff, key, rec);  // back into leaf 1
    EXPECT_EQ(rec, 102);
  }
  std::vector<Step> steps;
  engine.KNext(kName, buff, key, rec);
  for (; rec != 0 && steps.size() < kStepLimit; engine.KNext(kName, buff, key, rec)) steps.push_back({key, rec});
  EXPECT_EQ(steps, std::vector<Step>(all.begin() + 3, all.end()));
}

// KCount adds EntryCounts and numbers no entry: a leaf wider than the 255
// entries a walk buffer numbers is counted; the walks still refuse it.
TEST(KeyWalkWornIsamPlus, KCountCountsLeavesWiderThanAWalkNumbers) {
  forge::IndexOptions options;
  options.format = IndexFormat::kIsamPlus;
  options.key_length = 2;
  options.max_leaf_entries = 340;  // what fits a 2048-byte node of 6-byte entries
  forge::IndexWriter writer(options);
  for (int i = 0; i < 700; ++i) writer.Add(BigEndianBytes(static_cast<std::uint32_t>(i), 2), i + 1);
  const BuiltIndex index = writer.Finish();
  ASSERT_EQ(index.EntryCount(index.leaves[0]), 340);
  Opened opened(index);
  EXPECT_EQ(opened.engine->KCount(kName), 700);
  std::string buff, key;
  std::int32_t rec = 0;
  ExpectCorrupt([&] { opened.engine->KFind(kName, buff, key, rec); }, "KFind",
                "node " + std::to_string(index.leaves[0]) +
                    " is a leaf of 340 entries, more than the 255 a walk can number");
}

}  // namespace
}  // namespace kestrel::engine
