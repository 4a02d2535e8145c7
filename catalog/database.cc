/*
 * Wraps SQLite connections, prepared statements and in-memory row sets, and turns engine failures
 * into DatabaseError. A Database comes from one of its static functions, owns the connection and
 * hands out Statements that run on it. A RecordSet copies the rows of such a Statement, each with
 * its rowid, and then moves a cursor over that copy. Choosing an index reads the table again in
 * index order, and Seek needs that step first. Changes go through Edit, SetField and Update, in
 * that order, and reach the table by rowid.
 */
#include "catalog/database.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/text_compare.h"

namespace kestrel::catalog {

namespace {

// SQLite keeps only the message of the connection's latest call, so this must run before another
// call on `db` replaces it. Without a connection the general text for the code is used.
[[noreturn]] void Fail(sqlite3* db, int code) {
  throw DatabaseError(code, db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
}

}  // namespace

// The value must be whole in its own form: the real 3.0 gives 3, but the text "3.0" gives nothing,
// because parsing stops at the point. Blanks and tabs around a text are skipped, so " 42 " gives
// 42.
std::optional<std::int64_t> AsInteger(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return *i;
  if (const auto* d = std::get_if<double>(&v)) {
    // The bound lies just under 2^63 (about 9.223e18). A larger double would make the cast
    // undefined, and infinities and NaN are turned away first.
    if (std::isfinite(*d) && std::nearbyint(*d) == *d && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(*d);
    return std::nullopt;
  }
  if (const auto* s = std::get_if<std::string>(&v)) {
    std::size_t b = s->find_first_not_of(" \t");
    if (b == std::string::npos) return std::nullopt;
    std::size_t e = s->find_last_not_of(" \t") + 1;
    std::int64_t out = 0;
    auto [ptr, ec] = std::from_chars(s->data() + b, s->data() + e, out);
    // Parsing must reach the end of the trimmed text, so "12x" is no number. A text too large for
    // 64 bits sets `ec` and also gives nothing.
    if (ec == std::errc() && ptr == s->data() + e) return out;
  }
  return std::nullopt;
}

// Large whole numbers can lose digits here, since a double holds integers exactly only up to 2^53.
std::optional<double> AsNumber(const Value& v) {
  if (const auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  if (const auto* s = std::get_if<std::string>(&v)) {
    std::size_t b = s->find_first_not_of(" \t");
    if (b == std::string::npos) return std::nullopt;
    std::size_t e = s->find_last_not_of(" \t") + 1;
    double out = 0;
    auto [ptr, ec] = std::from_chars(s->data() + b, s->data() + e, out);
    if (ec == std::errc() && ptr == s->data() + e) return out;
  }
  return std::nullopt;
}

std::string AsText(const Value& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  if (const auto* i = std::get_if<std::int64_t>(&v)) return std::to_string(*i);
  if (const auto* d = std::get_if<double>(&v)) {
    char buffer[64];
    // Without a precision, to_chars writes the shortest text that reads back as the same double:
    // 0.1 gives "0.1" and 3.0 gives "3".
    auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, *d);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string();
  }
  return {};
}

// Goes through AsNumber, so the text "-1" is true, while null and a text that is not numeric, even
// "true", are false.
bool AsBool(const Value& v) {
  if (auto n = AsNumber(v)) return *n != 0;
  return false;
}

// what() gets both parts, as in "No current record. (3021)". The base class is built first, so
// `description` is still whole there and is moved only afterwards.
DatabaseError::DatabaseError(int number, std::string description)
    : std::runtime_error(description + " (" + std::to_string(number) + ")"),
      number_(number),
      description_(std::move(description)) {}

// Doubling the quote keeps a name in one piece: a"b becomes "a""b".
std::string QuoteIdentifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string IndexObjectName(std::string_view table, std::string_view index) {
  return std::string(table) + "." + std::string(index);
}

// ---- Statement ---------------------------------------------------------------

Statement::Statement(sqlite3* db, std::string_view sql) : db_(db) {
  // The length is passed because a string_view need not end in a null character. When compiling
  // fails SQLite leaves stmt_ null, so nothing is left to finalize although the destructor does
  // not run.
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) Fail(db, rc);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

// The source gives up its handle so that the statement is finalized once; finalizing a null handle
// does nothing.
Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

void Statement::Bind(int index, const Value& value) {
  if (const auto* i = std::get_if<std::int64_t>(&value)) {
    BindInt(index, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    BindDouble(index, *d);
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes at once, so `value` may go away right after the
    // call. BindTextStatic saves that copy and leaves the lifetime to the caller.
    int rc = sqlite3_bind_text(stmt_, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK) Fail(db_, rc);
  } else {
    BindNull(index);
  }
}

void Statement::BindNull(int index) {
  if (int rc = sqlite3_bind_null(stmt_, index); rc != SQLITE_OK) Fail(db_, rc);
}
void Statement::BindInt(int index, std::int64_t value) {
  if (int rc = sqlite3_bind_int64(stmt_, index, value); rc != SQLITE_OK) Fail(db_, rc);
}
void Statement::BindDouble(int index, double value) {
  if (int rc = sqlite3_bind_double(stmt_, index, value); rc != SQLITE_OK) Fail(db_, rc);
}
void Statement::BindTextStatic(int index, std::string_view text) {
  int rc = sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_STATIC);
  if (rc != SQLITE_OK) Fail(db_, rc);
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // A reset lets the statement be bound and run again after the failure. SQLite keeps the failed
  // step's message across it, so Fail can still read it.
  sqlite3_reset(stmt_);
  Fail(db_, rc);
}

// After success the statement is not reset, so the caller must call Reset before binding the next
// row; SQLite refuses new bindings on a statement that has been stepped and not reset.
int Statement::StepForInsert() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_DONE) return SQLITE_OK;
  // Connections opened here report extended codes, whose low byte is the primary one: 2067 (a
  // unique constraint) & 0xFF is 19, SQLITE_CONSTRAINT. The caller still gets the full code.
  int primary = rc & 0xFF;
  // A constraint, or a value that a rowid key cannot hold.
  static_assert(kDatatypeMismatch == SQLITE_MISMATCH);
  const bool refused = primary == SQLITE_CONSTRAINT || primary == SQLITE_MISMATCH;
  // Copied now because the text belongs to the connection and later calls overwrite it.
  if (refused) refusal_ = sqlite3_errmsg(db_);
  sqlite3_reset(stmt_);
  if (refused) return rc;
  Fail(db_, rc);
}

void Statement::Reset() { sqlite3_reset(stmt_); }
// Reset keeps the bound values; this sets them all to NULL, so a parameter not bound for the next
// row does not repeat the last one.
void Statement::ClearBindings() { sqlite3_clear_bindings(stmt_); }
int Statement::ColumnCount() const { return sqlite3_column_count(stmt_); }
std::string Statement::ColumnName(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? name : "";
}

Value Statement::Column(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt_, index);
    case SQLITE_NULL:
      return std::monostate{};
    default: {
      // Text must be fetched before its size: the fetch may convert the value to UTF-8, and the
      // byte count then belongs to the converted text. Taking the size also keeps null characters
      // inside a text.
      const unsigned char* text = sqlite3_column_text(stmt_, index);
      int size = sqlite3_column_bytes(stmt_, index);
      return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    }
  }
}

