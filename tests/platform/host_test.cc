/*
 * Checks the reading of dotted IPv4 text and the lookups of the system's own host. The parser runs
 * through lists of accepted and refused texts, while the host tests ask the machine itself and so
 * need a localhost that resolves.
 */
#include "platform/host.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kestrel::platform {
namespace {

using Octets = std::array<std::uint8_t, 4>;

TEST(ParseDottedIPv4Test, AcceptsFourDecimalParts) {
  struct Case {
    const char* text;
    Octets expected;
  };
  const Case cases[] = {
      {"192.168.1.20", {192, 168, 1, 20}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"255.255.255.255", {255, 255, 255, 255}},
      {"010.001.000.9", {10, 1, 0, 9}},  // decimal, not octal
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDottedIPv4(c.text), c.expected);
  }
}

TEST(ParseDottedIPv4Test, RefusesAnythingElse) {
  // Held as std::string so that the last text can carry a NUL: its length 8 is the seven
  // characters of the address plus that byte. Four digits are refused even when the value is
  // small, as in 0001.
  const std::string cases[] = {
      "",          "1.2.3",     "1.2.3.4.5",  "1..3.4",     ".1.2.3",     "1.2.3.",    "256.1.1.1",
      "1.2.3.300", "1000.1.1.1", "0001.1.1.1", "+1.2.3.4",  "1.-2.3.4",  " 1.2.3.4",  "1.2.3.4 ",
      "0x1.2.3.4", "a.b.c.d",   "1.2.3.4a",   "VAL01",      std::string("1.2.3.4\0", 8),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseDottedIPv4(text), std::nullopt);
  }
}

TEST(SystemHostTest, ResolvesDottedAddressesAndLocalhost) {
  Host& host = SystemHost();
  EXPECT_EQ(host.ResolveIPv4("10.20.30.40"), (Octets{10, 20, 30, 40}));
  auto localhost = host.ResolveIPv4("localhost");
  ASSERT_TRUE(localhost.has_value());
  // Just the first octet is compared, since the whole 127 block is loopback.
  EXPECT_EQ((*localhost)[0], 127);
}

TEST(SystemHostTest, UnresolvableNameGivesNothing) {
  Host& host = SystemHost();
  // ".invalid" never resolves.
  EXPECT_EQ(host.ResolveIPv4("no-such-host.invalid"), std::nullopt);
  EXPECT_EQ(host.ResolveIPv4(""), std::nullopt);
}

TEST(SystemHostTest, ComputerNameIsAPlainName) {
  std::string name = SystemHost().ComputerName();
  EXPECT_FALSE(name.empty());
  // A name copied from a fixed buffer along with its terminator would fail here.
  EXPECT_EQ(name.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace kestrel::platform
