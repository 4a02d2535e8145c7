// Opens a logical file from fuzzed link, directory and data bytes (layout in
// logical_file_input.h) and runs the key and record operations on it: KCount,
// KFind with KNext, KLast with KPrev, LreadFile and DelRec, in both index
// formats and on whatever else the bytes make of the file.
//
// An EngineError is the expected answer to a damaged file. Anything else is a
// finding: another exception escaping, a crash, a sanitizer report, a single
// call that does not return (libFuzzer's -timeout), or a walk that never ends
// on its own, which this target detects and aborts on.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "engine/business_basic.h"
#include "engine/key_index.h"
#include "fuzz/logical_file_input.h"
#include "fuzz/scratch_folder.h"

namespace {

namespace fs = std::filesystem;
using kestrel::engine::cBusinessBasic;
using kestrel::engine::EngineError;
using kestrel::engine::LogicalFileRef;
using kestrel::engine::key_index::kWalkDepthAt;
using kestrel::engine::key_index::kWalkEntryAt;
using kestrel::fuzz::LogicalFileInput;

// A walk this long is cut off without being called endless: the bound keeps
// each input fast, the state check below finds real loops long before it.
constexpr int kMaxWalkSteps = 10000;
// Steps of the short walks from a fuzzed search key and after DelRec.
constexpr int kShortWalkSteps = 16;

// A computer that resolves no name: the engine's start asks, and a real
// lookup would make every input slow.
class QuietHost : public kestrel::platform::Host {
 public:
  std::string ComputerName() override { return "FUZZWS"; }
  std::optional<std::array<std::uint8_t, 4>> ResolveIPv4(const std::string&) override { return std::nullopt; }
};

// The share in the process's scratch folder (scratch_folder.h):
// unc/FUZZSRV/VALDLNK with ttymap, and the three files each input rewrites.
class Share {
 public:
  Share() {
    unc_root_ = kestrel::fuzz::ScratchFolder::Path() / "unc";
    share_ = unc_root_ / kestrel::fuzz::kServer / "VALDLNK";
    fs::create_directories(share_ / "DATA");
    Write(share_ / kestrel::engine::kTerminalMapName, "");
    paths_ = kestrel::platform::PathMapper(unc_root_, {});
  }

  static Share& Instance() {
    static Share share;
    return share;
  }

  void WriteInput(const LogicalFileInput& in) const {
    Write(share_ / kestrel::engine::kLinkFileName, in.link_file);
    Write(share_ / "DATA" / "FUZZDR", in.directory_file);
    Write(share_ / "DATA" / "FUZZDB", in.data_file);
  }

  const kestrel::platform::PathMapper& paths() const { return paths_; }

 private:
  static void Write(const fs::path& path, std::string_view bytes) { kestrel::fuzz::WriteScratchFile(path, bytes); }

  fs::path unc_root_;
  fs::path share_;
  kestrel::platform::PathMapper paths_;
};

// KESTREL_FUZZ_TRACE=1 in the environment prints what each operation
// answered, for looking at one input: logical_file_fuzzer INPUT.
bool Tracing() {
  static const bool tracing = std::getenv("KESTREL_FUZZ_TRACE") != nullptr;
  return tracing;
}

void Trace(const char* what, const std::string& detail) {
  if (Tracing()) std::fprintf(stderr, "  %s: %s\n", what, detail.c_str());
}

void TraceError(const char* what, const EngineError& e) {
  if (Tracing()) Trace(what, "error " + std::to_string(e.number()) + " from " + e.source() + ": " + e.description());
}

std::string Hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 0x0F];
  }
  return out;
}

// Runs one operation; the engine's own error is the expected answer.
template <typename Operation>
void Try(const char* what, Operation&& operation) {
  try {
    operation();
  } catch (const EngineError& e) {
    TraceError(what, e);
  }
}

[[noreturn]] void ReportEndlessWalk(const char* operation, int steps, std::string_view buff) {
  std::fprintf(stderr,
               "FINDING: the %s walk never ends: after %d steps its walk buffer is back in a state it had "
               "before, so every later step repeats the same cycle (entry %u, depth %u)\n",
               operation, steps, static_cast<unsigned>(static_cast<unsigned char>(buff[kWalkEntryAt])),
               static_cast<unsigned>(static_cast<unsigned char>(buff[kWalkDepthAt])));
  std::abort();
}

enum class Direction { kForward, kBackward };

// Steps from the walk in `buff` with KNext or KPrev until Rec 0, an error or
// `max_steps`. A step is a function of the walk buffer alone (the file does
// not change during the walk), so a buffer that comes back is a walk that
// never ends. Inside a leaf the entry number moves one way, so every cycle
// passes a step that changes node, and only those states are kept (as 64-bit
// hashes: a false alarm needs a collision among at most kMaxWalkSteps states).
void Walk(cBusinessBasic& engine, const LogicalFileRef& file, std::string& buff, Direction direction,
          int max_steps) {
  const char* name = direction == Direction::kForward ? "KNext" : "KPrev";
  std::unordered_set<std::size_t> seen;
  std::string key;
  int previous = buff.size() > kWalkEntryAt ? static_cast<unsigned char>(buff[kWalkEntryAt]) : 0;
  try {
    for (int step = 1; step <= max_steps; ++step) {
      std::int32_t rec = 0;
      if (direction == Direction::kForward) {
        engine.KNext(file, buff, key, rec);
      } else {
        engine.KPrev(file, buff, key, rec);
      }
      if (Tracing()) Trace(name, "Rec " + std::to_string(rec) + " Key " + Hex(key));
      if (rec == 0) return;
      const int entry = static_cast<unsigned char>(buff[kWalkEntryAt]);
      const bool changed_node = direction == Direction::kForward ? entry <= previous : entry >= previous;
      previous = entry;
      if (changed_node && !seen.insert(std::hash<std::string>{}(buff)).second) {
        ReportEndlessWalk(name, step, buff);
      }
    }
    Trace(name, "walk cut off after " + std::to_string(max_steps) + " steps");
  } catch (const EngineError& e) {
    TraceError(name, e);
  }
}