// ---- Database ------------------------------------------------------------------

std::string ColumnTypeSql(ColumnType type, std::optional<int> size) {
  switch (type) {
    case ColumnType::kText:
      return size ? "TEXT(" + std::to_string(*size) + ")" : "TEXT";
    case ColumnType::kMemo:
      return "TEXT";
    case ColumnType::kDate:
      // SQLite gives the type name DATE numeric affinity, so a text that looks like a number is
      // stored as a number, while other date texts stay text.
      return "DATE";
    case ColumnType::kLong:
      // The name must be exactly INTEGER: SQLite makes no other type name a rowid key, and
      // IsRowidKey and RowidKeyColumn both build on that.
      return "INTEGER";
    case ColumnType::kSingle:
    case ColumnType::kCurrency:
      // Whole numbers stored in a REAL column come back as doubles, so Column returns 5.0 for a
      // stored 5.
      return "REAL";
  }
  return "TEXT";
}

namespace {

sqlite3* OpenConnection(const std::string& name, int flags, const std::string& shown) {
  sqlite3* db = nullptr;
  // One thread uses a connection: its mutex would only cost time.
  int rc = sqlite3_open_v2(name.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // A failed open usually still yields a handle that has to be closed. The message is copied
    // before that, as it belongs to the handle.
    sqlite3_close(db);
    throw DatabaseError(rc, message + ": " + shown);
  }
  sqlite3_extended_result_codes(db, 1);
  return db;
}

}  // namespace

