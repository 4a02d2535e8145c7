// The target that a run writes into, whatever it is (a SQLite file, a schema
// of a PostgreSQL server), as the transfer sees it: a table is loaded by one
// or more row streams (one per walk: the whole table, or a slice of its key
// index each), then completed (the refusals that only the whole table shows,
// the indexes built), and the export table records how far each table came.
//
// Counting: a row is written once the batch that holds it is committed; a
// row refused at once (Save false) or when the table is completed is
// refused, not written.
//
// Failures: every call of a target, its table loads and its row streams
// throws nothing but TargetError (target_error.h), whose kind says what
// failed; a refused row is no failure, but Save's answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/export_table.h"
#include "export/rejects.h"
#include "export/row_pipeline.h"
#include "export/target_error.h"

namespace kestrel::exporter {

struct LoadOptions {
  std::int64_t batch_size = 20000;      // rows per commit
  bool defer_secondary_indexes = true;  // build the indexes that cannot refuse a row after the load
  bool keep_rejects = false;            // keep what the list of rejects needs of each row
};

// The rows of one walk, in walk order.
class RowStream {
 public:
  virtual ~RowStream() = default;
  // Saves the row of `pass`; false when the target refused it, with
  // refusal() saying what refused it (a unique index, a key column that may
  // not be empty).
  virtual bool Save(const RowChunk& chunk, const RowPass& pass) = 0;
  virtual const std::string& refusal() const = 0;
  // How many rows SaveGroup takes at most now (1: Save them one by one). A
  // group never holds the row after one that completes a batch.
  virtual std::size_t group_room() const { return 1; }
  // Saves the rows of `passes` (rows of `chunk`, in walk order) at once;
  // false, with nothing of them saved, when any row fails (refused or an
  // error): they are then saved one by one, which finds the row.
  virtual bool SaveGroup(const RowChunk&, const std::vector<const RowPass*>&) { return false; }
  // Rows committed so far.
  virtual std::int64_t committed() const = 0;
  // With keep_rejects: key and record number of each row saved since the
  // last commit.
  virtual const PendingKeys& pending() const = 0;
  // Commits the open batch (throws when it cannot).
  virtual void Finish() = 0;
  // After a failed Finish, or to stop: the open batch is given up.
  virtual void GiveUp() = 0;
};

// A row the target refused only once the table was whole.
struct LateRefusal {
  std::string key;  // with keep_rejects
  std::int32_t record = 0;
  std::string reason;
  std::vector<std::optional<std::string>> values;  // by column
};

class TableLoad {
 public:
  virtual ~TableLoad() = default;
  // The target table's columns, in order.
  virtual const std::vector<std::string>& columns() const = 0;
  // A stream for walk `part` of the table (0 for the whole table; the slices
  // of a key index numbered from 0 in key order). A target that takes one
  // stream at a time has part 0 only.
  virtual std::unique_ptr<RowStream> OpenStream(int part) = 0;
  // Once every stream has finished: the rows refused now (in walk order,
  // into `refused`), then the indexes built, each announced first through
  // `building`. Returns how many rows were refused now.
  virtual std::int64_t Complete(std::vector<LateRefusal>* refused,
                                const std::function<void(const std::string& index)>& building) = 0;
  // The rows of parts `first_part` on are taken back (one walk of the whole
  // table would have ended before them). A target of one stream has none.
  virtual void DiscardParts(int /*first_part*/) {}
  // What the load changed that the table's report should say (a column
  // widened to hold a value), taken once.
  virtual std::vector<std::string> TakeNotes() { return {}; }
};

// The rows a previous export left of a table, kept in this run's target in
// place of what this run read of it.
struct KeptTable {
  std::int64_t rows = 0;
  std::string exported_utc;  // when they were exported (ISO 8601, UTC)
};

class Target {
 public:
  virtual ~Target() = default;
  virtual std::unique_ptr<TableLoad> BeginTable(const std::string& table, const LoadOptions& options) = 0;
  // The export table's row of a table: written, then written over.
  virtual std::int64_t InsertExportRow(const ExportTableRow& row) = 0;
  virtual void UpdateExportRow(std::int64_t id, const ExportTableRow& row) = 0;
  // A table this run could not read whole (its load, if it had one, is
  // complete): the rows that the target this run replaces holds of it, from
  // a run that read it whole, take the place of what this run wrote, with
  // the table's indexes. Nothing when there are none to keep (no previous
  // target, or the table not whole in it, or its columns changed since):
  // this run's rows stay.
  virtual std::optional<KeptTable> KeepPrevious(const std::string& table) = 0;
  // How many streams may write at once, each on a thread of its own; 0: one
  // stream at a time, on the thread that made the target.
  virtual int concurrent_streams() const = 0;
  // Ends the writing, committing what is open: nothing is written after it.
  // Throws when the last commit fails (the target then holds only what was
  // committed before).
  virtual void Close() = 0;
  // Whether the target is built aside and takes the chosen one's place only
  // at the end of the run (PutInPlace); where it is built, for messages.
  virtual bool built_aside() const = 0;
  virtual std::string built_in() const = 0;
  // After Close: the target built aside replaces the chosen one; "" when it
  // did, else why not.
  virtual std::string PutInPlace() = 0;
  // A folder where the run may keep files of its own for a while (copies of
  // the share's files), on the target's disk; empty when the target has none.
  virtual std::filesystem::path scratch_folder() const { return {}; }

  // Between "Select DB" and "Update", which the window may keep apart for
  // hours: a target made for that lets its lock go (and closes what it holds
  // open on the target), so that another run may write the chosen target
  // meanwhile; one made to be filled at once (the command line's) keeps it,
  // and both calls do nothing. Release throws nothing.
  virtual void Release() {}
  // "Update" after Release: the lock taken again before anything is written.
  // Throws kBusy while another run holds it (still released: try again
  // later), another kind when what "Select DB" built is gone or was changed
  // meanwhile (the target can no longer be written). Returns "" when the
  // chosen target is as it was at Release, else a sentence saying what
  // became of it ("The file X was replaced since Select DB").
  virtual std::string Resume() { return ""; }
};

}  // namespace kestrel::exporter
