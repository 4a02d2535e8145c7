/*
 * Finds the workstation's configuration file, reads its keys into a cEpcInfo and starts the record
 * engine with the server and directory found there. ReadCatalogConfiguration reports two failures
 * in the ProgramObjects it returns: a missing file sets configuration_missing, and an EngineError
 * from the engine's constructor goes into start_error. RecordEngine is empty in both cases, so a
 * caller must test it before use.
 */
#include "catalog/catalog_configuration.h"

#include <sys/stat.h>

#include <charconv>

#include "platform/profile.h"
#include "platform/settings.h"

namespace kestrel::catalog {

std::filesystem::path ConfigurationPath(const std::optional<std::filesystem::path>& explicit_path) {
  if (explicit_path) return *explicit_path;
  if (auto env = platform::GetEnvironment("KESTREL_CONFIG")) return *env;
  // The name is appended with no separator in between, so GetTempDirectory has to end in one.
  return platform::GetTempDirectory() + kConfigurationFileName;
}

namespace {

// The customer number as a 32-bit number; text that is not one keeps 0 (the
// value is kept for completeness and nothing reads it).
std::int32_t CustomerNumberOf(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return 0;
  std::size_t end = text.find_last_not_of(" \t") + 1;
  std::int32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data() + begin, text.data() + end, value);
  // The number must use up the whole trimmed text: "12a" stops at the a and gives 0, as does a
  // number too large for 32 bits.
  if (ec != std::errc() || ptr != text.data() + end) return 0;
  return value;
}

}  // namespace

ProgramObjects ReadCatalogConfiguration(bool Silent, const std::filesystem::path& path,
                                        engine::EngineServices services) {
  ProgramObjects objects;
  objects.EpcInfo = std::make_unique<cEpcInfo>();
  objects.SystemInfo = std::make_shared<engine::cSystem>();

  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    objects.configuration_missing = true;
    if (!Silent && services.front_end) {
      engine::Message message;
      message.text = "You are missing file: " + path.string() + "    Are you running Valdane Workstation?";
      message.title = "EpcError";
      message.system_modal = true;
      services.front_end->ShowMessage(message);
    }
    return objects;
  }

  platform::ProfileFile profile = platform::ProfileFile::Load(path);
  cEpcInfo& info = *objects.EpcInfo;
  auto read = [&](const char* key) { return profile.GetString(kConfigurationSection, key, ""); };
  info.Server = read("Server");
  info.DataShare = read("DataShare");
  // With Server "SRV" and CatalogShare "cat" this gives \\SRV\cat\.
  info.CatalogShare = "\\\\" + info.Server + "\\" + read("CatalogShare") + "\\";
  info.Directory = read("Directory");
  info.TerminalID = read("TerminalID");
  if (std::string number = read("CustomerNumber"); !number.empty()) info.CustomerNumber = CustomerNumberOf(number);

  // The engine's constructor receives this object, so both values are set before it runs.
  objects.SystemInfo->mUNCDrive = info.Server;
  objects.SystemInfo->mDirectory = info.Directory;
  try {
    objects.RecordEngine = std::make_unique<engine::cBusinessBasic>(objects.SystemInfo, services);
  } catch (const engine::EngineError& error) {
    objects.start_error = error;
  }
  return objects;
}

}  // namespace kestrel::catalog
