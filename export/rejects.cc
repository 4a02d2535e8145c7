/*
 * Writes bytes as upper-case hex, two digits each, high half first.
 */
#include "export/rejects.h"

namespace kestrel::exporter {

void AppendHex(std::string_view bytes, std::string& out) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  // Unsigned, so byte E9 indexes 14, then 9, not a negative place.
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
}

std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  AppendHex(bytes, out);
  return out;
}

}  // namespace kestrel::exporter
