// The folder of this process where a fuzz target writes the files of each
// input: kestrel-fuzz-PID-XXXXXX below $KESTREL_FUZZ_DIR, else below
// /dev/shm (a memory file system: every input rewrites its files, and a disk
// file system would write each one back), else below the temporary folder.
// It is removed when the process exits normally. A process that crashed (a
// finding) leaves it behind, so the next one removes the folders of
// processes that are gone: a long run that goes on past findings does not
// fill the memory file system.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrel::fuzz {

class ScratchFolder {
 public:
  static const std::filesystem::path& Path() { return Instance().root_; }

 private:
  ScratchFolder() {
    RemoveLeftovers();
    std::string pattern = (Base() / ("kestrel-fuzz-" + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
      std::perror("mkdtemp");
      std::abort();
    }
    root_ = pattern;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(Instance().root_, ignored);
    });
  }

  // Never destroyed: the exit handler that removes the folder runs after
  // the destructors of statics made before it was registered.
  static ScratchFolder& Instance() {
    static ScratchFolder* folder = new ScratchFolder;
    return *folder;
  }

  // The folders of processes that no longer run.
  static void RemoveLeftovers() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Base(), ec)) {
      const std::string name = entry.path().filename().string();
      constexpr std::string_view kPrefix = "kestrel-fuzz-";
      if (name.rfind(kPrefix, 0) != 0) continue;
      const long pid = std::strtol(name.c_str() + kPrefix.size(), nullptr, 10);
      if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
      }
    }
  }

  static std::filesystem::path Base() {
    if (const char* dir = std::getenv("KESTREL_FUZZ_DIR")) return dir;
    std::error_code ignored;
    if (std::filesystem::is_directory("/dev/shm", ignored)) return "/dev/shm";
    return std::filesystem::temp_directory_path();
  }

  std::filesystem::path root_;
};

// Replaces the file at `path` with `bytes`; the process aborts when it cannot
// (the fuzzing could not go on meaningfully).
inline void WriteScratchFile(const std::filesystem::path& path, std::string_view bytes) {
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

// The whole of the file at `path`; empty when it cannot be read.
inline std::string ReadScratchFile(const std::filesystem::path& path) {
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char block[65536];
  ssize_t n;
  while ((n = ::read(fd, block, sizeof block)) > 0) bytes.append(block, static_cast<std::size_t>(n));
  ::close(fd);
  return bytes;
}

}  // namespace kestrel::fuzz
