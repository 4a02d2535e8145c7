/*
 * Builds the session the commands work on. Prepare turns the options into services, Start goes on
 * to run the engine on them, and StartController adds the controller to a started engine. A failed
 * start returns null after its reason has been told.
 */
#include "cli/session.h"

#include <ostream>

#include "platform/host.h"
#include "platform/text_1252.h"

namespace kestrel::cli {

std::unique_ptr<Session> Session::Prepare(const GlobalOptions& options, std::ostream& err) {
  std::unique_ptr<Session> session(new Session(err));
  session->services_ = exporter::PrepareStart(options);
  return session;
}

std::unique_ptr<Session> Session::Start(const GlobalOptions& options, std::ostream& err, LogFile* log,
                                        std::string* failure) {
  std::unique_ptr<Session> session = Prepare(options, err);
  // Set before the engine starts, so that messages of the start itself reach the log.
  session->front_end_.set_log(log);
  session->objects_ = exporter::StartEngine(session->services_, session->front_end_, platform::SystemHost());
  if (!session->objects_.RecordEngine) {
    std::string told = session->front_end_.last_message();
    // Failures that showed no message of their own (the terminal map, the
    // link file) are told by their description.
    if (session->front_end_.messages_shown() == 0 && session->objects_.start_error) {
      told = platform::Cp1252ToUtf8(session->objects_.start_error->description());
      err << told << '\n';
      session->front_end_.Log(told);
    }
    if (failure) *failure = told;
    return nullptr;
  }
  return session;
}

std::unique_ptr<exporter::ExportController> Session::StartController(exporter::ControllerOptions options) {
  auto controller = exporter::StartController(engine(), front_end_, services_, options);
  // The front end gets a plain pointer while the caller owns the controller.
  if (controller) front_end_.set_controller(controller.get());
  return controller;
}

}  // namespace kestrel::cli
