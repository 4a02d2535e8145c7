// The key read-ahead gives the same keys, records and error positions as a
// plain walk (KFind, then KNext and LreadFile one entry at a time), whatever
// the batch sizes, wherever the table ends and wherever an error comes.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/key_index.h"
#include "export/key_read_ahead.h"
#include "export/rejects.h"
#include "forge/data_file_writer.h"
#include "forge/index_writer.h"
#include "support/engine_error.h"
#include "support/engine_fixture.h"

namespace kestrel::exporter {
namespace {

using kestrel::testing::ErrorParts;

// The table: key index RAIDX (key i is 10 * (i + 1), 4 bytes), data slot 2
// RADATA and slot 4 RAMORE in a data file too large to be read whole (so they
// are read in batches), slot 3 RASMALL in a small one of its own (read alone).
// Entry i points at record 1 + kStride * p(i), p shuffling the entries, so
// that no two records of a walk are read in one run.
constexpr std::int32_t kMaxKeys = 100;
constexpr std::int32_t kStride = 128;
constexpr std::int32_t kDataLength = 100, kSmallLength = 8, kMoreLength = 50;
constexpr std::int32_t kDataLast = kStride * kMaxKeys + 1;  // 1.3 MB
constexpr std::int32_t kMoreLast = 25000;                   // 1.25 MB
constexpr std::size_t kSmallSlot = kFirstDataSlot + 1;
constexpr std::size_t kLastUsedSlot = kFirstDataSlot + 2;

enum class Damage {
  kNone,
  kLeafLink,      // the link of leaf `at` names no node: KNext fails at the first entry after it
  kRecordNumber,  // entry `at` points past RADATA's last record
  kDataRead,      // RADATA's directory entry moves its records across 2 GB: entry `at`'s is the first past it
};

struct Case {
  const char* what;
  KeyReadAhead::Limits limits;
  int keys;
  int leaf = 0;  // entries per leaf; 0: as many as fit
  Damage damage = Damage::kNone;
  int at = 0;
  int start = 0;        // the entry KFind finds
  int last = -1;        // the slice's last entry; -1: none
  int error_after = -1; // the entries before the error, as the fixture means it; -1: none
};

std::string KeyOf(int i) {
  const auto n = static_cast<std::uint32_t>(10 * (i + 1));
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

// A damaged read leaves the records in key order, so that the entries before
// `at` lie below the first record that cannot be read.
std::int32_t RecordOf(const Case& c, int i) {
  const int place = c.damage == Damage::kDataRead ? i : (i * 37) % c.keys;
  return 1 + kStride * place;
}

struct Entry {
  std::string key;
  std::int32_t record = 0;
  std::vector<std::string> records;  // per data slot, from the first
  friend bool operator==(const Entry&, const Entry&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Entry& e) { return os << Hex(e.key) << ":" << e.record; }
};

struct Walked {
  std::vector<Entry> entries;
  ErrorParts error{0, "(no error)", ""};  // what ended the walk, after the entries
  PerSlot<std::int64_t> from_batch{};     // per data slot: records given by the read-ahead
};

std::optional<std::string> LastOf(const Case& c) {
  return c.last >= 0 ? std::optional(KeyOf(c.last)) : std::nullopt;
}

// An installation holding the case's table, and an engine on it.
struct Table {
  explicit Table(const Case& c) {
    forge::IndexOptions options;
    options.key_length = 4;
    if (c.leaf > 0) options.leaf_fill = forge::NodeFill::Count(c.leaf);
    forge::IndexWriter writer(options);
    for (int i = 0; i < c.keys; ++i) writer.Add(KeyOf(i), RecordOf(c, i));
    forge::BuiltIndex index = writer.Finish();
    if (c.damage == Damage::kLeafLink) {
      index.PatchLink(index.leaves.at(static_cast<std::size_t>(c.at)), index.last_record + 1);
    }
    if (c.damage == Damage::kRecordNumber) PatchRecordOfEntry(index, c.at, kDataLast + 1);

    forge::DataFileWriter data("DATA:RA01DR", f.writer.directory());
    data.AddIndexFile({"RAIDX"}, index);
    const auto records = data.AddFile({"RADATA", 'L', kDataLength, kDataLast});
    const auto more = data.AddFile({"RAMORE", 'L', kMoreLength, kMoreLast});
    forge::DataFileWriter small("DATA:RB01DR", f.writer.directory());
    const auto small_records = small.AddFile({"RASMALL", 'L', kSmallLength, kDataLast});
    for (int i = 0; i < c.keys; ++i) {
      const std::int32_t r = RecordOf(c, i);
      data.SetRecord(records, r, "D" + std::to_string(r));
      data.SetRecord(more, r, "M" + std::to_string(r));
      small.SetRecord(small_records, r, "S" + std::to_string(r));
    }
    if (c.damage == Damage::kDataRead) {
      // The area moves to the first block that puts record `at` at 2 GB or
      // beyond, where no offset reaches; the records before it stay below.
      const std::int64_t past = (std::int64_t{1} << 31) - std::int64_t{kDataLength} * RecordOf(c, c.at);
      data.Entry(records).position = static_cast<std::int32_t>((past + 511) / 512);
    }
    forge::WriteShare(f.writer, {&data, &small});
    engine = f.Start();
    files[kKeySlot] = engine->LogicalOpen("RAIDX");
    files[kFirstDataSlot] = engine->LogicalOpen("RADATA");
    files[kSmallSlot] = engine->LogicalOpen("RASMALL");
    files[kLastUsedSlot] = engine->LogicalOpen("RAMORE");
  }

  static void PatchRecordOfEntry(forge::BuiltIndex& index, int entry, std::int32_t record) {
    for (const std::int32_t leaf : index.leaves) {
      const int count = index.EntryCount(leaf);
      if (entry < count) return index.PatchRecord(leaf, entry + 1, record);
      entry -= count;
    }
    FAIL() << "no such entry";
  }

  testing::EngineFixture f;
  std::unique_ptr<engine::cBusinessBasic> engine;
  SourceFileSlots files;
};

// The walk from entry `c.start`: KFind, then `next` for each entry after it,
// up to the index's end or the first key past the slice's last; each entry's
// records from `batched` when it gives them, else by LreadFile.
Walked Walk(Table& t, const Case& c, std::string& buffer, const KeyReadAhead::Step& next,
            const std::function<std::optional<std::string_view>(std::size_t)>& batched) {
  const std::optional<std::string> last = LastOf(c);
  Walked w;
  std::string key = KeyOf(c.start);
  std::int32_t rec = 0;
  try {
    t.engine->KFind(t.files[kKeySlot], buffer, key, rec);
    while (rec != 0) {
      Entry entry{key, rec, {}};
      for (std::size_t s = kFirstDataSlot; s <= kLastUsedSlot; ++s) {
        if (const std::optional<std::string_view> record = batched(s)) {
          entry.records.emplace_back(*record);
          ++w.from_batch[s];
        } else {
          entry.records.push_back(t.engine->LreadFile(t.files[s], rec));
        }
      }
      w.entries.push_back(std::move(entry));
      next(key, rec);
      if (rec != 0 && last && engine::key_index::CompareKeys(key, *last) > 0) break;
    }
  } catch (const engine::EngineError& e) {
    w.error = {e.number(), e.source(), e.description()};
  }
  return w;
}

TEST(KeyReadAhead, GivesTheKeysRecordsAndErrorsOfAPlainWalk) {
  const KeyReadAhead::Limits today;
  const auto first = [](std::size_t n) { return KeyReadAhead::Limits{.first = n}; };
  const KeyReadAhead::Limits two = first(2);  // batches end after 2, 6, 14, 30 entries past KFind's
  // An entry of this table is about 64 bytes of key and bookkeeping and 158
  // of records: one fits in 300 bytes, two do not.
  const KeyReadAhead::Limits one_by_bytes{.first = 1, .most_bytes = 300};
  using enum Damage;
  const std::vector<Case> cases = {
      {.what = "today's limits", .limits = today, .keys = kMaxKeys},
      {.what = "a first batch of 1", .limits = first(1), .keys = 40},
      {.what = "a first batch of 2", .limits = two, .keys = 40},
      {.what = "a first batch of 3", .limits = first(3), .keys = 40},
      {.what = "at most 3 keys a batch", .limits = {.first = 2, .most_keys = 3}, .keys = 40},
      {.what = "so few bytes a batch that it holds one entry", .limits = one_by_bytes, .keys = 20},
      {.what = "one step per entry", .limits = {.first = 2, .steps_per_entry = 1}, .keys = 40},
      {.what = "a walk from inside the index", .limits = two, .keys = 40, .start = 11},
      {.what = "the end marker ends a batch", .limits = two, .keys = 14},
      {.what = "the end marker one entry past a batch", .limits = two, .keys = 15},
      {.what = "an empty range: no key after the slice's first", .limits = two, .keys = 20, .start = 4, .last = 4},
      {.what = "a slice ending inside a batch", .limits = two, .keys = 40, .last = 20},
      // A broken link of leaf `at` with leaves of `leaf` entries: the error
      // comes after (at + 1) * leaf entries.
      {.what = "an index error at the start", .limits = two, .keys = 20, .leaf = 1, .damage = kLeafLink,
       .error_after = 1},
      {.what = "an index error inside a batch", .limits = two, .keys = 20, .leaf = 4, .damage = kLeafLink,
       .error_after = 4},
      {.what = "an index error at the end of a batch", .limits = two, .keys = 20, .leaf = 6, .damage = kLeafLink,
       .error_after = 6},
      {.what = "an index error at the start of a batch", .limits = two, .keys = 20, .leaf = 7, .damage = kLeafLink,
       .error_after = 7},
      {.what = "an index error in the last entry", .limits = two, .keys = 12, .leaf = 11, .damage = kLeafLink,
       .error_after = 11},
      {.what = "an index error past the first leaves", .limits = today, .keys = 60, .leaf = 10, .damage = kLeafLink,
       .at = 2, .error_after = 30},
      {.what = "a record number beyond the data file in the first entry read ahead", .limits = two, .keys = 20,
       .damage = kRecordNumber, .at = 1, .error_after = 1},
      {.what = "a record number beyond the data file inside a batch", .limits = two, .keys = 20,
       .damage = kRecordNumber, .at = 5, .error_after = 5},
      {.what = "a record number beyond the data file at the start of a batch", .limits = two, .keys = 20,
       .damage = kRecordNumber, .at = 7, .error_after = 7},
      {.what = "a data file read that fails inside a batch, which falls back", .limits = two, .keys = 20,
       .damage = kDataRead, .at = 9, .error_after = 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Table t(c);
    std::string buffer;
    std::int64_t plain_steps = 0, ahead_steps = 0;
    const auto knext = [&](std::int64_t& steps) {
      return [&](std::string& key, std::int32_t& rec) {
        ++steps;
        t.engine->KNext(t.files[kKeySlot], buffer, key, rec);
      };
    };
    const Walked plain = Walk(t, c, buffer, knext(plain_steps), [](std::size_t) { return std::nullopt; });
    // The fixture is what the case says.
    const int expected = c.error_after >= 0 ? c.error_after : c.last >= 0 ? c.last - c.start + 1 : c.keys - c.start;
    EXPECT_EQ(static_cast<int>(plain.entries.size()), expected);
    EXPECT_EQ(plain.error.number == 0, c.error_after < 0) << plain.error;

    KeyReadAhead ahead(*t.engine, c.limits);
    ASSERT_TRUE(ahead.Prepare(t.files));
    ahead.Start(knext(ahead_steps), LastOf(c));
    const Walked read_ahead = Walk(
        t, c, buffer, [&](std::string& key, std::int32_t& rec) { ahead.Next(key, rec); },
        [&](std::size_t slot) { return ahead.Record(slot); });

    EXPECT_EQ(read_ahead.entries, plain.entries);
    EXPECT_EQ(read_ahead.error, plain.error);
    // It reads no key the plain walk does not, unless a record stopped that walk.
    const bool record_error = c.damage == Damage::kRecordNumber || c.damage == Damage::kDataRead;
    if (!record_error) {
      EXPECT_EQ(ahead_steps, plain_steps);
    }
    // Every entry after KFind's has its records of the large file from its
    // batch, but those of a batch whose read failed; the small file's are read alone.
    const auto after_kfind = static_cast<std::int64_t>(plain.entries.size()) - 1;
    EXPECT_EQ(read_ahead.from_batch[kSmallSlot], 0);
    EXPECT_EQ(read_ahead.from_batch[kLastUsedSlot], after_kfind);
    if (c.damage == Damage::kDataRead) {
      EXPECT_GT(read_ahead.from_batch[kFirstDataSlot], 0);
      EXPECT_LT(read_ahead.from_batch[kFirstDataSlot], after_kfind);
    } else {
      EXPECT_EQ(read_ahead.from_batch[kFirstDataSlot], after_kfind);
    }
  }
}

}  // namespace
}  // namespace kestrel::exporter
