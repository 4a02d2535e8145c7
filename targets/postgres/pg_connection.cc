/*
 * Carries SQL and COPY data to a PostgreSQL server through libpq and turns what fails into
 * PgError. Free functions check, show and quote the text that goes into addresses and statements.
 * Connection's statement methods hand a failed result to Fail, which throws with the SQLSTATE from
 * which ErrorKind picks the kind. A COPY runs as BeginCopy, any number of PutCopyData calls, then
 * EndCopy or AbortCopy, with in_copy_ telling whether one is open.
 */
#include "targets/postgres/pg_connection.h"

#include <unistd.h>

#include <cstring>

namespace kestrel::postgres {

namespace {

// Query holds its result through this, so an exception while the rows are copied still frees it.
struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

std::string Trimmed(const char* text) {
  std::string s = text ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Owns the array that PQconninfoParse returns, so a pointer from Value is valid only as long as
// this object. Value gives null both for an unknown keyword and for one without a value.
struct Options {
  PQconninfoOption* options = nullptr;
  ~Options() {
    if (options) PQconninfoFree(options);
  }
  const char* Value(const char* keyword) const {
    for (PQconninfoOption* o = options; o && o->keyword; ++o) {
      if (std::strcmp(o->keyword, keyword) == 0) return o->val;
    }
    return nullptr;
  }
};

}  // namespace

exporter::TargetError::Kind ErrorKind(std::string_view sqlstate, bool connection_lost) {
  using Kind = exporter::TargetError::Kind;
  const std::string_view class_of = sqlstate.substr(0, 2);
  // A lost connection outweighs the SQLSTATE: "42P01" with connection_lost set is kConnection, not
  // kSchema. The 57P codes are compared whole because 57014, of the same class, is kBusy. An empty
  // SQLSTATE without a lost connection falls through to kInputOutput.
  if (connection_lost || class_of == "08" || sqlstate == "57P01" || sqlstate == "57P02" || sqlstate == "57P03") {
    return Kind::kConnection;
  }
  if (sqlstate == "55P03" || sqlstate == "40P01" || sqlstate == "57014") return Kind::kBusy;
  if (class_of == "42") return Kind::kSchema;
  return Kind::kInputOutput;  // class 53, class 58, and the rest
}

std::string ProcessApplicationName() { return std::string(kApplicationPrefix) + std::to_string(::getpid()); }

bool IsPostgresAddress(std::string_view target) {
  return target.rfind("postgresql://", 0) == 0 || target.rfind("postgres://", 0) == 0;
}

std::string CheckTargetAddress(const std::string& address) {
  Options parsed;
  char* error = nullptr;
  parsed.options = PQconninfoParse(address.c_str(), &error);
  if (!parsed.options) {
    std::string why = error ? Trimmed(error) : "out of memory";
    if (error) PQfreemem(error);
    return "the PostgreSQL address cannot be read: " + why;
  }
  // The parse fills in only what the address itself says, so a password from PGPASSWORD or
  // ~/.pgpass is not seen here and does not cause a refusal.
  const char* password = parsed.Value("password");
  if (password && *password) {
    return "the PostgreSQL address holds a password; give it in ~/.pgpass (or the file PGPASSFILE names) or in "
           "PGPASSWORD instead, so that it shows in no process list, history or message";
  }
  return "";
}

std::string ShownAddress(const std::string& address) {
  Options parsed;
  parsed.options = PQconninfoParse(address.c_str(), nullptr);
  // The text of an unreadable address is not repeated, since it could hold a password.
  if (!parsed.options) return "postgresql://";
  auto part = [&](const char* keyword) {
    const char* v = parsed.Value(keyword);
    return std::string(v ? v : "");
  };
  std::string shown = "postgresql://";
  // An absent user or port drops out with its separator, but the slash stays: "host=db
  // dbname=sales" shows as db/sales after the scheme.
  if (!part("user").empty()) shown += part("user") + "@";
  shown += part("host");
  if (!part("port").empty()) shown += ":" + part("port");
  shown += "/" + part("dbname");
  return shown;
}

// For example, a"b becomes "a""b".
std::string QuoteName(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string QualifiedName(std::string_view schema, std::string_view name) {
  return QuoteName(schema) + "." + QuoteName(name);
}

std::string QuoteText(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// Gives {} for no items, and {"a\"b","c"} for a"b and c. As each item is quoted, an empty one, one
// with a comma or the word NULL stays plain text.
std::string TextArray(const std::vector<std::string>& items) {
  std::string out = "{";
  for (const std::string& item : items) {
    // Before the first item `out` holds just the opening brace, so a size above 1 means an item
    // precedes.
    if (out.size() > 1) out += ',';
    out += '"';
    for (char c : item) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "}";
}

Connection::Connection(const std::string& address, const std::string& application_name,
                       const std::optional<std::string>& password) {
  // libpq stops at the first null keyword, so the fourth slot ends the list unless a password
  // fills it; the fifth ends it then. Entries after dbname override the same settings in the
  // address.
  const char* keywords[] = {"dbname", "application_name", "client_encoding", nullptr, nullptr};
  const char* values[] = {address.c_str(), application_name.c_str(), "UTF8", nullptr, nullptr};
  if (password) {
    keywords[3] = "password";
    values[3] = password->c_str();
  }
  // expand_dbname: the first value is the whole address.
  conn_ = PQconnectdbParams(keywords, values, 1);
  if (!conn_) throw PgError("", "could not connect to " + ShownAddress(address) + ": out of memory");
  if (PQstatus(conn_) != CONNECTION_OK) {
    // The reason is copied before PQfinish frees it with the connection. The handle must be
    // finished here, because no destructor runs for an object whose constructor throws.
    std::string why = Trimmed(PQerrorMessage(conn_));
    PQfinish(conn_);
    conn_ = nullptr;
    throw PgError("08001", "could not connect to " + ShownAddress(address) + ": " + why);
  }
  // The server's notices ("table ... does not exist, skipping") are not for
  // the person running the export.
  PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

Connection::~Connection() {
  if (conn_) PQfinish(conn_);
}

// Takes over `result`: its texts are copied, then it is cleared, so callers must not use or clear
// it afterwards.
void Connection::Fail(PGresult* result, const std::string& what) {
  // No result at all: libpq could not even send (the connection is gone).
  const bool lost = !result || PQstatus(conn_) == CONNECTION_BAD;
  std::string sqlstate;
  std::string message;
  if (result) {
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    if (state) sqlstate = state;
    message = Trimmed(PQresultErrorMessage(result));
  }
  if (message.empty()) message = Trimmed(PQerrorMessage(conn_));
  if (result) PQclear(result);
  // libpq's text starts "ERROR:  "; the rest is the server's sentence.
  if (message.rfind("ERROR:  ", 0) == 0) message = message.substr(8);
  throw PgError(sqlstate, what.empty() ? message : what + ": " + message, lost);
}

void Connection::Execute(const std::string& sql) {
  PGresult* result = PQexec(conn_, sql.c_str());
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(result, "");
  PQclear(result);
}

void Connection::ExecuteInTransaction(const std::string& sql) {
  try {
    // After a failing statement the server skips the rest of the string, COMMIT included, and the
    // transaction stays open in a failed state until the ROLLBACK below.
    Execute("BEGIN;\n" + sql + ";\nCOMMIT;");
  } catch (...) {
    RollbackQuietly();
    throw;
  }
}

Rows Connection::Query(const std::string& sql, const std::vector<std::optional<std::string>>& parameters) {
  std::vector<const char*> values;
  values.reserve(parameters.size());
  // These pointers borrow from `parameters`, which outlives the call; a null pointer passes SQL
  // NULL.
  for (const auto& p : parameters) values.push_back(p ? p->c_str() : nullptr);
  PGresult* result = PQexecParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                                  nullptr, nullptr, 0);
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) Fail(result, "");
  // Owned only after the status check: Fail clears the result itself, so owning it earlier would
  // free it twice.
  Result owned(result);
  Rows rows;
  const int n = PQntuples(result), columns = PQnfields(result);
  rows.reserve(static_cast<std::size_t>(n));
  for (int r = 0; r < n; ++r) {
    auto& row = rows.emplace_back();
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c) {
      // Asked separately because PQgetvalue gives an empty string for NULL, which would look like
      // an empty text.
      if (PQgetisnull(result, r, c)) row.emplace_back();
      else row.emplace_back(std::string(PQgetvalue(result, r, c), static_cast<std::size_t>(PQgetlength(result, r, c))));
    }
  }
  return rows;
}

void Connection::BeginCopy(const std::string& copy_statement) {
  PGresult* result = PQexec(conn_, copy_statement.c_str());
  // A statement that succeeds without starting a COPY from the client fails here too, so in_copy_
  // is set only when the server waits for rows.
  if (!result || PQresultStatus(result) != PGRES_COPY_IN) Fail(result, "");
  PQclear(result);
  in_copy_ = true;
}

void Connection::PutCopyData(std::string_view data) {
  if (PQputCopyData(conn_, data.data(), static_cast<int>(data.size())) != 1) {
    // Reset before the throw, so a later AbortCopy does nothing.
    in_copy_ = false;
    Fail(nullptr, "the rows could not be sent");
  }
}

void Connection::EndCopy() {
  // Reset first, so that AbortCopy after a failure here does not end the COPY a second time.
  in_copy_ = false;
  if (PQputCopyEnd(conn_, nullptr) != 1) Fail(nullptr, "the rows could not be sent");
  // The server's verdict on the rows arrives here: a duplicate key, for instance, is thrown from
  // EndCopy.
  PGresult* result = PQgetResult(conn_);
  ExecStatusType status = result ? PQresultStatus(result) : PGRES_FATAL_ERROR;
  if (status != PGRES_COMMAND_OK) {
    // Take the rest of the results, so the connection is ready again.
    while (PGresult* more = PQgetResult(conn_)) PQclear(more);
    Fail(result, "");
  }
  // libpq counts the command as finished only when PQgetResult gives null; until then idle() would
  // be false.
  PQclear(result);
  while (PGresult* more = PQgetResult(conn_)) PQclear(more);
}

void Connection::AbortCopy(const std::string& why) {
  if (!in_copy_) return;
  in_copy_ = false;
  // A non-null message makes the server fail the COPY, so its rows are not kept. The error result
  // this brings is expected and dropped; a transaction open around the COPY still needs a
  // rollback.
  PQputCopyEnd(conn_, why.c_str());
  while (PGresult* result = PQgetResult(conn_)) PQclear(result);
}

void Connection::RollbackQuietly() {
  try {
    // Without an open transaction the server answers ROLLBACK with a warning, not an error.
    Execute("ROLLBACK");
  } catch (const std::exception&) {
  }
}

bool Connection::idle() const {
  // A failed transaction awaiting its rollback and a COPY in progress have other states than
  // PQTRANS_IDLE, so both give false.
  return PQstatus(conn_) == CONNECTION_OK && PQtransactionStatus(conn_) == PQTRANS_IDLE;
}

std::string Connection::Parameter(const char* name) const {
  // Answered from what libpq keeps of the server's reports, without a query; a name it does not
  // know gives "".
  const char* value = PQparameterStatus(conn_, name);
  return value ? value : "";
}

int Connection::backend_pid() const { return PQbackendPID(conn_); }

}  // namespace kestrel::postgres
