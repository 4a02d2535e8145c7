/*
 * Checks the two range boxes against the catalog limits and each other, and works out the range
 * from the stored row. The constructor reads the limits once; each lost-focus handler then parses
 * its box, refuses it with a message or writes the override to the row. EffectiveRange reads those
 * same columns, so an accepted value takes effect through the row and not through the dialog
 * object.
 */
#include "export/range_dialog.h"

#include <charconv>

namespace kestrel::exporter {

using catalog::AsInteger;
using catalog::AsText;

// The whole text must be consumed: "12" gives 12, while "12a" stops at the letter and gives
// nothing. A leading minus is read, a leading space or plus is not.
std::optional<std::int32_t> BoxNumber(const std::string& text) {
  if (text.empty()) return std::nullopt;
  std::int32_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

KeyRange EffectiveRange(const catalog::RecordSet& row) {
  KeyRange range;
  // Null and 0 both mean no override, so a stored 0 falls back to the catalog's value.
  range.start = AsInteger(row.Field("overrideStart")).value_or(0);
  if (range.start == 0) range.start = AsInteger(row.Field("StartValue")).value_or(0);
  std::int64_t end = AsInteger(row.Field("overrideEnd")).value_or(0);
  if (end != 0) range.end = end;
  else range.end = AsInteger(row.Field("EndValue"));
  return range;
}

RangeDialog::RangeDialog(catalog::RecordSet& row, engine::FrontEnd& front_end, std::string table_name)
    : row_(row), front_end_(front_end), table_name_(std::move(table_name)) {
  // The boxes open with the catalog range, even when the row already holds overrides. A null limit
  // counts as 0.
  field_description_ = AsText(row_.Field("KeyFieldDescription"));
  start_value_ = AsInteger(row_.Field("StartValue")).value_or(0);
  end_value_ = AsInteger(row_.Field("EndValue")).value_or(0);
  start_text = std::to_string(start_value_);
  end_text = std::to_string(end_value_);
}

RangeDialog::Focus RangeDialog::Refuse(const std::string& text, Focus focus) {
  engine::Message message;
  message.text = text;
  front_end_.ShowMessage(message);
  return focus;
}

namespace {

// A box that cannot be read as a 32-bit number is refused like a value out of
// range: below the start when it is empty, above the end when it is too large.
bool TooLarge(const std::string& text) { return !text.empty(); }

}  // namespace

RangeDialog::Focus RangeDialog::StartLostFocus() {
  std::optional<std::int32_t> v = BoxNumber(start_text);
  const std::string start = std::to_string(start_value_), end = std::to_string(end_value_);
  if (!v && !TooLarge(start_text)) return Refuse("Starting Value must be > " + start, Focus::kStart);
  if (!v) return Refuse("Starting Value must be < " + end, Focus::kStart);
  // Both limits are inclusive. With a catalog range of 1 to 500 and 200 in the end box, 300 passes
  // these two tests and is refused by the end box test below.
  if (*v < start_value_) return Refuse("Starting Value must be > " + start, Focus::kStart);
  if (*v > end_value_) return Refuse("Starting Value must be < " + end, Focus::kStart);
  // An end box that cannot be read counts as 0, as the platform's conversion of an empty text does.
  std::int64_t end_box = BoxNumber(end_text).value_or(0);
  if (*v > end_box) {
    return Refuse("Starting Value must be <= " + end_text + "(your selected ending value)", Focus::kStart);
  }
  row_.Edit();
  row_.SetField("overrideStart", std::int64_t{*v});
  row_.Update();
  return Focus::kNone;
}

RangeDialog::Focus RangeDialog::EndLostFocus() {
  std::optional<std::int32_t> v = BoxNumber(end_text);
  const std::string start = std::to_string(start_value_), end = std::to_string(end_value_);
  if (!v && !TooLarge(end_text)) return Refuse("Endinging Value must be > " + start, Focus::kEnd);
  if (!v) return Refuse("Ending Value must be < " + end, Focus::kEnd);
  if (*v < start_value_) return Refuse("Endinging Value must be > " + start, Focus::kEnd);
  if (*v > end_value_) return Refuse("Ending Value must be < " + end, Focus::kEnd);
  // An unreadable start box counts as 0, so it holds back only a negative end.
  std::int64_t start_box = BoxNumber(start_text).value_or(0);
  if (*v < start_box) {
    return Refuse("Ending Value must be => " + start_text + "(your selected Starting value)", Focus::kStart);
  }
  row_.Edit();
  row_.SetField("overrideEnd", std::int64_t{*v});
  row_.Update();
  return Focus::kNone;
}

// Uses the limits read at construction; neither the row nor the checks are touched.
void RangeDialog::Reset() {
  start_text = std::to_string(start_value_);
  end_text = std::to_string(end_value_);
}

}  // namespace kestrel::exporter
