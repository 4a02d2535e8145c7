// The hand-over between the thread that walks and decodes a table's records
// and the thread that writes them into the target.
//
// SQLite is driven from one thread, the one that also runs the front end, so
// the walk (index, data files, decoding) can run beside it only if its results
// reach that thread as plain values. A RowChunk holds the outcome of a run of
// passes of the walk: per pass whether it made a row, the row's column values
// (text already UTF-8, dates already ISO text, in the chunk's own arena, so
// that nothing points into the walk's scratch buffers), the notes and skips it
// adds to the table's report, and the error that ended the walk after the
// chunk's last pass. RowPipeline is a bounded queue of a fixed number of
// chunks that go round between the two threads: memory stays the same however
// long the table is.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "export/field_layout.h"

namespace kestrel::exporter {

// One column value of a row. Text is a slice of the chunk's arena.
struct RowCell {
  enum class Kind : std::uint8_t { kNull, kText, kDouble, kInteger };
  Kind kind = Kind::kNull;
  std::uint32_t size = 0;  // text only
  union {
    double number;
    std::int64_t integer;
    std::size_t offset;  // text only: where it starts in the arena
  };
  RowCell() : integer(0) {}
};

// One pass of the walk: each pass counts in the progress, whether it makes a
// row or not.
struct RowPass {
  bool has_row = false;
  // A row whose cells are kept though it is not written: a record left out,
  // decoded for the list of rejects.
  bool has_values = false;
  // The pass that ended a key walk at the range end: no record read.
  bool past_range = false;
  std::size_t first_cell = 0;   // the row's cells, columns() of them
  std::size_t arena_mark = 0;   // the arena's size before the row's text
  std::int32_t left_out = 0;    // records left out by this pass
  std::vector<std::string> notes;  // added to the report when the pass is taken
  // For the list of rejects only (kept when the walk collects them): the
  // record's key (its bytes in the chunk's arena, see RowChunk::Key) and
  // number, and why a record was left out.
  std::size_t key_at = 0;
  std::uint32_t key_size = 0;
  std::int32_t record = 0;
  std::string left_out_reason;
};

class RowChunk {
 public:
  // A chunk is full after this many passes or this much text, whichever comes
  // first; the text limit keeps long memo rows from growing it without bound.
  static constexpr std::size_t kMaxPasses = 512;
  static constexpr std::size_t kMaxArena = std::size_t{1} << 20;

  explicit RowChunk(std::size_t columns);

  void Clear();
  bool full() const { return passes_.size() >= kMaxPasses || arena_.size() >= kMaxArena; }
  std::size_t columns() const { return columns_; }

  RowPass& BeginPass();
  // Starts the row of the last pass with every column null (the value of a
  // new row, which a column that is not assigned keeps).
  void BeginRow();
  // Assigns a decoded value to a column of the last pass's row: text becomes
  // UTF-8, a date ISO text, copied into the arena.
  void Assign(int column, const FieldValue& value);
  // Takes the row of the last pass back (the walk ended on it, or failed in it).
  void DropRow();
  // Keeps the index key of the last pass (before its row: taking the row
  // back keeps the key).
  void KeepKey(std::string_view key);

  const std::vector<RowPass>& passes() const { return passes_; }
  const RowCell* Row(const RowPass& pass) const { return cells_.data() + pass.first_cell; }
  // The text of a cell; never a null pointer, so an empty text stays text.
  std::string_view Text(const RowCell& cell) const { return {arena_.data() + cell.offset, cell.size}; }
  // The key a pass kept, as the index holds it; empty when none.
  std::string_view Key(const RowPass& pass) const { return {arena_.data() + pass.key_at, pass.key_size}; }

  // What ended the walk after the last pass; rethrown once the passes before
  // it are written.
  std::exception_ptr error;

 private:
  std::size_t columns_;
  std::vector<RowPass> passes_;
  std::vector<RowCell> cells_;
  std::string arena_;
};

// A fixed set of chunks going round: the producer fills empty ones, the
// consumer takes full ones in order and gives them back. Either side may end
// the exchange: the producer closes it after its last chunk (with the failure
// that stopped it, if any), the consumer stops it when it wants no more.
class RowPipeline {
 public:
  RowPipeline(std::size_t chunks, std::size_t columns);

  // Producer. TakeEmpty waits for a free chunk; nullptr once stopped.
  RowChunk* TakeEmpty();
  void Push(RowChunk* chunk);
  void Close(std::exception_ptr failure = nullptr);
  // Cheap test for the producer between passes, to stop promptly.
  bool stopping() const { return stop_requested_.load(std::memory_order_relaxed); }

  // Consumer. TakeFull waits for the next full chunk; nullptr when the producer
  // has closed and every chunk has been taken, or after Stop.
  RowChunk* TakeFull();
  void Recycle(RowChunk* chunk);
  void Stop();
  // A failure of the producer outside any pass (set by Close).
  std::exception_ptr failure();

 private:
  std::mutex mutex_;
  std::condition_variable empty_ready_;
  std::condition_variable full_ready_;
  std::vector<std::unique_ptr<RowChunk>> chunks_;
  std::deque<RowChunk*> empty_;
  std::deque<RowChunk*> full_;
  bool closed_ = false;
  bool stopped_ = false;
  std::atomic<bool> stop_requested_{false};  // stopped_, readable without the lock
  std::exception_ptr failure_;
};

}  // namespace kestrel::exporter
