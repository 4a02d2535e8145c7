// A walk ends on its own, whatever a damaged index says: a caller that steps
// with KNext (or KPrev) until Rec 0, as the export does, must not step for
// ever when the leaf chain, or a parent on the way back, leads to a leaf the
// walk has passed. Found by fuzz/logical_file_fuzzer; its inputs are in
// fuzz/regressions/.
#include <gtest/gtest.h>

#include <ostream>

#include "engine/key_index.h"
#include "forge/data_file_writer.h"
#include "forge/index_writer.h"
#include "support/engine_error.h"
#include "support/engine_fixture.h"

namespace kestrel::engine {
namespace {

constexpr int kKeys = 6;  // three leaves of 3, 3 and 1 entries (the end marker)

// Keys K000 to K005 (or SAME six times), records 100 to 105, three per leaf.
forge::BuiltIndex SixKeys(forge::IndexFormat format, bool duplicates) {
  forge::IndexOptions options;
  options.format = format;
  options.key_length = 4;
  options.duplicate_keys = duplicates;
  options.leaf_fill = forge::NodeFill::Count(3);
  forge::IndexWriter writer(options);
  for (int i = 0; i < kKeys; ++i) writer.Add(duplicates ? "SAME" : "K00" + std::to_string(i), 100 + i);
  return writer.Finish();
}

// Steps from the walk KFind (forward) or KLast (backward) starts until Rec 0
// and expects the walk to end within one step per entry, by Rec 0 or by the
// engine's corruption error: a walk that goes on past that is going round.
void ExpectTheWalkEnds(const forge::BuiltIndex& index, bool backward) {
  testing::EngineFixture f;
  forge::DataFileWriter data("DATA:IX01DR", "LIVE");
  data.AddIndexFile({"LOOPIX", 'I', 0, 0}, index);
  forge::WriteShare(f.writer, {&data});
  auto engine = f.Start();

  std::string buffer, key;
  std::int32_t rec = 0;
  int steps = 0;
  try {
    if (backward) {
      engine->KLast("LOOPIX", buffer, key, rec);
    } else {
      engine->KFind("LOOPIX", buffer, key, rec);
    }
    while (rec != 0 && steps <= kKeys + 1) {
      if (backward) {
        engine->KPrev("LOOPIX", buffer, key, rec);
      } else {
        engine->KNext("LOOPIX", buffer, key, rec);
      }
      ++steps;
    }
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), err::kCorrupt) << e.description();
    return;
  }
  EXPECT_EQ(rec, 0) << "still walking after " << steps << " steps";
}

struct LoopCase {
  const char* name;
  forge::IndexFormat format;
  bool duplicates;
  int link_from;  // leaf whose link is changed, 0-based in chain order
  int link_to;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class KeyWalkEnd : public ::testing::TestWithParam<LoopCase> {};

TEST_P(KeyWalkEnd, ALeafChainThatLoopsDoesNotMakeAnEndlessWalk) {
  const LoopCase& c = GetParam();
  forge::BuiltIndex index = SixKeys(c.format, c.duplicates);
  ASSERT_EQ(index.leaves.size(), 3u);
  // Link of leaf `from` := leaf `to`, in the node header of the format.
  const std::int32_t node = index.leaves.at(static_cast<std::size_t>(c.link_from));
  const std::int32_t target = index.leaves.at(static_cast<std::size_t>(c.link_to));
  index.PatchLink(node, target);
  ExpectTheWalkEnds(index, false);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, KeyWalkEnd,
    ::testing::Values(LoopCase{"ClassicBackToTheFirstLeaf", forge::IndexFormat::kClassic, false, 1, 0},
                      LoopCase{"ClassicLeafLinkedToItself", forge::IndexFormat::kClassic, false, 1, 1},
                      LoopCase{"IsamPlusBackToTheFirstLeaf", forge::IndexFormat::kIsamPlus, false, 1, 0},
                      LoopCase{"IsamPlusLeafLinkedToItself", forge::IndexFormat::kIsamPlus, false, 1, 1},
                      // Equal keys leave the key order intact; the walk buffer still names the leaf.
                      LoopCase{"ClassicEqualKeysLinkedToItself", forge::IndexFormat::kClassic, true, 1, 1},
                      LoopCase{"IsamPlusEqualKeysLinkedToItself", forge::IndexFormat::kIsamPlus, true, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The backward walk finds a parent's entry for the node it leaves by
// scanning from the parent's end. A root that holds the entry of the first
// leaf twice, the second copy last, sends each climb from the first leaf
// back down into the second leaf.
TEST(KeyWalkEndBackward, AParentThatLeadsBackDoesNotMakeAnEndlessWalk) {
  forge::BuiltIndex index = SixKeys(forge::IndexFormat::kClassic, false);
  ASSERT_EQ(index.depth, 2);
  // Entry 3 := entry 1.
  const key_index::IndexEntry first = key_index::IndexEntry::Decode(
      index.Node(index.root_node).substr(key_index::kClassicNodeHeader, index.entry_length), index.key_length);
  const std::string first_key(first.key);
  index.PatchKey(index.root_node, 3, first_key);
  index.PatchRecord(index.root_node, 3, first.stored);
  ExpectTheWalkEnds(index, true);
}

}  // namespace
}  // namespace kestrel::engine
