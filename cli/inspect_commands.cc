#include "cli/inspect_commands.h"

#include <ostream>

#include "export/window_texts.h"
#include "platform/text_1252.h"

namespace kestrel::cli {

int InspectSystem(Session& session, std::ostream& out) {
  for (const std::string& panel : exporter::StatusPanelTexts(session.engine().KestrelSys())) {
    out << panel << '\n';
  }
  return kExitDone;
}

int InspectLinks(Session& session, std::ostream& out) {
  for (const engine::cLink& link : session.engine().LinkTable().entries()) {
    out << platform::Cp1252ToUtf8(link.LinkFile) << '\t' << platform::Cp1252ToUtf8(link.ResolutionFile) << '\n';
  }
  return kExitDone;
}

}  // namespace kestrel::cli