// KFind of `key`, then a walk forward from where it stopped.
void FindAndWalk(cBusinessBasic& engine, const LogicalFileRef& file, std::string key, int max_steps) {
  std::string buff;
  std::int32_t rec = 0;
  try {
    engine.KFind(file, buff, key, rec);
    if (Tracing()) Trace("KFind", "Rec " + std::to_string(rec) + " Key " + Hex(key));
  } catch (const EngineError& e) {
    TraceError("KFind", e);
    return;
  }
  // A caller stops at Rec 0; one more step from there must be safe too.
  Walk(engine, file, buff, Direction::kForward, rec == 0 ? 1 : max_steps);
}

void LastAndWalkBack(cBusinessBasic& engine, const LogicalFileRef& file, int max_steps) {
  std::string buff;
  std::string key;
  std::int32_t rec = 0;
  try {
    engine.KLast(file, buff, key, rec);
    if (Tracing()) Trace("KLast", "Rec " + std::to_string(rec) + " Key " + Hex(key));
  } catch (const EngineError& e) {
    TraceError("KLast", e);
    return;
  }
  Walk(engine, file, buff, Direction::kBackward, rec == 0 ? 1 : max_steps);
}

// A walk buffer the caller did not keep: the start of the data file, sized
// for the file's nodes.
void StepFromForeignBuffer(cBusinessBasic& engine, const LogicalFileRef& file, const std::string& data) {
  const std::size_t size = kestrel::engine::key_index::kWalkPrefix +
                           static_cast<std::size_t>(std::max<std::int32_t>(file->RecordLength, 0));
  std::string forward = data.substr(0, size);
  forward.resize(size, '\0');
  std::string backward = forward;
  Walk(engine, file, forward, Direction::kForward, kShortWalkSteps);
  Walk(engine, file, backward, Direction::kBackward, kShortWalkSteps);
}

void Run(const LogicalFileInput& in) {
  Share& share = Share::Instance();
  share.WriteInput(in);

  auto system = std::make_shared<kestrel::engine::cSystem>();
  system->mUNCDrive = kestrel::fuzz::kServer;
  system->mDirectory = kestrel::fuzz::kDirectory;
  QuietHost host;
  kestrel::engine::SilentFrontEnd front_end;
  kestrel::engine::EngineServices services;
  services.paths = &share.paths();
  services.host = &host;
  services.front_end = &front_end;
  std::unique_ptr<cBusinessBasic> engine;
  try {
    engine = std::make_unique<cBusinessBasic>(system, services);
  } catch (const EngineError& e) {
    TraceError("start", e);
    return;
  }

  const std::string name = in.name();
  LogicalFileRef file = engine->LogicalOpen(name);
  if (!file) {
    Trace("LogicalOpen", "nothing for \"" + name + "\"");
    Try("LreadFile", [&] { engine->LreadFile(name, 1); });
    return;
  }
  Trace("LogicalOpen", "type " + file->FileType + " Position " + std::to_string(file->Position) +
                           " RecordLength " + std::to_string(file->RecordLength) + " LastRecord " +
                           std::to_string(file->LastRecord) + (file->IsamPlus ? " IsamPlus" : ""));

  Try("ActiveCount", [&] { Trace("ActiveCount", std::to_string(file->ActiveCount())); });
  Try("HighUsedRecord", [&] { Trace("HighUsedRecord", std::to_string(file->HighUsedRecord())); });
  Try("KLength", [&] { Trace("KLength", std::to_string(engine->KLength(file))); });
  // By name: LogicalOpen's table gives the same file.
  Try("KCount", [&] { Trace("KCount", std::to_string(engine->KCount(name))); });

  FindAndWalk(*engine, file, "", kMaxWalkSteps);
  FindAndWalk(*engine, file, in.key, kShortWalkSteps);
  LastAndWalkBack(*engine, file, kMaxWalkSteps);
  StepFromForeignBuffer(*engine, file, in.data_file);

  const std::int64_t last = file->LastRecord;
  for (std::int64_t record : {std::int64_t{in.record}, std::int64_t{0}, std::int64_t{1}, last, last + 1}) {
    if (record < std::numeric_limits<std::int32_t>::min() || record > std::numeric_limits<std::int32_t>::max()) {
      continue;
    }
    Try("LreadFile", [&] {
      const std::string bytes = engine->LreadFile(file, static_cast<std::int32_t>(record));
      if (Tracing()) Trace("LreadFile", std::to_string(record) + ": " + Hex(bytes.substr(0, 16)));
    });
  }

  // The second DelRec of a record finds it deleted (unless the record is so
  // short that record zero overlaps it); either way the file is then read again.
  for (int time = 0; time < 2; ++time) {
    Try("DelRec", [&] {
      engine->DelRec(file, in.record);
      Trace("DelRec", std::to_string(in.record));
    });
  }
  Try("ActiveCount", [&] { Trace("ActiveCount", std::to_string(file->ActiveCount())); });
  FindAndWalk(*engine, file, "", kShortWalkSteps);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run(LogicalFileInput::Decode(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
