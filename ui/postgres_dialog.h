// "Select PostgreSQL...": the server, database, user and schema of a
// PostgreSQL target, and its password, asked every time and kept only in
// memory for as long as the target is open (never in the settings, the
// address or a message). "Test connection" connects and says whether it
// worked.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrel::ui {

struct PostgresChoice {
  QString host;      // a name, an address or the folder of a unix socket; empty: libpq's default
  QString port;      // empty: libpq's default
  QString database;
  QString user;
  QString schema = QStringLiteral("kestrel");
  QString password;  // empty: none given (~/.pgpass or PGPASSWORD may still apply)
};

// The libpq address of `choice` (postgresql://USER@HOST:PORT/DATABASE, each
// part percent-encoded), without the password.
std::string PostgresAddress(const PostgresChoice& choice);
std::optional<std::string> PostgresPassword(const PostgresChoice& choice);

// Why `choice` cannot be used before connecting ("" when it can): the
// address libpq cannot read, a schema name that cannot be used.
std::string CheckPostgresChoice(const PostgresChoice& choice);

// Connects to the server of `choice` and closes the connection: "" when it
// worked, else the reason (libpq's and the server's, never the password).
std::string TestPostgresConnection(const PostgresChoice& choice);

class PostgresDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PostgresDialog(const PostgresChoice& initial, QWidget* parent = nullptr);

  PostgresChoice choice() const;

  QLineEdit* host() const { return host_; }
  QLineEdit* port() const { return port_; }
  QLineEdit* database() const { return database_; }
  QLineEdit* user() const { return user_; }
  QLineEdit* schema() const { return schema_; }
  QLineEdit* password() const { return password_; }
  QPushButton* test_button() const { return test_; }
  QPushButton* ok_button() const { return ok_; }
  // What "Test connection" found.
  QLabel* test_result() const { return result_; }

  void accept() override;

 private:
  void TestConnection();

  QLineEdit* host_ = nullptr;
  QLineEdit* port_ = nullptr;
  QLineEdit* database_ = nullptr;
  QLineEdit* user_ = nullptr;
  QLineEdit* schema_ = nullptr;
  QLineEdit* password_ = nullptr;
  QPushButton* test_ = nullptr;
  QPushButton* ok_ = nullptr;
  QLabel* result_ = nullptr;
};

}  // namespace kestrel::ui
