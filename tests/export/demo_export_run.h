// The demo installation exported as the window exports it: the engine
// started from the demo's configuration as the command line starts it, and a
// controller on it driven through Select DB, a tick on every box and Update.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog_configuration.h"
#include "export/export_controller.h"
#include "forge/demo_installation.h"
#include "platform/path_mapper.h"
#include "support/fake_host.h"
#include "support/recording_export_front_end.h"
#include "support/sqlite_controller_options.h"

namespace kestrel::exporter {

// The engine started from the demo's configuration, and a controller on it.
struct ExportRun {
  ExportRun(const forge::DemoInstallation& installation, const std::filesystem::path& target)
      : demo(installation), paths(installation.unc_root, {}) {
    engine::EngineServices services;
    services.paths = &paths;
    services.host = &host;
    services.front_end = &front;
    objects = catalog::ReadCatalogConfiguration(true, demo.config, services);
    front.target = target.string();
  }

  // Start, Select DB, a tick on every box (or on those `tick` names), Update.
  void Run() {
    ASSERT_TRUE(objects.RecordEngine) << (objects.start_error ? objects.start_error->description() : "no engine");
    controller = std::make_unique<ExportController>(*objects.RecordEngine, front, options);
    controller->Start(demo.home);
    controller->SelectDatabase();
    ASSERT_TRUE(controller->has_target());
    for (std::size_t i = 0; i < controller->boxes().size(); ++i) {
      if (tick.empty() || std::find(tick.begin(), tick.end(), controller->boxes()[i].caption) != tick.end())
        controller->SetTicked(static_cast<int>(i), true);
    }
    if (before_update) before_update();
    controller->Update();
  }

  const TableReport* Report(const std::string& table) const {
    for (const TableReport& r : controller->reports()) {
      if (r.table == table) return &r;
    }
    return nullptr;
  }

  const forge::DemoInstallation& demo;
  std::vector<std::string> tick;         // the boxes ticked; empty: every box
  std::function<void()> before_update;  // called between the ticks and Update
  ControllerOptions options = testing::SqliteControllerOptions();
  platform::PathMapper paths;
  testing::FakeHost host{"WS-DEMO", "10.0.0.77"};  // a computer the terminal map does not list
  testing::RecordingExportFrontEnd front;
  catalog::ProgramObjects objects;
  std::unique_ptr<ExportController> controller;  // released before the engine
};

}  // namespace kestrel::exporter
