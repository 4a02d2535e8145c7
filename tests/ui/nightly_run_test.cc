// The nightly run (the command line's export) on the file that the window has
// chosen: it runs while the window waits between Select DB and Update, it
// keeps the window's Update out while it writes, and the window's Update
// keeps it out while Update writes. The window never writes into a partial
// file another run made or left, nor replaces unasked a file put there since
// Select DB.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

#include "platform/target_lock.h"
#include "support/child_process.h"
#include "support/run_command.h"
#include "window_fixture.h"

namespace kestrel::ui::testing {
namespace {

namespace fs = std::filesystem;
using kestrel::testing::ChildProcess;
using kestrel::testing::CommandResult;
using kestrel::testing::RunCommand;

class NightlyRunTest : public WindowTest {
 protected:
  QString Status() { return window->status_text()->text(); }

  // The nightly job: the customers exported into `target`, replacing it.
  std::vector<std::string> Nightly(const fs::path& target) {
    return {KESTREL_EXPLORER_BINARY, "--config", writer.config_path().string(), "--home", writer.home().string(),
            "--unc-root", writer.unc_root().string(), "export", "--target", target.string(), "--table", "CUSTOMER",
            "--overwrite", "--no-progress"};
  }

  // The window's export of the ledger into `file`, to be replaced.
  fs::path WindowExport(const std::string& file) {
    const fs::path target = SelectDb(file);
    ClickBox(kLedgerBox);
    Click(Action::kUpdate);
    EXPECT_EQ(Status(), "Complete");
    return target;
  }

  // The one message shown since `dialogs.messages` was cleared.
  std::string OnlyMessage() {
    EXPECT_EQ(dialogs.messages.size(), 1u);
    if (dialogs.messages.empty()) return "";
    EXPECT_EQ(dialogs.messages[0].title, "Update");
    return dialogs.messages[0].text.toStdString();
  }

