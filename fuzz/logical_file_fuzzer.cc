// Opens a logical file from fuzzed link, directory and data bytes (layout in
// logical_file_input.h) and runs the key and record operations on it: KCount,
// KFind with KNext, KLast with KPrev, LreadFile and DelRec, in both index
// formats and on whatever else the bytes make of the file.
//
// An EngineError is the expected answer to a damaged file. Anything else is a
// finding: another exception escaping, a crash, a sanitizer report, a single
// call that does not return (libFuzzer's -timeout), or a walk that never ends
// on its own, which this target detects and aborts on.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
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

namespace {

namespace fs = std::filesystem;
using kestrel::engine::cBusinessBasic;
using kestrel::engine::EngineError;
using kestrel::engine::LogicalFileRef;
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

// The per-process share folder: <tmp>/unc/FUZZSRV/VALDLNK with ttymap, and
// the three files each input rewrites.
class Share {
 public:
  Share() {
    std::string pattern = (fs::temp_directory_path() / "kestrel-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    root_ = pattern;
    unc_root_ = root_ / "unc";
    share_ = unc_root_ / kestrel::fuzz::kServer / "VALDLNK";
    fs::create_directories(share_ / "DATA");
    Write(share_ / kestrel::engine::kTerminalMapName, "");
    paths_ = kestrel::platform::PathMapper(unc_root_, {});
    std::atexit([] { Instance().Remove(); });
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
  static void Write(const fs::path& path, std::string_view bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
      std::perror(path.c_str());
      std::abort();
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n <= 0) {
        std::perror(path.c_str());
        std::abort();
      }
      done += static_cast<std::size_t>(n);
    }
    ::close(fd);
  }

  void Remove() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  fs::path root_;
  fs::path unc_root_;
  fs::path share_;
  kestrel::platform::PathMapper paths_;
};

// Runs one operation; the engine's own error is the expected answer.
template <typename Operation>
void Try(Operation&& operation) {
  try {
    operation();
  } catch (const EngineError&) {
  }
}

[[noreturn]] void ReportEndlessWalk(const char* operation, int steps, std::string_view buff) {
  std::fprintf(stderr,
               "FINDING: the %s walk never ends: after %d steps its walk buffer is back in a state it had "
               "before, so every later step repeats the same cycle (entry %u, depth %u)\n",
               operation, steps, static_cast<unsigned>(static_cast<unsigned char>(buff[16])),
               static_cast<unsigned>(static_cast<unsigned char>(buff[17])));
  std::abort();
}

enum class Direction { kForward, kBackward };

// Steps from the walk in `buff` with KNext or KPrev until Rec 0, an error or
// `max_steps`. A step is a function of the walk buffer alone (the file does
// not change during the walk), so a buffer that comes back is a walk that
// never ends. Inside a leaf the entry number moves one way, so every cycle
// passes a step that changes node, and only those states are kept.
void Walk(cBusinessBasic& engine, const LogicalFileRef& file, std::string& buff, Direction direction,
          int max_steps) {
  const char* name = direction == Direction::kForward ? "KNext" : "KPrev";
  std::unordered_set<std::size_t> seen;
  std::string key;
  int previous = buff.size() > 16 ? static_cast<unsigned char>(buff[16]) : 0;
  try {
    for (int step = 1; step <= max_steps; ++step) {
      std::int32_t rec = 0;
      if (direction == Direction::kForward) {
        engine.KNext(file, buff, key, rec);
      } else {
        engine.KPrev(file, buff, key, rec);
      }
      if (rec == 0) return;
      const int entry = static_cast<unsigned char>(buff[16]);
      const bool changed_node = direction == Direction::kForward ? entry <= previous : entry >= previous;
      previous = entry;
      if (changed_node && !seen.insert(std::hash<std::string>{}(buff)).second) {
        ReportEndlessWalk(name, step, buff);
      }
    }
  } catch (const EngineError&) {
  }
}

// KFind of `key`, then a walk forward from where it stopped.
void FindAndWalk(cBusinessBasic& engine, const LogicalFileRef& file, std::string key, int max_steps) {
  std::string buff;
  std::int32_t rec = 0;
  try {
    engine.KFind(file, buff, key, rec);
  } catch (const EngineError&) {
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
  } catch (const EngineError&) {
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
  } catch (const EngineError&) {
    return;
  }

  const std::string name = in.name();
  LogicalFileRef file = engine->LogicalOpen(name);
  if (!file) {
    Try([&] { engine->LreadFile(name, 1); });
    return;
  }

  Try([&] { file->ActiveCount(); });
  Try([&] { file->HighUsedRecord(); });
  Try([&] { engine->KLength(file); });
  Try([&] { engine->KCount(name); });  // by name: LogicalOpen's table gives the same file

  FindAndWalk(*engine, file, "", kMaxWalkSteps);
  FindAndWalk(*engine, file, in.key, kShortWalkSteps);
  LastAndWalkBack(*engine, file, kMaxWalkSteps);
  StepFromForeignBuffer(*engine, file, in.data_file);

  const std::int64_t last = file->LastRecord;
  for (std::int64_t record : {std::int64_t{in.record}, std::int64_t{0}, std::int64_t{1}, last, last + 1}) {
    if (record < std::numeric_limits<std::int32_t>::min() || record > std::numeric_limits<std::int32_t>::max()) {
      continue;
    }
    Try([&] { engine->LreadFile(file, static_cast<std::int32_t>(record)); });
  }

  // The second DelRec of a record finds it deleted (unless the record is so
  // short that record zero overlaps it); either way the file is then read again.
  Try([&] { engine->DelRec(file, in.record); });
  Try([&] { engine->DelRec(file, in.record); });
  Try([&] { file->ActiveCount(); });
  FindAndWalk(*engine, file, "", kShortWalkSteps);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Run(LogicalFileInput::Decode(std::string_view(reinterpret_cast<const char*>(data), size)));
  return 0;
}
