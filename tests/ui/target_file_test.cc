// The target file of "Select DB": the installation's own files and folders
// that are not there are refused, the target is built beside the chosen file
// and takes its place only when Update has tried every ticked table, and
// closing the window during Update asks first.
#include <QFileDialog>
#include <QLineEdit>
#include <unistd.h>

#include <map>
#include <optional>

#include "export/export_controller.h"
#include "platform/settings.h"
#include "platform/target_lock.h"
#include "window_fixture.h"

namespace kestrel::ui::testing {
namespace {

namespace fs = std::filesystem;

using Row = std::vector<std::string>;

class TargetFileTest : public WindowTest {
 protected:
  QString Status() { return window->status_text()->text(); }
  fs::path Catalog() const { return writer.home() / catalog::kCatalogFileName; }

  // Every file below the test's folder with its bytes (links followed).
  std::map<fs::path, std::string> Snapshot() const {
    std::map<fs::path, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (entry.is_regular_file()) files[entry.path()] = Bytes(entry.path());
    }
    return files;
  }

  // Each table's row of the export table: its name and status.
  static std::vector<Row> ExportStatus(const fs::path& target) {
    auto db = catalog::Database::OpenReadOnly(target);
    auto statement = db->Prepare("SELECT table_name, status FROM kestrel_export ORDER BY rowid");
    std::vector<Row> rows;
    while (statement.Step()) rows.push_back({catalog::AsText(statement.Column(0)), catalog::AsText(statement.Column(1))});
    return rows;
  }

  // A finished export of the ledger at `path`: last night's export.
  void ExportTheLedger(const fs::path& path) {
    dialogs.save_answers.push_back(QString::fromStdString(path.string()));
    Click(Action::kSelectDb);
    ClickBox(kLedgerBox);
    Click(Action::kUpdate);
    ASSERT_EQ(Status(), "Complete");
    ASSERT_EQ(Rows(path, "GLMAST").size(), 10u);
  }

  // Stops the transfer with `stop` once the status shows `progress`.
  void StopAt(const QString& progress, std::function<void()> stop) {
    DuringTransfer([this, progress, stop] {
      if (Status() != progress) return false;
      stop();
      return true;
    });
  }
};

// The files "Select DB" must never build over, by any name, and the folders
// it cannot build in: refused with a message that names the file and says
// why, before anything is written.
TEST_F(TargetFileTest, SelectDbRefusesTheInstallationsFilesAndMissingFolders) {
  Open();
  fs::create_symlink(Catalog(), dir.path() / "catalog-link.db");
  fs::create_symlink(writer.share_root(), dir.path() / "share-link");
  const std::string on_share = " lies on the link share \\\\SRV01\\VALDLNK (";
  struct Case {
    fs::path target;
    std::string starts, why;
  };
  const Case cases[] = {
      {Catalog(), "The target ", " is the definition catalog, which the export only reads"},
      {writer.config_path(), "The target ", " is the workstation configuration, which the export only reads"},
      {platform::DefaultSettingsFile(), "The target ", " is the user settings file, which the export only reads"},
      {writer.share_root() / "ttymap", "The target ", on_share},
      {writer.share_root() / "NEW.db", "The target ", on_share},
      {dir.path() / "catalog-link.db", "The target ", " is the definition catalog " + Catalog().string()},
      {dir.path() / "share-link" / "ttymap", "The target ", on_share},
      {dir.path() / "missing" / "target.db", "The folder ", " of the target does not exist"},
      {writer.home(), "The target ", " is a folder: give a file to write in it"},
  };
  const auto before = Snapshot();
  const std::string settings_before = Bytes(platform::DefaultSettingsFile());
  const bool settings_there = fs::exists(platform::DefaultSettingsFile());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    dialogs.messages.clear();
    dialogs.save_answers.push_back(QString::fromStdString(c.target.string()));
    Click(Action::kSelectDb);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    const TestDialogs::Shown& shown = dialogs.messages[0];
    EXPECT_EQ(shown.icon, QMessageBox::Critical);
    EXPECT_EQ(shown.title, "Select DB");
    const std::string text = shown.text.toStdString();
    const std::string named = c.starts == "The folder " ? c.target.parent_path().string() : c.target.string();
    EXPECT_EQ(text.rfind(c.starts + named, 0), 0u) << text;
    EXPECT_NE(text.find(c.why), std::string::npos) << text;
    // Nothing chosen: no target, nothing to tick.
    EXPECT_EQ(window->target_text()->text(), "");
    EXPECT_FALSE(window->controller()->has_target());
    EXPECT_FALSE(window->box(kLedgerBox)->isEnabled());
    EXPECT_FALSE(Button(Action::kUpdate)->isEnabled());
    EXPECT_FALSE(fs::exists(Partial(c.target)));
  }
  EXPECT_EQ(Snapshot(), before);
  EXPECT_FALSE(fs::exists(writer.share_root() / "NEW.db"));
  EXPECT_EQ(fs::exists(platform::DefaultSettingsFile()), settings_there);
  EXPECT_EQ(Bytes(platform::DefaultSettingsFile()), settings_before);

