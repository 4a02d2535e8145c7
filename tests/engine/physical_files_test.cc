// Physical files: opened once per path, read and written at offsets and in blocks.
#include <gtest/gtest.h>

#include <fstream>

#include "support/engine_fixture.h"

namespace kestrel::engine {
namespace {

class PhysicalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string bytes(2048, '\0');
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
  std::string name = "SMALL";
  OpenFileRef file = engine->OpenFile(name);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(name, "\\\\SRV01\\VALDLNK\\SMALL");
  EXPECT_EQ(file->Path, name);
  EXPECT_EQ(file->Position, 0);
  EXPECT_GE(file->vbFileNumber, 1);

  std::string other_case = "\\\\srv01\\valdlnk\\small";
  EXPECT_EQ(engine->OpenFile(other_case), file);
  EXPECT_EQ(engine->physical().table().Count(), 1);
}

TEST_F(PhysicalFilesTest, MissingFileIsEmptyAndNotRegistered) {
  std::string name = "NOSUCH";
  EXPECT_EQ(engine->OpenFile(name), nullptr);
  std::string folder = "DATA";  // a folder is not a data file
  EXPECT_EQ(engine->OpenFile(folder), nullptr);
  std::string climbing = "\\\\SRV01\\VALDLNK\\..\\VALDLNK\\SMALL";
  EXPECT_EQ(engine->OpenFile(climbing), nullptr);
  EXPECT_EQ(engine->physical().table().Count(), 0);
}

TEST_F(PhysicalFilesTest, BlockReadsAndReadsPastTheEnd) {
  std::string block = engine->BlockReadFile("\\\\SRV01\\VALDLNK\\DATA\\BLOCKS", 3);
  ASSERT_EQ(block.size(), 512u);
  EXPECT_EQ(static_cast<unsigned char>(block[0]), 1536 % 251);
  EXPECT_EQ(static_cast<unsigned char>(block[511]), 2047 % 251);

  std::string small = engine->BlockReadFile("SMALL", 0);
  ASSERT_EQ(small.size(), 512u);
  EXPECT_EQ(small.substr(0, 100), std::string(100, 'x'));
  EXPECT_EQ(small.substr(100), std::string(412, ' '));

  EXPECT_EQ(engine->ReadFile("SMALL", 10, 95), "xxxxx     ");
}

TEST_F(PhysicalFilesTest, WritesAtOffsetsAndAtTheStoredPosition) {
  std::string name = "SMALL";
  OpenFileRef file = engine->OpenFile(name);
  bool orb = true;
  engine->WriteFile(file, "AB", 10, &orb);
  EXPECT_FALSE(orb);
  EXPECT_EQ(file->Position, 10);
  engine->WriteFile(file, "CD", -1);  // the stored Position, not advanced by the write
  EXPECT_EQ(Contents("SMALL").substr(8, 6), "xxCDxx");

  engine->BlockWriteFile(file, 1, std::string(600, 'B'));
  std::string after = Contents("SMALL");
  ASSERT_EQ(after.size(), 1112u);
  EXPECT_EQ(after.substr(512), std::string(600, 'B'));
  EXPECT_EQ(after.substr(100, 412), std::string(412, '\0'));
}

TEST_F(PhysicalFilesTest, OrbIsSetToFalseOnReads) {
  bool orb = true;
  engine->ReadFile("SMALL", 1, 0, &orb);
  EXPECT_FALSE(orb);
}

TEST_F(PhysicalFilesTest, WriteWithoutAFileIsUndefined) {
  try {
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
  EXPECT_FALSE(first->is_open());
  EXPECT_EQ(engine->physical().table().Count(), 0);
  EXPECT_THROW(engine->ReadFile(first, 1, 0), EngineError);

  OpenFileRef second = engine->OpenFile(name);
  ASSERT_NE(second, nullptr);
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
  EXPECT_EQ(opened, 255);
  std::string again = "\\\\SRV01\\VALDLNK\\MANY\\F0";
  EXPECT_NE(engine->OpenFile(again), nullptr);  // an open path is still found
}

TEST_F(PhysicalFilesTest, DestroyingTheEngineClosesEveryFile) {
  std::string name = "SMALL";
  OpenFileRef file = engine->OpenFile(name);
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
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  f.writer.WriteShareFile("DATA:RA01DB", bytes);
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
  for (std::int64_t o : {150000, 20, 199990, 65530, 65536, 131000, 3}) reads.push_back({&first, o, 150});
  reads.push_back({&second, 4900, 150});  // past the end of the smaller file: spaces
  reads.push_back({&first, 4900, 150});   // the same offset in the other file
  reads.push_back({&second, 0, 4000});

  ReadAhead window;
  for (const Read& r : reads) {
    std::string direct(r.size, '?'), ahead(r.size, '?');
    engine->physical().ReadInto(*r.file, direct, r.offset);
    window.Read(engine->physical(), *r.file, ahead, r.offset);
    ASSERT_EQ(ahead, direct) << "offset " << r.offset << " of " << (*r.file)->Path;
  }

  // 1327 forward reads of 150 bytes through 64 KiB windows: a handful of reads.
  ReadAhead fresh;
  const std::uint64_t before = first->reads();
  std::string record(150, ' ');
  for (std::int64_t o = 0; o < 199000; o += 150) fresh.Read(engine->physical(), first, record, o);
  EXPECT_LE(first->reads() - before, 5u);
}

}  // namespace
}  // namespace kestrel::engine
