/*
 * Looks up one table in the definition catalog, opens the logical files it names and collects its
 * field layouts. OpenFiles fills the slots and BuildCollection the field list; neither needs the
 * other to have run. ExplainedError later reads the slots to say why a data file is not open, so
 * it has to be called before Release empties them.
 */
#include "export/source_file_set.h"

#include <algorithm>
#include <climits>

#include "catalog/definition_catalog.h"
#include "export/error_text.h"
#include "platform/text_1252.h"
#include "platform/text_compare.h"

namespace kestrel::exporter {

using catalog::AsInteger;
using catalog::AsText;
using catalog::IsNull;

SourceFileSet::SourceFileSet(engine::cBusinessBasic& engine, catalog::Database& catalog, engine::FrontEnd& front_end)
    : engine_(engine), catalog_(catalog), front_end_(front_end) {}

SourceFileSet::~SourceFileSet() { Release(); }

// The LogicalMap row and the field layouts stay; only the files are let go.
void SourceFileSet::Release() {
  for (auto& slot : slots_) slot.reset();
}

void SourceFileSet::OpenFiles(const std::string& table) {
  logical_map_ = catalog_.OpenSelection(catalog::kLogicalMap, "TableName", table);
  logical_map_->MoveFirst();
  // The name is compared again, ignoring letter case, before the row's files are opened.
  if (logical_map_->EOF_() || !platform::EqualNoCase(AsText(logical_map_->Field("TableName")), table)) {
    engine::Message message{"Problem finding files for " + table, "OpenFiles", engine::MessageIcon::kCritical,
                            engine::MessageButtons::kOk, false};
    front_end_.ShowMessage(message);
    return;
  }
  // Columns map to slots by their distance from the index file's column: that column goes to slot
  // 1, the next to slot 2, the first data slot.
  for (int p = catalog::kMapIndexFileColumn; p <= catalog::kMapLastDataFileColumn; ++p) {
    const catalog::Value& column = logical_map_->Field(p);
    if (IsNull(column)) continue;
    // The catalog's names are UTF-8, the share's Windows-1252.
    const std::size_t slot = kKeySlot + static_cast<std::size_t>(p - catalog::kMapIndexFileColumn);
    slots_[slot] = engine_.LogicalOpen(platform::Utf8ToCp1252(AsText(column)));
  }
}

// The field list starts afresh for each table, while notes are added to what the caller's list
// already holds.
void SourceFileSet::BuildCollection(const std::string& table, std::vector<std::string>& notes) {
  fields_.clear();
  file_definitions_ = catalog_.OpenSelection(catalog::kFileDefinitions, "TableName", table);
  for (file_definitions_->MoveFirst(); !file_definitions_->EOF_(); file_definitions_->MoveNext()) {
    const catalog::Value& field_name = file_definitions_->Field("FieldName");
    const catalog::Value& field_type = file_definitions_->Field("FieldType");
    auto length = AsInteger(file_definitions_->Field("FieldLength"));
    auto start = AsInteger(file_definitions_->Field("StartPosition"));
    auto specifier = AsInteger(file_definitions_->Field("FieldSpecifier"));
    // A row with a null where a name or number is needed cannot be decoded.
    if (IsNull(field_name) || IsNull(field_type) || !length || !start || !specifier) {
      notes.push_back("field definition " + AsText(field_name) + " has an empty name, type or number and was left out");
      continue;
    }
    // Checked before the casts below, which would otherwise change the number: 2147483647 is kept,
    // 2147483648 leaves the definition out.
    auto fits = [](std::int64_t n) { return n >= INT32_MIN && n <= INT32_MAX; };
    if (!fits(*length) || !fits(*start) || !fits(*specifier)) {
      notes.push_back("field definition " + AsText(field_name) +
                      " has a length, position or specifier beyond 32 bits and was left out");
      continue;
    }
    cInterface item;
    item.FieldName = AsText(field_name);
    item.FieldType = AsText(field_type);
    item.FieldLength = static_cast<std::int32_t>(*length);
    item.StartPosition = static_cast<std::int32_t>(*start);
    item.FieldSpecifier = static_cast<std::int32_t>(*specifier);
    fields_.push_back(std::move(item));
  }
}

std::string SourceFileSet::ExplainedError(const std::exception& e) const {
  std::string text = ErrorText(e);
  const auto* engine_error = dynamic_cast<const engine::EngineError*>(&e);
  // Other errors keep their plain text; only this number can come from a file that did not open.
  if (!engine_error || engine_error->number() != engine::err::kObjectNotSet) return text;
  std::vector<std::string> said;  // a physical file may hold several of the table's logical files
  for (const engine::LogicalFileRef& file : slots_) {
    // Passes over empty slots, open files and paths already explained: two slots sharing one
    // DataPath add one reason, not two.
    if (!file || file->OpenFile || std::find(said.begin(), said.end(), file->DataPath) != said.end()) continue;
    said.push_back(file->DataPath);
    text += ": " + platform::Cp1252ToUtf8(engine_.WhyDataFileIsNotOpen(*file));
  }
  return text;
}

}  // namespace kestrel::exporter
