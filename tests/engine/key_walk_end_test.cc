// A forward walk ends on its own, whatever the leaf chain says: a caller
// that steps with KNext until Rec 0 (as the export does) must not step for
// ever when a damaged chain leads back to a leaf it has passed. Found by
// fuzz/logical_file_fuzzer; its inputs are in fuzz/regressions/.
#include <gtest/gtest.h>

#include <ostream>

#include "forge/data_file_writer.h"
#include "forge/index_writer.h"
#include "support/engine_error.h"
#include "support/engine_fixture.h"

namespace kestrel::engine {
namespace {

constexpr int kKeys = 6;  // three leaves of 3, 3 and 1 entries (the end marker)

struct LoopCase {
  const char* name;
  forge::IndexFormat format;
  bool duplicates;
  int link_from;  // leaf whose link is changed, 0-based in chain order
  int link_to;
};

void PrintTo(const LoopCase& c, std::ostream* os) { *os << c.name; }

class KeyWalkEnd : public ::testing::TestWithParam<LoopCase> {};

// Points the Link of leaf `from` at leaf `to`, in the node header of the format.
void Relink(forge::BuiltIndex& index, forge::IndexFormat format, int from, int to) {
  const std::int32_t node = index.leaves.at(static_cast<std::size_t>(from));
  const std::int32_t target = index.leaves.at(static_cast<std::size_t>(to));
  index.PatchNode(node, 3, testing::Bytes({(target >> 8) & 0xFF, target & 0xFF}));
  if (format == forge::IndexFormat::kIsamPlus) index.PatchNode(node, 7, testing::Bytes({(target >> 16) & 0xFF}));
}

TEST_P(KeyWalkEnd, ALeafChainThatLoopsDoesNotMakeAnEndlessWalk) {
  const LoopCase& c = GetParam();
  forge::IndexOptions options;
  options.format = c.format;
  options.key_length = 4;
  options.duplicate_keys = c.duplicates;
  options.leaf_fill = forge::NodeFill::Count(3);
  forge::IndexWriter writer(options);
  for (int i = 0; i < kKeys; ++i) writer.Add(c.duplicates ? "SAME" : "K00" + std::to_string(i), 100 + i);
  forge::BuiltIndex index = writer.Finish();
  ASSERT_EQ(index.leaves.size(), 3u);
  Relink(index, c.format, c.link_from, c.link_to);

  testing::EngineFixture f;
  forge::DataFileWriter data("DATA:IX01DR", "LIVE");
  data.AddIndexFile({"LOOPIX", 'I', 0, 0}, index);
  forge::WriteShare(f.writer, {&data});
  auto engine = f.Start();

  std::string buffer, key;
  std::int32_t rec = 0;
  engine->KFind("LOOPIX", buffer, key, rec);
  // A walk over the leaves of this index, each passed once, takes at most
  // one step per entry; any walk that goes on past that is going round.
  int steps = 0;
  try {
    while (rec != 0 && steps <= kKeys + 1) {
      engine->KNext("LOOPIX", buffer, key, rec);
      ++steps;
    }
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), err::kCorrupt) << e.description();
    return;
  }
  EXPECT_EQ(rec, 0) << "still walking after " << steps << " KNext steps";
}

INSTANTIATE_TEST_SUITE_P(
    Chains, KeyWalkEnd,
    ::testing::Values(LoopCase{"ClassicBackToTheFirstLeaf", forge::IndexFormat::kClassic, false, 1, 0},
                      LoopCase{"ClassicLeafLinkedToItself", forge::IndexFormat::kClassic, false, 1, 1},
                      LoopCase{"IsamPlusBackToTheFirstLeaf", forge::IndexFormat::kIsamPlus, false, 1, 0},
                      LoopCase{"IsamPlusLeafLinkedToItself", forge::IndexFormat::kIsamPlus, false, 1, 1},
                      // Equal keys leave the key order intact; the path stack still names the leaf.
                      LoopCase{"ClassicEqualKeysLinkedToItself", forge::IndexFormat::kClassic, true, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::engine
