// The export controller: the state and the actions of the main window without
// the window. Both front ends drive it: the Qt window and the command line.
// It owns the catalog and target databases, the record sets, the table boxes'
// state, the source files of the table in hand, the walk buffers and the
// cancel flag, and talks to the person only through ExportFrontEnd.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "engine/business_basic.h"
#include "export/export_front_end.h"
#include "export/field_layout.h"
#include "export/range_dialog.h"
#include "export/table_plan.h"
#include "export/target.h"
#include "export/target_schema.h"

namespace kestrel::exporter {

// One catalog table as the table panel shows it.
struct TableBox {
  std::string caption;  // the table name
  std::string level;    // TableHierarchy of its last LogicalMap row
  BoxColour colour = BoxColour::kDesign;
  bool visible = false;
  bool enabled = false;
  bool ticked = false;
  std::string tool_tip;
  // The key-range overrides this table's range dialog left (0: none). Tables
  // that share one key file share its catalog row; each keeps its own range.
  std::int64_t override_start = 0;
  std::int64_t override_end = 0;
  // Why its records could not be counted when it was last ticked (after the
  // message that said so); empty when they could.
  std::string count_error;
};

// What the transfer of one table did. The counts add up:
// passes = written + refused + skipped + not_written.
struct TableReport {
  std::string table;
  enum class Outcome { kComplete, kCancelled, kFailed, kNotRead } outcome = Outcome::kNotRead;
  std::int64_t passes = 0;   // records (or invoice lines) read; the one past the range end is not
  std::int64_t written = 0;  // rows committed to the target
  std::int64_t refused = 0;  // rows the target refused (a unique or primary index)
  std::int64_t skipped = 0;  // records left out by the status range, invoices without lines or skipped
  std::int64_t not_written = 0;  // read and not written for another reason (a batch not committed)
  std::optional<std::int64_t> range_start, range_end;  // the key range walked
  std::string started_utc;
  std::int64_t export_row = 0;  // its row in the target's export table (0: none yet)
  std::vector<std::string> notes;  // what the person should know, one sentence each
  std::int64_t notes_left_out = 0;  // notes beyond the first hundred, counted only
  std::string error;               // why the table stopped early
};

// The export table's status of a finished table's outcome: "complete",
// "cancelled", "stopped by an error", "not read".
const char* ExportStatus(TableReport::Outcome outcome);

// What a table offers before it is ticked (the command line's `tables`).
struct TableSummary {
  std::string key_file;   // empty when the table is read by record number
  std::int64_t records = 0;
  bool has_range = false;
  std::int64_t range_start = 0;
  std::int64_t range_end = 0;
};

class RejectSink;

struct ControllerOptions {
  std::int64_t batch_size = 20000;  // rows per commit; 1 gives one commit per row
  // The target is built beside the chosen file, in FILE.partial, and takes
  // the file's place only when Update has tried every ticked table; a
  // cancelled run leaves the chosen file as it was (the window and the
  // command line both build aside). Without it the chosen file is replaced
  // at "Select DB".
  bool build_aside = false;
  // Every record read and not written goes here as well (null: nowhere).
  RejectSink* rejects = nullptr;
  bool defer_secondary_indexes = true;  // build non-unique indexes once a table is loaded
  // Walk and decode a table's records on a second thread while this one
  // writes them; false does both on the calling thread, pass by pass.
  bool pipeline = true;
  // A target other than a SQLite file (a PostgreSQL schema), made at "Select
  // DB" from the target's schema, with what it changes of it in `notes`;
  // empty: the SQLite file chosen. Null from it: the person chose none after
  // all (it said why, if anything); the target box stays empty.
  std::function<std::unique_ptr<Target>(const TargetSchema& schema, std::vector<std::string>& notes)> make_target;
};

class ExportController {
 public:
  ExportController(engine::cBusinessBasic& engine, ExportFrontEnd& front_end, ControllerOptions options = {});
  ~ExportController();

  // The start of the window after the engine: opens the catalog in `home`, its
  // record sets, clears the key-range overrides, lists the tables and sets the
  // engine's alphabet. Database errors reach the caller.
  void Start(const std::filesystem::path& home);

  // "Select DB", "Update", "Cancel Update".
  void SelectDatabase();
  // The maker of the targets that "Select DB" chooses from now on (the
  // window's PostgreSQL schema); empty: the SQLite file.
  void SetTargetMaker(decltype(ControllerOptions::make_target) make) { options_.make_target = std::move(make); }
  void Update();
  void CancelUpdate();
  // A table box was ticked or unticked (its click).
  void SetTicked(int index, bool ticked);
  // Opens a table's files and counts its records as ticking would, without
  // the range dialog.
  TableSummary Describe(int index);
  // The range dialog's answer to START and END typed for table `index`, its
  // boxes left in turn, as the command line's --range is checked before
  // anything is written: the message that refuses them, "" when both stand.
  // Nothing is kept: the table's own overrides are as they were.
  std::string CheckRange(int index, const std::string& start, const std::string& end);

