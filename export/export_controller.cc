// The window's start, its actions and the table panel, without the window.
#include "export/export_controller.h"

#include <algorithm>

#include "catalog/definition_catalog.h"
#include "export/error_text.h"
#include "export/export_table.h"
#include "kestrel/version.h"
#include "export/schema_builder.h"
#include "export/sqlite_target.h"
#include "export/target_schema.h"
#include "platform/text_1252.h"
#include "platform/text_compare.h"

namespace kestrel::exporter {

using catalog::AsInteger;
using catalog::AsText;
using catalog::IsNull;

ExportController::ExportController(engine::cBusinessBasic& engine, ExportFrontEnd& front_end,
                                   ControllerOptions options)
    : engine_(engine), front_end_(front_end), options_(options) {}

ExportController::~ExportController() {
  // The window's unload: databases and record sets, then the source files.
  catalog_.reset();
  target_.reset();
  ReleaseSourceFiles();
}

void ExportController::SetAction(Action action, bool enabled) {
  actions_[static_cast<int>(action)] = enabled;
  front_end_.SetActionEnabled(action, enabled);
}

void ExportController::ShowBox(int index) {
  const TableBox& box = boxes_[static_cast<std::size_t>(index)];
  front_end_.SetBox(index, box.caption, box.colour, box.visible, box.enabled, box.ticked);
}

void ExportController::AddTable(const std::string& table, const std::string& level) {
  TableBox box;
  box.caption = table;
  box.level = level;
  if (level == "Mid-Level") box.colour = BoxColour::kGreen;
  else if (level == "Bottom Level") box.colour = BoxColour::kPurple;
  box.visible = true;
  boxes_.push_back(box);
  ShowBox(static_cast<int>(boxes_.size()) - 1);
}

void ExportController::Start(const std::filesystem::path& home) {
  SetAction(Action::kSelectDb, true);
  SetAction(Action::kUpdate, false);
  SetAction(Action::kCancelUpdate, false);

  catalog_ = catalog::OpenCatalog(home);
  file_definitions_ = catalog_->OpenTable(catalog::kFileDefinitions);
  logical_map_ = catalog_->OpenTable(catalog::kLogicalMap);
  index_definitions_ = catalog_->OpenTable(catalog::kLogicalIndexDefinition);
  logical_index_ = catalog_->OpenTable(catalog::kLogicalIndex);
  logical_relations_ = catalog_->OpenTable(catalog::kLogicalRelations);

  catalog::ClearOverrides(*index_definitions_);

  // One box per table, in the order the tables first appear; a table's level
  // is that of its last row.
  logical_map_->SetIndex(catalog::kPrimaryKey);
  std::string previous, level;
  bool any = false;
  for (logical_map_->MoveFirst(); !logical_map_->EOF_(); logical_map_->MoveNext()) {
    const catalog::Value& name = logical_map_->Field("TableName");
    if (IsNull(name)) continue;  // a row without a table names nothing to list
    if (any && !platform::EqualNoCase(AsText(name), previous)) AddTable(previous, level);
    previous = AsText(name);
    level = AsText(logical_map_->Field("TableHierarchy"));
    any = true;
  }
  if (any) AddTable(previous, level);

  engine::StmaValue zero = std::int32_t{0}, four = std::string(" ,-.");
  engine_.Stma(10, zero, four);
}

int ExportController::FindBox(const std::string& table) const {
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    if (boxes_[i].caption == table) return static_cast<int>(i);
  }
  return -1;
}

void ExportController::ReleaseSourceFiles() {
  // Closing a file is an engine call (a running walk keeps its own references).
  std::lock_guard lock(engine_mutex_);
  for (auto& slot : source_files_) slot.reset();
}

