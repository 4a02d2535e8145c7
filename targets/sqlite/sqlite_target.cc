#include "targets/sqlite/sqlite_target.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/durable_rename.h"
#include "targets/sqlite/sqlite_export_table.h"
#include "targets/sqlite/sqlite_previous.h"
#include "targets/sqlite/sqlite_schema.h"
#include "targets/sqlite/sqlite_user_objects.h"

namespace kestrel::sqlite {

using exporter::LateRefusal;
using exporter::LoadOptions;
using exporter::PendingKeys;
using exporter::RowCell;
using exporter::RowChunk;
using exporter::RowPass;
using exporter::TargetError;

exporter::TargetError SqliteFailure(const catalog::DatabaseError& error, const std::string& context) {
  TargetError::Kind kind = TargetError::Kind::kSchema;
  switch (error.number() & 0xFF) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_READONLY:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_NOMEM:
    case SQLITE_PERM:
    case SQLITE_PROTOCOL:
      kind = TargetError::Kind::kInputOutput;
      break;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      kind = TargetError::Kind::kBusy;
      break;
    default:
      break;
  }
  return TargetError(kind, context.empty() ? std::string(error.what()) : context + error.what());
}

namespace {

// Runs `call`, SQLite's errors turned into the transfer's.
template <typename Call>
decltype(auto) Guarded(Call&& call) {
  try {
    return call();
  } catch (const catalog::DatabaseError& e) {
    throw SqliteFailure(e);
  }
}

// One table's rows: one bound parameter per target column, bound from a row
// of a RowChunk, committed every batch_size saved rows. A row is written only
// once its batch is committed; with keep_rejects the key and record number
// of each row of the open batch are kept, for the list of rejects should the
// batch not be committed.
class SqliteRowStream : public exporter::RowStream {
 public:
  SqliteRowStream(catalog::Database& target, const std::string& table, const std::vector<std::string>& columns,
                  const std::optional<std::string>& rowid_key, const LoadOptions& options)
      : target_(target), columns_(columns.size()), size_(options.batch_size < 1 ? 1 : options.batch_size),
        keep_(options.keep_rejects) {
    for (std::size_t i = 0; rowid_key && i < columns.size(); ++i) {
      if (columns[i] == *rowid_key) {
        rowid_key_ = static_cast<int>(i);
        key_text_ = table + "." + columns[i];
      }
    }
    insert_head_ = "INSERT INTO " + catalog::QuoteIdentifier(table) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) {
      insert_head_ += (i ? ", " : "") + catalog::QuoteIdentifier(columns[i]);
    }
    insert_head_ += ") VALUES ";
    insert_.emplace(target.Prepare(InsertSql(1)));
    // Rows per statement: as many as SQLite's limit of bound parameters
    // (32766 since 3.32) leaves room for, up to kGroupRows.
    max_group_ = std::max<std::size_t>(1, std::min(kGroupRows, kMaxParameters / std::max<std::size_t>(1, columns_)));
    target_.Begin();
  }

  // A group goes in with one INSERT of several rows, which costs SQLite far
  // less than one statement per row. A group with a row that SQLite refuses
  // fails as a whole (the statement is undone) and its rows are then saved
  // one by one, as Save does, which finds the row and keeps the ones before.
  std::size_t group_room() const override {
    const std::int64_t left = size_ - in_batch_;
    return static_cast<std::size_t>(std::clamp<std::int64_t>(left, 1, static_cast<std::int64_t>(max_group_)));
  }
  bool SaveGroup(const RowChunk& chunk, const std::vector<const RowPass*>& passes) override {
    return Guarded([&] { return SaveAll(chunk, passes); });
  }

