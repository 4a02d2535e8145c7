#include "targets/postgres/pg_target.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <atomic>

#include "targets/postgres/pg_types.h"

namespace kestrel::postgres {

using exporter::AppendHex;
using exporter::LateRefusal;
using exporter::LoadOptions;
using exporter::PendingKeys;
using exporter::RowCell;
using exporter::RowChunk;
using exporter::RowPass;

namespace {

constexpr const char* kPartialSuffix = "_partial";
// The advisory lock's first key: "KEST"; the second is the schema's hash.
constexpr std::int32_t kLockClass = 0x4B455354;
// Bytes of COPY data sent at a time.
constexpr std::size_t kSendSize = 64 * 1024;
// The memory an index build sorts in (maintenance_work_mem), unless the
// server gives more: 256 MiB sorts the 1,000,000 rows of the demo in memory.
constexpr long long kSortMemoryKiB = 256 * 1024;

std::int32_t SchemaLockKey(const std::string& schema) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : schema) {
    h ^= c;
    h *= 16777619u;
  }
  return static_cast<std::int32_t>(h & 0x7FFFFFFF);
}

std::string Mark(const std::string& schema) { return "kestrel-explorer: the tables of an export into schema " + schema + " being built"; }

std::string ApplicationName() { return "kestrel-explorer process " + std::to_string(::getpid()); }

std::string Q(const std::string& schema, const std::string& name) { return QuoteName(schema) + "." + QuoteName(name); }

void RollbackQuietly(Connection& connection) {
  try {
    connection.Execute("ROLLBACK");
  } catch (const PgError&) {
  }
}

// Everything one table's load shares between its streams and its end.
struct TableState {
  const PgTable& table;
  std::string schema;  // the load schema
  LoadOptions options;
  ConnectionPool& pool;
  std::mutex types_mutex;  // held only to read or write `types`
  std::vector<ColumnType> types;
  std::mutex widen_mutex;  // one widening at a time
  std::vector<std::string> notes;

  // The key's columns, and whether a row with one of them empty was sent:
  // only then are such rows looked for.
  std::vector<std::size_t> key_columns;
  std::atomic<bool> empty_key{false};

  TableState(const PgTable& t, std::string s, const LoadOptions& o, ConnectionPool& p)
      : table(t), schema(std::move(s)), options(o), pool(p), types(t.types) {
    if (const PgIndex* key = t.primary()) {
      for (std::size_t c = 0; c < t.pg_columns.size(); ++c) {
        if (std::find(key->columns.begin(), key->columns.end(), t.pg_columns[c]) != key->columns.end()) {
          key_columns.push_back(c);
        }
      }
    }
  }

  std::vector<ColumnType> Types() {
    std::lock_guard lock(types_mutex);
    return types;
  }

  // Widens column `c` to hold `cell`, on `connection`, which has no
  // transaction open (a stream that waited here with one open could keep the
  // ALTER from its lock, and the ALTER keep it from this mutex). The types
  // change before the ALTER commits: a stream whose COPY starts after it
  // (and so after the commit, which its lock waits for) reads the new ones.
  void Widen(Connection& connection, std::size_t c, const RowChunk& chunk, const RowCell& cell) {
    std::lock_guard widening(widen_mutex);
    const ColumnType from = Types()[c];
    const ColumnType to = Holding(from, chunk, cell);
    if (to == from) return;
    const std::string column = QuoteName(table.pg_columns[c]);
    std::string sql = "ALTER TABLE " + Q(schema, table.pg_name) + " ALTER COLUMN " + column + " TYPE " + TypeSql(to);
    if (std::string cast = WideningCast(from, to, column); !cast.empty()) sql += " USING " + cast;
    connection.Execute("BEGIN");
    try {
      connection.Execute(sql);
      {
        std::lock_guard lock(types_mutex);
        types[c] = to;
      }
      connection.Execute("COMMIT");
    } catch (...) {
      RollbackQuietly(connection);
      throw;
    }
    notes.push_back("its column " + table.columns[c] + " is " + TypeSql(to) + ", not " + TypeSql(from) +
                    ": a value came that " + TypeSql(from) + " does not hold");
  }
};

