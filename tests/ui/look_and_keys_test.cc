// How the window looks and what the keyboard reaches: the picture scaled to
// the window, the names of disabled tables readable on the panel, the
// colours' legend, "Select all" and "Select none", and the keys of the actions.
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>
#include <cmath>

#include "window_fixture.h"

namespace kestrel::ui::testing {
namespace {

// WCAG's relative luminance and contrast ratio.
double Luminance(QColor c) {
  auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
  return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}
double Contrast(QColor a, QColor b) {
  double la = Luminance(a), lb = Luminance(b);
  if (la < lb) std::swap(la, lb);
  return (la + 0.05) / (lb + 0.05);
}

TEST_F(WindowTest, DisabledNamesAreReadableOnWhatIsBehindThem) {
  Open();
  for (int size : {0, 1}) {
    SCOPED_TRACE(size ? "a large window" : "the first size");
    if (size) window->resize(1600, 1100);
    QTest::qWait(20);
    // What is behind each box: the window painted with the boxes hidden.
    std::vector<QRect> rects;
    for (int i = 0; i < window->box_count(); ++i) {
      rects.push_back(QRect(window->box(i)->mapTo(window.get(), QPoint(0, 0)), window->box(i)->size()));
      window->box(i)->hide();
    }
    const QImage behind = window->grab().toImage();
    for (int i = 0; i < window->box_count(); ++i) window->box(i)->show();
    for (int i = 0; i < window->box_count(); ++i) {
      SCOPED_TRACE(window->box(i)->text().toStdString());
      ASSERT_FALSE(window->box(i)->isEnabled());
      const QColor text = window->box(i)->palette().color(QPalette::Disabled, QPalette::WindowText);
      double worst = 21;
      for (int y = rects[i].top(); y <= rects[i].bottom(); ++y) {
        for (int x = rects[i].left(); x <= rects[i].right(); ++x) {
          worst = std::min(worst, Contrast(text, behind.pixelColor(x * behind.width() / window->width(),
                                                                   y * behind.height() / window->height())));
        }
      }
      EXPECT_GE(worst, 4.5);
    }
  }
  // The legend names the two level colours.
  EXPECT_TRUE(window->legend()->text().contains("Green")) << window->legend()->text().toStdString();
  EXPECT_TRUE(window->legend()->text().contains("Purple"));
}

TEST_F(WindowTest, PictureCoversAGrownWindowWithTheBirdInItsCorner) {
  Open();
  const QImage picture(":/kestrel/background.jpg");
  ASSERT_FALSE(picture.isNull());
  window->resize(1900, 1300);
  QTest::qWait(20);
  QWidget* background = window->centralWidget();
  const QImage shown = background->grab().toImage();
  // The lower right corner shows the picture's corner, and the far top left no plain grey.
  const QColor grey = background->palette().color(QPalette::Window);
  const QPoint far(2 * shown.width() / background->width(), 2 * shown.height() / background->height());
  EXPECT_NE(shown.pixelColor(far), grey);
  const QColor corner = shown.pixelColor(shown.width() - 2, shown.height() - 2);
  const QColor picture_corner = picture.pixelColor(picture.width() - 2, picture.height() - 2);
  EXPECT_LE(std::abs(corner.red() - picture_corner.red()) + std::abs(corner.green() - picture_corner.green()) +
                std::abs(corner.blue() - picture_corner.blue()), 30);
}

TEST_F(WindowTest, SelectAllAndNoneTickEveryBoxThatCanBeTicked) {
  Open();
  EXPECT_FALSE(window->select_all_button()->isEnabled());  // no target: the boxes are disabled
  SelectDb();
  ASSERT_TRUE(window->select_all_button()->isEnabled());
  QTest::mouseClick(window->select_all_button(), Qt::LeftButton);
  EXPECT_EQ(dialogs.ranges_shown, 0);  // a keyed table keeps its catalog range
  for (int i = 0; i < window->box_count(); ++i) {
    EXPECT_TRUE(window->box(i)->isChecked()) << i;
    EXPECT_TRUE(window->controller()->boxes()[static_cast<std::size_t>(i)].ticked) << i;
  }
  EXPECT_EQ(window->box(kCustomerBox)->toolTip(), "Total Records to process: 81   Selected Range: 100 to 900");
  QTest::mouseClick(window->select_none_button(), Qt::LeftButton);
  for (int i = 0; i < window->box_count(); ++i) {
    EXPECT_FALSE(window->box(i)->isChecked()) << i;
    EXPECT_FALSE(window->controller()->boxes()[static_cast<std::size_t>(i)].ticked) << i;
    EXPECT_EQ(window->box(i)->toolTip(), "") << i;
  }
}

// A whole run without the mouse: Alt+S chooses the target, Alt+T goes into
// the panel, Space ticks, Alt+U runs, Alt+R goes into the results, Enter
// opens a table's notes and rejects.
TEST_F(WindowTest, WholeRunFromTheKeyboard) {
  Open();
  ActivateWindow(*window);
  auto alt = [](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier); };
  const std::filesystem::path target = dir.path() / "keys.db";
  dialogs.save_answers.push_back(QString::fromStdString(target.string()));
  alt(Qt::Key_S);  // a button's key clicks it a moment later, as it is drawn pressed
  ASSERT_TRUE(QTest::qWaitFor([&] { return dialogs.save_requests.size() == 1; }));
  ASSERT_TRUE(window->box(kCustomerBox)->isEnabled());
  alt(Qt::Key_T);
  ASSERT_EQ(QApplication::focusWidget(), window->box(kCustomerBox));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), window->box(kLedgerBox));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_TRUE(window->box(kLedgerBox)->isChecked());
  alt(Qt::Key_U);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window->status_text()->text() == "Complete"; }));
  EXPECT_EQ(Rows(target, "GLMAST").size(), 10u);
  alt(Qt::Key_R);
  ASSERT_EQ(QApplication::focusWidget(), window->results_list());
  QTest::keyClick(window->results_list(), Qt::Key_Return);
  ASSERT_EQ(dialogs.table_results.size(), 1u);
  EXPECT_EQ(dialogs.table_results[0].report.table, "GLMAST");
  EXPECT_TRUE(dialogs.messages.empty());
}

}  // namespace
}  // namespace kestrel::ui::testing
