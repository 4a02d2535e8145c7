/*
 * Collects the server, database, user, schema and password of a PostgreSQL target and turns them
 * into a libpq address. The dialog reads its fields into one PostgresChoice, which the free
 * functions check, encode and connect with, so they also work without a window. The password
 * travels beside the address, never in it. Both the connection test and OK go through the same
 * check first, and an empty string means success throughout.
 */
#include "ui/postgres_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "targets/postgres/pg_connection.h"
#include "targets/postgres/pg_target.h"

namespace kestrel::ui {

namespace {

// Encodes everything but letters, digits and "-._~", so a part cannot be taken for a separator:
// the socket folder /var/run becomes %2Fvar%2Frun.
std::string Encoded(const QString& part) { return QUrl::toPercentEncoding(part.trimmed()).toStdString(); }

}  // namespace

std::string PostgresAddress(const PostgresChoice& choice) {
  std::string address = "postgresql://";
  if (!choice.user.trimmed().isEmpty()) address += Encoded(choice.user) + "@";
  address += Encoded(choice.host);
  if (!choice.port.trimmed().isEmpty()) address += ":" + Encoded(choice.port);
  return address + "/" + Encoded(choice.database);
}

// Not trimmed, unlike the other fields, since spaces can belong to a password. An empty one counts
// as not given.
std::optional<std::string> PostgresPassword(const PostgresChoice& choice) {
  if (choice.password.isEmpty()) return std::nullopt;
  return choice.password.toStdString();
}

std::string CheckPostgresChoice(const PostgresChoice& choice) {
  const QString port = choice.port.trimmed();
  bool number = true;
  const int value = port.toInt(&number);
  // toInt also fails on an empty port, so emptiness is tested first; "0", "65536" and "abc" are
  // refused.
  if (!port.isEmpty() && (!number || value < 1 || value > 65535)) {
    return "The port " + port.toStdString() + " is not a port number (1 to 65535)";
  }
  // Replaces the first four characters of the reason with "The ", so the reason has to begin with
  // a four-character lead such as "the "; substr throws on one shorter than that.
  if (std::string why = postgres::CheckTargetAddress(PostgresAddress(choice)); !why.empty()) return "The " + why.substr(4);
  return postgres::CheckSchemaName(choice.schema.trimmed().toStdString());
}

std::string TestPostgresConnection(const PostgresChoice& choice) {
  if (std::string why = CheckPostgresChoice(choice); !why.empty()) return why;
  try {
    // Lives only to the end of the try block, whose exit destroys it. Errors other than PgError
    // pass to the caller.
    postgres::Connection connection(PostgresAddress(choice), "kestrel-explorer connection test", PostgresPassword(choice));
  } catch (const postgres::PgError& e) {
    return e.what();
  }
  return "";
}

PostgresDialog::PostgresDialog(const PostgresChoice& initial, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("fPostgres"));
  setWindowTitle(QStringLiteral("Select PostgreSQL"));
  auto field = [this](const QString& name, const QString& text, const QString& tip) {
    auto* edit = new QLineEdit(text, this);
    edit->setObjectName(name);
    edit->setToolTip(tip);
    return edit;
  };
  host_ = field(QStringLiteral("txtHost"), initial.host,
                QStringLiteral("The server's name or address, or the folder of its unix socket; empty: libpq's default"));
  port_ = field(QStringLiteral("txtPort"), initial.port, QStringLiteral("Empty: 5432, or PGPORT"));
  database_ = field(QStringLiteral("txtDatabase"), initial.database,
                    QStringLiteral("The database; its text must be UTF-8, and the user needs CREATE on it"));
  user_ = field(QStringLiteral("txtUser"), initial.user, QStringLiteral("Empty: the login name, or PGUSER"));
  schema_ = field(QStringLiteral("txtSchema"), initial.schema.isEmpty() ? QStringLiteral("kestrel") : initial.schema,
                  QStringLiteral("The schema whose tables the export replaces"));
  password_ = field(QStringLiteral("txtPassword"), initial.password,
                    QStringLiteral("Asked every time and kept nowhere; empty: ~/.pgpass or PGPASSWORD"));
  password_->setEchoMode(QLineEdit::Password);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("&Host"), host_);
  form->addRow(QStringLiteral("&Port"), port_);
  form->addRow(QStringLiteral("&Database"), database_);
  form->addRow(QStringLiteral("&User"), user_);
  form->addRow(QStringLiteral("&Schema"), schema_);
  form->addRow(QStringLiteral("Pass&word"), password_);

  result_ = new QLabel(this);
  result_->setObjectName(QStringLiteral("lblTestResult"));
  // The label shows text from the server and the fields, which must not be read as rich text.
  result_->setTextFormat(Qt::PlainText);
  result_->setWordWrap(true);
  result_->setTextInteractionFlags(Qt::TextSelectableByMouse);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  ok_ = buttons->button(QDialogButtonBox::Ok);
  // ActionRole emits neither accepted nor rejected, so a test leaves the dialog open.
  test_ = buttons->addButton(QStringLiteral("&Test connection"), QDialogButtonBox::ActionRole);
  test_->setObjectName(QStringLiteral("btnTestConnection"));
  connect(test_, &QPushButton::clicked, this, [this] { TestConnection(); });
  connect(buttons, &QDialogButtonBox::accepted, this, &PostgresDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(result_);
  layout->addWidget(buttons);
  setMinimumWidth(460);
}

PostgresChoice PostgresDialog::choice() const {
  PostgresChoice c;
  c.host = host_->text().trimmed();
  c.port = port_->text().trimmed();
  c.database = database_->text().trimmed();
  c.user = user_->text().trimmed();
  c.schema = schema_->text().trimmed();
  c.password = password_->text();
  return c;
}

void PostgresDialog::TestConnection() {
  result_->setText(QStringLiteral("Connecting..."));
  // The connection attempt blocks the event loop, so the text is painted at once; a mere update
  // would wait until the attempt is over.
  result_->repaint();
  const PostgresChoice c = choice();
  const std::string why = TestPostgresConnection(c);
  if (why.empty()) {
    result_->setText(QStringLiteral("Connected to %1.")
                         .arg(QString::fromStdString(postgres::ShownAddress(PostgresAddress(c)))));
  } else {
    result_->setText(QString::fromStdString(why));  // "could not connect to ...: " and the server's reason
  }
}

void PostgresDialog::accept() {
  // Nothing is connected here: OK hands the choice to the window.
  if (std::string why = CheckPostgresChoice(choice()); !why.empty()) {
    // Returning without QDialog::accept keeps the dialog open with its fields intact, so the user
    // can correct them.
    result_->setText(QString::fromStdString(why));
    return;
  }
  QDialog::accept();
}

}  // namespace kestrel::ui
