// The target's schema as the catalog gives it, whatever the target: one table
// per table of KestrelFileDefinitions (columns in catalog order, typed by the
// field's type letter, see column_types.h) and the indexes of LogicalIndex.
// Every target builds the same tables, columns and indexes from it, and
// leaves out the same catalog rows with the same sentence.
//
// A table's first primary index in catalog order is its key (TableDef::key,
// its columns NOT NULL); it is also in `indexes`, marked primary. A later
// primary index of the same table becomes a unique index, with a sentence in
// `problems` that says so.
//
// Names compare without regard to letter case, as in the catalog's engine:
// a second table or index of a name already used is left out, and an index
// names its table and columns as the field definitions spell them.
#pragma once

#include <string>
#include <vector>

#include "catalog/database.h"

namespace kestrel::exporter {

struct TargetIndex {
  std::string table;  // as the table was created
  catalog::IndexDef index;
};

struct TargetSchema {
  std::vector<catalog::TableDef> tables;
  std::vector<TargetIndex> indexes;  // in catalog order
  // Catalog rows that could not become a column or an index, one sentence each.
  std::vector<std::string> problems;

  const catalog::TableDef* FindTable(const std::string& name) const;  // without regard to case
  catalog::TableDef* FindTable(const std::string& name);
};

TargetSchema DescribeTargetSchema(catalog::Database& catalog);

}  // namespace kestrel::exporter
