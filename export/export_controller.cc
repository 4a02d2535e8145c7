// The window's start, its actions and the table panel, without the window.
#include "export/export_controller.h"

#include "catalog/definition_catalog.h"
#include "export/error_text.h"
#include "export/export_table_log.h"
#include "export/target_schema.h"
#include "export/transfer.h"
#include "platform/file_system.h"
#include "platform/text_1252.h"
#include "platform/text_compare.h"

namespace kestrel::exporter {

using catalog::AsInteger;
using catalog::AsText;
using catalog::IsNull;

// The ticked boxes, as the transfer takes them: each gathered and planned in
// turn with the controller's source file set, and unticked once its report is
// final.
class ExportController::Tables : public TransferTables {
 public:
  explicit Tables(ExportController& controller) : c_(controller) {
    for (std::size_t i = 0; i < c_.boxes_.size(); ++i) {
      if (c_.boxes_[i].ticked) ticked_.push_back(static_cast<int>(i));
    }
  }
  std::size_t count() const override { return ticked_.size(); }
  const std::string& name(std::size_t i) const override { return Box(i).caption; }
  std::vector<std::string> FileNames(std::size_t i) override {
    std::vector<std::string> names;
    const std::string& table = Box(i).caption;
    auto map = c_.catalog_->OpenSelection(catalog::kLogicalMap, "TableName", table);
    map->MoveFirst();
    if (map->EOF_() || !platform::EqualNoCase(AsText(map->Field("TableName")), table)) return names;
    for (int p = catalog::kMapIndexFileColumn; p <= catalog::kMapLastDataFileColumn; ++p) {
      const catalog::Value& column = map->Field(p);
      if (!IsNull(column)) names.push_back(platform::Utf8ToCp1252(AsText(column)));
    }
    return names;
  }
  TableStart Plan(std::size_t i, int slices, std::vector<std::string>& notes, engine::cBusinessBasic& engine) override {
    const TableBox& box = Box(i);
    // Its records could not be counted as it was ticked, and a message said
    // why: it would only fail on it again.
    if (!box.count_error.empty()) throw TableNotRead("its records could not be counted: " + box.count_error, true);
    // Its files and fields gathered on the engine given, which reads what
    // the table's walks read.
    planning_ = std::make_unique<SourceFileSet>(engine, *c_.catalog_, c_.front_end_);
    planning_->OpenFiles(box.caption);
    planning_->BuildCollection(box.caption, notes);
    TablePlanner planner(engine, *c_.index_definitions_);
    TableStart start = planner.Plan(box.caption, *planning_, box.override_start, box.override_end, slices);
    c_.record_total_ = start.total;
    return start;
  }
  // The run does not come to the table: its files and fields are gathered
  // still, as "Update" does for every ticked box.
  void Pass(std::size_t i) override {
    std::vector<std::string> notes;
    try {
      Gather(Box(i), notes);
    } catch (const std::exception&) {
    }
  }
  void Done(std::size_t i, const TableReport& report) override {
    const int index = ticked_[i];
    TableBox& box = c_.boxes_[static_cast<std::size_t>(index)];
    box.ticked = false;
    box.tool_tip.clear();
    c_.front_end_.SetBoxToolTip(index, "");
    c_.ShowBox(index);
    c_.source_files_->Release();
    planning_.reset();
    // A target of one stream at a time runs no other table meanwhile: "Cancel
    // Update" has nothing left to stop once a table ran to its end.
    if (report.outcome == TableReport::Outcome::kComplete && c_.life_.target()->concurrent_streams() <= 0) {
      c_.SetAction(Action::kCancelUpdate, false);
    }
  }
  std::string Explain(const std::exception& e) const override {
    return planning_ ? planning_->ExplainedError(e) : ErrorText(e);
  }

 private:
  const TableBox& Box(std::size_t i) const { return c_.boxes_[static_cast<std::size_t>(ticked_[i])]; }
  void Gather(const TableBox& box, std::vector<std::string>& notes) {
    c_.source_files_->Release();
    c_.source_files_->OpenFiles(box.caption);
    c_.source_files_->BuildCollection(box.caption, notes);
  }

