// The range dialog's rules: two boxes, start and end, checked against the
// catalog range of the table's key when a box loses the focus; a valid value
// is stored as the row's override at once. The front end owns the widgets;
// this class owns the texts, the checks and the stored overrides.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "catalog/database.h"
#include "engine/front_end.h"

namespace kestrel::exporter {

class RangeDialog {
 public:
  enum class Focus { kNone, kStart, kEnd };

  // `row` stands on the table's LogicalIndexDefinition row and stays there.
  RangeDialog(catalog::RecordSet& row, engine::FrontEnd& front_end, std::string table_name);

  const std::string& file_description() const { return table_name_; }  // lFileDescription
  const std::string& field_description() const { return field_description_; }  // lFieldDescription
  std::int64_t start_value() const { return start_value_; }
  std::int64_t end_value() const { return end_value_; }

  // The box texts (e_Start, e_End).
  std::string start_text;
  std::string end_text;

  // A key typed into a box is kept only when it is a digit.
  static bool KeepsKey(char32_t c) { return c >= '0' && c <= '9'; }

  // e_Start / e_End lost the focus: checks the box and stores its override,
  // or shows the message and says where the focus goes back to.
  Focus StartLostFocus();
  Focus EndLostFocus();
  // b_Reset: the catalog range back into the boxes (the overrides stay).
  void Reset();

 private:
  Focus Refuse(const std::string& text, Focus focus);
  catalog::RecordSet& row_;
  engine::FrontEnd& front_end_;
  std::string table_name_;
  std::string field_description_;
  std::int64_t start_value_ = 0;
  std::int64_t end_value_ = 0;
};

// The key range a keyed table is walked with, from the row of its key in
// LogicalIndexDefinition: each override where it is not 0, else the
// catalog's value; no end when neither gives one.
struct KeyRange {
  std::int64_t start = 0;
  std::optional<std::int64_t> end;
};
KeyRange EffectiveRange(const catalog::RecordSet& row);

// A box text as a 32-bit whole number; nothing when empty, not digits or too large.
std::optional<std::int32_t> BoxNumber(const std::string& text);

}  // namespace kestrel::exporter
