// The three actions through the real buttons: the button states, a whole
// run checked row by row, and what happens when the person acts while a
// transfer runs.
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>

#include "window_fixture.h"

namespace kestrel::ui::testing {
namespace {

using Row = std::vector<std::string>;

// The defaulted comparison checks all three flags at once, and the stream operator makes a failed
// EXPECT_EQ print them under the buttons' captions.
struct ButtonStates {
  bool select_db, update, cancel;
  friend bool operator==(const ButtonStates&, const ButtonStates&) = default;
  friend std::ostream& operator<<(std::ostream& os, const ButtonStates& s) {
    return os << "{Select DB " << s.select_db << ", Update " << s.update << ", Cancel Update " << s.cancel << "}";
  }
};

class WorkflowTest : public WindowTest {
 protected:
  // Reads the live buttons at the moment of the call, so the same helper serves between actions
  // and inside a hook that runs in the middle of one.
  ButtonStates States() {
    return {Button(Action::kSelectDb)->isEnabled(), Button(Action::kUpdate)->isEnabled(),
            Button(Action::kCancelUpdate)->isEnabled()};
  }
  QString Status() { return window->status_text()->text(); }

  // The expected row holds text only: the number in decimal and the name padded to 20 characters,
  // because the comparison is exact and includes trailing spaces.
  static Row Customer(int number) { return {std::to_string(number), Padded(CustomerName(number), 20)}; }
  static Row Account(int record) { return {std::to_string(AccountNumber(record)), Padded(AccountTitle(record), 10)}; }
  // Both ends are included and customer numbers go up in tens, so Customers(200, 400) is 200, 210
  // and so on to 400: 21 rows.
  static std::vector<Row> Customers(int from, int to) {
    std::vector<Row> rows;
    for (int n = from; n <= to; n += 10) rows.push_back(Customer(n));
    return rows;
  }
  // Record numbers start at 1. Records that AccountLive rejects are left out, so the result can be
  // shorter than `accounts`.
  static std::vector<Row> LiveAccounts(int accounts) {
    std::vector<Row> rows;
    for (int n = 1; n <= accounts; ++n) {
      if (AccountLive(n)) rows.push_back(Account(n));
    }
    return rows;
  }
};

// The steps share one window and each starts from the state the step before it left, so moving or
// removing one changes what the later ones expect.
TEST_F(WorkflowTest, ButtonsFollowTheActions) {
  Open();
  std::vector<ButtonStates> while_choosing;
  // The hook runs while the save dialog is being answered. Four of the steps click "Select DB",
  // which gives the four entries compared after the loop.
  dialogs.on_save = [&] { while_choosing.push_back(States()); };
  ButtonStates while_updating{};
  auto tick_and_update = [&] {
    ClickBox(kLedgerBox);
    // The hook has to be in place before the click, since Click(Action::kUpdate) returns only when
    // the run is over. Returning true says that the hook is done; a hook that returns false is
    // called again at a later yield.
    DuringTransfer([&] {
      while_updating = States();
      return true;
    });
    Click(Action::kUpdate);
  };

  struct Step {
    const char* what;
    std::function<void()> act;
    ButtonStates after;
  };
  // "Update with no box ticked" leaves "Cancel Update" enabled, and the last step depends on that
  // to have a button it can click.
  const Step steps[] = {
      {"after the start", [] {}, {true, false, false}},
      {"Select DB builds a target", [&] { SelectDb("first.db"); }, {true, true, false}},
      {"Select DB with no file chosen", [&] { Click(Action::kSelectDb); }, {true, true, false}},
      {"Select DB builds another target", [&] { SelectDb("second.db"); }, {true, true, false}},
      {"Update with a ticked table", tick_and_update, {true, false, false}},
      {"Select DB after the run", [&] { SelectDb("third.db"); }, {true, true, false}},
      {"Update with no box ticked", [&] { Click(Action::kUpdate); }, {true, false, true}},
      {"Cancel Update", [&] { Click(Action::kCancelUpdate); }, {true, false, false}},
  };
  for (const Step& step : steps) {
    // Names the step in a failure message, since the expectation is the same line for each of
    // them.
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(States(), step.after);
  }
  // While the dialog is open "Select DB" is disabled, the others as they were.
  EXPECT_EQ(while_choosing, (std::vector<ButtonStates>{{false, false, false},
                                                       {false, true, false},
                                                       {false, true, false},
                                                       {false, false, false}}));
  // While a transfer runs neither "Select DB" nor "Update" can start.
  EXPECT_EQ(while_updating, (ButtonStates{false, false, true}));
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(WorkflowTest, SelectDbAsksForTheTargetInTheCreateDatabaseDialog) {
  Open();
  Click(Action::kSelectDb);
  ASSERT_EQ(dialogs.save_requests.size(), 1u);
  const SaveFileRequest& request = dialogs.save_requests[0];
  EXPECT_EQ(request.title, "Create Database");
  EXPECT_EQ(request.proposed_name, "MyData");
  EXPECT_EQ(request.filter, "SQLite databases (*.db *.sqlite)");
  EXPECT_EQ(request.default_suffix, "db");
  // The Documents folder when there is one, else the home folder: never one that is not there.
  const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  EXPECT_EQ(request.folder, QFileInfo(documents).isDir() ? documents : QDir::homePath());
  // Nothing chosen: no target, the boxes stay disabled.
  EXPECT_EQ(window->target_text()->text(), "");
  EXPECT_FALSE(window->controller()->has_target());
  EXPECT_FALSE(window->box(kCustomerBox)->isEnabled());

  // The dialog the window shows for the request.
  std::unique_ptr<QFileDialog> dialog = MakeSaveFileDialog(window.get(), request);
  EXPECT_EQ(dialog->windowTitle(), "Create Database");
  EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_EQ(dialog->defaultSuffix(), "db");
  EXPECT_EQ(dialog->nameFilters(), QStringList{"SQLite databases (*.db *.sqlite)"});
  EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
}

TEST_F(WorkflowTest, SelectDbBuildsTheTargetBesideAnExistingFile) {
  Open();
  std::filesystem::path path = dir.path() / "target.db";
  forge::WriteBytes(path, "not a database");
  SelectDb("target.db");
  EXPECT_EQ(window->target_text()->text().toStdString(), path.string());
  for (int i = 0; i < window->box_count(); ++i) EXPECT_TRUE(window->box(i)->isEnabled()) << i;
  EXPECT_TRUE(Rows(Partial(path), "CUSTOMER").empty());
  EXPECT_EQ(Bytes(path), "not a database");
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(WorkflowTest, WholeRunCopiesTheTickedTablesRowByRow) {
  Open();
  std::filesystem::path target = SelectDb();
  // The script must be set before the customer box is ticked: the tick itself opens the range
  // dialog, and the script is what fills it in and closes it.
  dialogs.range_script = [](RangeWindow& range) {
    // Selecting the old text first makes the typed digits replace it instead of being added to it.
    range.start_box()->selectAll();
    QTest::keyClicks(range.start_box(), "200");
    QTest::keyClick(range.start_box(), Qt::Key_Tab);  // into e_End, whose text is selected
    QTest::keyClicks(range.end_box(), "400");
    QTest::mouseClick(range.ok_button(), Qt::LeftButton);
  };
  ClickBox(kCustomerBox);
  // The total stays at the 81 customers of the whole table; the chosen range, which covers 21 of
  // them, is only named beside it.
  EXPECT_EQ(window->box(kCustomerBox)->toolTip(), "Total Records to process: 81   Selected Range: 200 to 400");
  ClickBox(kLedgerBox);
  Click(Action::kUpdate);

  EXPECT_EQ(Rows(target, "CUSTOMER"), Customers(200, 400));
  EXPECT_EQ(Rows(target, "GLMAST"), LiveAccounts(12));
  // PRICES was not ticked: its table exists in the target but gets no rows.
  EXPECT_TRUE(Rows(target, "PRICES").empty());
  EXPECT_EQ(Status(), "Complete");
  EXPECT_EQ(window->target_text()->text().toStdString(), target.string());
  // The run resets each box completely, so no tick or range text is carried into the next target.
  for (int i = 0; i < window->box_count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(window->box(i)->isChecked());
    EXPECT_FALSE(window->box(i)->isEnabled());
    EXPECT_EQ(window->box(i)->toolTip(), "");
  }
  EXPECT_FALSE(window->controller()->has_target());
  EXPECT_TRUE(dialogs.messages.empty());
  // A second run needs a new target.
  EXPECT_FALSE(Button(Action::kUpdate)->isEnabled());
}

TEST_F(WorkflowTest, UpdateAfterACancelledSelectDbWritesNothing) {
  Open();
  std::filesystem::path first = SelectDb("first.db");
  ClickBox(kLedgerBox);
  Click(Action::kSelectDb);  // the dialog is cancelled: the first target is closed
  EXPECT_EQ(window->target_text()->text(), "");
  EXPECT_TRUE(Button(Action::kUpdate)->isEnabled());

  Click(Action::kUpdate);
  EXPECT_TRUE(Rows(Partial(first), "GLMAST").empty());
  EXPECT_FALSE(std::filesystem::exists(first));
  EXPECT_FALSE(Button(Action::kUpdate)->isEnabled());
  EXPECT_TRUE(Button(Action::kSelectDb)->isEnabled());
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(WorkflowTest, CancelStopsTheTransferAndKeepsWhatItWrote) {
  Open();
  std::filesystem::path target = SelectDb();
  ClickBox(kCustomerBox);  // the whole range: 81 customers
  ClickBox(kLedgerBox);
  ClickBox(kPricesBox);
  const int ranges_before = dialogs.ranges_shown;

  bool select_db_while_transferring = true;
  DuringTransfer([&] {
    if (Status() != "Processing: 20 of 81") return false;
    // "Select DB" cannot be clicked under the running transfer; a box cannot be ticked.
    Click(Action::kSelectDb);
    ClickBox(kBrokenBox);
    EXPECT_FALSE(window->box(kBrokenBox)->isChecked());
    Click(Action::kCancelUpdate);
    // Now "Select DB" is enabled again; its choice waits for the run to end.
    Click(Action::kSelectDb);
    return true;
  });
  dialogs.on_save = [&] {
    select_db_while_transferring = window->controller()->transferring();
    // The first target is closed by now and holds what was written.
    EXPECT_EQ(Rows(Partial(target), "CUSTOMER"), Customers(100, 290));
    for (int i = 0; i < window->box_count(); ++i) {
      EXPECT_FALSE(window->box(i)->isChecked()) << i;
      EXPECT_FALSE(window->box(i)->isEnabled()) << i;
    }
  };
  Click(Action::kUpdate);

  ASSERT_EQ(dialogs.save_requests.size(), 2u);  // the first Select DB and the one that waited
  EXPECT_FALSE(select_db_while_transferring);
  EXPECT_EQ(dialogs.ranges_shown, ranges_before);
  // The chosen file is not made: the rows are in the partial file, which the status names.
  EXPECT_FALSE(std::filesystem::exists(target));
  EXPECT_EQ(Rows(Partial(target), "CUSTOMER"), Customers(100, 290));
  EXPECT_TRUE(Rows(Partial(target), "GLMAST").empty());
  EXPECT_TRUE(Rows(Partial(target), "PRICES").empty());
  EXPECT_EQ(Status().toStdString(), "Cancelled: the export so far is in " + Partial(target).string());
  EXPECT_EQ(States(), (ButtonStates{true, false, false}));
  EXPECT_TRUE(dialogs.messages.empty());
}

TEST_F(WorkflowTest, TransferErrorIsShownAndTheRunGoesOn) {
  Open();
  std::filesystem::path target = SelectDb();
  ClickBox(kBrokenBox);
  ClickBox(kPricesBox);
  Click(Action::kUpdate);

  ASSERT_EQ(dialogs.messages.size(), 1u);
  const TestDialogs::Shown& shown = dialogs.messages[0];
  EXPECT_EQ(shown.icon, QMessageBox::Critical);
  EXPECT_EQ(shown.title, "BROKEN");
  EXPECT_TRUE(shown.text.startsWith("The table BROKEN could not be transferred: ")) << shown.text.toStdString();
  EXPECT_EQ(shown.buttons, QMessageBox::Ok);
  // Every ticked table was tried: the export takes the chosen file's place.
  EXPECT_EQ(Rows(target, "PRICES"), (std::vector<Row>{{"PART-001"}, {"PART-002"}, {"PART-003"}}));
  EXPECT_FALSE(std::filesystem::exists(Partial(target)));
  EXPECT_EQ(Status(), "Stopped by an error: BROKEN (1 of 2 tables); the others are complete");
  EXPECT_FALSE(window->box(kPricesBox)->isEnabled());
}

// With the window's own timing: the events are handled every 15 ms or so and
// the progress text is painted about 30 times a second, not at every pass.
TEST_F(WorkflowTest, TransferYieldsAndPaintsOnlyNowAndThen) {
  constexpr int kAccounts = 120000;
  // The larger installation and the timing must both be in place before Open, which starts the
  // window on them.
  WriteWindowInstallation(writer, kAccounts);
  timing = YieldTiming{};
  Open();
  std::filesystem::path target = SelectDb();
  ClickBox(kLedgerBox);

  int handled = 0;
  // Returning false each time keeps the hook active, so it counts the yields of the whole run.
  DuringTransfer([&] {
    ++handled;
    return false;
  });
  int painted = 0;
  QObject::connect(window->status_text(), &QLineEdit::textChanged, [&] { ++painted; });
  auto start = std::chrono::steady_clock::now();
  Click(Action::kUpdate);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();

  EXPECT_EQ(Rows(target, "GLMAST").size(), LiveAccounts(kAccounts).size());
  // The limits grow with the measured time so that a slow machine does not fail: a run of 300 ms
  // allows 32 yields and 13 text changes.
  EXPECT_LE(handled, ms / 10 + 2) << ms << " ms";
  EXPECT_LE(painted, ms / 30 + 3) << ms << " ms";  // "Processing" texts and "Complete"
  // A very short run may end before a second yield, so the lower limit applies only to longer
  // ones.
  if (ms > 200) {
    EXPECT_GE(handled, 2) << ms << " ms";
  }
  EXPECT_EQ(Status(), "Complete");
}

TEST_F(WorkflowTest, LastProgressIsShownWhenATableStops) {
  constexpr int kAccounts = 200000;
  WriteWindowInstallation(writer, kAccounts);
  timing = YieldTiming{};
  timing.paint = std::chrono::hours(1);  // only the first pass and the end of a table
  Open();
  SelectDb();
  ClickBox(kLedgerBox);
  QString first_text;
  std::vector<QString> texts;
  QObject::connect(window->status_text(), &QLineEdit::textChanged, [&](const QString& text) { texts.push_back(text); });
  DuringTransfer([&] {
    if (Status().isEmpty()) return false;  // the yield before the first pass
    first_text = Status();
    Click(Action::kCancelUpdate);
    return true;
  });
  Click(Action::kUpdate);
  ASSERT_EQ(window->controller()->reports().size(), 1u);
  std::int64_t passes = window->controller()->reports()[0].read;
  EXPECT_EQ(first_text, QString("Processing: 1 of %1").arg(kAccounts));
  // The last progress, then the partial file the cancelled run left.
  ASSERT_GE(texts.size(), 2u);
  EXPECT_EQ(texts[texts.size() - 2], QString("Processing: %1 of %2").arg(passes).arg(kAccounts));
  EXPECT_TRUE(Status().startsWith("Cancelled: the export so far is in ")) << Status().toStdString();
}

TEST_F(WorkflowTest, EngineHexDisplayGoesToTheHexWindow) {
  Open();
  window->engine()->H("AB");
  ASSERT_EQ(dialogs.dumps.size(), 1u);
  // The 12 characters of offset and hex bytes are padded to 55, then two spaces follow, so the
  // plain text starts in column 58. The engine's closing line break is not part of the string.
  EXPECT_EQ(dialogs.dumps[0], QString("000001 41 42").leftJustified(55) + "  AB");
}

}  // namespace
}  // namespace kestrel::ui::testing