class PgRowStream : public exporter::RowStream {
 public:
  PgRowStream(TableState& state, int part)
      : state_(state), connection_(state.pool.Take()), order_(static_cast<std::int64_t>(part) << 40) {
    copy_ = "COPY " + Q(state.schema, state.table.pg_name) + " (";
    for (const std::string& column : state.table.pg_columns) copy_ += QuoteName(column) + ", ";
    copy_ += QuoteName(state.table.order_column);
    if (state.options.keep_rejects) {
      copy_ += ", " + QuoteName(state.table.key_column) + ", " + QuoteName(state.table.record_column);
    }
    copy_ += ") FROM STDIN";
    batch_size_ = state.options.batch_size < 1 ? 1 : state.options.batch_size;
  }
  ~PgRowStream() override {
    if (!connection_) return;
    if (connection_->in_copy() || in_batch_ > 0 || open_) GiveUp();
    if (PQstatus(connection_->raw()) == CONNECTION_OK && PQtransactionStatus(connection_->raw()) == PQTRANS_IDLE) {
      state_.pool.Give(std::move(connection_));
    }
  }

  bool Save(const RowChunk& chunk, const RowPass& pass) override {
    const RowCell* cells = chunk.Row(pass);
    const std::size_t n = state_.table.columns.size();
    // A value that its column cannot hold widens the column first.
    for (bool fits = false; !fits;) {
      if (!open_) Begin();
      fits = true;
      for (std::size_t c = 0; c < n; ++c) {
        if (Holding(types_[c], chunk, cells[c]) == types_[c]) continue;
        Flush();
        state_.Widen(*connection_, c, chunk, cells[c]);
        fits = false;
        break;
      }
    }
    for (std::size_t c = 0; c < n; ++c) {
      AppendCopyField(buffer_, types_[c], chunk, cells[c]);
      buffer_ += '\t';
    }
    for (std::size_t c : state_.key_columns) {
      if (cells[c].kind == RowCell::Kind::kNull) state_.empty_key.store(true, std::memory_order_relaxed);
    }
    buffer_ += std::to_string(order_++);
    if (state_.options.keep_rejects) {
      buffer_ += '\t';
      const std::string_view key = chunk.Key(pass);
      if (key.empty()) buffer_ += "\\N";
      else AppendHex(key, buffer_);  // hex digits: nothing to escape
      buffer_ += '\t';
      buffer_ += std::to_string(pass.record);
      pending_.Add(key, pass.record);
    }
    buffer_ += '\n';
    if (buffer_.size() >= kSendSize) Send();
    if (++in_batch_ >= batch_size_) Flush();
    return true;
  }
  const std::string& refusal() const override { return refusal_; }
  std::int64_t committed() const override { return committed_; }
  const PendingKeys& pending() const override { return pending_; }
  void Finish() override { Flush(); }
  void GiveUp() override {
    buffer_.clear();
    in_batch_ = 0;
    pending_.Clear();
    if (!open_) return;
    open_ = false;
    connection_->AbortCopy("the load was given up");
    RollbackQuietly(*connection_);
  }

 private:
  // A batch: its transaction and its COPY, then the column types as they
  // are now (the COPY's lock waits for any widening under way).
  void Begin() {
    connection_->Execute("BEGIN");
    open_ = true;
    connection_->BeginCopy(copy_);
    types_ = state_.Types();
  }
  void Send() {
    connection_->PutCopyData(buffer_);
    buffer_.clear();
  }
  // Ends the batch: its rows are committed.
  void Flush() {
    if (!open_) return;
    Send();
    connection_->EndCopy();
    connection_->Execute("COMMIT");
    open_ = false;
    committed_ += in_batch_;
    in_batch_ = 0;
    pending_.Clear();
  }

  TableState& state_;
  std::unique_ptr<Connection> connection_;
  std::string copy_;
  std::int64_t batch_size_ = 1;
  std::int64_t order_;
  std::vector<ColumnType> types_;
  std::string buffer_;
  bool open_ = false;
  std::int64_t in_batch_ = 0;
  std::int64_t committed_ = 0;
  PendingKeys pending_;
  std::string refusal_;
};

class PgTableLoad : public exporter::TableLoad {
 public:
  PgTableLoad(const PgTable& table, std::string schema, const LoadOptions& options, ConnectionPool& pool, bool* completed)
      : state_(table, std::move(schema), options, pool), completed_(completed) {}

