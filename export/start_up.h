// The start that both front ends run, in this order: the configuration, the
// record engine, the folder of the definition catalog, the catalog, the
// export controller. The window shows its messages in message boxes, the
// command line on stderr; neither repeats any step of it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "catalog/catalog_configuration.h"
#include "export/export_controller.h"
#include "platform/export_target.h"
#include "platform/host.h"
#include "platform/path_mapper.h"
#include "platform/settings.h"

namespace kestrel::exporter {

// What the person gave on the command line (nothing: the usual places).
struct StartOptions {
  std::optional<std::filesystem::path> config;    // tyrCatalog.ini
  std::optional<std::filesystem::path> home;      // the catalog's folder
  std::optional<std::filesystem::path> unc_root;  // the folder holding \\SERVER\SHARE
};

// The platform services that the options and the user's settings give.
struct StartServices {
  StartOptions options;
  platform::UserSettings settings;
  platform::PathMapper paths;
  std::filesystem::path config;  // the configuration file to read

  // The folder of the definition catalog: --home, $KESTREL_HOME, the Home
  // setting, else the business system's default folder mapped to this
  // machine; nothing, with the reason in `why`, when it cannot be mapped.
  std::optional<std::filesystem::path> HomeDirectory(std::string* why) const;
};

// Reads the user's settings and works out the paths from `options`.
StartServices PrepareStart(const StartOptions& options);

// The installation's own files, which no export target may be: the catalog
// in its folder, the configuration, this user's settings file and the link
// share of the started engine, mapped to this machine.
platform::InstallationFiles InstallationFilesOf(const StartServices& services, engine::cBusinessBasic& engine);

// The configuration and the record engine: RecordEngine stays empty when
// either fails (after the messages of the configuration and the engine).
catalog::ProgramObjects StartEngine(const StartServices& services, engine::FrontEnd& front_end, platform::Host& host);

// The catalog's folder, the catalog and the controller on the started engine:
// null after a "Catalog" message when the folder is not set or the catalog
// cannot be read.
std::unique_ptr<ExportController> StartController(engine::cBusinessBasic& engine, ExportFrontEnd& front_end,
                                                  const StartServices& services, ControllerOptions options = {});

// Whether every table of LogicalMap has its fields in KestrelFileDefinitions,
// which a run of it needs: false after a "Catalog" message that names those
// that have none. The command line's start checks it; the window's leaves
// the choice of tables to the person (its Update ends at such a table).
bool CheckFieldDefinitions(ExportController& controller, ExportFrontEnd& front_end);

}  // namespace kestrel::exporter
