#include "cli/console_front_end.h"

#include <ostream>

#include "platform/text_1252.h"

namespace kestrel::cli {

ConsoleFrontEnd::ConsoleFrontEnd(std::ostream& err) : err_(err) {}

engine::MessageResult ConsoleFrontEnd::ShowMessage(const engine::Message& message) {
  ++messages_shown_;
  std::string title = message.title.empty() ? "kestrel-explorer" : message.title;
  err_ << platform::Cp1252ToUtf8(title) << ": " << platform::Cp1252ToUtf8(message.text) << '\n';
  switch (message.buttons) {
    case engine::MessageButtons::kYesNo:
    case engine::MessageButtons::kYesNoCancel:
      return engine::MessageResult::kYes;
    default:
      return engine::MessageResult::kOk;
  }
}

// Status texts of the engine ("Scanning Index... please wait") are for the
// window; scripts reading stdout must not see them.
void ConsoleFrontEnd::ShowStatus(std::string_view) {}

void ConsoleFrontEnd::ShowHexDisplay(std::string_view dump) { err_ << platform::Cp1252ToUtf8(dump); }

}  // namespace kestrel::cli