std::unique_ptr<Database> Database::Open(const std::filesystem::path& path) { return OpenFile(path, false); }

std::unique_ptr<Database> Database::OpenReadOnly(const std::filesystem::path& path) { return OpenFile(path, true); }

std::unique_ptr<Database> Database::OpenFile(const std::filesystem::path& path, bool read_only) {
  std::error_code ec;
  // With the error code argument a missing path, a directory or an unreadable parent gives false
  // instead of a filesystem exception, so callers see DatabaseError only.
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw DatabaseError(SQLITE_CANTOPEN, "Could not find file '" + path.string() + "'.");
  }
  // Read only, a file is opened as immutable: SQLite then takes no lock and
  // makes no -shm or -wal file beside it, so only read access is needed and
  // nothing is ever written next to it.
  std::string name = path.string();
  // SQLITE_OPEN_CREATE is left out, so a file that vanishes after the check above is an error and
  // not a new empty database.
  int flags = SQLITE_OPEN_READWRITE;
  if (read_only) {
    std::string uri = "file:";
    for (char c : std::filesystem::absolute(path, ec).string()) {
      // In a URI these characters start an escape, the query or the fragment. "a#b.db" becomes
      // "a%23b.db"; unescaped, the path would end at "a".
      if (c == '%' || c == '?' || c == '#') {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
        uri += hex;
      } else {
        uri += c;
      }
    }
    name = uri + "?mode=ro&immutable=1";
    flags = SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
  }
  sqlite3* db = OpenConnection(name, flags, path.string());
  // Waits up to five seconds for another connection's lock before reporting busy. It is set before
  // the schema read below, so that read waits too.
  sqlite3_busy_timeout(db, 5000);
  // From here the Database owns the handle, so an error in the next step closes it through the
  // destructor.
  std::unique_ptr<Database> out(new Database(db, path));
  // Reading the schema now turns a file that is not a database into an error here.
  out->Execute("SELECT count(*) FROM sqlite_master");
  return out;
}

std::unique_ptr<Database> Database::CreateInMemory() {
  sqlite3* db = OpenConnection(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MEMORY, "memory");
  std::unique_ptr<Database> out(new Database(db, {}));
  // The encoding can be set only while the database is still empty, so this comes before any
  // table.
  out->Execute("PRAGMA encoding = 'UTF-8'");
  return out;
}

std::unique_ptr<Database> Database::Create(const std::filesystem::path& path) {
  std::error_code ec;
  // The check is needed because SQLITE_OPEN_CREATE would simply open a file that is already there.
  if (std::filesystem::exists(path, ec)) {
    throw DatabaseError(SQLITE_CANTOPEN, "Database already exists: " + path.string());
  }
  sqlite3* db = OpenConnection(path.string(), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, path.string());
  std::unique_ptr<Database> out(new Database(db, path));
  out->Execute("PRAGMA encoding = 'UTF-8'");
  return out;
}

Database::~Database() { Close(); }

// May be called more than once; the destructor calls it too. Afterwards Execute and Prepare throw
// "The database is closed."
void Database::Close() {
  if (!db_) return;
  // An open transaction is committed on closing, not undone; to drop its changes, call Rollback
  // first.
  if (!sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  // The v2 form accepts Statements that are still alive: SQLite frees the connection once the last
  // of them is finalized.
  sqlite3_close_v2(db_);
  db_ = nullptr;
}

void Database::Execute(std::string_view sql) {
  if (!db_) throw DatabaseError(SQLITE_MISUSE, "The database is closed.");
  // sqlite3_exec needs a null-terminated text, which a string_view does not promise.
  std::string text(sql);
  char* error = nullptr;
  int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    // The message was allocated by SQLite, so it is copied and freed before the throw.
    sqlite3_free(error);
    throw DatabaseError(rc, message);
  }
}

