/*
 * Takes a front end from its options to a controller on an opened catalog, in steps the caller
 * runs in order. PrepareStart settles the paths, and the StartServices it returns feeds the calls
 * that follow. StartEngine looks over the configuration file before handing it on, StartController
 * finds the catalog's folder and starts the controller there, and CheckFieldDefinitions compares
 * that controller's tables with the target schema. A problem these three find themselves is shown
 * through the front end and answered with an empty result, null or false.
 */
#include "export/start_up.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "catalog/definition_catalog.h"
#include "export/target_schema.h"
#include "platform/profile.h"
#include "platform/settings.h"

namespace kestrel::exporter {

namespace {

// A Windows path, so HomeDirectory sends it through the path mapper before use.
constexpr const char* kDefaultHome = "C:\\Program Files\\Valdane Software, Inc\\Kestrel";
constexpr const char* kDefaultUncRoot = "/mnt";

engine::Message CatalogMessage(std::string text) {
  return {std::move(text), "Catalog", engine::MessageIcon::kCritical, engine::MessageButtons::kOk, false};
}

}  // namespace

StartServices PrepareStart(const StartOptions& options) {
  StartServices services;
  services.options = options;
  services.settings = platform::LoadUserSettings(platform::DefaultSettingsFile());
  std::filesystem::path unc_root = kDefaultUncRoot;
  // The first source that is set wins: option, environment, settings file, then the built-in root.
  if (options.unc_root) {
    unc_root = *options.unc_root;
  } else if (auto env = platform::GetEnvironment("KESTREL_UNC_ROOT")) {
    unc_root = *env;
  } else if (services.settings.unc_root) {
    unc_root = *services.settings.unc_root;
  }
  // Built only now, since the mapper takes the final root together with the drives from the
  // settings.
  services.paths = platform::PathMapper(unc_root, services.settings.drives);
  services.config = catalog::ConfigurationPath(options.config);
  return services;
}

std::optional<std::filesystem::path> StartServices::HomeDirectory(std::string* why) const {
  // A folder from the option or the environment is used unmapped, even if it holds backslashes.
  if (options.home) return *options.home;
  if (auto env = platform::GetEnvironment("KESTREL_HOME")) return std::filesystem::path(*env);
  if (settings.home) {
    // A Windows path in the setting is mapped; a local one is taken as it is.
    const std::string& home = *settings.home;
    // One backslash anywhere marks a Windows path: K:\DATA is mapped, /srv/data is not. A failed
    // mapping is returned as it is, without falling back to the default folder.
    if (home.find('\\') != std::string::npos) return paths.Map(home, why);
    return std::filesystem::path(home);
  }
  auto home = paths.Map(kDefaultHome, why);
  // The mapper's reason is read into the new text before the assignment replaces it, so it
  // survives inside the brackets. With a null `why` the caller learns only that there is no
  // folder.
  if (!home && why) {
    *why = "The folder of the definition catalog is not set: give --home DIR, set KESTREL_HOME, or set Home in "
           "[Directory] of " + platform::DefaultSettingsFile().string() + " (the default " + kDefaultHome +
           " cannot be used here: " + *why + ")";
  }
  return home;
}

namespace {

// What is wrong with a configuration file that is there, before the engine
// would take its empty values for a server: nothing when it can be used.
std::optional<std::string> ConfigurationProblem(const std::filesystem::path& config) {
  std::error_code ec;
  if (!std::filesystem::exists(config, ec)) return std::nullopt;  // the system's own message says so
  const std::string name = config.string();
  if (std::filesystem::is_directory(config, ec)) return "The configuration " + name + " is a folder, not a file";
  // Opened and closed at once, just to learn whether the file can be read.
  std::FILE* in = std::fopen(config.c_str(), "rb");
  if (!in) return "The configuration " + name + " cannot be read: " + std::strerror(errno);
  std::fclose(in);
  // On an error file_size returns the largest value, not 0, so a file of unknown size is not
  // called empty and goes on to the section check.
  if (std::filesystem::file_size(config, ec) == 0) {
    return "The configuration " + name + " is empty: it names no server and no directory";
  }
  platform::ProfileFile profile = platform::ProfileFile::Load(config);
  if (!profile.HasSection(catalog::kConfigurationSection)) {
    return "The configuration " + name + " has no section [" + std::string(catalog::kConfigurationSection) +
           "]: it is no workstation configuration";
  }
  if (profile.GetString(catalog::kConfigurationSection, "Server").empty()) {
    return "The configuration " + name + " names no Server in [" + std::string(catalog::kConfigurationSection) + "]";
  }
  return std::nullopt;
}

}  // namespace

platform::InstallationFiles InstallationFilesOf(const StartServices& services, engine::cBusinessBasic& engine) {
  platform::InstallationFiles files;
  if (auto home = services.HomeDirectory(nullptr)) files.catalog = *home / catalog::kCatalogFileName;
  files.configuration = services.config;
  files.settings = platform::DefaultSettingsFile();
  files.link_share_name = engine.KestrelSys().LinkShareRoot();
  files.link_share = services.paths.Map(files.link_share_name);
  if (files.link_share_name.size() > 1 && files.link_share_name.back() == '\\') files.link_share_name.pop_back();
  return files;
}

catalog::ProgramObjects StartEngine(const StartServices& services, engine::FrontEnd& front_end, platform::Host& host) {
  if (auto problem = ConfigurationProblem(services.config)) {
    front_end.ShowMessage({*problem, "EpcError", engine::MessageIcon::kNone, engine::MessageButtons::kOk, true});
    catalog::ProgramObjects objects;
    // Set here also for a file that exists but cannot be used, such as an empty one.
    objects.configuration_missing = true;
    return objects;
  }
  engine::EngineServices engine_services;
  // Addresses, not copies: the caller's `services`, `host` and `front_end` must live as long as
  // the engine uses them.
  engine_services.paths = &services.paths;
  engine_services.host = &host;
  engine_services.front_end = &front_end;
  engine_services.two_digit_year_max = services.settings.two_digit_year_max;
  return catalog::ReadCatalogConfiguration(false, services.config, engine_services);
}

std::unique_ptr<ExportController> StartController(engine::cBusinessBasic& engine, ExportFrontEnd& front_end,
                                                  const StartServices& services, ControllerOptions options) {
  std::string why;
  std::optional<std::filesystem::path> home = services.HomeDirectory(&why);
  if (!home) {
    // HomeDirectory words its own reason only for the default folder; a Home setting that fails to
    // map leaves whatever the mapper wrote, perhaps nothing.
    if (why.empty()) why = "The folder of the definition catalog is not set.";
    front_end.ShowMessage(CatalogMessage(why));
    return nullptr;
  }
  auto controller = std::make_unique<ExportController>(engine, front_end, options);
  try {
    // When this throws, the controller is destroyed on return, so the caller gets null and not one
    // half started.
    controller->Start(*home);
  } catch (const std::exception& e) {
    front_end.ShowMessage(CatalogMessage(std::string("The definition catalog could not be opened: ") + e.what()));
    return nullptr;
  }
  return controller;
}

bool CheckFieldDefinitions(ExportController& controller, ExportFrontEnd& front_end) {
  const TargetSchema schema = DescribeTargetSchema(controller.catalog());
  std::vector<std::string> missing;
  // The names are gathered first so that one message lists them all: A and B give "the tables A,
  // B, which have no field definitions".
  for (const TableBox& box : controller.boxes()) {
    if (!schema.FindTable(box.caption)) missing.push_back(box.caption);
  }
  if (missing.empty()) return true;
  std::string names;
  for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
  const bool one = missing.size() == 1;
  front_end.ShowMessage(CatalogMessage(std::string(catalog::kLogicalMap) + " names the table" + (one ? " " : "s ") +
                                       names + (one ? ", which has" : ", which have") + " no field definitions in " +
                                       catalog::kFileDefinitions + ": define " + (one ? "its" : "their") +
                                       " fields in the catalog, or remove " + (one ? "its" : "their") + " " +
                                       catalog::kLogicalMap + " rows"));
  return false;
}

}  // namespace kestrel::exporter
