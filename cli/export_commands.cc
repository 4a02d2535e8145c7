#include "cli/export_commands.h"

#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <thread>

#include "catalog/definition_catalog.h"
#include "cli/json_text.h"
#include "cli/reject_file.h"
#include "cli/run_record.h"
#include "export/export_controller.h"
#include "platform/export_target.h"
#include "platform/settings.h"
#include "platform/text_compare.h"
#include "targets/postgres/pg_connection.h"
#include "targets/postgres/pg_schema.h"
#include "targets/sqlite/sqlite_schema.h"
#include "targets/target_session.h"

namespace kestrel::cli {

namespace {

using exporter::ExportController;
using exporter::TableReport;

// The files of this run's installation that a target must not be.
platform::InstallationFiles InstallationFilesOf(Session& session) {
  return exporter::InstallationFilesOf(session.services(), session.engine());
}

// A refusal of the command line: the message on stderr, exit code 2.
int Refuse(ConsoleFrontEnd& console, const std::string& text) {
  console.ShowMessage({text, "export", engine::MessageIcon::kCritical, engine::MessageButtons::kOk, false});
  return kExitUsage;
}

// The box of `name`; when none has exactly that name, the refusal names the
// one that has it in other letters, if any.
int BoxOf(const ExportController& controller, const std::string& name, const std::string& option, std::string& why) {
  // Returns the box number, or -1 with the reason in `why`, which is untouched on success. A name
  // that differs only in letter case is still refused; the loop just finds the spelling to
  // suggest. `option` is put before the message as it is.
  int box = controller.FindBox(name);
  if (box >= 0) return box;
  why = option + "There is no table " + name + " in the catalog";
  for (const exporter::TableBox& b : controller.boxes()) {
    if (platform::EqualNoCase(b.caption, name)) {
      why += "; table names are written as the catalog writes them: " + b.caption;
      break;
    }
  }
  return -1;
}

std::string SummaryLine(const TableReport& report) {
  std::string line = report.table + ": " + exporter::OutcomeText(report.outcome) + ", read " + std::to_string(report.read) +
                     ", written " + std::to_string(report.written) + ", refused " + std::to_string(report.refused);
  if (report.left_out) line += ", left out " + std::to_string(report.left_out);
  if (report.not_written) line += ", not written " + std::to_string(report.not_written);
  if (report.outcome == TableReport::Outcome::kKept) {
    line += ", kept " + std::to_string(report.kept) + " rows of " + report.kept_from_utc;
  }
  if (!report.error.empty()) line += " (" + report.error + ")";
  return line;
}

// The controller, on a catalog whose every table can be exported: null after
// the message that says why not.
std::unique_ptr<ExportController> StartWholeController(Session& session, exporter::ControllerOptions options = {}) {
  auto controller = session.StartController(options);
  if (controller && !exporter::CheckFieldDefinitions(*controller, session.front_end())) return nullptr;
  return controller;
}

// The target as messages show it: a file as given, a server's address
// without a password, with its schema.
std::string ShownTarget(const ExportOptions& options) {
  if (!targets::IsPostgres(options.target)) return options.target;
  exporter::TargetChoice choice;
  choice.target = options.target;
  choice.schema = options.schema;
  return targets::TargetSession({}).Shown(choice);
}

// A refusal before the engine is started: on `err`, in the log and the
// summary; exit code 2.
int RefuseBeforeStart(RunRecord& record, std::ostream& err, const std::string& text) {
  const std::string line = "export: " + text;
  err << line << '\n';
  if (LogFile* log = record.log()) log->Write(line);
  record.Fail(line);
  return record.Ended(kExitUsage, err);
}

}  // namespace

int ListTables(Session& session, bool json, std::ostream& out) {
  auto controller = session.StartController();
  if (!controller) return kExitStartFailed;
  if (json) out << "[";
  for (std::size_t i = 0; i < controller->boxes().size(); ++i) {
    exporter::TableSummary summary = controller->Describe(static_cast<int>(i));
    const exporter::TableBox& box = controller->boxes()[i];
    if (json) {
      out << (i ? "," : "") << "{\"box\":" << i << ",\"table\":" << JsonString(box.caption)
          << ",\"level\":" << JsonString(box.level) << ",\"key_file\":" << JsonString(summary.key_file)
          << ",\"records\":" << summary.records << ",\"range_start\":"
          << (summary.has_range ? std::to_string(summary.range_start) : "null")
          << ",\"range_end\":" << (summary.has_range ? std::to_string(summary.range_end) : "null") << "}";
      continue;
    }
    // The tab after the record count is written even when there is no range, so each line has six
    // fields, the last one then empty.
    out << i << '\t' << box.caption << '\t' << box.level << '\t' << summary.key_file << '\t' << summary.records << '\t';
    if (summary.has_range) out << summary.range_start << " to " << summary.range_end;
    out << '\n';
  }
  if (json) out << "]\n";
  return kExitDone;
}

int PrintSchema(Session& session, const std::vector<std::string>& tables, bool postgresql, std::ostream& out) {
  auto controller = StartWholeController(session);
  if (!controller) return kExitStartFailed;
  std::vector<std::string> chosen;
  for (const std::string& name : tables) {
    std::string why;
    int box = BoxOf(*controller, name, "", why);
    if (box < 0) return Refuse(session.front_end(), why);
    chosen.push_back(controller->boxes()[static_cast<std::size_t>(box)].caption);
  }
  auto wanted = [&](const std::string& table) {
    bool yes = chosen.empty();
    for (const std::string& name : chosen) yes = yes || platform::EqualNoCase(name, table);
    return yes;
  };
  if (postgresql) {
    // The tables in their final form, in a schema named kestrel.
    exporter::TargetSchema schema = exporter::DescribeTargetSchema(controller->catalog());
    std::vector<std::string> notes = schema.problems;
    std::vector<postgres::PgTable> pg_tables = postgres::PgTables(schema, notes);
    for (const std::string& note : notes) session.front_end().Note("schema: " + note);
    for (const postgres::PgTable& table : pg_tables) {
      if (!wanted(table.name)) continue;
      out << postgres::CreateTableSql("kestrel", table) << ";\n";
      for (const postgres::PgIndex& index : table.indexes) {
        if (!index.key) out << postgres::IndexSql("kestrel", index, postgres::QuoteName(table.pg_name)) << ";\n";
      }
    }
    return kExitDone;
  }
  sqlite::SchemaBuild build = sqlite::BuildTargetDatabase({}, controller->catalog());
  for (const std::string& problem : build.problems) session.front_end().Note("schema: " + problem);
  auto objects = build.target->Prepare("SELECT tbl_name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid");
  while (objects.Step()) {
    const std::string table = catalog::AsText(objects.Column(0));
    if (wanted(table)) out << catalog::AsText(objects.Column(1)) << ";\n";
  }
  return kExitDone;
}

namespace {

int RunExport(Session& session, const ExportOptions& options, RunRecord& record, std::ostream& out) {
  ConsoleFrontEnd& console = session.front_end();
  console.set_quiet(options.quiet);
  console.set_progress(options.progress && !options.quiet);
  const auto started = std::chrono::steady_clock::now();

  // Every argument is checked before anything is written.
  const bool postgresql = targets::IsPostgres(options.target);
  exporter::TargetChoice choice;
  choice.target = options.target;
  choice.schema = options.schema;
  choice.replace = options.overwrite;
  if (!options.jobs.empty()) {
    const char* end = options.jobs.data() + options.jobs.size();
    auto [ptr, ec] = std::from_chars(options.jobs.data(), end, choice.jobs);
    if (ec != std::errc() || ptr != end || choice.jobs < 1 || choice.jobs > targets::kMaxJobs) {
      return Refuse(console, "--jobs " + options.jobs + ": give a whole number of walks from 1 to " +
                                 std::to_string(targets::kMaxJobs));
    }
  }
  targets::TargetSession targets({InstallationFilesOf(session), true});
  if (postgresql) {
    if (auto why = targets.Check(choice)) return Refuse(console, (why->rfind("--", 0) == 0 ? "" : "--target: ") + *why);
  } else if (!options.dry_run || options.target_given) {
    if (options.target.empty()) return Refuse(console, "--target is empty: give the SQLite file to write");
    choice.target = options.target;  // checked, and named in messages, as given
    if (auto why = targets.Check(choice)) return Refuse(console, *why);
    choice.target = std::filesystem::absolute(options.target).string();
  }
  const std::string shown_target = ShownTarget(options);
  exporter::ControllerOptions controller_options;
  controller_options.targets = &targets;
  // A run's tables are counted as they are planned (from the copy of the
  // share's files, where there is one), not again at every tick.
  controller_options.count_at_tick = false;
  if (!options.batch_size.empty()) {
    std::int64_t size = 0;
    const char* end = options.batch_size.data() + options.batch_size.size();
    auto [ptr, ec] = std::from_chars(options.batch_size.data(), end, size);
    if (ec != std::errc() || ptr != end || size < 1 || size > kMaxBatchSize) {
      return Refuse(console, "--batch-size " + options.batch_size + ": give a whole number of rows from 1 to " +
                                 std::to_string(kMaxBatchSize));
    }
    controller_options.batch_size = size;
  }
  std::map<std::string, KeyRange> ranges;
  for (const std::string& range : options.ranges) {
    auto eq = range.rfind('=');
    auto colon = eq == std::string::npos ? std::string::npos : range.find(':', eq);
    if (eq == std::string::npos || colon == std::string::npos || eq == 0) {
      return Refuse(console, "--range " + range + ": give NAME=START:END");
    }
    ranges[range.substr(0, eq)] = {range.substr(eq + 1, colon - eq - 1), range.substr(colon + 1)};
  }

  using ShareReading = exporter::ControllerOptions::ShareReading;
  controller_options.share_reading = options.copy_share == "always"  ? ShareReading::kCopy
                                     : options.copy_share == "never" ? ShareReading::kInPlace
                                                                     : ShareReading::kAuto;
  if (!options.temp_dir.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(options.temp_dir, ec) || ::access(options.temp_dir.c_str(), W_OK | X_OK) != 0) {
      return Refuse(console, "--temp-dir " + options.temp_dir + ": give a folder that is there and can be written");
    }
    controller_options.copy_folder = options.temp_dir;
  }

