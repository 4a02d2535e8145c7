#include "cli/export_commands.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <thread>

#include "catalog/definition_catalog.h"
#include "cli/json_text.h"
#include "cli/reject_file.h"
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

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f s", seconds);
  return text;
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

// The figures of the run, as the export table has them, in JSON.
std::string SummaryJson(const std::vector<TableReport>& reports, const std::string& target, const std::string& written_to,
                        bool complete, double seconds, int exit_code) {
  std::ostringstream out;
  out << "{\"target\":" << JsonString(target) << ",\"written_to\":" << JsonString(written_to)
      << ",\"complete\":" << (complete ? "true" : "false") << ",\"seconds\":" << seconds << ",\"exit_code\":" << exit_code
      << ",\"tables\":[";
  for (std::size_t i = 0; i < reports.size(); ++i) {
    const TableReport& r = reports[i];
    out << (i ? "," : "") << "{\"table\":" << JsonString(r.table) << ",\"status\":" << JsonString(exporter::OutcomeText(r.outcome))
        << ",\"message\":" << JsonString(r.error) << ",\"rows_read\":" << r.read << ",\"rows_written\":" << r.written
        << ",\"rows_refused\":" << r.refused << ",\"rows_left_out\":" << r.left_out
        << ",\"rows_not_written\":" << r.not_written << ",\"rows_kept\":" << r.kept
        << ",\"kept_from_utc\":" << (r.kept_from_utc.empty() ? std::string("null") : JsonString(r.kept_from_utc)) << ",\"range_start\":" << JsonNumber(r.range_start)
        << ",\"range_end\":" << JsonNumber(r.range_end) << ",\"notes\":[";
    for (std::size_t n = 0; n < r.notes.size(); ++n) out << (n ? "," : "") << JsonString(r.notes[n]);
    out << "]}";
  }
  out << "]}\n";
  return out.str();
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
    out << i << '\t' << box.caption << '\t' << box.level << '\t' << summary.key_file << '\t' << summary.records << '\t';
    if (summary.has_range) out << summary.range_start << " to " << summary.range_end;
    out << '\n';
  }
  if (json) out << "]\n";
  return kExitDone;
}

int PrintSchema(Session& session, const std::vector<std::string>& tables, bool postgresql, std::ostream& out) {
  auto controller = session.StartController();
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

int RunExport(Session& session, const ExportOptions& options, std::ostream& out) {
  ConsoleFrontEnd& console = session.front_end();
  console.set_quiet(options.quiet);
  console.set_progress(options.progress && !options.quiet);
  std::ofstream log;
  if (!options.log.empty()) {
    log.open(options.log, std::ios::app);
    if (!log) return Refuse(console, "The log " + options.log + " cannot be written: " + std::strerror(errno));
    console.set_log(&log);
  }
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
  const std::string shown_target = postgresql ? targets.Shown(choice) : options.target;
  exporter::ControllerOptions controller_options;
  controller_options.targets = &targets;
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

  RejectFile rejects;
  controller_options.rejects = options.rejects.empty() ? nullptr : &rejects;
  auto controller = session.StartController(controller_options);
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

  // "Select DB": the target is built beside the chosen file (the chosen schema).
  console.set_target(choice);
  controller->SelectDatabase();
  if (!controller->has_target()) return kExitTableFailed;

  console.set_ranges(ranges);
  ConsoleFrontEnd::InstallStopHandlers();
  if (auto hold = platform::GetEnvironment("KESTREL_TEST_HOLD_AT_PASS")) {
    console.set_hold_at_pass(std::strtoll(hold->c_str(), nullptr, 10));
  }
  // A table whose records cannot be counted when it is ticked has said why
  // already: it is not ticked for the transfer, which would only fail on it
  // again, and its summary line says it was not read.
  std::vector<TableReport> not_counted;
  for (int box : boxes) {
    if (controller->boxes()[static_cast<std::size_t>(box)].ticked) continue;
    controller->SetTicked(box, true);
    if (std::string why_not = controller->boxes()[static_cast<std::size_t>(box)].count_error; !why_not.empty()) {
      controller->SetTicked(box, false);
      TableReport report;
      report.table = controller->boxes()[static_cast<std::size_t>(box)].caption;
      report.error = "its records could not be counted: " + why_not;
      not_counted.push_back(std::move(report));
    }
  }

  controller->Update();

  int exit_code = kExitDone;
  std::vector<TableReport> reports = controller->reports();
  reports.insert(reports.end(), not_counted.begin(), not_counted.end());
  std::int64_t written = 0;
  for (const TableReport& report : reports) {
    const std::string line = SummaryLine(report);
    out << line << '\n';
    console.Log(line);
    for (const std::string& note : report.notes) console.Note(report.table + ": note: " + note);
    written += report.written;
    if (report.outcome == TableReport::Outcome::kFailed || report.outcome == TableReport::Outcome::kNotRead ||
        report.outcome == TableReport::Outcome::kKept) {
      exit_code = kExitTableFailed;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const std::string where = controller->target_replaced() ? shown_target : controller->target_built_in();
  char rate[64];
  std::snprintf(rate, sizeof rate, "%.0f", seconds > 0 ? static_cast<double>(written) / seconds : 0.0);
  const std::string last = (controller->target_replaced() ? "" : "partial export ") + where + ": " +
                           std::to_string(written) + " rows in " + Seconds(seconds) + ", " + rate + " rows/s";
  out << last << '\n';
  console.Log(last);
  if (const auto& failure = controller->target_failure()) {
    // The target failed: the run ended, and nothing was put in place.
    exit_code = kExitTargetFailed;
    console.Note(std::string("The target failed (") + exporter::KindText(failure->kind()) +
                 "): nothing was replaced; the target " + shown_target + " is as it was");
  } else if (const int signal = ConsoleFrontEnd::stop_signal()) {
    exit_code = 128 + signal;
    console.Note("Stopped by signal " + std::to_string(signal) + ": the rows written so far are in " + where +
                 "; the target " + shown_target + " is as it was");
  } else if (!controller->target_replaced()) {
    exit_code = kExitTableFailed;
  }
  if (!options.summary_json.empty()) {
    std::ofstream json(options.summary_json, std::ios::trunc);
    json << SummaryJson(reports, shown_target, where, controller->target_replaced() && exit_code == kExitDone,
                        seconds, exit_code);
    if (!json) console.Note("The summary " + options.summary_json + " could not be written: " + std::strerror(errno));
  }
  return exit_code;
}

}  // namespace kestrel::cli
