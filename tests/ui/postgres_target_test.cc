// "Select PostgreSQL...": the dialog and its connection test, an Update into a
// schema of a real server (support/postgres_server.h), the schema's lock
// against a second window, and the password kept out of everything shown.
#include <unistd.h>

#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QTreeWidget>

#include "platform/settings.h"
#include "targets/postgres/pg_connection.h"
#include "support/postgres_server.h"
#include "ui/postgres_dialog.h"
#include "window_fixture.h"

namespace kestrel::ui::testing {
namespace {

using ::kestrel::testing::PostgresServer;
using ::kestrel::testing::SharedPostgresServer;

class PostgresTargetTest : public WindowTest {
 protected:
  // The shared server (a test fails, never skips, when it cannot start), its
  // role reader allowed to make schemas.
  PostgresServer& Server() {
    PostgresServer& server = SharedPostgresServer();
    server.Execute("GRANT CREATE ON DATABASE kestrel_test TO reader");
    return server;
  }

  // Role reader over TCP with its password, into `schema`.
  PostgresChoice Reader(const std::string& schema, const std::string& password) {
    PostgresChoice choice;
    choice.host = QStringLiteral("127.0.0.1");
    choice.port = QString::number(Server().port());
    choice.database = QStringLiteral("kestrel_test");
    choice.user = QStringLiteral("reader");
    choice.schema = QString::fromStdString(schema);
    choice.password = QString::fromStdString(password);
    return choice;
  }

  std::string Shown(const std::string& schema) {
    return "postgresql://reader@127.0.0.1:" + std::to_string(Server().port()) + "/kestrel_test (schema " + schema + ")";
  }

  // "Select PostgreSQL..." in `in`, answered with `choice`.
  static void SelectPostgres(MainWindow& in, TestDialogs& answering, const PostgresChoice& choice) {
    answering.postgres_answer = choice;
    ASSERT_TRUE(in.select_postgres_item()->isEnabled());
    in.select_postgres_item()->trigger();
  }

  // Every text the window has shown: its messages, the status and the target box.
  static std::string Shown(const MainWindow& in, const TestDialogs& answering) {
    std::string all = in.status_text()->text().toStdString() + "\n" + in.target_text()->text().toStdString();
    for (const auto& m : answering.messages) all += "\n" + m.title.toStdString() + "\n" + m.text.toStdString();
    return all;
  }

