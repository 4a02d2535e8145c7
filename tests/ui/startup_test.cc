// The window's start: what the person sees before acting, and the starts that fail.
#include <QAction>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>

#include "export/window_texts.h"
#include "kestrel/version.h"
#include "support/run_command.h"
#include "window_fixture.h"

namespace kestrel::ui::testing {
namespace {

// Reads the window right after Open, with no target chosen yet. The order matters: the state of
// the boxes is read first, and only then is one clicked, so the click cannot colour the earlier
// checks.
TEST_F(WindowTest, StartShowsTheInstallationAndListsEveryTableDisabled) {
  MainWindow& w = Open();

  EXPECT_EQ(w.windowTitle().toStdString(),
            exporter::CaptionWithVersion(kVersionMajor, kVersionMinor, kVersionRevision));
  // The comparison above would still hold if CaptionWithVersion itself changed; this literal pins
  // the wording and the runs of spaces.
  EXPECT_TRUE(w.windowTitle().startsWith("Kestrel Database Explorer     Version   "));
  std::vector<std::string> panels;
  for (int i = 0; i < 4; ++i) panels.push_back(w.panel(i)->text().toStdString());
  EXPECT_EQ(panels, (std::vector<std::string>{"Client :WS01", "Host :SRV01", "Terminal :T07",
                                              "Source :STO042      Store # 042"}));
  EXPECT_EQ(w.statusBar()->objectName(), "sb1");

  EXPECT_TRUE(Button(Action::kSelectDb)->isEnabled());
  // Both stay off until Select DB has given a target, so a start can neither run nor cancel a
  // transfer.
  EXPECT_FALSE(Button(Action::kUpdate)->isEnabled());
  EXPECT_FALSE(Button(Action::kCancelUpdate)->isEnabled());
  EXPECT_EQ(Button(Action::kSelectDb)->text(), "Select DB");
  EXPECT_EQ(Button(Action::kUpdate)->text(), "Update");
  EXPECT_EQ(Button(Action::kCancelUpdate)->text(), "Cancel Update");

  // One box per table, in the order the tables first appear in LogicalMap;
  // a table's colour comes from its last row, compared exactly.
  struct Expected {
    const char* caption;
    QColor colour;  // invalid: the design colour
  };
  // Taken from a fresh QCheckBox because the default text colour depends on the platform's style.
  // The Active group is named here and in the loop since the boxes are disabled, and a disabled
  // widget draws with another colour group.
  const QColor design = QCheckBox().palette().color(QPalette::Active, QPalette::WindowText);
  const Expected expected[] = {
      {"CUSTOMER", design}, {"GLMAST", QColor(0, 128, 0)}, {"BROKEN", design}, {"PRICES", QColor(128, 0, 128)}};
  // Stops the test here on a wrong count, because the loop below indexes boxes 0 to 3.
  ASSERT_EQ(w.box_count(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    QCheckBox* box = w.box(i);
    EXPECT_EQ(box->objectName().toStdString(), "x_SelectedTable_" + std::to_string(i));
    EXPECT_EQ(box->text(), expected[i].caption);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isEnabled());
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(box->palette().color(QPalette::Active, QPalette::WindowText), expected[i].colour);
  }
  // A disabled box cannot be ticked.
  ClickBox(kCustomerBox);
  EXPECT_FALSE(w.box(kCustomerBox)->isChecked());
  // CUSTOMER is a keyed table whose click opens the range dialog once the box is enabled, so zero
  // dialogs shows that the click handler did not run either.
  EXPECT_EQ(dialogs.ranges_shown, 0);

  // The overrides an earlier run left are cleared, in the run's copy of the
  // catalog; the file is only read.
  EXPECT_EQ(CustomerOverrides(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  // The 5000 and 9000 still in the file prove two things: there was something to clear, and
  // clearing did not write it back.
  EXPECT_EQ(CustomerOverridesInTheFile(), std::make_pair(std::int64_t{5000}, std::int64_t{9000}));
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(WindowTest, ControlsCarryTheirNamesAndTexts) {
  MainWindow& w = Open();
  EXPECT_EQ(w.objectName(), "fInterface");
  auto* selections = w.findChild<QGroupBox*>("fSelections");
  // findChild gives null when either the object name or the widget type differs, so the pointer is
  // asserted before it is used.
  ASSERT_NE(selections, nullptr);
  EXPECT_EQ(selections->title(), "Select File to Export");
  EXPECT_EQ(selections->toolTip(), "Show Available tables when a DataBase is open.");
  auto* label = w.findChild<QLabel*>("Label1");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->text(), "Target Database");
  EXPECT_NE(w.findChild<QLineEdit*>("txtStatus"), nullptr);
  EXPECT_NE(w.findChild<QLineEdit*>("txtDataBase"), nullptr);

  // findChildren searches the whole tree by default; limiting it to direct children keeps the
  // count to the menus of the bar itself, File and Options.
  QList<QMenu*> menus = w.menuBar()->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(menus.size(), 2);
  EXPECT_EQ(menus[0]->title(), "&File");
  ASSERT_EQ(menus[0]->actions().size(), 3);
  EXPECT_EQ(menus[0]->actions()[0], w.select_postgres_item());
  EXPECT_EQ(menus[0]->actions()[0]->objectName(), "mnuSelectPostgres");
  EXPECT_EQ(menus[0]->actions()[0]->text(), "Select &PostgreSQL...");
  EXPECT_TRUE(menus[0]->actions()[1]->isSeparator());
  // Being a separator is only a property of the action, and a menu can collapse one to no height,
  // so its laid out geometry is checked too.
  EXPECT_GT(menus[0]->actionGeometry(menus[0]->actions()[1]).height(), 0);  // drawn
  EXPECT_EQ(menus[0]->actions()[2]->objectName(), "mnuExit");
  EXPECT_EQ(menus[0]->actions()[2]->text(), "Close");
  EXPECT_EQ(menus[1]->title(), "&Options");
  QAction* integrity = w.referential_integrity_item();
  EXPECT_EQ(menus[1]->actions(), QList<QAction*>{integrity});
  EXPECT_EQ(integrity->objectName(), "mnuEnforceReferentialIntegrity");
  EXPECT_EQ(integrity->text(), "Enforce Referential Integrity");
  EXPECT_TRUE(integrity->isCheckable());
  EXPECT_FALSE(integrity->isChecked());
  // Triggering a checkable action flips it. The first trigger must set the controller's flag and
  // the second must clear it, which tests both directions.
  integrity->trigger();
  EXPECT_TRUE(w.controller()->enforce_referential_integrity);
  integrity->trigger();
  EXPECT_FALSE(w.controller()->enforce_referential_integrity);

  QImage background(":/kestrel/background.jpg");
  // An image that fails to load has size 0 by 0, so this also checks that the picture is among the
  // program's resources.
  EXPECT_EQ(background.size(), QSize(960, 720));

  // "Close" unloads the window.
  menus[0]->actions()[2]->trigger();
  // The window is asked after it closed, so closing must hide it and not destroy the object.
  EXPECT_FALSE(w.isVisible());
}

TEST_F(WindowTest, EveryTableOfALargeCatalogGetsABoxAndThePanelScrolls) {
  WriteWindowInstallation(writer);
  forge::CatalogSpec spec;
  for (int i = 0; i < 100; ++i) spec.map.push_back(MapRow("TABLE_" + std::to_string(i), std::nullopt, std::nullopt, "Top Level"));
  // Written after the installation so that this catalog is the one in place, and before Open reads
  // it. Its 100 rows name TABLE_0 to TABLE_99, hence the last box is number 99.
  forge::WriteCatalog(writer.home() / catalog::kCatalogFileName, spec);
  MainWindow& w = Open();

  ASSERT_EQ(w.box_count(), 100);
  EXPECT_EQ(w.box(99)->text(), "TABLE_99");
  // In Qt a widget scrolled out of view still counts as visible; this says the box is shown, not
  // that it is on screen.
  EXPECT_TRUE(w.box(99)->isVisible());
  // Layout work arrives as posted events, and until they are handled the scroll range may still be
  // 0.
  QApplication::processEvents();
  EXPECT_GT(w.table_scroll()->verticalScrollBar()->maximum(), 0);
  w.table_scroll()->ensureWidgetVisible(w.box(99));
  // A value above 0 means the panel really moved to reach the last box.
  EXPECT_GT(w.table_scroll()->verticalScrollBar()->value(), 0);
}

TEST_F(WindowTest, EmptyLogicalMapShowsNoBox) {
  WriteWindowInstallation(writer);
  forge::WriteCatalog(writer.home() / catalog::kCatalogFileName, {});
  MainWindow& w = Open();
  EXPECT_EQ(w.box_count(), 0);
  EXPECT_TRUE(Button(Action::kSelectDb)->isEnabled());
}

TEST_F(WindowTest, MissingConfigurationEndsTheStartAfterTheEpcErrorMessage) {
  // Built directly instead of through Open because Load is expected to fail. No installation is
  // written first, which is what leaves the configuration out.
  MainWindow w(Services(), &dialogs);
  EXPECT_FALSE(w.Load());
  // After a failed Load there is no controller, so callers must look at the result before using
  // it.
  EXPECT_EQ(w.controller(), nullptr);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].title, "EpcError");
  EXPECT_TRUE(dialogs.messages[0].text.startsWith("You are missing file: "));
  EXPECT_EQ(dialogs.messages[0].buttons, QMessageBox::Ok);
}

TEST_F(WindowTest, CatalogThatCannotBeOpenedEndsTheStartWithAMessage) {
  WriteWindowInstallation(writer);
  // Only the catalog is removed; the configuration stays, so the start gets past the failure of
  // the test before and stops at this one.
  std::filesystem::remove(writer.home() / catalog::kCatalogFileName);
  MainWindow w(Services(), &dialogs);
  EXPECT_FALSE(w.Load());
  EXPECT_EQ(w.controller(), nullptr);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(dialogs.messages[0].text.startsWith("The definition catalog could not be opened: "))
      << dialogs.messages[0].text.toStdString();
}

// The program: `gui`, and no command at all, start the window on the global options.
class ProgramTest : public WindowTest {
 protected:
  // Returns a new list on each call, so a test can append its command after the global options
  // without touching another run's arguments.
  std::vector<std::string> GlobalOptions() {
    return {KESTREL_EXPLORER_BINARY, "--config", writer.config_path().string(), "--home", writer.home().string(),
            "--unc-root", writer.unc_root().string()};
  }
  // The offscreen platform of Qt draws without a display server, so the window can start and be
  // pictured on a machine without a screen.
  const std::vector<std::string> env{"QT_QPA_PLATFORM=offscreen"};
};

TEST_F(ProgramTest, GuiShowsTheWindowOnTheGlobalOptions) {
  WriteWindowInstallation(writer);
  std::filesystem::path picture = dir.path() / "window.png";
  std::vector<std::string> args = GlobalOptions();
  args.insert(args.end(), {"gui", "--screenshot", picture.string()});
  kestrel::testing::CommandResult result = kestrel::testing::RunCommand(args, env);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  QImage image(QString::fromStdString(picture.string()));
  // A picture that was not written or cannot be read loads as a null image of width 0 and fails
  // here.
  EXPECT_GE(image.width(), 640);
  EXPECT_GE(image.height(), 480);

  // No command at all is the window too.
  std::filesystem::remove(picture);
  // Without a command there is nothing to attach --screenshot to, so the path travels in the
  // environment. The first picture was removed above, so the file found at the end can only come
  // from this run.
  std::vector<std::string> with_env = env;
  with_env.push_back("KESTREL_SCREENSHOT=" + picture.string());
  result = kestrel::testing::RunCommand(GlobalOptions(), with_env);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(std::filesystem::exists(picture));
}

TEST_F(ProgramTest, StartWithoutEngineEndsWithExitCodeThree) {
  WriteWindowInstallation(writer);
  // Takes away just the terminal map and leaves the configuration and catalog in place, so the
  // start fails at that step.
  std::filesystem::remove(writer.share_root() / "ttymap");
  std::vector<std::string> args = GlobalOptions();
  args.push_back("gui");
  kestrel::testing::CommandResult result = kestrel::testing::RunCommand(args, env);
  EXPECT_EQ(result.exit_code, 3);
  // The terminal map shows no message box; its description is told on stderr.
  EXPECT_NE(result.err.find("Terminal File 'ttymap' not found"), std::string::npos) << result.err;
}

TEST_F(ProgramTest, WithoutADisplayTheWindowSaysSoInsteadOfAborting) {
  WriteWindowInstallation(writer);
  // Each -u drops the variable after it. The offscreen setting is left out on purpose and
  // inherited display variables are removed, or the window could open on a desktop machine.
  kestrel::testing::CommandResult result = kestrel::testing::RunCommand(
      GlobalOptions(), {"-u", "QT_QPA_PLATFORM", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"});
  // Qt aborts the process when no platform plugin can start; an ordinary exit code, and one other
  // than the 3 of a failed start, shows the program handled the case itself.
  EXPECT_EQ(result.exit_code, 2);
  EXPECT_NE(result.err.find("There is no display for the window"), std::string::npos) << result.err;
}

}  // namespace
}  // namespace kestrel::ui::testing