  ExportController& c_;
  std::unique_ptr<SourceFileSet> planning_;  // the files and fields of the table last planned
  std::vector<int> ticked_;
};

ExportController::ExportController(engine::cBusinessBasic& engine, ExportFrontEnd& front_end,
                                   ControllerOptions options)
    : engine_(engine), front_end_(front_end), options_(options), life_(front_end) {}

ExportController::~ExportController() {
  // The window's unload: the target, then the source files; the record sets
  // go before the catalog they read (the members' order).
  life_.Drop();
  if (source_files_) source_files_->Release();
}

// An action's numeric value is its slot in the three-entry actions_, so a further action needs a
// larger array. The flag is stored as well as shown, which lets action_enabled answer without
// asking the window.
void ExportController::SetAction(Action action, bool enabled) {
  actions_[static_cast<int>(action)] = enabled;
  front_end_.SetActionEnabled(action, enabled);
}

// boxes_ holds the truth and the front end a copy, so code that changes a box calls this
// afterwards. The tool tip is not part of it and goes through SetBoxToolTip.
void ExportController::ShowBox(int index) {
  const TableBox& box = boxes_[static_cast<std::size_t>(index)];
  front_end_.SetBox(index, box.caption, box.colour, box.visible, box.enabled, box.ticked);
}

void ExportController::AddTable(const std::string& table, const std::string& level) {
  TableBox box;
  box.caption = table;
  box.level = level;
  // Any other level keeps the box's default colour, kDesign. The new box is visible but disabled
  // until SelectDatabase has a target to offer.
  if (level == "Mid-Level") box.colour = BoxColour::kGreen;
  else if (level == "Bottom Level") box.colour = BoxColour::kPurple;
  box.visible = true;
  boxes_.push_back(box);
  // A box's position in boxes_ is the index the front end hands back on a click, so boxes are
  // appended and must not be reordered or removed.
  ShowBox(static_cast<int>(boxes_.size()) - 1);
}

void ExportController::Start(const std::filesystem::path& home) {
  SetAction(Action::kSelectDb, true);
  SetAction(Action::kUpdate, false);
  SetAction(Action::kCancelUpdate, false);

  catalog_ = catalog::OpenCatalog(home);
  auto file_definitions = catalog_->OpenTable(catalog::kFileDefinitions);
  auto logical_map = catalog_->OpenTable(catalog::kLogicalMap);
  index_definitions_ = catalog_->OpenTable(catalog::kLogicalIndexDefinition);
  logical_index_ = catalog_->OpenTable(catalog::kLogicalIndex);
  logical_relations_ = catalog_->OpenTable(catalog::kLogicalRelations);
  source_files_ = std::make_unique<SourceFileSet>(engine_, *catalog_, front_end_);

  catalog::ClearOverrides(*index_definitions_);

  // One box per table, in the order the tables first appear; a table's level
  // is that of its last row.
  logical_map->SetIndex(catalog::kPrimaryKey);
  std::string previous, level;
  bool any = false;
  for (logical_map->MoveFirst(); !logical_map->EOF_(); logical_map->MoveNext()) {
    const catalog::Value& name = logical_map->Field("TableName");
    if (IsNull(name)) continue;  // a row without a table names nothing to list
    if (any && !platform::EqualNoCase(AsText(name), previous)) AddTable(previous, level);
    previous = AsText(name);
    level = AsText(logical_map->Field("TableHierarchy"));
    any = true;
  }
  if (any) AddTable(previous, level);

  engine::StmaValue zero = std::int32_t{0}, four = std::string(" ,-.");
  engine_.Stma(10, zero, four);
}

// Case counts here, unlike in Start, where rows are grouped without regard to case. The caption to
// match is spelled as in the table's last row.
int ExportController::FindBox(const std::string& table) const {
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    if (boxes_[i].caption == table) return static_cast<int>(i);
  }
  return -1;
}

