// Files that must be regular files: what is refused, and that nothing in a
// file's place is ever waited on.
#include "platform/regular_file.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace kestrel::platform {
namespace {

namespace fs = std::filesystem;
using Kind = FileProblem::Kind;

TEST(RegularFile, ReadsARegularFileWhole) {
  testing::TempDir dir;
  std::string content(200000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 31);
  fs::path file = dir.WriteFile("data", content);
  std::string bytes = "stale";
  FileProblem problem;
  ASSERT_TRUE(ReadRegularFile(file, bytes, problem)) << problem.why;
  EXPECT_EQ(bytes, content);
  EXPECT_EQ(problem.kind, Kind::kNone);
}

struct SpecialCase {
  const char* name;
  Kind kind;
  const char* why;
};

class RegularFileRefuses : public ::testing::TestWithParam<SpecialCase> {
 protected:
  // Puts the case's kind of file at `path`; false when this machine does not allow it.
  static bool Make(const std::string& name, const fs::path& path) {
    if (name == "Missing") return true;
    if (name == "Folder") return fs::create_directory(path);
    if (name == "Fifo") return ::mkfifo(path.c_str(), 0600) == 0;
    if (name == "CharacterDevice") return ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    if (name == "Link") {
      std::ofstream(path.string() + ".real") << "x";
      fs::create_symlink(path.string() + ".real", path);
      return true;
    }
    if (name == "Socket") {
      int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      bool made = path.string().size() < sizeof address.sun_path &&
                  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      return made;
    }
    return false;
  }
};

// Each open runs in a child that an alarm ends: a file that is waited on fails
// the test instead of hanging it.
TEST_P(RegularFileRefuses, AtOnceAndSaysWhatIsThere) {
  const SpecialCase& c = GetParam();
  testing::TempDir dir;
  const fs::path path = dir.path() / "file";
  if (!Make(c.name, path)) GTEST_SKIP() << "this machine cannot make a " << c.name;
  for (bool read_write : {false, true}) {
    EXPECT_EXIT(
        {
          ::alarm(10);
          FileProblem problem;
          int fd = OpenRegularFile(path, read_write, problem);
          std::string bytes;
          FileProblem read_problem;
          bool read = ReadRegularFile(path, bytes, read_problem);
          bool right = fd < 0 && !read && problem.kind == c.kind && read_problem.kind == c.kind &&
                       problem.why == c.why;
          std::fprintf(stderr, "open: %s; read: %s", problem.why.c_str(), read_problem.why.c_str());
          std::_Exit(right ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.name << (read_write ? " read-write" : " read-only");
  }
}

INSTANTIATE_TEST_SUITE_P(
    InAFilesPlace, RegularFileRefuses,
    ::testing::Values(SpecialCase{"Missing", Kind::kMissing, "not found"},
                      SpecialCase{"Folder", Kind::kFolder, "a folder, not a regular file"},
                      SpecialCase{"Fifo", Kind::kNotRegular, "a FIFO, not a regular file"},
                      SpecialCase{"CharacterDevice", Kind::kNotRegular, "a character device, not a regular file"},
                      SpecialCase{"Socket", Kind::kNotRegular, "a socket, not a regular file"},
                      // The caller hands over resolved paths: a link there now is refused.
                      SpecialCase{"Link", Kind::kNotRegular, "a symbolic link, not a regular file"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrel::platform
