// Runs a fuzz target's LLVMFuzzerTestOneInput over saved inputs without
// libFuzzer, so that ordinary builds (gcc, the sanitizer build) replay the
// corpus and the regressions as a test:
//
//   <target>_replay [--missing-ok] [--timeout=SECONDS] PATH...
//
// Each PATH is an input file or a folder whose files (not its subfolders,
// not names starting with '.') are inputs, taken in name order. Every input
// runs on its own: its name goes to stderr first, so that a crash, an abort
// or a sanitizer report shows which one it was. An input that runs past the
// timeout (60 seconds unless given) aborts the replay with its name.
//
// Exits 0 when every input ran and the target answered 0 (or -1, which only
// keeps an input out of libFuzzer's corpus); 1 when the target answered
// anything else; 2 for bad usage, a PATH that does not exist (unless
// --missing-ok) or an input that cannot be read.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

// The input in hand, for the timeout's message (written from a signal handler).
char g_current[4096];

void OnTimeout(int) {
  static const char kPrefix[] = "\nFAILED: the input ran past the replay's timeout: ";
  ssize_t ignored = ::write(STDERR_FILENO, kPrefix, sizeof kPrefix - 1);
  ignored = ::write(STDERR_FILENO, g_current, std::strlen(g_current));
  ignored = ::write(STDERR_FILENO, "\n", 1);
  (void)ignored;
  std::abort();
}

bool IsInput(const fs::directory_entry& entry) {
  std::error_code ec;
  return entry.is_regular_file(ec) && entry.path().filename().string().front() != '.';
}

}  // namespace

int main(int argc, char** argv) {
  bool missing_ok = false;
  unsigned timeout = 60;
  std::vector<fs::path> inputs;
  bool usage_error = argc < 2;
  for (int i = 1; i < argc && !usage_error; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--missing-ok") {
      missing_ok = true;
    } else if (arg.rfind("--timeout=", 0) == 0) {
      timeout = static_cast<unsigned>(std::strtoul(argv[i] + 10, nullptr, 10));
    } else if (arg.rfind("--", 0) == 0) {
      usage_error = true;
    } else {
      std::error_code ec;
      const fs::path path(arg);
      if (fs::is_directory(path, ec)) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(path)) {
          if (IsInput(entry)) files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        inputs.insert(inputs.end(), files.begin(), files.end());
      } else if (fs::exists(path, ec)) {
        inputs.push_back(path);
      } else if (!missing_ok) {
        std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
        return 2;
      }
    }
  }
  if (usage_error) {
    std::fprintf(stderr, "usage: %s [--missing-ok] [--timeout=SECONDS] PATH...\n", argv[0]);
    return 2;
  }

  ::signal(SIGALRM, OnTimeout);
  int status = 0;
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      std::fprintf(stderr, "%s: cannot be read\n", input.c_str());
      return 2;
    }
    std::snprintf(g_current, sizeof g_current, "%s", input.c_str());
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", input.c_str(), bytes.size());
    ::alarm(timeout);
    const int answer = LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ::alarm(0);
    if (answer != 0 && answer != -1) {
      std::fprintf(stderr, "FAILED: the target answered %d to %s\n", answer, input.c_str());
      status = 1;
    }
  }
  std::fprintf(stderr, "%zu inputs replayed\n", inputs.size());
  return status;
}
