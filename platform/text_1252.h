// Record bytes and names in the business system's files are Windows-1252
// characters; this side stores and prints UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::platform {

// Converts Windows-1252 bytes to UTF-8. A byte that Windows-1252 leaves
// undefined (81, 8D, 8F, 90, 9D hex) maps to the code point of the same value.
std::string Cp1252ToUtf8(std::string_view bytes);
// Appends the conversion to `out` (the hot path of the export reuses `out`).
void AppendCp1252AsUtf8(std::string_view bytes, std::string& out);

}  // namespace kestrel::platform