  // Beside the catalog, under a name of its own, a target is fine.
  dialogs.messages.clear();
  SelectDb("home/export.db");
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_TRUE(Button(Action::kUpdate)->isEnabled());
}

// The save dialog itself keeps a refused file from being accepted, before it
// would ask whether to replace it, and stays open for another choice.
TEST_F(TargetFileTest, SaveDialogRefusesBeforeItAsksToReplace) {
  Open();
  Click(Action::kSelectDb);  // answered with nothing: the request is what counts
  ASSERT_EQ(dialogs.save_requests.size(), 1u);
  ASSERT_TRUE(dialogs.save_requests[0].acceptable);
  const std::string catalog_before = Bytes(Catalog());

  struct Case {
    fs::path file;
    bool accepted;
  };
  const Case cases[] = {
      {Catalog(), false},                             // exists: Qt would ask to replace it
      {dir.path() / "missing" / "target.db", false},  // the folder is not there
      {dir.path() / "new.db", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    dialogs.messages.clear();
    std::unique_ptr<QFileDialog> dialog = MakeSaveFileDialog(window.get(), dialogs.save_requests[0]);
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");  // as typed by the person
    ASSERT_NE(name, nullptr);
    name->setText(QString::fromStdString(c.file.string()));
    // A replace question, were it asked, is answered by closing it.
    bool asked_to_replace = false;
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal && modal != dialog.get()) {
        asked_to_replace = true;
        modal->close();
      }
    });
    answer.start(0);
    static_cast<QDialog*>(dialog.get())->accept();  // the "Save" button's slot
    EXPECT_FALSE(asked_to_replace);
    EXPECT_EQ(dialog->result() == QDialog::Accepted, c.accepted);
    EXPECT_EQ(dialogs.messages.size(), c.accepted ? 0u : 1u);
    if (!c.accepted && !dialogs.messages.empty()) {
      EXPECT_EQ(dialogs.messages[0].title, "Select DB");
    }
  }
  EXPECT_EQ(Bytes(Catalog()), catalog_before);
}