  std::int64_t RowCount(const std::string& schema, const std::string& table) {
    auto rows = Server().Query("SELECT count(*) FROM " + postgres::QuoteName(schema) + "." + postgres::QuoteName(table));
    return std::stoll(rows.at(0).at(0).value_or("-1"));
  }
};

TEST_F(PostgresTargetTest, TestConnectionSaysWhetherItWorkedAndNeverShowsThePassword) {
  PostgresServer& server = Server();
  struct Case {
    std::string password;
    std::string expected;  // in the result
  };
  const std::vector<Case> cases = {
      {server.password(), "Connected to postgresql://reader@127.0.0.1:" + std::to_string(server.port()) + "/kestrel_test"},
      {server.password() + "x-wrong", "password authentication failed for user \"reader\""},
      {"", "password"},  // none given, no ~/.pgpass: the server asks for one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    PostgresDialog dialog(Reader("kestrel", c.password));
    EXPECT_EQ(dialog.schema()->text(), QStringLiteral("kestrel"));
    EXPECT_EQ(dialog.password()->echoMode(), QLineEdit::Password);
    QTest::mouseClick(dialog.test_button(), Qt::LeftButton);
    const std::string result = dialog.test_result()->text().toStdString();
    EXPECT_NE(result.find(c.expected), std::string::npos) << result;
    if (!c.password.empty()) {
      EXPECT_EQ(result.find(c.password), std::string::npos) << result;
    }
    if (c.password != server.password()) {
      EXPECT_EQ(result.find("Connected"), std::string::npos) << result;
    }
  }

  // Refused before connecting: a port that is none, a schema name too long.
  PostgresChoice bad_port = Reader("kestrel", server.password());
  bad_port.port = QStringLiteral("54x");
  EXPECT_NE(TestPostgresConnection(bad_port).find("not a port number"), std::string::npos);
  PostgresDialog dialog(Reader(std::string(60, 's'), server.password()));
  dialog.show();
  QTest::mouseClick(dialog.ok_button(), Qt::LeftButton);
  EXPECT_TRUE(dialog.isVisible()) << "OK kept the dialog open on a schema name that cannot be used";
  EXPECT_FALSE(dialog.test_result()->text().isEmpty());
}

TEST_F(PostgresTargetTest, UpdateFillsTheSchemaWithTheResultsListsFiguresAndThePasswordShowsNowhere) {
  PostgresServer& server = Server();
  const std::string schema = "window_export";
  const std::string settings_before = Bytes(platform::DefaultSettingsFile());
  Open();
  EXPECT_EQ(window->select_postgres_item()->text(), QStringLiteral("Select &PostgreSQL..."));
  SelectPostgres(*window, dialogs, Reader(schema, server.password()));
  ASSERT_TRUE(window->controller()->has_target()) << Shown(*window, dialogs);
  EXPECT_EQ(window->target_text()->text().toStdString(), Shown(schema));
  EXPECT_EQ(server.Query("SELECT count(*) FROM pg_namespace WHERE nspname = 'window_export_partial'").at(0).at(0), "1");

  for (int box : {kCustomerBox, kLedgerBox, kBrokenBox, kPricesBox}) ClickBox(box);
  Click(Action::kUpdate);
  ASSERT_TRUE(window->controller()->target_replaced()) << Shown(*window, dialogs);

  // The tables of the schema hold what the results list says was written.
  const QTreeWidget* list = window->results_list();
  ASSERT_EQ(list->topLevelItemCount(), 4);
  for (int i = 0; i < list->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = list->topLevelItem(i);
    const std::string table = row->text(kResultTable).toStdString();
    SCOPED_TRACE(table);
    EXPECT_EQ(row->text(kResultWritten).toLongLong(), RowCount(schema, table));
  }
  EXPECT_EQ(RowCount(schema, "CUSTOMER"), kCustomers);
  EXPECT_GT(RowCount(schema, "GLMAST"), 0);
  // The export table names the same figures.
  auto exported = server.Query("SELECT table_name, rows_written FROM " + postgres::QuoteName(schema) +
                               ".kestrel_export ORDER BY 1");
  EXPECT_EQ(exported.size(), 4u);
  for (const auto& row : exported) EXPECT_EQ(std::stoll(row.at(1).value_or("-1")), RowCount(schema, *row.at(0)));

  const std::string password = server.password();
  EXPECT_EQ(Shown(*window, dialogs).find(password), std::string::npos);
  EXPECT_EQ(Bytes(platform::DefaultSettingsFile()), settings_before);
  // The dialog opens on the fields last chosen, without the password.
  SelectPostgres(*window, dialogs, Reader(schema, "x-not-the-password"));
  ASSERT_EQ(dialogs.postgres_seen.size(), 2u);
  EXPECT_EQ(dialogs.postgres_seen[1].user, QStringLiteral("reader"));
  EXPECT_EQ(dialogs.postgres_seen[1].schema, QString::fromStdString(schema));
  EXPECT_TRUE(dialogs.postgres_seen[1].password.isEmpty());
  EXPECT_EQ(Shown(*window, dialogs).find(password), std::string::npos);
}

TEST_F(PostgresTargetTest, SecondWindowIsRefusedWhileOneHoldsTheSchemaAndAskedBeforeItReplacesAnExport) {
  PostgresServer& server = Server();
  const std::string schema = "window_locked";
  Open();
  SelectPostgres(*window, dialogs, Reader(schema, server.password()));
  ASSERT_TRUE(window->controller()->has_target()) << Shown(*window, dialogs);

  TestDialogs second_dialogs;
  MainWindow second(Services(), &second_dialogs);
  ASSERT_TRUE(second.Load());
  SelectPostgres(second, second_dialogs, Reader(schema, server.password()));
  EXPECT_FALSE(second.controller()->has_target());
  EXPECT_TRUE(second.target_text()->text().isEmpty());
  ASSERT_EQ(second_dialogs.messages.size(), 1u);
  EXPECT_EQ(second_dialogs.messages[0].text.toStdString(),
            "The schema " + schema + " of postgresql://reader@127.0.0.1:" + std::to_string(server.port()) +
                "/kestrel_test is being written by process " + std::to_string(::getpid()));

  // The first window's run ends and lets the schema go; it holds an export now.
  ClickBox(kLedgerBox);
  Click(Action::kUpdate);
  ASSERT_TRUE(window->controller()->target_replaced()) << Shown(*window, dialogs);
  const std::int64_t written = RowCount(schema, "GLMAST");

  for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
    second_dialogs.messages.clear();
    second_dialogs.answer = [answer](const TestDialogs::Shown&) { return answer; };
    SelectPostgres(second, second_dialogs, Reader(schema, server.password()));
    ASSERT_EQ(second_dialogs.messages.size(), 1u);
    EXPECT_NE(second_dialogs.messages[0].text.toStdString().find("holds an export"), std::string::npos);
    EXPECT_EQ(second.controller()->has_target(), answer == QMessageBox::Yes);
    EXPECT_EQ(second.target_text()->text().isEmpty(), answer == QMessageBox::No);
    EXPECT_EQ(second.action_button(Action::kUpdate)->isEnabled(), answer == QMessageBox::Yes);
    EXPECT_EQ(RowCount(schema, "GLMAST"), written);  // nothing replaced before Update ends
  }
  EXPECT_EQ(Shown(second, second_dialogs).find(server.password()), std::string::npos);
}

// A table of the schema under a catalog table's name that this program did
// not make: "Select PostgreSQL..." asks before Update replaces it, naming
// it; declined, there is no target and the table is as it was; accepted,
// Update replaces it.
TEST_F(PostgresTargetTest, AskedBeforeItReplacesATableItDidNotMake) {
  PostgresServer& server = Server();
  const std::string schema = "window_foreign";
  server.Execute("CREATE SCHEMA " + schema + " AUTHORIZATION reader; SET ROLE reader; CREATE TABLE " + schema +
                 ".\"CUSTOMER\" (x integer); INSERT INTO " + schema + ".\"CUSTOMER\" VALUES (1)");
  Open();
  for (QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
    SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
    dialogs.messages.clear();
    dialogs.answer = [answer](const TestDialogs::Shown&) { return answer; };
    SelectPostgres(*window, dialogs, Reader(schema, server.password()));
    ASSERT_EQ(dialogs.messages.size(), 1u) << Shown(*window, dialogs);
    EXPECT_NE(dialogs.messages[0].text.toStdString().find("holds tables that this program did not make: CUSTOMER. "
                                                          "Replace them when Update ends?"),
              std::string::npos)
        << Shown(*window, dialogs);
    EXPECT_EQ(window->controller()->has_target(), answer == QMessageBox::Yes);
    EXPECT_EQ(RowCount(schema, "CUSTOMER"), 1);  // nothing replaced before Update ends
  }
  ClickBox(kCustomerBox);
  Click(Action::kUpdate);
  ASSERT_TRUE(window->controller()->target_replaced()) << Shown(*window, dialogs);
  EXPECT_EQ(RowCount(schema, "CUSTOMER"), kCustomers);
}

// The connections of the run lost in the middle of Update: the run ends, the
// status says the target failed and nothing was replaced, the window leaves
// its transfer, and after "Select PostgreSQL..." Update runs again into the
// same schema.
TEST_F(PostgresTargetTest, ALostConnectionEndsTheUpdateAndAnotherCanRun) {
  PostgresServer& server = Server();
  const std::string schema = "window_lost";
  Open();
  SelectPostgres(*window, dialogs, Reader(schema, server.password()));
  ASSERT_TRUE(window->controller()->has_target()) << Shown(*window, dialogs);
  ClickBox(kCustomerBox);
  ClickBox(kLedgerBox);
  bool lost = false;
  DuringTransfer([&] {
    server.Execute("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = "
                   "'kestrel-explorer process " + std::to_string(::getpid()) + "'");
    lost = true;
    return true;
  });
  Click(Action::kUpdate);
  ASSERT_TRUE(lost);
  EXPECT_FALSE(window->controller()->transferring());
  EXPECT_FALSE(window->controller()->target_replaced());
  ASSERT_TRUE(window->controller()->target_failure());
  EXPECT_TRUE(window->status_text()->text().startsWith("The target failed")) << Shown(*window, dialogs);
  EXPECT_NE(window->status_text()->text().toStdString().find("Nothing was replaced"), std::string::npos);
  EXPECT_TRUE(window->action_button(Action::kSelectDb)->isEnabled());
  EXPECT_TRUE(server.Query("SELECT 1 FROM pg_tables WHERE schemaname = '" + schema + "'").empty());

  SelectPostgres(*window, dialogs, Reader(schema, server.password()));
  ASSERT_TRUE(window->controller()->has_target()) << Shown(*window, dialogs);
  ClickBox(kCustomerBox);
  Click(Action::kUpdate);
  ASSERT_TRUE(window->controller()->target_replaced()) << Shown(*window, dialogs);
  EXPECT_EQ(RowCount(schema, "CUSTOMER"), kCustomers);
  EXPECT_EQ(Shown(*window, dialogs).find(server.password()), std::string::npos);
}

}  // namespace
}  // namespace kestrel::ui::testing
