#include "targets/postgres/pg_copy_stream.h"

#include <algorithm>

#include "targets/postgres/pg_lock_waits.h"
#include "targets/postgres/pg_types.h"

namespace kestrel::postgres {

using exporter::PendingKeys;
using exporter::RowCell;
using exporter::RowChunk;
using exporter::RowPass;

namespace {

// Bytes of COPY data sent at a time.
constexpr std::size_t kSendSize = 64 * 1024;

class CopyStream : public exporter::RowStream {
 public:
  CopyStream(LoadState& state, int part) : state_(state), connection_(state.pool.Take()), order_(FirstOrderOfPart(part)) {
    const PgTable& t = state.table;
    copy_ = "COPY " + QualifiedName(state.schema, t.pg_name) + " (";
    for (const std::string& column : t.pg_columns) copy_ += QuoteName(column) + ", ";
    copy_ += QuoteName(t.order_column);
    if (state.options.keep_rejects) copy_ += ", " + QuoteName(t.key_column) + ", " + QuoteName(t.record_column);
    copy_ += ") FROM STDIN";
    batch_size_ = std::max<std::int64_t>(1, state.options.batch_size);
  }
  // The connection goes back to the pool, which keeps it only when it is
  // up and out of any transaction.
  ~CopyStream() override {
    if (connection_->in_copy() || in_batch_ > 0 || open_) GiveUp();
  }

  bool Save(const RowChunk& chunk, const RowPass& pass) override {
    return AsTargetError([&] {
      return NamingLockHolders(*connection_, state_.schema, state_.table.pg_name, [&] { return SaveRow(chunk, pass); });
    });
  }
  const std::string& refusal() const override { return refusal_; }
  std::int64_t committed() const override { return committed_; }
  const PendingKeys& pending() const override { return pending_; }
  void Finish() override {
    AsTargetError([&] { NamingLockHolders(*connection_, state_.schema, state_.table.pg_name, [&] { Flush(); }); });
  }
  void GiveUp() override {
    buffer_.clear();
    in_batch_ = 0;
    pending_.Clear();
    if (!open_) return;
    open_ = false;
    connection_->AbortCopy("the load was given up");
    connection_->RollbackQuietly();
  }

 private:
  bool SaveRow(const RowChunk& chunk, const RowPass& pass) {
    const RowCell* cells = chunk.Row(pass);
    const std::size_t n = state_.table.columns.size();
    // A value that its column cannot hold widens the column first, between
    // two batches (a stream that waited for the widening with a transaction
    // open could keep the ALTER from its lock).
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
      else exporter::AppendHex(key, buffer_);  // hex digits: nothing to escape
      buffer_ += '\t';
      buffer_ += std::to_string(pass.record);
      pending_.Add(key, pass.record);
    }
    buffer_ += '\n';
    if (buffer_.size() >= kSendSize) Send();
    if (++in_batch_ >= batch_size_) Flush();
    return true;
  }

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

  LoadState& state_;
  PooledConnection connection_;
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

}  // namespace

LoadState::LoadState(const PgTable& t, std::string s, const exporter::LoadOptions& o, ConnectionPool& p)
    : table(t), schema(std::move(s)), options(o), pool(p), types_(t.types) {
  if (const PgIndex* key = t.primary()) {
    for (std::size_t c = 0; c < t.pg_columns.size(); ++c) {
      if (std::find(key->columns.begin(), key->columns.end(), t.pg_columns[c]) != key->columns.end()) {
        key_columns.push_back(c);
      }
    }
  }
}

std::vector<ColumnType> LoadState::Types() {
  std::lock_guard lock(types_mutex_);
  return types_;
}

// The types change before the ALTER commits: a stream whose COPY starts
// after it (and so after the commit, which its lock waits for) reads the new
// ones.
void LoadState::Widen(Connection& connection, std::size_t c, const RowChunk& chunk, const RowCell& cell) {
  std::lock_guard widening(widen_mutex_);
  const ColumnType from = Types()[c];
  const ColumnType to = Holding(from, chunk, cell);
  if (to == from) return;
  const std::string column = QuoteName(table.pg_columns[c]);
  std::string sql =
      "ALTER TABLE " + QualifiedName(schema, table.pg_name) + " ALTER COLUMN " + column + " TYPE " + TypeSql(to);
  if (std::string cast = WideningCast(from, to, column); !cast.empty()) sql += " USING " + cast;
  connection.Execute("BEGIN");
  try {
    connection.Execute(sql);
    {
      std::lock_guard lock(types_mutex_);
      types_[c] = to;
    }
    connection.Execute("COMMIT");
  } catch (...) {
    connection.RollbackQuietly();
    throw;
  }
  notes_.push_back("its column " + table.columns[c] + " is " + TypeSql(to) + ", not " + TypeSql(from) +
                   ": a value came that " + TypeSql(from) + " does not hold");
}

std::vector<std::string> LoadState::TakeNotes() {
  std::lock_guard lock(widen_mutex_);
  return std::move(notes_);
}

std::unique_ptr<exporter::RowStream> OpenCopyStream(LoadState& state, int part) {
  return AsTargetError([&] { return std::make_unique<CopyStream>(state, part); });
}

}  // namespace kestrel::postgres
