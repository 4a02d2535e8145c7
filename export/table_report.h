// What the transfer of one table did, as the summary, the export table, the
// command line's JSON and the window's results all tell it, in one
// vocabulary: a table is complete, cancelled, stopped by an error, not read,
// or kept (it could not be read whole, and the previous export's rows of it
// are kept in its place), and its records are read, written, refused, left
// out or not written.
//
// The counts add up: read = written + refused + left_out + not_written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrel::exporter {

struct TableReport {
  std::string table;
  enum class Outcome { kComplete, kCancelled, kFailed, kNotRead, kKept } outcome = Outcome::kNotRead;
  std::int64_t read = 0;         // records (or invoice lines) read; the one past the range end is not
  std::int64_t written = 0;      // rows committed to the target
  std::int64_t refused = 0;      // rows the target refused (a unique or primary index, an empty key)
  std::int64_t left_out = 0;     // records outside the status range, invoices without lines or damaged
  std::int64_t not_written = 0;  // read and not written for another reason (a batch not committed)
  // A kept table: the previous export's rows of it that the target holds in
  // place of what this run read, and when they were exported.
  std::int64_t kept = 0;
  std::string kept_from_utc;
  std::optional<std::int64_t> range_start, range_end;  // the key range walked
  std::string started_utc;
  std::int64_t export_row = 0;  // its row in the target's export table (0: none yet)
  std::vector<std::string> notes;  // what the person should know, one sentence each
  std::int64_t notes_left_out = 0;  // notes beyond the first hundred, counted only
  std::string error;               // why the table stopped early or was not read
};

// The outcome's words: "complete", "cancelled", "stopped by an error",
// "not read", "kept" (the export table's status, which reports query).
const char* OutcomeText(TableReport::Outcome outcome);

// A table's notes are kept up to this many; the rest are counted (a damaged
// file could otherwise give one note per record, without bound).
inline constexpr std::size_t kMaxNotes = 100;

void AddNote(TableReport& report, std::string note);
// The sentence that counts the notes left out, once the table is done.
void FinishNotes(TableReport& report);

}  // namespace kestrel::exporter