  // Binds every parameter, so no clearing of the previous row's bindings is
  // needed: a column the row did not assign is bound NULL. Text is bound
  // without a copy; the chunk stays unchanged until the row is saved.
  bool Save(const RowChunk& chunk, const RowPass& pass) override {
    return Guarded([&] { return SaveOne(chunk, pass); });
  }
  const std::string& refusal() const override { return refusal_; }
  std::int64_t committed() const override { return committed_; }
  const PendingKeys& pending() const override { return pending_; }

  void Finish() override {
    Guarded([&] {
      if (!target_.InTransaction()) return;
      target_.Commit();
      Committed();
    });
  }
  void GiveUp() override {
    Guarded([&] {
      if (target_.InTransaction()) target_.Rollback();
    });
  }

 private:
  bool SaveAll(const RowChunk& chunk, const std::vector<const RowPass*>& passes) {
    const std::size_t rows = passes.size();
    if (rows > max_group_) return false;
    if (rowid_key_ >= 0) {
      for (const RowPass* pass : passes) {
        if (chunk.Row(*pass)[rowid_key_].kind == RowCell::Kind::kNull) return false;
      }
    }
    catalog::Statement& insert = GroupInsert(rows);
    int parameter = 1;
    for (const RowPass* pass : passes) {
      const RowCell* cells = chunk.Row(*pass);
      for (std::size_t i = 0; i < columns_; ++i) Bind(insert, parameter++, chunk, cells[i]);
    }
    int rc = 0;
    try {
      rc = insert.StepForInsert();
    } catch (const catalog::DatabaseError&) {
      // Whatever failed is found again row by row, inside the transaction;
      // without it (SQLite gave it up), it is reported at once.
      if (!target_.InTransaction()) throw;
      rc = -1;
    }
    insert.Reset();
    if (rc != 0) return false;
    // A group ends at a batch's end at the latest: only its last row can commit.
    for (const RowPass* pass : passes) Saved(chunk, *pass);
    return true;
  }

  bool SaveOne(const RowChunk& chunk, const RowPass& pass) {
    const RowCell* cells = chunk.Row(pass);
    // SQLite would number a row without a rowid key itself.
    if (rowid_key_ >= 0 && cells[rowid_key_].kind == RowCell::Kind::kNull) {
      refusal_ = "NOT NULL constraint failed: " + key_text_;
      return false;
    }
    for (std::size_t i = 0; i < columns_; ++i) Bind(*insert_, static_cast<int>(i) + 1, chunk, cells[i]);
    const int rc = insert_->StepForInsert();
    insert_->Reset();
    if (rc != 0) {
      refusal_ = insert_->refusal();
      if (rowid_key_ >= 0 && (rc & 0xFF) == catalog::kDatatypeMismatch) refusal_ += ": " + key_text_ + " holds whole numbers only";
      return false;
    }
    Saved(chunk, pass);
    return true;
  }

  static constexpr std::size_t kGroupRows = 64;
  static constexpr std::size_t kMaxParameters = 32766;

  // Binds a cell without a copy: the chunk stays unchanged until the row is saved.
  static void Bind(catalog::Statement& insert, int parameter, const RowChunk& chunk, const RowCell& cell) {
    switch (cell.kind) {
      case RowCell::Kind::kNull:
        insert.BindNull(parameter);
        break;
      case RowCell::Kind::kText:
        insert.BindTextStatic(parameter, chunk.Text(cell));
        break;
      case RowCell::Kind::kDouble:
        insert.BindDouble(parameter, cell.number);
        break;
      case RowCell::Kind::kInteger:
        insert.BindInt(parameter, cell.integer);
        break;
    }
  }
  // INSERT ... VALUES (?1, ...), (...) for `rows` rows.
  std::string InsertSql(std::size_t rows) const {
    std::string sql = insert_head_;
    int parameter = 1;
    for (std::size_t r = 0; r < rows; ++r) {
      sql += r ? ", (" : "(";
      for (std::size_t i = 0; i < columns_; ++i) sql += (i ? ", ?" : "?") + std::to_string(parameter++);
      sql += ")";
    }
    return sql;
  }
  catalog::Statement& GroupInsert(std::size_t rows) {
    if (group_inserts_.size() < rows + 1) group_inserts_.resize(rows + 1);
    if (!group_inserts_[rows]) group_inserts_[rows] = std::make_unique<catalog::Statement>(target_.Prepare(InsertSql(rows)));
    return *group_inserts_[rows];
  }