void ExportController::SelectDatabase() {
  // A target must never be closed or replaced under a running transfer: the
  // choice waits until the transfer has ended.
  if (transferring_) {
    select_pending_ = true;
    return;
  }
  SetAction(Action::kSelectDb, false);
  life_.Drop();

  const TargetChoice choice = front_end_.ChooseTarget();
  target_text_ = choice.target.empty() || !options_.targets ? std::string() : options_.targets->Shown(choice);
  front_end_.SetTargetText(target_text_);

  if (target_text_.find_first_not_of(' ') != std::string::npos) {
    front_end_.SetBusy(true);
    bool made = false;
    try {
      TargetSchema schema = DescribeTargetSchema(*catalog_);
      schema_problems_ = schema.problems;
      made = life_.Select(*options_.targets, choice, schema, schema_problems_);
    } catch (const std::exception& e) {
      front_end_.ShowMessage({ErrorText(e), "Select DB", engine::MessageIcon::kCritical, engine::MessageButtons::kOk,
                              false});
    }
    if (!made) {
      // No target was built: the target box names none.
      life_.Drop();
      target_text_.clear();
      front_end_.SetTargetText("");
    } else {
      if (!schema_problems_.empty()) {
        std::string text = "Some catalog definitions could not be built into the target:";
        for (const std::string& p : schema_problems_) text += "\n" + p;
        front_end_.ShowMessage({text, "Select DB", engine::MessageIcon::kExclamation, engine::MessageButtons::kOk,
                                false});
      }
      for (std::size_t i = 0; i < boxes_.size(); ++i) {
        boxes_[i].visible = true;
        boxes_[i].enabled = true;
        boxes_[i].ticked = false;
        boxes_[i].tool_tip.clear();
        boxes_[i].override_start = boxes_[i].override_end = 0;
        ShowBox(static_cast<int>(i));
        front_end_.SetBoxToolTip(static_cast<int>(i), "");
      }
      SetAction(Action::kUpdate, true);
    }
    front_end_.SetBusy(false);
  }
  SetAction(Action::kSelectDb, true);
  catalog::ClearOverrides(*index_definitions_);
}

void ExportController::OpenSourceFiles(int index) {
  source_files_->Release();
  source_files_->OpenFiles(boxes_.at(static_cast<std::size_t>(index)).caption);
}

void ExportController::SetTicked(int index, bool ticked) {
  if (index < 0 || index >= static_cast<int>(boxes_.size())) return;
  TableBox& box = boxes_[static_cast<std::size_t>(index)];
  box.ticked = ticked;
  box.count_error.clear();
  if (!ticked) {
    box.tool_tip.clear();
    front_end_.SetBoxToolTip(index, "");
    return;
  }
  if (!options_.count_at_tick) {
    // Nothing is read of the share now: the key's row, for the range dialog,
    // is the one the table's LogicalMap row names.
    auto map = catalog_->OpenSelection(catalog::kLogicalMap, "TableName", box.caption);
    map->MoveFirst();
    if (map->EOF_() || IsNull(map->Field(catalog::kMapIndexFileColumn))) return;
    ShowRangeDialog(index, AsText(map->Field(catalog::kMapIndexFileColumn)));
    return;
  }
  OpenSourceFiles(index);
  const engine::LogicalFileRef& key_file = source_files_->key_file();
  const engine::LogicalFileRef& data_file = source_files_->first_data_file();
  try {
    if (key_file) {
      record_total_ = engine_.KCount(key_file, true);
    } else if (data_file) {
      record_total_ = data_file->LastRecord;
    } else {
      record_total_ = 0;
      box.tool_tip = "No files to read for " + box.caption;
      front_end_.SetBoxToolTip(index, box.tool_tip);
      return;
    }
  } catch (const engine::EngineError& e) {
    box.count_error = source_files_->ExplainedError(e);
    ReportCountError(box.caption, box.count_error);
    return;
  }
  if (!key_file) {
    box.tool_tip = "Total Records to process: " + std::to_string(record_total_);
    front_end_.SetBoxToolTip(index, box.tool_tip);
    return;
  }
  ShowRangeDialog(index, platform::Cp1252ToUtf8(key_file->FileName));
}

