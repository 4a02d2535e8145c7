/*
 * Turns the system clock into UTC text through a local buffer, copied on return.
 */
#include "export/export_table.h"

#include <ctime>

namespace kestrel::exporter {

std::string UtcNow() {
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace kestrel::exporter