Statement Database::Prepare(std::string_view sql) {
  if (!db_) throw DatabaseError(SQLITE_MISUSE, "The database is closed.");
  return Statement(db_, sql);
}

std::unique_ptr<RecordSet> Database::OpenTable(const std::string& table) {
  if (!HasTable(table)) throw DatabaseError(SQLITE_ERROR, "The table '" + table + "' does not exist.");
  // The rowid comes first because RecordSet takes column 0 as the row's identity and counts fields
  // from column 1. Where the key is the rowid, this order is key order.
  Statement select = Prepare("SELECT rowid, * FROM " + QuoteIdentifier(table) + " ORDER BY rowid");
  return std::make_unique<RecordSet>(*this, table, select);
}

std::unique_ptr<RecordSet> Database::OpenSelection(const std::string& table, const std::string& column,
                                                   const Value& value) {
  if (!HasTable(table)) throw DatabaseError(SQLITE_ERROR, "The table '" + table + "' does not exist.");
  Statement select = Prepare("SELECT rowid, * FROM " + QuoteIdentifier(table) + " WHERE " + QuoteIdentifier(column) +
                             " = ?1 COLLATE NOCASE ORDER BY rowid");
  // A null `value` selects nothing, since "=" with NULL is never true in SQL.
  select.Bind(1, value);
  return std::make_unique<RecordSet>(*this, table, select);
}

// Two columns with a mixed key PK give CREATE TABLE "T" ("A" INTEGER NOT NULL, "B" TEXT NOT NULL,
// CONSTRAINT "PK" PRIMARY KEY ("A", "B" DESC)). With a single descending key the constraint
// follows its column instead: "A" INTEGER NOT NULL CONSTRAINT "PK" PRIMARY KEY DESC.
void Database::AppendTableDef(const TableDef& table) {
  // A key of one whole-number column: as a table constraint SQLite makes it
  // the rowid even when descending, as a column constraint only when not.
  // A descending one is declared with its column so that it stays a key of
  // its own, as other keys are.
  const bool key_with_column = table.key && table.key->fields.size() == 1 && table.key->fields[0].descending;
  // Reads table.key without a check, so it may be called only where a key is known to exist.
  auto key_sql = [&] { return "CONSTRAINT " + QuoteIdentifier(table.key->name) + " PRIMARY KEY"; };
  std::string sql = "CREATE TABLE " + QuoteIdentifier(table.name) + " (";
  for (std::size_t i = 0; i < table.fields.size(); ++i) {
    if (i) sql += ", ";
    sql += QuoteIdentifier(table.fields[i].name) + " " + ColumnTypeSql(table.fields[i].type, table.fields[i].size);
    if (table.fields[i].not_null) sql += " NOT NULL";
    if (key_with_column && platform::EqualNoCase(table.fields[i].name, table.key->fields[0].name)) {
      sql += " " + key_sql() + " DESC";
    }
  }
  if (table.key && !key_with_column) {
    sql += std::string(table.fields.empty() ? "" : ", ") + key_sql() + " (";
    for (std::size_t i = 0; i < table.key->fields.size(); ++i) {
      sql += (i ? ", " : "") + QuoteIdentifier(table.key->fields[i].name);
      if (table.key->fields[i].descending) sql += " DESC";
    }
    sql += ")";
  }
  sql += ")";
  Execute(sql);
}

