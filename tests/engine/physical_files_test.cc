// Physical files: opened once per path, read and written at offsets and in blocks.
#include <fcntl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <span>

#include <fstream>

#include "engine/record_batch.h"
#include "support/engine_error.h"
#include "support/engine_fixture.h"

namespace kestrel::engine {
namespace {

// Exercises the engine's handling of share files from completing a name to closing the file.
// OpenFile yields a shared object kept in a table by path; reads and writes then take that object
// or a name, and closing removes it from the table. The fixture writes a patterned file and a
// 100-byte one before it starts the engine, and Contents reads from disk around the engine to show
// what a write left behind. Later tests compare the read-ahead window with direct reads, and look
// at descriptors and symbolic links to check when a file is opened for writing and which paths are
// refused.
class PhysicalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bytes(2048, '\0');
    // 251 does not divide 512, so each of the four blocks starts with a different value and a read
    // from the wrong block shows: block 3 starts with 1536 % 251 = 30.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i % 251);
    f.writer.WriteShareFile("DATA:BLOCKS", bytes);
    f.writer.WriteShareFile("SMALL", std::string(100, 'x'));
    engine = f.Start();
  }
  std::string Contents(const std::string& share_path) {
    std::ifstream in(f.writer.SharePath(share_path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  testing::EngineFixture f;
  std::unique_ptr<cBusinessBasic> engine;
};

TEST_F(PhysicalFilesTest, BareNameIsCompletedAndOpenedOnce) {
  // A variable, not a literal, because OpenFile writes the completed path back into its argument.
  std::string name = "SMALL";
  OpenFileRef file = engine->OpenFile(name);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(name, "\\\\SRV01\\VALDLNK\\SMALL");
  EXPECT_EQ(file->Path, name);
  EXPECT_EQ(file->Position, 0);
  EXPECT_GE(file->vbFileNumber, 1);

  std::string other_case = "\\\\srv01\\valdlnk\\small";
  // Paths are compared without case, so the second spelling yields the same object and no second
  // table entry.
  EXPECT_EQ(engine->OpenFile(other_case), file);
  EXPECT_EQ(engine->physical().table().Count(), 1);
}

TEST_F(PhysicalFilesTest, MissingFileIsEmptyAndNotRegistered) {
  std::string name = "NOSUCH";
  EXPECT_EQ(engine->OpenFile(name), nullptr);
  std::string folder = "DATA";  // a folder is not a data file
  EXPECT_EQ(engine->OpenFile(folder), nullptr);
  // On paper this path comes back to SMALL, which exists; it is still refused.
  std::string climbing = "\\\\SRV01\\VALDLNK\\..\\VALDLNK\\SMALL";
  EXPECT_EQ(engine->OpenFile(climbing), nullptr);
  EXPECT_EQ(engine->physical().table().Count(), 0);
}

TEST_F(PhysicalFilesTest, BlockReadsAndReadsPastTheEnd) {
  std::string block = engine->BlockReadFile("\\\\SRV01\\VALDLNK\\DATA\\BLOCKS", 3);
  ASSERT_EQ(block.size(), 512u);
  EXPECT_EQ(static_cast<unsigned char>(block[0]), 1536 % 251);
  EXPECT_EQ(static_cast<unsigned char>(block[511]), 2047 % 251);

  // Only 100 bytes exist, so the other 412 are filled with spaces and the block keeps its full
  // size.
  std::string small = engine->BlockReadFile("SMALL", 0);
  ASSERT_EQ(small.size(), 512u);
  EXPECT_EQ(small.substr(0, 100), std::string(100, 'x'));
  EXPECT_EQ(small.substr(100), std::string(412, ' '));

  // Bytes 95 to 99 exist; the other five of the ten asked for come back as spaces.
  EXPECT_EQ(engine->ReadFile("SMALL", 10, 95), "xxxxx     ");
}

TEST(FileOffset32, OffsetsMustFit32BitSignedArithmetic) {
  // 64 bits wide, so that kMax + 1 below is a real value and does not overflow in the test itself.
  constexpr std::int64_t kMax = 2147483647;
  EXPECT_EQ(FileOffset32(kMax, "test"), kMax);
  EXPECT_EQ(FileOffset32(-kMax - 1, "test"), -kMax - 1);
  // The second argument becomes the source of the error, so callers pass their own name.
  EXPECT_EQ(testing::ErrorOf([] { FileOffset32(kMax + 1, "BlockReadFile"); }),
            (testing::ErrorParts{6, "BlockReadFile", "Overflow"}));
  EXPECT_EQ(testing::ErrorOf([] { FileOffset32(-kMax - 2, "test"); }).number, 6);
}

TEST_F(PhysicalFilesTest, BlockNumbersPastTheLast32BitBlockOverflow) {
  EXPECT_EQ(testing::ErrorOf([&] { engine->BlockReadFile("SMALL", 4194304); }),  // 4194304 * 512 = 2^31
            (testing::ErrorParts{6, "BlockReadFile", "Overflow"}));
  // -4194305 * 512 is 512 below the lowest 32-bit value. Block -4194304 would land exactly on it.
  EXPECT_EQ(testing::ErrorOf([&] { engine->BlockWriteFile("SMALL", -4194305, "x"); }).number, 6);
}

TEST_F(PhysicalFilesTest, WritesAtOffsetsAndAtTheStoredPosition) {
  std::string name = "SMALL";
  OpenFileRef file = engine->OpenFile(name);
  bool orb = true;
  // The write stores its offset in Position and leaves it there: 10 afterwards, not 12.
  engine->WriteFile(file, "AB", 10, &orb);
  EXPECT_FALSE(orb);
  EXPECT_EQ(file->Position, 10);
  // -1 stands for the stored Position, so CD lands on top of AB.
  engine->WriteFile(file, "CD", -1);  // the stored Position, not advanced by the write
  EXPECT_EQ(Contents("SMALL").substr(8, 6), "xxCDxx");

  // The data may be longer than a block: 600 bytes from byte 512 make the file 1112 long.
  engine->BlockWriteFile(file, 1, std::string(600, 'B'));
  std::string after = Contents("SMALL");
  ASSERT_EQ(after.size(), 1112u);
  EXPECT_EQ(after.substr(512), std::string(600, 'B'));
  // The gap between the old end and the write holds zero bytes in the file, unlike a read past the
  // end, which gives spaces.
  EXPECT_EQ(after.substr(100, 412), std::string(412, '\0'));
}

TEST_F(PhysicalFilesTest, OrbIsSetToFalseOnReads) {
  bool orb = true;
  engine->ReadFile("SMALL", 1, 0, &orb);
  EXPECT_FALSE(orb);
}

TEST_F(PhysicalFilesTest, WriteWithoutAFileIsUndefined) {
  try {
    // An empty reference gives -10 on writing but 91 on reading, so a handler for one does not
    // cover the other.
    engine->WriteFile(OpenFileRef(), "x", 0);
    FAIL();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), -10);
    EXPECT_EQ(e.source(), "iwriteFile");
    EXPECT_EQ(e.description(), "OpenFile parameter is undefined");
  }
  try {
    engine->ReadFile(OpenFileRef(), 1, 0);
    FAIL();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), 91);
  }
}