// Last night's export stays as it was through "Select DB" on its path and a
// cancelled Update; the partial file holds the rows and says it is partial.
// The next Update that tries every table replaces it.
TEST_F(TargetFileTest, ChosenFileIsReplacedOnlyWhenUpdateHasTriedEveryTable) {
  Open();
  const fs::path target = dir.path() / "export.db";
  ExportTheLedger(target);
  EXPECT_FALSE(fs::exists(Partial(target)));
  const std::string last_night = Bytes(target);

  // The replace question answered Yes: the schema goes into the partial file.
  SelectDb("export.db");
  EXPECT_EQ(window->target_text()->text().toStdString(), target.string());
  EXPECT_EQ(Bytes(target), last_night);
  EXPECT_TRUE(Rows(Partial(target), "CUSTOMER").empty());

  ClickBox(kCustomerBox);
  ClickBox(kPricesBox);
  StopAt("Processing: 20 of 81", [&] { Click(Action::kCancelUpdate); });
  Click(Action::kUpdate);
  EXPECT_EQ(Bytes(target), last_night);
  EXPECT_EQ(Status().toStdString(), "Cancelled: the export so far is in " + Partial(target).string());
  EXPECT_EQ(Rows(Partial(target), "CUSTOMER").size(), 20u);
  EXPECT_EQ(ExportStatus(Partial(target)), (std::vector<Row>{{"CUSTOMER", "cancelled"}, {"PRICES", "cancelled"}}));

  // A "Select DB" that chooses nothing after it leaves both files alone.
  const std::string partial = Bytes(Partial(target));
  Click(Action::kSelectDb);
  EXPECT_EQ(Bytes(target), last_night);
  EXPECT_EQ(Bytes(Partial(target)), partial);

  SelectDb("export.db");
  ClickBox(kCustomerBox);
  ClickBox(kBrokenBox);  // fails, and the run goes on: it was tried
  Click(Action::kUpdate);
  EXPECT_EQ(Status(), "Stopped by an error: BROKEN (1 of 2 tables); the others are complete");
  EXPECT_FALSE(fs::exists(Partial(target)));
  EXPECT_EQ(Rows(target, "CUSTOMER").size(), static_cast<std::size_t>(kCustomers));
  EXPECT_TRUE(Rows(target, "GLMAST").empty());
  EXPECT_EQ(ExportStatus(target), (std::vector<Row>{{"CUSTOMER", "complete"}, {"BROKEN", "stopped by an error"}}));
}

// The chosen file is locked as the command line locks its target, while the
// window builds or fills it: a run that holds the lock keeps the window out
// (it says who holds it), and a command line run is kept out of the file
// while Update fills it; once built, a file merely chosen is not locked.
TEST_F(TargetFileTest, TheChosenFileIsLockedWhileItIsTheTarget) {
  Open();
  const fs::path nightly = dir.path() / "nightly.db";
  std::string why;
  std::optional<platform::TargetLock> held = platform::TargetLock::Take(nightly, why);
  ASSERT_TRUE(held) << why;
  dialogs.save_answers.push_back(QString::fromStdString(nightly.string()));
  Click(Action::kSelectDb);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].title, "Select DB");
  EXPECT_EQ(dialogs.messages[0].text.toStdString(), nightly.string() + " is being written by process " + std::to_string(::getpid()));
  EXPECT_TRUE(window->target_text()->text().isEmpty());
  EXPECT_FALSE(fs::exists(Partial(nightly)));
  held.reset();

  const fs::path target = SelectDb("export.db");
  EXPECT_TRUE(platform::TargetLock::Take(target, why)) << why;
  SelectDb("export.db");  // chosen again
  EXPECT_EQ(window->target_text()->text().toStdString(), target.string());
  EXPECT_TRUE(platform::TargetLock::Take(target, why)) << why;
  // Update holds it from its start to its end.
  ClickBox(kCustomerBox);
  std::optional<std::string> during;
  DuringTransfer([&] {
    std::string held_by;
    if (!platform::TargetLock::Take(target, held_by)) during = held_by;
    return true;
  });
  Click(Action::kUpdate);
  ASSERT_EQ(Status(), "Complete");
  EXPECT_EQ(during, target.string() + " is being written by process " + std::to_string(::getpid()));
  EXPECT_TRUE(platform::TargetLock::Take(target, why)) << why;
  SelectDb("other.db");
  EXPECT_TRUE(platform::TargetLock::Take(target, why)) << why;
}

// When the partial file cannot take the chosen file's place, the status
// says where the export is, and the file there is left as it was.
TEST_F(TargetFileTest, PartialFileThatCannotTakeThePlaceIsNamed) {
  Open();
  const fs::path target = SelectDb("export.db");
  ClickBox(kPricesBox);
  fs::create_directories(target / "in the way");
  Click(Action::kUpdate);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].title, "Update");
  EXPECT_EQ(dialogs.messages[0].text, Status());
  EXPECT_TRUE(Status().startsWith(QString::fromStdString("The export could not take the place of " + target.string())));
  EXPECT_TRUE(Status().endsWith(QString::fromStdString("It is in " + Partial(target).string()))) << Status().toStdString();
  EXPECT_TRUE(fs::is_directory(target / "in the way"));
  EXPECT_EQ(Rows(Partial(target), "PRICES").size(), 3u);
  EXPECT_EQ(ExportStatus(Partial(target)), (std::vector<Row>{{"PRICES", "complete"}}));
}

