// Slices of a key index for walks side by side: walked one after another,
// each from the first key after the previous slice's last, they pass the
// entries one walk of the whole index passes, in its order, whatever the
// format, the depth, the start of the walk or a key that a deletion left in
// a parent.
#include <gtest/gtest.h>

#include "export/key_slices.h"
#include "export/record_walk.h"
#include "export/rejects.h"
#include "forge/data_file_writer.h"
#include "forge/index_writer.h"
#include "support/engine_fixture.h"

namespace kestrel::exporter {
namespace {

// The most significant byte comes first, so comparing keys byte by byte orders them as their
// numbers do: 255 is 00 00 00 FF and sorts before 300, which is 00 00 01 2C.
std::string BigEndian(std::uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// The walk's passes as KEY:RECORD.
std::vector<std::string> Walk(engine::cBusinessBasic& engine, const engine::LogicalFileRef& file,
                              const KeyDefinition& key, const KeySlice& slice) {
  TablePlan plan;
  plan.keyed = true;
  plan.key_definition = key;
  std::array<engine::LogicalFileRef, 6> files{};
  // The index is the one file given; the other slots stay empty, so the passes come from the key
  // index alone.
  files[1] = file;
  std::string walk_key, buffer;
  RecordWalk walk(engine, walk_key, buffer);
  walk.Prepare(plan, files, {}, true);
  walk.slice_last = slice.last;
  std::vector<std::string> notes;
  // Two bounds meet here: the packed start of the key definition, which is the same for every
  // slice, and the key this slice has to begin after.
  walk.StartAtKey(PackKey(key), slice.after, notes);
  RowChunk chunk(0);
  std::vector<std::string> passes;
  while (!walk.done()) {
    chunk.Clear();
    walk.Step(chunk);
    // A failed step hands its error over in the chunk. Rethrown, it fails the test; otherwise a
    // broken walk would look like a short one.
    if (chunk.error) std::rethrow_exception(chunk.error);
    for (const RowPass& pass : chunk.passes()) passes.push_back(Hex(chunk.Key(pass)) + ":" + std::to_string(pass.record));
  }
  return passes;
}

struct SliceCase {
  const char* what;
  forge::IndexFormat format;
  int keys;
  forge::NodeFill leaf, internal;
  // A key value, not an entry number. Keys are 3 * i, so 30001 falls between entry 10000 (key
  // 30000) and entry 10001 (key 30003), and the walk passes the last 10000 of 20000 entries.
  double start;
  bool delete_a_leaf_end;  // the last key of a leaf taken out, its parent's key left
  bool sliced;             // more than one slice expected
};

TEST(KeySlices, SlicesWalkedInOrderPassTheEntriesOfTheWholeWalk) {
  using forge::IndexFormat;
  using forge::NodeFill;
  const std::vector<SliceCase> cases = {
      {"classic, two levels", IndexFormat::kClassic, 5000, {}, {}, 0, false, true},
      {"IsamPlus, four levels", IndexFormat::kIsamPlus, 20000, NodeFill::Count(20), NodeFill::Count(4), 0, false, true},
      {"a start inside the index", IndexFormat::kIsamPlus, 20000, NodeFill::Count(20), NodeFill::Count(4), 30001, false, true},
      {"a key left in a parent", IndexFormat::kClassic, 8000, NodeFill::Count(40), NodeFill::Count(10), 0, true, true},
      {"a start past every key", IndexFormat::kClassic, 5000, {}, {}, 999999, false, false},
      {"too few keys to slice", IndexFormat::kIsamPlus, 1500, {}, {}, 0, false, false},
  };
  for (const SliceCase& c : cases) {
    SCOPED_TRACE(c.what);
    testing::EngineFixture f;
    forge::IndexOptions options;
    options.format = c.format;
    options.key_length = 4;
    options.leaf_fill = c.leaf;
    options.internal_fill = c.internal;
    forge::IndexWriter writer(options);
    for (int i = 1; i <= c.keys; ++i) writer.Add(BigEndian(static_cast<std::uint32_t>(3 * i)), i);
    forge::BuiltIndex index = writer.Finish();
    if (c.delete_a_leaf_end) {
      const std::int32_t leaf = index.leaves[index.leaves.size() / 2];
      // Entries count from 1, so the entry count is also the number of the last one. With 8000
      // keys at 40 a leaf, the middle leaf is leaves[100] and loses key 12120 (entry 4040).
      index.DeleteEntry(leaf, index.EntryCount(leaf));
    }
    forge::DataFileWriter data("DATA:KO01DR", f.writer.directory());
    data.AddIndexFile({"SLICEX"}, index);
    forge::WriteShare(f.writer, {&data});
    auto engine = f.Start();
    engine::LogicalFileRef file = engine->LogicalOpen("SLICEX");
    ASSERT_TRUE(file);

    const KeyDefinition key{4.0, std::string("U"), c.start, std::nullopt};
    // The unsliced walk serves twice: as the expected result, and for its size, the number of
    // entries from the start on, which the slicing is given below.
    const std::vector<std::string> whole = Walk(*engine, file, key, KeySlice{});
    const std::vector<KeySlice> slices =
        SliceKeyIndex(*engine, file, PackKey(key), static_cast<std::int64_t>(whole.size()), 4);
    EXPECT_EQ(slices.size() > 1, c.sliced) << slices.size() << " slices";
    std::vector<std::string> in_slices;
    for (const KeySlice& slice : slices) {
      const std::vector<std::string> part = Walk(*engine, file, key, slice);
      in_slices.insert(in_slices.end(), part.begin(), part.end());
    }
    // Comparing the ordered lists catches an entry skipped at a boundary, one passed by two
    // slices, and slices out of order. A start past every key leaves both lists empty.
    EXPECT_EQ(in_slices, whole);
  }
}

TEST(KeySlices, AnIndexWithEqualKeysIsWalkedWhole) {
  testing::EngineFixture f;
  forge::IndexWriter writer({.format = forge::IndexFormat::kIsamPlus, .key_length = 4, .duplicate_keys = true,
                             .leaf_fill = forge::NodeFill::Count(10)});
  // Integer division makes runs of equal keys: entries 7 to 13 all get key 1. With ten entries a
  // leaf, some runs cross from one leaf into the next.
  for (int i = 1; i <= 5000; ++i) writer.Add(BigEndian(static_cast<std::uint32_t>(i / 7)), i);
  forge::BuiltIndex index = writer.Finish();
  forge::DataFileWriter data("DATA:KO01DR", f.writer.directory());
  data.AddIndexFile({"SAMEX"}, index);
  forge::WriteShare(f.writer, {&data});
  auto engine = f.Start();
  // Eight slices are asked for and one must come back, though the index holds as many entries as
  // the two-level case above that is sliced.
  EXPECT_EQ(SliceKeyIndex(*engine, engine->LogicalOpen("SAMEX"), std::string(4, '\0'), 5000, 8).size(), 1u);
}

}  // namespace
}  // namespace kestrel::exporter