std::optional<std::string> Database::RowidKeyColumn(const std::string& table) {
  // An INTEGER PRIMARY KEY of one column is the rowid, and has no index of
  // its own (origin "pk") as any other key has.
  Statement key = Prepare("SELECT name, type FROM pragma_table_info(?1) WHERE pk > 0");
  key.Bind(1, table);
  std::optional<std::string> column;
  int columns = 0;
  while (key.Step()) {
    ++columns;
    if (platform::EqualNoCase(AsText(key.Column(1)), "INTEGER")) column = AsText(key.Column(0));
  }
  // A key of several columns is never the rowid, even if one of them is INTEGER.
  if (columns != 1) return std::nullopt;
  Statement own_index = Prepare("SELECT count(*) FROM pragma_index_list(?1) WHERE origin = 'pk'");
  own_index.Bind(1, table);
  own_index.Step();
  // Turns away a single text key, and also a descending INTEGER key, which AppendTableDef declares
  // so that it gets its own index.
  if (AsInteger(own_index.Column(0)).value_or(0) != 0) return std::nullopt;
  return column;
}

// Tells from the definition alone what RowidKeyColumn finds in a finished table. kLong is the one
// type that ColumnTypeSql writes as INTEGER.
bool IsRowidKey(const TableDef& table) {
  if (!table.key || table.key->fields.size() != 1 || table.key->fields[0].descending) return false;
  for (const FieldDef& field : table.fields) {
    if (platform::EqualNoCase(field.name, table.key->fields[0].name)) return field.type == ColumnType::kLong;
  }
  return false;
}

// A unique index ByName on Name, descending, becomes CREATE UNIQUE INDEX "T.ByName" ON "T" ("Name"
// DESC). A primary index made here is only a unique index; the real key comes from AppendTableDef.
void Database::AppendIndex(const std::string& table, const IndexDef& index) {
  if (index.fields.empty()) throw DatabaseError(SQLITE_ERROR, "The index '" + index.name + "' has no fields.");
  std::string sql = std::string(index.IsUnique() ? "CREATE UNIQUE INDEX " : "CREATE INDEX ") +
                    QuoteIdentifier(IndexObjectName(table, index.name)) + " ON " + QuoteIdentifier(table) + " (";
  for (std::size_t i = 0; i < index.fields.size(); ++i) {
    if (i) sql += ", ";
    sql += QuoteIdentifier(index.fields[i].name) + (index.fields[i].descending ? " DESC" : "");
  }
  sql += ")";
  // A column that is not in the table must be an error; SQLite would take a
  // quoted unknown name as a text constant.
  std::vector<std::string> columns = ColumnNames(table);
  for (const IndexField& field : index.fields) {
    bool known = std::any_of(columns.begin(), columns.end(),
                             [&](const std::string& c) { return platform::EqualNoCase(c, field.name); });
    if (!known) throw DatabaseError(SQLITE_ERROR, "no such column: " + field.name + " (index " + index.name + " of " + table + ")");
  }
  Execute(sql);
}

