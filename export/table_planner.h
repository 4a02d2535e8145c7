// The plan of one table's transfer, made on the thread that drives the
// controller before the table's first record is read: its catalog rows (the
// LogicalMap row and fields that the source file set holds, the key's
// definition with the table's own range overrides) and its files checked
// and counted, into a plan that a walk on any engine can follow.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "engine/business_basic.h"
#include "export/key_slices.h"
#include "export/source_file_set.h"
#include "export/table_plan.h"

namespace kestrel::exporter {

// A table planned and counted: where its walk starts and what it expects.
struct TableStart {
  TablePlan plan;
  std::int64_t total = 0;          // the progress total: KCount of the key index, else HighUsedRecord
  std::int32_t highest = 0;        // walk by record number: the highest record in use
  std::string start_key;           // key walk: the start of the range, packed
  std::int64_t keys_expected = -1; // key walk: the entries from the start key on
  std::vector<KeySlice> slices;    // the walks the table is read in, in key order; one at least
};

// A table none of whose files could be opened, or whose records could not
// be counted: it is not read. `told`: the person was told why already;
// `message`: what to tell them, when not that it could not be transferred.
class TableNotRead : public std::runtime_error {
 public:
  explicit TableNotRead(const std::string& why, bool told = false, std::string message = {})
      : std::runtime_error(why), told_(told), message_(std::move(message)) {}
  bool told() const { return told_; }
  const std::string& message() const { return message_; }

 private:
  bool told_;
  std::string message_;
};

// Writes a table's own key-range overrides into the key row on which `row` stands.
void SetOverrides(catalog::RecordSet& row, std::int64_t start, std::int64_t end);

class TablePlanner {
 public:
  // `index_definitions` is the record set on LogicalIndexDefinition that the
  // range dialog works on; `engine` the one the source files were opened with.
  TablePlanner(engine::cBusinessBasic& engine, catalog::RecordSet& index_definitions)
      : engine_(engine), index_definitions_(index_definitions) {}

  // Plans the table whose files and fields `files` holds, with its own
  // overrides, in up to `slices` walks side by side. Throws TableNotRead, or
  // the engine's or the catalog's error when the table cannot be walked.
  TableStart Plan(const std::string& table, SourceFileSet& files, std::int64_t override_start,
                  std::int64_t override_end, int slices);

 private:
  TablePlan PlanFromCatalog(const std::string& table, SourceFileSet& files, std::int64_t override_start,
                            std::int64_t override_end);

  engine::cBusinessBasic& engine_;
  catalog::RecordSet& index_definitions_;
};

}  // namespace kestrel::exporter
