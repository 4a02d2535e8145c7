// The database layer over SQLite that the definition catalog and the target
// database use. It offers what the export needs of an embedded relational
// engine: tables with typed columns; named indexes with primary, unique and
// descending columns; record sets ordered by a named index with an exact-match
// seek; in-place update; row insertion.
//
// Every identifier from the catalog or the user is quoted as an SQL identifier
// and every value is a bound parameter: nothing is spliced into SQL text.
// Index names are per table, SQLite's are global: index I of table T is the
// SQLite index named "T.I".
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace kestrel::catalog {

// A column value: null, whole number, real number or text.
using Value = std::variant<std::monostate, std::int64_t, double, std::string>;

inline bool IsNull(const Value& v) { return std::holds_alternative<std::monostate>(v); }
// A whole number from an integer, a whole real or a numeric text; nothing otherwise.
std::optional<std::int64_t> AsInteger(const Value& v);
// Any value as a number: reals and numeric text included.
std::optional<double> AsNumber(const Value& v);
// Text of a value ("" for null).
std::string AsText(const Value& v);
// Yes/no columns: non-zero numbers are true.
bool AsBool(const Value& v);

// An error of the database engine: its number and description.
class DatabaseError : public std::runtime_error {
 public:
  DatabaseError(int number, std::string description);
  int number() const { return number_; }
  const std::string& description() const { return description_; }

 private:
  int number_;
  std::string description_;
};

// Number of the "no such field" error, as the record sets report it.
inline constexpr int kItemNotFound = 3265;
// Numbers of the other errors the record sets and the schema report.
inline constexpr int kNoSuchTable = 1;           // SQLite's SQLITE_ERROR: a table that is not there
inline constexpr int kUpdateWithoutEdit = 3020;  // Update without Edit
inline constexpr int kNoCurrentRecord = 3021;    // a field read at EOF
// SQLite's SQLITE_MISMATCH: a value a rowid key cannot hold (a StepForInsert refusal).
inline constexpr int kDatatypeMismatch = 20;

// "name" with embedded quotes doubled.
std::string QuoteIdentifier(std::string_view name);
// The SQLite name of index `index` of table `table`: "table.index".
std::string IndexObjectName(std::string_view table, std::string_view index);

// A prepared statement.
class Statement {
 public:
  Statement(sqlite3* db, std::string_view sql);
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;

  void Bind(int index, const Value& value);  // 1-based
  void BindNull(int index);
  void BindInt(int index, std::int64_t value);
  void BindDouble(int index, double value);
  // The text must stay valid until the statement is stepped and reset.
  void BindTextStatic(int index, std::string_view text);
  // Steps once: true when a row is there, false when done. Throws DatabaseError.
  bool Step();
  // Steps once and returns SQLite's result code instead of throwing for a
  // constraint violation (SQLITE_CONSTRAINT) or a value a rowid key cannot
  // hold (SQLITE_MISMATCH), so a refused row can be counted.
  int StepForInsert();
  // What the last refused StepForInsert was refused for ("UNIQUE constraint failed: T.C").
  const std::string& refusal() const { return refusal_; }
  void Reset();
  void ClearBindings();
  int ColumnCount() const;
  std::string ColumnName(int index) const;
  Value Column(int index) const;  // 0-based
  sqlite3_stmt* handle() { return stmt_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::string refusal_;
};

enum class ColumnType { kLong = 4, kCurrency = 5, kSingle = 6, kDate = 8, kText = 10, kMemo = 12 };

struct FieldDef {
  std::string name;
  ColumnType type = ColumnType::kText;
  std::optional<int> size;  // Text(n); documentation only, nothing is refused for its length
  bool not_null = false;    // a column of the table's primary index
};

struct IndexField {
  std::string name;
  bool descending = false;
};

struct IndexDef {
  std::string name;
  bool primary = false;
  bool unique = false;  // applies when not primary; a primary index is unique
  std::vector<IndexField> fields;
  bool IsUnique() const { return primary || unique; }
};

struct TableDef {
  std::string name;
  std::vector<FieldDef> fields;
  // The table's primary key, declared in its CREATE TABLE as
  // CONSTRAINT "name" PRIMARY KEY (...), where SQLite keeps the name (the
  // index that holds it is SQLite's sqlite_autoindex_TABLE_1); its columns
  // are NOT NULL. None: a table without one.
  std::optional<IndexDef> key = std::nullopt;
};

// Whether `table`'s key becomes its rowid (INTEGER PRIMARY KEY): one whole-
// number column in ascending order. SQLite numbers a row whose rowid is
// NULL itself, so a writer must refuse an empty key before the row is saved;
// and SQLite checks a rowid key before the table's other unique indexes,
// while any other key is checked after them.
bool IsRowidKey(const TableDef& table);

// The SQL column type of a column type and size: TEXT(n), TEXT, DATE, INTEGER, REAL.
std::string ColumnTypeSql(ColumnType type, std::optional<int> size);

class RecordSet;

class Database {
 public:
  // Opens an existing database read-write. Throws DatabaseError.
  static std::unique_ptr<Database> Open(const std::filesystem::path& path);
  // Opens an existing database that is only read, as a file that does not
  // change while it is open (no lock, nothing written beside it).
  static std::unique_ptr<Database> OpenReadOnly(const std::filesystem::path& path);
  // A new, empty database in memory, gone when closed.
  static std::unique_ptr<Database> CreateInMemory();
  // Creates a new database; the file must not exist.
  static std::unique_ptr<Database> Create(const std::filesystem::path& path);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  void Close();
  bool is_open() const { return db_ != nullptr; }
  sqlite3* handle() const { return db_; }
  const std::filesystem::path& path() const { return path_; }

  // Runs fixed SQL text (no identifiers or values of outside origin).
  void Execute(std::string_view sql);
  Statement Prepare(std::string_view sql);

  // A table-type record set: every column of `table`, rows in insertion
  // order until an index is chosen.
  std::unique_ptr<RecordSet> OpenTable(const std::string& table);
  // The rows of `table` whose `column` equals `value` (a bound value; text
  // compared without regard to letter case, as the catalog's engine did), in
  // insertion order.
  std::unique_ptr<RecordSet> OpenSelection(const std::string& table, const std::string& column, const Value& value);

  // Schema.
  void AppendTableDef(const TableDef& table);
  void AppendIndex(const std::string& table, const IndexDef& index);
  bool HasTable(std::string_view table);
  std::vector<std::string> ColumnNames(const std::string& table);
  // Names (per table) and unique flags of the indexes of `table`.
  struct IndexInfo {
    std::string name;  // per-table name
    std::string object_name;
    bool unique = false;
    std::string sql;  // the CREATE INDEX text SQLite keeps
  };
  std::vector<IndexInfo> Indexes(const std::string& table);
  // The column that is `table`'s rowid (an INTEGER PRIMARY KEY); none when
  // the table has no such key.
  std::optional<std::string> RowidKeyColumn(const std::string& table);

  void Begin();
  void Commit();
  void Rollback();
  bool InTransaction() const;

 private:
  Database(sqlite3* db, std::filesystem::path path) : db_(db), path_(std::move(path)) {}
  static std::unique_ptr<Database> OpenFile(const std::filesystem::path& path, bool read_only);
  sqlite3* db_;
  std::filesystem::path path_;
};

// Rows of one table held in memory with a cursor (the catalog's tables are
// small); an edited row is written back by rowid.
class RecordSet {
 public:
  RecordSet(Database& db, std::string table, Statement& select);

  int FieldCount() const { return static_cast<int>(names_.size()); }
  const std::string& FieldName(int ordinal) const { return names_.at(static_cast<std::size_t>(ordinal)); }
  // Ordinal of a field, compared without regard to letter case; -1 when none.
  int FieldIndex(std::string_view name) const;

  // Orders the rows by the named index of the table (its columns, directions
  // and collations). Throws DatabaseError for an index that does not exist.
  void SetIndex(const std::string& index);
  // Seek "=": the first row in index order whose first index column equals
  // `key` (by the column's collation). NoMatch() tells whether none did.
  void Seek(std::string_view comparison, const Value& key);
  bool NoMatch() const { return no_match_; }

  void MoveFirst();
  void MoveNext();
  bool EOF_() const { return current_ >= rows_.size(); }
  std::size_t RecordCount() const { return rows_.size(); }

  // The current row's field by 0-based ordinal or by name; DatabaseError
  // kItemNotFound for an unknown name or a position past the last column.
  const Value& Field(int ordinal) const;
  const Value& Field(std::string_view name) const;

  // Edit / assign / Update: writes the assigned fields of the current row.
  void Edit();
  void SetField(std::string_view name, Value value);
  void Update();

 private:
  struct Row {
    std::int64_t rowid;
    std::vector<Value> values;
  };
  const Row& CurrentRow() const;
  void Reload(const std::string& order_by);

  Database& db_;
  std::string table_;
  std::vector<std::string> names_;
  std::vector<Row> rows_;
  std::size_t current_ = 0;
  bool no_match_ = true;
  bool editing_ = false;
  std::vector<int> edited_;
  std::string index_;           // the chosen index's per-table name
  std::string first_index_column_;
  std::string first_index_collation_;
};

}  // namespace kestrel::catalog