  const std::vector<std::string>& columns() const override { return state_.table.columns; }
  std::unique_ptr<exporter::RowStream> OpenStream(int part) override {
    return std::make_unique<PgRowStream>(state_, part);
  }
  void DiscardParts(int first_part) override {
    std::unique_ptr<Connection> connection = state_.pool.Take();
    connection->Execute("DELETE FROM " + Q(state_.schema, state_.table.pg_name) + " WHERE " +
                        QuoteName(state_.table.order_column) + " >= " +
                        std::to_string(static_cast<std::int64_t>(first_part) << 40));
    state_.pool.Give(std::move(connection));
  }
  std::vector<std::string> TakeNotes() override {
    std::lock_guard lock(state_.widen_mutex);
    return std::move(state_.notes);
  }

  std::int64_t Complete(std::vector<LateRefusal>* refused,
                        const std::function<void(const std::string&)>& building) override {
    std::unique_ptr<Connection> connection = state_.pool.Take();
    std::vector<std::pair<std::int64_t, LateRefusal>> late;
    const PgTable& t = state_.table;
    const std::string table = Q(state_.schema, t.pg_name);
    if (state_.empty_key.load()) RefuseEmptyKeys(*connection, late);

    // Every index at once, each over a connection of its own; the key first
    // as a unique index, which then becomes the key.
    std::vector<std::string> statements, names;
    for (const PgIndex& index : t.indexes) {
      if (building) building(index.index.name);
      names.push_back(index.name);
      if (!index.key) {
        statements.push_back(IndexSql(state_.schema, index, QuoteName(t.pg_name)));
        continue;
      }
      PgIndex unique = index;
      unique.key = false;
      for (catalog::IndexField& field : unique.index.fields) field.descending = false;
      statements.push_back(IndexSql(state_.schema, unique, QuoteName(t.pg_name)));
    }
    std::exception_ptr failure = RunAtOnce(statements);
    bool repeated = false;
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const PgError& e) {
        if (e.sqlstate() != kUniqueViolation) throw;
        repeated = true;
      }
    }
    if (repeated) {
      // A key is repeated: none of the indexes stays; the table is rebuilt
      // with its key and unique indexes, then the others are built again.
      std::string drop;
      for (const std::string& name : names) drop += "DROP INDEX IF EXISTS " + Q(state_.schema, name) + ";";
      connection->Execute(drop);
      RefuseRepeatedKeys(*connection, late);
      std::vector<std::string> others;
      for (const PgIndex& index : t.indexes) {
        if (!index.key && !index.index.IsUnique()) others.push_back(IndexSql(state_.schema, index, QuoteName(t.pg_name)));
      }
      if (std::exception_ptr again = RunAtOnce(others)) std::rethrow_exception(again);
    } else if (const PgIndex* key = t.primary()) {
      connection->Execute("ALTER TABLE " + table + " ADD CONSTRAINT " + QuoteName(key->name) + " PRIMARY KEY USING INDEX " +
                          QuoteName(key->name));
    }
    std::string drop = "ALTER TABLE " + table + " DROP COLUMN " + QuoteName(t.order_column);
    if (state_.options.keep_rejects) {
      drop += ", DROP COLUMN " + QuoteName(t.key_column) + ", DROP COLUMN " + QuoteName(t.record_column);
    }
    connection->Execute(drop);
    state_.pool.Give(std::move(connection));
    *completed_ = true;
    std::sort(late.begin(), late.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    if (refused) {
      for (auto& [order, refusal] : late) refused->push_back(std::move(refusal));
    }
    return static_cast<std::int64_t>(late.size());
  }

 private:
  // The hidden columns and every column as text, for the refused rows.
  std::string ReturnedColumns(const std::string& alias) const {
    const PgTable& t = state_.table;
    std::string columns = alias + QuoteName(t.order_column);
    if (state_.options.keep_rejects) columns += ", " + alias + QuoteName(t.key_column) + ", " + alias + QuoteName(t.record_column);
    for (const std::string& c : t.pg_columns) columns += ", " + alias + QuoteName(c) + "::text";
    return columns;
  }
  LateRefusal Refusal(const std::vector<std::optional<std::string>>& row, std::string reason, std::int64_t& order) const {
    LateRefusal r;
    std::size_t at = 0;
    order = std::strtoll(row[at++]->c_str(), nullptr, 10);
    if (state_.options.keep_rejects) {
      r.key = row[at].value_or("");
      ++at;
      r.record = row[at] ? static_cast<std::int32_t>(std::strtol(row[at]->c_str(), nullptr, 10)) : 0;
      ++at;
    }
    r.values.assign(row.begin() + static_cast<std::ptrdiff_t>(at), row.end());
    r.reason = std::move(reason);
    return r;
  }
  // The reason the SQLite target gives for a refusal by `index`.
  std::string UniqueReason(const PgIndex& index) const {
    std::string reason = "UNIQUE constraint failed: ";
    for (std::size_t i = 0; i < index.index.fields.size(); ++i) {
      reason += (i ? ", " : "") + state_.table.name + "." + index.index.fields[i].name;
    }
    return reason;
  }

  // A row with an empty key column, as a NOT NULL column refuses it.
  void RefuseEmptyKeys(Connection& connection, std::vector<std::pair<std::int64_t, LateRefusal>>& late) {
    const PgTable& t = state_.table;
    const PgIndex* key = t.primary();
    if (!key) return;
    std::string where;
    for (const std::string& c : key->columns) where += (where.empty() ? "" : " OR ") + QuoteName(c) + " IS NULL";
    Rows rows = connection.Query("DELETE FROM " + Q(state_.schema, t.pg_name) + " WHERE " + where + " RETURNING " +
                                 ReturnedColumns(""));
    const std::size_t first_value = state_.options.keep_rejects ? 3 : 1;
    for (const auto& row : rows) {
      // The first key column, in the table's order, that is empty.
      std::string column;
      for (std::size_t c = 0; c < t.columns.size() && column.empty(); ++c) {
        if (row[first_value + c]) continue;
        for (const std::string& k : key->columns) {
          if (k == t.pg_columns[c]) column = t.columns[c];
        }
      }
      std::int64_t order = 0;
      LateRefusal r = Refusal(row, "NOT NULL constraint failed: " + t.name + "." + column, order);
      late.emplace_back(order, std::move(r));
    }
  }

  // Rebuilds the table in walk order without the rows that repeat a key of
  // its key or a unique index.
  void RefuseRepeatedKeys(Connection& connection, std::vector<std::pair<std::int64_t, LateRefusal>>& late) {
    const PgTable& t = state_.table;
    std::vector<const PgIndex*> unique;
    for (const PgIndex& index : t.indexes) {
      if (index.key || index.index.IsUnique()) unique.push_back(&index);
    }
    const std::string table = Q(state_.schema, t.pg_name);
    // A repeated key: the rows go again, in walk order, into a table that
    // has the indexes, and those that repeat a key are left out.
    const std::string rebuild_name = PgName(t.pg_name + "~rebuild");
    const std::string rebuild = Q(state_.schema, rebuild_name);
    const std::string order = QuoteName(t.order_column);
    connection.Execute("BEGIN");
    try {
      connection.Execute("CREATE TABLE " + rebuild + " (LIKE " + table + ")");
      for (const PgIndex* index : unique) connection.Execute(IndexSql(state_.schema, *index, QuoteName(rebuild_name)));
      connection.Execute("INSERT INTO " + rebuild + " SELECT * FROM " + table + " ORDER BY " + order +
                         " ON CONFLICT DO NOTHING");
      const std::string order_index = PgName(rebuild_name + "~order");
      connection.Execute("CREATE INDEX " + QuoteName(order_index) + " ON " + rebuild + " (" + order + ")");
      const std::string left_out = "NOT EXISTS (SELECT 1 FROM " + rebuild + " r WHERE r." + order + " = t." + order + ")";
      // Which index refused each row, as the SQLite target names it: of
      // those in which a row that stayed has its values, the one SQLite
      // checks first. It checks a rowid key first, then the unique indexes
      // from the newest, then any other key.
      std::vector<std::pair<std::int64_t, std::size_t>> refused_by;  // order, index
      for (std::size_t i = 0; i < unique.size(); ++i) {
        std::string same;
        for (const std::string& c : unique[i]->columns) {
          same += (same.empty() ? "" : " AND ") + std::string("r.") + QuoteName(c) + " = t." + QuoteName(c);
        }
        Rows rows = connection.Query("SELECT t." + order + " FROM " + table + " t WHERE " + left_out +
                                     " AND EXISTS (SELECT 1 FROM " + rebuild + " r WHERE " + same + ")");
        for (const auto& row : rows) refused_by.emplace_back(std::strtoll(row[0]->c_str(), nullptr, 10), i);
      }
      Rows rows = connection.Query("SELECT " + ReturnedColumns("t.") + " FROM " + table + " t WHERE " + left_out +
                                   " ORDER BY t." + order);
      for (const auto& row : rows) {
        std::int64_t at = std::strtoll(row[0]->c_str(), nullptr, 10);
        std::size_t by = unique.size();
        auto checked_before = [&](std::size_t i, std::size_t other) {
          if (t.key_checked_first && (unique[i]->key || unique[other]->key)) return unique[i]->key;
          return i > other;  // the key is first in `unique`, the oldest
        };
        for (const auto& [o, i] : refused_by) {
          if (o == at && (by == unique.size() || checked_before(i, by))) by = i;
        }
        std::int64_t row_order = 0;
        LateRefusal r = Refusal(row, by < unique.size() ? UniqueReason(*unique[by]) : "UNIQUE constraint failed", row_order);
        late.emplace_back(row_order, std::move(r));
      }
      connection.Execute("DROP INDEX " + Q(state_.schema, order_index));
      connection.Execute("DROP TABLE " + table);
      connection.Execute("ALTER TABLE " + rebuild + " RENAME TO " + QuoteName(t.pg_name));
      connection.Execute("COMMIT");
    } catch (...) {
      RollbackQuietly(connection);
      throw;
    }
  }

  // Runs each statement over a connection of its own, all at once, with
  // room to sort in (never less than the server gives); the first failure,
  // a repeated key before any other, once all have ended.
  std::exception_ptr RunAtOnce(const std::vector<std::string>& statements) {
    std::vector<std::exception_ptr> failures(statements.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < statements.size(); ++i) {
      threads.emplace_back([this, &statements, &failures, i] {
        try {
          std::unique_ptr<Connection> connection = state_.pool.Take();
          Rows memory = connection->Query("SELECT setting::bigint FROM pg_settings WHERE name = 'maintenance_work_mem'");
          if (!memory.empty() && memory[0][0] && std::strtoll(memory[0][0]->c_str(), nullptr, 10) < kSortMemoryKiB) {
            connection->Execute("SET maintenance_work_mem = '" + std::to_string(kSortMemoryKiB) + "kB'");
          }
          connection->Execute(statements[i]);
          connection->Execute("RESET maintenance_work_mem");
          state_.pool.Give(std::move(connection));
        } catch (...) {
          failures[i] = std::current_exception();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    std::exception_ptr first;
    for (const std::exception_ptr& failure : failures) {
      if (!failure) continue;
      try {
        std::rethrow_exception(failure);
      } catch (const PgError& e) {
        if (e.sqlstate() == kUniqueViolation) return failure;
      } catch (...) {
      }
      if (!first) first = failure;
    }
    return first;
  }

  TableState state_;
  bool* completed_;
};

}  // namespace

std::string CheckSchemaName(const std::string& schema) {
  if (schema.empty()) return "--schema is empty: give the name of the schema to export into";
  if (schema.find('\0') != std::string::npos) return "--schema holds a NUL character";
  const std::size_t longest = kMaxNameBytes - std::string(kPartialSuffix).size();
  if (schema.size() > longest) {
    return "--schema " + schema + " is longer than " + std::to_string(longest) +
           " bytes (PostgreSQL names are at most 63, and the run builds its tables in " + schema + kPartialSuffix + ")";
  }
  return "";
}

std::unique_ptr<Connection> ConnectionPool::Take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      auto connection = std::move(idle_.back());
      idle_.pop_back();
      return connection;
    }
  }
  return std::make_unique<Connection>(address_, ApplicationName(), password_);
}

