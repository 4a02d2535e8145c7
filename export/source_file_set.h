// The files and fields of the table in hand, gathered from the definition
// catalog: OpenFiles opens the logical files its LogicalMap row names into
// their slots (source_slots.h), BuildCollection lists the layouts of its
// fields from KestrelFileDefinitions. Both run on the engine of the thread
// that drives the controller; a walk on another thread opens the files again
// on an engine of its own, by the names the table's plan keeps.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "catalog/database.h"
#include "engine/business_basic.h"
#include "export/field_layout.h"
#include "export/source_slots.h"

namespace kestrel::exporter {

class SourceFileSet {
 public:
  // Messages go to `front_end`.
  SourceFileSet(engine::cBusinessBasic& engine, catalog::Database& catalog, engine::FrontEnd& front_end);
  ~SourceFileSet();

  // The table's LogicalMap row becomes the one in hand and its files fill
  // their slots; a null column leaves its slot as it was. No row for the
  // table: the message "Problem finding files for TABLE", no slot changed.
  void OpenFiles(const std::string& table);
  // The layouts of the table's fields, in catalog order; a definition that
  // cannot be decoded (a null, a number beyond 32 bits) is left out with a
  // sentence in `notes`.
  void BuildCollection(const std::string& table, std::vector<std::string>& notes);
  // Every slot emptied, from the lowest to the highest.
  void Release();

  const SourceFileSlots& files() const { return slots_; }
  const engine::LogicalFileRef& key_file() const { return slots_[kKeySlot]; }
  const engine::LogicalFileRef& first_data_file() const { return slots_[kFirstDataSlot]; }
  // The LogicalMap row of the table in hand (after OpenFiles found one).
  catalog::RecordSet& logical_map() { return *logical_map_; }
  bool has_logical_map() const { return logical_map_ && !logical_map_->EOF_(); }
  const std::vector<cInterface>& fields() const { return fields_; }

  // An error's text for the person; an "object not set" of a table whose
  // data file is not open says which file that is and why.
  std::string ExplainedError(const std::exception& e) const;

 private:
  engine::cBusinessBasic& engine_;
  catalog::Database& catalog_;
  engine::FrontEnd& front_end_;
  std::unique_ptr<catalog::RecordSet> logical_map_;
  std::unique_ptr<catalog::RecordSet> file_definitions_;
  SourceFileSlots slots_;
  std::vector<cInterface> fields_;
};

}  // namespace kestrel::exporter
