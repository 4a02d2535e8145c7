// Text as Jet 4 stores it: UCS-2, little-endian, either plain or in the
// compressed form. The compressed form is the mark FF FE followed by one byte
// per character; the writer uses it only where every character fits in one
// byte (U+0001 to U+00FF) and the result is shorter than plain UCS-2, so a
// string with a character such as U+20AC (euro sign) is stored plain.
#pragma once

#include <string>
#include <string_view>

namespace kestrel::forge::jet {

// UTF-8 to UCS-2; refuses malformed UTF-8 and characters beyond U+FFFF
// (std::invalid_argument, naming `what`).
std::u16string ToUcs2(std::string_view utf8, std::string_view what);

// Plain UCS-2 bytes (names in table definitions).
std::string Ucs2Bytes(std::u16string_view text);

// The bytes of a Text or Memo value: compressed where allowed and shorter.
std::string StoredText(std::u16string_view text, bool may_compress);

}  // namespace kestrel::forge::jet
