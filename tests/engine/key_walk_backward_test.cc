// The backward key walk, KLast and KPrev, over classic indexes; damaged
// indexes and walk buffers end in an engine error with Buff given back.
#include <gtest/gtest.h>

#include "engine/key_index_image.h"

namespace kestrel::engine {
namespace {

using namespace index_testing;

// Walks classic indexes from the last key towards the first and checks keys, records, walk buffer
// and reads. KLast goes down the last entries from the root and fills Buff, and KPrev steps back
// from there or from where KFind stopped. Inside a leaf KPrev works on the buffered node alone; at
// a leaf's first entry it climbs the path stack in Buff, takes the parent's entry before and goes
// down to the last key under it. The stack must therefore fit the buffered leaf. A KPrev that
// finds no key or reports damage leaves Buff as it was.
class KeyWalkBackwardTest : public ::testing::Test, public IndexFixture {
 protected:
  std::uint64_t Reads(const LogicalFileRef& file) const { return file->OpenFile->reads(); }
};

TEST_F(KeyWalkBackwardTest, NewIndexHasNoLastKey) {
  IndexImage image(kClassic, 3);
  image.Leaf(1, 0, {image.EndMarker()});
  LogicalFileRef file = Open(image);
  std::string buff;
  std::string key = "XYZ";
  std::int32_t rec = 5;
  engine->KLast(file, buff, key, rec);
  EXPECT_EQ(rec, 0);
  // KLast leaves the caller's key alone when there is none to return, whereas KFind puts the end
  // key there.
  EXPECT_EQ(key, "XYZ");
  ASSERT_EQ(buff.size(), 544u);
  EXPECT_EQ(buff.substr(0, 16), image.header().substr(0, 16));
  // Entry 0 is the place before the end marker. KPrev refuses a buffer in this state, since the
  // number names no entry.
  EXPECT_EQ(EntryNumber(buff), 0);
  EXPECT_EQ(Depth(buff), 1);
  EXPECT_EQ(PathNode(buff, 1), 1);
}

TEST_F(KeyWalkBackwardTest, OneLeafWalkedBackToTheFirstKey) {
  IndexImage image(kClassic, 3);
  image.Leaf(1, 0, {{"AAA", 7}, {"BBB", 8}, {"CCC", 9}, image.EndMarker()});
  LogicalFileRef file = Open(image);
  std::string buff;
  std::string key;
  std::int32_t rec = 0;
  engine->KLast(file, buff, key, rec);
  EXPECT_EQ(key, "CCC");
  EXPECT_EQ(rec, 9);
  EXPECT_EQ(EntryNumber(buff), 3);

  const std::uint64_t reads = Reads(file);
  engine->KPrev(file, buff, key, rec);
  EXPECT_EQ(key, "BBB");
  EXPECT_EQ(rec, 8);
  engine->KPrev(file, buff, key, rec);
  EXPECT_EQ(key, "AAA");
  EXPECT_EQ(rec, 7);
  EXPECT_EQ(EntryNumber(buff), 1);
  const std::string at_first = buff;
  // This leaf is also the root, so there is no parent to climb to. The result is rec 0, with Buff
  // still on AAA.
  engine->KPrev(file, buff, key, rec);
  EXPECT_EQ(rec, 0);
  EXPECT_EQ(buff, at_first);
  EXPECT_EQ(Reads(file), reads);
}

TEST_F(KeyWalkBackwardTest, KPrevAtTheFirstEntryOfALeafReturnsTheLastKeyBefore) {
  LogicalFileRef file = Open(SmallTree(kClassic));
  std::string buff;
  std::string key = "DDD";
  std::int32_t rec = 0;
  engine->KFind(file, buff, key, rec);
  ASSERT_EQ(rec, 4);

  const std::uint64_t reads = Reads(file);
  // DDD is entry 1 of leaf 3. KPrev finds node 3 in entry 2 of the root, takes entry 1, which is
  // node 2, and lands on the last entry of that leaf, CCC.
  engine->KPrev(file, buff, key, rec);
  EXPECT_EQ(key, "CCC");
  EXPECT_EQ(rec, 3);
  EXPECT_EQ(EntryNumber(buff), 2);
  EXPECT_EQ(Depth(buff), 2);
  EXPECT_EQ(PathNode(buff, 1), 1);
  EXPECT_EQ(PathNode(buff, 2), 2);
  EXPECT_EQ(Reads(file) - reads, 2u);  // the parent and the leaf before

  engine->KPrev(file, buff, key, rec);
  EXPECT_EQ(key, "AAA");
  const std::string at_first = buff;
  engine->KPrev(file, buff, key, rec);  // climbs to the root, at its first entry too
  EXPECT_EQ(rec, 0);
  EXPECT_EQ(buff, at_first);
  engine->KNext(file, buff, key, rec);  // the walk goes on from where it was
  EXPECT_EQ(key, "CCC");
}

TEST_F(KeyWalkBackwardTest, FourLevelTreeWalkedBackwardAndForward) {
  IndexImage image(kClassic, 5);
  // A sixtieth key would push the end marker into a leaf of its own, which is the case
  // KLastStepsBackFromALoneEndMarker covers.
  const std::vector<Entry> keys = Keys(image, 59);  // the last leaf: K0057 to K0059 and the end marker
  const Tree tree = LayOutTree(image, keys, 4, 3);
  ASSERT_EQ(tree.depth, 4);
  LogicalFileRef file = Open(image);

  std::string buff;
  std::string key;
  std::int32_t rec = 0;
  engine->KLast(file, buff, key, rec);
  EXPECT_EQ(Depth(buff), 4);
  std::vector<Entry> walked;
  std::string at_first;
  for (; rec != 0; engine->KPrev(file, buff, key, rec)) {
    walked.push_back({key, rec});
    at_first = buff;
  }
  EXPECT_EQ(buff, at_first);
  ASSERT_EQ(walked.size(), 59u);
  for (std::size_t i = 0; i < 59; ++i) {
    EXPECT_EQ(walked[i].key, keys[58 - i].key);
    EXPECT_EQ(walked[i].record, keys[58 - i].record);
  }

  // Forward over a leaf boundary and back: KNext keeps the leaf level of the
  // path stack, which KPrev climbs from.
  key = "K0004";
  // K0004 ends the first leaf and K0005 opens the second. Both hang under the same parent, so the
  // parent on the stack still has an entry for the new leaf and KPrev can climb from it.
  engine->KFind(file, buff, key, rec);
  engine->KNext(file, buff, key, rec);
  ASSERT_EQ(key, "K0005");
  engine->KPrev(file, buff, key, rec);
  EXPECT_EQ(key, "K0004");
  EXPECT_EQ(rec, 104);
  engine->KNext(file, buff, key, rec);
  EXPECT_EQ(key, "K0005");
}

// KLast takes the entry before the end marker in the last leaf; when that
// leaf holds the end marker alone, the last key is the last of the leaf
// before (an index whose leaves were split that way is not empty).
TEST_F(KeyWalkBackwardTest, KLastStepsBackFromALoneEndMarker) {
  IndexImage image(kClassic, 3);
  image.Internal(1, {{"CCC", 2}, {image.EndKey(), 3}});
  image.Leaf(2, 3, {{"AAA", 1}, {"CCC", 3}});
  image.Leaf(3, 0, {image.EndMarker()});
  LogicalFileRef file = Open(image);
  std::string buff;
  std::string key = "kept";
  std::int32_t rec = 5;
  // Leaf 3 has no entry before its marker, so KLast goes back through the root to leaf 2. Path
  // stack and entry number then both name the place of CCC, which is what lets the KPrev below go
  // on.
  engine->KLast(file, buff, key, rec);
  EXPECT_EQ(rec, 3);
  EXPECT_EQ(key, "CCC");
  EXPECT_EQ(EntryNumber(buff), 2);
  EXPECT_EQ(Depth(buff), 2);
  EXPECT_EQ(PathNode(buff, 2), 2);
  engine->KPrev(file, buff, key, rec);
  EXPECT_EQ(key, "AAA");
  EXPECT_EQ(rec, 1);
}

// KNext stores only the leaf's own level of the path stack. After it has
// crossed into a leaf under another parent, the parent on the stack has no
// entry for that leaf, and KPrev from its first entry says so.
TEST_F(KeyWalkBackwardTest, KPrevAfterKNextLeftTheParentReportsTheStalePath) {
  IndexImage image(kClassic, 5);
  LayOutTree(image, Keys(image, 60), 4, 3);  // leaves 1 to 3 under node 17, leaf 4 under node 18
  LogicalFileRef file = Open(image);
  std::string buff;
  std::string key = "K0012";
  std::int32_t rec = 0;
  engine->KFind(file, buff, key, rec);
  // K0012 is the last entry of leaf 3 and K0013 the first of leaf 4. KNext puts node 4 at level 4
  // of the stack, but level 3 still names node 17, whose entries are leaves 1, 2 and 3.
  engine->KNext(file, buff, key, rec);
  ASSERT_EQ(key, "K0013");
  const std::string before = buff;
  ExpectEngineError([&] { engine->KPrev(file, buff, key, rec); }, err::kCorrupt, "KPrev",
                    "Index IX01: no entry of node 17 points to node 4");
  EXPECT_EQ(buff, before);
}

TEST_F(KeyWalkBackwardTest, ReadsClassicIndexesOfFiveHundredTwelveByteNodesOnly) {
  IndexImage isam_plus(kIsamPlus, 3);
  isam_plus.Leaf(1, 0, {isam_plus.EndMarker()});
  LogicalFileRef wide = Open(SmallTree(kClassic));
  // The format stays classic and just the node size differs, so the two files test the two halves
  // of the condition separately.
  wide->RecordLength = 1024;
  for (const LogicalFileRef& file : {Open(isam_plus), wide}) {
    // Longer than the 544 bytes a classic walk needs, so a refusal cannot be put down to a short
    // buffer.
    std::string buff(2100, '\0');
    std::string key;
    std::int32_t rec = 0;
    const std::string what = "Index " + file->FileName + ": the backward walk reads classic indexes of 512-byte nodes only";
    // The error is kInvalidArgument, not kCorrupt: the index is not damaged, this walk just does
    // not cover it.
    ExpectEngineError([&] { engine->KLast(file, buff, key, rec); }, err::kInvalidArgument, "KLast", what);
    ExpectEngineError([&] { engine->KPrev(file, buff, key, rec); }, err::kInvalidArgument, "KPrev", what);
  }
}

TEST_F(KeyWalkBackwardTest, FilesThatCannotBeReadFail) {
  std::string buff;
  std::string key;
  std::int32_t rec = 0;
  for (const auto& call : {std::function<void()>([&] { engine->KLast("NOSUCH", buff, key, rec); }),
                           std::function<void()>([&] { engine->KPrev("NOSUCH", buff, key, rec); })}) {
    ExpectEngineError(call, err::kNotFound, "LogicalOpen", "File not Found: \"NOSUCH\"");
  }
  LogicalFileRef file = Open(SmallTree(kClassic));
  file->OpenFile = nullptr;
  ExpectEngineError([&] { engine->KLast(file, buff, key, rec); }, err::kObjectNotSet, "iReadFile",
                    "Object variable or With block variable not set");
  // OpenFile is still null here, yet the expected error is the overflow, so the offset is worked
  // out before the file is used.
  file->Position = 0x7FFFFF;
  ExpectEngineError([&] { engine->KLast(file, buff, key, rec); }, err::kOverflow, file->FileName, "Overflow");
}

enum class Walk { kLast, kPrev };

// All rows start from a classic SmallTree, so the expected text is a plain string with fixed
// numbers, such as 72 entries of 7 bytes in a 512-byte node.
struct Damage {
  const char* name;
  Walk walk;
  std::function<void(IndexImage&)> damage;
  std::string what;
};

TEST_F(KeyWalkBackwardTest, DamagedIndexEndsTheWalkWithAnError) {
  const std::string loops = "the walk visits more nodes than the 3 of the index: the tree or its leaf chain loops";
  // KLast reports a root beyond LastRecord as an error, where KFind shows a message. In the KPrev
  // rows KFind must still reach DDD: it goes down through entry 2 of the root, and the damage
  // shows up on the way back, for example as node 9 in entry 1.
  const Damage damages[] = {
      {"root beyond LastRecord", Walk::kLast, [](IndexImage& image) { image.SetRoot(9); },
       "the root is node 9, not one of the tree nodes 1 to 3"},
      {"last child beyond LastRecord", Walk::kLast,
       [](IndexImage& image) { image.Internal(1, {{"CCC", 2}, {image.EndKey(), 9}}); },
       "the last entry of node 1 is node 9, not one of the tree nodes 1 to 3"},
      {"child pointer loops", Walk::kLast, [](IndexImage& image) { image.Internal(1, {{image.EndKey(), 1}}); },
       "the walk comes back to node 1: the tree or its leaf chain loops"},
      {"child pointers loop over more nodes than the area holds", Walk::kLast,
       [](IndexImage& image) {
         image.Internal(1, {{image.EndKey(), 2}});
         image.Internal(2, {{image.EndKey(), 3}});
         image.Internal(3, {{image.EndKey(), 2}});
       },
       loops},
      {"deeper than seven levels", Walk::kLast,
       [](IndexImage& image) {
         for (int n = 1; n <= 7; ++n) image.Internal(n, {{image.EndKey(), n + 1}});
         image.Leaf(8, 0, {image.EndMarker()});
       },
       "node 8 lies deeper than the 7 levels a walk buffer holds"},
      {"empty internal node", Walk::kLast, [](IndexImage& image) { image.Internal(1, {}); },
       "node 1 holds no entries"},
      {"EntryLength 0", Walk::kLast, [](IndexImage& image) { image.SetEntryLength(0); },
       "the header's EntryLength 0 is below the 4 bytes of an entry"},
      {"EntryCount beyond the node", Walk::kLast,
       [](IndexImage& image) { image.SetEntryCount(1, 73); },
       "node 1 holds 73 entries, more than the 72 that fit"},
      {"no parent entry points to the leaf", Walk::kPrev,  // KFind reaches leaf 3 by leaf 2's link
       [](IndexImage& image) { image.Internal(1, {{"CCC", 2}, {image.EndKey(), 2}}); },
       "no entry of node 1 points to node 3"},
      {"entry before beyond LastRecord", Walk::kPrev,
       [](IndexImage& image) { image.Internal(1, {{"CCC", 9}, {image.EndKey(), 3}}); },
       "entry 1 of node 1 is node 9, not one of the tree nodes 1 to 3"},
      {"empty internal node on the way down", Walk::kPrev,
       [](IndexImage& image) {
         // Node 4 stands before leaf 3 in the root and is an internal node, so KPrev has to go
         // down a further level and finds no entry to follow.
         image.Internal(1, {{"BBB", 4}, {image.EndKey(), 3}});
         image.Internal(4, {});
       },
       "node 4 holds no entries"},
  };
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.name);
    IndexImage image = SmallTree(kClassic);
    d.damage(image);
    LogicalFileRef file = Open(image);
    std::string buff;
    std::string key = "DDD";  // the first entry of leaf 3
    std::int32_t rec = 0;
    if (d.walk == Walk::kPrev) {
      engine->KFind(file, buff, key, rec);
      ASSERT_EQ(rec, 4);
    }
    const std::string before = buff;
    ExpectEngineError(
        [&] {
          if (d.walk == Walk::kLast) {
            engine->KLast(file, buff, key, rec);
          } else {
            engine->KPrev(file, buff, key, rec);
          }
        },
        err::kCorrupt, d.walk == Walk::kLast ? "KLast" : "KPrev", "Index " + file->FileName + ": " + d.what);
    // KPrev started from a position the caller may still want, so an error has to leave it intact
    // even after other nodes were read.
    if (d.walk == Walk::kPrev) {
      EXPECT_EQ(buff, before);
    }
  }
}

