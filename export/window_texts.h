// Texts of the main window that follow from the start: the four status-bar
// panels and the caption with the program's version.
#pragma once

#include <array>
#include <string>

#include "engine/system.h"

namespace kestrel::exporter {

inline constexpr const char* kWindowTitle = "Kestrel Database Explorer";

// "Client :" + computer, "Host :" + server, "Terminal :" + terminal,
// "Source :" + directory + "      Store # " + directory from its fourth character.
std::array<std::string, 4> StatusPanelTexts(const engine::cSystem& system);

// The title, five spaces, "Version   " and major.minor(00).revision(0000).
std::string CaptionWithVersion(int major, int minor, int revision);

}  // namespace kestrel::exporter