void ExportController::ShowRangeDialog(int index, const std::string& key_file) {
  TableBox& box = boxes_[static_cast<std::size_t>(index)];
  index_definitions_->SetIndex(catalog::kPrimaryKey);
  index_definitions_->MoveFirst();
  index_definitions_->Seek("=", key_file);
  if (index_definitions_->NoMatch()) return;

  // The dialog starts from this table's own overrides, not from those another
  // table of the same key file left in the row.
  ApplyOverrides(box);
  {
    RangeDialog dialog(*index_definitions_, front_end_, box.caption);
    front_end_.ShowRangeDialog(dialog);
  }
  box.override_start = AsInteger(index_definitions_->Field("overrideStart")).value_or(0);
  box.override_end = AsInteger(index_definitions_->Field("overrideEnd")).value_or(0);
  const KeyRange range = EffectiveRange(*index_definitions_);
  box.tool_tip = "Total Records to process: " + std::to_string(record_total_) + "   Selected Range: " +
                 std::to_string(range.start) + " to " + std::to_string(range.end.value_or(0));
  front_end_.SetBoxToolTip(index, box.tool_tip);
}

TableSummary ExportController::Describe(int index) {
  TableSummary summary;
  OpenSourceFiles(index);
  const engine::LogicalFileRef& key_file = source_files_->key_file();
  const engine::LogicalFileRef& data_file = source_files_->first_data_file();
  try {
    if (key_file) summary.records = engine_.KCount(key_file, true);
    else if (data_file) summary.records = data_file->LastRecord;
  } catch (const engine::EngineError& e) {
    ReportCountError(boxes_[static_cast<std::size_t>(index)].caption, source_files_->ExplainedError(e));
  }
  if (key_file) {
    summary.key_file = platform::Cp1252ToUtf8(key_file->FileName);
    index_definitions_->SetIndex(catalog::kPrimaryKey);
    index_definitions_->Seek("=", summary.key_file);
    if (!index_definitions_->NoMatch()) {
      ApplyOverrides(boxes_[static_cast<std::size_t>(index)]);
      const KeyRange range = EffectiveRange(*index_definitions_);
      summary.has_range = true;
      summary.range_start = range.start;
      summary.range_end = range.end.value_or(0);
    }
  }
  source_files_->Release();
  return summary;
}

std::string ExportController::CheckRange(int index, const std::string& start, const std::string& end) {
  OpenSourceFiles(index);
  const engine::LogicalFileRef key_file = source_files_->key_file();
  const TableBox& box = boxes_.at(static_cast<std::size_t>(index));
  std::string refusal;
  if (key_file) {
    index_definitions_->SetIndex(catalog::kPrimaryKey);
    index_definitions_->Seek("=", platform::Cp1252ToUtf8(key_file->FileName));
  }
  if (!key_file || index_definitions_->NoMatch()) {
    refusal = "the table has no key range";
  } else {
    // The dialog's messages, caught instead of shown.
    class Catch : public engine::SilentFrontEnd {
     public:
      engine::MessageResult ShowMessage(const engine::Message& message) override {
        if (text.empty()) text = message.text;
        return engine::MessageResult::kOk;
      }
      std::string text;
    } caught;
    RangeDialog dialog(*index_definitions_, caught, box.caption);
    dialog.start_text = start;
    if (dialog.StartLostFocus() == RangeDialog::Focus::kNone) {
      dialog.end_text = end;
      dialog.EndLostFocus();
    }
    refusal = caught.text;
    ApplyOverrides(box);
  }
  source_files_->Release();
  return refusal;
}

void ExportController::ApplyOverrides(const TableBox& box) {
  SetOverrides(*index_definitions_, box.override_start, box.override_end);
}

void ExportController::ReportCountError(const std::string& table, const std::string& error) {
  engine::Message message{"The table " + table + " could not be counted: " + error, table,
                          engine::MessageIcon::kCritical, engine::MessageButtons::kOk, false};
  front_end_.ShowMessage(message);
}