  // A row saved into the open batch; the batch is committed once full.
  void Saved(const RowChunk& chunk, const RowPass& pass) {
    if (keep_) pending_.Add(chunk.Key(pass), pass.record);
    if (++in_batch_ >= size_) {
      target_.Commit();
      Committed();
      target_.Begin();
    }
  }
  void Committed() {
    committed_ += in_batch_;
    in_batch_ = 0;
    pending_.Clear();
  }

  catalog::Database& target_;
  std::size_t columns_;
  int rowid_key_ = -1;    // the column that is the rowid, if any
  std::string key_text_;  // TABLE.COLUMN of that column
  std::string refusal_;
  std::int64_t size_;
  bool keep_;
  std::string insert_head_;  // INSERT INTO t (columns) VALUES
  std::optional<catalog::Statement> insert_;
  std::size_t max_group_ = 1;
  std::vector<std::unique_ptr<catalog::Statement>> group_inserts_;  // by rows
  std::int64_t in_batch_ = 0;
  std::int64_t committed_ = 0;
  PendingKeys pending_;
};

class SqliteTableLoad : public exporter::TableLoad {
 public:
  SqliteTableLoad(catalog::Database& target, const std::string& table, const LoadOptions& options)
      : target_(target), table_(table), options_(options) {
    columns_ = target.ColumnNames(table);
    if (columns_.empty()) throw TargetError(TargetError::Kind::kSchema, "The target has no table " + table + ".");
    rowid_key_ = target.RowidKeyColumn(table);
    if (!options.defer_secondary_indexes) return;
    for (const auto& index : target.Indexes(table)) {
      if (index.unique) continue;
      target.Execute("DROP INDEX " + catalog::QuoteIdentifier(index.object_name));
      deferred_.push_back({index.name, index.sql});
    }
  }

  const std::vector<std::string>& columns() const override { return columns_; }
  std::unique_ptr<exporter::RowStream> OpenStream(int) override {
    return Guarded([&] { return std::make_unique<SqliteRowStream>(target_, table_, columns_, rowid_key_, options_); });
  }
  std::int64_t Complete(std::vector<LateRefusal>*, const std::function<void(const std::string&)>& building) override {
    return Guarded([&] {
      while (!deferred_.empty()) {
        const auto& [name, sql] = deferred_.front();
        if (building) building(name);
        target_.Execute(sql);
        deferred_.erase(deferred_.begin());
      }
      return std::int64_t{0};
    });
  }

 private:
  catalog::Database& target_;
  std::string table_;
  LoadOptions options_;
  std::vector<std::string> columns_;
  std::optional<std::string> rowid_key_;
  std::vector<std::pair<std::string, std::string>> deferred_;  // name, CREATE INDEX text
};

}  // namespace

SqliteTarget::SqliteTarget(std::unique_ptr<catalog::Database> database, std::filesystem::path chosen, bool aside,
                           std::optional<platform::TargetLock> lock, bool release_while_idle)
    : database_(std::move(database)), chosen_(std::move(chosen)), aside_(aside), lock_(std::move(lock)),
      release_while_idle_(release_while_idle) {
  std::error_code ec;
  locked_as_ = std::filesystem::absolute(chosen_, ec);  // as the target session locks it
  Configure();
}

void SqliteTarget::Configure() {
  // A file built aside is never the target until it is complete and synced:
  // a power loss can harm only it, so its commits need not wait for the disk.
  // A killed run loses nothing by it (the system holds what was written).
  if (aside_) database_->Execute("PRAGMA synchronous = OFF");
}

