/*
 * Counts the passes of a walk, saves their rows and lists what was not written. A pass is either
 * accounted for at once or queued with others of its chunk; a flush tries the queued rows as one
 * group, then accounts for each pass in walk order, saving singly what the group did not. The
 * queue holds pointers into the chunk, so it must be emptied while the chunk still stands. The
 * uncommitted rows are worked out last, from the other counts.
 */
#include "export/pass_writer.h"

#include "catalog/database.h"

namespace kestrel::exporter {

// Appends to `values` without clearing it. A null cell becomes an empty optional, which keeps it
// apart from an empty text.
void RowValues(const RowChunk& chunk, const RowPass& pass, std::vector<std::optional<std::string>>& values) {
  const RowCell* cells = chunk.Row(pass);
  for (std::size_t c = 0; c < chunk.columns(); ++c) {
    const RowCell& cell = cells[c];
    switch (cell.kind) {
      case RowCell::Kind::kNull:
        values.emplace_back();
        break;
      case RowCell::Kind::kText:
        values.emplace_back(std::string(chunk.Text(cell)));
        break;
      case RowCell::Kind::kDouble:
        values.emplace_back(catalog::AsText(catalog::Value{cell.number}));
        break;
      case RowCell::Kind::kInteger:
        values.emplace_back(std::to_string(cell.integer));
        break;
    }
  }
}

PassWriter::PassWriter(TableReport& report, RowStream& stream, RejectSink* rejects,
                       const std::vector<std::string>& columns)
    : report_(report), stream_(stream), rejects_(rejects), columns_(columns) {}

// Uses `rejects_` unchecked: callers test it for null first.
void PassWriter::Reject(const RowChunk& chunk, const RowPass& pass, std::string reason, bool values) {
  exporter::Reject r;
  r.table = report_.table;
  r.key = Hex(chunk.Key(pass));
  r.record = pass.record;
  r.reason = std::move(reason);
  if (values) {
    r.columns = columns_;
    RowValues(chunk, pass, r.values);
  }
  rejects_->Add(r);
}

void PassWriter::Take(const RowChunk& chunk, const RowPass& pass) {
  if (stream_.group_room() <= 1 && waiting_.empty()) return Account(chunk, pass, false);
  if (waiting_chunk_ != &chunk) Flush();
  waiting_chunk_ = &chunk;
  waiting_.push_back(&pass);
  // A pass without a row waits too, or it would be counted ahead of earlier rows.
  if (pass.has_row && !pass.past_range) waiting_rows_.push_back(&pass);
  if (waiting_rows_.size() >= stream_.group_room()) Flush();
}

void PassWriter::Flush() {
  if (waiting_.empty()) return;
  const RowChunk& chunk = *waiting_chunk_;
  std::vector<const RowPass*> passes;
  // The members are emptied before anything can throw, so a later Flush cannot count these passes
  // twice.
  passes.swap(waiting_);
  // A lone row goes the way of every row that a group could not save.
  bool saved = false;
  std::vector<const RowPass*> rows;
  rows.swap(waiting_rows_);
  waiting_chunk_ = nullptr;
  try {
    saved = rows.size() > 1 && stream_.SaveGroup(chunk, rows);
  } catch (...) {
    // The group's passes were read all the same; whether their rows are
    // written is for the commits to say (CountUncommitted).
    for (const RowPass* pass : passes) Count(chunk, *pass);
    throw;
  }
  for (const RowPass* pass : passes) Account(chunk, *pass, saved);
}

bool PassWriter::Count(const RowChunk& chunk, const RowPass& pass) {
  for (const std::string& note : pass.notes) AddNote(report_, note);
  if (pass.past_range) return false;
  ++report_.read;
  report_.left_out += pass.left_out;
  if (pass.left_out > 0 && rejects_) Reject(chunk, pass, pass.left_out_reason, pass.has_values);
  return pass.has_row;
}

void PassWriter::Account(const RowChunk& chunk, const RowPass& pass, bool saved) {
  if (!Count(chunk, pass)) return;
  if (saved || stream_.Save(chunk, pass)) {
    // Taken from the stream, not incremented: a saved row counts only once its batch is committed.
    report_.written = stream_.committed();
  } else {
    ++report_.refused;
    if (rejects_) Reject(chunk, pass, "refused: " + stream_.refusal(), true);
  }
}

void PassWriter::CountUncommitted(const std::string& why) {
  report_.written = stream_.committed();
  // With 100 read, 90 written, 3 refused and 2 left out, 5 are not written.
  report_.not_written = report_.read - report_.written - report_.refused - report_.left_out;
  if (!rejects_ || report_.not_written <= 0) return;
  const PendingKeys& pending = stream_.pending();
  // Only key and record number are taken from a pending row, so these rejects carry no values.
  for (std::size_t i = 0; i < pending.size(); ++i) {
    exporter::Reject r;
    r.table = report_.table;
    r.key = Hex(pending.key(i));
    r.record = pending.record(i);
    r.reason = "not written: " + why;
    rejects_->Add(r);
  }
}

}  // namespace kestrel::exporter
