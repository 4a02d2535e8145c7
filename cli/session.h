// What every command needs: the global options turned into the platform
// services, and the start of the record engine from the configuration.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "catalog/catalog_configuration.h"
#include "cli/console_front_end.h"
#include "export/start_up.h"

namespace kestrel::cli {

// Exit codes of the command line.
inline constexpr int kExitDone = 0;
inline constexpr int kExitTableFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitStartFailed = 3;
// The target failed during the run (its storage, its server or the connection):
// nothing was put in place.
inline constexpr int kExitTargetFailed = 4;
inline constexpr int kExitCancelled = 130;

using GlobalOptions = exporter::StartOptions;

// A started engine with everything it runs on.
class Session {
 public:
  // Starts the engine, its messages also in `log` when given; on failure
  // prints the start message (or the error's description when no message
  // was shown) on `err`, puts it in `failure` when given, and returns null.
  static std::unique_ptr<Session> Start(const GlobalOptions& options, std::ostream& err, LogFile* log = nullptr,
                                        std::string* failure = nullptr);
  // The platform services of the options (settings, path mapping) without the
  // engine: for the window, which starts the engine with its own front end.
  static std::unique_ptr<Session> Prepare(const GlobalOptions& options, std::ostream& err);

  engine::cBusinessBasic& engine() { return *objects_.RecordEngine; }
  catalog::ProgramObjects& objects() { return objects_; }
  const exporter::StartServices& services() const { return services_; }
  const platform::UserSettings& settings() const { return services_.settings; }
  const platform::PathMapper& paths() const { return services_.paths; }
  ConsoleFrontEnd& front_end() { return front_end_; }

  // The catalog and the controller on the started engine, as the window
  // starts them; null after the "Catalog" message.
  std::unique_ptr<exporter::ExportController> StartController(exporter::ControllerOptions options = {});

 private:
  explicit Session(std::ostream& err) : front_end_(err) {}

  exporter::StartServices services_;
  ConsoleFrontEnd front_end_;
  catalog::ProgramObjects objects_;
};

}  // namespace kestrel::cli