std::optional<SqliteTarget::FileStamp> SqliteTarget::StampOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStamp stamp;
  stamp.device = static_cast<std::uint64_t>(st.st_dev);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.size = static_cast<std::int64_t>(st.st_size);
  stamp.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return stamp;
}

void SqliteTarget::Release() {
  if (!release_while_idle_ || released_) return;
  // Closed before the lock goes: another run may delete the file and make it
  // again, under a connection that would still write into the old one.
  database_->Close();
  built_stamp_ = StampOf(built_in());
  // The chosen file as "Select DB" left it, which the person agreed to
  // replace: a file put there since is so until Select DB again.
  if (!chosen_noted_) chosen_stamp_ = aside_ ? StampOf(chosen_) : std::nullopt;
  chosen_noted_ = true;
  lock_.reset();
  released_ = true;
}

std::string SqliteTarget::Resume() {
  if (!released_) return "";
  std::string why;
  std::optional<platform::TargetLock> lock = platform::TargetLock::Take(locked_as_, why);
  if (!lock) throw TargetError(TargetError::Kind::kBusy, why);
  // Another run that took the chosen file's place meanwhile is no reason
  // not to write (the person is asked; what is not a file, such as a folder
  // in the way, is no run's); one that removed or made again the file built
  // is: it holds no longer what "Select DB" built, or not only.
  std::string replaced;
  if (const std::optional<FileStamp> chosen = StampOf(chosen_); aside_ && chosen && chosen != chosen_stamp_) {
    replaced = "The file " + chosen_.string() + (chosen_stamp_ ? " was replaced" : " was made") + " since Select DB";
  }
  const std::optional<FileStamp> built = StampOf(built_in());
  if (built != built_stamp_) {
    const std::string file = (aside_ ? "partial file " : "file ") + built_in();
    throw TargetError(TargetError::Kind::kSchema,
                      (replaced.empty() ? "The " : replaced + ", and the ") + file +
                          (built ? " is no longer the one Select DB built" : " that Select DB built is gone"));
  }
  Guarded([&] {
    database_ = catalog::Database::Open(built_in());
    LimitPageCache(*database_);
    Configure();
  });
  lock_.emplace(std::move(*lock));
  released_ = false;
  return replaced;
}

SqliteTarget::~SqliteTarget() = default;

std::unique_ptr<exporter::TableLoad> SqliteTarget::BeginTable(const std::string& table, const LoadOptions& options) {
  return Guarded([&] { return std::make_unique<SqliteTableLoad>(*database_, table, options); });
}

std::int64_t SqliteTarget::InsertExportRow(const exporter::ExportTableRow& row) {
  return Guarded([&] { return sqlite::InsertExportRow(*database_, row); });
}

void SqliteTarget::UpdateExportRow(std::int64_t id, const exporter::ExportTableRow& row) {
  Guarded([&] { sqlite::UpdateExportRow(*database_, id, row); });
}

namespace {

// When the previous file's export read `table` whole: the end of its run
// (the rows it kept from an earlier run keep that run's time). Nothing when
// its export table does not say so.
std::optional<std::string> ReadWholeAt(catalog::Database& database, const std::string& table) {
  bool has_kept = false;
  for (const std::string& column : ColumnsOf(database, "previous", exporter::kExportTable)) {
    has_kept = has_kept || column.rfind("kept_from_utc ", 0) == 0;
  }
  auto s = database.Prepare(std::string("SELECT status, ended_utc, ") + (has_kept ? "kept_from_utc" : "NULL") +
                            " FROM previous.kestrel_export WHERE table_name = ?1 ORDER BY rowid DESC LIMIT 1");
  s.Bind(1, table);
  if (!s.Step()) return std::nullopt;
  const std::string status = catalog::AsText(s.Column(0));
  if (status == "complete") return catalog::AsText(s.Column(1));
  if (status == "kept" && !catalog::IsNull(s.Column(2))) return catalog::AsText(s.Column(2));
  return std::nullopt;
}

}  // namespace