  RejectFile rejects;
  controller_options.rejects = options.rejects.empty() ? nullptr : &rejects;
  auto controller = StartWholeController(session, controller_options);
  if (!controller) return kExitStartFailed;

  std::vector<int> boxes;
  if (options.all) {
    for (std::size_t i = 0; i < controller->boxes().size(); ++i) boxes.push_back(static_cast<int>(i));
  }
  for (const std::string& name : options.tables) {
    std::string why;
    int box = BoxOf(*controller, name, "", why);
    if (box < 0) return Refuse(console, why);
    boxes.push_back(box);
  }
  for (const auto& [name, range] : ranges) {
    std::string why;
    int box = BoxOf(*controller, name, "--range " + name + ": ", why);
    if (box < 0) return Refuse(console, why);
    std::string refusal = controller->CheckRange(box, range.start, range.end);
    if (!refusal.empty()) {
      return Refuse(console, "--range " + name + "=" + range.start + ":" + range.end + ": " + refusal);
    }
  }

  if (options.dry_run) {
    // What a run would read, table by table; nothing is written.
    for (int box : boxes) {
      const exporter::TableBox& b = controller->boxes()[static_cast<std::size_t>(box)];
      exporter::TableSummary summary = controller->Describe(box);
      out << b.caption << ": " << summary.records << " records to process";
      if (summary.has_range) {
        auto range = ranges.find(b.caption);
        if (range != ranges.end()) out << ", key range " << range->second.start << " to " << range->second.end;
        else out << ", key range " << summary.range_start << " to " << summary.range_end;
      } else {
        out << ", read by record number";
      }
      out << '\n';
    }
    return console.messages_shown() > 0 ? kExitTableFailed : kExitDone;
  }

