// The window as the program: the Qt application, the start, the event loop.
#pragma once

#include <filesystem>
#include <optional>

#include "ui/main_window.h"

namespace kestrel::ui {

// What the program's exit code says (the command line's codes).
inline constexpr int kWindowClosed = 0;
inline constexpr int kWindowNoDisplay = 2;
inline constexpr int kWindowStartFailed = 3;

struct RunOptions {
  // Saves a PNG picture of the window once it is shown, then closes it.
  // Messages then go to stderr instead of message boxes, so nothing waits.
  std::optional<std::filesystem::path> screenshot;
};

// Shows the main window until it is closed: kWindowClosed, or
// kWindowStartFailed when the start failed (no engine, no catalog), or
// kWindowNoDisplay (after a line on stderr) when there is no display to show
// it on and no Qt platform is named.
int RunWindow(const WindowServices& services, const RunOptions& options, const char* program_name);

}  // namespace kestrel::ui
