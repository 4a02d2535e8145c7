/*
 * Prints what the record engine reads, as plain lines on the caller's stream. Each command takes
 * the engine from the session it is given, asks it for one thing and returns kExitDone. That is
 * the only code returned here: an engine error is not caught, so it reaches the caller as an
 * exception, possibly after some lines are out. File names and dump text pass from code page 1252
 * to UTF-8 on the way out, while keys are written as hex digits.
 */
#include "cli/inspect_commands.h"

#include <ostream>

#include "engine/error.h"
#include "engine/hex_dump.h"
#include "engine/key_index.h"
#include "export/rejects.h"
#include "export/window_texts.h"
#include "platform/text_1252.h"

namespace kestrel::cli {

int InspectSystem(Session& session, std::ostream& out) {
  for (const std::string& panel : exporter::StatusPanelTexts(session.engine().KestrelSys())) {
    out << panel << '\n';
  }
  return kExitDone;
}

int InspectLinks(Session& session, std::ostream& out) {
  for (const engine::cLink& link : session.engine().LinkTable().entries()) {
    out << platform::Cp1252ToUtf8(link.LinkFile) << '\t' << platform::Cp1252ToUtf8(link.ResolutionFile) << '\n';
  }
  return kExitDone;
}

// Takes two digits a byte, high half first: "4a" gives 4 * 16 + 10 = 74. Empty text succeeds with
// no bytes. An odd count leaves `bytes` as it was, but a bad digit leaves the pairs decoded before
// it, so use `bytes` only after true.
bool DecodeHex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  bytes.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = digit(hex[i]), low = digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

int InspectFile(Session& session, const std::string& name, std::ostream& out) {
  engine::cBusinessBasic& engine = session.engine();
  engine::LogicalFileRef file = engine.Resolve(name);
  out << "FileName=" << platform::Cp1252ToUtf8(file->FileName) << '\n'
      << "FileType=" << platform::Cp1252ToUtf8(file->FileType) << '\n'
      << "Position=" << file->Position << '\n'
      << "RecordLength=" << file->RecordLength << '\n'
      << "LastRecord=" << file->LastRecord << '\n'
      << "Flags=" << file->Flags << '\n'
      << "IsamPlus=" << (file->IsamPlus ? 1 : 0) << '\n';
  // The counts are asked for by file type; a file of another type gets only the lines above.
  if (file->FileType == "L") {
    out << "ActiveCount=" << file->ActiveCount() << '\n' << "HighUsedRecord=" << file->HighUsedRecord() << '\n';
  } else if (file->FileType == "I") {
    out << "KLength=" << engine.KLength(file) << '\n';
  }
  return kExitDone;
}

int InspectCount(Session& session, const std::string& name, std::ostream& out) {
  out << session.engine().KCount(name, true) << '\n';
  return kExitDone;
}

int InspectRecord(Session& session, const std::string& name, std::int32_t record, std::ostream& out) {
  out << platform::Cp1252ToUtf8(engine::HexDumpText(session.engine().LreadFile(name, record)));
  return kExitDone;
}

int InspectKeys(Session& session, const std::string& name, const KeyWalkOptions& options, std::ostream& out) {
  engine::cBusinessBasic& engine = session.engine();
  engine::LogicalFileRef file = engine.Resolve(name);
  std::string buffer, key = options.from;
  std::int32_t rec = 0;
  if (options.reverse && !options.has_from) {
    // Only a reverse walk without a start key begins at the last entry; with one, KFind sets the
    // place and KPrev goes on from there.
    engine.KLast(file, buffer, key, rec);
  } else {
    engine.KFind(file, buffer, key, rec);
  }
  // No index holds more entries than its nodes have room for, a walk's leaf
  // at most kMaxLeafEntries: a walk that steps more often goes round a loop.
  // The engine's own checks see the loops found so far (of equal keys too,
  // by the links a walk crosses between them); this bound stays for any
  // other.
  const std::int64_t step_limit =
      (static_cast<std::int64_t>(file->LastRecord) + 1) * engine::key_index::kMaxLeafEntries;
  const char* step = options.reverse ? "KPrev" : "KNext";
  long long lines = 0;
  std::int64_t steps = 0;
  // Record 0 ends the walk. A negative limit means none, and 0 prints nothing.
  while (rec != 0 && (options.limit < 0 || lines < options.limit)) {
    out << rec << '\t' << exporter::Hex(key) << '\n';
    ++lines;
    if (++steps > step_limit) {
      throw engine::EngineError(engine::err::kCorrupt, step,
                                "Index " + file->FileName + ": the walk passes more entries than the index can hold");
    }
    if (options.reverse) {
      engine.KPrev(file, buffer, key, rec);
    } else {
      engine.KNext(file, buffer, key, rec);
    }
  }
  return kExitDone;
}

}  // namespace kestrel::cli