bool Database::HasTable(std::string_view table) {
  Statement s = Prepare("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
  s.Bind(1, std::string(table));
  return s.Step();
}

std::vector<std::string> Database::ColumnNames(const std::string& table) {
  Statement s = Prepare("SELECT name FROM pragma_table_info(?1)");
  s.Bind(1, table);
  std::vector<std::string> names;
  while (s.Step()) names.push_back(AsText(s.Column(0)));
  return names;
}

std::vector<Database::IndexInfo> Database::Indexes(const std::string& table) {
  // Indexes that SQLite makes itself for keys have no SQL text, so the last condition leaves them
  // out.
  Statement s = Prepare(
      "SELECT name, sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ?1 COLLATE NOCASE AND sql IS NOT NULL "
      "ORDER BY rowid");
  s.Bind(1, table);
  std::vector<IndexInfo> out;
  std::string prefix = table + ".";
  while (s.Step()) {
    IndexInfo info;
    info.object_name = AsText(s.Column(0));
    info.sql = AsText(s.Column(1));
    // "T.ByName" gives "ByName". The prefix is compared with letter case, so `table` must be
    // spelled as it was when the index was made; otherwise the full name is kept.
    info.name = info.object_name.rfind(prefix, 0) == 0 ? info.object_name.substr(prefix.size()) : info.object_name;
    out.push_back(std::move(info));
  }
  for (IndexInfo& info : out) {
    Statement u = Prepare("SELECT \"unique\" FROM pragma_index_list(?1) WHERE name = ?2");
    u.Bind(1, table);
    u.Bind(2, info.object_name);
    info.unique = u.Step() && AsBool(u.Column(0));
  }
  return out;
}

// SQLite does not nest BEGIN: a second one inside an open transaction throws.
void Database::Begin() { Execute("BEGIN"); }
void Database::Commit() { Execute("COMMIT"); }
void Database::Rollback() { Execute("ROLLBACK"); }
// Asks SQLite instead of keeping a flag, so the answer stays right when SQLite itself rolls back
// after a serious error.
bool Database::InTransaction() const { return db_ && !sqlite3_get_autocommit(db_); }

// ---- RecordSet -----------------------------------------------------------------

RecordSet::RecordSet(Database& db, std::string table, Statement& select) : db_(db), table_(std::move(table)) {
  // Column 0 is the rowid, so the table's first column gets ordinal 0 here and in Row::values.
  for (int i = 1; i < select.ColumnCount(); ++i) names_.push_back(select.ColumnName(i));
  while (select.Step()) {
    Row row;
    row.rowid = *AsInteger(select.Column(0));
    for (int i = 1; i < select.ColumnCount(); ++i) row.values.push_back(select.Column(i));
    rows_.push_back(std::move(row));
  }
}

int RecordSet::FieldIndex(std::string_view name) const {
  for (std::size_t i = 0; i < names_.size(); ++i) {
    if (platform::EqualNoCase(names_[i], name)) return static_cast<int>(i);
  }
  return -1;
}

// Reads the whole table again, whatever query first filled the rows, and drops values set but not
// written by Update. `order_by` goes into the SQL as it is, so its names must already be quoted.
void RecordSet::Reload(const std::string& order_by) {
  Statement select = db_.Prepare("SELECT rowid, * FROM " + QuoteIdentifier(table_) + " ORDER BY " + order_by);
  rows_.clear();
  while (select.Step()) {
    Row row;
    row.rowid = *AsInteger(select.Column(0));
    for (int i = 1; i < select.ColumnCount(); ++i) row.values.push_back(select.Column(i));
    rows_.push_back(std::move(row));
  }
  current_ = 0;
}

// Looks for the index under the name AppendIndex gives it. A key declared in CREATE TABLE has a
// name made by SQLite and is not found this way.
void RecordSet::SetIndex(const std::string& index) {
  std::string object = IndexObjectName(table_, index);
  // The condition key = 1 leaves out the rowid that SQLite adds at the end of an index.
  Statement info = db_.Prepare("SELECT name, desc, coll FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno");
  info.Bind(1, object);
  std::string order_by;
  first_index_column_.clear();
  while (info.Step()) {
    std::string column = AsText(info.Column(0));
    std::string collation = AsText(info.Column(2));
    if (first_index_column_.empty()) {
      first_index_column_ = column;
      first_index_collation_ = collation;
    }
    if (!order_by.empty()) order_by += ", ";
    // An index on A descending, then B, gives "A" COLLATE "BINARY" DESC, "B" COLLATE "BINARY" ASC
    // when both columns use the default collation.
    order_by += QuoteIdentifier(column) + " COLLATE " + QuoteIdentifier(collation) +
                (AsBool(info.Column(1)) ? " DESC" : " ASC");
  }
  if (first_index_column_.empty()) {
    throw DatabaseError(kItemNotFound, "'" + index + "' isn't an index in this table.");
  }
  index_ = index;
  // The rowid settles ties, so rows with equal keys have a fixed order and Seek finds the same one
  // each time.
  Reload(order_by + ", rowid");
}

// SQLite picks the matching rowids, so its own collation and type rules decide what is equal; the
// rows in memory then give the order. With rowids 7, 3, 9 in index order and hits 3 and 9, the
// cursor stops at position 1. Further matches follow directly and are reached with MoveNext.
void RecordSet::Seek(std::string_view comparison, const Value& key) {
  if (comparison != "=") throw DatabaseError(SQLITE_MISUSE, "Only seek \"=\" is supported.");
  if (index_.empty()) throw DatabaseError(SQLITE_MISUSE, "Operation is not supported without a current index.");
  // The first row in index order whose key equals `key` by the column's collation.
  Statement match = db_.Prepare("SELECT rowid FROM " + QuoteIdentifier(table_) + " WHERE " +
                                QuoteIdentifier(first_index_column_) + " = ?1 COLLATE " +
                                QuoteIdentifier(first_index_collation_));
  match.Bind(1, key);
  std::vector<std::int64_t> hits;
  while (match.Step()) hits.push_back(*AsInteger(match.Column(0)));
  no_match_ = true;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (std::find(hits.begin(), hits.end(), rows_[i].rowid) != hits.end()) {
      current_ = i;
      no_match_ = false;
      return;
    }
  }
  // Without a match the cursor stands at the end, so reading a field throws instead of returning
  // the previous row's value.
  current_ = rows_.size();
}