void ConnectionPool::Give(std::unique_ptr<Connection> connection) {
  std::lock_guard lock(mutex_);
  idle_.push_back(std::move(connection));
}

void ConnectionPool::Clear() {
  std::lock_guard lock(mutex_);
  idle_.clear();
}

PostgresTarget::PostgresTarget(PostgresOptions options)
    : options_(std::move(options)), shown_(ShownAddress(options_.address)),
      load_schema_(options_.schema + kPartialSuffix), pool_(options_.address, options_.password) {
  if (options_.jobs < 1) options_.jobs = 1;
  main_ = std::make_unique<Connection>(options_.address, ApplicationName(), options_.password);
  const std::string encoding = main_->Parameter("server_encoding");
  if (encoding != "UTF8") {
    throw PgError("", "The database of " + shown_ + " keeps its text as " + encoding +
                          "; the export's text is UTF-8 (Unicode): give a database created with ENCODING 'UTF8'");
  }
  const std::string lock_class = std::to_string(kLockClass), lock_key = std::to_string(SchemaLockKey(options_.schema));
  Rows locked = main_->Query("SELECT pg_try_advisory_lock($1::int, $2::int)", {lock_class, lock_key});
  if (locked.empty() || locked[0][0] != std::optional<std::string>("t")) {
    Rows holder = main_->Query(
        "SELECT a.application_name, l.pid FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid "
        "WHERE l.locktype = 'advisory' AND l.granted AND l.classid = $1::bigint::oid AND l.objid = $2::bigint::oid "
        "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())",
        {lock_class, lock_key});
    std::string by = "another run";
    if (!holder.empty()) {
      const std::string name = holder[0][0].value_or("");
      const std::string prefix = "kestrel-explorer process ";
      if (name.rfind(prefix, 0) == 0) by = "process " + name.substr(prefix.size());
      else if (holder[0][1]) by = "another run (server process " + *holder[0][1] + ")";
    }
    throw TargetBusy("The schema " + options_.schema + " of " + shown_ + " is being written by " + by);
  }
}

