// What a target must be and what becomes of it when its place fails: a
// regular file or nothing (a device, a FIFO, a socket, also behind a link or
// as its partial file, is refused before anything is written); a folder
// removed during the run is told, and no file that went with it is named; a
// folder with no room for the partial file fails the start and leaves no
// file behind; a catalog table without fields stops the start.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>

#include "cli/export_run_fixture.h"

namespace kestrel::cli {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPrevious = "last night's export";

class TargetFaults : public ExportRun {};

// What the test makes in the target's place, beside the target or as its
// partial file.
enum class Made { kFifo, kSocket, kFolder, kLinkToDevNull, kLinkToFile };

void Make(Made what, const fs::path& path) {
  switch (what) {
    case Made::kFifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case Made::kSocket: {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un address = {};
      address.sun_family = AF_UNIX;
      ASSERT_LT(path.string().size(), sizeof address.sun_path);
      std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
      ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
      ::close(fd);
      break;
    }
    case Made::kFolder:
      fs::create_directory(path);
      break;
    case Made::kLinkToDevNull:
      fs::create_symlink("/dev/null", path);
      break;
    case Made::kLinkToFile:
      std::ofstream(path.string() + ".real") << kPrevious;
      fs::create_symlink(path.string() + ".real", path);
      break;
  }
}

// A device, a FIFO or a socket in the target's place (or the partial
// file's) is refused with exit code 2 before anything is written, with
// --overwrite or not; /dev/null, behind a link, is left the device it was. A
// link to a regular file is that file.
TEST_F(TargetFaults, TargetsThatAreNoRegularFileAreRefusedBeforeAnythingIsWritten) {
  struct stat null_before;
  ASSERT_EQ(::stat("/dev/null", &null_before), 0);
  struct Case {
    Made made;
    bool partial;          // made as the partial file of a target not there
    std::string refusal;   // after "export: " and the path; "" when the target is taken
  };
  const std::vector<Case> cases = {
      {Made::kFifo, false, " is a FIFO: give a regular file"},
      {Made::kSocket, false, " is a socket: give a regular file"},
      {Made::kLinkToDevNull, false, " (/dev/null) is a character device: give a regular file"},
      {Made::kFifo, true, " of the target is a FIFO: remove it, or give another target"},
      {Made::kFolder, true, " of the target is a folder: remove it, or give another target"},
      {Made::kLinkToDevNull, true, " (/dev/null) of the target is a character device: remove it, or give another target"},
      {Made::kLinkToFile, false, ""},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path target = Path("t" + std::to_string(n++) + ".db");
    const fs::path made = c.partial ? fs::path(target.string() + ".partial") : target;
    Make(c.made, made);
    for (bool overwrite : {false, true}) {
      SCOPED_TRACE(made.string() + (overwrite ? " --overwrite" : ""));
      std::vector<std::string> args = {"export", "--all", "--target", target.string(), "--no-progress"};
      if (overwrite) args.push_back("--overwrite");
      auto r = Run(args);
      if (c.refusal.empty()) {
        // Without --overwrite the file it leads to is there; with it, it is replaced.
        EXPECT_EQ(r.exit_code, overwrite ? 0 : 2) << r.err;
        continue;
      }
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.err, "export: The " + std::string(c.partial ? "partial file " : "target ") + made.string() +
                           c.refusal + "\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(target.string() + ".lock"));
      EXPECT_EQ(fs::exists(target.string() + ".partial"), c.partial);
      EXPECT_TRUE(fs::is_symlink(made) || fs::status(made).type() != fs::file_type::regular);
    }
  }
  struct stat null_after;
  ASSERT_EQ(::stat("/dev/null", &null_after), 0);
  EXPECT_TRUE(S_ISCHR(null_after.st_mode));
  EXPECT_EQ(null_after.st_ino, null_before.st_ino);
  EXPECT_EQ(null_after.st_rdev, null_before.st_rdev);
}

// The target's folder removed while the run writes: the last messages say
// so and name no partial file, which went with the folder.
TEST_F(TargetFaults, AFolderRemovedDuringTheRunIsToldAndNoFileThatWentWithItIsNamed) {
  const fs::path folder = Path("exports"), target = folder / "nightly.db", summary = Path("summary.json");
  fs::create_directory(folder);
  testing::ChildProcess run(Command({"export", "--table", "PARTS_MASTER", "--target", target.string(),
                                     "--no-progress", "--summary-json", summary.string()}),
                            Environment({"KESTREL_TEST_HOLD_AT_PASS=10"}), Path("out.txt").string());
  ASSERT_TRUE(run.started());
  ASSERT_TRUE(run.WaitForLine("held at pass 10")) << run.err();
  fs::remove_all(folder);
  run.Signal(SIGUSR1);
  const int status = run.Wait();
  ASSERT_TRUE(WIFEXITED(status)) << run.err();
  EXPECT_EQ(WEXITSTATUS(status), 4) << run.err();
  const std::string told = "The target failed (input/output): nothing was replaced; the folder " + folder.string() +
                           " of the target was removed during the run, and what was written with it\n";
  EXPECT_NE(run.err().find(told), std::string::npos) << run.err();
  const std::string partial = target.string() + ".partial";
  EXPECT_EQ(run.err().find(partial), std::string::npos) << run.err();
  EXPECT_EQ(Slurp(Path("out.txt")).find(partial), std::string::npos) << Slurp(Path("out.txt"));
  EXPECT_NE(Slurp(Path("out.txt")).find("\nnothing kept: 0 rows in "), std::string::npos) << Slurp(Path("out.txt"));
  EXPECT_NE(Slurp(summary).find("\"written_to\":null,"), std::string::npos) << Slurp(summary);
  EXPECT_FALSE(fs::exists(folder));
}

// No room for the partial file at all (a file-size limit of 0 blocks, which
// makes every write fail as a full disk does; a full folder of its own needs
// a mount that the test cannot count on): the start fails with exit code 3,
// no partial file (nor journal, nor lock) is left, and the previous target
// is as it was.
TEST_F(TargetFaults, NoRoomForThePartialFileFailsTheStartAndLeavesNoFile) {
  const fs::path folder = Path("exports"), target = folder / "nightly.db";
  fs::create_directory(folder);
  std::ofstream(target) << kPrevious;
  auto r = RunLimited("ulimit -f 0", {"export", "--all", "--target", target.string(), "--overwrite", "--no-progress"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.err.rfind("Select DB: Could not Create file: " + target.string() + ".partial\n", 0), 0u) << r.err;
  std::vector<fs::path> left;
  for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path());
  EXPECT_EQ(left, std::vector<fs::path>{target});
  EXPECT_EQ(Slurp(target), kPrevious);
}

// A table of LogicalMap with no row in KestrelFileDefinitions: export (of
// any table) and schema stop at the start with exit code 3 and say which,
// writing nothing, where they would otherwise fail on it only at its
// transfer, or print nothing; `tables` still lists the catalog.
TEST_F(TargetFaults, ACatalogTableWithoutFieldsStopsTheStart) {
  EditCatalog("DELETE FROM KestrelFileDefinitions WHERE TableName IN ('PRICE_HISTORY', 'SUPERCEDES')");
  const std::string told =
      "Catalog: LogicalMap names the tables PRICE_HISTORY, SUPERCEDES, which have no field definitions in "
      "KestrelFileDefinitions: define their fields in the catalog, or remove their LogicalMap rows\n";
  const fs::path target = Path("nightly.db");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"export", "--all", "--target", target.string()},
        std::vector<std::string>{"export", "--table", "PARTS_MASTER", "--target", target.string()},
        std::vector<std::string>{"schema"}, std::vector<std::string>{"schema", "--postgresql"}}) {
    std::string command;
    for (const std::string& arg : args) command += arg + " ";
    SCOPED_TRACE(command);
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, told);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(target.string() + ".partial"));
  }
  EXPECT_EQ(Run({"tables"}).exit_code, 0);
}

}  // namespace
}  // namespace kestrel::cli
