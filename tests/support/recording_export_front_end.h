// A front end of the export controller for tests: records what the controller
// shows, answers message boxes from a queue (OK when it is empty), answers the
// target file dialog with `target`, and closes the range dialog unchanged
// unless `ranges` names the table, whose start and end it then types into the
// boxes as a person would (each box losing the focus in turn).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "export/export_front_end.h"
#include "export/range_dialog.h"

namespace kestrel::testing {

class RecordingExportFrontEnd : public exporter::ExportFrontEnd {
 public:
  struct Box {
    std::string caption;
    exporter::BoxColour colour = exporter::BoxColour::kDesign;
    bool visible = false, enabled = false, ticked = false;
  };

  engine::MessageResult ShowMessage(const engine::Message& message) override {
    messages.push_back(message);
    if (answers.empty()) return engine::MessageResult::kOk;
    engine::MessageResult answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void ShowStatus(std::string_view text) override { statuses.emplace_back(text); }
  void ShowHexDisplay(std::string_view dump) override { dumps.emplace_back(dump); }

  void Yield() override {
    ++yields;
    if (on_yield) on_yield();
  }
  void ShowProgress(std::int64_t pass, std::int64_t total) override {
    last_pass = pass;
    last_total = total;
  }
  void BeginTable(const std::string& table, bool) override { tables_begun.push_back(table); }
  void ShowIndexBuild(const std::string& table, const std::string& index) override {
    indexes_built.push_back(table + "." + index);
  }
  void EndTable() override { ++tables_ended; }
  void SetActionEnabled(exporter::Action action, bool enabled) override {
    actions[static_cast<std::size_t>(action)] = enabled;
  }
  void SetBox(int index, const std::string& caption, exporter::BoxColour colour, bool visible, bool enabled,
              bool ticked) override {
    boxes[index] = {caption, colour, visible, enabled, ticked};
  }
  void SetBoxToolTip(int index, const std::string& text) override { tool_tips[index] = text; }
  void SetTargetText(const std::string& text) override { target_text = text; }
  void SetBusy(bool is_busy) override { busy = is_busy; }
  // The file `target`, chosen as a save dialog chooses it (one that is there is replaced).
  exporter::TargetChoice ChooseTarget() override {
    ++target_dialogs;
    exporter::TargetChoice choice;
    choice.target = target;
    choice.replace = true;
    return choice;
  }
  void ShowRangeDialog(exporter::RangeDialog& dialog) override {
    range_dialogs.push_back(dialog.file_description());
    auto it = ranges.find(dialog.file_description());
    if (it == ranges.end()) return;
    dialog.start_text = it->second.first;
    range_refusals += dialog.StartLostFocus() != exporter::RangeDialog::Focus::kNone;
    dialog.end_text = it->second.second;
    range_refusals += dialog.EndLostFocus() != exporter::RangeDialog::Focus::kNone;
  }

  // Answers.
  std::string target;
  std::map<std::string, std::pair<std::string, std::string>> ranges;  // table -> start and end box texts
  std::deque<engine::MessageResult> answers;
  std::function<void()> on_yield;

  // What was shown.
  std::vector<engine::Message> messages;
  std::vector<std::string> statuses;
  std::vector<std::string> dumps;
  std::vector<std::string> tables_begun;
  std::vector<std::string> indexes_built;  // "TABLE.INDEX" as each was built after its load
  std::vector<std::string> range_dialogs;  // the table of each range dialog shown
  std::map<int, Box> boxes;
  std::map<int, std::string> tool_tips;
  std::array<bool, 3> actions{};
  std::string target_text;
  bool busy = false;
  int yields = 0, tables_ended = 0, target_dialogs = 0, range_refusals = 0;
  std::int64_t last_pass = 0, last_total = 0;
};

}  // namespace kestrel::testing