PostgresTarget::~PostgresTarget() = default;

bool PostgresTarget::HoldsExport() {
  Rows rows = main_->Query("SELECT 1 FROM pg_tables WHERE schemaname = $1 AND tablename = $2",
                           {options_.schema, std::string(exporter::kExportTable)});
  return !rows.empty();
}

void PostgresTarget::Build(const exporter::TargetSchema& schema, std::vector<std::string>& notes) {
  tables_ = PgTables(schema, notes);
  export_rows_.clear();
  Rows existing = main_->Query("SELECT coalesce(obj_description(oid, 'pg_namespace'), '') FROM pg_namespace WHERE nspname = $1",
                               {load_schema_});
  if (!existing.empty() && existing[0][0] != std::optional<std::string>(Mark(options_.schema))) {
    throw PgError("", "The schema " + load_schema_ + " of " + shown_ +
                          " was not made by this program, so it is not dropped; the run builds its tables there: "
                          "rename or drop it, or give another --schema");
  }
  std::string sql = "BEGIN;\n";
  if (!existing.empty()) sql += "DROP SCHEMA " + QuoteName(load_schema_) + " CASCADE;\n";
  sql += "CREATE SCHEMA " + QuoteName(load_schema_) + ";\n";
  sql += "COMMENT ON SCHEMA " + QuoteName(load_schema_) + " IS " + QuoteText(Mark(options_.schema)) + ";\n";
  for (const PgTable& table : tables_) {
    sql += CreateTableSql(load_schema_, table) + ";\n";
    for (const PgIndex& index : table.indexes) {
      if (!index.key) sql += IndexSql(load_schema_, index, QuoteName(table.pg_name)) + ";\n";
    }
  }
  sql += "CREATE TABLE " + Q(load_schema_, exporter::kExportTable) +
         " (table_name text NOT NULL, status text NOT NULL, message text, rows_read bigint, rows_written bigint, "
         "rows_refused bigint, rows_left_out bigint, rows_not_written bigint, range_start bigint, range_end bigint, "
         "started_utc timestamptz, ended_utc timestamptz, tool_version text, installation text);\n";
  sql += "COMMIT;";
  try {
    main_->Execute(sql);
  } catch (...) {
    RollbackQuietly(*main_);
    throw;
  }
  completed_ = std::make_unique<bool[]>(tables_.size());
  for (std::size_t i = 0; i < tables_.size(); ++i) completed_[i] = true;
}

