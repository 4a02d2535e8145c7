#include "export/field_decoding.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "engine/dates.h"
#include "engine/error.h"

namespace kestrel::exporter {

namespace {

constexpr std::string_view kYes = "Y";
constexpr std::string_view kNo = "N";
constexpr std::string_view kNoLetterGroup = "  ";
constexpr std::string_view kNoNumberGroup = "     -    ";

// "Y" and "Z" ignore characters 91 to 120 of a text whose character 91 is a
// full stop: the business system keeps a second, dotted block there.
constexpr std::size_t kBlankFrom = 91;
constexpr std::size_t kBlankTo = 120;

// A dashed code: an 18-character body, then three position codes.
constexpr std::size_t kDashedBody = 18;
constexpr std::size_t kDashedCodes = 3;
constexpr std::size_t kDashedLength = kDashedBody + kDashedCodes;
// Position k of a hyphen is the index of its code here, 1-based. Only the first
// 18 of the system's position table "123456789ABCDEFGHIJKL" can place one.
constexpr std::string_view kDashPositions = "123456789ABCDEFGHI";

// Powers of ten that a double holds exactly, for the usual scales.
constexpr std::array<double, 23> kPowersOfTen = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

[[noreturn]] void ThrowDivisionByZero() {
  throw engine::EngineError(engine::err::kDivisionByZero, kDecodeSource, "Division by zero");
}

// The opcode of a numeric field: the letter at position FieldLength of `codes`.
// Past the text the letter is empty, which the engine rejects as it would any
// unknown opcode (error 100, "UnPack").
char NumericOpcode(std::string_view codes, const cInterface& item, std::string_view record) {
  if (item.FieldLength < 1) engine::ThrowInvalidArgument(kDecodeSource);
  if (static_cast<std::size_t>(item.FieldLength) > codes.size()) {
    std::string no_opcode;
    engine::Unpack(no_opcode, record, item.StartPosition);  // raises 100
    engine::ThrowInvalidArgument(kDecodeSource);            // not reached
  }
  return codes[static_cast<std::size_t>(item.FieldLength) - 1];
}

std::int32_t ReadNumber(std::string_view codes, const cInterface& item, std::string_view record) {
  return engine::UnpackOp(NumericOpcode(codes, item, record), record, item.StartPosition);
}

// value / 10^places in double precision; negative places multiply.
double Scaled(std::int32_t value, std::int32_t places) {
  double divisor = places >= 0 && static_cast<std::size_t>(places) < kPowersOfTen.size()
                       ? kPowersOfTen[static_cast<std::size_t>(places)]
                       : std::pow(10.0, places);
  if (!std::isfinite(divisor)) engine::ThrowOverflow(kDecodeSource);
  if (divisor == 0) {
    if (value == 0) engine::ThrowOverflow(kDecodeSource);  // 0 / 0
    ThrowDivisionByZero();
  }
  double result = value / divisor;
  if (!std::isfinite(result)) engine::ThrowOverflow(kDecodeSource);
  return result;
}

std::string_view Slice(const cInterface& item, std::string_view record) {
  if (item.StartPosition < 1 || item.FieldLength < 0) engine::ThrowInvalidArgument(kDecodeSource);
  auto start = static_cast<std::size_t>(item.StartPosition) - 1;
  if (start >= record.size()) return {};
  return record.substr(start, static_cast<std::size_t>(item.FieldLength));
}

// The expanded slice, in the scratch text.
std::string& Expanded(const cInterface& item, std::string_view record, const engine::CompressionAlphabet& alphabet,
                      DecodeScratch& scratch) {
  std::string_view slice = Slice(item, record);
  scratch.text.clear();
  engine::AppendUcm(alphabet, slice, scratch.text);
  return scratch.text;
}

void BlankDottedBlock(std::string& text) {
  if (text.size() < kBlankFrom || text[kBlankFrom - 1] != '.') return;
  std::size_t end = std::min(text.size(), kBlankTo);
  std::fill(text.begin() + static_cast<std::ptrdiff_t>(kBlankFrom - 1), text.begin() + static_cast<std::ptrdiff_t>(end),
            ' ');
}

bool IsCapital(char c) { return c >= 'A' && c <= 'Z'; }
bool IsNumberGroupCharacter(char c) { return (c >= '0' && c <= '9') || c == '-'; }

// The last run of exactly two capitals with no capital next to it, scanning
// from the end; "  " when there is none.
std::string_view LetterGroup(std::string_view text) {
  std::size_t begin = 0;
  std::size_t length = 0;
  for (std::size_t i = text.size(); i-- > 0;) {
    if (IsCapital(text[i])) {
      begin = i;
      ++length;
    } else if (length == 2) {
      break;
    } else {
      length = 0;
    }
  }
  return length == 2 ? text.substr(begin, 2) : kNoLetterGroup;
}

// The last group of digits and hyphens that looks like a postal code, scanning
// from the end: 5, 9 or 10 characters as they are, 6 to 8 or more than 10 cut
// to their first five, shorter groups skipped. A group that reaches the start
// of the text is taken as it is, unless longer than 10.
std::string_view NumberGroup(std::string_view text) {
  std::size_t begin = 0;
  std::size_t length = 0;
  for (std::size_t i = text.size(); i-- > 0;) {
    if (IsNumberGroupCharacter(text[i])) {
      begin = i;
      ++length;
      continue;
    }
    if ((length >= 6 && length <= 8) || length > 10) {
      length = 5;
      break;
    }
    if (length == 5 || length == 9 || length == 10) break;
    length = 0;
  }
  if (length > 10) length = 5;
  return length == 0 ? kNoNumberGroup : text.substr(begin, length);
}

void FormatDashedCodeInPlace(std::string& text) {
  if (text.size() < kDashedLength) return;
  std::array<char, kDashedCodes> codes{};
  std::copy_n(text.begin() + kDashedBody, kDashedCodes, codes.begin());
  text.resize(kDashedBody);
  InsertDashes(text, std::string_view(codes.data(), codes.size()));
}

}  // namespace

void DecodeField(const cInterface& item, std::string_view record, const engine::CompressionAlphabet& alphabet,
                 DecodeScratch& scratch, FieldValue& out, std::int32_t two_digit_year_max) {
  if (item.FieldType.size() != 1) {
    out.SetEmpty();
    return;
  }
  switch (item.FieldType[0]) {
    case 'A':
      out.SetText(Slice(item, record));
      return;
    case 'B': {
      std::int32_t value = ReadNumber(mUnsignedCodes, item, record);
      if (item.FieldSpecifier >= 31) engine::ThrowOverflow(kDecodeSource);
      // 2 to a negative power is at most 0.5, which rounds (half to even) to 0.
      std::uint32_t mask = item.FieldSpecifier < 0 ? 0u : (1u << item.FieldSpecifier);
      out.SetText((static_cast<std::uint32_t>(value) & mask) != 0 ? kYes : kNo);
      return;
    }
    case 'C':
    case 'L':
      out.SetText(Expanded(item, record, alphabet, scratch));
      return;
    case 'D':
    case 'J':
    case 'R':
      out.SetDate(engine::UnPackDateOp(item.FieldType[0], record, item.StartPosition, two_digit_year_max));
      return;
    case 'I':
      out.SetDouble(Scaled(ReadNumber(mSignedCodes, item, record), item.FieldSpecifier));
      return;
    case 'U':
      out.SetDouble(Scaled(ReadNumber(mUnsignedCodes, item, record), item.FieldSpecifier));
      return;
    case 'M':
      out.SetDouble(ReadNumber(mSignedCodes, item, record) / 100.0);
      return;
    case 'm':
      out.SetDouble(ReadNumber(mUnsignedCodes, item, record) / 100.0);
      return;
    case 'W':
      out.SetInt32(ReadNumber(mSignedCodes, item, record));
      return;
    case 'X': {
      const std::string& text = Expanded(item, record, alphabet, scratch);
      if (item.FieldSpecifier < 1) engine::ThrowInvalidArgument(kDecodeSource);
      auto at = static_cast<std::size_t>(item.FieldSpecifier) - 1;
      out.SetText(at < text.size() ? std::string_view(text).substr(at, 1) : std::string_view());
      return;
    }
    case 'Y': {
      std::string& text = Expanded(item, record, alphabet, scratch);
      BlankDottedBlock(text);
      out.SetText(LetterGroup(text));
      return;
    }
    case 'Z': {
      std::string& text = Expanded(item, record, alphabet, scratch);
      BlankDottedBlock(text);
      out.SetText(NumberGroup(text));
      return;
    }
    case 'P': {
      std::string& text = Expanded(item, record, alphabet, scratch);
      FormatDashedCodeInPlace(text);
      out.SetText(text);
      return;
    }
    default:
      out.SetEmpty();
      return;
  }
}

std::string FormatDashedCode(std::string_view text) {
  std::string result(text);
  FormatDashedCodeInPlace(result);
  return result;
}

void InsertDashes(std::string& body, std::string_view codes) {
  for (char code : engine::TrunView(codes)) {
    std::size_t index = kDashPositions.find(code);
    if (index == std::string_view::npos) continue;
    // Hyphen k goes in front of character k; a body too short for it gets it at its end.
    body.insert(std::min(index, body.size()), 1, '-');
  }
}

}  // namespace kestrel::exporter
