// A computer of the test's choosing: its name and the addresses it resolves,
// counting how often it is asked.
#pragma once

#include <map>
#include <string>

#include "platform/host.h"

namespace kestrel::testing {

class FakeHost : public platform::Host {
 public:
  explicit FakeHost(std::string name = "WS01", std::string address = "10.0.0.1") : name_(std::move(name)) {
    if (!address.empty()) addresses_[name_] = address;
  }
  std::string ComputerName() override {
    ++name_calls;
    return name_;
  }
  std::optional<std::array<std::uint8_t, 4>> ResolveIPv4(const std::string& name) override {
    ++resolve_calls;
    if (auto dotted = platform::ParseDottedIPv4(name)) return dotted;
    auto it = addresses_.find(name);
    if (it == addresses_.end()) return std::nullopt;
    return platform::ParseDottedIPv4(it->second);
  }

  int name_calls = 0;
  int resolve_calls = 0;

 private:
  std::string name_;
  std::map<std::string, std::string> addresses_;
};

}  // namespace kestrel::testing
