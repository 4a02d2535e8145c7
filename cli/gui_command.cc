#include "cli/gui_command.h"

#include <iostream>

#include "catalog/catalog_configuration.h"
#include "platform/host.h"
#include "platform/settings.h"

#ifdef KESTREL_HAVE_UI
#include "ui/run_window.h"
#endif

namespace kestrel::cli {

int RunGui(const GlobalOptions& options, const GuiOptions& gui, const char* program_name) {
#ifdef KESTREL_HAVE_UI
  // The services as every command builds them; the window starts the engine
  // itself, so that the start's messages are its message boxes.
  std::unique_ptr<Session> session = Session::Prepare(options, std::cerr);
  ui::WindowServices services;
  services.start = session->services();
  services.host = &platform::SystemHost();
  ui::RunOptions run;
  if (!gui.screenshot.empty()) run.screenshot = gui.screenshot;
  else if (auto file = platform::GetEnvironment("KESTREL_SCREENSHOT")) run.screenshot = *file;
  return ui::RunWindow(services, run, program_name);
#else
  (void)options;
  (void)gui;
  (void)program_name;
  std::cerr << "This kestrel-explorer was built without the window (KESTREL_BUILD_UI=OFF); use a command (see --help).\n";
  return kExitUsage;
#endif
}

}  // namespace kestrel::cli
