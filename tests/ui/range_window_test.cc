// fRange driven through its widgets: keys, focus moves and buttons, with the
// messages to the character and the overrides the catalog row then holds.
#include <QLabel>
#include <QLineEdit>

#include "export/range_dialog.h"
#include "support/recording_front_end.h"
#include "window_fixture.h"

namespace kestrel::ui::testing {
namespace {

// A key-range row StartValue 100, EndValue 900, and the dialog on it.
class RangeWindowTest : public ::testing::Test {
 protected:
  RangeWindowTest() {
    forge::CatalogSpec spec;
    spec.keys = {KeyRow("ARCUSTX", "Customer Number", 100, 900, 4)};
    forge::WriteCatalog(dir.path() / catalog::kCatalogFileName, spec);
    catalog_ = catalog::OpenCatalog(dir.path());
    row_ = catalog_->OpenTable(catalog::kLogicalIndexDefinition);
    row_->SetIndex(catalog::kPrimaryKey);
    row_->MoveFirst();
    dialog_ = std::make_unique<exporter::RangeDialog>(*row_, front_end, "CUSTOMER");
    window = std::make_unique<RangeWindow>(*dialog_);
    window->show();
    ActivateWindow(*window);
  }

  RangeBox* Start() { return window->start_box(); }
  RangeBox* End() { return window->end_box(); }

  // Replaces a box's text as a person would: into the box, select all, type.
  void Type(RangeBox* box, const QString& text) {
    if (QApplication::focusWidget() != box) QTest::mouseClick(box, Qt::LeftButton);
    QApplication::processEvents();
    box->selectAll();
    QTest::keyClick(box, Qt::Key_Delete);
    QTest::keyClicks(box, text);
  }
  // Leaves a box with Tab (e_Start to e_End, e_End to "&Reset").
  void Leave(RangeBox* box) { QTest::keyClick(box, Qt::Key_Tab); }

  std::int64_t Stored(const char* column) { return catalog::AsInteger(row_->Field(column)).value_or(-1); }
  std::vector<std::string> Messages() {
    std::vector<std::string> texts;
    for (const auto& m : front_end.messages) texts.push_back(m.text);
    return texts;
  }

  kestrel::testing::TempDir dir;
  kestrel::testing::RecordingFrontEnd front_end;
  std::unique_ptr<catalog::Database> catalog_;
  std::unique_ptr<catalog::RecordSet> row_;
  std::unique_ptr<exporter::RangeDialog> dialog_;
  std::unique_ptr<RangeWindow> window;
};

TEST_F(RangeWindowTest, ShowsTheTableTheKeyAndItsCatalogRange) {
  EXPECT_EQ(window->windowTitle(), "Range Selection");
  EXPECT_EQ(window->findChild<QLabel*>("lFileDescription")->text(), "CUSTOMER");
  EXPECT_EQ(window->findChild<QLabel*>("lFieldDescription")->text(), "Customer Number");
  EXPECT_EQ(window->findChild<QLabel*>("Label1")->text(), "to");
  EXPECT_EQ(Start()->objectName(), "e_Start");
  EXPECT_EQ(End()->objectName(), "e_End");
  EXPECT_EQ(Start()->text(), "100");
  EXPECT_EQ(End()->text(), "900");
  EXPECT_EQ(window->reset_button()->text(), "&Reset");
  EXPECT_EQ(window->ok_button()->text(), "&OK");
  // The start box has the focus, its text selected.
  EXPECT_EQ(QApplication::focusWidget(), Start());
  EXPECT_EQ(Start()->selectedText(), "100");
}

// One box typed and left; what the dialog says, where the focus goes, what is
// stored. Moving into e_End leaves e_Start, which stores its text (100) then.
struct LeaveCase {
  const char* name;
  const char* start;  // typed into e_Start first (and left) when not null
  const char* end;    // then typed into e_End and left when not null
  const char* message;  // "" when none
  const char* focus;    // the box with the focus afterwards
  std::int64_t override_start;
  std::int64_t override_end;
};

void PrintTo(const LeaveCase& c, std::ostream* os) { *os << c.name; }

class RangeLeaveTest : public RangeWindowTest, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(RangeLeaveTest, ChecksTheBoxItLeaves) {
  const LeaveCase& c = GetParam();
  if (c.end && c.start) {
    // The end is typed first so that the start is checked against it.
    Type(End(), c.end);
    Leave(End());
    front_end.messages.clear();
    Type(Start(), c.start);
    Leave(Start());
  } else if (c.start) {
    Type(Start(), c.start);
    Leave(Start());
  } else {
    Type(End(), c.end);
    Leave(End());
  }
  std::vector<std::string> expected;
  if (*c.message) expected.push_back(c.message);
  EXPECT_EQ(Messages(), expected);
  for (const auto& m : front_end.messages) {
    EXPECT_EQ(m.title, "");  // the program's own title
    EXPECT_EQ(m.buttons, engine::MessageButtons::kOk);
  }
  EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), c.focus);
  EXPECT_EQ(Stored("overrideStart"), c.override_start);
  EXPECT_EQ(Stored("overrideEnd"), c.override_end);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, RangeLeaveTest,
    ::testing::Values(
        LeaveCase{"StartBelowRange", "50", nullptr, "Starting Value must be > 100", "e_Start", 0, 0},
        LeaveCase{"StartAboveRange", "950", nullptr, "Starting Value must be < 900", "e_Start", 0, 0},
        LeaveCase{"StartAtCatalogStart", "100", nullptr, "", "e_End", 100, 0},
        LeaveCase{"StartAtCatalogEnd", "900", nullptr, "", "e_End", 900, 0},
        LeaveCase{"StartEmpty", "", nullptr, "Starting Value must be > 100", "e_Start", 0, 0},
        LeaveCase{"StartTooLargeFor32Bits", "99999999999", nullptr, "Starting Value must be < 900", "e_Start", 0, 0},
        LeaveCase{"StartAfterChosenEnd", "400", "300", "Starting Value must be <= 300(your selected ending value)",
                  "e_Start", 100, 300},
        LeaveCase{"EndBelowRange", nullptr, "50", "Endinging Value must be > 100", "e_End", 100, 0},
        LeaveCase{"EndAboveRange", nullptr, "950", "Ending Value must be < 900", "e_End", 100, 0},
        LeaveCase{"EndEmpty", nullptr, "", "Endinging Value must be > 100", "e_End", 100, 0},
        LeaveCase{"EndTooLargeFor32Bits", nullptr, "4294967296", "Ending Value must be < 900", "e_End", 100, 0},
        LeaveCase{"EndInRange", nullptr, "500", "", "b_Reset", 100, 500}),
    [](const ::testing::TestParamInfo<LeaveCase>& info) { return std::string(info.param.name); });

