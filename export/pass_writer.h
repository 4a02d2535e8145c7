// The writing side of a walk: each pass is counted into the table's report,
// its notes kept, its row saved into a row stream, and what is read and not
// written listed as a reject. A pass is read, refused, left out, or written
// once its batch is committed; the pass that ended a key walk at the range
// end read nothing.
#pragma once

#include <string>
#include <vector>

#include "export/rejects.h"
#include "export/row_pipeline.h"
#include "export/table_report.h"
#include "export/target.h"

namespace kestrel::exporter {

// A chunk's row as text values, for the list of rejects.
void RowValues(const RowChunk& chunk, const RowPass& pass, std::vector<std::optional<std::string>>& values);

class PassWriter {
 public:
  // `report` takes the counts; `rejects` (may be null) the records read and
  // not written; `columns` are the target table's.
  PassWriter(TableReport& report, RowStream& stream, RejectSink* rejects, const std::vector<std::string>& columns);

  // Takes a pass. Where the stream saves rows in groups, the passes wait
  // until a group is full or Flush is called, and are then counted and
  // listed in their order, as one by one.
  void Take(const RowChunk& chunk, const RowPass& pass);
  // Saves and counts the passes that wait; called before their chunk is
  // reused and before anything reads the counts.
  void Flush();
  // After the stream finished or gave up: the rows saved and never
  // committed are read and not written, for `why`.
  void CountUncommitted(const std::string& why);

 private:
  void Reject(const RowChunk& chunk, const RowPass& pass, std::string reason, bool values);
  // Counts a pass as read (and left out), its notes kept; whether it has a row to save.
  bool Count(const RowChunk& chunk, const RowPass& pass);
  // Counts and lists a pass, saving its row; `saved`: its row is already saved.
  void Account(const RowChunk& chunk, const RowPass& pass, bool saved);

  TableReport& report_;
  RowStream& stream_;
  RejectSink* rejects_;
  const std::vector<std::string>& columns_;
  // The passes that wait for their group, all of one chunk, and their rows.
  const RowChunk* waiting_chunk_ = nullptr;
  std::vector<const RowPass*> waiting_;
  std::vector<const RowPass*> waiting_rows_;
};

}  // namespace kestrel::exporter
