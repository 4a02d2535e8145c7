// The record codec and the date codec on arbitrary bytes (layout in
// codec_input.h): Unpack and Pack, Ucm and Crm, Split, StrPos, Trun,
// UnPackDate and PackDate.
//
// Besides crashes and sanitizer reports, the target checks what each
// operation promises and aborts with "FINDING:" when a promise is broken:
// Pack writes only its field and Unpack reads back what it wrote, Crm and
// Ucm give the lengths they state and undo each other over the alphabet,
// Split never keeps an empty field or one holding the delimiter,
// UnPackDate never fails and always gives a real date, which PackDate
// writes back to the same date.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/codec.h"
#include "engine/dates.h"
#include "engine/error.h"
#include "fuzz/codec_input.h"

namespace {

using kestrel::engine::CivilDate;
using kestrel::engine::CompressionAlphabet;
using kestrel::engine::EngineError;
using kestrel::fuzz::CodecInput;

[[noreturn]] void Finding(const char* what) {
  std::fprintf(stderr, "FINDING: %s\n", what);
  std::abort();
}

void Check(bool holds, const char* what) {
  if (!holds) Finding(what);
}

// The value a field of `width` bytes holds after `value` is written to it.
std::int32_t Truncated(char opcode, std::int32_t value) {
  const int width = kestrel::engine::OpcodeWidth(opcode);
  const auto bits = static_cast<std::uint32_t>(value);
  if (width == 4) return value;
  const std::uint32_t mask = (std::uint32_t{1} << (8 * width)) - 1;
  const std::uint32_t low = bits & mask;
  const bool is_signed = opcode == 'I' || opcode == 'J' || opcode == 'K';
  if (is_signed && (low >> (8 * width - 1)) != 0) return static_cast<std::int32_t>(low | ~mask);
  return static_cast<std::int32_t>(low);
}

void NumericFields(const CodecInput& in) {
  const std::string fuzzed(1, in.opcode);
  for (std::string opcode : {fuzzed, std::string("B"), std::string("c"), std::string("D"), std::string("I"),
                             std::string("J"), std::string("K"), std::string("L"), std::string("LL")}) {
    try {
      std::string op = opcode;
      kestrel::engine::Unpack(op, in.data, in.position);
    } catch (const EngineError&) {
    }
    std::string data = in.data;
    std::string op = opcode;
    try {
      kestrel::engine::Pack(op, data, in.value, in.position);
    } catch (const EngineError&) {
      Check(data == in.data, "Pack changed the buffer although it failed");
      continue;
    }
    Check(data.size() == in.data.size(), "Pack changed the buffer's length");
    const int width = kestrel::engine::OpcodeWidth(op[0]);
    const std::size_t at = static_cast<std::size_t>(in.position) - 1;
    Check(data.compare(0, at, in.data, 0, at) == 0 &&
              data.compare(at + width, std::string::npos, in.data, at + width, std::string::npos) == 0,
          "Pack wrote outside its field");
    std::string again = op;
    Check(kestrel::engine::Unpack(again, data, in.position) == Truncated(op[0], in.value),
          "Unpack does not read back what Pack wrote");
  }
}

void Compression(const CodecInput& in) {
  CompressionAlphabet alphabet;
  // Text of the alphabet's own characters survives Crm and Ucm unchanged.
  std::string text;
  for (unsigned char c : in.data) text += alphabet.At(c % CompressionAlphabet::kSize);
  std::string padded = text;
  std::string packed = kestrel::engine::Crm(alphabet, padded);
  Check(padded.size() % 3 == 0 && padded.compare(0, text.size(), text) == 0, "Crm padded its source wrongly");
  Check(packed.size() == padded.size() / 3 * 2, "Crm's result has the wrong length");
  Check(kestrel::engine::Ucm(alphabet, packed) == padded, "Ucm does not undo Crm");

  // Arbitrary bytes, with the default alphabet and with one whose first four
  // characters are the input's (which may repeat characters).
  for (int replaced = 0; replaced < 2; ++replaced) {
    if (replaced) alphabet.ReplaceFirstFour(in.four);
    std::string source = in.data;
    const std::string expanded = kestrel::engine::Ucm(alphabet, source);
    Check(source.size() % 2 == 0, "Ucm left its source odd");
    Check(expanded.size() <= source.size() / 2 * 3 && expanded.size() >= source.size() / 2 * 2,
          "Ucm's result has the wrong length");
    std::string appended = "x";
    kestrel::engine::AppendUcm(alphabet, in.data, appended);
    Check(appended.substr(1) == expanded, "AppendUcm differs from Ucm");
    std::string raw = in.data;
    kestrel::engine::Crm(alphabet, raw);
  }
}

void Text(const CodecInput& in) {
  try {
    const auto fields = kestrel::engine::Split(in.data, in.delimiter, in.limit, in.compare);
    for (const std::string& field : fields) {
      Check(!field.empty(), "Split kept an empty field");
      Check(in.delimiter.empty() || field.find(in.delimiter) == std::string::npos,
            "Split kept a field holding the delimiter");
    }
  } catch (const EngineError&) {
    Check(in.limit < -1 || (in.compare != 0 && in.compare != 1), "Split failed on valid arguments");
  }
  std::int32_t location = -1;
  kestrel::engine::StrPos(location, in.data, in.delimiter);
  Check(location == 0 || in.data.compare(static_cast<std::size_t>(location) - 1, in.delimiter.size(),
                                         in.delimiter) == 0,
        "StrPos names a place where the target is not");
  for (int flag : {0, 1}) {
    const std::string trimmed = kestrel::engine::Trun(in.data, flag);
    Check(in.data.compare(0, trimmed.size(), trimmed) == 0, "Trun's result is not a prefix of its source");
  }
}

void Dates(const CodecInput& in) {
  const std::int32_t year_max = in.two_digit_year_max();
  const std::string fuzzed(1, in.date_opcode);
  for (std::string opcode : {fuzzed, std::string("C"), std::string("J"), std::string("D"), std::string("K"),
                             std::string("R"), std::string("c"), std::string("CC")}) {
    CivilDate first;
    try {
      first = kestrel::engine::UnPackDate(opcode, in.data, in.position, year_max);
    } catch (...) {
      Finding("UnPackDate failed; it never may");
    }
    Check(kestrel::engine::IsValidDate(first.year, first.month, first.day), "UnPackDate gave no real date");
    // A date read from a field (not the stand-in for an unreadable one) is
    // written back as the same field value.
    if (first == kestrel::engine::kEmptyDate) continue;
    std::string data = in.data;
    try {
      kestrel::engine::PackDate(opcode, data, in.position, kestrel::engine::DateTime{first, 0});
    } catch (const EngineError&) {
      continue;
    }
    Check(kestrel::engine::UnPackDate(opcode, data, in.position, year_max) == first,
          "PackDate of a date UnPackDate read does not read back as that date");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CodecInput in = CodecInput::Decode(std::string_view(reinterpret_cast<const char*>(data), size));
  NumericFields(in);
  Compression(in);
  Text(in);
  Dates(in);
  return 0;
}