std::unique_ptr<exporter::TableLoad> PostgresTarget::BeginTable(const std::string& table, const LoadOptions& options) {
  for (std::size_t i = 0; i < tables_.size(); ++i) {
    const PgTable& t = tables_[i];
    if (t.name != table) continue;
    main_->Execute("BEGIN; DROP TABLE " + Q(load_schema_, t.pg_name) + "; " +
                   CreateLoadTableSql(load_schema_, t, options.keep_rejects) + "; COMMIT");
    completed_[i] = false;
    return std::make_unique<PgTableLoad>(t, load_schema_, options, pool_, &completed_[i]);
  }
  throw PgError("42P01", "The target has no table " + table + ".");
}

namespace {

std::vector<std::optional<std::string>> ExportRowValues(const exporter::ExportTableRow& row) {
  auto number = [](std::optional<std::int64_t> v) -> std::optional<std::string> {
    if (!v) return std::nullopt;
    return std::to_string(*v);
  };
  return {row.table,
          row.status,
          row.message,
          std::to_string(row.read),
          std::to_string(row.written),
          std::to_string(row.refused),
          std::to_string(row.left_out),
          std::to_string(row.not_written),
          number(row.range_start),
          number(row.range_end),
          row.started_utc.empty() ? std::nullopt : std::optional<std::string>(row.started_utc),
          row.ended_utc.empty() ? std::nullopt : std::optional<std::string>(row.ended_utc),
          row.tool_version,
          row.installation};
}

}  // namespace

