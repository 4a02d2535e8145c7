// A front end for tests: records every message, status text and hex dump, and
// answers message boxes from a queue (OK when the queue is empty).
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "engine/front_end.h"

namespace kestrel::testing {

class RecordingFrontEnd : public engine::FrontEnd {
 public:
  engine::MessageResult ShowMessage(const engine::Message& message) override {
    messages.push_back(message);
    if (answers.empty()) return engine::MessageResult::kOk;
    engine::MessageResult answer = answers.front();
    answers.pop_front();
    return answer;
  }
  void ShowStatus(std::string_view text) override { statuses.emplace_back(text); }
  void ShowHexDisplay(std::string_view dump) override { dumps.emplace_back(dump); }

  std::vector<engine::Message> messages;
  std::vector<std::string> statuses;
  std::vector<std::string> dumps;
  std::deque<engine::MessageResult> answers;
};

}  // namespace kestrel::testing
