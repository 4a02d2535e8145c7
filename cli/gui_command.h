// `kestrel-explorer gui` (and no command at all): the main window, on the
// same global options as every other command.
#pragma once

#include <string>

#include "cli/session.h"

namespace kestrel::cli {

struct GuiOptions {
  // Hidden (also $KESTREL_SCREENSHOT): save a PNG of the window once it is
  // shown, then close it; for scripts/screenshot.sh.
  std::string screenshot;
};

// The window's exit code: 0 when it was closed, 3 when its start failed; 2
// when this program was built without the window.
int RunGui(const GlobalOptions& options, const GuiOptions& gui, const char* program_name);

}  // namespace kestrel::cli
