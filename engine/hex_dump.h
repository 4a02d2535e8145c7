// The hex dump text that the engine's H shows in the "Hex Variable Display"
// window. One line per 16 bytes:
//
//   columns  content
//   1-6      1-based offset of the line's first byte, "000000" pattern
//   7-54     per byte: a space and two upper-case hex digits
//   ..55     spaces up to column 55, then two spaces
//   58-      the bytes as characters; 0-31, 127-144 and 147-159 shown as '.'
//   end      carriage return, line feed
#pragma once

#include <string>
#include <string_view>

namespace kestrel::engine {

std::string HexDumpText(std::string_view data);

}  // namespace kestrel::engine