std::optional<exporter::KeptTable> SqliteTarget::KeepPrevious(const std::string& table) {
  // Built in place, the chosen file was the one replaced at "Select DB".
  if (!aside_) return std::nullopt;
  return Guarded([&]() -> std::optional<exporter::KeptTable> {
    PreviousFile previous(*database_, chosen_);
    if (!previous.is_export()) return std::nullopt;
    const std::optional<std::string> exported = ReadWholeAt(*database_, table);
    // The table as it was, in the columns it has now: else nothing is kept.
    if (!exported || ColumnsOf(*database_, "previous", table) != ColumnsOf(*database_, "main", table)) {
      return std::nullopt;
    }
    const std::string name = catalog::QuoteIdentifier(table);
    database_->Begin();
    try {
      database_->Execute("DELETE FROM main." + name);
      database_->Execute("INSERT INTO main." + name + " SELECT * FROM previous." + name);
      database_->Commit();
    } catch (...) {
      if (database_->InTransaction()) database_->Rollback();
      throw;
    }
    auto count = database_->Prepare("SELECT count(*) FROM main." + name);
    count.Step();
    return exporter::KeptTable{catalog::AsInteger(count.Column(0)).value_or(0), *exported};
  });
}

void SqliteTarget::Close() {
  if (!database_->is_open()) return;
  // The last commit's failure is the target's, not something to let pass as
  // closing the database would.
  Guarded([&] {
    if (database_->InTransaction()) database_->Commit();
  });
  database_->Close();
}

std::string SqliteTarget::built_in() const { return aside_ ? chosen_.string() + ".partial" : chosen_.string(); }

std::string SqliteTarget::PutInPlace() {
  Close();
  const std::string file = chosen_.string();
  const std::optional<std::string> not_made = Guarded([&]() -> std::optional<std::string> {
    if (!aside_) return std::nullopt;
    auto partial = catalog::Database::Open(built_in());
    // As while it was written: the rename syncs it.
    partial->Execute("PRAGMA synchronous = OFF");
    return CarryUserObjects(*partial, chosen_);
  });
  if (not_made) {
    return "The export could not take the place of " + file + ": " + *not_made + ". " + file +
           " is as it was; the export is in " + built_in();
  }
  const std::error_code ec = platform::DurableRename(built_in(), chosen_);
  if (!ec) return "";
  return "The export could not take the place of " + file + ": " + ec.message() + ". It is in " + built_in();
}

std::unique_ptr<exporter::Target> SqliteTargets::Make(const exporter::TargetChoice& choice,
                                                      const exporter::TargetSchema& schema,
                                                      std::vector<std::string>& notes, engine::FrontEnd& front_end) {
  return Make(choice, schema, notes, front_end, std::nullopt);
}

std::unique_ptr<exporter::Target> SqliteTargets::Make(const exporter::TargetChoice& choice,
                                                      const exporter::TargetSchema& schema,
                                                      std::vector<std::string>& notes, engine::FrontEnd& front_end,
                                                      std::optional<platform::TargetLock> lock) {
  // Built aside, the target is made in FILE.partial; the chosen file stays
  // as it is until Update has tried every table.
  const std::string path = build_aside_ ? choice.target + ".partial" : choice.target;
  if (!PrepareTargetFile(path, front_end)) return nullptr;
  SchemaBuild build;
  try {
    build = BuildTargetDatabase(path, schema);
  } catch (const catalog::DatabaseError& e) {
    throw SqliteFailure(e, "Could not Create file: " + path + "\n");
  }
  notes.insert(notes.end(), build.problems.begin(), build.problems.end());
  return std::make_unique<SqliteTarget>(std::move(build.target), choice.target, build_aside_, std::move(lock),
                                        release_while_idle_);
}

}  // namespace kestrel::sqlite
