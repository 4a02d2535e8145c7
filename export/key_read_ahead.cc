#include "export/key_read_ahead.h"

#include <algorithm>
#include <utility>

#include "engine/key_index.h"

namespace kestrel::exporter {

KeyReadAhead::KeyReadAhead(engine::cBusinessBasic& engine, Limits limits)
    : engine_(engine), limits_(limits), most_(limits.first) {}

bool KeyReadAhead::Prepare(const SourceFileSlots& files) {
  files_ = files;
  batched_.fill(false);
  if (!files_[kFirstDataSlot]) return false;
  // A data file small enough to be read whole costs one read in any order
  // (ReadAhead): only the larger ones are read in batches.
  bool any_batched = false;
  for (std::size_t s = kFirstDataSlot; s <= kLastDataSlot; ++s) {
    batched_[s] = files_[s] && files_[s]->OpenFile && engine::ReadAhead::WholeSize(*files_[s]->OpenFile) < 0;
    any_batched = any_batched || batched_[s];
  }
  if (!any_batched) return false;
  // A batch holds its keys and records: most_bytes of them at most. Records
  // so long that the first batch would not fit are read one at a time.
  std::int64_t entry = 64;  // the key and its bookkeeping, about
  for (std::size_t s = kFirstDataSlot; s <= kLastDataSlot && files_[s]; ++s) {
    entry += std::max<std::int64_t>(files_[s]->RecordLength, 0);
  }
  const auto first = static_cast<std::int64_t>(limits_.first);
  most_ = static_cast<std::size_t>(
      std::clamp<std::int64_t>(limits_.most_bytes / entry, first, static_cast<std::int64_t>(limits_.most_keys)));
  return entry * first <= limits_.most_bytes;
}

void KeyReadAhead::Start(Step step, std::optional<std::string> last) {
  step_ = std::move(step);
  last_ = std::move(last);
  // The first batch is the coming one: the first Next reads it whole.
  in_hand_ = 0;
  current().Clear(0);
  current().MarkRead();
  coming().Clear(limits_.first);
  index_done_ = false;
  next_ = 0;
}

void KeyReadAhead::Next(std::string& key, std::int32_t& rec) {
  if (next_ == current().records.size()) {
    if (current().error) std::rethrow_exception(std::exchange(current().error, nullptr));
    if (!NextBatch()) {
      rec = 0;  // not reached: the last batch ends with the end marker, the slice or an error
      return;
    }
    if (current().records.empty()) std::rethrow_exception(std::exchange(current().error, nullptr));
  }
  const Batch& batch = current();
  const std::size_t i = next_++;
  const std::size_t from = i == 0 ? 0 : batch.key_ends[i - 1];
  key.assign(batch.keys, from, batch.key_ends[i] - from);
  rec = batch.records[i];
  ReadSteps(limits_.steps_per_entry);
}

std::optional<std::string_view> KeyReadAhead::Record(std::size_t slot) const {
  if (next_ == 0) return std::nullopt;
  const std::vector<std::int32_t>& places = current().places[slot];
  if (places.size() < next_ || places[next_ - 1] < 0) return std::nullopt;
  return current().batches[slot].Record(static_cast<std::size_t>(places[next_ - 1]));
}

void KeyReadAhead::Batch::Clear(std::size_t new_limit) {
  keys.clear();
  key_ends.clear();
  records.clear();
  error = nullptr;
  limit = new_limit;
  keys_done = false;
  slot = kFirstDataSlot;
  for (engine::RecordBatch& b : batches) b.Clear();
}

void KeyReadAhead::Batch::MarkRead() {
  keys_done = true;
  slot = kSlotCount;
}

void KeyReadAhead::Batch::ReadAlone(std::size_t s) { places[s].assign(records.size(), -1); }

void KeyReadAhead::Batch::PlanRecords(const SourceFileSlots& files, const PerSlot<bool>& batched,
                                      std::vector<std::int64_t>& positions) {
  for (std::size_t s = kFirstDataSlot; s <= kLastDataSlot && files[s]; ++s) {
    const engine::cLogicalFile& file = *files[s];
    places[s].assign(records.size(), -1);
    positions.clear();
    try {
      if (batched[s] && file.RecordLength > 0) {
        for (std::size_t i = 0; i < records.size(); ++i) {
          const std::int32_t r = records[i];
          if (r < 1 || r > file.LastRecord) continue;
          places[s][i] = static_cast<std::int32_t>(positions.size());
          positions.push_back(file.RecordOffset(r));
        }
      }
    } catch (const engine::EngineError&) {
      // A record beyond what an offset can address fails as its read would.
      ReadAlone(s);
      positions.clear();
    }
    batches[s].Plan(positions, static_cast<std::size_t>(std::max<std::int64_t>(file.RecordLength, 0)));
  }
}

void KeyReadAhead::ReadSteps(int budget) {
  Batch& batch = coming();
  for (; budget > 0 && !batch.ready(); --budget) {
    if (!batch.keys_done) {
      if (index_done_) {
        batch.MarkRead();
        return;
      }
      try {
        std::int32_t rec = 0;
        step_(key_, rec);
        batch.keys.append(key_);
        batch.key_ends.push_back(batch.keys.size());
        batch.records.push_back(rec);
        if (rec == 0 || (last_ && engine::key_index::CompareKeys(key_, *last_) > 0)) index_done_ = true;
      } catch (...) {
        batch.error = std::current_exception();
        index_done_ = true;
      }
      if (!index_done_ && batch.records.size() < batch.limit) continue;
      // Its keys are read: the reads of its records in file order, per data file.
      batch.keys_done = true;
      batch.PlanRecords(files_, batched_, positions_);
      continue;
    }
    const std::size_t s = batch.slot;
    if (s > kLastDataSlot || !files_[s]) {
      batch.slot = kSlotCount;
      continue;
    }
    try {
      if (batch.batches[s].ReadRuns(engine_.physical(), files_[s]->OpenFile, 1)) ++batch.slot;
    } catch (const engine::EngineError&) {
      batch.ReadAlone(s);
      ++batch.slot;
    }
  }
}

bool KeyReadAhead::NextBatch() {
  Batch& batch = coming();
  if (batch.records.empty() && batch.keys_done && !batch.error) return false;  // nothing after the current one
  while (!batch.ready()) ReadSteps(1 << 20);
  in_hand_ = 1 - in_hand_;
  next_ = 0;
  coming().Clear(std::min(current().limit * 2, most_));
  if (index_done_) coming().MarkRead();
  return true;
}

}  // namespace kestrel::exporter
