#include "engine/codec.h"

#include <cstddef>
#include <string>

#include "engine/error.h"
#include "platform/text_compare.h"

namespace kestrel::engine {

void ThrowTooShort(const char* reader, std::size_t needed, std::size_t present) {
  throw EngineError(
      err::kSubscript, reader,
      "Subscript out of range: " + std::to_string(needed) + " bytes needed, " + std::to_string(present) + " present");
}

namespace {

using platform::AsciiUpper;

bool IsSignedOpcode(char opcode) { return opcode == 'I' || opcode == 'J' || opcode == 'K'; }

std::string Quoted(std::string_view opcode) {
  std::string text;
  text.reserve(opcode.size() + 2);
  text += '"';
  text += opcode;
  text += '"';
  return text;
}

[[noreturn]] void ThrowUnknownOpcode(const char* source, std::string_view opcode) {
  throw EngineError(err::kUnknownOpcode, source, "Unknown OpCode = " + Quoted(opcode));
}

// The two texts differ in more than the name: UnPack shows its arguments in
// parentheses, Pack does not.
[[noreturn]] void ThrowPackSubscript(std::string_view opcode, std::int32_t position, std::size_t length) {
  throw EngineError(err::kSubscript, "Pack",
                    "Invalid Subscript.  Pack " + Quoted(opcode) + ", Data$, " + std::to_string(position) +
                        "   Len(Data$) = " + std::to_string(length));
}

[[noreturn]] void ThrowUnpackSubscript(std::string_view opcode, std::int32_t position, std::size_t length) {
  throw EngineError(err::kSubscript, "UnPack",
                    "Invalid Subscript.  UnPack(" + Quoted(opcode) + ", Data$, " + std::to_string(position) +
                        ")   Len(Data$) = " + std::to_string(length));
}

// The end test comes before the start test, so a field that starts before the
// buffer but would also reach past its end reports 31, not 5. The sum is taken
// in 64 bits so that a position near INT32_MAX cannot wrap round to a small one.
bool FieldPastEnd(std::size_t length, std::int32_t position, int width) {
  return static_cast<std::int64_t>(length) < static_cast<std::int64_t>(position) + width - 1;
}

void WriteField(std::string& data, int width, std::int32_t value, std::int32_t position) {
  PutBigEndian(data, static_cast<std::size_t>(position) - 1, width, static_cast<std::uint32_t>(value));
}

std::int32_t ReadField(std::string_view data, char opcode, int width, std::int32_t position) {
  const std::size_t at = static_cast<std::size_t>(position) - 1;
  if (IsSignedOpcode(opcode)) return GetBigEndianSigned(data, at, width);
  return static_cast<std::int32_t>(GetBigEndian(data, at, width));
}

void CheckedPack(char opcode, std::string_view opcode_text, std::string& data, std::int32_t value,
                 std::int32_t position) {
  int width = OpcodeWidth(opcode);
  if (width == 0) ThrowUnknownOpcode("Pack", opcode_text);
  if (FieldPastEnd(data.size(), position, width)) ThrowPackSubscript(opcode_text, position, data.size());
  if (position < 1) ThrowInvalidArgument("Pack");
  WriteField(data, width, value, position);
}

std::int32_t CheckedUnpack(char opcode, std::string_view opcode_text, std::string_view data,
                           std::int32_t position) {
  int width = OpcodeWidth(opcode);
  if (width == 0) ThrowUnknownOpcode("UnPack", opcode_text);
  if (FieldPastEnd(data.size(), position, width)) ThrowUnpackSubscript(opcode_text, position, data.size());
  if (position < 1) ThrowInvalidArgument("UnPack");
  return ReadField(data, opcode, width, position);
}

void UpperCaseInPlace(std::string& text) {
  for (char& c : text) c = AsciiUpper(c);
}

bool IsSpace(char c) { return c == ' '; }
bool IsTrailingControl(char c) { return c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' '; }

std::size_t FindFrom(std::string_view text, std::string_view delimiter, std::size_t from, bool ignore_case) {
  if (!ignore_case) return text.find(delimiter, from);
  if (delimiter.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + delimiter.size() <= text.size(); ++i) {
    if (platform::EqualNoCase(text.substr(i, delimiter.size()), delimiter)) return i;
  }
  return std::string_view::npos;
}

}  // namespace

int OpcodeWidth(char opcode) {
  switch (opcode) {
    case 'B':
    case 'I':
      return 1;
    case 'C':
    case 'J':
      return 2;
    case 'D':
    case 'K':
      return 3;
    case 'L':
      return 4;
    default:
      return 0;
  }
}

void Pack(std::string& opcode, std::string& data, std::int32_t value, std::int32_t position) {
  UpperCaseInPlace(opcode);
  // An empty or longer opcode is as unknown as a wrong letter; '\0' is never
  // in the table, so it stands for "no single letter" here.
  char letter = opcode.size() == 1 ? opcode[0] : '\0';
  CheckedPack(letter, opcode, data, value, position);
}

std::int32_t Unpack(std::string& opcode, std::string_view data, std::int32_t position) {
  UpperCaseInPlace(opcode);
  char letter = opcode.size() == 1 ? opcode[0] : '\0';
  return CheckedUnpack(letter, opcode, data, position);
}

void PackOp(char opcode, std::string& data, std::int32_t value, std::int32_t position) {
  opcode = AsciiUpper(opcode);
  CheckedPack(opcode, std::string_view(&opcode, 1), data, value, position);
}

std::int32_t UnpackOp(char opcode, std::string_view data, std::int32_t position) {
  opcode = AsciiUpper(opcode);
  return CheckedUnpack(opcode, std::string_view(&opcode, 1), data, position);
}

CompressionAlphabet::CompressionAlphabet() { Reset(); }

void CompressionAlphabet::Reset() {
  for (std::size_t i = 0; i < kSize; ++i) chars_[i] = kDefault[i];
  Reindex();
}

void CompressionAlphabet::ReplaceFirstFour(std::string_view four) {
  if (four.size() != 4) return;
  for (std::size_t i = 0; i < 4; ++i) chars_[i] = four[i];
  Reindex();
}

void CompressionAlphabet::Reindex() {
  index_.fill(0);
  // Filled from the back so that a character held twice (possible after
  // ReplaceFirstFour) maps to its first place, as a left-to-right search would find it.
  for (std::size_t i = kSize; i-- > 0;) {
    index_[static_cast<unsigned char>(chars_[i])] = static_cast<std::uint8_t>(i);
  }
}

std::string Crm(const CompressionAlphabet& alphabet, std::string& source) {
  if (source.size() % 3 != 0) source.append(3 - source.size() % 3, ' ');
  std::string result(source.size() / 3 * 2, '\0');
  for (std::size_t i = 0, out = 0; i < source.size(); i += 3, out += 2) {
    int v = alphabet.IndexOf(static_cast<unsigned char>(source[i])) * 1600 +
            alphabet.IndexOf(static_cast<unsigned char>(source[i + 1])) * 40 +
            alphabet.IndexOf(static_cast<unsigned char>(source[i + 2]));
    PutBigEndian(result, out, 2, static_cast<std::uint32_t>(v));
  }
  return result;
}

std::string Ucm(const CompressionAlphabet& alphabet, std::string& source) {
  if (source.size() % 2 != 0) source += '\0';
  std::string result;
  AppendUcm(alphabet, source, result);
  return result;
}

void AppendUcm(const CompressionAlphabet& alphabet, std::string_view source, std::string& out) {
  out.reserve(out.size() + (source.size() + 1) / 2 * 3);
  for (std::size_t i = 0; i < source.size(); i += 2) {
    // An odd last byte reads as if a zero byte followed it.
    const std::uint32_t v = i + 1 < source.size() ? GetBigEndian(source, i, 2) : GetBigEndian(source, i, 1) << 8;
    // 64000 and above have no first character: its index would be 40, one past the alphabet.
    if (v / 1600 < CompressionAlphabet::kSize) out += alphabet.At(v / 1600);
    out += alphabet.At(v / 40 % 40);
    out += alphabet.At(v % 40);
  }
}

std::string Trun(std::string_view source, std::int32_t remove_control_characters) {
  return std::string(TrunView(source, remove_control_characters));
}

std::string_view TrunView(std::string_view source, std::int32_t remove_control_characters) {
  auto removable = remove_control_characters == 0 ? IsSpace : IsTrailingControl;
  std::size_t end = source.size();
  while (end > 0 && removable(source[end - 1])) --end;
  return source.substr(0, end);
}

void StrPos(std::int32_t& location, std::string_view source, std::string_view target) {
  // Positions exist only inside the source, so an empty source has no match
  // even for an empty target; an empty target in any other text is found at 1.
  if (source.empty()) {
    location = 0;
    return;
  }
  std::size_t at = source.find(target);
  location = at == std::string_view::npos ? 0 : static_cast<std::int32_t>(at + 1);
}

std::vector<std::string> Split(std::string_view expression, std::string_view delimiter, std::int32_t limit,
                               std::int32_t compare) {
  if (limit < -1 || (compare != 0 && compare != 1)) ThrowInvalidArgument("Split");
  std::vector<std::string> fields;
  if (expression.empty() || limit == 0) return fields;
  if (delimiter.empty()) {
    fields.emplace_back(expression);
    return fields;
  }

  bool ignore_case = compare == 1;
  auto keep = [&](std::string_view field) {
    // The containment test is exact even when the split ignored case.
    if (!field.empty() && field.find(delimiter) == std::string_view::npos) fields.emplace_back(field);
  };
  std::size_t start = 0;
  std::int64_t count = 0;
  while (limit == -1 || count < limit - 1) {
    std::size_t at = FindFrom(expression, delimiter, start, ignore_case);
    if (at == std::string_view::npos) break;
    keep(expression.substr(start, at - start));
    ++count;
    start = at + delimiter.size();
  }
  keep(expression.substr(start));
  return fields;
}

}  // namespace kestrel::engine
