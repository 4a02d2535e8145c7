// The key index: KFind, KNext, KCount and KLength over both node formats, and
// damaged indexes and walk buffers, which end in an engine error.
#include <gtest/gtest.h>

#include "engine/key_index.h"
#include "engine/key_index_image.h"

namespace kestrel::engine {
namespace {

using namespace index_testing;

// Lays out small index images, opens them as logical files and checks what the engine's key calls
// return, leave in the walk buffer and cost in reads. KFind fills Buff with 32 bytes of walk state
// followed by the current node, and KNext goes on from that buffer, so it needs the Buff of an
// earlier KFind. KCount and KLength take just the file. KFind's rec carries the outcome in its
// sign: positive for an exact match, negative for the next higher key, zero when no key is left.
class KeyIndexTest : public ::testing::TestWithParam<Format>, public IndexFixture {
 protected:
  const Format& format() const { return GetParam(); }
  // A running total, so tests compare the difference around a call. It goes through OpenFile and
  // cannot be used once a test has set that to null.
  std::uint64_t Reads(const LogicalFileRef& file) const { return file->OpenFile->reads(); }
};

// Runs the suite once per format. The format's name becomes the test name suffix, so it must
// consist of letters, digits and underscores, as gtest requires.
INSTANTIATE_TEST_SUITE_P(BothFormats, KeyIndexTest, ::testing::Values(kClassic, kIsamPlus),
                         [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

TEST_P(KeyIndexTest, NewIndexHoldsNoKey) {
  IndexImage image(format(), 6);
  // A new index is one leaf, which is also the root, holding the end marker alone. Link 0 means
  // that no leaf follows.
  image.Leaf(1, 0, {image.EndMarker()});
  LogicalFileRef file = Open(image);

  std::string buff;
  std::string key = "ABC";
  std::int32_t rec = 5;
  engine->KFind(file, buff, key, rec);
  // The search stops on the end marker, so key comes back as the marker's key, and KNext from
  // there still gives 0.
  EXPECT_EQ(rec, 0);
  EXPECT_EQ(key, image.EndKey());
  EXPECT_EQ(buff.size(), static_cast<std::size_t>(format().node_size) + 32);
  engine->KNext(file, buff, key, rec);
  EXPECT_EQ(rec, 0);
  EXPECT_EQ(engine->KCount(file), 0);
}

// Keys AAA, BBB, CCC with records 7, 8, 9 in one leaf (EntryLength 7).
IndexImage OneLeaf(Format format) {
  IndexImage image(format, 3);
  image.Leaf(1, 0, {{"AAA", 7}, {"BBB", 8}, {"CCC", 9}, image.EndMarker()});
  return image;
}

TEST_P(KeyIndexTest, KFindPositionsOnTheFirstKeyNotLess) {
  IndexImage image = OneLeaf(format());
  LogicalFileRef file = Open(image);
  struct Case {
    std::string search;
    std::int32_t rec;
    std::string key;
    int entry;
  };
  // A negative rec means KFind landed on a higher key than the one asked for. The empty key grows
  // to zero bytes, which sort below AAA, hence -7. CCD is above CCC, so the search stops at entry
  // 4, the end marker, with rec 0.
  const Case cases[] = {
      {"BBB", 8, "BBB", 2},
      {"BB", -8, "BBB", 2},  // lengthened to BB and a zero byte
      {"AAA", 7, "AAA", 1},
      {"", -7, "AAA", 1},
      {"BBBX", 8, "BBB", 2},  // cut to the key length
      {"CCD", 0, image.EndKey(), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.search);
    std::string buff = "junk";
    std::string key = c.search;
    std::int32_t rec = 99;
    const std::uint64_t reads = Reads(file);
    engine->KFind(file, buff, key, rec);
    EXPECT_EQ(rec, c.rec);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(Reads(file) - reads, 2u);  // the header and the root leaf
    ASSERT_EQ(buff.size(), static_cast<std::size_t>(format().node_size) + 32);
    // The first 16 bytes come from the index header. They include the EntryLength, so KNext can
    // step through the node without reading the header again.
    EXPECT_EQ(buff.substr(0, 16), image.header().substr(0, 16));
    EXPECT_EQ(EntryNumber(buff), c.entry);
    EXPECT_EQ(Depth(buff), 1);
    EXPECT_EQ(buff.substr(32), image.node(1));
    if (format().isam_plus) {
      EXPECT_EQ(buff.substr(18, 3), BigEndianBytes(1, 3));  // no path stack: the leaf's node number
    } else {
      EXPECT_EQ(PathNode(buff, 1), 1);
    }
  }
}

TEST_P(KeyIndexTest, KNextInsideALeafReadsNothingAndStopsAtTheEnd) {
  IndexImage image = OneLeaf(format());
  LogicalFileRef file = Open(image);
  std::string buff;
  std::string key = "BBB";
  std::int32_t rec = 0;
  engine->KFind(file, buff, key, rec);
  ASSERT_EQ(rec, 8);
  const std::uint64_t reads = Reads(file);

  engine->KNext(file, buff, key, rec);
  EXPECT_EQ(key, "CCC");
  EXPECT_EQ(rec, 9);
  EXPECT_EQ(EntryNumber(buff), 3);
  engine->KNext(file, buff, key, rec);  // the end marker
  EXPECT_EQ(key, image.EndKey());
  EXPECT_EQ(rec, 0);
  // The entry number has to stay on the marker: if it moved on, a later KNext would look beyond
  // the entries of the node.
  const std::string at_end = buff;
  key = "kept";
  engine->KNext(file, buff, key, rec);  // past it: nothing changes
  EXPECT_EQ(rec, 0);
  EXPECT_EQ(key, "kept");
  EXPECT_EQ(buff, at_end);
  EXPECT_EQ(Reads(file), reads);
}

TEST_P(KeyIndexTest, SearchPastTheKeysOfALeafGoesOnInTheNextLeaf) {
  IndexImage image = SmallTree(format());
  // CZZ sends the search for CDD into leaf 2, whose keys AAA and CCC are both lower. KFind then
  // has to follow the leaf's link to leaf 3, where DDD with record 4 is the first higher key,
  // giving -4.
  image.Internal(1, {{"CZZ", 2}, {image.EndKey(), 3}});  // a parent key above leaf 2's last key
  LogicalFileRef file = Open(image);
  std::string buff;
  std::string key = "CDD";
  std::int32_t rec = 0;
  const std::uint64_t reads = Reads(file);
  engine->KFind(file, buff, key, rec);
  EXPECT_EQ(rec, -4);
  EXPECT_EQ(key, "DDD");
  EXPECT_EQ(EntryNumber(buff), 1);
  EXPECT_EQ(Depth(buff), 2);
  EXPECT_EQ(Reads(file) - reads, 4u);  // header, root, leaf 2, leaf 3
  if (!format().isam_plus) {
    EXPECT_EQ(PathNode(buff, 1), 1);
    EXPECT_EQ(PathNode(buff, 2), 3);
  }
  engine->KNext(file, buff, key, rec);
  EXPECT_EQ(key, "EEE");
  EXPECT_EQ(rec, 5);
}

TEST_P(KeyIndexTest, KNextCrossesALeafBoundaryWithOneRead) {
  LogicalFileRef file = Open(SmallTree(format()));
  std::string buff;
  std::string key = "CCC";
  std::int32_t rec = 0;
  engine->KFind(file, buff, key, rec);
  ASSERT_EQ(rec, 3);
  // CCC is the last entry of leaf 2, so the next step cannot be served from Buff. It follows the
  // link to leaf 3, and that leaf is the one read counted below.
  ASSERT_EQ(EntryNumber(buff), 2);

  std::uint64_t reads = Reads(file);
  engine->KNext(file, buff, key, rec);
  EXPECT_EQ(key, "DDD");
  EXPECT_EQ(rec, 4);
  EXPECT_EQ(EntryNumber(buff), 1);
  EXPECT_EQ(Depth(buff), 2);
  if (!format().isam_plus) {
    EXPECT_EQ(PathNode(buff, 2), 3);
  }
  EXPECT_EQ(Reads(file) - reads, 1u);

  reads = Reads(file);
  engine->KNext(file, buff, key, rec);
  EXPECT_EQ(key, "EEE");
  EXPECT_EQ(Reads(file), reads);
}

TEST_P(KeyIndexTest, FourLevelTreeIsFoundAndWalkedKeyByKey) {
  IndexImage image(format(), 5);
  const std::vector<Entry> keys = Keys(image, 60);
  // Sixty keys and the end marker make 61 entries, four to a leaf: 15 full leaves and a sixteenth
  // with the marker alone. Three children to a node give 6, 2 and 1 nodes above them, so the depth
  // is 4.
  const Tree tree = LayOutTree(image, keys, 4, 3);
  ASSERT_EQ(tree.depth, 4);
  LogicalFileRef file = Open(image);

  std::string buff;
  std::string key;
  std::int32_t rec = 0;
  engine->KFind(file, buff, key, rec);
  std::vector<Entry> walked;
  // The empty search key matches nothing exactly, so KFind returns the first key with a negative
  // record. The loop turns that sign once; the records from KNext are positive already.
  for (rec = -rec; rec != 0; engine->KNext(file, buff, key, rec)) walked.push_back({key, rec});
  ASSERT_EQ(walked.size(), 60u);
  for (std::size_t i = 0; i < walked.size(); ++i) {
    EXPECT_EQ(walked[i].key, keys[i].key);
    EXPECT_EQ(walked[i].record, keys[i].record);
  }

  for (std::size_t i = 0; i < 60; ++i) {
    key = keys[i].key;
    const std::uint64_t reads = Reads(file);
    engine->KFind(file, buff, key, rec);
    EXPECT_EQ(rec, keys[i].record) << key;
    EXPECT_EQ(Depth(buff), 4);
    EXPECT_EQ(Reads(file) - reads, 5u);  // the header and one node per level
  }
  // The colon follows the digit 9 in ASCII, so this key sorts above K0009, while K0010 is higher
  // at the fourth character. There is no exact match, hence minus its record 110.
  key = "K000:";  // between K0009 and K0010
  engine->KFind(file, buff, key, rec);
  EXPECT_EQ(rec, -110);
  EXPECT_EQ(key, "K0010");
  EXPECT_EQ(engine->KCount(file), 60);
}

TEST_P(KeyIndexTest, KCountAddsTheEntriesOfEveryLeaf) {
  IndexImage image(format(), 4);
  LayOutTree(image, Keys(image, 92), 40, 3);  // leaves of 40, 40 and 13 entries, the end marker last
  LogicalFileRef file = Open(image);
  const std::uint64_t reads = Reads(file);
  // KCount adds 40 + 40 + 13 = 93 entries and takes one off for the end marker.
  EXPECT_EQ(engine->KCount(file), 92);
  EXPECT_EQ(Reads(file) - reads, 5u);  // header, root and the three leaves
  EXPECT_EQ(f.front_end.statuses, (std::vector<std::string>{"Scanning Index... please wait", ""}));
}

// A child, root or next-leaf number above LastRecord is no engine error in KFind: it shows one
// critical message and returns rec 0. A leaf link beyond LastRecord that KNext or KCount follows
// is a kCorrupt error instead, as the rows in Damages show, so the two outcomes must be kept
// apart.
TEST_P(KeyIndexTest, NodeBeyondLastRecordShowsTheMessageAndFindsNothing) {
  struct Case {
    const char* name;
    std::function<void(IndexImage&)> damage;
    std::string search;
  };
  const Case cases[] = {
      {"child", [](IndexImage& image) { image.Internal(1, {{"CCC", 9}, {image.EndKey(), 3}}); }, "AAA"},
      {"root", [](IndexImage& image) { image.SetRoot(9); }, "AAA"},
      {"next leaf",
       [](IndexImage& image) {
         image.Internal(1, {{"CZZ", 2}, {image.EndKey(), 3}});
         image.Leaf(2, 9, {{"AAA", 1}, {"CCC", 3}});
       },
       "CDD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IndexImage image = SmallTree(format());
    c.damage(image);
    image.last_record = 3;
    LogicalFileRef file = Open(image);
    std::string buff;
    std::string key = c.search;
    std::int32_t rec = 7;
    f.front_end.messages.clear();
    engine->KFind(file, buff, key, rec);
    EXPECT_EQ(rec, 0);
    ASSERT_EQ(f.front_end.messages.size(), 1u);
    const Message& message = f.front_end.messages[0];
    EXPECT_EQ(message.text, "Index is returning information out of Range.  File: " + file->FileName + " LastRec: 3");
    EXPECT_EQ(message.title, "");
    EXPECT_EQ(message.icon, MessageIcon::kCritical);
    EXPECT_EQ(message.buttons, MessageButtons::kOk);
  }
  // KCount meets it in its own KFind: the same message, and no keys.
  IndexImage image = SmallTree(format());
  image.SetRoot(9);
  f.front_end.messages.clear();
  EXPECT_EQ(engine->KCount(Open(image)), 0);
  EXPECT_EQ(f.front_end.messages.size(), 1u);
}

TEST_P(KeyIndexTest, KLengthIsTheEntryLengthLessTheRecordNumber) {
  for (bool duplicates : {false, true}) {
    // Both shapes give 14 bytes: 10 + 4, or 8 + 2 + 4 for IsamPlus with duplicates. KLength
    // returns 14 - 4 = 10 in either case, so the two tag bytes count as part of the length.
    IndexImage image(format(), duplicates && format().isam_plus ? 8 : 10, duplicates);
    image.Leaf(1, 0, {image.EndMarker()});
    ASSERT_EQ(image.entry_length(), 14);
    EXPECT_EQ(engine->KLength(Open(image)), 10) << duplicates;
  }
}

// IsamPlus entries with duplicate keys carry two bytes between key and record;
// classic entries have none whatever the header says.
TEST_P(KeyIndexTest, DuplicateKeysStandSideBySide) {
  IndexImage image(format(), 2, true);
  image.Leaf(1, 0, {{"AB", 1}, {"AB", 2}, {"AC", 3}, image.EndMarker()});
  LogicalFileRef file = Open(image);
  std::string buff;
  // Cut to the key length of 2 this is AB. KFind must stop on the first of the equal keys, or the
  // walk would miss record 1.
  std::string key = "ABZZ";
  std::int32_t rec = 0;
  engine->KFind(file, buff, key, rec);
  EXPECT_EQ(rec, 1);
  EXPECT_EQ(key, "AB");
  engine->KNext(file, buff, key, rec);
  EXPECT_EQ(key, "AB");
  EXPECT_EQ(rec, 2);
  engine->KNext(file, buff, key, rec);
  EXPECT_EQ(key, "AC");
  EXPECT_EQ(rec, 3);
  engine->KNext(file, buff, key, rec);
  EXPECT_EQ(key, "\xFF\xFF");
  EXPECT_EQ(rec, 0);
  EXPECT_EQ(engine->KCount(file), 3);
  EXPECT_EQ(engine->KLength(file), format().isam_plus ? 4 : 2);
}

// Damage to one good index, the walk that meets it, and the error it gives.
enum class Walk { kFind, kNext, kCount };

// One row of the damage table. The damage function alters a fresh SmallTree image in place and may
// replace it altogether. The what function is called afterwards with the damaged image, so the
// expected text can use numbers that differ by format, such as the node's capacity.
struct Damage {
  const char* name;
  Walk walk;
  std::string search;  // the KFind key, also before KNext
  std::function<void(IndexImage&)> damage;
  std::function<std::string(const IndexImage&)> what;
  bool isam_plus_only = false;
};

std::string Fixed(std::string what) { return what; }

// Built once, on the first call, and used for both formats. Rows therefore take the format from
// the image they are given, not from the running test.
const std::vector<Damage>& Damages() {
  static const std::vector<Damage> damages = {
      {"EntryLength 0", Walk::kFind, "AAA", [](IndexImage& image) { image.SetEntryLength(0); },
       [](const IndexImage&) { return Fixed("the header's EntryLength 0 is below the 4 bytes of an entry"); }},
      {"EntryLength 3", Walk::kFind, "AAA", [](IndexImage& image) { image.SetEntryLength(3); },
       [](const IndexImage&) { return Fixed("the header's EntryLength 3 is below the 4 bytes of an entry"); }},
      {"EntryLength larger than a node", Walk::kFind, "AAA",
       [](IndexImage& image) {
         // One byte more than the room left after the node header, so not even a single entry
         // fits.
         image.SetEntryLength(image.format().node_size - image.format().node_header + 1);
       },
       [](const IndexImage& image) {
         return "the header's EntryLength " +
                std::to_string(image.format().node_size - image.format().node_header + 1) +
                " does not fit a node of " + std::to_string(image.format().node_size) + " bytes";
       }},
      {"EntryLength without room for the duplicate tag", Walk::kFind, "AAA",
       [](IndexImage& image) {
         // With duplicates an entry needs the two-byte tag and the four-byte record number, six
         // bytes even without a key. Five would pass the plain four-byte minimum, so the check has
         // to take the duplicate setting into account.
         image = IndexImage(image.format(), 3, true);
         image.Leaf(1, 0, {image.EndMarker()});
         image.SetEntryLength(5);
       },
       [](const IndexImage&) { return Fixed("the header's EntryLength 5 is below the 6 bytes of an entry"); }, true},
      {"EntryCount beyond the node", Walk::kFind, "AAA",
       [](IndexImage& image) { image.SetEntryCount(2, image.capacity() + 1); },
       [](const IndexImage& image) {
         return "node 2 holds " + std::to_string(image.capacity() + 1) + " entries, more than the " +
                std::to_string(image.capacity()) + " that fit";
       }},
      {"leaf of 256 entries", Walk::kFind, "AAA",
       [](IndexImage& image) {
         image = IndexImage(image.format(), 2);
         std::vector<Entry> entries;
         // The two-byte keys 0 to 254 and the end marker make 256 entries in rising order. The
         // walk buffer keeps the entry number in one byte, so 255 is the highest it can hold,
         // however many entries fit the node.
         for (int i = 0; i < 255; ++i) entries.push_back({BigEndianBytes(static_cast<std::uint32_t>(i), 2), i + 1});
         entries.push_back(image.EndMarker());
         image.Leaf(1, 0, entries);
       },
       [](const IndexImage&) { return Fixed("node 1 is a leaf of 256 entries, more than the 255 a walk can number"); },
       true},
      {"leaf chain loops (search)", Walk::kFind, "CCC",
       [](IndexImage& image) {
         // Leaves 2 and 3 point at each other and hold no key as high as CCC. Visiting 1, 2, 3 and
         // then 2 again makes four visits, one more than the three nodes of the area, which stops
         // the walk.
         image.Internal(1, {{image.EndKey(), 2}});
         image.Leaf(2, 3, {{"AAA", 1}});
         image.Leaf(3, 2, {{"BBB", 2}});
       },
       [](const IndexImage&) {
         return Fixed("the walk visits more nodes than the 3 of the index: the tree or its leaf chain loops");
       }},
      {"leaf chain loops (count)", Walk::kCount, "",
       [](IndexImage& image) {
         image.Internal(1, {{image.EndKey(), 2}});
         image.Leaf(2, 3, {{"AAA", 1}});
         image.Leaf(3, 2, {{"BBB", 2}});
       },
       [](const IndexImage&) {
         return Fixed("the walk visits more nodes than the 3 of the index: the tree or its leaf chain loops");
       }},
      {"leaf chain loops in a large area (search)", Walk::kFind, "CCC",
       [](IndexImage& image) {
         image.Internal(1, {{image.EndKey(), 2}});
         image.Leaf(2, 3, {{"AAA", 1}});
         image.Leaf(3, 2, {{"BBB", 2}});
         // With a LastRecord of a million the visit limit is too far off to end the loop soon, so
         // the return to a node already visited has to be noticed by itself.
         image.last_record = 1000000;
       },
       [](const IndexImage&) { return Fixed("the walk comes back to node 2: the tree or its leaf chain loops"); }},
      {"leaf chain loops in a large area (count)", Walk::kCount, "",
       [](IndexImage& image) {
         image.Internal(1, {{image.EndKey(), 2}});
         image.Leaf(2, 3, {{"AAA", 1}});
         image.Leaf(3, 2, {{"BBB", 2}});
         image.last_record = 1000000;
       },
       [](const IndexImage&) { return Fixed("the walk comes back to node 2: the tree or its leaf chain loops"); }},
      {"child pointer loops", Walk::kFind, "AAA",
       [](IndexImage& image) { image.Internal(1, {{image.EndKey(), 1}}); },
       [](const IndexImage&) { return Fixed("the walk comes back to node 1: the tree or its leaf chain loops"); }},
      {"deeper than seven levels", Walk::kFind, "AAA",
       [](IndexImage& image) {
         // Seven internal levels and a leaf as the eighth. The path stack of a classic walk buffer
         // takes two bytes a level from byte 18 up to the node at byte 32, which is room for
         // seven.
         for (int n = 1; n <= 7; ++n) image.Internal(n, {{image.EndKey(), n + 1}});
         image.Leaf(8, 0, {image.EndMarker()});
       },
       [](const IndexImage&) { return Fixed("node 8 lies deeper than the 7 levels a walk buffer holds"); }},
      {"internal node below the search key", Walk::kFind, "DDD",
       [](IndexImage& image) { image.Internal(1, {{"CCC", 2}}); },
       [](const IndexImage&) { return Fixed("internal node 1 holds no key as high as the search key"); }},
      {"child pointer 0", Walk::kFind, "AAA",
       [](IndexImage& image) { image.Internal(1, {{"CCC", 0}, {image.EndKey(), 3}}); },
       [](const IndexImage&) { return Fixed("entry 1 of node 1 is node 0, not one of the tree nodes 1 to 3"); }},
      {"leaf chain reaches an internal node (search)", Walk::kFind, "CDD",
       [](IndexImage& image) {
         // The link of leaf 2 leads back up to the root. Node 1 is in range, so checking the
         // number does not catch this; the walk has to look at whether the node it reads is a
         // leaf.
         image.Internal(1, {{"CZZ", 2}, {image.EndKey(), 3}});
         image.Leaf(2, 1, {{"AAA", 1}, {"CCC", 3}});
       },
       [](const IndexImage&) { return Fixed("the leaf chain reaches node 1, which is not a leaf"); }},
      {"leaf chain reaches an internal node (next)", Walk::kNext, "CCC",
       [](IndexImage& image) { image.Leaf(2, 1, {{"AAA", 1}, {"CCC", 3}}); },
       [](const IndexImage&) { return Fixed("the leaf chain reaches node 1, which is not a leaf"); }},
      {"leaf chain reaches an internal node (count)", Walk::kCount, "",
       [](IndexImage& image) { image.Leaf(2, 1, {{"AAA", 1}, {"CCC", 3}}); },
       [](const IndexImage&) { return Fixed("the leaf chain reaches node 1, which is not a leaf"); }},
      {"next leaf beyond LastRecord (next)", Walk::kNext, "CCC",
       [](IndexImage& image) { image.Leaf(2, 9, {{"AAA", 1}, {"CCC", 3}}); },
       [](const IndexImage&) {
         return Fixed("the link of the walk buffer's leaf is node 9, not one of the tree nodes 1 to 3");
       }},
      {"next leaf beyond LastRecord (count)", Walk::kCount, "",
       [](IndexImage& image) { image.Leaf(2, 9, {{"AAA", 1}, {"CCC", 3}}); },
       [](const IndexImage&) { return Fixed("a link of the leaf chain is node 9, not one of the tree nodes 1 to 3"); }},
      {"no end marker", Walk::kCount, "",
       [](IndexImage& image) {
         // KCount takes one entry off its total for the end marker, so a chain without entries
         // would come out as -1. It is reported as damage instead.
         image = IndexImage(image.format(), 3);
         image.Leaf(1, 0, {});
       },
       [](const IndexImage&) { return Fixed("the leaf chain holds no entries, not even the end marker"); }},
  };
  return damages;
}

TEST_P(KeyIndexTest, DamagedIndexEndsTheWalkWithAnError) {
  for (const Damage& d : Damages()) {
    if (d.isam_plus_only && !format().isam_plus) continue;
    SCOPED_TRACE(d.name);
    IndexImage image = SmallTree(format());
    d.damage(image);
    LogicalFileRef file = Open(image);
    std::string buff;
    std::string key = d.search;
    std::int32_t rec = 0;
    const char* source = d.walk == Walk::kFind ? "KFind" : d.walk == Walk::kNext ? "KNext" : "KCount";
    // For KNext the buffer is positioned first, outside the expected error. CCC is found as the
    // last entry of leaf 2, and it is the step after it that meets the bad link.
    if (d.walk == Walk::kNext) engine->KFind(file, buff, key, rec);
    ExpectEngineError(
        [&] {
          if (d.walk == Walk::kCount) {
            engine->KCount(file);
          } else if (d.walk == Walk::kNext) {
            engine->KNext(file, buff, key, rec);
          } else {
            engine->KFind(file, buff, key, rec);
          }
        },
        err::kCorrupt, source, "Index " + file->FileName + ": " + d.what(image));
  }
  // None of these rows may take the message route that KFind has for node numbers beyond
  // LastRecord.
  EXPECT_TRUE(f.front_end.messages.empty());
}

TEST_P(KeyIndexTest, WalkBufferFromTheCallerIsCheckedBeforeUse) {
  IndexImage image = SmallTree(format());
  LogicalFileRef file = Open(image);
  std::string good;
  std::string key = "CCC";
  std::int32_t rec = 0;
  engine->KFind(file, good, key, rec);  // the last entry of leaf 2: the next KNext reads leaf 3
  ASSERT_EQ(rec, 3);
  const std::string size = std::to_string(format().node_size);
  const std::string walk_size = std::to_string(format().node_size + 32);
  // The node starts at byte 32 of the buffer, and its link follows the two bytes of the
  // EntryCount.
  const std::size_t link_low = 32 + 2;

  struct Case {
    const char* name;
    std::function<void(std::string&)> spoil;
    std::string what;
    bool classic_only = false;
  };
  const Case cases[] = {
      {"empty", [](std::string& b) { b.clear(); }, "the walk buffer holds 0 bytes, fewer than the " + walk_size +
                                                       " a walk needs"},
      {"cut short", [](std::string& b) { b.resize(40); },
       "the walk buffer holds 40 bytes, fewer than the " + walk_size + " a walk needs"},
      {"EntryLength garbage", [](std::string& b) { b.replace(0, 2, "\xFF\xFF"); },
       "the walk buffer's EntryLength 65535 does not fit a node of " + size + " bytes"},
      {"EntryLength 0", [](std::string& b) { b.replace(0, 2, std::string(2, '\0')); },
       "the walk buffer's EntryLength 0 is below the 4 bytes of an entry"},
      {"entry number beyond the node", [](std::string& b) { b[16] = 9; },
       "the walk buffer's entry number 9 lies beyond the 2 entries of its node"},
      {"EntryCount garbage", [](std::string& b) { b.replace(32, 2, "\xFF\xFF"); },
       "the walk buffer's node holds 65535 entries, more than the " + std::to_string(image.capacity()) +
           " that fit"},
      {"link to the header",
       [&](std::string& b) {
         b.replace(link_low, 2, std::string(2, '\0'));
         // IsamPlus keeps the link's high byte apart from the low two bytes, so both parts have to
         // be zero for the link to read as node 0, the header.
         if (format().isam_plus) b[32 + 6] = 0;
       },
       "the link of the walk buffer's leaf is node 0, not one of the tree nodes 1 to 3"},
      {"depth 0", [](std::string& b) { b[17] = 0; }, "the walk buffer's depth 0 is outside 1 to 7", true},
      {"depth 8", [](std::string& b) { b[17] = 8; }, "the walk buffer's depth 8 is outside 1 to 7", true},
  };
  for (const Case& c : cases) {
    if (c.classic_only && format().isam_plus) continue;
    SCOPED_TRACE(c.name);
    std::string buff = good;
    c.spoil(buff);
    const std::uint64_t reads = Reads(file);
    ExpectEngineError([&] { engine->KNext(file, buff, key, rec); }, err::kCorrupt, "KNext",
                      "Index " + file->FileName + ": " + c.what);
    // The buffer is checked before the file is touched, so a refused one costs no read.
    EXPECT_EQ(Reads(file), reads);
  }
}

// IsamPlus node numbers have 24 bits: the root's high byte in the header, a
// link's in node byte 7. The nodes lie past 128 MB, in a sparse file.
TEST(KeyIndexIsamPlusTest, NodeNumbersAboveSixteenBits) {
  IndexFixture fixture;
  IndexImage image(kIsamPlus, 3);
  // The three numbers are 65536 plus 1, 2 and 3. If the high byte were dropped anywhere, the walk
  // would go to nodes 1, 2 or 3, where this image has laid out nothing.
  const std::int32_t root = 0x010001;
  const std::int32_t left = 0x010002;
  const std::int32_t right = 0x010003;
  image.Internal(root, {{"CCC", left}, {image.EndKey(), right}});
  image.Leaf(left, right, {{"AAA", 1}, {"CCC", 3}});
  image.Leaf(right, 0, {{"DDD", 4}, image.EndMarker()});
  image.SetRoot(root);
  LogicalFileRef file = fixture.Open(image);

  std::string buff;
  std::string key = "BBB";
  std::int32_t rec = 0;
  fixture.engine->KFind(file, buff, key, rec);
  EXPECT_EQ(rec, -3);
  EXPECT_EQ(key, "CCC");
  fixture.engine->KNext(file, buff, key, rec);
  EXPECT_EQ(key, "DDD");
  EXPECT_EQ(rec, 4);
  fixture.engine->KNext(file, buff, key, rec);
  EXPECT_EQ(rec, 0);
  EXPECT_EQ(fixture.engine->KCount(file), 3);
}

TEST(KeyIndexCompareKeysTest, ComparesByteValuesAndAPrefixIsSmaller) {
  struct Case {
    std::string a;
    std::string b;
    int sign;
  };
  // The byte 0x80 must rank above 0x7F, which fails if bytes are compared as signed char, -128
  // against 127. The zero-byte key is built from a count because a literal holding just a zero
  // byte would turn into an empty string.
  const Case cases[] = {
      {"AB", "AC", -1}, {"AB", "AB", 0}, {"AB", "ABC", -1}, {"ABC", "AB", 1},
      {"", "", 0},      {"", "A", -1},   {"\x80", "\x7F", 1}, {std::string(1, '\0'), "", 1},
  };
  for (const Case& c : cases) {
    const int order = key_index::CompareKeys(c.a, c.b);
    EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.a << " / " << c.b;
  }
}

class KeyIndexFilesTest : public ::testing::Test, public IndexFixture {};

TEST_F(KeyIndexFilesTest, NameThatCannotBeOpenedIsMinusTen) {
  std::string buff;
  std::string key;
  std::int32_t rec = 0;
  // Buff is empty, which KNext refuses for an open file, yet the expected error is the one from
  // LogicalOpen: the name is opened before the buffer is looked at.
  const std::function<void()> calls[] = {
      [&] { engine->KFind("NOSUCH", buff, key, rec); },
      [&] { engine->KNext("NOSUCH", buff, key, rec); },
      [&] { engine->KCount("NOSUCH"); },
      [&] { engine->KLength("NOSUCH"); },
  };
  for (const auto& call : calls) ExpectEngineError(call, err::kNotFound, "LogicalOpen", "File not Found: \"NOSUCH\"");
}

TEST_F(KeyIndexFilesTest, MissingDataFileIsError91) {
  LogicalFileRef file = Open(SmallTree(kClassic));
  std::string buff;
  std::string key = "AAA";
  std::int32_t rec = 0;
  engine->KFind(file, buff, key, rec);
  file->OpenFile = nullptr;
  engine->KNext(file, buff, key, rec);  // inside the leaf: no read, so no error
  EXPECT_EQ(key, "CCC");
  const std::string not_set = "Object variable or With block variable not set";
  // CCC was the last entry of its leaf, so this step needs leaf 3 and meets the missing file. The
  // calls after it need the index header and fail as well.
  ExpectEngineError([&] { engine->KNext(file, buff, key, rec); }, err::kObjectNotSet, "iReadFile", not_set);
  ExpectEngineError([&] { engine->KFind(file, buff, key, rec); }, err::kObjectNotSet, "iReadFile", not_set);
  ExpectEngineError([&] { engine->KCount(file); }, err::kObjectNotSet, "iReadFile", not_set);
  ExpectEngineError([&] { engine->KLength(file); }, err::kObjectNotSet, "iReadFile", not_set);
}

TEST_F(KeyIndexFilesTest, OffsetBeyond32BitsIsOverflow) {
  LogicalFileRef far_area = Open(SmallTree(kClassic));
  far_area->Position = 0x7FFFFF;  // the largest block a directory entry can give
  std::string buff;
  std::string key;
  std::int32_t rec = 0;
  ExpectEngineError([&] { engine->KFind(far_area, buff, key, rec); }, err::kOverflow, far_area->FileName, "Overflow");
  ExpectEngineError([&] { engine->KCount(far_area); }, err::kOverflow, far_area->FileName, "Overflow");
  ExpectEngineError([&] { engine->KLength(far_area); }, err::kOverflow, far_area->FileName, "Overflow");

  IndexImage image(kIsamPlus, 3);
  image.Internal(1, {{image.EndKey(), 1100000}});  // node 1,100,000 lies past 2 GB
  LogicalFileRef far_node = Open(image);
  // Raised above 1,100,000 so that the child passes the range check and the offset calculation is
  // what fails. With a lower LastRecord KFind would show its message instead.
  far_node->LastRecord = 2000000;
  ExpectEngineError([&] { engine->KFind(far_node, buff, key, rec); }, err::kOverflow, far_node->FileName, "Overflow");
}

TEST_F(KeyIndexFilesTest, RecordLengthThatIsNoNodeSize) {
  LogicalFileRef file = Open(SmallTree(kClassic));
  std::string buff;
  std::string key;
  std::int32_t rec = 0;
  file->RecordLength = 10;
  ExpectEngineError([&] { engine->KFind(file, buff, key, rec); }, err::kCorrupt, "KFind",
                    "Index IX01: RecordLength 10 is not the size of an index node");
  file->RecordLength = -5;
  ExpectEngineError([&] { engine->KCount(file); }, err::kCorrupt, "KCount",
                    "Index IX01: RecordLength -5 is not the size of an index node");
  // KCount clears its status text even when it ends in an error, or the front end would go on
  // showing the scan.
  EXPECT_EQ(f.front_end.statuses.back(), "");
}

}  // namespace
}  // namespace kestrel::engine