TEST_F(PhysicalFilesTest, CloseAndReopenGivesAFreshFile) {
  std::string name = "SMALL";
  OpenFileRef first = engine->OpenFile(name);
  engine->CloseFile(first);
  // The test's reference keeps the object alive after the close, but it is no longer usable for
  // reading.
  EXPECT_FALSE(first->is_open());
  EXPECT_EQ(engine->physical().table().Count(), 0);
  EXPECT_THROW(engine->ReadFile(first, 1, 0), EngineError);

  OpenFileRef second = engine->OpenFile(name);
  ASSERT_NE(second, nullptr);
  // Reopening makes a new object and does not revive the closed one; holders of the old reference
  // must fetch the new one.
  EXPECT_NE(second, first);
  EXPECT_EQ(engine->ReadFile(second, 1, 0), "x");

  engine->CloseFile("SMALL");  // by name
  EXPECT_EQ(engine->physical().table().Count(), 0);
}

TEST_F(PhysicalFilesTest, AtMost255FilesAreOpen) {
  for (int i = 0; i < 256; ++i) f.writer.WriteShareFile("MANY:F" + std::to_string(i), "x");
  int opened = 0;
  for (int i = 0; i < 256; ++i) {
    std::string name = "\\\\SRV01\\VALDLNK\\MANY\\F" + std::to_string(i);
    if (engine->OpenFile(name)) ++opened;
  }
  // The 256th open returns an empty reference and throws nothing.
  EXPECT_EQ(opened, 255);
  std::string again = "\\\\SRV01\\VALDLNK\\MANY\\F0";
  EXPECT_NE(engine->OpenFile(again), nullptr);  // an open path is still found
}