std::int64_t PostgresTarget::InsertExportRow(const exporter::ExportTableRow& row) {
  main_->Query("INSERT INTO " + Q(load_schema_, exporter::kExportTable) +
                   " (table_name, status, message, rows_read, rows_written, rows_refused, rows_left_out, "
                   "rows_not_written, range_start, range_end, started_utc, ended_utc, tool_version, installation) "
                   "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)",
               ExportRowValues(row));
  export_rows_.push_back(row.table);
  return static_cast<std::int64_t>(export_rows_.size());
}

void PostgresTarget::UpdateExportRow(std::int64_t id, const exporter::ExportTableRow& row) {
  if (id < 1 || id > static_cast<std::int64_t>(export_rows_.size())) return;
  auto values = ExportRowValues(row);
  values.push_back(export_rows_[static_cast<std::size_t>(id - 1)]);
  main_->Query("UPDATE " + Q(load_schema_, exporter::kExportTable) +
                   " SET table_name = $1, status = $2, message = $3, rows_read = $4, rows_written = $5, "
                   "rows_refused = $6, rows_left_out = $7, rows_not_written = $8, range_start = $9, range_end = $10, "
                   "started_utc = $11, ended_utc = $12, tool_version = $13, installation = $14 WHERE table_name = $15",
               values);
}

void PostgresTarget::Close() { pool_.Clear(); }

std::string PostgresTarget::built_in() const { return "the schema " + load_schema_ + " of " + shown_; }

std::string PostgresTarget::PutInPlace() {
  try {
    std::string sql = "BEGIN;\nCREATE SCHEMA IF NOT EXISTS " + QuoteName(options_.schema) + ";\n";
    for (std::size_t i = 0; i < tables_.size(); ++i) {
      const PgTable& t = tables_[i];
      // A table whose load did not end keeps its rows; its hidden columns go.
      if (!completed_[i]) {
        sql += "ALTER TABLE " + Q(load_schema_, t.pg_name) + " DROP COLUMN IF EXISTS " + QuoteName(t.order_column) +
               ", DROP COLUMN IF EXISTS " + QuoteName(t.key_column) + ", DROP COLUMN IF EXISTS " +
               QuoteName(t.record_column) + ";\n";
      }
    }
    std::vector<std::string> names;
    for (const PgTable& t : tables_) names.push_back(t.pg_name);
    names.push_back(exporter::kExportTable);
    for (const std::string& name : names) {
      sql += "DROP TABLE IF EXISTS " + Q(options_.schema, name) + ";\n";
      sql += "ALTER TABLE " + Q(load_schema_, name) + " SET SCHEMA " + QuoteName(options_.schema) + ";\n";
    }
    sql += "DROP SCHEMA " + QuoteName(load_schema_) + ";\nCOMMIT;";
    main_->Execute(sql);
    return "";
  } catch (const PgError& e) {
    RollbackQuietly(*main_);
    return "The export could not take the place of the tables of the schema " + options_.schema + " of " + shown_ +
           ": " + e.what() + ". It is in " + built_in();
  }
}

}  // namespace kestrel::postgres
