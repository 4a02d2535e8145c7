#include "export/table_planner.h"

#include "catalog/definition_catalog.h"
#include "export/key_packing.h"
#include "export/record_walk.h"
#include "platform/text_1252.h"
#include "platform/text_compare.h"

namespace kestrel::exporter {

using catalog::AsInteger;
using catalog::AsText;
using catalog::IsNull;

namespace {

constexpr const char* kInvoiceDetail = "INVOICE_HISTORY_DETAIL";
constexpr const char* kSupersedes = "SUPERCEDES";

}  // namespace

void SetOverrides(catalog::RecordSet& row, std::int64_t start, std::int64_t end) {
  row.Edit();
  row.SetField("overrideStart", start);
  row.SetField("overrideEnd", end);
  row.Update();
}

TablePlan TablePlanner::PlanFromCatalog(const std::string& table, SourceFileSet& files, std::int64_t override_start,
                                        std::int64_t override_end) {
  catalog::RecordSet& map = files.logical_map();
  TablePlan plan;
  plan.table = table;
  for (int p = catalog::kMapIndexFileColumn; p <= catalog::kMapLastDataFileColumn; ++p) {
    const catalog::Value& column = map.Field(p);
    // The catalog's names are UTF-8, the share's Windows-1252.
    const std::size_t slot = kKeySlot + static_cast<std::size_t>(p - catalog::kMapIndexFileColumn);
    if (!IsNull(column)) plan.files[slot] = platform::Utf8ToCp1252(AsText(column));
  }
  plan.invoice_detail = platform::EqualNoCase(plan.table, kInvoiceDetail);
  plan.supersedes = platform::EqualNoCase(plan.table, kSupersedes);

  // The key definition row of the table's key index.
  index_definitions_.SetIndex(catalog::kPrimaryKey);
  const catalog::Value& key_name = map.Field("LogicalIndex");
  if (!IsNull(key_name)) {
    index_definitions_.Seek("=", key_name);
    plan.keyed = !index_definitions_.NoMatch();
    // The range this table's own dialog chose, whatever another table of
    // the same key file chose.
    if (plan.keyed) SetOverrides(index_definitions_, override_start, override_end);
  }
  if (!plan.keyed) {
    auto start = AsInteger(map.Field("StartingStatus"));
    auto end = AsInteger(map.Field("EndingStatus"));
    if (!start || !end) {
      throw engine::EngineError(engine::err::kInvalidUseOfNull, plan.table,
                                "the status range of the table is empty in the catalog");
    }
    plan.start_status = static_cast<std::int32_t>(*start);
    plan.end_status = static_cast<std::int32_t>(*end);
  } else {
    plan.key_definition = KeyDefinitionOf(index_definitions_);
    plan.range = EffectiveRange(index_definitions_);
    if (!plan.range.end) plan.notes.push_back("its key range has no end in the catalog, so the whole table was transferred");
    const catalog::Value& name = map.Field("IndexFieldinDataFile");
    if (!IsNull(name)) plan.key_column_name = AsText(name);
  }
  plan.fields = files.fields();
  return plan;
}

TableStart TablePlanner::Plan(const std::string& table, SourceFileSet& files, std::int64_t override_start,
                              std::int64_t override_end, int slices) {
  const engine::LogicalFileRef key_file = files.key_file();
  const engine::LogicalFileRef data_file = files.first_data_file();
  if (!key_file && !data_file) {
    throw TableNotRead("the table has neither a key index nor a data file that could be opened");
  }
  // A logical file whose data file could not be opened would read as an
  // empty table: the table stops and says which file it is.
  for (const engine::LogicalFileRef& file : files.files()) {
    if (file && !file->OpenFile) engine::ThrowObjectNotSet("OpenFiles");
  }
  // Its records counted as ticking its box counts them: a key index whatever
  // the catalog says of its key.
  std::int32_t keys = 0;
  if (key_file) {
    try {
      keys = engine_.KCount(key_file);
    } catch (const engine::EngineError& e) {
      const std::string why = files.ExplainedError(e);
      throw TableNotRead("its records could not be counted: " + why, false,
                         "The table " + table + " could not be counted: " + why);
    }
  }
  TableStart start;
  start.plan = PlanFromCatalog(table, files, override_start, override_end);
  const TablePlan& plan = start.plan;
  if (!plan.keyed && !data_file) {
    throw engine::EngineError(engine::err::kNotFound, table, "the table's data file could not be opened");
  }
  if (plan.keyed && !key_file) {
    throw engine::EngineError(engine::err::kNotFound, table, "the table's key index could not be opened");
  }
  start.slices.resize(1);
  if (!plan.keyed) {
    start.highest = data_file->HighUsedRecord();
    start.total = start.highest;
    return start;
  }
  start.start_key = PackKey(plan.key_definition);
  start.total = keys;
  // A key walk knows beforehand how many keys it must reach: it never ends
  // early without saying so.
  start.keys_expected = start.total - KeysBelow(engine_, key_file, start.start_key, StepLimit(*key_file));
  // A table's rows by joined lines or joined keys go in one walk.
  if (slices > 1 && !plan.invoice_detail && !plan.supersedes) {
    start.slices = SliceKeyIndex(engine_, key_file, start.start_key, start.keys_expected, slices);
  }
  return start;
}

}  // namespace kestrel::exporter
