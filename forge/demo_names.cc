/*
 * Builds random part numbers, part descriptions and company names from fixed word lists. The
 * functions keep no state of their own: each advances the Rng it is given, so the draws made here
 * also decide what the caller gets next from that stream. Adding or reordering a draw changes the
 * data a seed gives.
 */
#include "forge/demo_names.h"

#include <array>

namespace kestrel::forge::demo {

namespace {

const std::array<std::string, 16> kPartWords = {"BRAKE PAD SET", "OIL FILTER", "HYDRAULIC HOSE", "GASKET, HEAD",
                                                "FUEL PUMP", "ALTERNATOR", "WATER PUMP", "SEAL KIT",
                                                "BEARING, WHEEL", "V-BELT", "SPARK PLUG", "AIR FILTER",
                                                "CLUTCH DISC", "STARTER MOTOR", "TIE ROD END", "HEX BOLT"};
// The entries bring their own leading space or comma; the empty one leaves the part word bare.
const std::array<std::string, 8> kPartSizes = {"", " 10 MM", " 1.5 M", " 3-8 IN", " HD", " 24V", " NO. 2", ", REAR"};
const std::array<std::string, 12> kNameWords = {"ACME", "NORTHWEST", "SUMMIT", "PIONEER", "VALLEY", "HARBOR",
                                                "GRANITE", "PRAIRIE", "FRONTIER", "MIDLAND", "CASCADE", "REDWOOD"};
const std::array<std::string, 8> kTrades = {"HYDRAULICS", "FASTENER", "DIESEL", "TRUCK PARTS",
                                            "EQUIPMENT", "FLEET SERVICE", "MACHINE", "AUTO SUPPLY"};
const std::array<std::string, 6> kCompanySuffix = {"INC.", "CO.", "LTD.", "", "CORP.", "AND SONS"};

}  // namespace

std::string PartBody(Rng& rng) {
  std::string s;
  s += rng.Letter();
  s += rng.Letter();
  s += rng.Digits(4);
  s += rng.Letter();
  s += rng.Letter();
  s += rng.Letter();
  return s;
}

// (Each draw is its own statement: the operands of + are evaluated in no
// fixed order, and the data must not depend on the compiler.)
std::string PartDescription(Rng& rng) {
  std::string text = rng.Pick(kPartWords);
  text += rng.Pick(kPartSizes);
  return text.substr(0, 30);
}

std::string CompanyName(Rng& rng) {
  std::string text = rng.Pick(kNameWords);
  text += " " + rng.Pick(kTrades);
  const std::string& suffix = rng.Pick(kCompanySuffix);
  if (!suffix.empty()) text += " " + suffix;
  // The cut does happen: "NORTHWEST FLEET SERVICE AND SONS" has 32 characters and loses its last
  // two.
  return text.substr(0, 30);
}

}  // namespace kestrel::forge::demo
