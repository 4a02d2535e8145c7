// The progress of a running Update: the table in hand and the run, each with
// its bar, and the table's rate and time left from its recent passes.
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include "window_fixture.h"

namespace kestrel::ui::testing {
namespace {

TEST_F(WindowTest, ProgressShowsTheTableInHandAndTheRun) {
  Open();
  EXPECT_FALSE(window->progress_panel()->isVisible());
  SelectDb();
  ClickBox(kCustomerBox);  // 81 customers
  ClickBox(kLedgerBox);    // 12 accounts
  struct Seen {
    QString table, rate, bar_text;
    int table_value = -1, table_max = -1, run_value = -1, run_max = -1;
    bool visible = false;
  };
  Seen first, second;
  DuringTransfer([&] {
    const QString status = window->status_text()->text();
    auto see = [&](Seen& seen) {
      seen = {window->progress_table()->text(), window->progress_rate()->text(), window->table_bar()->text(),
              window->table_bar()->value(), window->table_bar()->maximum(), window->run_bar()->value(),
              window->run_bar()->maximum(), window->progress_panel()->isVisible()};
    };
    if (status == "Processing: 40 of 81") see(first);
    if (status != "Processing: 6 of 12") return false;
    see(second);
    return true;
  });
  Click(Action::kUpdate);

  EXPECT_TRUE(first.visible);
  EXPECT_EQ(first.table, "Table 1 of 2: CUSTOMER");
  EXPECT_EQ(first.table_value, 40);
  EXPECT_EQ(first.table_max, 81);
  EXPECT_EQ(first.bar_text, "40 of 81");
  EXPECT_EQ(first.run_value, 40 * 1000 / 81);
  EXPECT_EQ(first.run_max, 2000);
  EXPECT_TRUE(first.rate.contains(" rows/s")) << first.rate.toStdString();
  EXPECT_EQ(second.table, "Table 2 of 2: GLMAST");
  EXPECT_EQ(second.run_value, 1000 + 500);
  // At the end the run's bar is full and the table's shows its last pass.
  EXPECT_EQ(window->run_bar()->value(), window->run_bar()->maximum());
  EXPECT_EQ(window->table_bar()->value(), 12);
  EXPECT_EQ(window->status_text()->text(), "Complete");
}

TEST(RateMeterTest, RateAndTimeLeftComeFromTheLastSeconds) {
  using std::chrono::milliseconds;
  const RateMeter::Clock::time_point t0{};
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::int64_t>> samples;  // ms, pass
    std::optional<double> rate;
    QString text;  // for a total of 100000
  };
  const Case cases[] = {
      {"no sample", {}, std::nullopt, ""},
      {"one sample", {{0, 10}}, std::nullopt, ""},
      {"steady", {{0, 0}, {1000, 1000}, {2000, 2000}}, 1000.0, "1,000 rows/s, 1:38 left"},
      // A slow start is forgotten once it is more than the window behind.
      {"slow start", {{0, 0}, {5000, 100}, {6000, 2100}, {8000, 6100}, {9000, 8100}}, 2000.0, "2,000 rows/s, 0:46 left"},
      {"a new table starts again", {{0, 0}, {1000, 5000}, {1100, 10}, {2100, 110}}, 100.0, "100 rows/s, 16:39 left"},
      {"an hour and more", {{0, 0}, {1000, 10}}, 10.0, "10 rows/s, 2:46:39 left"},
  };
  QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RateMeter meter;
    for (auto [ms, pass] : c.samples) meter.Add(t0 + milliseconds(ms), pass);
    ASSERT_EQ(meter.rate().has_value(), c.rate.has_value());
    if (c.rate) {
      EXPECT_NEAR(*meter.rate(), *c.rate, 1e-9);
    }
    EXPECT_EQ(RateText(meter, 100000), c.text);
  }
}

}  // namespace
}  // namespace kestrel::ui::testing
