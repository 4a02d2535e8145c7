// The command line's front end: a message box becomes one line on stderr,
// "TITLE: text", and answers its first button; the target file and the key
// ranges come from the options; progress goes to stderr as a bar on a
// terminal and as plain lines otherwise; SIGINT cancels as "Cancel Update" does.
#pragma once

#include <chrono>
#include <iosfwd>
#include <map>
#include <string>

#include "export/export_front_end.h"

namespace kestrel::exporter {
class ExportController;
}

namespace kestrel::cli {

struct KeyRange {
  std::string start;
  std::string end;
};

class ConsoleFrontEnd : public exporter::ExportFrontEnd {
 public:
  explicit ConsoleFrontEnd(std::ostream& err);

  engine::MessageResult ShowMessage(const engine::Message& message) override;
  void ShowStatus(std::string_view text) override;
  void ShowHexDisplay(std::string_view dump) override;

  void Yield() override;
  void ShowProgress(std::int64_t pass, std::int64_t total) override;
  void SetActionEnabled(exporter::Action, bool) override {}
  void SetBox(int, const std::string&, exporter::BoxColour, bool, bool, bool) override {}
  void SetBoxToolTip(int, const std::string&) override {}
  void SetTargetText(const std::string&) override {}
  void SetBusy(bool) override {}
  std::string ChooseTargetFile() override { return target_; }
  void ShowRangeDialog(exporter::RangeDialog& dialog) override;

  int messages_shown() const { return messages_shown_; }
  void set_target(std::string target) { target_ = std::move(target); }
  void set_ranges(std::map<std::string, KeyRange> ranges) { ranges_ = std::move(ranges); }
  void set_progress(bool enabled) { progress_ = enabled; }
  void set_controller(exporter::ExportController* controller) { controller_ = controller; }
  // The table whose transfer the progress lines name.
  void BeginTable(const std::string& table);
  void EndTable();
  // A range that the range dialog's checks refused.
  bool range_refused() const { return range_refused_; }
  // Tables whose --range was applied.
  int ranges_applied() const { return ranges_applied_; }

  // SIGINT sets this; Yield turns it into "Cancel Update".
  static void InstallInterruptHandler();
  static bool interrupted();

  // For tests that stop a run or act beside it: with KESTREL_TEST_HOLD_AT_PASS=N
  // in the environment, the first table that reaches pass N prints "held at
  // pass N" on stderr and waits there until a stop signal (the run then
  // stops) or SIGUSR1 (it goes on) has arrived, so that the signal always
  // finds the run in the middle of its work, however fast the machine is.
  void set_hold_at_pass(std::int64_t pass);

 private:
  std::ostream& err_;
  int messages_shown_ = 0;
  std::string target_;
  std::map<std::string, KeyRange> ranges_;
  bool progress_ = true;
  bool terminal_ = false;
  bool range_refused_ = false;
  int ranges_applied_ = 0;
  void PrintProgress(std::int64_t pass, std::int64_t total);

  exporter::ExportController* controller_ = nullptr;
  std::int64_t last_pass_ = 0, last_total_ = 0, printed_pass_ = 0;
  std::string table_;
  std::chrono::steady_clock::time_point table_start_, last_progress_;
  bool bar_shown_ = false;
  std::int64_t hold_at_pass_ = 0;
  void HoldUntilSignalled(std::int64_t pass);
};

}  // namespace kestrel::cli
