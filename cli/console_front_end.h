// The command line's front end: a message box becomes one line on stderr,
// "TITLE: text", and answers its first button; the target file and the key
// ranges come from the options; progress goes to stderr as a bar on a
// terminal and as plain lines otherwise; SIGINT, SIGTERM and SIGHUP cancel
// as "Cancel Update" does. With --quiet only messages reach stderr; with
// --log every line also goes to the log, after the time it was written.
#pragma once

#include <chrono>
#include <deque>
#include <iosfwd>
#include <map>
#include <string>

#include "export/export_front_end.h"

namespace kestrel::exporter {
class ExportController;
}

namespace kestrel::cli {

class LogFile;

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
  void BeginTable(const std::string& table, bool estimated_total) override;
  void EndTable() override;
  void ShowIndexBuild(const std::string& table, const std::string& index) override;
  void SetActionEnabled(exporter::Action, bool) override {}
  void SetBox(int, const std::string&, exporter::BoxColour, bool, bool, bool) override {}
  void SetBoxToolTip(int, const std::string&) override {}
  void SetTargetText(const std::string&) override {}
  void SetBusy(bool) override {}
  exporter::TargetChoice ChooseTarget() override { return target_; }
  void ShowRangeDialog(exporter::RangeDialog& dialog) override;
  void BeforePutInPlace() override;
  void AfterPutInPlace(bool replaced) override;

  // A line for the person on stderr (not with --quiet) and in the log.
  void Note(const std::string& line);
  // A line that goes to the log only (the summary, which stdout carries).
  void Log(const std::string& line);

  int messages_shown() const { return messages_shown_; }
  // The last message shown, as stderr has it ("TITLE: text"); "" when none was.
  const std::string& last_message() const { return last_message_; }
  void set_target(exporter::TargetChoice target) { target_ = std::move(target); }
  void set_ranges(std::map<std::string, KeyRange> ranges) { ranges_ = std::move(ranges); }
  void set_progress(bool enabled) { progress_ = enabled; }
  void set_quiet(bool quiet) { quiet_ = quiet; }
  void set_log(LogFile* log) { log_ = log; }
  void set_controller(exporter::ExportController* controller) { controller_ = controller; }
  // A range that the range dialog's checks refused.
  bool range_refused() const { return range_refused_; }
  // Tables whose --range was applied.
  int ranges_applied() const { return ranges_applied_; }

  // SIGINT, SIGTERM and SIGHUP set the signal; Yield turns it into "Cancel Update".
  static void InstallStopHandlers();
  // The stop signal that came, 0 when none did.
  static int stop_signal();

  // For tests that stop a run or act beside it: with KESTREL_TEST_HOLD_AT_PASS=N
  // in the environment, the first table that reaches pass N prints "held at
  // pass P" on stderr (P is N, or the first count shown past it when walks
  // side by side report a chunk at a time) and waits there until a stop signal (the run then
  // stops) or SIGUSR1 (it goes on) has arrived, so that the signal always
  // finds the run in the middle of its work, however fast the machine is.
  void set_hold_at_pass(std::int64_t pass);
  // The same right before the target built aside is put in place ("held
  // before putting the target in place") and right after it is ("held after
  // putting the target in place"): KESTREL_TEST_HOLD_BEFORE_PLACE=1 and
  // KESTREL_TEST_HOLD_AFTER_PLACE=1. Nothing stops the placing by then.
  void set_hold_at_place(bool before, bool after);
  // The stop signal that had come when the target was put in place (0: none,
  // or it was not put in place): a later one came after it was.
  int signal_at_place() const { return signal_at_place_; }

 private:
  using Clock = std::chrono::steady_clock;
  void PrintProgress(std::int64_t pass, std::int64_t total);
  void HoldUntilSignalled(std::int64_t pass);
  // Prints "held `where`" and waits for a stop signal or SIGUSR1.
  void Hold(const std::string& where);
  void EndBar();
  // The rate of the last seconds, and whether it is steady enough for a time left.
  double RecentRate(Clock::time_point now, std::int64_t pass, bool* steady);

  std::ostream& err_;
  LogFile* log_ = nullptr;
  int messages_shown_ = 0;
  std::string last_message_;
  exporter::TargetChoice target_;
  std::map<std::string, KeyRange> ranges_;
  bool progress_ = true;
  bool quiet_ = false;
  bool terminal_ = false;
  bool range_refused_ = false;
  int ranges_applied_ = 0;

  exporter::ExportController* controller_ = nullptr;
  std::int64_t last_pass_ = 0, last_total_ = 0, printed_pass_ = 0;
  std::string table_;
  bool estimated_total_ = false;
  Clock::time_point table_start_, last_progress_;
  std::deque<std::pair<Clock::time_point, std::int64_t>> samples_;  // (time, pass) of the last seconds
  bool bar_shown_ = false;
  std::int64_t hold_at_pass_ = 0;
  bool hold_before_place_ = false, hold_after_place_ = false;
  int signal_at_place_ = 0;
};

}  // namespace kestrel::cli
