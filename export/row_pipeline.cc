/*
 * Carries decoded rows from a walk to their writer through a fixed set of reusable chunks. The
 * filling side takes an empty chunk, adds passes and pushes it; the other side takes chunks in
 * push order and recycles them. Inside a chunk, numbers sit in their cells while texts, dates and
 * keys share one arena. BeginPass must come before BeginRow or KeepKey, and BeginRow before
 * Assign, since each works on the last pass.
 */
#include "export/row_pipeline.h"

#include "platform/text_1252.h"

namespace kestrel::exporter {

namespace {

// "YYYY-MM-DD" without the cost of a formatted print (three per row).
void AppendIsoDate(const engine::CivilDate& d, std::string& out) {
  // The digit arithmetic below holds for four-digit years only: 12345 / 1000 is 12, which is no
  // digit.
  if (d.year < 0 || d.year > 9999) {
    out += engine::IsoDate(d);
    return;
  }
  char iso[10] = {static_cast<char>('0' + d.year / 1000),       static_cast<char>('0' + d.year / 100 % 10),
                  static_cast<char>('0' + d.year / 10 % 10),    static_cast<char>('0' + d.year % 10),
                  '-',                                          static_cast<char>('0' + d.month / 10 % 10),
                  static_cast<char>('0' + d.month % 10),        '-',
                  static_cast<char>('0' + d.day / 10 % 10),     static_cast<char>('0' + d.day % 10)};
  out.append(iso, sizeof iso);
}

}  // namespace

RowChunk::RowChunk(std::size_t columns) : columns_(columns) {
  passes_.reserve(kMaxPasses);
  cells_.reserve(kMaxPasses * columns);
  arena_.reserve(64 * 1024);
}

void RowChunk::Clear() {
  passes_.clear();
  cells_.clear();
  arena_.clear();
  error = nullptr;
}

RowPass& RowChunk::BeginPass() { return passes_.emplace_back(); }

void RowChunk::BeginRow() {
  RowPass& pass = passes_.back();
  pass.has_row = true;
  pass.first_cell = cells_.size();
  // Both marks are taken before the row adds anything, so DropRow can cut back to them.
  pass.arena_mark = arena_.size();
  cells_.resize(cells_.size() + columns_);
}

void RowChunk::Assign(int column, const FieldValue& value) {
  // With first_cell 10, column 2 is cell 12.
  RowCell& cell = cells_[passes_.back().first_cell + static_cast<std::size_t>(column)];
  switch (value.kind()) {
    case FieldValue::Kind::kEmpty:
      cell.kind = RowCell::Kind::kNull;
      return;
    case FieldValue::Kind::kText:
    case FieldValue::Kind::kDate: {
      const std::size_t start = arena_.size();
      if (value.kind() == FieldValue::Kind::kText) platform::AppendCp1252AsUtf8(value.text(), arena_);
      else AppendIsoDate(value.date(), arena_);
      cell.kind = RowCell::Kind::kText;
      // An offset, not a pointer: the arena may move as it grows.
      cell.offset = start;
      cell.size = static_cast<std::uint32_t>(arena_.size() - start);
      return;
    }
    case FieldValue::Kind::kDouble:
      cell.kind = RowCell::Kind::kDouble;
      cell.number = value.as_double();
      return;
    case FieldValue::Kind::kInt32:
      cell.kind = RowCell::Kind::kInteger;
      cell.integer = value.as_int32();
      return;
  }
}

void RowChunk::KeepKey(std::string_view key) {
  RowPass& pass = passes_.back();
  // A key kept before BeginRow lies below the row's arena_mark and so survives DropRow.
  pass.key_at = arena_.size();
  pass.key_size = static_cast<std::uint32_t>(key.size());
  arena_.append(key);
}

void RowChunk::DropRow() {
  RowPass& pass = passes_.back();
  // A pass whose has_row was cleared by the caller keeps its cells and text.
  if (!pass.has_row) return;
  cells_.resize(pass.first_cell);
  arena_.resize(pass.arena_mark);
  pass.has_row = false;
}

RowPipeline::RowPipeline(std::size_t chunks, std::size_t columns) {
  for (std::size_t i = 0; i < chunks; ++i) {
    chunks_.push_back(std::make_unique<RowChunk>(columns));
    // chunks_ owns the chunks; the queues pass plain pointers around.
    empty_.push_back(chunks_.back().get());
  }
}

RowChunk* RowPipeline::TakeEmpty() {
  std::unique_lock lock(mutex_);
  empty_ready_.wait(lock, [&] { return stopped_ || !empty_.empty(); });
  if (stopped_) return nullptr;
  RowChunk* chunk = empty_.front();
  empty_.pop_front();
  chunk->Clear();
  return chunk;
}

void RowPipeline::Push(RowChunk* chunk) {
  {
    std::lock_guard lock(mutex_);
    // After a stop TakeFull returns null, so the chunk goes straight back.
    if (stopped_) {
      empty_.push_back(chunk);
      return;
    }
    full_.push_back(chunk);
  }
  full_ready_.notify_one();
}

void RowPipeline::Close(std::exception_ptr failure) {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    failure_ = std::move(failure);
  }
  full_ready_.notify_one();
}

RowChunk* RowPipeline::TakeFull() {
  std::unique_lock lock(mutex_);
  full_ready_.wait(lock, [&] { return stopped_ || closed_ || !full_.empty(); });
  // After Close, queued chunks are still handed out before null; after Stop, null comes at once.
  // On null, failure() gives the error passed to Close, if any.
  if (stopped_ || full_.empty()) return nullptr;
  RowChunk* chunk = full_.front();
  full_.pop_front();
  return chunk;
}

void RowPipeline::Recycle(RowChunk* chunk) {
  {
    std::lock_guard lock(mutex_);
    empty_.push_back(chunk);
  }
  empty_ready_.notify_one();
}

void RowPipeline::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    stop_requested_ = true;
  }
  // Either side may be waiting, so both are woken to see stopped_.
  empty_ready_.notify_all();
  full_ready_.notify_all();
}

std::exception_ptr RowPipeline::failure() {
  std::lock_guard lock(mutex_);
  return failure_;
}

}  // namespace kestrel::exporter