TEST_F(RangeWindowTest, EndBeforeChosenStartSendsTheFocusToTheStart) {
  Type(Start(), "400");
  Leave(Start());
  Type(End(), "300");
  Leave(End());
  EXPECT_EQ(Messages(), std::vector<std::string>{"Ending Value must be => 400(your selected Starting value)"});
  EXPECT_EQ(QApplication::focusWidget(), Start());
  EXPECT_EQ(Start()->selectedText(), "400");
  EXPECT_EQ(Stored("overrideStart"), 400);
  EXPECT_EQ(Stored("overrideEnd"), 0);
}

TEST_F(RangeWindowTest, BoxesKeepOnlyDigitKeysAndLeaveEditingKeysAlone) {
  Type(Start(), "1a-2");
  QTest::keyClick(Start(), Qt::Key_Backspace);
  QTest::keyClicks(Start(), "3 .x");
  EXPECT_EQ(Start()->text(), "123");
  // Keys that type no character work: Home, Delete, the arrows.
  QTest::keyClick(Start(), Qt::Key_Home);
  QTest::keyClick(Start(), Qt::Key_Delete);
  EXPECT_EQ(Start()->text(), "23");
  QTest::keyClick(Start(), Qt::Key_Right);
  QTest::keyClicks(Start(), "7");
  EXPECT_EQ(Start()->text(), "273");
  // Enter and Escape are dropped too: the dialog stays open.
  QTest::keyClick(Start(), Qt::Key_Return);
  QTest::keyClick(Start(), Qt::Key_Escape);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(Start()->text(), "273");
}

TEST_F(RangeWindowTest, EnteringABoxSelectsItsWholeText) {
  Leave(Start());
  EXPECT_EQ(QApplication::focusWidget(), End());
  EXPECT_EQ(End()->selectedText(), "900");
  QTest::mouseClick(Start(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), Start());
  EXPECT_EQ(Start()->selectedText(), "100");
}

TEST_F(RangeWindowTest, ResetPutsTheCatalogRangeBackAndKeepsTheStoredOverrides) {
  Type(Start(), "250");
  Leave(Start());
  Type(End(), "600");
  QTest::mouseClick(window->reset_button(), Qt::LeftButton);  // leaves e_End, which stores 600
  EXPECT_EQ(Start()->text(), "100");
  EXPECT_EQ(End()->text(), "900");
  EXPECT_EQ(Stored("overrideStart"), 250);
  EXPECT_EQ(Stored("overrideEnd"), 600);
  QTest::mouseClick(window->ok_button(), Qt::LeftButton);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(Stored("overrideStart"), 250);
  EXPECT_TRUE(front_end.messages.empty());
}

TEST_F(RangeWindowTest, OkLeavesTheBoxFirstAndStaysOpenOnARefusedValue) {
  Type(End(), "950");
  QTest::mouseClick(window->ok_button(), Qt::LeftButton);
  // One message for the one click, the focus back in the box, nothing stored.
  EXPECT_EQ(Messages(), std::vector<std::string>{"Ending Value must be < 900"});
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), End());
  EXPECT_EQ(Stored("overrideEnd"), 0);

  // The access key does not move the focus; the box is left all the same.
  Type(End(), "700");
  QTest::keyClick(End(), Qt::Key_O, Qt::AltModifier);
  // The access key's click is animated: wait for the window to close.
  for (int i = 0; i < 2000 && window->isVisible(); ++i) QTest::qWait(5);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(Stored("overrideEnd"), 700);
}

TEST_F(RangeWindowTest, ClosingTheWindowClosesIt) {
  Type(Start(), "300");
  Leave(Start());
  window->close();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(Stored("overrideStart"), 300);
  EXPECT_TRUE(front_end.messages.empty());
}

}  // namespace
}  // namespace kestrel::ui::testing
