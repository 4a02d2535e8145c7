// Controller options whose "Select DB" makes a SQLite file where the test's
// front end names it, as the window's first builds did: an existing file is
// deleted, and the new one is built in its place (no lock, nothing aside).
#pragma once

#include "export/export_controller.h"
#include "targets/sqlite/sqlite_target.h"

namespace kestrel::testing {

inline exporter::ControllerOptions SqliteControllerOptions() {
  static sqlite::SqliteTargets in_place(false);
  exporter::ControllerOptions options;
  options.targets = &in_place;
  return options;
}

}  // namespace kestrel::testing