TEST_F(KeyWalkBackwardTest, WalkBufferFromTheCallerIsCheckedBeforeUse) {
  LogicalFileRef file = Open(SmallTree(kClassic));
  std::string good;
  std::string key = "DDD";  // entry 1 of leaf 3, depth 2: KPrev climbs from here
  std::int32_t rec = 0;
  engine->KFind(file, good, key, rec);
  ASSERT_EQ(rec, 4);
  struct Case {
    const char* name;
    std::function<void(std::string&)> spoil;
    std::string what;
  };
  // Entry numbers start at 1, and the two-byte numbers have the high byte first, so 01 00 is 256
  // entries and 00 09 is node 9. Those two literals need the explicit length 2, because a plain C
  // string would end at its zero byte.
  const Case cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, "the walk buffer holds 0 bytes, fewer than the 544 a walk needs"},
      {"EntryLength garbage", [](std::string& b) { b.replace(0, 2, "\xFF\xFF"); },
       "the walk buffer's EntryLength 65535 does not fit a node of 512 bytes"},
      {"entry number 0", [](std::string& b) { b[16] = 0; }, "the walk buffer's entry number 0 names no entry"},
      {"entry number beyond the node", [](std::string& b) { b[16] = 9; },
       "the walk buffer's entry number 9 lies beyond the 3 entries of its node"},
      {"EntryCount garbage", [](std::string& b) { b.replace(32, 2, "\x01\x00", 2); },
       "the walk buffer's node holds 256 entries, more than the 72 that fit"},
      {"depth 0", [](std::string& b) { b[17] = 0; }, "the walk buffer's depth 0 is outside 1 to 7"},
      {"depth 8", [](std::string& b) { b[17] = 8; }, "the walk buffer's depth 8 is outside 1 to 7"},
      {"path stack beyond LastRecord", [](std::string& b) { b.replace(18, 2, "\x00\x09", 2); },
       "the path stack at level 1 is node 9, not one of the tree nodes 1 to 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string buff = good;
    c.spoil(buff);
    // A refused buffer goes back with the caller's bytes as they were; KPrev neither repairs nor
    // clears it.
    const std::string spoiled = buff;
    ExpectEngineError([&] { engine->KPrev(file, buff, key, rec); }, err::kCorrupt, "KPrev",
                      "Index " + file->FileName + ": " + c.what);
    EXPECT_EQ(buff, spoiled);
  }
}

}  // namespace
}  // namespace kestrel::engine
