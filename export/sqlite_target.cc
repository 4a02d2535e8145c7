#include "export/sqlite_target.h"

#include <optional>
#include <utility>
#include <vector>

namespace kestrel::exporter {

namespace {

// One table's rows: one bound parameter per target column, bound from a row
// of a RowChunk, committed every batch_size saved rows. A row is written only
// once its batch is committed; with keep_rejects the key and record number
// of each row of the open batch are kept, for the list of rejects should the
// batch not be committed.
class SqliteRowStream : public RowStream {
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
    std::string sql = "INSERT INTO " + catalog::QuoteIdentifier(table) + " (";
    for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + catalog::QuoteIdentifier(columns[i]);
    sql += ") VALUES (";
    for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", ?" : "?") + std::to_string(i + 1);
    sql += ")";
    insert_.emplace(target.Prepare(sql));
    target_.Begin();
  }

  // Binds every parameter, so no clearing of the previous row's bindings is
  // needed: a column the row did not assign is bound NULL. Text is bound
  // without a copy; the chunk stays unchanged until the row is saved.
  bool Save(const RowChunk& chunk, const RowPass& pass) override {
    const RowCell* cells = chunk.Row(pass);
    // SQLite would number a row without a rowid key itself.
    if (rowid_key_ >= 0 && cells[rowid_key_].kind == RowCell::Kind::kNull) {
      refusal_ = "NOT NULL constraint failed: " + key_text_;
      return false;
    }
    for (std::size_t i = 0; i < columns_; ++i) {
      const int parameter = static_cast<int>(i) + 1;
      const RowCell& cell = cells[i];
      switch (cell.kind) {
        case RowCell::Kind::kNull:
          insert_->BindNull(parameter);
          break;
        case RowCell::Kind::kText:
          insert_->BindTextStatic(parameter, chunk.Text(cell));
          break;
        case RowCell::Kind::kDouble:
          insert_->BindDouble(parameter, cell.number);
          break;
        case RowCell::Kind::kInteger:
          insert_->BindInt(parameter, cell.integer);
          break;
      }
    }
    const int rc = insert_->StepForInsert();
    insert_->Reset();
    if (rc != 0) {
      refusal_ = insert_->refusal();
      if (rowid_key_ >= 0 && (rc & 0xFF) == catalog::kDatatypeMismatch) refusal_ += ": " + key_text_ + " holds whole numbers only";
      return false;
    }
    if (keep_) pending_.push_back({pass.key, pass.record});
    if (++in_batch_ >= size_) {
      target_.Commit();
      Committed();
      target_.Begin();
    }
    return true;
  }
  const std::string& refusal() const override { return refusal_; }
  std::int64_t committed() const override { return committed_; }
  const std::vector<std::pair<std::string, std::int32_t>>& pending() const override { return pending_; }

  void Finish() override {
    if (!target_.InTransaction()) return;
    target_.Commit();
    Committed();
  }
  void GiveUp() override {
    if (target_.InTransaction()) target_.Rollback();
  }

 private:
  void Committed() {
    committed_ += in_batch_;
    in_batch_ = 0;
    pending_.clear();
  }

  catalog::Database& target_;
  std::size_t columns_;
  int rowid_key_ = -1;    // the column that is the rowid, if any
  std::string key_text_;  // TABLE.COLUMN of that column
  std::string refusal_;
  std::int64_t size_;
  bool keep_;
  std::optional<catalog::Statement> insert_;
  std::int64_t in_batch_ = 0;
  std::int64_t committed_ = 0;
  std::vector<std::pair<std::string, std::int32_t>> pending_;
};

class SqliteTableLoad : public TableLoad {
 public:
  SqliteTableLoad(catalog::Database& target, const std::string& table, const LoadOptions& options)
      : target_(target), table_(table), options_(options) {
    columns_ = target.ColumnNames(table);
    if (columns_.empty()) throw catalog::DatabaseError(catalog::kNoSuchTable, "The target has no table " + table + ".");
    rowid_key_ = target.RowidKeyColumn(table);
    if (!options.defer_secondary_indexes) return;
    for (const auto& index : target.Indexes(table)) {
      if (index.unique) continue;
      target.Execute("DROP INDEX " + catalog::QuoteIdentifier(index.object_name));
      deferred_.push_back({index.name, index.sql});
    }
  }

  const std::vector<std::string>& columns() const override { return columns_; }
  std::unique_ptr<RowStream> OpenStream(int) override {
    return std::make_unique<SqliteRowStream>(target_, table_, columns_, rowid_key_, options_);
  }
  std::int64_t Complete(std::vector<LateRefusal>*, const std::function<void(const std::string&)>& building) override {
    for (const auto& [name, sql] : deferred_) {
      if (building) building(name);
      target_.Execute(sql);
    }
    deferred_.clear();
    return 0;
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

SqliteTarget::SqliteTarget(std::unique_ptr<catalog::Database> database, std::filesystem::path chosen, bool aside)
    : database_(std::move(database)), chosen_(std::move(chosen)), aside_(aside) {}

SqliteTarget::~SqliteTarget() = default;

std::unique_ptr<TableLoad> SqliteTarget::BeginTable(const std::string& table, const LoadOptions& options) {
  return std::make_unique<SqliteTableLoad>(*database_, table, options);
}

std::int64_t SqliteTarget::InsertExportRow(const ExportTableRow& row) {
  return exporter::InsertExportRow(*database_, row);
}

void SqliteTarget::UpdateExportRow(std::int64_t id, const ExportTableRow& row) {
  exporter::UpdateExportRow(*database_, id, row);
}

void SqliteTarget::Close() {
  if (database_) database_->Close();
}

std::string SqliteTarget::built_in() const { return aside_ ? chosen_.string() + ".partial" : chosen_.string(); }

std::string SqliteTarget::PutInPlace() {
  std::error_code ec;
  std::filesystem::rename(built_in(), chosen_, ec);
  if (!ec) return "";
  return "The export could not take the place of " + chosen_.string() + ": " + ec.message() + ". It is in " +
         built_in();
}

}  // namespace kestrel::exporter
