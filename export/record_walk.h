// The walk of one table's records, a pass at a time, without the target: it
// reads, joins and decodes, and leaves each pass's outcome in a RowChunk.
// It calls its engine and nothing else, so it can run on a thread of its own
// while that engine is not used elsewhere; it never touches the front end,
// the catalog or the target. Everything it needs from them is in its
// TablePlan and copied in before the walk starts.
//
// A key walk may cover one slice of the index: from the first key after the
// slice's start (the previous slice's last key) to its last key. The slices
// of one index, walked one after another, pass the entries that one walk of
// the whole index passes, in the same order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/business_basic.h"
#include "export/field_decoding.h"
#include "export/invoice_lines.h"
#include "export/key_packing.h"
#include "export/key_read_ahead.h"
#include "export/row_pipeline.h"
#include "export/source_slots.h"
#include "export/table_plan.h"

namespace kestrel::exporter {

// The key definition as the row of LogicalIndexDefinition gives it: Size and
// DataType by name, the start and its override by their places.
KeyDefinition KeyDefinitionOf(catalog::RecordSet& row);

// The entries of the index `file` whose keys are less than `start` (as KFind
// compares them): the keys a walk from `start` does not reach. A walk that
// passes more than `limit` entries goes round a damaged leaf chain.
std::int64_t KeysBelow(engine::cBusinessBasic& engine, const engine::LogicalFileRef& file, const std::string& start,
                       std::int64_t limit);

// No index holds more entries than its nodes have room for: a walk that
// passes more goes round a damaged leaf chain.
std::int64_t StepLimit(const engine::cLogicalFile& key_file);

struct RecordWalk {
  RecordWalk(engine::cBusinessBasic& engine, std::string& key, std::string& buffer);
  RecordWalk(const RecordWalk&) = delete;  // its read-ahead steps through this walk
  RecordWalk& operator=(const RecordWalk&) = delete;

  engine::cBusinessBasic& engine;
  std::string& key;     // the walk's key and index position: the caller's,
  std::string& buffer;  // which keep their last values after the table
  const std::int32_t year_max;

  // The table's files and fields, copied: a click during a yield may open
  // another table's files in the controller's slots.
  SourceFileSlots files;
  std::vector<cInterface> fields;
  std::vector<int> columns;  // the target column of each field, -1 when none
  bool keyed = false;
  bool invoice_detail = false;
  bool supersedes = false;
  bool collect_rejects = false;  // keeps keys, record numbers and reasons in the passes

  // Walk by record number.
  std::int32_t highest = 0, start_status = 0, end_status = 0;
  // Key walk.
  KeyDefinition key_definition;
  std::int64_t range_end = 0;
  bool key_range_applies = true;     // the key's own end test
  bool column_range_applies = true;  // the end test of the IndexFieldinDataFile column
  int key_column = -1;          // the column named by IndexFieldinDataFile
  std::string key_column_name;  // that name, for its note
  std::int64_t step_limit = 0;
  // A slice's last key: the walk ends before any greater one.
  std::optional<std::string> slice_last;
  // Index entries the walk has stepped onto (KFind's hit included), and
  // whether it ended at the range end rather than at the index's (or the
  // slice's) end.
  std::int64_t keys_reached = 0;
  bool ended_at_range_end = false;

  std::int32_t record_number = 0;
  // Walk by record number: the walk's own place. An invoice's chain moves
  // record_number (the join of the lines reads there), never this.
  std::int32_t walk_record = 0;
  bool more = false;

  bool done() const { return record_number <= 0 || !more; }

  // Takes the plan's fields, flags and ranges, and the files opened for it
  // in this walk's engine; `target_columns` are the target table's columns.
  void Prepare(const TablePlan& plan, const SourceFileSlots& opened,
               const std::vector<std::string>& target_columns, bool keep_rejects);

  // A walk by record number over records `first` to `last` of the data file.
  void StartByNumber(std::int32_t first, std::int32_t last);
  // A key walk from `start` (KFind's place), or from the first key greater
  // than `after` when given (a slice's start); notes go to `notes`.
  void StartAtKey(const std::string& start, const std::optional<std::string>& after, std::vector<std::string>& notes);

  // The current key is within the range (or cannot be compared with its end).
  bool KeyInRange(std::vector<std::string>& notes);

  // One pass: appends it to `chunk`. An error ends the walk: the pass keeps
  // its row only when the row was complete (the error came while moving on),
  // and the error goes into the chunk, to be thrown after the pass is written.
  void Step(RowChunk& chunk);

 private:
  bool Pass(RowChunk& chunk, RowPass& pass);
  void Decode(RowChunk& chunk);
  void KeyOnlyRecord();
  void MoveOn(RowPass& pass);
  // The next entry, read ahead or by KNext; false past the slice's last key.
  bool NextKey(std::int32_t& rec);
  // KNext on the walk's buffer, counted against the step limit.
  void CountedKNext(std::string& step_key, std::int32_t& rec);

  // A key walk over data files large enough reads its keys and records
  // ahead, so that a key order which jumps about a data file does not cost a
  // read per record.
  bool look_ahead = false;
  KeyReadAhead key_ahead;

  DecodeScratch key_scratch;
  FieldValue key_value;
  InvoiceLines lines;
  std::int32_t line_index = 0, lines_left = 0;
  SegmentReader segments;
  std::string record, part;
  PerSlot<engine::ReadAhead> read_ahead;
  DecodeScratch scratch;
  FieldValue value;
  FieldValue key_column_value;
  std::string key_column_text;
  std::int64_t steps = 0;
};

}  // namespace kestrel::exporter
