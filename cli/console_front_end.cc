#include "cli/console_front_end.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <ostream>
#include <thread>

#include "export/export_controller.h"
#include "export/range_dialog.h"
#include "platform/text_1252.h"

namespace kestrel::cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;
volatile std::sig_atomic_t g_go_on = 0;

void OnInterrupt(int) { g_interrupted = 1; }
void OnGoOn(int) { g_go_on = 1; }

std::string Duration(double seconds) {
  if (seconds < 0 || seconds > 360000) return "--:--";
  long s = static_cast<long>(seconds + 0.5);
  char buffer[32];
  if (s >= 3600) std::snprintf(buffer, sizeof buffer, "%ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
  else std::snprintf(buffer, sizeof buffer, "%ld:%02ld", s / 60, s % 60);
  return buffer;
}

}  // namespace

ConsoleFrontEnd::ConsoleFrontEnd(std::ostream& err) : err_(err), terminal_(::isatty(STDERR_FILENO) == 1) {}

void ConsoleFrontEnd::InstallInterruptHandler() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
}

bool ConsoleFrontEnd::interrupted() { return g_interrupted != 0; }

engine::MessageResult ConsoleFrontEnd::ShowMessage(const engine::Message& message) {
  ++messages_shown_;
  if (bar_shown_) {
    err_ << '\n';
    bar_shown_ = false;
  }
  std::string title = message.title.empty() ? "kestrel-explorer" : message.title;
  err_ << title << ": " << message.text << '\n';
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
  if (g_interrupted && controller_ && !controller_->cancelled()) controller_->CancelUpdate();
}

void ConsoleFrontEnd::BeginTable(const std::string& table) {
  table_ = table;
  table_start_ = last_progress_ = std::chrono::steady_clock::now();
}

void ConsoleFrontEnd::EndTable() {
  // The last count, whatever the throttle skipped (a table can pass more
  // records than its count says, as the invoice lines do).
  if (last_pass_ > 0 && last_pass_ != printed_pass_) PrintProgress(last_pass_, last_total_);
  last_pass_ = 0;
  if (bar_shown_) {
    err_ << '\n';
    bar_shown_ = false;
  }
}

void ConsoleFrontEnd::set_hold_at_pass(std::int64_t pass) {
  hold_at_pass_ = pass;
  struct sigaction action = {};
  action.sa_handler = OnGoOn;
  sigemptyset(&action.sa_mask);
  sigaction(SIGUSR1, &action, nullptr);
}

void ConsoleFrontEnd::HoldUntilSignalled(std::int64_t pass) {
  hold_at_pass_ = 0;
  err_ << "held at pass " << pass << std::endl;
  // The signal may be handled on any thread; this one only looks at the flags.
  while (!g_interrupted && !g_go_on) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ConsoleFrontEnd::ShowProgress(std::int64_t pass, std::int64_t total) {
  if (hold_at_pass_ > 0 && pass == hold_at_pass_) HoldUntilSignalled(pass);
  if (!progress_) return;
  last_pass_ = pass;
  last_total_ = total;
  // Cheap test first: the clock is read once every 1024 passes.
  if ((pass & 1023) != 1 && pass != total) return;
  auto now = std::chrono::steady_clock::now();
  double since = std::chrono::duration<double>(now - last_progress_).count();
  if (pass != 1 && pass != total && since < (terminal_ ? 0.2 : 2.0)) return;
  PrintProgress(pass, total);
}

void ConsoleFrontEnd::PrintProgress(std::int64_t pass, std::int64_t total) {
  auto now = std::chrono::steady_clock::now();
  last_progress_ = now;
  printed_pass_ = pass;
  double elapsed = std::chrono::duration<double>(now - table_start_).count();
  double rate = elapsed > 0 ? static_cast<double>(pass) / elapsed : 0;
  double eta = rate > 0 && total > pass ? static_cast<double>(total - pass) / rate : 0;
  char line[256];
  if (terminal_) {
    int width = 30;
    int filled = total > 0 ? static_cast<int>(static_cast<double>(width) * std::min<double>(1.0, double(pass) / double(total))) : 0;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.resize(static_cast<std::size_t>(width), ' ');
    std::snprintf(line, sizeof line, "\r%-24.24s [%s] %lld/%lld  %.0f rows/s  ETA %s ", table_.c_str(), bar.c_str(),
                  static_cast<long long>(pass), static_cast<long long>(total), rate, Duration(eta).c_str());
    err_ << line << std::flush;
    bar_shown_ = true;
  } else {
    std::snprintf(line, sizeof line, "%s: Processing: %lld of %lld (%.0f rows/s, ETA %s)\n", table_.c_str(),
                  static_cast<long long>(pass), static_cast<long long>(total), rate, Duration(eta).c_str());
    err_ << line << std::flush;
  }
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
