// The workstation's catalog configuration tyrCatalog.ini and the start of the
// record engine from it. All keys are in section "eZ-Depot":
//
//   Server          the server that holds the shares (becomes mUNCDrive)
//   DataShare       kept, not used
//   CatalogShare    kept as "\\" + Server + "\" + value + "\"
//   Directory       this installation's directory (becomes mDirectory)
//   TerminalID      kept, not used (the terminal map decides)
//   CustomerNumber  kept as a number, 0 when missing or empty
//
// Each value is read with a buffer of 100 characters, so it is cut to 99.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/business_basic.h"

namespace kestrel::catalog {

inline constexpr const char* kConfigurationFileName = "tyrCatalog.ini";
inline constexpr const char* kConfigurationSection = "eZ-Depot";

struct cEpcInfo {
  std::string Server;
  std::string DataShare;
  std::string CatalogShare;
  std::string Directory;
  std::string TerminalID;
  std::int32_t CustomerNumber = 0;
};

// What the start leaves behind: the program-level objects of the run.
struct ProgramObjects {
  std::unique_ptr<cEpcInfo> EpcInfo;
  std::shared_ptr<engine::cSystem> SystemInfo;
  std::unique_ptr<engine::cBusinessBasic> RecordEngine;  // empty when the start failed
  // Why there is no engine: the caught engine error, for front ends that have
  // no message box of their own to show (the terminal-map error shows none).
  std::optional<engine::EngineError> start_error;
  bool configuration_missing = false;
};

// The configuration file: `explicit_path` (--config), else $KESTREL_CONFIG,
// else the temporary directory + "tyrCatalog.ini".
std::filesystem::path ConfigurationPath(const std::optional<std::filesystem::path>& explicit_path);

// Reads the configuration at `path` and starts the record engine. A missing
// file shows the "EpcError" message unless `Silent`; an engine that cannot
// start leaves RecordEngine empty (the engine shows its own messages).
ProgramObjects ReadCatalogConfiguration(bool Silent, const std::filesystem::path& path,
                                        engine::EngineServices services);

}  // namespace kestrel::catalog
