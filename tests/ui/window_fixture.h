// A small installation for the window's tests, written with the forge, and the
// window opened on it with dialogs that a test answers.
//
// The tables, in box order:
//   0 CUSTOMER  keyed by CustNo (classic index ARCUSTX, "U" key of 4 bytes,
//               catalog range 100 to 900); customers 100, 110, ... 900; two
//               LogicalMap rows, the last one "Top Level"
//   1 GLMAST    read by record number, status 1 to 1; LastRecord 1200; the
//               first `accounts` records live, every sixth one of status 2
//               ("Mid-Level")
//   2 BROKEN    read by record number with no status range in the catalog:
//               its transfer fails ("mid-level", written in lower case)
//   3 PRICES    a key index PRICEX without a key-range row, so it is read by
//               record number ("Bottom Level")
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <deque>
#include <fstream>
#include <iterator>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "catalog/definition_catalog.h"
#include "engine/codec.h"
#include "forge/catalog_writer.h"
#include "forge/data_file_writer.h"
#include "forge/index_writer.h"
#include "forge/installation_writer.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/postgres_dialog.h"
#include "ui/range_window.h"

namespace kestrel::ui::testing {

using exporter::Action;
using engine::BigEndianBytes;

inline constexpr int kCustomerBox = 0, kLedgerBox = 1, kBrokenBox = 2, kPricesBox = 3;
inline constexpr int kCustomers = 81;  // 100 to 900 in steps of 10

inline std::string Padded(std::string text, std::size_t length) {
  text.resize(length, ' ');
  return text;
}

inline std::string CustomerName(int number) { return "CUSTOMER " + std::to_string(number); }
inline int AccountNumber(int record) { return 1000 + record; }
inline std::string AccountTitle(int record) { return "ACCT " + std::to_string(record); }
inline bool AccountLive(int record) { return record % 6 != 0; }  // status 1; the others have status 2

inline forge::FileSpec File(std::string name, char type, std::int32_t record_length = 0, std::int32_t last_record = 0) {
  forge::FileSpec spec;
  spec.name = std::move(name);
  spec.type = type;
  spec.record_length = record_length;
  spec.last_record = last_record;
  return spec;
}

inline forge::IndexOptions ClassicIndex(std::int32_t key_length) {
  forge::IndexOptions options;
  options.format = forge::IndexFormat::kClassic;
  options.key_length = key_length;
  return options;
}

// A LogicalMap row: the table, its key index and first data file (either
// may be absent), its level and its status range.
inline forge::MapRow MapRow(std::string table, std::optional<std::string> key_index,
                            std::optional<std::string> data_file, std::string hierarchy,
                            std::optional<std::int64_t> starting_status = std::nullopt,
                            std::optional<std::int64_t> ending_status = std::nullopt) {
  forge::MapRow row;
  row.table = std::move(table);
  row.key_index = std::move(key_index);
  row.data_files[0] = std::move(data_file);
  row.hierarchy = std::move(hierarchy);
  row.starting_status = starting_status;
  row.ending_status = ending_status;
  return row;
}

inline forge::KeyRow KeyRow(std::string key_file, std::string description, std::int64_t start, std::int64_t end,
                            std::int64_t size) {
  forge::KeyRow row;
  row.key_file = std::move(key_file);
  row.description = std::move(description);
  row.data_type = "U";
  row.start = start;
  row.end = end;
  row.size = size;
  return row;
}

inline forge::FieldRow FieldRow(std::string table, std::string field, std::string type, std::int64_t length,
                                std::int64_t start) {
  forge::FieldRow row;
  row.table = std::move(table);
  row.field = std::move(field);
  row.type = std::move(type);
  row.length = length;
  row.start = start;
  row.specifier = 0;
  return row;
}

// Live "L" records 1, 2, ... with the given bytes.
inline std::vector<forge::LiveRecord> Live(const std::vector<std::string>& records) {
  std::vector<forge::LiveRecord> live;
  for (std::size_t i = 0; i < records.size(); ++i) live.push_back({static_cast<std::int32_t>(i + 1), records[i]});
  return live;
}

// Writes the installation described above below `writer`'s root, with
// `accounts` live records in GLMAST.
inline void WriteWindowInstallation(const forge::InstallationWriter& writer, int accounts = 12) {
  writer.WriteConfiguration();
  writer.WriteTerminalMap("10.0.0.99 T99\nWS01 T07\n");

  forge::DataFileWriter data("DATA:AR01DR", writer.directory());
  // CUSTOMER: status, CustNo at 3 (4 bytes), Name at 7 (20 bytes).
  auto customers = data.AddFile(File("ARCUST", 'L', 32, 100));
  std::vector<std::string> records;
  forge::IndexWriter customer_keys(ClassicIndex(4));
  for (int n = 1; n <= kCustomers; ++n) {
    int number = 100 + 10 * (n - 1);
    records.push_back(BigEndianBytes(1, 2) + BigEndianBytes(number, 4) + Padded(CustomerName(number), 20));
    customer_keys.Add(BigEndianBytes(number, 4), n);
  }
  data.BuildLFile(customers, Live(records), {});
  data.AddIndexFile(File("ARCUSTX", 'I'), customer_keys.Finish());

  // GLMAST: status, AcctNo at 3 (2 bytes), Title at 5 (10 bytes).
  auto ledger = data.AddFile(File("GLMAST", 'L', 16, std::max(1200, accounts)));
  records.clear();
  for (int n = 1; n <= accounts; ++n) {
    records.push_back(BigEndianBytes(AccountLive(n) ? 1 : 2, 2) + BigEndianBytes(AccountNumber(n), 2) +
                      Padded(AccountTitle(n), 10));
  }
  data.BuildLFile(ledger, Live(records), {});

  // PRICES: status, Part at 3 (8 bytes); its key index has no range row.
  auto prices = data.AddFile(File("PRICES", 'L', 16, 3));
  records = {BigEndianBytes(1, 2) + "PART-001", BigEndianBytes(1, 2) + "PART-002", BigEndianBytes(1, 2) + "PART-003"};
  data.BuildLFile(prices, Live(records), {});
  forge::IndexWriter price_keys(ClassicIndex(8));
  for (int n = 1; n <= 3; ++n) price_keys.Add(records[static_cast<std::size_t>(n - 1)].substr(2), n);
  data.AddIndexFile(File("PRICEX", 'I'), price_keys.Finish());
  forge::WriteShare(writer, {&data});

  forge::CatalogSpec spec;
  spec.fields = {FieldRow("CUSTOMER", "CustNo", "U", 4, 3), FieldRow("CUSTOMER", "Name", "A", 20, 7),
                 FieldRow("GLMAST", "AcctNo", "U", 2, 3),   FieldRow("GLMAST", "Title", "A", 10, 5),
                 FieldRow("BROKEN", "Title", "A", 10, 5),   FieldRow("PRICES", "Part", "A", 8, 3)};
  forge::MapRow customer = MapRow("CUSTOMER", "ARCUSTX", "ARCUST", "Bottom Level");
  customer.index_field = "CustNo";
  forge::MapRow customer_again = customer;
  customer_again.hierarchy = "Top Level";
  spec.map = {customer,
              customer_again,
              MapRow("GLMAST", std::nullopt, "GLMAST", "Mid-Level", 1, 1),
              MapRow("BROKEN", std::nullopt, "GLMAST", "mid-level"),
              MapRow("PRICES", "PRICEX", "PRICES", "Bottom Level", 1, 1)};
  // Overrides left behind by an earlier run: the start clears them.
  forge::KeyRow key = KeyRow("ARCUSTX", "Customer Number", 100, 900, 4);
  key.override_start = 5000;
  key.override_end = 9000;
  spec.keys = {key};
  forge::IndexRow index;
  index.table = "CUSTOMER";
  index.index = "PrimaryKey";
  index.field = "CustNo";
  index.primary = true;
  spec.indexes = {index};
  forge::WriteCatalog(writer.home() / catalog::kCatalogFileName, spec);
}

// Makes `window` the active window, as a click on it would, so that focus
// moves inside it send their focus events.
inline void ActivateWindow(QWidget& window) {
  for (int i = 0; i < 2000 && QApplication::activeWindow() != &window; ++i) {
    window.activateWindow();
    QTest::qWait(5);
  }
  EXPECT_EQ(QApplication::activeWindow(), &window);
}

// Answers the window's dialogs in place of a person and records what they were asked.
class TestDialogs : public Dialogs {
 public:
  struct Shown {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    QMessageBox::StandardButtons buttons;
  };

