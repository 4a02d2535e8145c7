// A key walk's read-ahead over its data files: the walk's keys are read
// ahead in batches and each batch's records in file order (RecordBatch),
// then handed back in key order, so that a key order which jumps about a
// data file does not cost a read per record. A data file small enough to be
// read whole is left to the walk's ReadAhead, which reads it once in any order.
//
// Two batches: the walk takes the entries of one while this reads the keys
// and then the records of the next, `steps_per_entry` steps for each entry
// taken, so the reading is spread over the walk as a read per record was
// (the writer is never left waiting for a batch). A batch starts at `first`
// entries and doubles up to `most_keys` entries or `most_bytes` of keys and
// records: a short range reads little past its end, memory stays flat
// however long the table.
//
// What the walk sees is what KNext and LreadFile give it one entry at a
// time: the same keys, the same records, an error of the index in its place
// (after the keys before it). A record whose number lies outside its file
// is not read in its batch, nor are a batch's records of a data file whose
// read failed: the walk reads those alone, and an error comes with its own row.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/business_basic.h"
#include "engine/record_batch.h"
#include "export/source_slots.h"

namespace kestrel::exporter {

// The sizes of the batches; `first` lies between 1 and `most_keys`.
struct KeyReadAheadLimits {
  std::size_t first = 32;             // entries of the first batch
  std::size_t most_keys = 32768;      // entries of a batch, at most
  std::int64_t most_bytes = 4 << 20;  // keys and records of a batch, at most
  int steps_per_entry = 4;            // a batch of 2n entries takes at most 4n steps
};

class KeyReadAhead {
 public:
  using Limits = KeyReadAheadLimits;

  // The walk's next index entry into `key` and `rec`: KNext from the walk's
  // place, counted as the walk counts its steps.
  using Step = std::function<void(std::string& key, std::int32_t& rec)>;

  explicit KeyReadAhead(engine::cBusinessBasic& engine, Limits limits = {});

  // For a key walk over `files`: true when it reads ahead, that is when a
  // data file is too large to be read whole and the first batch of their
  // records fits `most_bytes`. Only such files are read in batches.
  bool Prepare(const SourceFileSlots& files);

  // A walk from the entry KFind stands on: `step` reads the entries after
  // it. Reading ahead ends at the index's end, or at the first key past
  // `last` when given (a slice's last key).
  void Start(Step step, std::optional<std::string> last);

  // The next entry: its key and record number (0 at the index's end; past
  // the end of what was read ahead, 0 with the key left as it was). Throws
  // the error of the index that came in its place.
  void Next(std::string& key, std::int32_t& rec);

  // The record of data slot `slot` of the entry Next gave last, when its
  // batch read it; none when the walk must read it alone (always for a slot
  // without a file, and before the first Next: KFind's entry is read alone).
  std::optional<std::string_view> Record(std::size_t slot) const;

 private:
  struct Batch {
    std::string keys;                   // one after another,
    std::vector<std::size_t> key_ends;  // each ending here
    std::vector<std::int32_t> records;
    std::exception_ptr error;  // what ended its keys, thrown after them
    std::size_t limit = 0;     // entries it takes
    bool keys_done = false;
    std::size_t slot = kFirstDataSlot;  // the data slot whose records it reads; past the last when all are read
    // Per data slot: the records, and each entry's place among them (-1:
    // the record is read alone, as a bad record number is for its error).
    PerSlot<engine::RecordBatch> batches;
    PerSlot<std::vector<std::int32_t>> places;

    bool ready() const { return keys_done && slot > kLastDataSlot; }
    void Clear(std::size_t new_limit);
    void MarkRead();  // no keys to come, no records to read
    // A failed read of data slot `s`: each of its records is read alone
    // again, and the error comes with its row.
    void ReadAlone(std::size_t s);
    void PlanRecords(const SourceFileSlots& files, const PerSlot<bool>& batched, std::vector<std::int64_t>& positions);
  };

  Batch& current() { return batches_[in_hand_]; }
  const Batch& current() const { return batches_[in_hand_]; }
  Batch& coming() { return batches_[1 - in_hand_]; }
  // `budget` steps of the coming batch: each a key, or a read of its records.
  void ReadSteps(int budget);
  // The coming batch, read whole, becomes the current one; false when no
  // entry comes after the current batch.
  bool NextBatch();

  engine::cBusinessBasic& engine_;
  const Limits limits_;
  SourceFileSlots files_;
  PerSlot<bool> batched_{};  // per data slot: its records are read in batches
  std::size_t most_;         // entries of a batch, at most, for these files
  Step step_;
  std::optional<std::string> last_;
  std::array<Batch, 2> batches_;
  std::size_t in_hand_ = 0;
  bool index_done_ = false;  // a batch's keys ended with the index, the slice or an error
  std::string key_;          // the step's
  // The next entry of the current batch to hand back: the walk's entry is
  // entry next_ - 1 (none at 0, the entry KFind found).
  std::size_t next_ = 0;
  std::vector<std::int64_t> positions_;
};

}  // namespace kestrel::exporter
