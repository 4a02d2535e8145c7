#include "cli/console_front_end.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ostream>
#include <thread>

#include "cli/run_record.h"
#include "export/export_controller.h"
#include "export/export_table.h"
#include "export/range_dialog.h"
#include "platform/text_1252.h"

namespace kestrel::cli {

namespace {

// Set by the signal handlers, read by any thread. Only a lock-free atomic may
// be touched in a handler.
std::atomic<int> g_stop_signal{0};
std::atomic<int> g_go_on{0};
static_assert(std::atomic<int>::is_always_lock_free);

void OnStop(int signal) {
  int none = 0;
  g_stop_signal.compare_exchange_strong(none, signal);  // the first signal is the one told
}
void OnGoOn(int) { g_go_on.store(1); }

// The rate is taken over the last seconds, so that a slow start or a pause
// does not decide the time left for the rest of the table.
constexpr double kRateWindowSeconds = 10.0;
// The time left is shown once the rate has been measured over this long.
constexpr double kSteadyAfterSeconds = 3.0;

std::string Duration(double seconds) {
  long s = static_cast<long>(seconds + 0.5);
  char buffer[32];
  if (s >= 3600) std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  else std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
  return buffer;
}

}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd(std::ostream& err) : err_(err), terminal_(::isatty(STDERR_FILENO) == 1) {}

void ConsoleFrontEnd::InstallStopHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnStop;
  sigemptyset(&action.sa_mask);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

int ConsoleFrontEnd::stop_signal() { return g_stop_signal.load(); }

void ConsoleFrontEnd::Log(const std::string& line) {
  if (log_) log_->Write(line);
}

void ConsoleFrontEnd::Note(const std::string& line) {
  Log(line);
  if (quiet_) return;
  EndBar();
  err_ << line << '\n';
}

void ConsoleFrontEnd::EndBar() {
  if (!bar_shown_) return;
  err_ << '\n';
  bar_shown_ = false;
}

engine::MessageResult ConsoleFrontEnd::ShowMessage(const engine::Message& message) {
  ++messages_shown_;
  EndBar();
  std::string title = message.title.empty() ? "kestrel-explorer" : message.title;
  last_message_ = title + ": " + message.text;
  err_ << last_message_ << '\n';
  Log(last_message_);
  switch (message.buttons) {
    case engine::MessageButtons::kYesNo:
    case engine::MessageButtons::kYesNoCancel:
      return engine::MessageResult::kYes;
    default:
      return engine::MessageResult::kOk;
  }
}

// Status texts ("Scanning Index... please wait", "Complete") are the window's;
// the summary on stdout says the same for scripts.
void ConsoleFrontEnd::ShowStatus(std::string_view) {}

void ConsoleFrontEnd::ShowHexDisplay(std::string_view dump) { err_ << platform::Cp1252ToUtf8(dump); }

void ConsoleFrontEnd::Yield() {
  if (g_stop_signal.load() && controller_ && !controller_->cancelled()) controller_->CancelUpdate();
}

void ConsoleFrontEnd::BeginTable(const std::string& table, bool estimated_total) {
  table_ = table;
  estimated_total_ = estimated_total;
  table_start_ = last_progress_ = Clock::now();
  samples_.clear();
}

void ConsoleFrontEnd::EndTable() {
  // The last count, whatever the throttle skipped.
  if (progress_ && !quiet_ && last_pass_ > 0 && last_pass_ != printed_pass_) PrintProgress(last_pass_, last_total_);
  last_pass_ = 0;
  EndBar();
}

void ConsoleFrontEnd::ShowIndexBuild(const std::string& table, const std::string& index) {
  if (!progress_) return;
  Note(table + ": building the index " + index);
}

namespace {

void InstallGoOnHandler() {
  struct sigaction action = {};
  action.sa_handler = OnGoOn;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
}

}  // namespace

void ConsoleFrontEnd::set_hold_at_pass(std::int64_t pass) {
  hold_at_pass_ = pass;
  InstallGoOnHandler();
}

void ConsoleFrontEnd::set_hold_at_place(bool before, bool after) {
  hold_before_place_ = before;
  hold_after_place_ = after;
  if (before || after) InstallGoOnHandler();
}

void ConsoleFrontEnd::Hold(const std::string& where) {
  g_go_on.store(0);
  err_ << "held " << where << std::endl;
  // The signal may be handled on any thread; this one only looks at the flags.
  while (!g_stop_signal.load() && !g_go_on.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ConsoleFrontEnd::HoldUntilSignalled(std::int64_t pass) {
  hold_at_pass_ = 0;
  Hold("at pass " + std::to_string(pass));
}

void ConsoleFrontEnd::BeforePutInPlace() {
  if (hold_before_place_) Hold("before putting the target in place");
}

void ConsoleFrontEnd::AfterPutInPlace(bool replaced) {
  signal_at_place_ = replaced ? g_stop_signal.load() : 0;
  if (hold_after_place_) Hold("after putting the target in place");
}

void ConsoleFrontEnd::ShowProgress(std::int64_t pass, std::int64_t total) {
  // Walks side by side report their passes a chunk at a time: the count may
  // pass the one to hold at without standing on it.
  if (hold_at_pass_ > 0 && pass >= hold_at_pass_) HoldUntilSignalled(pass);
  if (!progress_ || quiet_) return;
  const std::int64_t previous = last_pass_;
  last_pass_ = pass;
  last_total_ = total;
  // Cheap test first: the clock is read once every 1024 passes.
  if ((pass & 1023) != 1 && pass != total && (pass >> 10) == (previous >> 10)) return;
  auto now = Clock::now();
  double since = std::chrono::duration<double>(now - last_progress_).count();
  if (pass != 1 && pass != total && since < (terminal_ ? 0.2 : 2.0)) return;
  PrintProgress(pass, total);
}

double ConsoleFrontEnd::RecentRate(Clock::time_point now, std::int64_t pass, bool* steady) {
  samples_.emplace_back(now, pass);
  while (samples_.size() > 2 &&
         std::chrono::duration<double>(now - samples_[1].first).count() >= kRateWindowSeconds) {
    samples_.pop_front();
  }
  const auto& [then, then_pass] = samples_.front();
  const double span = std::chrono::duration<double>(now - then).count();
  const double elapsed = std::chrono::duration<double>(now - table_start_).count();
  *steady = elapsed >= kSteadyAfterSeconds && span > 0;
  if (span > 0) return static_cast<double>(pass - then_pass) / span;
  return elapsed > 0 ? static_cast<double>(pass) / elapsed : 0;
}

void ConsoleFrontEnd::PrintProgress(std::int64_t pass, std::int64_t total) {
  auto now = Clock::now();
  last_progress_ = now;
  printed_pass_ = pass;
  bool steady = false;
  const double rate = RecentRate(now, pass, &steady);
  // An estimated total (or a count that ran past it) has no time left.
  const bool known = !estimated_total_ && total >= pass;
  std::string left;
  if (known && steady && rate > 0 && total > pass) left = ", about " + Duration(double(total - pass) / rate) + " left";
  char line[512];
  if (terminal_) {
    const int width = 30;
    std::string bar;
    if (known && total > 0) {
      int filled = static_cast<int>(static_cast<double>(width) * static_cast<double>(pass) / static_cast<double>(total));
      bar.assign(static_cast<std::size_t>(filled), '#');
    }
    bar.resize(static_cast<std::size_t>(width), known ? ' ' : '.');
    std::string count = std::to_string(pass) + (known ? "/" + std::to_string(total) : " (about " + std::to_string(total) + " expected)");
    std::snprintf(line, sizeof line, "\r%-24.24s [%s] %s  %.0f rows/s%s ", table_.c_str(), bar.c_str(), count.c_str(),
                  rate, left.c_str());
    err_ << line << std::flush;
    bar_shown_ = true;
    return;
  }
  if (known) {
    std::snprintf(line, sizeof line, "%s: Processing: %lld of %lld (%.0f rows/s%s)", table_.c_str(),
                  static_cast<long long>(pass), static_cast<long long>(total), rate, left.c_str());
  } else {
    std::snprintf(line, sizeof line, "%s: Processing: %lld, an estimated %lld in all (%.0f rows/s)", table_.c_str(),
                  static_cast<long long>(pass), static_cast<long long>(std::max(total, pass)), rate);
  }
  err_ << line << '\n' << std::flush;
}

void ConsoleFrontEnd::ShowRangeDialog(exporter::RangeDialog& dialog) {
  auto it = ranges_.find(dialog.file_description());
  if (it == ranges_.end()) return;  // closed unchanged: the catalog range
  ++ranges_applied_;
  // As a person would: type the start and leave the box, then the end.
  dialog.start_text = it->second.start;
  if (dialog.StartLostFocus() != exporter::RangeDialog::Focus::kNone) {
    range_refused_ = true;
    return;
  }
  dialog.end_text = it->second.end;
  if (dialog.EndLostFocus() != exporter::RangeDialog::Focus::kNone) range_refused_ = true;
}

}  // namespace kestrel::cli
