// Engine start: the share check, the computer's identity, the terminal map and
// the link table.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include "forge/installation_writer.h"
#include "support/engine_error.h"
#include "support/engine_fixture.h"

namespace kestrel::engine {
namespace {

using testing::EngineFixture;
using testing::ErrorOf;
using testing::ErrorParts;
using testing::FakeHost;

// Starts the engine against a temporary share and checks what it takes from there, or how it
// fails. A test first arranges the host's name and address, the terminal map ttymap and the link
// file LINKSFILE, and then calls Start, since these are read during the start. Successful starts
// are judged by KestrelSys, LinkTable and the alphabet. Failed ones are judged by the number,
// source and description of the EngineError, and in the share check also by the message left with
// the recording front end.
TEST(SystemPaths, ComposeSharePaths) {
  cSystem system;
  system.mUNCDrive = "SRV01";
  system.mDirectory = "LIVE";
  EXPECT_EQ(system.VALDLNK(), "\\\\SRV01\\VALDLNK\\LIVE");
  EXPECT_EQ(system.CATCON(), "\\\\SRV01\\CATCON\\");
}

// One start with a given host and terminal map. The map is the whole text of ttymap, line ends
// included, and the name becomes part of the test's name, so it may hold letters, digits and
// underscores but no spaces.
struct TerminalCase {
  const char* name;
  const char* computer;
  const char* address;
  const char* map;
  const char* terminal;
};

class TerminalMapTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalMapTest, FindsTerminal) {
  const TerminalCase& c = GetParam();
  EngineFixture f;
  f.host = FakeHost(c.computer, c.address);
  f.writer.WriteTerminalMap(c.map);
  auto engine = f.Start();
  EXPECT_EQ(engine->KestrelSys().TerminalID, c.terminal);
  // The name stays as the host gave it, even where the map spells it in another case: pc17 matches
  // the line for PC17 and remains pc17.
  EXPECT_EQ(engine->KestrelSys().ComputerName, c.computer);
}

// Lines are tried from the top and the first match by name or address decides. A line with a
// single field is passed over, so "WS9" alone leaves T03 to be found below it. "WS9 ,,," does
// match but yields no terminal: the search ends there, T04 is not taken, and the terminal stays
// "0". A lone carriage return also ends a line, as the last case shows.
INSTANTIATE_TEST_SUITE_P(
    Lines, TerminalMapTest,
    ::testing::Values(
        TerminalCase{"NameInOtherCase", "pc17", "10.0.0.9", "PC17 T05,X\r\n", "T05"},
        TerminalCase{"AddressWithRunOfSpaces", "WS9", "10.0.0.7", "OTHER T01\n10.0.0.7   T09\n", "T09"},
        TerminalCase{"NoMatchKeepsZero", "WS9", "10.0.0.7", "OTHER T01\n10.0.0.8 T02\n", "0"},
        TerminalCase{"FirstMatchWins", "WS9", "10.0.0.7", "WS9 T01\n10.0.0.7 T02\n", "T01"},
        TerminalCase{"SingleFieldIgnored", "WS9", "10.0.0.7", "WS9\nWS9 T03\n", "T03"},
        TerminalCase{"CommasOnlyNameNoTerminal", "WS9", "10.0.0.7", "WS9 ,,,\nWS9 T04\n", "0"},
        TerminalCase{"AddressComparedExactly", "WS9", "10.0.0.7", "10.0.0.70 T01\n", "0"},
        TerminalCase{"LastLineWithoutLineEnd", "WS9", "10.0.0.7", "x y\rWS9 T08", "T08"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EngineStart, AddressOfComputer) {
  EngineFixture f;
  f.host = FakeHost("WS01", "192.168.1.20");
  EXPECT_EQ(f.Start()->KestrelSys().IP, "192.168.1.20");

  // An empty address stands for a name the host cannot resolve; the start still succeeds and the
  // IP falls back to 255.255.255.255.
  EngineFixture unresolved;
  unresolved.host = FakeHost("NOWHERE", "");
  EXPECT_EQ(unresolved.Start()->KestrelSys().IP, "255.255.255.255");
}

TEST(EngineStart, ComputerNameLosesTrailingControlCharacters) {
  EngineFixture f;
  // The length 9 counts the four letters, the space, the three control characters and the final
  // zero byte, which would be lost if the literal were read as a C string.
  f.host = FakeHost(std::string("WS01 \t\r\n\0", 9), "10.0.0.1");
  EXPECT_EQ(f.Start()->KestrelSys().ComputerName, "WS01");
}

TEST(EngineStart, UnreachableShareShowsConnectionError) {
  EngineFixture f;
  // The whole share folder goes, so the start stops at the share check, before the terminal map or
  // the link file matter.
  std::filesystem::remove_all(f.writer.share_root());
  try {
    f.Start();
    FAIL() << "the engine started without its share";
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), 91);
    // Source and description are empty here; the explanation is in the message box checked below.
    EXPECT_EQ(e.source(), "");
    EXPECT_EQ(e.description(), "");
  }
  ASSERT_EQ(f.front_end.messages.size(), 1u);
  const Message& m = f.front_end.messages[0];
  // The system's text, then the local folder tried and why it is no share.
  EXPECT_EQ(m.text, "You are attempting to connect to: \\\\SRV01\\VALDLNK\\ and this shows to be an invalid network share (" +
                        f.writer.share_root().string() + ": No such file or directory)");
  EXPECT_EQ(m.title, "Connection Error");
  EXPECT_EQ(m.buttons, MessageButtons::kOk);
  EXPECT_TRUE(m.system_modal);
}

TEST(EngineStart, EmptyServerFailsTheShareCheck) {
  EngineFixture f;
  // Set before Start, because the share check reads the server's name from this object.
  f.system->mUNCDrive = "";
  EXPECT_THROW(f.Start(), EngineError);
  ASSERT_EQ(f.front_end.messages.size(), 1u);
  EXPECT_EQ(f.front_end.messages[0].title, "Connection Error");
}

TEST(EngineStart, MissingTerminalMap) {
  EngineFixture f;
  std::filesystem::remove(f.writer.share_root() / "ttymap");
  try {
    f.Start();
    FAIL();
  } catch (const EngineError& e) {
    EXPECT_EQ(e.number(), -10);
    EXPECT_EQ(e.source(), "tyrDataEngine_Initialization");
    EXPECT_EQ(e.description(), "Terminal File 'ttymap' not found on drive \\\\SRV01\\VALDLNK");
  }
  // Unlike a failed share check, a missing map shows no message box: the caller learns of it from
  // the exception alone.
  EXPECT_TRUE(f.front_end.messages.empty());
}

TEST(EngineStart, ShareFoundWithoutRegardToCase) {
  EngineFixture f("srv01", "LIVE");
  f.system->mUNCDrive = "SRV01";  // the folder on disk is srv01
  auto engine = f.Start();
  // The start came through, and the count of 0 shows that the link file was read and held no
  // entries.
  EXPECT_EQ(engine->LinkTable().Count(), 0);
}

TEST(EngineStart, LinkFileFailures) {
  {
    EngineFixture f;
    std::filesystem::remove(f.writer.share_root() / "LINKSFILE");
    try {
      f.Start();
      FAIL();
    } catch (const EngineError& e) {
      EXPECT_EQ(e.number(), 53);
      EXPECT_EQ(e.source(), "cLinks");
      EXPECT_EQ(e.description(), "File not found: \\\\SRV01\\VALDLNK\\LINKSFILE");
    }
  }
  {
    EngineFixture f;
    std::filesystem::remove(f.writer.share_root() / "LINKSFILE");
    // A folder under the file's name exists but cannot be read, which gives error 75 where an
    // absent file gives 53.
    std::filesystem::create_directory(f.writer.share_root() / "LINKSFILE");  // cannot be read as a file
    try {
      f.Start();
      FAIL();
    } catch (const EngineError& e) {
      EXPECT_EQ(e.number(), 75);
      EXPECT_EQ(e.description(), "Path/File access error: \\\\SRV01\\VALDLNK\\LINKSFILE");
    }
  }
}

// The terminal map and the link file are only read where they lie inside the
// share: a link that leads out stops the start, and the outside file is not
// taken for them (it would give terminal T99 and a link entry).
TEST(EngineStart, StartFilesLinkedOutOfTheShareAreNotFound) {
  namespace fs = std::filesystem;
  struct Case {
    const char* file;
    ErrorParts error;
  };
  // The descriptions stop before the path of the outside file, which lies in a temporary folder
  // and is known only inside the loop; it is appended there with the closing bracket.
  for (const Case& c : {Case{"ttymap", {-10, "tyrDataEngine_Initialization",
                                        "Terminal File 'ttymap' not found on drive \\\\SRV01\\VALDLNK (Path "
                                        "\"\\\\SRV01\\VALDLNK\\ttymap\" leads out of its share to "}},
                        Case{"LINKSFILE", {53, "cLinks",
                                           "File not found: \\\\SRV01\\VALDLNK\\LINKSFILE (Path "
                                           "\"\\\\SRV01\\VALDLNK\\LINKSFILE\" leads out of its share to "}}}) {
    EngineFixture f;
    f.host = FakeHost("WS01", "10.0.0.1");
    const fs::path outside = f.dir.path() / "outside" / c.file;
    // The comparison goes through std::string because two plain char pointers would be compared by
    // address, not by text.
    forge::WriteBytes(outside, c.file == std::string("ttymap") ? "WS01 T99\n"
                                                              : forge::InstallationWriter::LinkRecord(":LIVE:X", "Y"));
    // The fixture's own file has to go first: create_symlink fails where the name is already
    // taken.
    fs::remove(f.writer.share_root() / c.file);
    fs::create_symlink(outside, f.writer.share_root() / c.file);
    ErrorParts error = ErrorOf([&] { f.Start(); });
    ErrorParts expected = c.error;
    expected.description += outside.string() + ")";
    EXPECT_EQ(error, expected);
  }
}

TEST(EngineStart, StartFilesLinkedInsideTheShareAreRead) {
  namespace fs = std::filesystem;
  EngineFixture f;
  f.host = FakeHost("WS01", "10.0.0.1");
  f.writer.WriteShareFile("CONF:ttymap", "WS01 T42\n");
  f.writer.WriteShareFile("CONF:LINKS", forge::InstallationWriter::LinkRecord(":LIVE:ARCUST", "DATA:AR01DR"));
  fs::remove(f.writer.share_root() / "ttymap");
  fs::remove(f.writer.share_root() / "LINKSFILE");
  // One link is relative, resolved from the folder that holds it, and the next is absolute. Both
  // end inside the share and must be followed.
  fs::create_symlink("CONF/ttymap", f.writer.share_root() / "ttymap");
  fs::create_symlink(f.writer.share_root() / "CONF" / "LINKS", f.writer.share_root() / "LINKSFILE");
  auto engine = f.Start();
  EXPECT_EQ(engine->KestrelSys().TerminalID, "T42");
  ASSERT_EQ(engine->LinkTable().Count(), 1);
  // Entries are numbered from 1, so with a count of 1 this is the sole entry.
  EXPECT_EQ(engine->LinkTable().At(1)->ResolutionFile, "DATA:AR01DR");
}

// Something other than a regular file in the place of a start file is named.
// (FIFOs, which could block a start, are run in a child process by the
// command line's tests.)
TEST(EngineStart, StartFilesThatAreNoRegularFilesAreNamed) {
  namespace fs = std::filesystem;
  {
    EngineFixture f;
    fs::remove(f.writer.share_root() / "ttymap");
    fs::create_directory(f.writer.share_root() / "ttymap");
    EXPECT_EQ(ErrorOf([&] { f.Start(); }),
              (ErrorParts{-10, "tyrDataEngine_Initialization",
                          "Terminal File 'ttymap' not found on drive \\\\SRV01\\VALDLNK (\\\\SRV01\\VALDLNK\\ttymap: a "
                          "folder, not a regular file)"}));
  }
  {
    EngineFixture f;
    const fs::path link_file = f.writer.share_root() / "LINKSFILE";
    // Bind creates the socket's file itself and fails if the path exists.
    fs::remove(link_file);
    int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, so that the copy below has room for the terminating zero; a long temporary
    // path fails here instead of overrunning the address.
    ASSERT_LT(link_file.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, link_file.c_str());
    // The socket's file stays on disk after the descriptor is closed, so the start finds it in
    // place of the link file.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
    EXPECT_EQ(ErrorOf([&] { f.Start(); }),
              (ErrorParts{75, "cLinks",
                          "Path/File access error: \\\\SRV01\\VALDLNK\\LINKSFILE (a socket, not a regular file)"}));
  }
}

TEST(EngineStart, ResetsTheAlphabet) {
  EngineFixture f;
  auto engine = f.Start();
  EXPECT_EQ(engine->alphabet().text(), " ,/.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

TEST(EngineStart, StmaThreeArgumentFormSetsAlphabet) {
  EngineFixture f;
  auto engine = f.Start();
  StmaValue zero = 0, four = std::string(" ,-.");
  // The text replaces four characters from position 0: " ,/." becomes " ,-.", so the slash turns
  // into a hyphen.
  engine->Stma(10, zero, four);
  EXPECT_EQ(engine->alphabet().text().substr(0, 4), " ,-.");
}

TEST(EngineH, ShowsTheDumpThroughTheFrontEnd) {
  EngineFixture f;
  auto engine = f.Start();
  engine->H("AB");
  ASSERT_EQ(f.front_end.dumps.size(), 1u);
  // The hex part is 48 characters wide, room for sixteen bytes at three characters each: "41 42"
  // takes 5 and 43 spaces fill the rest. Two more spaces precede the text, and the offset counts
  // from 1.
  EXPECT_EQ(f.front_end.dumps[0], "000001 41 42" + std::string(43, ' ') + "  AB\r\n");
}

}  // namespace
}  // namespace kestrel::engine
