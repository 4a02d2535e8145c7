// kestrel-explorer: the command-line front end.
#include <CLI/CLI.hpp>

#include <iostream>

#include "cli/inspect_commands.h"
#include "cli/session.h"
#include "kestrel/version.h"

namespace {

using kestrel::cli::GlobalOptions;
using kestrel::cli::Session;

// Runs `command` on a started engine; a start that fails ends with exit code 3.
template <typename Command>
int WithSession(const GlobalOptions& options, Command command) {
  auto session = Session::Start(options, std::cerr);
  if (!session) return kestrel::cli::kExitStartFailed;
  return command(*session);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Kestrel Database Explorer: exports the business data of a Kestrel installation into SQLite.",
               "kestrel-explorer"};
  app.set_version_flag("--version", std::string("kestrel-explorer ") + kestrel::kVersionText);
  app.require_subcommand(0, 1);

  GlobalOptions options;
  std::string config, home, unc_root;
  app.add_option("--config", config, "the workstation configuration tyrCatalog.ini");
  app.add_option("--home", home, "the folder of the definition catalog MasterFileInformation.mdb");
  app.add_option("--unc-root", unc_root, "the folder that holds \\\\SERVER\\SHARE as SERVER/SHARE");

  CLI::App* inspect = app.add_subcommand("inspect", "look at raw files through the record engine");
  inspect->require_subcommand(1);
  CLI::App* inspect_system = inspect->add_subcommand("system", "the four status-bar panel texts");
  CLI::App* inspect_links = inspect->add_subcommand("links", "LinkFile<TAB>ResolutionFile per link entry");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return kestrel::cli::kExitUsage;
  }
  if (!config.empty()) options.config = config;
  if (!home.empty()) options.home = home;
  if (!unc_root.empty()) options.unc_root = unc_root;

  if (*inspect_system) return WithSession(options, [](Session& s) { return InspectSystem(s, std::cout); });
  if (*inspect_links) return WithSession(options, [](Session& s) { return InspectLinks(s, std::cout); });

  std::cerr << "The window is not built yet; use a command (see --help).\n";
  return kestrel::cli::kExitUsage;
}
