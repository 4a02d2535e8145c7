// The command line's front end: a message box becomes one line on stderr,
// "TITLE: text"; nothing is asked, every box answers its first button.
#pragma once

#include <iosfwd>

#include "engine/front_end.h"

namespace kestrel::cli {

class ConsoleFrontEnd : public engine::FrontEnd {
 public:
  explicit ConsoleFrontEnd(std::ostream& err);
  engine::MessageResult ShowMessage(const engine::Message& message) override;
  void ShowStatus(std::string_view text) override;
  void ShowHexDisplay(std::string_view dump) override;

  int messages_shown() const { return messages_shown_; }

 private:
  std::ostream& err_;
  int messages_shown_ = 0;
};

}  // namespace kestrel::cli
