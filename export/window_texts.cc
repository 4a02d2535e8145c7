/*
 * Builds the window's texts from the values passed in and keeps no state.
 */
#include "export/window_texts.h"

#include <cstdio>

namespace kestrel::exporter {

std::array<std::string, 4> StatusPanelTexts(const engine::cSystem& system) {
  const std::string& dir = system.mDirectory;
  // A directory of "F:/0042" gives store "0042"; one of three characters or fewer gives an empty
  // store.
  std::string store = dir.size() >= 4 ? dir.substr(3) : std::string();
  return {"Client :" + system.ComputerName, "Host :" + system.mUNCDrive, "Terminal :" + system.TerminalID,
          "Source :" + dir + "      Store # " + store};
}

namespace {

// The platform's Format with a pattern of zeros: pads, never cuts.
std::string ZeroPadded(int value, int digits) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*d", digits, value);
  return buffer;
}

}  // namespace

std::string CaptionWithVersion(int major, int minor, int revision) {
  // Version 2, 3, 45 ends in "2.03.0045"; a revision of 12345 keeps all five digits.
  return std::string(kWindowTitle) + "     " + "Version   " + std::to_string(major) + "." + ZeroPadded(minor, 2) +
         "." + ZeroPadded(revision, 4);
}

}  // namespace kestrel::exporter