TEST_F(PhysicalFilesTest, DestroyingTheEngineClosesEveryFile) {
  std::string name = "SMALL";
  OpenFileRef file = engine->OpenFile(name);
  // The test still holds a reference, so the file is closed by the engine's destruction and not by
  // the last reference going away.
  engine.reset();
  EXPECT_FALSE(file->is_open());
}

}  // namespace
}  // namespace kestrel::engine

namespace kestrel::engine {
namespace {

// The read-ahead window gives the bytes a direct read gives, whatever the
// order of the reads, and saves reads only when they go forwards.
TEST(ReadAhead, GivesWhatADirectReadGivesInAnyOrder) {
  testing::EngineFixture f;
  std::string bytes(200000, '\0');
  // 7 * i alone repeats every 256 bytes. The i / 251 term shifts the pattern, so bytes 65536 apart
  // differ and a window placed wrongly cannot pass.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  f.writer.WriteShareFile("DATA:RA01DB", bytes);
  // Equal to the first file up to byte 5000, so only reads that reach beyond it tell the two
  // apart.
  f.writer.WriteShareFile("DATA:RA02DB", bytes.substr(0, 5000));
  auto engine = f.Start();
  std::string first_name = "\\\\SRV01\\VALDLNK\\DATA\\RA01DB", second_name = "\\\\SRV01\\VALDLNK\\DATA\\RA02DB";
  OpenFileRef first = engine->OpenFile(first_name), second = engine->OpenFile(second_name);
  ASSERT_TRUE(first && second);

  struct Read {
    const OpenFileRef* file;
    std::int64_t offset;
    std::size_t size;
  };
  std::vector<Read> reads;
  for (std::int64_t o = 0; o < 199000; o += 150) reads.push_back({&first, o, 150});  // forwards
  // Jumps back and forth, a read across byte 65536, and one at 199990 where 10 bytes exist and 140
  // must be spaces.
  for (std::int64_t o : {150000, 20, 199990, 65530, 65536, 131000, 3}) reads.push_back({&first, o, 150});
  reads.push_back({&second, 4900, 150});  // past the end of the smaller file: spaces
  // The last 50 bytes differ from the read before: data here, spaces there. A window that
  // remembered the offset but not the file would fail.
  reads.push_back({&first, 4900, 150});   // the same offset in the other file
  reads.push_back({&second, 0, 4000});

  ReadAhead window;
  for (const Read& r : reads) {
    // Filled with '?' so that bytes a read leaves unset do not look like padding.
    std::string direct(r.size, '?'), ahead(r.size, '?');
    engine->physical().ReadInto(*r.file, direct, r.offset);
    window.Read(engine->physical(), *r.file, ahead, r.offset);
    ASSERT_EQ(ahead, direct) << "offset " << r.offset << " of " << (*r.file)->Path;
  }

  // 1327 forward reads of 150 bytes through 64 KiB windows: a handful of reads.
  ReadAhead fresh;
  // The direct reads above also went through this file, so only the difference counts.
  const std::uint64_t before = first->reads();
  std::string record(150, ' ');
  for (std::int64_t o = 0; o < 199000; o += 150) fresh.Read(engine->physical(), first, record, o);
  // The 199050 bytes asked for need at least four windows of 65536; the bound leaves room for one
  // more.
  EXPECT_LE(first->reads() - before, 5u);
}

// Records in an order that is not the file's (a key order): a file of up to
// 1 MiB is read once, whole, whatever the order; in a larger one a record far
// from the one before is read alone, never with the 64 KiB after it.
TEST(ReadAhead, RecordsInAnyOrderCostOneReadOfASmallFileAndNoWindowElsewhere) {
  testing::EngineFixture f;
  constexpr std::int64_t kRecord = 100, kRecords = 10000;
  std::string small(static_cast<std::size_t>(kRecord * kRecords), '\0');
  for (std::size_t i = 0; i < small.size(); ++i) small[i] = static_cast<char>(i % 253);
  f.writer.WriteShareFile("DATA:RA03DB", small);
  f.writer.WriteShareFile("DATA:RA04DB", std::string(3 * 1024 * 1024, 'a'));
  auto engine = f.Start();
  std::string small_name = "\\\\SRV01\\VALDLNK\\DATA\\RA03DB", large_name = "\\\\SRV01\\VALDLNK\\DATA\\RA04DB";
  OpenFileRef small_file = engine->OpenFile(small_name), large_file = engine->OpenFile(large_name);
  ASSERT_TRUE(small_file && large_file);

  std::vector<std::int64_t> order(kRecords);
  for (std::int64_t i = 0; i < kRecords; ++i) order[static_cast<std::size_t>(i)] = (i * 7919) % kRecords;
  ReadAhead window;
  std::string record(kRecord, ' ');
  const std::uint64_t before = small_file->reads();
  for (std::int64_t r : order) {
    window.Read(engine->physical(), small_file, record, r * kRecord);
    ASSERT_EQ(record, small.substr(static_cast<std::size_t>(r * kRecord), kRecord)) << r;
  }
  EXPECT_EQ(small_file->reads() - before, 1u);

  // Reads 20 KB apart are each read alone: a window taken at the second
  // would still hold the bytes that are changed after it.
  ReadAhead large;
  std::string part(kRecord, ' ');
  large.Read(engine->physical(), large_file, part, 2'000'000);
  large.Read(engine->physical(), large_file, part, 1'000'000);
  large.Read(engine->physical(), large_file, part, 1'020'000);
  {
    std::FILE* out = std::fopen(f.writer.SharePath("DATA:RA04DB").c_str(), "r+b");
    ASSERT_NE(out, nullptr);
    std::fseek(out, 1'000'000 + 30'000, SEEK_SET);
    std::fputs("CHANGED", out);
    std::fclose(out);
  }
  std::string changed(7, ' ');
  large.Read(engine->physical(), large_file, changed, 1'000'000 + 30'000);
  EXPECT_EQ(changed, "CHANGED");
}

// Hands out the same block of memory at every allocation, as an allocator
// that reuses a freed block at once does: the file opened next stands where
// the one closed before stood.
template <class T>
struct OneSlot {
  using value_type = T;
  explicit OneSlot(std::span<std::byte> slot) : slot(slot) {}
  template <class U>
  OneSlot(const OneSlot<U>& other) : slot(other.slot) {}
  T* allocate(std::size_t n) {
    if (n * sizeof(T) > slot.size()) throw std::bad_alloc();
    return reinterpret_cast<T*>(slot.data());
  }
  void deallocate(T*, std::size_t) {}
  bool operator==(const OneSlot&) const = default;
  std::span<std::byte> slot;
};

// A window read from one file, that file closed and another opened at the
// same address: the window gives the new file's bytes, for a file read whole
// and for one read through a 64 KiB window.
TEST(ReadAhead, AFileOpenedWhereAClosedOneStoodIsReadAfresh) {
  for (std::size_t size : {std::size_t{5000}, std::size_t{2 * 1024 * 1024}}) {
    testing::EngineFixture f;
    f.writer.WriteShareFile("DATA:RA05DB", std::string(size, 'a'));
    f.writer.WriteShareFile("DATA:RA06DB", std::string(size, 'b'));
    auto engine = f.Start();
    alignas(std::max_align_t) std::array<std::byte, 512> slot;
    auto open = [&](const char* name) {
      const int fd = ::open(f.writer.SharePath(std::string("DATA:") + name).c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_GE(fd, 0) << name;
      return std::allocate_shared<cOpenFile>(OneSlot<cOpenFile>(slot), 1,
                                             std::string("\\\\SRV01\\VALDLNK\\DATA\\") + name, 0, fd);
    };
    ReadAhead window;
    std::string record(100, ' ');
    const cOpenFile* first_address = nullptr;
    {
      OpenFileRef first = open("RA05DB");
      first_address = first.get();
      window.Read(engine->physical(), first, record, 0);
      window.Read(engine->physical(), first, record, 100);  // forwards: the window is filled
      ASSERT_EQ(record, std::string(100, 'a')) << size;
      first->Close();
    }
    OpenFileRef second = open("RA06DB");
    ASSERT_EQ(second.get(), first_address);
    window.Read(engine->physical(), second, record, 200);
    EXPECT_EQ(record, std::string(100, 'b')) << size;
  }
}

// Records asked for in any order are read in file order: records at most a
// page apart share a read (of at most RecordBatch::kRun bytes), and each comes
// back in the place it was asked for, past the end of the file as spaces.
TEST(RecordBatchTest, RecordsInAnyOrderAreReadInStretchesOfTheFile) {
  testing::EngineFixture f;
  constexpr std::int64_t kSize = 3 * 1024 * 1024;
  std::string bytes(static_cast<std::size_t>(kSize), '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 31 + i / 251) % 256);
  f.writer.WriteShareFile("DATA:RB01DB", bytes);
  auto engine = f.Start();
  std::string name = "\\\\SRV01\\VALDLNK\\DATA\\RB01DB";
  OpenFileRef file = engine->OpenFile(name);
  ASSERT_TRUE(file);
  constexpr std::size_t kLength = 100;
  auto spaced = [](std::int64_t from, std::int64_t step, std::int64_t to) {
    std::vector<std::int64_t> positions;
    for (std::int64_t p = from; p < to; p += step) positions.push_back(p);
    std::reverse(positions.begin(), positions.end());
    return positions;
  };
  struct Case {
    const char* what;
    std::vector<std::int64_t> positions;
    std::uint64_t reads;
  } cases[] = {
      {"a gap of a page is read through, a longer one is not",
       {2'000'000, 100, 0, 100, 200 + RecordBatch::kJoin, 10'000}, 3},
      {"the last record runs past the end of the file", {kSize - 50, 5}, 2},
      {"a stretch longer than a run is cut", spaced(0, 4000, 300'000), 2},
      {"nothing asked, nothing read", {}, 0},
  };
  RecordBatch batch;
  for (const Case& c : cases) {
    const std::uint64_t before = file->reads();
    batch.Read(engine->physical(), file, c.positions, kLength);
    EXPECT_EQ(file->reads() - before, c.reads) << c.what;
    ASSERT_EQ(batch.size(), c.positions.size()) << c.what;
    for (std::size_t i = 0; i < c.positions.size(); ++i) {
      std::string expected = bytes.substr(static_cast<std::size_t>(std::min(c.positions[i], kSize)), kLength);
      expected.resize(kLength, ' ');
      ASSERT_EQ(batch.Record(i), expected) << c.what << ": record " << i;
    }
    // Planned, then read a run at a time: one read per step, the same records.
    RecordBatch stepped;
    stepped.Plan(c.positions, kLength);
    const std::uint64_t planned = file->reads();
    std::uint64_t steps = 0;
    while (!stepped.done()) {
      stepped.ReadRuns(engine->physical(), file, 1);
      ASSERT_EQ(file->reads() - planned, ++steps) << c.what;
    }
    EXPECT_EQ(steps, c.reads) << c.what;
    for (std::size_t i = 0; i < c.positions.size(); ++i) ASSERT_EQ(stepped.Record(i), batch.Record(i)) << c.what;
  }

  // An offset no read can take (beyond 32 bits) is the read's error, thrown
  // after the records before it in file order; the batch is left empty.
  const std::vector<std::int64_t> beyond = {std::int64_t{5} << 30, 0};
  EXPECT_THROW(batch.Read(engine->physical(), file, beyond, kLength), EngineError);
  EXPECT_EQ(batch.size(), 0u);
}

}  // namespace
}  // namespace kestrel::engine

namespace kestrel::engine {
namespace {

namespace fs = std::filesystem;

// The access mode of descriptor `fd` as the kernel shows it (O_RDONLY, O_RDWR).
int AccessMode(int fd) {
  std::ifstream info("/proc/self/fdinfo/" + std::to_string(fd));
  std::string key;
  std::string flags;
  while (info >> key) {
    // The kernel prints the flags in octal, hence base 8. The mask drops all but the access mode.
    if (key == "flags:" && info >> flags) return static_cast<int>(std::stoul(flags, nullptr, 8)) & O_ACCMODE;
  }
  // Differs from every real mode, since O_RDONLY is 0.
  return -1;
}

// Reading never opens a share file for writing; the first write reopens it
// read-write at the same descriptor. (Tests run as root, for whom mode 0444
// does not stop a write, so the descriptor's own mode is what is checked.)
TEST_F(PhysicalFilesTest, FilesOpenReadOnlyUntilTheFirstWrite) {
  fs::permissions(f.writer.SharePath("SMALL"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  std::string name = "SMALL";
  OpenFileRef file = engine->OpenFile(name);
  ASSERT_NE(file, nullptr);
  // Kept from before the write, to show that the reopened file has the same number.
  const int fd = file->descriptor();
  EXPECT_EQ(AccessMode(fd), O_RDONLY);
  EXPECT_EQ(engine->ReadFile(file, 2, 0), "xx");
  EXPECT_EQ(engine->BlockReadFile("SMALL", 0).substr(0, 3), "xxx");
  EXPECT_EQ(AccessMode(fd), O_RDONLY);

  engine->WriteFile(file, "AB", 0);
  EXPECT_EQ(file->descriptor(), fd);
  EXPECT_EQ(AccessMode(fd), O_RDWR);
  EXPECT_EQ(engine->ReadFile(file, 3, 0), "ABx");
  engine->BlockWriteFile(file, 0, "CD");  // already read-write
  EXPECT_EQ(Contents("SMALL").substr(0, 3), "CDx");
}

// A write goes to the file that was opened, or nowhere: when its path names
// another file by now, or leads out of the share, the write is refused.
TEST_F(PhysicalFilesTest, WriteIsRefusedWhenThePathNoLongerNamesTheOpenedFile) {
  const fs::path outside = f.dir.path() / "outside";
  forge::WriteBytes(outside, "outside");
  // The first round puts a new file at the path, the second a link out of the share.
  for (bool by_link : {false, true}) {
    std::string name = "SMALL";
    OpenFileRef file = engine->OpenFile(name);
    ASSERT_NE(file, nullptr);
    const fs::path local = f.writer.SharePath("SMALL");
    // Removing the name does not end the opened file; its descriptor still refers to the old one.
    fs::remove(local);
    if (by_link) {
      fs::create_symlink(outside, local);
    } else {
      forge::WriteBytes(local, "newcomer");
    }
    testing::ErrorParts error = testing::ErrorOf([&] { engine->WriteFile(file, "AB", 0); });
    EXPECT_EQ(error.number, 75) << error;
    EXPECT_EQ(error.source, "iwriteFile");
    EXPECT_NE(error.description.find(by_link ? "leads out of its share" : "names another file"), std::string::npos)
        << error;
    // The refusal comes before the reopening, so the descriptor is still read-only.
    EXPECT_EQ(AccessMode(file->descriptor()), O_RDONLY);
    // In the second round this reads through the link, which shows that the target outside was not
    // touched.
    EXPECT_EQ(Contents("SMALL"), by_link ? "outside" : "newcomer");
    // Without the close the next OpenFile would return this object from the table, still tied to
    // the removed file.
    engine->CloseFile(file);
    fs::remove(local);
    forge::WriteBytes(local, std::string(100, 'x'));
  }
}

TEST_F(PhysicalFilesTest, LinksOutOfTheShareAreNotOpenedAndSayWhy) {
  forge::WriteBytes(f.dir.path() / "elsewhere" / "BLOCKS", "secret");
  fs::create_symlink(f.dir.path() / "elsewhere" / "BLOCKS", f.writer.SharePath("OUT"));
  // Here a folder on the way is the link, not the file itself.
  fs::create_symlink(f.dir.path() / "elsewhere", f.writer.SharePath("FAR"));
  struct Case {
    std::string name;
    std::string why;  // empty: no reason needed
  };
  for (const Case& c : std::vector<Case>{
           {"\\\\SRV01\\VALDLNK\\OUT", "Path \"\\\\SRV01\\VALDLNK\\OUT\" leads out of its share to "},
           {"\\\\SRV01\\VALDLNK\\FAR\\BLOCKS", "Path \"\\\\SRV01\\VALDLNK\\FAR\\BLOCKS\" leads out of its share to "},
           {"\\\\SRV01\\VALDLNK\\DATA", "\\\\SRV01\\VALDLNK\\DATA: a folder, not a regular file"},
           {"\\\\SRV01\\VALDLNK\\NOSUCH", ""}}) {
    std::string name = c.name;
    EXPECT_EQ(engine->OpenFile(name), nullptr) << c.name;
    const std::string why = engine->physical().WhyNotOpened(c.name);
    // With a reason, only its start is compared, as the rest is a path that varies by machine.
    // Without one, the whole text must be empty.
    EXPECT_EQ(why.substr(0, c.why.empty() ? std::string::npos : c.why.size()), c.why);
  }
  EXPECT_EQ(engine->physical().table().Count(), 0);

  // A link that stays inside the share opens what it points to.
  fs::create_symlink("DATA/BLOCKS", f.writer.SharePath("IN"));
  std::string inside = "IN";
  OpenFileRef file = engine->OpenFile(inside);
  ASSERT_NE(file, nullptr);
  // The explicit length is needed because the expected bytes begin with a zero.
  EXPECT_EQ(engine->ReadFile(file, 3, 0), std::string("\0\1\2", 3));
}

}  // namespace
}  // namespace kestrel::engine
