/*
 * Words a table's outcome and keeps its list of notes bounded, counting the overflow until
 * FinishNotes turns the count into a closing sentence.
 */
#include "export/table_report.h"

namespace kestrel::exporter {

const char* OutcomeText(TableReport::Outcome outcome) {
  switch (outcome) {
    case TableReport::Outcome::kComplete:
      return "complete";
    case TableReport::Outcome::kCancelled:
      return "cancelled";
    case TableReport::Outcome::kFailed:
      return "stopped by an error";
    case TableReport::Outcome::kKept:
      return "kept";
    case TableReport::Outcome::kNotRead:
      break;
  }
  return "not read";
}

void AddNote(TableReport& report, std::string note) {
  if (report.notes.size() < kMaxNotes) report.notes.push_back(std::move(note));
  else ++report.notes_left_out;
}

// Call once, after the last AddNote: with 103 notes, 100 stay and "and 3 more notes like these"
// becomes entry 101.
void FinishNotes(TableReport& report) {
  if (report.notes_left_out == 0) return;
  report.notes.push_back("and " + std::to_string(report.notes_left_out) + " more notes like these");
}

}  // namespace kestrel::exporter