// Under the transfer every box is disabled, also those the loop has not come
// to; the ticked ones stay ticked.
TEST_F(TargetFileTest, BoxesCannotBeChangedWhileUpdateRuns) {
  Open();
  SelectDb();
  ClickBox(kCustomerBox);
  ClickBox(kPricesBox);
  std::vector<std::pair<bool, bool>> seen;  // enabled, ticked
  StopAt("Processing: 5 of 81", [&] {
    for (int i = 0; i < window->box_count(); ++i) seen.push_back({window->box(i)->isEnabled(), window->box(i)->isChecked()});
    ClickBox(kBrokenBox);
    EXPECT_FALSE(window->box(kBrokenBox)->isChecked());
  });
  Click(Action::kUpdate);
  EXPECT_EQ(seen, (std::vector<std::pair<bool, bool>>{{false, true}, {false, false}, {false, false}, {false, true}}));
  EXPECT_EQ(Status(), "Complete");
}

// Closing the window during Update asks; Yes stops the run as a cancel does,
// also in a table that "Cancel Update" can no longer stop, and closes the
// window once the run has stopped. The chosen file is left as it was.
TEST_F(TargetFileTest, ClosingDuringUpdateAsksAndYesStopsTheRun) {
  Open();
  const fs::path target = dir.path() / "export.db";
  ExportTheLedger(target);
  const std::string last_night = Bytes(target);
  SelectDb("export.db");
  ClickBox(kCustomerBox);
  ClickBox(kLedgerBox);

  bool cancel_enabled = true, visible_after_yes = false;
  DuringTransfer([&] {
    // In the ledger, after the customers.
    if (!Status().startsWith("Processing: 1 of ") || Status() == "Processing: 1 of 81") return false;
    cancel_enabled = Button(Action::kCancelUpdate)->isEnabled();
    window->close();
    visible_after_yes = window->isVisible();  // not under the running transfer
    return true;
  });
  Click(Action::kUpdate);

  ASSERT_EQ(dialogs.messages.size(), 1u);
  const TestDialogs::Shown& asked = dialogs.messages[0];
  EXPECT_EQ(asked.icon, QMessageBox::Question);
  EXPECT_EQ(asked.text, "A transfer is running. Stop it and close?");
  EXPECT_EQ(asked.buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_FALSE(cancel_enabled);
  EXPECT_TRUE(visible_after_yes);
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->controller()->transferring());
  EXPECT_EQ(Bytes(target), last_night);
  EXPECT_EQ(Status().toStdString(), "Cancelled: the export so far is in " + Partial(target).string());
  EXPECT_EQ(Rows(Partial(target), "CUSTOMER").size(), static_cast<std::size_t>(kCustomers));
  EXPECT_EQ(ExportStatus(Partial(target)), (std::vector<Row>{{"CUSTOMER", "complete"}, {"GLMAST", "cancelled"}}));
}

TEST_F(TargetFileTest, ClosingDuringUpdateAnsweredNoKeepsTheRunGoing) {
  Open();
  const fs::path target = SelectDb();
  ClickBox(kCustomerBox);
  dialogs.answer = [](const TestDialogs::Shown&) { return QMessageBox::No; };
  StopAt("Processing: 10 of 81", [&] { window->close(); });
  Click(Action::kUpdate);

  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "A transfer is running. Stop it and close?");
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(Status(), "Complete");
  EXPECT_EQ(Rows(target, "CUSTOMER").size(), static_cast<std::size_t>(kCustomers));
  EXPECT_EQ(ExportStatus(target), (std::vector<Row>{{"CUSTOMER", "complete"}}));
  // Once the run is over the window closes without a question.
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(dialogs.messages.size(), 1u);
}

}  // namespace
}  // namespace kestrel::ui::testing