  // One run at a time on a target: its lock (a PostgreSQL server connected
  // for it) taken once the arguments stand, before anything is written.
  std::string why;
  try {
    const exporter::TargetSchema schema = exporter::DescribeTargetSchema(controller->catalog());
    if (auto refused = targets.Lock(choice, console, false, &schema)) return Refuse(console, *refused);
  } catch (const exporter::TargetError& e) {
    if (e.kind() == exporter::TargetError::Kind::kBusy) return Refuse(console, e.what());
    console.ShowMessage({e.what(), "export", engine::MessageIcon::kCritical, engine::MessageButtons::kOk, false});
    return kExitStartFailed;
  }
  if (!options.rejects.empty() && !rejects.Open(options.rejects, why)) return Refuse(console, why);

  // "Select DB": the target is built beside the chosen file (the chosen
  // schema). A target that its storage or its server cannot hold (no room
  // for the file) is a start that failed.
  console.set_target(choice);
  controller->SelectDatabase();
  if (!controller->has_target()) {
    const auto& failure = targets.build_failure();
    const bool start_failed = failure && (failure->kind() == exporter::TargetError::Kind::kInputOutput ||
                                          failure->kind() == exporter::TargetError::Kind::kConnection);
    return start_failed ? kExitStartFailed : kExitTableFailed;
  }

