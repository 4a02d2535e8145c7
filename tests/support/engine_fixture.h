// A small installation on disk and an engine started on it.
#pragma once

#include <memory>
#include <string>

#include "engine/business_basic.h"
#include "forge/installation_writer.h"
#include "support/fake_host.h"
#include "support/recording_front_end.h"
#include "support/temp_dir.h"

namespace kestrel::testing {

// Writes an installation with empty map and link data into a temporary folder and sets up a system
// object for the same server and directory. Services hands out pointers to the members, so the
// fixture has to stay alive while an engine uses them.
class EngineFixture {
 public:
  explicit EngineFixture(std::string server = "SRV01", std::string directory = "LIVE")
      : writer(dir.path(), server, directory), paths(writer.unc_root(), {}) {
    system = std::make_shared<engine::cSystem>();
    system->mUNCDrive = server;
    system->mDirectory = directory;
    writer.WriteTerminalMap("");
    writer.WriteLinkFile({});
  }

  engine::EngineServices Services() {
    engine::EngineServices services;
    services.paths = &paths;
    services.host = &host;
    services.front_end = &front_end;
    return services;
  }

  // Starts an engine; throws the start's EngineError.
  std::unique_ptr<engine::cBusinessBasic> Start() {
    return std::make_unique<engine::cBusinessBasic>(system, Services());
  }

  // Members are initialized in this order: writer needs the path of dir, and paths needs the root
  // from writer.
  TempDir dir;
  forge::InstallationWriter writer;
  platform::PathMapper paths;
  FakeHost host;
  RecordingFrontEnd front_end;
  std::shared_ptr<engine::cSystem> system;
};

}  // namespace kestrel::testing
