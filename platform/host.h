// This computer's identity on the network, behind an interface so that tests
// can play any computer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace kestrel::platform {

class Host {
 public:
  virtual ~Host() = default;
  // The computer name as the system reports it (gethostname).
  virtual std::string ComputerName() = 0;
  // The first IPv4 address of `name` (a dotted address converts directly),
  // its four octets first octet first; nothing when it cannot be resolved.
  virtual std::optional<std::array<std::uint8_t, 4>> ResolveIPv4(const std::string& name) = 0;
};

// The real host: gethostname and getaddrinfo (AF_INET).
Host& SystemHost();

// Parses a dotted IPv4 address "a.b.c.d" (each 0-255, decimal).
std::optional<std::array<std::uint8_t, 4>> ParseDottedIPv4(const std::string& text);

}  // namespace kestrel::platform
