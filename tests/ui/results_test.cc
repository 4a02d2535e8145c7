// What the window shows once Update has ended: how the run ended in the
// status text, a row per table with the figures of the export table, and a
// table's notes and rejects opened from its row.
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTreeWidget>

#include "window_fixture.h"

namespace kestrel::ui::testing {
namespace {

class ResultsTest : public WindowTest {
 protected:
  QString Status() { return window->status_text()->text(); }
  // The rows of the results list, each as its column texts.
  std::vector<QStringList> ResultRows() {
    std::vector<QStringList> rows;
    QTreeWidget* list = window->results_list();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QStringList row;
      for (int c = 0; c < list->columnCount(); ++c) row << list->topLevelItem(i)->text(c);
      rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(ResultsTest, CompleteRunListsEveryTableAndOpensItsRejects) {
  Open();
  EXPECT_FALSE(window->results_list()->isVisible());
  SelectDb();
  ClickBox(kCustomerBox);  // the catalog range: every customer
  ClickBox(kLedgerBox);    // 12 records, 6 and 12 of status 2
  Click(Action::kUpdate);

  EXPECT_EQ(Status(), "Complete");
  EXPECT_TRUE(window->results_list()->isVisible());
  EXPECT_EQ(window->results_list()->headerItem()->text(kResultLeftOut), "Left out");
  const std::vector<QStringList> rows = ResultRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].mid(0, kResultNotes), (QStringList{"CUSTOMER", "81", "81", "0", "0", "0", "complete"}));
  EXPECT_EQ(rows[1].mid(0, kResultNotes), (QStringList{"GLMAST", "12", "10", "0", "2", "0", "complete"}));
  // The same figures as the controller's reports.
  const auto& reports = window->controller()->reports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(rows[1][kResultRead].toLongLong(), reports[1].read);
  EXPECT_EQ(rows[1][kResultLeftOut].toLongLong(), reports[1].left_out);

  // The keyboard opens a row: Enter on GLMAST.
  window->results_list()->setFocus();
  window->results_list()->setCurrentItem(window->results_list()->topLevelItem(1));
  QTest::keyClick(window->results_list(), Qt::Key_Return);
  ASSERT_EQ(dialogs.table_results.size(), 1u);
  const TableResult& shown = dialogs.table_results[0];
  EXPECT_EQ(shown.report.table, "GLMAST");
  ASSERT_EQ(shown.rejects.rejects.size(), 2u);
  EXPECT_EQ(shown.rejects.rejects[0].record, 6);
  EXPECT_EQ(shown.rejects.rejects[1].record, 12);
  EXPECT_TRUE(QString::fromStdString(shown.rejects.rejects[0].reason).startsWith("left out"));

  // Its window: the figures, the notes and a row per reject with its reason.
  TableResultWindow result_window(shown, window.get());
  QTableWidget* rejects = result_window.rejects();
  ASSERT_EQ(rejects->rowCount(), 2);
  EXPECT_EQ(rejects->item(0, 1)->text(), "6");
  EXPECT_EQ(rejects->item(1, 2)->text().toStdString(), shown.rejects.rejects[1].reason);
  EXPECT_EQ(result_window.findChild<QLabel*>("lblFigures")->text(),
            "GLMAST: complete, read 12, written 10, refused 0, left out 2, not written 0");
}

TEST_F(ResultsTest, TableStoppedByAnErrorIsNamedInTheStatusAndItsRow) {
  Open();
  SelectDb();
  ClickBox(kBrokenBox);
  ClickBox(kPricesBox);
  Click(Action::kUpdate);

  ASSERT_EQ(dialogs.messages.size(), 1u);  // the message of the table that failed
  EXPECT_EQ(Status(), "Stopped by an error: BROKEN (1 of 2 tables); the others are complete");
  const std::vector<QStringList> rows = ResultRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][kResultTable], "BROKEN");
  EXPECT_EQ(rows[0][kResultStatus], "stopped by an error");
  EXPECT_EQ(rows[0][kResultNotes].toStdString(), window->controller()->reports()[0].error);
  EXPECT_FALSE(rows[0][kResultNotes].isEmpty());
  EXPECT_EQ(rows[1].mid(0, kResultNotes), (QStringList{"PRICES", "3", "3", "0", "0", "0", "complete"}));
}

TEST_F(ResultsTest, CancelledRunSaysSoAndListsWhatItDid) {
  Open();
  SelectDb();
  ClickBox(kCustomerBox);
  ClickBox(kLedgerBox);
  // Stopped at a sign of progress, whatever the machine's speed.
  DuringTransfer([&] {
    if (Status() != "Processing: 20 of 81") return false;
    Click(Action::kCancelUpdate);
    return true;
  });
  Click(Action::kUpdate);

  EXPECT_TRUE(Status().startsWith("Cancelled")) << Status().toStdString();
  const std::vector<QStringList> rows = ResultRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].mid(0, kResultNotes), (QStringList{"CUSTOMER", "20", "20", "0", "0", "0", "cancelled"}));
  EXPECT_EQ(rows[1][kResultStatus], "cancelled");
  EXPECT_EQ(rows[1][kResultNotes], "the run was cancelled before this table");
}

TEST(WindowRejectsTest, KeepsTheFirstOfEachTableAndPassesEveryOneOn) {
  struct Counting : exporter::RejectSink {
    void Add(const exporter::Reject&) override { ++seen; }
    int seen = 0;
  } next;
  WindowRejects rejects(&next);
  const int total = static_cast<int>(WindowRejects::kKept) + 5;
  for (int i = 1; i <= total; ++i) rejects.Add({"A", "", i, "refused", {}, {}});
  rejects.Add({"B", "", 1, "left out", {}, {}});
  EXPECT_EQ(next.seen, total + 1);
  const WindowRejects::Kept a = rejects.Of("A");
  ASSERT_EQ(a.rejects.size(), WindowRejects::kKept);
  EXPECT_EQ(a.rejects.back().record, static_cast<int>(WindowRejects::kKept));
  EXPECT_EQ(a.left_out, 5);
  EXPECT_EQ(rejects.Of("B").rejects.size(), 1u);
  EXPECT_TRUE(rejects.Of("C").rejects.empty());
  rejects.Clear();
  EXPECT_TRUE(rejects.Of("A").rejects.empty());
  EXPECT_EQ(rejects.Of("A").left_out, 0);
}

}  // namespace
}  // namespace kestrel::ui::testing
