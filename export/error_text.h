// An error's text as the person reads it, in UTF-8: the record engine's
// errors are Windows-1252 (they name files of the share), every other error
// (the catalog's, SQLite's) is UTF-8 already.
#pragma once

#include <exception>
#include <string>

#include "engine/error.h"
#include "platform/text_1252.h"

namespace kestrel::exporter {

inline std::string ErrorText(const std::exception& e) {
  if (dynamic_cast<const engine::EngineError*>(&e)) return platform::Cp1252ToUtf8(e.what());
  return e.what();
}

}  // namespace kestrel::exporter
