// The input of logical_file_fuzzer: the files of a one-file installation and
// the arguments of the operations run on it, in one byte string. Numbers are
// big-endian.
//
//   offset     size  content
//   0          1     options: bits 0-1 choose the name the file is opened by
//                    (kNameForms), bits 2-7 are kept for later use
//   1          1     n, the length of the search key
//   2          2     L, the length of the link file
//   4          2     D, the length of the directory file
//   6          4     record number for LreadFile and DelRec (signed)
//   10         n     search key for KFind
//   10+n       L     LINKSFILE
//   10+n+L     D     the directory file
//   10+n+L+D   -     the data file: the rest of the input
//
// A piece that the input ends inside of is cut short, and every piece after
// it is empty; a shorter input reads as if zero bytes completed the fixed
// part. So any byte string is an input.
//
// The pieces are written below the share of server kServer as the files the
// link entry :LIVE:FUZZ -> DATA:FUZZDR names: the directory file
// VALDLNK/DATA/FUZZDR and the data file VALDLNK/DATA/FUZZDB. A link file
// that names other files simply finds nothing (or finds one of these four).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/codec.h"

namespace kestrel::fuzz {

inline constexpr const char* kServer = "FUZZSRV";
inline constexpr const char* kDirectory = "LIVE";
inline constexpr const char* kShortName = "FUZZ";
inline constexpr const char* kLinkName = ":LIVE:FUZZ";
inline constexpr const char* kDirectoryPath = "DATA:FUZZDR";  // below VALDLNK, ':' for '\'
inline constexpr const char* kDataPath = "DATA:FUZZDB";

// The names the file is opened by: the short name, the qualified one, the
// short one in other letters (the link table ignores case, the directory
// does not), and the empty name, which opens nothing.
inline constexpr std::array<const char*, 4> kNameForms = {"FUZZ", ":LIVE:FUZZ", "fuzz", ""};

inline constexpr std::size_t kOptionsAt = 0;
inline constexpr std::size_t kKeyLengthAt = 1;
inline constexpr std::size_t kLinkLengthAt = 2;
inline constexpr std::size_t kDirectoryLengthAt = 4;
inline constexpr std::size_t kRecordAt = 6;
inline constexpr std::size_t kFixedSize = 1 + 1 + 2 + 2 + 4;

struct LogicalFileInput {
  std::uint8_t options = 0;
  std::int32_t record = 1;
  std::string key;
  std::string link_file;
  std::string directory_file;
  std::string data_file;

  const char* name() const { return kNameForms[options & 0x03]; }

  std::string Encode() const {
    std::string out(kFixedSize, '\0');
    out[kOptionsAt] = static_cast<char>(options);
    out[kKeyLengthAt] = static_cast<char>(key.size());
    engine::PutBigEndian(out, kLinkLengthAt, 2, static_cast<std::uint32_t>(link_file.size()));
    engine::PutBigEndian(out, kDirectoryLengthAt, 2, static_cast<std::uint32_t>(directory_file.size()));
    engine::PutBigEndian(out, kRecordAt, 4, static_cast<std::uint32_t>(record));
    out += key;
    out += link_file;
    out += directory_file;
    out += data_file;
    return out;
  }

  static LogicalFileInput Decode(std::string_view bytes) {
    // A short input reads as if zero bytes completed its fixed part.
    std::string fixed(bytes.substr(0, kFixedSize));
    fixed.resize(kFixedSize, '\0');
    std::string_view rest = bytes.substr(std::min(bytes.size(), kFixedSize));
    LogicalFileInput in;
    in.options = static_cast<std::uint8_t>(fixed[kOptionsAt]);
    const std::size_t key_length = static_cast<std::uint8_t>(fixed[kKeyLengthAt]);
    const std::size_t link_length = engine::GetBigEndian(fixed, kLinkLengthAt, 2);
    const std::size_t directory_length = engine::GetBigEndian(fixed, kDirectoryLengthAt, 2);
    in.record = static_cast<std::int32_t>(engine::GetBigEndian(fixed, kRecordAt, 4));
    in.key = Take(rest, key_length);
    in.link_file = Take(rest, link_length);
    in.directory_file = Take(rest, directory_length);
    in.data_file = std::string(rest);
    return in;
  }

 private:
  static std::string Take(std::string_view& rest, std::size_t length) {
    std::string_view piece = rest.substr(0, length);
    rest.remove_prefix(piece.size());
    return std::string(piece);
  }
};

}  // namespace kestrel::fuzz