void ExportController::SelectDatabase() {
  // A target must never be closed or replaced under a running transfer: the
  // choice waits until the transfer has ended.
  if (transferring_) {
    select_pending_ = true;
    return;
  }
  SetAction(Action::kSelectDb, false);
  target_.reset();

  std::string path = front_end_.ChooseTargetFile();
  // Built aside, the target is made in FILE.partial; the chosen file stays
  // as it is until Update has tried every table.
  target_path_ = path;
  partial_path_ = options_.build_aside && !path.empty() ? std::filesystem::path(path + ".partial") : std::filesystem::path();
  target_replaced_ = false;
  const std::string build_path = options_.build_aside ? partial_path_.string() : path;
  if (!options_.make_target && !path.empty() && !PrepareTargetFile(build_path, front_end_)) path.clear();
  target_text_ = path;
  front_end_.SetTargetText(path);

  auto trimmed = path.find_first_not_of(' ');
  if (trimmed != std::string::npos) {
    front_end_.SetBusy(true);
    try {
      if (options_.make_target) {
        TargetSchema schema = DescribeTargetSchema(*catalog_);
        schema_problems_ = schema.problems;
        target_ = options_.make_target(schema, schema_problems_);
        if (!target_) {
          target_text_.clear();
          front_end_.SetTargetText("");
          front_end_.SetBusy(false);
          SetAction(Action::kSelectDb, true);
          catalog::ClearOverrides(*index_definitions_);
          return;
        }
      } else {
        SchemaBuild build = BuildTargetDatabase(build_path, *catalog_);
        target_ = std::make_unique<SqliteTarget>(std::move(build.target), target_path_, options_.build_aside);
        schema_problems_ = std::move(build.problems);
      }
      built_in_ = target_->built_in();
      if (!schema_problems_.empty()) {
        std::string text = "Some catalog definitions could not be built into the target:";
        for (const std::string& p : schema_problems_) text += "\n" + p;
        engine::Message message{text, "Select DB", engine::MessageIcon::kExclamation, engine::MessageButtons::kOk,
                                false};
        front_end_.ShowMessage(message);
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
    } catch (const catalog::DatabaseError& e) {
      // No target was built: the target box names none.
      target_.reset();
      target_text_.clear();
      front_end_.SetTargetText("");
      engine::Message message{"Could not Create file: " + build_path + "\n" + e.description(), "Select DB",
                              engine::MessageIcon::kCritical, engine::MessageButtons::kOk, false};
      front_end_.ShowMessage(message);
    } catch (const std::exception& e) {
      // A target of another kind: its own message.
      target_.reset();
      target_text_.clear();
      front_end_.SetTargetText("");
      engine::Message message{e.what(), "Select DB", engine::MessageIcon::kCritical, engine::MessageButtons::kOk, false};
      front_end_.ShowMessage(message);
    }
    front_end_.SetBusy(false);
  }
  SetAction(Action::kSelectDb, true);
  catalog::ClearOverrides(*index_definitions_);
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
  // A slot the table leaves empty must not keep another table's file.
  ReleaseSourceFiles();
  OpenSourceFiles(index);
  const engine::LogicalFileRef& key_file = source_files_[1];
  const engine::LogicalFileRef& data_file = source_files_[2];
  try {
    if (key_file) {
      std::lock_guard lock(engine_mutex_);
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
    box.count_error = ExplainedError(e);
    ReportError(box.caption, box.count_error, "could not be counted");
    return;
  }
  if (!key_file) {
    box.tool_tip = "Total Records to process: " + std::to_string(record_total_);
    front_end_.SetBoxToolTip(index, box.tool_tip);
    return;
  }
  index_definitions_->SetIndex(catalog::kPrimaryKey);
  index_definitions_->MoveFirst();
  index_definitions_->Seek("=", platform::Cp1252ToUtf8(key_file->FileName));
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
  ReleaseSourceFiles();
  OpenSourceFiles(index);
  const engine::LogicalFileRef& key_file = source_files_[1];
  const engine::LogicalFileRef& data_file = source_files_[2];
  try {
    std::lock_guard lock(engine_mutex_);
    if (key_file) summary.records = engine_.KCount(key_file, true);
    else if (data_file) summary.records = data_file->LastRecord;
  } catch (const engine::EngineError& e) {
    ReportError(boxes_[static_cast<std::size_t>(index)].caption, ExplainedError(e), "could not be counted");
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
  ReleaseSourceFiles();
  return summary;
}

// The engine lock is taken around each engine call only, never across a
// message to the person (a dialog's own event loop may handle another click).
void ExportController::OpenSourceFiles(int index) {
  const std::string& name = boxes_.at(static_cast<std::size_t>(index)).caption;
  logical_map_ = catalog_->OpenSelection(catalog::kLogicalMap, "TableName", name);
  logical_map_->MoveFirst();
  if (logical_map_->EOF_() || !platform::EqualNoCase(AsText(logical_map_->Field("TableName")), name)) {
    engine::Message message{"Problem finding files for " + name, "OpenFiles", engine::MessageIcon::kCritical,
                            engine::MessageButtons::kOk, false};
    front_end_.ShowMessage(message);
    return;
  }
  for (int p = catalog::kMapIndexFileColumn; p <= catalog::kMapLastDataFileColumn; ++p) {
    const catalog::Value& column = logical_map_->Field(p);
    if (IsNull(column)) continue;
    std::lock_guard lock(engine_mutex_);
    // The catalog's names are UTF-8, the share's Windows-1252.
    source_files_[static_cast<std::size_t>(p - 1)] = engine_.LogicalOpen(platform::Utf8ToCp1252(AsText(column)));
  }
}

void ExportController::BuildCollection(int index) {
  field_list_.clear();
  const std::string& name = boxes_.at(static_cast<std::size_t>(index)).caption;
  file_definitions_ = catalog_->OpenSelection(catalog::kFileDefinitions, "TableName", name);
  for (file_definitions_->MoveFirst(); !file_definitions_->EOF_(); file_definitions_->MoveNext()) {
    cInterface item;
    const catalog::Value& field_name = file_definitions_->Field("FieldName");
    const catalog::Value& field_type = file_definitions_->Field("FieldType");
    auto length = AsInteger(file_definitions_->Field("FieldLength"));
    auto start = AsInteger(file_definitions_->Field("StartPosition"));
    auto specifier = AsInteger(file_definitions_->Field("FieldSpecifier"));
    // A row with a null where a name or number is needed cannot be decoded.
    if (IsNull(field_name) || IsNull(field_type) || !length || !start || !specifier) {
      pending_notes_.push_back("field definition " + AsText(field_name) + " has an empty name, type or number and was left out");
      continue;
    }
    auto fits = [](std::int64_t n) { return n >= INT32_MIN && n <= INT32_MAX; };
    if (!fits(*length) || !fits(*start) || !fits(*specifier)) {
      pending_notes_.push_back("field definition " + AsText(field_name) +
                               " has a length, position or specifier beyond 32 bits and was left out");
      continue;
    }
    item.FieldName = AsText(field_name);
    item.FieldType = AsText(field_type);
    item.FieldLength = static_cast<std::int32_t>(*length);
    item.StartPosition = static_cast<std::int32_t>(*start);
    item.FieldSpecifier = static_cast<std::int32_t>(*specifier);
    field_list_.push_back(std::move(item));
  }
}

std::string ExportController::CheckRange(int index, const std::string& start, const std::string& end) {
  ReleaseSourceFiles();
  OpenSourceFiles(index);
  const engine::LogicalFileRef key_file = source_files_[1];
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
  ReleaseSourceFiles();
  return refusal;
}

void ExportController::ApplyOverrides(const TableBox& box) {
  index_definitions_->Edit();
  index_definitions_->SetField("overrideStart", box.override_start);
  index_definitions_->SetField("overrideEnd", box.override_end);
  index_definitions_->Update();
}

std::string ExportController::ExplainedError(const std::exception& e) const {
  std::string text = ErrorText(e);
  const auto* engine_error = dynamic_cast<const engine::EngineError*>(&e);
  if (!engine_error || engine_error->number() != engine::err::kObjectNotSet) return text;
  std::vector<std::string> said;  // a physical file may hold several of the table's logical files
  for (const engine::LogicalFileRef& file : source_files_) {
    if (!file || file->OpenFile || std::find(said.begin(), said.end(), file->DataPath) != said.end()) continue;
    said.push_back(file->DataPath);
    text += ": " + platform::Cp1252ToUtf8(engine_.WhyDataFileIsNotOpen(*file));
  }
  return text;
}

const char* ExportStatus(TableReport::Outcome outcome) {
  switch (outcome) {
    case TableReport::Outcome::kComplete:
      return "complete";
    case TableReport::Outcome::kCancelled:
      return "cancelled";
    case TableReport::Outcome::kFailed:
      return "stopped by an error";
    case TableReport::Outcome::kNotRead:
      break;
  }
  return "not read";
}

void ExportController::RecordTable(TableReport& report) {
  if (!target_) return;
  ExportTableRow row;
  row.table = report.table;
  // Recorded as its transfer begins, a table is in progress until its end.
  const bool in_progress = report.outcome == TableReport::Outcome::kNotRead && report.export_row == 0 &&
                           !report.started_utc.empty();
  row.status = in_progress ? "in progress" : ExportStatus(report.outcome);
  row.message = report.error;
  row.read = report.passes;
  row.written = report.written;
  row.refused = report.refused;
  row.left_out = report.skipped;
  row.not_written = report.not_written;
  row.range_start = report.range_start;
  row.range_end = report.range_end;
  row.started_utc = report.started_utc.empty() ? UtcNow() : report.started_utc;
  if (row.status != "in progress") row.ended_utc = UtcNow();
  row.tool_version = kVersionText;
  row.installation = platform::Cp1252ToUtf8(engine_.KestrelSys().VALDLNK());
  // The record of a table must not stop the run: a target that cannot take
  // it (a full disk) has already said why through the table's own error.
  try {
    if (report.export_row == 0) report.export_row = target_->InsertExportRow(row);
    else target_->UpdateExportRow(report.export_row, row);
  } catch (const catalog::DatabaseError&) {
  }
}

void ExportController::ReplaceTarget() {
  if (!target_) return;
  target_->Close();
  if (cancel_) {
    front_end_.ShowStatus("Cancelled: the export so far is in " + target_->built_in());
    return;
  }
  const std::string failure = target_->PutInPlace();
  if (!failure.empty()) {
    front_end_.ShowStatus(failure);  // it names the partial file, which holds the export
    engine::Message message{failure, "Update", engine::MessageIcon::kCritical, engine::MessageButtons::kOk, false};
    front_end_.ShowMessage(message);
    return;
  }
  target_replaced_ = true;
}

void ExportController::ReportError(const std::string& table, const std::string& error, const char* what) {
  engine::Message message{"The table " + table + " " + what + ": " + error, table,
                          engine::MessageIcon::kCritical, engine::MessageButtons::kOk, false};
  front_end_.ShowMessage(message);
}

void ExportController::Update() {
  if (transferring_) return;
  // After a "Select DB" that chose nothing there is no open target to write into.
  if (!target_) {
    SetAction(Action::kUpdate, false);
    return;
  }
  transferring_ = true;
  cancel_ = false;
  reports_.clear();
  SetAction(Action::kSelectDb, false);
  SetAction(Action::kUpdate, false);
  SetAction(Action::kCancelUpdate, true);
  // No box can be changed under the transfer: every one is disabled now,
  // not only as the loop passes it.
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    if (!boxes_[i].enabled) continue;
    boxes_[i].enabled = false;
    ShowBox(static_cast<int>(i));
  }
  const bool concurrent = target_->concurrent_streams() > 0;
  if (concurrent) TransferConcurrently();
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    int index = static_cast<int>(i);
    if (boxes_[i].ticked && concurrent) {
      boxes_[i].ticked = false;
      boxes_[i].tool_tip.clear();
      front_end_.SetBoxToolTip(index, "");
    } else if (boxes_[i].ticked) {
      ReleaseSourceFiles();
      pending_notes_.clear();
      const std::size_t reports_before = reports_.size();
      // An error of the catalog or the engine while a table's files and
      // fields are gathered stops that table only.
      try {
        OpenSourceFiles(index);
        BuildCollection(index);
        AddData(index);
      } catch (const std::exception& e) {
        TableReport report;
        report.table = boxes_[i].caption;
        report.outcome = TableReport::Outcome::kFailed;
        report.error = ExplainedError(e);
        RecordTable(report);
        reports_.push_back(report);
        ReportError(report.table, report.error);
      }
      // A table the run did not come to (cancelled before it) says so too.
      if (reports_.size() == reports_before) {
        TableReport report;
        report.table = boxes_[i].caption;
        report.outcome = TableReport::Outcome::kCancelled;
        report.error = "the run was cancelled before this table";
        RecordTable(report);
        reports_.push_back(report);
      }
      boxes_[i].ticked = false;
      boxes_[i].tool_tip.clear();
      front_end_.SetBoxToolTip(index, "");
    }
    boxes_[i].enabled = false;
    ShowBox(index);
    ReleaseSourceFiles();
  }
  if (target_ && target_->built_aside()) ReplaceTarget();
  target_.reset();
  transferring_ = false;
  SetAction(Action::kSelectDb, true);
  if (select_pending_) {
    select_pending_ = false;
    SelectDatabase();
  }
}

void ExportController::CancelUpdate() {
  SetAction(Action::kSelectDb, true);
  SetAction(Action::kCancelUpdate, false);
  cancel_ = true;
}

}  // namespace kestrel::exporter