void RecordSet::MoveFirst() { current_ = 0; }
void RecordSet::MoveNext() {
  if (current_ < rows_.size()) ++current_;
}

const RecordSet::Row& RecordSet::CurrentRow() const {
  if (current_ >= rows_.size()) throw DatabaseError(kNoCurrentRecord, "No current record.");
  return rows_[current_];
}

// The reference points into the rows in memory: SetIndex makes it invalid, and SetField on that
// field changes what it shows. Copy the value to keep it longer.
const Value& RecordSet::Field(int ordinal) const {
  const Row& row = CurrentRow();
  if (ordinal < 0 || ordinal >= static_cast<int>(row.values.size())) {
    throw DatabaseError(kItemNotFound, "Item not found in this collection.");
  }
  return row.values[static_cast<std::size_t>(ordinal)];
}

const Value& RecordSet::Field(std::string_view name) const {
  int ordinal = FieldIndex(name);
  if (ordinal < 0) throw DatabaseError(kItemNotFound, "Item not found in this collection.");
  return Field(ordinal);
}

void RecordSet::Edit() {
  // Called only for its check: it throws when there is no current row to edit.
  CurrentRow();
  editing_ = true;
  edited_.clear();
}

void RecordSet::SetField(std::string_view name, Value value) {
  if (!editing_) throw DatabaseError(kUpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
  int ordinal = FieldIndex(name);
  if (ordinal < 0) throw DatabaseError(kItemNotFound, "Item not found in this collection.");
  // The row in memory changes at once, the table only with Update. Both use the cursor's position
  // at the time of the call, so the cursor must not move between Edit and Update.
  rows_[current_].values[static_cast<std::size_t>(ordinal)] = std::move(value);
  // A field assigned twice is listed once, so the UPDATE names its column once and writes the last
  // value.
  if (std::find(edited_.begin(), edited_.end(), ordinal) == edited_.end()) edited_.push_back(ordinal);
}

// Two assigned fields give UPDATE "T" SET "A" = ?1, "B" = ?2 WHERE rowid = ?3. The row keeps its
// place in memory even if an index column changed; SetIndex sorts it anew.
void RecordSet::Update() {
  if (!editing_) throw DatabaseError(kUpdateWithoutEdit, "Update or CancelUpdate without AddNew or Edit.");
  editing_ = false;
  // An Edit without assignments ends here, since an UPDATE with an empty SET list is not valid
  // SQL.
  if (edited_.empty()) return;
  Row& row = rows_[current_];
  std::string sql = "UPDATE " + QuoteIdentifier(table_) + " SET ";
  for (std::size_t i = 0; i < edited_.size(); ++i) {
    if (i) sql += ", ";
    sql += QuoteIdentifier(names_[static_cast<std::size_t>(edited_[i])]) + " = ?" + std::to_string(i + 1);
  }
  sql += " WHERE rowid = ?" + std::to_string(edited_.size() + 1);
  Statement update = db_.Prepare(sql);
  for (std::size_t i = 0; i < edited_.size(); ++i) {
    update.Bind(static_cast<int>(i + 1), row.values[static_cast<std::size_t>(edited_[i])]);
  }
  update.BindInt(static_cast<int>(edited_.size() + 1), row.rowid);
  update.Step();
  edited_.clear();
}

}  // namespace kestrel::catalog
