// The export controller: the state and the actions of the main window without
// the window. Both front ends drive it: the Qt window and the command line.
// It keeps the catalog and its record sets, the table boxes' state and the
// three actions, and talks to the person only through ExportFrontEnd. What the
// actions do is done by objects of their own: the source file set gathers a
// table's files and fields, the planner plans it, the transfer walks the
// ticked tables into the target, and the target's life (made by the front
// end's TargetMaker at "Select DB", put in place at the end of "Update") is
// TargetLife's.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "engine/business_basic.h"
#include "engine/share_snapshot.h"
#include "export/export_front_end.h"
#include "export/range_dialog.h"
#include "export/rejects.h"
#include "export/source_file_set.h"
#include "export/table_planner.h"
#include "export/table_report.h"
#include "export/target_life.h"
#include "export/target_maker.h"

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

// What a table offers before it is ticked (the command line's `tables`).
struct TableSummary {
  std::string key_file;   // empty when the table is read by record number
  std::int64_t records = 0;
  bool has_range = false;
  std::int64_t range_start = 0;
  std::int64_t range_end = 0;
};

struct ControllerOptions {
  std::int64_t batch_size = 20000;  // rows per commit; 1 gives one commit per row
  // Every record read and not written goes here as well (null: nowhere).
  RejectSink* rejects = nullptr;
  bool defer_secondary_indexes = true;  // build non-unique indexes once a table is loaded
  // Walk and decode a table's records on a thread of their own while another
  // writes them; false does both on one thread, pass by pass.
  bool pipeline = true;
  // What makes the target that "Select DB" chooses (required for it): the
  // target session of targets/, or a test's.
  TargetMaker* targets = nullptr;
  // How the share's files are read: copied table by table in large reads
  // before they are walked, or read in place; kAuto copies them when the
  // share is reached over a network.
  enum class ShareReading { kAuto, kCopy, kInPlace } share_reading = ShareReading::kAuto;
  // Whether ticking a box counts its table's keys for its tool tip, as the
  // window shows them (the command line shows no tool tip: its tables are
  // counted as they are planned, from the copy of the share's files when
  // there is one, not from the share at every tick).
  bool count_at_tick = true;
  // Where the copies are made; empty: the target's folder, else the
  // system's temporary folder. How they are made (read sizes; tests' hooks).
  std::filesystem::path copy_folder;
  engine::SnapshotOptions share_copy;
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
  bool has_target() const { return life_.target() != nullptr; }
  const std::vector<TableReport>& reports() const { return reports_; }
  const std::vector<std::string>& schema_problems() const { return schema_problems_; }
  std::int64_t record_total() const { return record_total_; }
  const std::string& target_text() const { return target_text_; }
  // Whether the last Update put the target built aside in the chosen one's place.
  bool target_replaced() const { return life_.replaced(); }
  // Where the last target chosen is built, as messages name it (the partial
  // file, the load schema).
  const std::string& target_built_in() const { return life_.built_in(); }
  // The fault of the target that ended the last Update, if one did: nothing
  // was put in place.
  const std::optional<TargetError>& target_failure() const { return life_.failure(); }

  // What ticking a box offers: the key-range row of the table in hand is the
  // one the range dialog works on (for the command line's --range).
  catalog::RecordSet& index_definitions() { return *index_definitions_; }
  // The catalog as this run holds it in memory.
  catalog::Database& catalog() { return *catalog_; }

 private:
  class Tables;

  // Update's transfer of the ticked tables into `target`, then the target's end.
  void RunTransfer(Target& target);
  // Where the share's files are copied for the run into `target`; empty:
  // they are read in place.
  std::filesystem::path CopyFolder(const Target& target) const;
  void AddTable(const std::string& table, const std::string& level);
  void SetAction(Action action, bool enabled);
  void ShowBox(int index);
  // The source files of box `index`, opened afresh (a slot the table leaves
  // empty keeps no other table's file).
  void OpenSourceFiles(int index);
  // The critical message "The table T could not be counted: ERROR".
  void ReportCountError(const std::string& table, const std::string& error);
  // The range dialog of box `index`, whose key file is `key_file` (as the
  // catalog names it), when the key has a definition row; its tool tip.
  void ShowRangeDialog(int index, const std::string& key_file);
  // Puts the overrides of `box` into the key row on which index_definitions_ stands.
  void ApplyOverrides(const TableBox& box);

  engine::cBusinessBasic& engine_;
  ExportFrontEnd& front_end_;
  ControllerOptions options_;

  // The catalog outlives every record set on it.
  std::unique_ptr<catalog::Database> catalog_;
  std::unique_ptr<catalog::RecordSet> index_definitions_;
  std::unique_ptr<catalog::RecordSet> logical_index_;
  std::unique_ptr<catalog::RecordSet> logical_relations_;
  std::unique_ptr<SourceFileSet> source_files_;

  std::vector<TableBox> boxes_;
  std::array<bool, 3> actions_{true, false, false};
  std::string target_text_;
  std::vector<std::string> schema_problems_;
  std::vector<TableReport> reports_;
  TargetLife life_;

  std::atomic<bool> cancel_{false};
  bool transferring_ = false;
  bool select_pending_ = false;
  std::int64_t record_total_ = 0;
};

}  // namespace kestrel::exporter