  QString SaveFile(QWidget*, const SaveFileRequest& request) override {
    save_requests.push_back(request);
    if (on_save) on_save();
    if (save_answers.empty()) return {};
    QString answer = save_answers.front();
    save_answers.pop_front();
    return answer;
  }
  QMessageBox::StandardButton Message(QWidget*, QMessageBox::Icon icon, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons, bool) override {
    messages.push_back({icon, title, text, buttons});
    if (answer) return answer(messages.back());
    return buttons & QMessageBox::Ok ? QMessageBox::Ok : QMessageBox::Yes;
  }
  // The real range window, shown and driven by `range_script`, then closed.
  void ShowRange(QWidget* parent, exporter::RangeDialog& dialog) override {
    ++ranges_shown;
    RangeWindow window(dialog, parent);
    window.show();
    ActivateWindow(window);
    if (range_script) range_script(window);
    window.close();
  }
  void ShowHex(QWidget*, const QString& dump) override { dumps.push_back(dump); }
  void ShowTableResult(QWidget*, const TableResult& result) override { table_results.push_back(result); }
  // "Select PostgreSQL...": the dialog seen with `postgres_seen`, answered
  // with `postgres_answer` (none: Cancel).
  bool ChoosePostgres(QWidget*, PostgresChoice& choice) override {
    postgres_seen.push_back(choice);
    if (!postgres_answer) return false;
    choice = *postgres_answer;
    return true;
  }

