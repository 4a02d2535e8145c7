// What the monitors of an unattended export are told of each run, however
// it ends: --log FILE gets a line when the run starts (the version, the
// process, the target as shown) and one when it ends (the exit code, the rows
// written, the time taken), between them every message of the run; and
// --summary-json FILE the run's figures, its start and end (UTC, ISO 8601)
// and the message of the failure that ended it. Both files are opened before
// anything else is done, so that a run refused at its arguments or failing
// at the start is told as a run that ran is; one that cannot be written
// refuses the run.
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "export/table_report.h"

namespace kestrel::cli {

// "12.3 s", as the summary and the log give times.
std::string SecondsText(double seconds);

// The --log file: appended to, each line after its UTC time and written at
// once, in one write, so that the lines of runs beside each other never mix.
class LogFile {
 public:
  LogFile() = default;
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens `path` to append to, made when missing; false with the system's
  // reason in `why`. A FIFO that no one reads is refused, not waited on.
  bool Open(const std::string& path, std::string& why);
  void Write(const std::string& line);

 private:
  int fd_ = -1;
};

// What the run did, for its summary.
struct RunFigures {
  std::vector<exporter::TableReport> reports;
  std::string written_to;  // where the rows written are: the target, the partial file; "" when nowhere
  bool complete = false;
  std::int64_t rows_written = 0;
};

class RunRecord {
 public:
  RunRecord() = default;
  ~RunRecord();
  RunRecord(const RunRecord&) = delete;
  RunRecord& operator=(const RunRecord&) = delete;

  // Opens the log `log` and the summary `summary` (an empty path: none); the
  // refusal, naming the file and the system's reason, when either cannot be
  // written. The other is still opened, to tell of the refusal. The summary
  // is made empty when missing, and written at the end.
  std::optional<std::string> Open(const std::string& log, const std::string& summary);
  // The log, for the run's messages; null without one.
  LogFile* log() { return log_open_ ? &log_ : nullptr; }

  // The log's first line, and the start's time. `target` as messages show it.
  void Started(const std::string& target);
  RunFigures& figures() { return figures_; }
  // The message of the failure that ends the run (the first one given stands).
  void Fail(const std::string& message);
  bool failed() const { return !error_.empty(); }
  // The log's last line and the summary; returns `exit_code`. A summary that
  // cannot be written is said on `err` and in the log.
  int Ended(int exit_code, std::ostream& err);

 private:
  using Clock = std::chrono::steady_clock;
  LogFile log_;
  bool log_open_ = false;
  std::string summary_path_;
  int summary_fd_ = -1;
  std::string target_;
  std::string started_utc_;
  Clock::time_point started_ = Clock::now();
  RunFigures figures_;
  std::string error_;
};

}  // namespace kestrel::cli
