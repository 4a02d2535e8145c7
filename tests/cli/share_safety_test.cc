// The command line keeps to the share it reads and never harms it: the
// export opens nothing there for writing, no path leaves the share through a
// symbolic link, nothing but a regular file is opened (a FIFO never blocks a
// run), and a target that is one of the installation's own files is refused
// before anything is written.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "forge/demo_installation.h"
#include "forge/installation_writer.h"
#include "support/child_process.h"
#include "support/run_command.h"
#include "support/temp_dir.h"

namespace kestrel::cli {
namespace {

namespace fs = std::filesystem;
using testing::CommandResult;
using testing::RunCommand;

std::string Slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the kernel saw happen to the files of the folders watched (folders
// themselves, which listings open, are not counted).
class FileWatch {
 public:
  FileWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~FileWatch() { ::close(fd_); }
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // `folder` and every folder below it (links not followed).
  void AddTree(const fs::path& folder) {
    Add(folder);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      if (entry.is_directory() && !entry.is_symlink()) Add(entry.path());
    }
  }

  struct Seen {
    std::set<std::string> opened;            // "FOLDER/NAME" of each file opened at all
    std::set<std::string> closed_unwritten;  // closed, having been opened read-only
    std::set<std::string> written;           // opened for writing, or changed
  };
  Seen Take() {
    Seen seen;
    alignas(inotify_event) char buffer[64 * 1024];
    ssize_t n;
    while ((n = ::read(fd_, buffer, sizeof buffer)) > 0) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        p += sizeof(inotify_event) + event->len;
        if ((event->mask & IN_ISDIR) || event->len == 0) continue;
        const std::string name = folders_[event->wd] + "/" + event->name;
        if (event->mask & IN_OPEN) seen.opened.insert(name);
        if (event->mask & IN_CLOSE_NOWRITE) seen.closed_unwritten.insert(name);
        if (event->mask & (IN_CLOSE_WRITE | IN_MODIFY)) seen.written.insert(name);
      }
    }
    return seen;
  }

 private:
  void Add(const fs::path& folder) {
    int wd = ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MODIFY);
    ASSERT_GE(wd, 0) << folder;
    folders_[wd] = folder.filename().string();
  }

  int fd_;
  std::map<int, std::string> folders_;
};

// The demo installation and the command line run on it.
class ShareSafety : public ::testing::Test {
 protected:
  ShareSafety() : demo(forge::WriteDemoInstallation(dir.path() / "demo", 60, 3)) {
    forge::WriteBytes(Settings(), "[Dates]\nTwoDigitYearMax=2029\n");
  }

  std::vector<std::string> Args(const std::vector<std::string>& command) const {
    std::vector<std::string> args = {KESTREL_EXPLORER_BINARY, "--config", demo.config.string(), "--home",
                                     demo.home.string(), "--unc-root", demo.unc_root.string()};
    args.insert(args.end(), command.begin(), command.end());
    return args;
  }
  std::vector<std::string> Env() const {
    return {"HOME=" + dir.path().string(), "XDG_CONFIG_HOME=" + (dir.path() / "xdg").string()};
  }
  CommandResult Run(const std::vector<std::string>& command) const { return RunCommand(Args(command), Env()); }

