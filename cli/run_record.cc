/*
 * Keeps the log and the JSON summary of one export run, using plain file descriptors. RunRecord
 * opens both files first, takes the target and start time in Started, collects figures and the
 * first failure message during the run, and writes the summary and then the last log line in
 * Ended. The descriptors stay open from Open to the destructors, so a path that cannot be written
 * shows before the work begins. A write that fails later is reported or passed over, but does not
 * change the exit code.
 */
#include "cli/run_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>

#include "cli/json_text.h"
#include "export/export_table.h"
#include "kestrel/version.h"

namespace kestrel::cli {

namespace {

// `path` opened to write (`flags` added), made when missing. The open never
// waits (a FIFO that no one reads is refused at once); the descriptor is in
// blocking mode once open. -1 with the system's reason in `why`.
int OpenToWrite(const std::string& path, int flags, std::string& why) {
  // The file is not emptied here, so an earlier run's summary stays readable until Ended replaces
  // it. O_NOCTTY keeps a terminal given as the path from becoming the process's controlling
  // terminal, and O_CLOEXEC keeps the descriptor out of programs started later.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | flags, 0644);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  const int status = ::fcntl(fd, F_GETFL);
  // Without this a full pipe would make write fail with EAGAIN, which WriteAll takes for an error,
  // instead of waiting for the reader.
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

// All of `text` to `fd`; false with errno set when a write fails.
bool WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text: if 60 of 100 bytes are taken, the next turn starts
    // at byte 60 with 40 left. A signal that interrupts before a byte is written only causes
    // another try.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The figures of the run, as the export table has them, in JSON.
std::string SummaryJson(const RunFigures& run, const std::string& target, double seconds, int exit_code,
                        const std::string& started, const std::string& ended, const std::string& error) {
  // The stream's default precision gives the seconds six significant digits, so 1234.5678 appears
  // as 1234.57.
  std::ostringstream out;
  out << "{\"target\":" << JsonString(target)
      << ",\"written_to\":" << (run.written_to.empty() ? "null" : JsonString(run.written_to))
      << ",\"complete\":" << (run.complete ? "true" : "false") << ",\"seconds\":" << seconds << ",\"exit_code\":" << exit_code
      << ",\"started_utc\":" << JsonString(started) << ",\"ended_utc\":" << JsonString(ended)
      << ",\"error\":" << (error.empty() ? "null" : JsonString(error)) << ",\"tables\":[";
  for (std::size_t i = 0; i < run.reports.size(); ++i) {
    const exporter::TableReport& r = run.reports[i];
    out << (i ? "," : "") << "{\"table\":" << JsonString(r.table) << ",\"status\":" << JsonString(exporter::OutcomeText(r.outcome))
        << ",\"message\":" << JsonString(r.error) << ",\"rows_read\":" << r.read << ",\"rows_written\":" << r.written
        << ",\"rows_refused\":" << r.refused << ",\"rows_left_out\":" << r.left_out
        << ",\"rows_not_written\":" << r.not_written << ",\"rows_kept\":" << r.kept
        << ",\"kept_from_utc\":" << (r.kept_from_utc.empty() ? std::string("null") : JsonString(r.kept_from_utc))
        << ",\"range_start\":" << JsonNumber(r.range_start)
        << ",\"range_end\":" << JsonNumber(r.range_end) << ",\"notes\":[";
    for (std::size_t n = 0; n < r.notes.size(); ++n) out << (n ? "," : "") << JsonString(r.notes[n]);
    out << "]}";
  }
  out << "]}\n";
  return out.str();
}

}  // namespace

std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
}

LogFile::~LogFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool LogFile::Open(const std::string& path, std::string& why) {
  // With O_APPEND the system moves to the end of the file at each write, so lines that another
  // process added in the meantime are not overwritten.
  fd_ = OpenToWrite(path, O_APPEND, why);
  return fd_ >= 0;
}

void LogFile::Write(const std::string& line) {
  // Makes a log that was not opened a silent one, so RunRecord can write to it without asking
  // first.
  if (fd_ < 0) return;
  // A log that fills up loses lines; the run goes on, and stderr has them.
  static_cast<void>(WriteAll(fd_, exporter::UtcNow() + ' ' + line + '\n'));
}

RunRecord::~RunRecord() {
  if (summary_fd_ >= 0) ::close(summary_fd_);
}

std::optional<std::string> RunRecord::Open(const std::string& log, const std::string& summary) {
  std::optional<std::string> refused;
  std::string why;
  if (!log.empty()) {
    log_open_ = log_.Open(log, why);
    if (!log_open_) refused = "The log " + log + " cannot be written: " + why;
  }
  if (!summary.empty()) {
    summary_path_ = summary;
    summary_fd_ = OpenToWrite(summary, 0, why);
    // When both files fail, the log's refusal is the one returned. The reason is copied into the
    // sentence at once, since both opens share the variable.
    if (summary_fd_ < 0 && !refused) refused = "The summary " + summary + " cannot be written: " + why;
  }
  return refused;
}

void RunRecord::Started(const std::string& target) {
  target_ = target;
  // The steady clock measures the duration, so a change of the system time during the run does not
  // distort it; the UTC text is only for show.
  started_ = Clock::now();
  started_utc_ = exporter::UtcNow();
  log_.Write(std::string("kestrel-explorer ") + kVersionText + " export started: process " +
             std::to_string(::getpid()) + ", target " + (target.empty() ? "none" : target));
}

void RunRecord::Fail(const std::string& message) {
  if (error_.empty()) error_ = message;
}

int RunRecord::Ended(int exit_code, std::ostream& err) {
  const double seconds = std::chrono::duration<double>(Clock::now() - started_).count();
  if (summary_fd_ >= 0) {
    // Written over what an earlier run left (a FIFO or a device is only written to).
    struct stat st;
    // Only a regular file can be cut to length zero. The descriptor's position is still 0, as
    // nothing was written through it before, so Ended is to be called once per record.
    const bool regular = ::fstat(summary_fd_, &st) == 0 && S_ISREG(st.st_mode);
    // A message noted during a run that still ended with 0 is left out, and the summary's error is
    // null.
    const std::string json = SummaryJson(figures_, target_, seconds, exit_code, started_utc_, exporter::UtcNow(),
                                         exit_code == 0 ? std::string() : error_);
    if ((regular && ::ftruncate(summary_fd_, 0) != 0) || !WriteAll(summary_fd_, json)) {
      const std::string text = "The summary " + summary_path_ + " could not be written: " + std::strerror(errno);
      err << text << '\n';
      log_.Write(text);
    }
  }
  log_.Write("export ended: exit code " + std::to_string(exit_code) + ", " + std::to_string(figures_.rows_written) +
             " rows written, " + SecondsText(seconds));
  return exit_code;
}

}  // namespace kestrel::cli
