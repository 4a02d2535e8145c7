// Indexes written by the forge walked through the engine: every key and record
// number in order, forward and (classic) backward, and KCount. The key count
// defaults to a size that keeps the suite fast; KESTREL_LARGE_INDEX_KEYS sets
// it (1000000 for the full run).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "forge/data_file_writer.h"
#include "forge/index_writer.h"
#include "support/engine_fixture.h"

namespace kestrel::engine {
namespace {

struct Shape {
  const char* name;
  forge::IndexFormat format;
  std::int32_t key_length;
  bool duplicates;
  std::int64_t default_keys;
  int depth;  // expected with full nodes at the default count
};

std::int64_t KeyCount(const Shape& shape) {
  if (const char* large = std::getenv("KESTREL_LARGE_INDEX_KEYS")) return std::atoll(large);
  return shape.default_keys;
}

// Key i: 4 bytes of i / (duplicates ? 3 : 1), big-endian, padded to the key length.
std::string KeyOf(std::int64_t i, const Shape& shape) {
  std::int64_t v = shape.duplicates ? i / 3 : i;
  std::string key(static_cast<std::size_t>(shape.key_length), '\0');
  for (int b = 0; b < 4; ++b) key[static_cast<std::size_t>(b)] = static_cast<char>((v >> (24 - 8 * b)) & 0xFF);
  return key;
}

class IndexRoundTrip : public ::testing::TestWithParam<Shape> {};

TEST_P(IndexRoundTrip, WalksEveryKeyInOrder) {
  const Shape& shape = GetParam();
  const std::int64_t n = KeyCount(shape);
  testing::EngineFixture f;
  forge::IndexOptions options;
  options.format = shape.format;
  options.key_length = shape.key_length;
  options.duplicate_keys = shape.duplicates;
  forge::IndexWriter writer(options);
  writer.Reserve(n);
  for (std::int64_t i = 0; i < n; ++i) writer.Add(KeyOf(i, shape), static_cast<std::int32_t>(i + 1));
  forge::BuiltIndex built = writer.Finish();
  forge::DataFileWriter data("DATA:IX01DR", "LIVE");
  data.AddIndexFile({"BIGIDX", 'I', 0, 0}, built);
  forge::WriteShare(f.writer, {&data});
  if (!std::getenv("KESTREL_LARGE_INDEX_KEYS")) {
    EXPECT_EQ(built.depth, shape.depth);
  }
  auto engine = f.Start();
  LogicalFileRef file = engine->LogicalOpen("BIGIDX");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->IsamPlus, shape.format == forge::IndexFormat::kIsamPlus);

  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(engine->KCount(file), n);

  std::string buffer, key;
  std::int32_t rec = 0;
  engine->KFind(file, buffer, key, rec);
  std::int64_t seen = 0;
  // The empty key is lengthened with zero bytes: key 0 is an exact hit.
  while (rec != 0) {
    ASSERT_LT(seen, n);
    ASSERT_EQ(rec, seen + 1) << "entry " << seen;
    ASSERT_EQ(key.substr(0, 4), KeyOf(seen, shape).substr(0, 4)) << "entry " << seen;
    ++seen;
    engine->KNext(file, buffer, key, rec);
  }
  EXPECT_EQ(seen, n);

  if (shape.format == forge::IndexFormat::kClassic) {
    engine->KLast(file, buffer, key, rec);
    std::int64_t back = n;
    while (rec != 0) {
      ASSERT_GT(back, 0);
      ASSERT_EQ(rec, back) << "entry " << back;
      --back;
      engine->KPrev(file, buffer, key, rec);
    }
    EXPECT_EQ(back, 0);
  }
  auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ::testing::Test::RecordProperty("walk_seconds", std::to_string(seconds));
  std::printf("%s: %lld keys, depth %d, KCount + forward%s walk in %.2f s\n", shape.name, static_cast<long long>(n),
              built.depth, shape.format == forge::IndexFormat::kClassic ? " + backward" : "", seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, IndexRoundTrip,
    ::testing::Values(Shape{"Classic", forge::IndexFormat::kClassic, 4, false, 60000, 3},
                      Shape{"IsamPlus", forge::IndexFormat::kIsamPlus, 4, false, 200000, 3},
                      Shape{"IsamPlusDuplicates", forge::IndexFormat::kIsamPlus, 6, true, 100000, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::engine
