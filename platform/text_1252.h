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
// The way back, for names the catalog gives (UTF-8) that the engine looks up
// among the bytes of the share's files: a character Windows-1252 has no byte
// for, and a byte that is not UTF-8, becomes '?', as the system's own
// conversion gives it.
std::string Utf8ToCp1252(std::string_view text);

}  // namespace kestrel::platform