void ExportController::RunTransfer(Target& target) {
  cancel_ = false;
  reports_.clear();
  SetAction(Action::kSelectDb, false);
  SetAction(Action::kUpdate, false);
  SetAction(Action::kCancelUpdate, true);
  // No box can be changed under the transfer: every one is disabled now,
  // not only as the transfer passes it.
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    if (!boxes_[i].enabled) continue;
    boxes_[i].enabled = false;
    ShowBox(static_cast<int>(i));
  }

  std::optional<TargetError> failure;
  bool nothing_read = false;
  try {
    ExportTableLog log(target, platform::Cp1252ToUtf8(engine_.KestrelSys().VALDLNK()));
    TransferOptions transfer_options;
    transfer_options.batch_size = options_.batch_size;
    transfer_options.defer_secondary_indexes = options_.defer_secondary_indexes;
    transfer_options.rejects = options_.rejects;
    transfer_options.walk_thread = options_.pipeline;
    transfer_options.share_copy_folder = CopyFolder(target);
    transfer_options.share_copy = options_.share_copy;
    Tables tables(*this);
    Transfer transfer(engine_, target, front_end_, log, cancel_, transfer_options);
    try {
      transfer.Run(tables);
    } catch (...) {
      reports_ = transfer.reports();
      throw;
    }
    reports_ = transfer.reports();
    failure = transfer.target_failure();
    nothing_read = !reports_.empty() && !transfer.any_complete();
    if (transfer.any_complete()) SetAction(Action::kCancelUpdate, false);
  } catch (const TargetError& e) {
    failure = e;
  } catch (const std::exception& e) {
    // Nothing that fails here may leave the run half done: the target is
    // treated as failed, and nothing is put in place.
    failure = TargetError(TargetError::Kind::kInputOutput, ErrorText(e));
  }
  // Whatever ended the transfer, every box is unticked and disabled.
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    if (boxes_[i].ticked) {
      boxes_[i].ticked = false;
      boxes_[i].tool_tip.clear();
      front_end_.SetBoxToolTip(static_cast<int>(i), "");
    }
    boxes_[i].enabled = false;
    ShowBox(static_cast<int>(i));
  }
  source_files_->Release();
  life_.End(cancel_, failure, nothing_read);
}

std::filesystem::path ExportController::CopyFolder(const Target& target) const {
  using ShareReading = ControllerOptions::ShareReading;
  if (options_.share_reading == ShareReading::kInPlace) return {};
  if (options_.share_reading == ShareReading::kAuto) {
    const std::optional<std::filesystem::path> share = engine_.share_paths().Map(engine_.KestrelSys().LinkShareRoot());
    if (!share || !platform::IsNetworkFileSystem(*share)) return {};
  }
  if (!options_.copy_folder.empty()) return options_.copy_folder;
  if (std::filesystem::path folder = target.scratch_folder(); !folder.empty()) return folder;
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec);
}

void ExportController::Update() {
  if (transferring_) return;
  // After a "Select DB" that chose nothing there is no open target to write into.
  Target* target = life_.target();
  if (!target) {
    SetAction(Action::kUpdate, false);
    return;
  }
  // Taken back from "Select DB" first: nothing is written while another run
  // holds the target, nor into what it has replaced.
  if (!life_.Resume()) {
    reports_.clear();
    if (!life_.target()) SetAction(Action::kUpdate, false);
    return;
  }
  {
    // Whatever leaves the transfer, the window leaves its transferring state.
    struct Transferring {
      bool& flag;
      explicit Transferring(bool& f) : flag(f) { flag = true; }
      ~Transferring() { flag = false; }
    } transferring(transferring_);
    RunTransfer(*target);
  }
  SetAction(Action::kSelectDb, true);
  if (select_pending_) {
    select_pending_ = false;
    SelectDatabase();
  }
}

void ExportController::CancelUpdate() {
  SetAction(Action::kSelectDb, true);
  SetAction(Action::kCancelUpdate, false);
  // Cancelling only raises a flag, which the transfer has to notice; nothing is stopped or closed
  // here. Select DB is offered at once, but a click on it waits until Update has ended. The flag
  // stays up until the next Update lowers it.
  cancel_ = true;
}

}  // namespace kestrel::exporter
