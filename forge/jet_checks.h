// Checks a description of a Jet file before anything is laid out.
#pragma once

#include "forge/jet_writer.h"

namespace kestrel::forge::jet {

// Names, sizes, indexes and page limits of every table (std::invalid_argument);
// cells are checked as rows are encoded, lived-in marks as they are placed.
void CheckDescription(const Database& database);

}  // namespace kestrel::forge::jet