  static std::string Lost(const fs::path& target) {
    return "The file " + target.string() + " was replaced since Select DB, and the partial file " +
           Partial(target).string() + " that Select DB built is gone. Nothing was written: Select DB again";
  }
};

// The window idles with the file chosen: the nightly run goes through, and
// the window's Update then says that the file was replaced and the partial
// file it built is gone, and writes nothing. Select DB again, and it runs.
TEST_F(NightlyRunTest, ANightlyRunWhileTheWindowIdlesSucceedsAndUpdateThenAsksForSelectDbAgain) {
  Open();
  const fs::path target = WindowExport("export.db");
  SelectDb("export.db");
  ClickBox(kLedgerBox);

  const CommandResult nightly = RunCommand(Nightly(target));
  ASSERT_EQ(nightly.exit_code, 0) << nightly.err;
  const std::string after_nightly = Bytes(target);
  EXPECT_EQ(Rows(target, "CUSTOMER").size(), static_cast<std::size_t>(kCustomers));

  dialogs.messages.clear();
  Click(Action::kUpdate);
  EXPECT_EQ(OnlyMessage(), Lost(target));
  EXPECT_EQ(Status().toStdString(), Lost(target));
  EXPECT_EQ(Bytes(target), after_nightly);
  EXPECT_FALSE(fs::exists(Partial(target)));
  EXPECT_FALSE(window->controller()->has_target());
  EXPECT_FALSE(Button(Action::kUpdate)->isEnabled());
  EXPECT_TRUE(Button(Action::kSelectDb)->isEnabled());

  SelectDb("export.db");
  ClickBox(kPricesBox);
  Click(Action::kUpdate);
  EXPECT_EQ(Status(), "Complete");
  EXPECT_EQ(Rows(target, "PRICES").size(), 3u);
  EXPECT_TRUE(Rows(target, "CUSTOMER").empty());
}

// A nightly run in the middle of its export holds the file: the window's
// Update says which process writes it and writes nothing, and the window
// stays as it was, Update available. Once the run is over, the partial file
// the window built is gone: Select DB again.
TEST_F(NightlyRunTest, UpdateIsRefusedWhileANightlyRunWritesTheFile) {
  Open();
  const fs::path target = SelectDb("export.db");
  ClickBox(kLedgerBox);
  ChildProcess nightly(Nightly(target), {"KESTREL_TEST_HOLD_AT_PASS=20"});
  ASSERT_TRUE(nightly.started());
  ASSERT_TRUE(nightly.WaitForLine("held at pass")) << nightly.err();

  Click(Action::kUpdate);
  EXPECT_EQ(OnlyMessage(), target.string() + " is being written by process " + std::to_string(nightly.pid()) +
                               ". Nothing was written: Update again once that run has ended");
  EXPECT_EQ(Status(), dialogs.messages[0].text);
  EXPECT_TRUE(window->controller()->has_target());
  EXPECT_FALSE(window->controller()->transferring());
  EXPECT_TRUE(Button(Action::kUpdate)->isEnabled());
  EXPECT_TRUE(Button(Action::kSelectDb)->isEnabled());
  EXPECT_TRUE(window->box(kLedgerBox)->isChecked());
  EXPECT_TRUE(window->box(kLedgerBox)->isEnabled());

  nightly.Signal(SIGUSR1);  // goes on
  const int status = nightly.Wait();
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << nightly.err();
  EXPECT_EQ(Rows(target, "CUSTOMER").size(), static_cast<std::size_t>(kCustomers));

  dialogs.messages.clear();
  Click(Action::kUpdate);
  EXPECT_EQ(OnlyMessage(),
            "The file " + target.string() + " was made since Select DB, and the partial file " +
                Partial(target).string() + " that Select DB built is gone. Nothing was written: Select DB again");
  EXPECT_FALSE(window->controller()->has_target());
  EXPECT_EQ(Rows(target, "CUSTOMER").size(), static_cast<std::size_t>(kCustomers));
}

// The window's Update holds the file from its start to its end: a nightly
// run started meanwhile is refused (exit 2, naming the window's process) and
// leaves the window's export alone; once Update is over, it runs.
TEST_F(NightlyRunTest, ANightlyRunIsRefusedWhileTheWindowsUpdateWrites) {
  Open();
  const fs::path target = SelectDb("export.db");
  ClickBox(kCustomerBox);
  std::optional<CommandResult> refused;
  DuringTransfer([&] {
    if (Status() != "Processing: 10 of 81") return false;
    refused = RunCommand(Nightly(target));
    return true;
  });
  Click(Action::kUpdate);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->exit_code, 2);
  EXPECT_NE(refused->err.find(target.string() + " is being written by process " + std::to_string(::getpid())),
            std::string::npos)
      << refused->err;
  EXPECT_EQ(Status(), "Complete");
  EXPECT_EQ(Rows(target, "CUSTOMER").size(), static_cast<std::size_t>(kCustomers));
  EXPECT_TRUE(Rows(target, "GLMAST").empty());

  const CommandResult after = RunCommand(Nightly(target));
  EXPECT_EQ(after.exit_code, 0) << after.err;
}

// A file put at the chosen path since Select DB, while the partial file is
// as the window left it (another program's, or copied there): Update asks
// before it would replace it. No writes nothing and lets the file go again;
// Yes runs, and the export takes its place.
TEST_F(NightlyRunTest, AFilePutThereSinceSelectDbIsReplacedOnlyWhenAskedYes) {
  Open();
  const fs::path target = SelectDb("export.db");
  ClickBox(kPricesBox);
  dir.WriteFile(target.filename(), "another program's");
  const std::string asked = "The file " + target.string() + " was made since Select DB";

  dialogs.answer = [](const TestDialogs::Shown&) { return QMessageBox::No; };
  Click(Action::kUpdate);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Question);
  EXPECT_EQ(dialogs.messages[0].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_EQ(dialogs.messages[0].text.toStdString(), asked + ". Replace it with this export when Update ends?");
  EXPECT_EQ(Status().toStdString(), asked + ". Nothing was written");
  EXPECT_EQ(Bytes(target), "another program's");
  EXPECT_TRUE(window->controller()->has_target());
  std::string why;
  EXPECT_TRUE(platform::TargetLock::Take(target, why)) << why;

  // Asked again: No held for that file, not for this click only.
  dialogs.messages.clear();
  dialogs.answer = [](const TestDialogs::Shown&) { return QMessageBox::Yes; };
  Click(Action::kUpdate);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Question);
  EXPECT_EQ(Status(), "Complete");
  EXPECT_EQ(Rows(target, "PRICES").size(), 3u);
}

}  // namespace
}  // namespace kestrel::ui::testing