  // Runs `command` in a child and gives up on it (a failure) after 20 s.
  CommandResult RunWithDeadline(const std::vector<std::string>& command) const {
    testing::ChildProcess child(Args(command), Env());
    CommandResult result;
    if (!child.started()) {
      ADD_FAILURE() << "could not start " << command.back();
      return result;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (::waitpid(child.pid(), &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        child.Signal(SIGKILL);
        child.Wait();
        ADD_FAILURE() << "still running after 20 s: " << command.back();
        return result;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    child.Wait();  // what is left of its standard error
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.err = child.err();
    return result;
  }

  fs::path Share() const { return demo.unc_root / forge::kDemoServer / "VALDLNK"; }
  fs::path Settings() const { return dir.path() / "xdg" / "Kestrel" / "settings.ini"; }
  fs::path Catalog() const { return demo.home / "MasterFileInformation.mdb"; }
  // Every file of the installation, with its bytes.
  std::map<fs::path, std::string> Snapshot() const {
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(demo.root)) {
      if (entry.is_regular_file()) files[entry.path()] = Slurp(entry.path());
    }
    files[Settings()] = Slurp(Settings());
    return files;
  }

  testing::TempDir dir;
  forge::DemoInstallation demo;
};

// Tests run as root, for whom mode 0444 stops no write: the kernel's own
// record of how each file was opened shows that none was opened for writing.
TEST_F(ShareSafety, ExportOpensNothingOnTheShareForWriting) {
  const fs::perms read_only = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  for (const auto& entry : fs::recursive_directory_iterator(Share())) {
    if (entry.is_regular_file()) fs::permissions(entry.path(), read_only);
  }
  const auto before = Snapshot();
  // Read where the files lie, and copied from the share first.
  for (const char* reading : {"never", "always"}) {
    SCOPED_TRACE(reading);
    FileWatch watch;
    watch.AddTree(Share());
    CommandResult r = Run({"export", "--all", "--target", (dir.path() / "out.db").string(), "--overwrite",
                           "--copy-share", reading, "--no-progress"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    FileWatch::Seen seen = watch.Take();
    EXPECT_EQ(seen.written, std::set<std::string>{});
    for (const char* name : {"VALDLNK/ttymap", "VALDLNK/LINKSFILE", "DATA/PM01DR", "DATA/PM01DB", "DATA/AR01DB",
                             "DATA/AP01DB", "DATA/IH01DB", "DATA/PH01DB"}) {
      EXPECT_TRUE(seen.closed_unwritten.count(name)) << name << " was not read";
    }
    EXPECT_EQ(Snapshot(), before);
  }
}

// A symbolic link on the share that leads out of it is a file that is not
// there: the file it points to is never opened.
TEST_F(ShareSafety, LinksOutOfTheShareAreRefusedAndWhatTheyPointToIsNotOpened) {
  struct Case {
    const char* replaced;  // below the share, by a link to a copy outside
    std::vector<std::string> command;
    int exit_code;
    const char* err;  // part of the message
  };
  const std::vector<Case> cases = {
      {"DATA/AP01DB", {"inspect", "record", "VENDMAST", "1"}, 1, "iReadFile: "},
      {"DATA", {"inspect", "record", "VENDMAST", "1"}, 1,
       "File not Found: \"VENDMAST\" (Path \"\\\\SRV01\\VALDLNK\\DATA\\AP01DR\" leads out of its share to "},
      {"ttymap", {"inspect", "system"}, 3,
       "Terminal File 'ttymap' not found on drive \\\\SRV01\\VALDLNK (Path \"\\\\SRV01\\VALDLNK\\ttymap\" leads out "
       "of its share to "},
      {"LINKSFILE", {"inspect", "links"}, 3,
       "File not found: \\\\SRV01\\VALDLNK\\LINKSFILE (Path \"\\\\SRV01\\VALDLNK\\LINKSFILE\" leads out of its share "
       "to "},
  };
  for (const Case& c : cases) {
    const fs::path inside = Share() / c.replaced;
    const fs::path outside = dir.path() / "outside" / c.replaced;
    fs::create_directories(outside.parent_path());
    fs::rename(inside, outside);
    fs::create_symlink(outside, inside);
    FileWatch watch;
    watch.AddTree(dir.path() / "outside");

    CommandResult r = Run(c.command);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.replaced << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.replaced << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.replaced;
    EXPECT_EQ(watch.Take().opened, std::set<std::string>{}) << c.replaced;
    // Read where it lies and copied first alike.
    for (const char* reading : {"never", "always"}) {
      if (std::string(c.replaced) != "DATA/AP01DB") break;
      SCOPED_TRACE(reading);
      CommandResult vendors = Run({"export", "--table", "VENDOR_MASTER", "--target",
                                   (dir.path() / "vendors.db").string(), "--overwrite", "--copy-share", reading,
                                   "--no-progress"});
      // The table stops and names the file and why, not "complete" with nothing read.
      EXPECT_EQ(vendors.out.find("VENDOR_MASTER: stopped by an error, read 0, written 0, refused 0 (OpenFiles: Object "
                                 "variable or With block variable not set (91): the data file "
                                 "\\\\SRV01\\VALDLNK\\DATA\\AP01DB of VENDMAST could not be opened (Path "),
                0u)
          << vendors.out;
      EXPECT_NE(vendors.out.find("leads out of its share"), std::string::npos) << vendors.out;
      EXPECT_EQ(watch.Take().opened, std::set<std::string>{});
    }
    fs::remove(inside);
    fs::rename(outside, inside);
  }
}

TEST_F(ShareSafety, LinksThatStayInsideTheShareWork) {
  const std::vector<std::string> command = {"export", "--all", "--target", (dir.path() / "out.db").string(),
                                            "--overwrite", "--no-progress"};
  CommandResult plain = Run(command);
  ASSERT_EQ(plain.exit_code, 0) << plain.err;

  // The data folder and the terminal map moved and linked back, and the
  // share itself a link to where it is mounted.
  fs::rename(Share() / "DATA", Share() / "MOVED");
  fs::create_symlink("MOVED", Share() / "DATA");
  fs::create_directory(Share() / "CONF");
  fs::rename(Share() / "ttymap", Share() / "CONF" / "ttymap");
  fs::create_symlink(Share() / "CONF" / "ttymap", Share() / "ttymap");
  fs::rename(Share(), dir.path() / "mounted");
  fs::create_symlink(dir.path() / "mounted", Share());

  CommandResult linked = Run(command);
  EXPECT_EQ(linked.exit_code, 0) << linked.err;
  EXPECT_EQ(testing::SummaryTables(linked.out), testing::SummaryTables(plain.out));
}

// Only regular files are opened, and what is not one is refused at once: a
// FIFO in a file's place would otherwise wait for a writer for ever.
TEST_F(ShareSafety, SpecialFilesAreRefusedWithoutWaiting) {
  struct Case {
    const char* replaced;
    bool device;  // a character device (the kind of /dev/null) instead of a FIFO
    std::vector<std::string> command;
    int exit_code;
    const char* err;
  };
  const std::vector<Case> cases = {
      {"LINKSFILE", false, {"inspect", "links"}, 3,
       "Path/File access error: \\\\SRV01\\VALDLNK\\LINKSFILE (a FIFO, not a regular file)\n"},
      {"LINKSFILE", true, {"inspect", "links"}, 3,
       "Path/File access error: \\\\SRV01\\VALDLNK\\LINKSFILE (a character device, not a regular file)\n"},
      {"ttymap", false, {"inspect", "system"}, 3,
       "Terminal File 'ttymap' not found on drive \\\\SRV01\\VALDLNK (\\\\SRV01\\VALDLNK\\ttymap: a FIFO, not a "
       "regular file)\n"},
      {"DATA/AP01DR", false, {"inspect", "record", "VENDMAST", "1"}, 1,
       "(\\\\SRV01\\VALDLNK\\DATA\\AP01DR: a FIFO, not a regular file)"},
      {"DATA/AP01DB", false, {"inspect", "record", "VENDMAST", "1"}, 1, "iReadFile: "},
      {"DATA/AP01DB", false, {"export", "--table", "VENDOR_MASTER", "--target", "", "--no-progress"}, 1,
       "(\\\\SRV01\\VALDLNK\\DATA\\AP01DB: a FIFO, not a regular file)"},
      {"DATA/AP01DB", false,
       {"export", "--table", "VENDOR_MASTER", "--target", "", "--overwrite", "--copy-share", "always", "--no-progress"},
       1, "(\\\\SRV01\\VALDLNK\\DATA\\AP01DB: a FIFO, not a regular file)"},
  };
  for (const Case& c : cases) {
    const fs::path path = Share() / c.replaced;
    const fs::path kept = path.string() + ".kept";
    fs::rename(path, kept);
    int made = c.device ? ::mknod(path.c_str(), S_IFCHR | 0600, makedev(1, 3)) : ::mkfifo(path.c_str(), 0600);
    if (made != 0) {
      fs::rename(kept, path);
      std::cout << "[  SKIPPED ] " << c.replaced << ": this machine cannot make it\n";
      continue;
    }
    std::vector<std::string> command = c.command;
    for (std::string& arg : command) {
      if (arg.empty()) arg = (dir.path() / "fifo.db").string();
    }
    CommandResult r = RunWithDeadline(command);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.replaced << ": " << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.replaced << ": " << r.err;
    fs::remove(path);
    fs::rename(kept, path);
  }
}

// The target is replaced by the export, so it must be none of the
// installation's own files, by any name: refused with exit code 2 before
// anything is written, --overwrite or not.
TEST_F(ShareSafety, TargetThatIsAnInstallationFileIsRefusedAndLeftAsItWas) {
  fs::create_symlink(Catalog(), dir.path() / "catalog-link.db");
  fs::create_symlink(Share() / "DATA", dir.path() / "data-link");
  fs::create_symlink(Share() / "DATA" / "NEW.db", dir.path() / "dangling.db");
  fs::create_hard_link(demo.config, dir.path() / "config-copy.ini");
  struct Case {
    fs::path target;
    std::string why;
  };
  const std::string on_share = " lies on the link share \\\\SRV01\\VALDLNK (";
  const std::vector<Case> cases = {
      {Catalog(), " is the definition catalog, which the export only reads"},
      {demo.config, " is the workstation configuration, which the export only reads"},
      {Settings(), " is the user settings file, which the export only reads"},
      {Share() / "DATA" / "PM01DB", on_share},
      {Share(), on_share},
      {Share() / "DATA" / "NEW.db", on_share},
      {dir.path() / "catalog-link.db", " is the definition catalog " + Catalog().string()},
      {dir.path() / "data-link" / "AR01DB", on_share},
      {dir.path() / "dangling.db", on_share},
      {dir.path() / "config-copy.ini", " is the workstation configuration " + demo.config.string()},
  };
  const auto before = Snapshot();
  for (const Case& c : cases) {
    for (bool overwrite : {true, false}) {
      std::vector<std::string> command = {"export", "--all", "--target", c.target.string(), "--no-progress"};
      if (overwrite) command.push_back("--overwrite");
      CommandResult r = Run(command);
      EXPECT_EQ(r.exit_code, 2) << c.target;
      EXPECT_EQ(r.err.rfind("export: The target " + c.target.string(), 0), 0u) << r.err;
      EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
      EXPECT_EQ(r.out, "");
    }
  }
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(fs::exists(Share() / "DATA" / "NEW.db"));

  // Beside the catalog, under another name, a target is fine.
  CommandResult beside = Run({"export", "--all", "--target", (demo.home / "export.db").string(), "--no-progress"});
  EXPECT_EQ(beside.exit_code, 0) << beside.err;
}

}  // namespace
}  // namespace kestrel::cli
