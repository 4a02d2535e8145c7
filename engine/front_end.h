// What the record engine and the export need from the person in front of the
// program: message boxes, the status text and the hex display. The window and
// the command line implement it; tests implement it with a recorder.
//
// Texts are UTF-8, as the catalog's are; the engine's own texts (names and
// bytes from the share's files, its errors) are Windows-1252 and are turned
// into UTF-8 before they are shown. The hex display alone takes the record's
// bytes as they are.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::engine {

enum class MessageIcon { kNone, kCritical, kQuestion, kExclamation, kInformation };
enum class MessageButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class MessageResult { kOk, kCancel, kYes, kNo };

struct Message {
  std::string text;
  std::string title;  // empty: the program's own title
  MessageIcon icon = MessageIcon::kNone;
  MessageButtons buttons = MessageButtons::kOk;
  bool system_modal = false;
};

class FrontEnd {
 public:
  virtual ~FrontEnd() = default;
  // Shows a message box and returns the button chosen.
  virtual MessageResult ShowMessage(const Message& message) = 0;
  // Shows `text` in the status box (txtStatus) and repaints it at once.
  virtual void ShowStatus(std::string_view text) = 0;
  // Shows a hex dump text in the modal "Hex Variable Display" window.
  virtual void ShowHexDisplay(std::string_view dump) = 0;
};

// A front end that shows nothing and answers OK: for callers without a person.
class SilentFrontEnd : public FrontEnd {
 public:
  MessageResult ShowMessage(const Message&) override { return MessageResult::kOk; }
  void ShowStatus(std::string_view) override {}
  void ShowHexDisplay(std::string_view) override {}
};

}  // namespace kestrel::engine