  console.set_ranges(ranges);
  ConsoleFrontEnd::InstallStopHandlers();
  if (auto hold = platform::GetEnvironment("KESTREL_TEST_HOLD_AT_PASS")) {
    console.set_hold_at_pass(std::strtoll(hold->c_str(), nullptr, 10));
  }
  console.set_hold_at_place(platform::GetEnvironment("KESTREL_TEST_HOLD_BEFORE_PLACE") == "1",
                            platform::GetEnvironment("KESTREL_TEST_HOLD_AFTER_PLACE") == "1");
  // The boxes are ticked as the window ticks them; a table whose records
  // cannot be counted says so once, as it is planned, and its summary line
  // and its row of the export table say it was not read.
  for (int box : boxes) {
    if (!controller->boxes()[static_cast<std::size_t>(box)].ticked) controller->SetTicked(box, true);
  }

  controller->Update();

  int exit_code = kExitDone;
  const std::vector<TableReport>& reports = controller->reports();
  std::int64_t written = 0;
  std::string unfinished;  // the tables that did not complete, for the summary
  for (const TableReport& report : reports) {
    const std::string line = SummaryLine(report);
    out << line << '\n';
    console.Log(line);
    for (const std::string& note : report.notes) console.Note(report.table + ": note: " + note);
    written += report.written;
    if (report.outcome == TableReport::Outcome::kFailed || report.outcome == TableReport::Outcome::kNotRead ||
        report.outcome == TableReport::Outcome::kKept) {
      exit_code = kExitTableFailed;
      unfinished += (unfinished.empty() ? "" : ", ") + report.table + " " + exporter::OutcomeText(report.outcome);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const bool replaced = controller->target_replaced();
  const std::string& built_in = controller->target_built_in();
  // What was written and not put in place is named only where it still is:
  // a partial file goes with its folder when that is removed during the run.
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(choice.target).parent_path();
  const bool folder_gone = !postgresql && !std::filesystem::is_directory(folder, ec);
  std::string lost;  // what became of the rows written, when nothing holds them
  if (!replaced && !postgresql && !std::filesystem::exists(built_in, ec)) {
    lost = (folder_gone ? "the folder " + folder.string() + " of the target" : "the partial file " + built_in) +
           " was removed during the run, and what was written with it";
  }
  const std::string as_it_was = folder_gone ? "" : "; the target " + shown_target + " is as it was";
  const std::string where = replaced ? shown_target : lost.empty() ? built_in : "";
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.0f", seconds > 0 ? static_cast<double>(written) / seconds : 0.0);
  const std::string last = (replaced ? shown_target : lost.empty() ? "partial export " + built_in : "nothing kept") +
                           ": " + std::to_string(written) + " rows in " + SecondsText(seconds) + ", " + rate + " rows/s";
  out << last << '\n';
  console.Log(last);
  const int signal = ConsoleFrontEnd::stop_signal();
  std::string told;  // the last word, when the run did not end as its tables say
  if (const auto& failure = controller->target_failure()) {
    // The target failed: the run ended, and nothing was put in place.
    exit_code = kExitTargetFailed;
    told = std::string("The target failed (") + exporter::KindText(failure->kind()) + "): nothing was replaced; " +
           (lost.empty() ? "the target " + shown_target + " is as it was" : lost + as_it_was);
  } else if (replaced && signal) {
    // Too late to stop the run: the new target is in place, and the run
    // ends as its tables say.
    console.Note(console.signal_at_place()
                     ? "Signal " + std::to_string(signal) + " came as the new target was being put in place, too " +
                           "late to stop it: " + shown_target + " holds the new export"
                     : "Signal " + std::to_string(signal) + " came after the new target was put in place: " +
                           shown_target + " holds the new export");
  } else if (signal) {
    exit_code = 128 + signal;
    told = "Stopped by signal " + std::to_string(signal) + ": " +
           (lost.empty() ? "the rows written so far are in " + built_in + as_it_was : lost + as_it_was);
  } else if (!replaced) {
    exit_code = kExitTableFailed;
    if (!lost.empty()) told = "Nothing was replaced: " + lost + as_it_was;
  }
  if (!told.empty()) {
    console.Note(told);
    record.Fail(told);
  }
  if (exit_code == kExitTableFailed && !unfinished.empty()) record.Fail("not every table was exported: " + unfinished);

  RunFigures& figures = record.figures();
  figures.reports = std::move(reports);
  figures.written_to = where;
  figures.complete = replaced && exit_code == kExitDone;
  figures.rows_written = written;
  return exit_code;
}

}  // namespace

int ExportCommand(const GlobalOptions& global, const ExportOptions& options, std::ostream& out, std::ostream& err) {
  // The log and the summary first: every run from here on is told in them.
  RunRecord record;
  const std::optional<std::string> unwritable = record.Open(options.log, options.summary_json);
  record.Started(ShownTarget(options));
  if (unwritable) return RefuseBeforeStart(record, err, *unwritable);
  if (!options.all && options.tables.empty()) return RefuseBeforeStart(record, err, "give --all or --table NAME");
  if (!options.target_given && !options.dry_run) {
    return RefuseBeforeStart(record, err, "give --target FILE, the SQLite file to write (or a postgresql:// address)");
  }

  std::string failure;
  auto session = Session::Start(global, err, record.log(), &failure);
  if (!session) {
    record.Fail(failure);
    return record.Ended(kExitStartFailed, err);
  }
  int exit_code = kExitDone;
  try {
    exit_code = RunExport(*session, options, record, out);
  } catch (const std::exception& e) {
    // An error that no step of the run handled ends it with its message,
    // never with an abort.
    out.flush();
    const std::string line = std::string("kestrel-explorer: ") + e.what();
    err << line << '\n';
    session->front_end().Log(line);
    record.Fail(line);
    exit_code = kExitTableFailed;
  }
  // The message that refused or stopped the run, where it said no more.
  if (exit_code != kExitDone) record.Fail(session->front_end().last_message());
  return record.Ended(exit_code, err);
}

}  // namespace kestrel::cli
