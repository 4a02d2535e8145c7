/*
 * Builds the target's schema from two catalog tables, and turns rows it cannot use into sentences
 * in `problems` instead of stopping. Both are read in primary key order: a row with a new name
 * ends the table or index in hand and starts the next, and a last call after the loop adds the
 * final one. Tables come first because each index is checked against them, and the key columns are
 * marked last, once every key is known.
 */
#include "export/target_schema.h"

#include <algorithm>
#include <set>
#include <utility>

#include "catalog/definition_catalog.h"
#include "export/column_types.h"
#include "platform/text_compare.h"

namespace kestrel::exporter {

using catalog::AsBool;
using catalog::AsInteger;
using catalog::AsText;
using catalog::IsNull;

namespace {

std::string Describe(const std::string& table, const std::string& what) { return table + ": " + what; }

std::string Upper(std::string text) {
  for (char& c : text) c = platform::AsciiUpper(c);
  return text;
}

}  // namespace

// The result points into `tables`, so adding a table may invalidate it.
const catalog::TableDef* TargetSchema::FindTable(const std::string& name) const {
  for (const catalog::TableDef& table : tables) {
    if (platform::EqualNoCase(table.name, name)) return &table;
  }
  return nullptr;
}

catalog::TableDef* TargetSchema::FindTable(const std::string& name) {
  // as_const picks the const overload, without which this would call itself forever; the cast is
  // sound because this object is not const.
  return const_cast<catalog::TableDef*>(std::as_const(*this).FindTable(name));
}

TargetSchema DescribeTargetSchema(catalog::Database& catalog) {
  TargetSchema schema;

  // Tables: consecutive definition rows of one TableName make one table.
  auto definitions = catalog.OpenTable(catalog::kFileDefinitions);
  // The loop compares a row only with the table in hand, so it needs a table's rows side by side;
  // a stray later row would start a second table of that name, which is refused.
  definitions->SetIndex(catalog::kPrimaryKey);
  catalog::TableDef table;
  bool in_hand = false;
  std::set<std::string> columns;  // of the table in hand, upper-cased
  auto append_table = [&] {
    // Nothing is in hand before the first named row, so an empty catalog adds no table.
    if (!in_hand) return;
    if (schema.FindTable(table.name)) {
      schema.problems.push_back(Describe(table.name, "table not created: table \"" + table.name + "\" already exists"));
      return;
    }
    schema.tables.push_back(table);
  };
  for (definitions->MoveFirst(); !definitions->EOF_(); definitions->MoveNext()) {
    const catalog::Value& name = definitions->Field("TableName");
    if (IsNull(name)) {
      schema.problems.push_back("a field definition without a table name was left out");
      continue;
    }
    std::string table_name = AsText(name);
    // Rows for Orders, ORDERS and Items give two tables, the first spelled "Orders" as in its
    // first row.
    if (!in_hand || !platform::EqualNoCase(table_name, table.name)) {
      append_table();
      table = catalog::TableDef{table_name, {}};
      columns.clear();
      // Set before the field is checked, so a table counts even when its first field is left out.
      in_hand = true;
    }
    const catalog::Value& field_name = definitions->Field("FieldName");
    const catalog::Value& field_type = definitions->Field("FieldType");
    if (IsNull(field_name) || IsNull(field_type)) {
      schema.problems.push_back(Describe(table_name, "a field definition without a name or type was left out"));
      continue;
    }
    // A length or specifier that yields no integer is passed on as 0.
    std::int64_t length = AsInteger(definitions->Field("FieldLength")).value_or(0);
    std::int64_t specifier = AsInteger(definitions->Field("FieldSpecifier")).value_or(0);
    auto column = ColumnFor(AsText(field_name), AsText(field_type), length, specifier);
    if (!column) {
      schema.problems.push_back(Describe(table_name, "field " + AsText(field_name) + " has the unknown type \"" +
                                                         AsText(field_type) + "\" and was left out"));
      continue;
    }
    const std::string upper = Upper(column->name);
    // The first field of a name wins; the name compared is the one ColumnFor returned, in upper
    // case.
    if (!columns.insert(upper).second) {
      schema.problems.push_back(Describe(table_name, "the duplicate field " + column->name + " was left out"));
      continue;
    }
    table.fields.push_back(*column);
  }
  // No later row ends the last table, so it is added here.
  append_table();

  // Indexes: consecutive rows of one TableName and IndexName make one index.
  auto index_rows = catalog.OpenTable(catalog::kLogicalIndex);
  // This order also settles the order of an index's columns and which primary index of a table
  // comes first.
  index_rows->SetIndex(catalog::kPrimaryKey);
  std::string index_table;
  catalog::IndexDef index;
  bool index_in_hand = false;
  auto append_index = [&] {
    if (!index_in_hand) return;
    // The pointer stays valid while the index is handled, as no table is added any more.
    catalog::TableDef* on = schema.FindTable(index_table);
    if (!on) {
      schema.problems.push_back(Describe(index_table, "index " + index.name + " names a table that was not created"));
      return;
    }
    auto not_created = [&](const std::string& why) {
      schema.problems.push_back(Describe(index_table, "index " + index.name + " not created: " + why));
    };
    // One unknown column drops the whole index, not just that column. These checks come before the
    // key is set, so if a table's first primary index is dropped here, its next one can still
    // become the key.
    for (const catalog::IndexField& field : index.fields) {
      bool known = std::any_of(on->fields.begin(), on->fields.end(),
                               [&](const catalog::FieldDef& c) { return platform::EqualNoCase(c.name, field.name); });
      if (!known) return not_created("no such column: " + field.name + " (index " + index.name + " of " + on->name + ")");
    }
    // Index names need to differ only within one table.
    for (const TargetIndex& made : schema.indexes) {
      if (platform::EqualNoCase(made.table, on->name) && platform::EqualNoCase(made.index.name, index.name)) {
        return not_created("index \"" + catalog::IndexObjectName(on->name, index.name) + "\" already exists");
      }
    }
    // The first primary index of a table is its key; a later one stays a
    // unique index.
    if (index.primary && on->key) {
      schema.problems.push_back(Describe(index_table, "the index " + index.name + " is primary as well; the key is " +
                                                          on->key->name + ", and " + index.name + " a unique index"));
      index.primary = false;
      index.unique = true;
    }
    // The key and the entry in `indexes` are separate copies, so a later change to one does not
    // reach the other.
    if (index.primary) on->key = index;
    schema.indexes.push_back({on->name, index});
  };
  for (index_rows->MoveFirst(); !index_rows->EOF_(); index_rows->MoveNext()) {
    const catalog::Value& t = index_rows->Field("TableName");
    const catalog::Value& i = index_rows->Field("IndexName");
    const catalog::Value& f = index_rows->Field("FieldName");
    if (IsNull(t) || IsNull(i) || IsNull(f)) {
      schema.problems.push_back("an index row without a table, index or field name was left out");
      continue;
    }
    // The table is compared too: rows (A, PK), (A, PK), (B, PK) give a two-column index on A and
    // another on B.
    if (!index_in_hand || !platform::EqualNoCase(AsText(t), index_table) ||
        !platform::EqualNoCase(AsText(i), index.name)) {
      append_index();
      index_table = AsText(t);
      index = catalog::IndexDef{};
      index.name = AsText(i);
      // The flags come from the index's first row alone; later rows add only a column and its
      // direction.
      index.primary = AsBool(index_rows->Field("Primary"));
      // The unique flag applies only to an index that is not primary.
      if (!index.primary) index.unique = AsBool(index_rows->Field("Unique"));
      index_in_hand = true;
    }
    index.fields.push_back({AsText(f), AsBool(index_rows->Field("Descending"))});
  }
  append_index();

  // A key admits no empty column.
  for (catalog::TableDef& table_def : schema.tables) {
    if (!table_def.key) continue;
    for (catalog::FieldDef& field : table_def.fields) {
      for (const catalog::IndexField& key : table_def.key->fields) {
        if (platform::EqualNoCase(field.name, key.name)) field.not_null = true;
      }
    }
  }
  return schema;
}

}  // namespace kestrel::exporter