  // The Options menu's tick; nothing else reads it.
  bool enforce_referential_integrity = false;

  const std::vector<TableBox>& boxes() const { return boxes_; }
  int FindBox(const std::string& table) const;  // exact name; -1 when none
  bool action_enabled(Action action) const { return actions_[static_cast<int>(action)]; }
  bool transferring() const { return transferring_; }
  bool cancelled() const { return cancel_; }
  bool has_target() const { return target_ != nullptr; }
  const std::vector<TableReport>& reports() const { return reports_; }
  const std::vector<std::string>& schema_problems() const { return schema_problems_; }
  std::int64_t record_total() const { return record_total_; }
  const std::string& target_text() const { return target_text_; }
  // With build_aside: where the target is built, and whether Update's end
  // put it in the chosen file's place.
  const std::filesystem::path& partial_path() const { return partial_path_; }
  bool target_replaced() const { return target_replaced_; }
  // Where the last target chosen is built, as messages name it (the partial
  // file, the load schema).
  const std::string& target_built_in() const { return built_in_; }

  // What ticking a box offers: the key-range row of the table in hand is the
  // one the range dialog works on (for the command line's --range).
  catalog::RecordSet& index_definitions() { return *index_definitions_; }
  // The catalog as this run holds it in memory.
  catalog::Database& catalog() { return *catalog_; }

  // Steps used by the actions, public for the command line and for tests.
  void BuildCollection(int index);
  void AddData(int index);
  // What the transfer of table `index` is made from: the catalog rows of the
  // table in hand (its LogicalMap row, its key's definition with the table's
  // own overrides) and the fields BuildCollection gathered.
  TablePlan PlanTable(int index);

 private:
  void ReleaseSourceFiles();
  void OpenSourceFiles(int index);
  void AddTable(const std::string& table, const std::string& level);
  void SetAction(Action action, bool enabled);
  void ShowBox(int index);
  // The critical message "The table T could not be transferred: ERROR" (or
  // what else could not be done with it).
  void ReportError(const std::string& table, const std::string& error, const char* what = "could not be transferred");
  // Puts the overrides of `box` into the key row on which index_definitions_ stands.
  void ApplyOverrides(const TableBox& box);
  // An error's text for the person; an "object not set" of a table whose data
  // file is not open says which file that is and why.
  std::string ExplainedError(const std::exception& e) const;
  // Writes the table's row of the target's export table (see export_table.h).
  void RecordTable(TableReport& report);
  // Update's transfer for a target that takes several streams at once
  // (concurrent_transfer.cc).
  void TransferConcurrently();
  // With build_aside, at the end of Update: the partial file takes the chosen one's place.
  void ReplaceTarget();

  engine::cBusinessBasic& engine_;
  ExportFrontEnd& front_end_;
  ControllerOptions options_;

  std::unique_ptr<catalog::Database> catalog_;
  std::unique_ptr<Target> target_;
  std::unique_ptr<catalog::RecordSet> file_definitions_;
  std::unique_ptr<catalog::RecordSet> logical_map_;
  std::unique_ptr<catalog::RecordSet> index_definitions_;
  std::unique_ptr<catalog::RecordSet> logical_index_;
  std::unique_ptr<catalog::RecordSet> logical_relations_;

  std::array<engine::LogicalFileRef, 6> source_files_;  // slot 0 unused; 1 key index; 2-5 data files
  std::vector<cInterface> field_list_;
  std::vector<TableBox> boxes_;
  std::array<bool, 3> actions_{true, false, false};
  std::string target_text_;
  std::filesystem::path target_path_;   // the file chosen
  std::filesystem::path partial_path_;  // where it is built (build_aside)
  bool target_replaced_ = false;
  std::string built_in_;
  std::vector<std::string> schema_problems_;
  std::vector<TableReport> reports_;
  std::vector<std::string> pending_notes_;  // notes of the table in hand before its transfer

  bool cancel_ = false;
  bool transferring_ = false;
  bool select_pending_ = false;
  std::int64_t record_total_ = 0;
  std::string key_;
  std::string buffer_;

  // The engine is single-threaded. During a pipelined transfer the walk's
  // thread holds this while it reads; whatever calls the engine from the
  // front end's thread meanwhile (a click handled during a yield) takes it;
  // recursive, because an engine call may show a message whose event loop
  // handles another click.
  std::recursive_mutex engine_mutex_;
};

}  // namespace kestrel::exporter
