// The transfer of a run's tables into a target: one algorithm for any number
// of row streams.
//
// Each table is planned on this thread (its files, fields, counts and range,
// with the engine the front end uses), begun in the target and in the export
// table, then walked in one or more parts: the whole table, or the slices of
// its key index (key_slices.h). A part is read on an engine of its own (a
// twin of the front end's, with its own files, buffers and read-ahead), on a
// thread of its own that hands its rows over in chunks (row_pipeline.h), and
// written into a row stream of its own, pass by pass in walk order. When its
// parts have ended the table is completed in the target (the refusals that
// only the whole table shows, the indexes built), and its end is told: the
// figures of its parts up to the one that ended its walk, the end-of-index
// check, its outcome, the export table's row.
//
// How many parts are written at once is the target's: a target of one
// stream at a time on the thread that made it (a SQLite file) has its tables
// planned and written here, one after another, with a yield and the progress
// before each pass, so that a cancel is seen before the pass writes anything;
// a target of N streams (a PostgreSQL schema) has every table planned first
// and its parts written by N workers, this thread yielding, showing each
// table's progress in table order, its index builds and its end.
//
// What one walk of the whole table would have read decides what the parts
// leave: when a part ends at the range end or on an error, the parts after
// it are stopped and their rows taken back. A cancel stops every walk; what
// was committed stays. A table that could not be read whole keeps the rows
// the previous export left of it, when the target has them (KeepPrevious).
// A fault of the target, whatever its kind, ends the run: every walk and
// index build stops, the tables the run did not come to are not read, and
// target_failure() says why. Whatever leaves the run, a guard stops and
// joins every thread it started.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/business_basic.h"
#include "engine/share_snapshot.h"
#include "export/export_front_end.h"
#include "export/export_table_log.h"
#include "export/rejects.h"
#include "export/table_planner.h"
#include "export/table_report.h"
#include "export/target.h"

namespace kestrel::exporter {

class ShareCopies;

struct TransferOptions {
  std::int64_t batch_size = 20000;      // rows per commit; 1 gives one commit per row
  bool defer_secondary_indexes = true;  // build the indexes that cannot refuse a row once a table is loaded
  RejectSink* rejects = nullptr;        // every record read and not written goes here as well
  // Walk and decode each part on a thread of its own while another writes
  // it; false does both on one thread, pass by pass.
  bool walk_thread = true;
  // Where the share's files of each table are copied before it is walked
  // (engine/share_snapshot.h), for a share reached over a network; empty:
  // the share is read in place.
  std::filesystem::path share_copy_folder;
  engine::SnapshotOptions share_copy;
};

// Tables whose copies exist at once: the one in hand and the next.
inline constexpr std::size_t kTablesInHand = 2;

// "the files of TABLE changed while they were read".
std::string ChangedWhileRead(const std::string& table);

// The tables of a run, as the controller hands them to the transfer.
class TransferTables {
 public:
  virtual ~TransferTables() = default;
  virtual std::size_t count() const = 0;
  virtual const std::string& name(std::size_t i) const = 0;
  // The logical names of table i's files, as its catalog rows give them.
  virtual std::vector<std::string> FileNames(std::size_t i) = 0;
  // Gathers table i's files and fields on `engine` and plans it in up to
  // `slices` walks; what gathering it found goes to `notes`, also when it
  // throws (TableNotRead, or the error that keeps the table from being walked).
  virtual TableStart Plan(std::size_t i, int slices, std::vector<std::string>& notes,
                          engine::cBusinessBasic& engine) = 0;
  // The run does not come to table i (cancelled or ended before it).
  virtual void Pass(std::size_t /*i*/) {}
  // Table i's report is final.
  virtual void Done(std::size_t /*i*/, const TableReport& /*report*/) {}
  // An error of planning as the person reads it.
  virtual std::string Explain(const std::exception& e) const;
};

class Transfer {
 public:
  // `engine` is the front end's: the tables are planned with it and the
  // walks' engines are its twins. `cancel` is set by "Cancel Update" during
  // a yield.
  Transfer(engine::cBusinessBasic& engine, Target& target, ExportFrontEnd& front_end, ExportTableLog& log,
           const std::atomic<bool>& cancel, TransferOptions options);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Transfers every table of `tables`, in order.
  void Run(TransferTables& tables);

  // One report per table, in table order.
  const std::vector<TableReport>& reports() const { return reports_; }
  // The fault of the target that ended the run, if one did.
  std::optional<TargetError> target_failure() const;
  // Whether a table ran to its end.
  bool any_complete() const { return any_complete_; }

 private:
  struct Part;
  struct Job;
  class Gate;
  class ThisThreadGate;
  class WorkerGate;
  class Workers;

  void RunOnThisThread(TransferTables& tables, ShareCopies* copies);
  void RunOnWorkers(TransferTables& tables, int streams, ShareCopies* copies);
  // Waits, yielding, for table i's copy; false when the run stopped meanwhile.
  bool WaitForCopy(ShareCopies* copies, std::size_t i);
  // Plans table i (on its copy, when there is one) and begins it in the
  // target and the export table.
  std::unique_ptr<Job> Begin(TransferTables& tables, std::size_t i, int slices, ShareCopies* copies);
  // An engine for a part of `job`, reading its copy of the share's files.
  std::unique_ptr<engine::cBusinessBasic> EngineFor(const Job& job);
  // A table the run does not come to.
  void PassBy(TransferTables& tables, std::size_t i);
  // Reads and writes one part of a table on `engine`.
  void RunPart(engine::cBusinessBasic& engine, Job& job, Part& part, Gate& gate, RejectSink* rejects);
  // Once every part has ended: the parts past the cut taken back, then the
  // target's refusals and indexes, each index announced through `building`.
  void Complete(Job& job, const std::function<void(const std::string&)>& building);
  // The table's end: its figures, checks and outcome told.
  void End(TransferTables& tables, Job& job);
  void Report(TransferTables& tables, std::size_t i, TableReport report);
  // A table that could not be read whole: the previous export's rows of it
  // kept in its place, when the target has them.
  void KeepPrevious(TableReport& report);
  // The critical message "The table T could not be transferred: ERROR".
  void ShowTableError(const TableReport& report);
  // The export table's row of a table; a fault ends the run.
  void LogBegin(TableReport& report);
  void LogEnd(TableReport& report);
  // A fault of the target that ends the run, on any thread: every walk is
  // stopped; the first fault is the one told.
  void EndRun(const TargetError& failure);

  engine::cBusinessBasic& engine_;
  Target& target_;
  ExportFrontEnd& front_end_;
  ExportTableLog& log_;
  const std::atomic<bool>& cancel_;
  TransferOptions options_;
  engine::SilentFrontEnd silent_;  // the walks' engines show no messages
  std::atomic<bool> stop_{false};  // every walk stops at its next pass
  mutable std::mutex failure_mutex_;
  std::optional<TargetError> target_failure_;  // under failure_mutex_
  std::vector<TableReport> reports_;
  bool any_complete_ = false;
};

}  // namespace kestrel::exporter
