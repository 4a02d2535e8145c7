// The input of export_fuzzer: the files of a demo installation's link share
// (forge/demo_installation.h) and the export's options, in one byte string.
// The catalog is not part of it: it stays the demo's, fixed. Numbers are
// big-endian.
//
//   offset       size  content
//   0            1     options: bit 0 the catalog as an Access (Jet) file,
//                      else as a SQLite file; bit 1 the walk on a second
//                      thread (ControllerOptions::pipeline); bit 2 a commit
//                      after every row (batch size 1); bit 3 the target's
//                      secondary indexes kept during the load; bits 4-7 kept
//                      for later use
//   1            4*11  the lengths of the first 11 files of kShareFiles
//   45           -     those files one after the other, in the order of
//                      kShareFiles; the last file is the rest of the input
//
// A file that the input ends inside of is cut short, and every file after it
// is empty; a shorter input reads as if zero bytes completed the fixed part.
// So any byte string is an input. Every file is written (an empty one too)
// below VALDLNK on the demo's server, in place of the files the demo writes
// there; the demo's link file names the others. A link file or directory
// that names other files finds nothing there.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/codec.h"

namespace kestrel::fuzz {

// The files below VALDLNK, as the demo writes them ('/' between folders).
inline constexpr std::array<const char*, 12> kShareFiles = {
    "ttymap",      "LINKSFILE",   "DATA/AP01DR", "DATA/AP01DB", "DATA/AR01DR", "DATA/AR01DB",
    "DATA/IH01DR", "DATA/IH01DB", "DATA/PH01DR", "DATA/PH01DB", "DATA/PM01DR", "DATA/PM01DB"};

inline constexpr std::uint8_t kJetCatalog = 0x01;
inline constexpr std::uint8_t kPipeline = 0x02;
inline constexpr std::uint8_t kCommitEveryRow = 0x04;
inline constexpr std::uint8_t kKeepSecondaryIndexes = 0x08;

inline constexpr std::size_t kExportOptionsAt = 0;
inline constexpr std::size_t kLengthsAt = 1;
inline constexpr std::size_t kExportFixedSize = kLengthsAt + 4 * (kShareFiles.size() - 1);

struct ExportInput {
  std::uint8_t options = 0;
  std::array<std::string, kShareFiles.size()> files;  // in the order of kShareFiles

  std::string Encode() const {
    std::string out(kExportFixedSize, '\0');
    out[kExportOptionsAt] = static_cast<char>(options);
    for (std::size_t i = 0; i + 1 < files.size(); ++i) {
      engine::PutBigEndian(out, kLengthsAt + 4 * i, 4, static_cast<std::uint32_t>(files[i].size()));
    }
    for (const std::string& file : files) out += file;
    return out;
  }

  static ExportInput Decode(std::string_view bytes) {
    // A short input reads as if zero bytes completed its fixed part.
    std::string fixed(bytes.substr(0, kExportFixedSize));
    fixed.resize(kExportFixedSize, '\0');
    std::string_view rest = bytes.substr(std::min(bytes.size(), kExportFixedSize));
    ExportInput in;
    in.options = static_cast<std::uint8_t>(fixed[kExportOptionsAt]);
    for (std::size_t i = 0; i + 1 < in.files.size(); ++i) {
      const std::uint32_t length = engine::GetBigEndian(fixed, kLengthsAt + 4 * i, 4);
      std::string_view piece = rest.substr(0, length);
      rest.remove_prefix(piece.size());
      in.files[i] = std::string(piece);
    }
    in.files.back() = std::string(rest);
    return in;
  }
};

}  // namespace kestrel::fuzz
