#include "platform/host.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace kestrel::platform {
namespace {

class RealHost final : public Host {
 public:
  std::string ComputerName() override {
    char name[HOST_NAME_MAX + 1] = {};
    // A name longer than the buffer may come back without its NUL; the
    // zeroed last byte stays as the terminator.
    if (gethostname(name, sizeof name - 1) != 0) return {};
    return std::string(name, strnlen(name, sizeof name));
  }

  std::optional<std::array<std::uint8_t, 4>> ResolveIPv4(const std::string& name) override {
    if (auto dotted = ParseDottedIPv4(name)) return dotted;
    if (name.empty() || name.find('\0') != std::string::npos) return std::nullopt;

    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;  // one entry per address, not one per socket type
    addrinfo* list = nullptr;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &list) != 0) return std::nullopt;

    std::optional<std::array<std::uint8_t, 4>> result;
    for (addrinfo* entry = list; entry; entry = entry->ai_next) {
      if (entry->ai_family != AF_INET || !entry->ai_addr) continue;
      sockaddr_in address;
      std::memcpy(&address, entry->ai_addr, sizeof address);
      // s_addr is in network order, so its bytes are the octets first to last.
      std::array<std::uint8_t, 4> octets;
      std::memcpy(octets.data(), &address.sin_addr.s_addr, 4);
      result = octets;
      break;
    }
    freeaddrinfo(list);
    return result;
  }
};

}  // namespace

Host& SystemHost() {
  static RealHost host;
  return host;
}

std::optional<std::array<std::uint8_t, 4>> ParseDottedIPv4(const std::string& text) {
  std::array<std::uint8_t, 4> octets{};
  std::size_t pos = 0;
  for (std::size_t part = 0; part < 4; ++part) {
    if (part > 0) {
      if (pos >= text.size() || text[pos] != '.') return std::nullopt;
      ++pos;
    }
    // Decimal, up to three digits: "010" is ten, not eight as inet_aton reads it.
    unsigned value = 0;
    std::size_t digits = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 3) {
      value = value * 10 + static_cast<unsigned>(text[pos] - '0');
      ++pos;
      ++digits;
    }
    if (digits == 0 || value > 255) return std::nullopt;
    octets[part] = static_cast<std::uint8_t>(value);
  }
  if (pos != text.size()) return std::nullopt;
  return octets;
}

}  // namespace kestrel::platform