  std::deque<QString> save_answers;
  std::function<void()> on_save;
  std::vector<SaveFileRequest> save_requests;
  std::vector<Shown> messages;
  std::function<QMessageBox::StandardButton(const Shown&)> answer;  // empty: OK, else Yes
  std::function<void(RangeWindow&)> range_script;
  int ranges_shown = 0;
  std::vector<QString> dumps;
  std::vector<TableResult> table_results;
  std::optional<PostgresChoice> postgres_answer;
  std::vector<PostgresChoice> postgres_seen;
};

class WindowTest : public ::testing::Test {
 protected:
  WindowTest() : writer(dir.path(), "SRV01", "STO042"), paths(writer.unc_root(), {}) {}

  // The services as the program builds them, on this installation.
  WindowServices Services() {
    WindowServices services;
    services.start.config = writer.config_path();
    services.start.paths = paths;
    services.start.options.home = writer.home();
    services.host = &host;
    services.timing = timing;
    return services;
  }

  // Writes the installation (unless a test wrote its own), opens, starts and shows the window.
  MainWindow& Open() {
    if (!std::filesystem::exists(writer.config_path())) WriteWindowInstallation(writer);
    window = std::make_unique<MainWindow>(Services(), &dialogs);
    EXPECT_TRUE(window->Load());
    window->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return *window;
  }

  QPushButton* Button(Action action) { return window->action_button(action); }
  void Click(Action action) { QTest::mouseClick(Button(action), Qt::LeftButton); }
  void ClickBox(int index) { QTest::mouseClick(window->box(index), Qt::LeftButton); }

  // "Select DB" answered with `file` below the test's folder; the path chosen.
  std::filesystem::path SelectDb(const std::string& file = "target.db") {
    std::filesystem::path path = dir.path() / file;
    dialogs.save_answers.push_back(QString::fromStdString(path.string()));
    Click(Action::kSelectDb);
    return path;
  }

  // The bytes of a file ("" when there is none).
  static std::string Bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Where "Select DB" builds the target chosen as `path` until Update ends.
  static std::filesystem::path Partial(const std::filesystem::path& path) { return path.string() + ".partial"; }

  // The rows of a target table in insertion order, each value as text.
  static std::vector<std::vector<std::string>> Rows(const std::filesystem::path& target, const std::string& table) {
    auto db = catalog::Database::Open(target);
    auto statement = db->Prepare("SELECT * FROM " + catalog::QuoteIdentifier(table) + " ORDER BY rowid");
    std::vector<std::vector<std::string>> rows;
    while (statement.Step()) {
      std::vector<std::string> row;
      for (int c = 0; c < statement.ColumnCount(); ++c) row.push_back(catalog::AsText(statement.Column(c)));
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // The overrides of the customers' key as the run holds them (in memory).
  std::pair<std::int64_t, std::int64_t> CustomerOverrides() {
    catalog::RecordSet& rows = window->controller()->index_definitions();
    rows.MoveFirst();
    return {catalog::AsInteger(rows.Field("overrideStart")).value_or(-1),
            catalog::AsInteger(rows.Field("overrideEnd")).value_or(-1)};
  }
  // The same in the catalog file, which the run only reads.
  std::pair<std::int64_t, std::int64_t> CustomerOverridesInTheFile() {
    auto db = catalog::Database::OpenReadOnly(writer.home() / catalog::kCatalogFileName);
    auto rows = db->OpenTable(catalog::kLogicalIndexDefinition);
    rows->MoveFirst();
    return {catalog::AsInteger(rows->Field("overrideStart")).value_or(-1),
            catalog::AsInteger(rows->Field("overrideEnd")).value_or(-1)};
  }

  // Runs `step` at every yield of a transfer (the window handles its events at
  // every pass with the zero timing) until it returns true.
  void DuringTransfer(std::function<bool()> step) {
    auto* timer = new QTimer(window.get());
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, step] {
      if (step()) timer->stop();
    });
    timer->start();
  }

  kestrel::testing::TempDir dir;
  forge::InstallationWriter writer;
  platform::PathMapper paths;
  kestrel::testing::FakeHost host;
  TestDialogs dialogs;
  YieldTiming timing{std::chrono::microseconds(0), std::chrono::microseconds(0)};
  std::unique_ptr<MainWindow> window;
};

}  // namespace kestrel::ui::testing

// QString in gtest's messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
