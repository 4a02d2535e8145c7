// Ticking and unticking the table boxes: the record count, the range dialog
// on the real widgets and the summary in the tool tip.
#include <QGroupBox>
#include <QHelpEvent>
#include <QLabel>
#include <QToolTip>

#include "window_fixture.h"

namespace kestrel::ui::testing {
namespace {

// Follows a click on a table box from the record count through the range dialog to the tool tip.
// SetUp chooses a target database first, because the boxes are disabled until then, and its fatal
// check keeps a test body from running on boxes that cannot be ticked. A test sets range_script
// before it clicks: TestDialogs shows the real range window, runs the script and closes the window
// before the click returns.
class TablePanelTest : public WindowTest {
 protected:
  void SetUp() override {
    Open();
    SelectDb();
    ASSERT_TRUE(window->box(kCustomerBox)->isEnabled());
  }
  QString ToolTip(int box) { return window->box(box)->toolTip(); }
};

TEST_F(TablePanelTest, TableReadByRecordNumberShowsItsLastRecordWithoutDialog) {
  ClickBox(kLedgerBox);
  EXPECT_TRUE(window->box(kLedgerBox)->isChecked());
  // 1200 is the last record number given to the file; only 12 records in it are live, so the total
  // is not a count of live records.
  EXPECT_EQ(ToolTip(kLedgerBox), "Total Records to process: 1200");
  EXPECT_EQ(dialogs.ranges_shown, 0);
}

TEST_F(TablePanelTest, KeyedTableOffersItsRangeAndShowsTheChosenOne) {
  QString file_description, field_description, start, end;
  // The texts are copied out because the range window is a local of ShowRange and is gone once
  // ClickBox returns.
  dialogs.range_script = [&](RangeWindow& range) {
    file_description = range.findChild<QLabel*>("lFileDescription")->text();
    field_description = range.findChild<QLabel*>("lFieldDescription")->text();
    start = range.start_box()->text();
    end = range.end_box()->text();
  };
  ClickBox(kCustomerBox);
  EXPECT_EQ(dialogs.ranges_shown, 1);
  EXPECT_EQ(file_description, "CUSTOMER");
  EXPECT_EQ(field_description, "Customer Number");
  EXPECT_EQ(start, "100");
  EXPECT_EQ(end, "900");
  EXPECT_EQ(ToolTip(kCustomerBox), "Total Records to process: 81   Selected Range: 100 to 900");

  // Unticking clears the tool tip; ticking again runs the whole click, dialog included.
  ClickBox(kCustomerBox);
  EXPECT_FALSE(window->box(kCustomerBox)->isChecked());
  EXPECT_EQ(ToolTip(kCustomerBox), "");
  EXPECT_EQ(dialogs.ranges_shown, 1);

  dialogs.range_script = [](RangeWindow& range) {
    range.start_box()->selectAll();
    QTest::keyClicks(range.start_box(), "250");
    QTest::keyClick(range.start_box(), Qt::Key_Tab);
    QTest::mouseClick(range.ok_button(), Qt::LeftButton);
  };
  ClickBox(kCustomerBox);
  EXPECT_EQ(dialogs.ranges_shown, 2);
  // The total stays at 81, the customers from 100 to 900 in steps of 10, although only 66 of them
  // lie between 250 and 900: the chosen range does not narrow it.
  EXPECT_EQ(ToolTip(kCustomerBox), "Total Records to process: 81   Selected Range: 250 to 900");
  // The click on "&OK" left e_End, which stored its text too.
  EXPECT_EQ(CustomerOverrides(), std::make_pair(std::int64_t{250}, std::int64_t{900}));
}

TEST_F(TablePanelTest, KeyIndexWithoutRangeRowShowsNoDialogAndKeepsTheToolTip) {
  window->box(kPricesBox)->setToolTip("earlier");
  ClickBox(kPricesBox);
  EXPECT_TRUE(window->box(kPricesBox)->isChecked());
  EXPECT_EQ(dialogs.ranges_shown, 0);
  EXPECT_EQ(ToolTip(kPricesBox), "earlier");
}

// A box shows its own tool tip, and none when it has none: not the one of
// the frame around the boxes.
TEST_F(TablePanelTest, BoxWithoutToolTipShowsNone) {
  ClickBox(kLedgerBox);
  auto shown_over = [](QWidget* widget) -> QString {
    EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }));  // whatever an earlier tip left
    const QPoint middle = widget->rect().center();
    QHelpEvent event(QEvent::ToolTip, middle, widget->mapToGlobal(middle));
    QApplication::sendEvent(widget, &event);
    const QString text = QToolTip::isVisible() ? QToolTip::text() : QString();
    QToolTip::hideText();
    return text;
  };
  EXPECT_EQ(shown_over(window->box(kCustomerBox)), "");
  EXPECT_EQ(shown_over(window->box(kLedgerBox)), "Total Records to process: 1200");
  EXPECT_EQ(shown_over(window->findChild<QGroupBox*>("fSelections")), "Show Available tables when a DataBase is open.");
}

TEST_F(TablePanelTest, SelectDbClearsTheChosenRanges) {
  // Moving the focus to e_End leaves e_Start, which stores 100, and the click on "&OK" stores 400,
  // so both overrides are set before the second SelectDb has to clear them.
  dialogs.range_script = [](RangeWindow& range) {
    range.end_box()->setFocus();
    range.end_box()->selectAll();
    QTest::keyClicks(range.end_box(), "400");
    QTest::mouseClick(range.ok_button(), Qt::LeftButton);
  };
  ClickBox(kCustomerBox);
  EXPECT_EQ(CustomerOverrides().second, 400);
  SelectDb("second.db");
  EXPECT_EQ(CustomerOverrides(), std::make_pair(std::int64_t{0}, std::int64_t{0}));
  EXPECT_FALSE(window->box(kCustomerBox)->isChecked());
  EXPECT_EQ(ToolTip(kCustomerBox), "");
}

}  // namespace
}  // namespace kestrel::ui::testing
