// Page 0 of a Jet 4 file: the database page.
#pragma once

#include <string>

#include "forge/jet_writer.h"

namespace kestrel::forge::jet {

std::string DatabasePage(DateTime created);

}  // namespace kestrel::forge::jet
