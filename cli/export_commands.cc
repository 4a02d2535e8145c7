#include "cli/export_commands.h"

#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>

#include "catalog/definition_catalog.h"
#include "export/export_controller.h"
#include "platform/export_target.h"
#include "platform/settings.h"

namespace kestrel::cli {

namespace {

using exporter::ExportController;
using exporter::TableReport;

const char* OutcomeText(TableReport::Outcome outcome) {
  switch (outcome) {
    case TableReport::Outcome::kComplete:
      return "complete";
    case TableReport::Outcome::kCancelled:
      return "cancelled";
    case TableReport::Outcome::kFailed:
      return "stopped early";
    case TableReport::Outcome::kNotRead:
      return "not read";
  }
  return "";
}

// The files of this run's installation that a target must not be.
platform::InstallationFiles InstallationFilesOf(Session& session) {
  const exporter::StartServices& services = session.services();
  platform::InstallationFiles files;
  if (auto home = services.HomeDirectory(nullptr)) files.catalog = *home / catalog::kCatalogFileName;
  files.configuration = services.config;
  files.settings = platform::DefaultSettingsFile();
  files.link_share_name = session.engine().KestrelSys().LinkShareRoot();
  files.link_share = services.paths.Map(files.link_share_name);
  if (files.link_share_name.size() > 1 && files.link_share_name.back() == '\\') files.link_share_name.pop_back();
  return files;
}

}  // namespace

int ListTables(Session& session, std::ostream& out) {
  auto controller = session.StartController();
  if (!controller) return kExitStartFailed;
  for (std::size_t i = 0; i < controller->boxes().size(); ++i) {
    exporter::TableSummary summary = controller->Describe(static_cast<int>(i));
    const exporter::TableBox& box = controller->boxes()[i];
    out << i << '\t' << box.caption << '\t' << box.level << '\t' << summary.key_file << '\t' << summary.records << '\t';
    if (summary.has_range) out << summary.range_start << " to " << summary.range_end;
    out << '\n';
  }
  return kExitDone;
}

int RunExport(Session& session, const ExportOptions& options, std::ostream& out) {
  ConsoleFrontEnd& console = session.front_end();
  std::filesystem::path target = options.target;
  // The target is replaced: never by one of the installation's own files.
  if (auto refused = platform::WhyTargetIsRefused(target, InstallationFilesOf(session))) {
    console.ShowMessage({*refused, "export", engine::MessageIcon::kCritical, engine::MessageButtons::kOk, false});
    return kExitUsage;
  }
  std::error_code ec;
  if (std::filesystem::exists(target, ec) && !options.overwrite) {
    console.ShowMessage({"The target " + target.string() + " exists; give --overwrite to replace it", "export",
                         engine::MessageIcon::kCritical, engine::MessageButtons::kOk, false});
    return kExitUsage;
  }
  std::map<std::string, KeyRange> ranges;
  for (const std::string& range : options.ranges) {
    auto eq = range.rfind('=');
    auto colon = eq == std::string::npos ? std::string::npos : range.find(':', eq);
    if (eq == std::string::npos || colon == std::string::npos || eq == 0) {
      console.ShowMessage({"--range " + range + ": give NAME=START:END", "export", engine::MessageIcon::kCritical,
                           engine::MessageButtons::kOk, false});
      return kExitUsage;
    }
    ranges[range.substr(0, eq)] = {range.substr(eq + 1, colon - eq - 1), range.substr(colon + 1)};
  }

  exporter::ControllerOptions controller_options;
  if (options.batch_size > 0) controller_options.batch_size = options.batch_size;
  auto controller = session.StartController(controller_options);
  if (!controller) return kExitStartFailed;

  std::vector<int> boxes;
  if (options.all) {
    for (std::size_t i = 0; i < controller->boxes().size(); ++i) boxes.push_back(static_cast<int>(i));
  }
  for (const std::string& name : options.tables) {
    int box = controller->FindBox(name);
    if (box < 0) {
      console.ShowMessage({"There is no table " + name + " in the catalog", "export", engine::MessageIcon::kCritical,
                           engine::MessageButtons::kOk, false});
      return kExitUsage;
    }
    boxes.push_back(box);
  }
  for (const auto& [name, range] : ranges) {
    if (controller->FindBox(name) < 0) {
      console.ShowMessage({"--range names no table of the catalog: " + name, "export", engine::MessageIcon::kCritical,
                           engine::MessageButtons::kOk, false});
      return kExitUsage;
    }
  }

  // "Select DB": the chosen file replaces an existing one, as after the dialog's overwrite question.
  console.set_target(std::filesystem::absolute(target).string());
  controller->SelectDatabase();
  if (!controller->has_target()) return kExitTableFailed;

  console.set_ranges(ranges);
  console.set_progress(options.progress);
  ConsoleFrontEnd::InstallInterruptHandler();
  if (auto hold = platform::GetEnvironment("KESTREL_TEST_HOLD_AT_PASS")) {
    console.set_hold_at_pass(std::strtoll(hold->c_str(), nullptr, 10));
  }
  // A table whose records cannot be counted when it is ticked has said why
  // already: it is not ticked for the transfer, which would only fail on it
  // again, and its summary line says it was not read.
  std::vector<TableReport> not_counted;
  for (int box : boxes) {
    if (controller->boxes()[static_cast<std::size_t>(box)].ticked) continue;
    int applied = console.ranges_applied();
    controller->SetTicked(box, true);
    if (std::string why = controller->boxes()[static_cast<std::size_t>(box)].count_error; !why.empty()) {
      controller->SetTicked(box, false);
      TableReport report;
      report.table = controller->boxes()[static_cast<std::size_t>(box)].caption;
      report.error = "its records could not be counted: " + why;
      not_counted.push_back(std::move(report));
      continue;
    }
    if (console.range_refused()) return kExitUsage;
    const std::string& name = controller->boxes()[static_cast<std::size_t>(box)].caption;
    if (ranges.count(name) && console.ranges_applied() == applied) {
      console.ShowMessage({"--range " + name + ": the table has no key range", "export", engine::MessageIcon::kCritical,
                           engine::MessageButtons::kOk, false});
      return kExitUsage;
    }
  }

  controller->Update();

  int exit_code = kExitDone;
  std::vector<TableReport> reports = controller->reports();
  reports.insert(reports.end(), not_counted.begin(), not_counted.end());
  for (const TableReport& report : reports) {
    out << report.table << ": " << OutcomeText(report.outcome) << ", read " << report.passes
        << ", written " << report.written << ", refused " << report.refused;
    if (report.skipped) out << ", left out " << report.skipped;
    out << '\n';
    for (const std::string& note : report.notes) out << "  note: " << note << '\n';
    if (!report.error.empty()) out << "  error: " << report.error << '\n';
    if (report.outcome == TableReport::Outcome::kFailed || report.outcome == TableReport::Outcome::kNotRead) {
      exit_code = kExitTableFailed;
    }
  }
  if (controller->cancelled()) return kExitCancelled;
  return exit_code;
}

}  // namespace kestrel::cli
