// What the export controller needs from a front end (the window, the command
// line, or a test's recorder): besides the engine's message boxes and status
// text, the yield point of a transfer, the progress of a table, the state of
// the three action buttons and of the table boxes, the target's choice and
// the range dialog. Every call comes on the thread that drives the controller.
#pragma once

#include <cstdint>
#include <string>

#include "engine/front_end.h"
#include "export/target_maker.h"

namespace kestrel::exporter {

class RangeDialog;

// The three actions of the button array btnAction.
enum class Action { kSelectDb = 0, kUpdate = 1, kCancelUpdate = 2 };

// The colour of a table box's text from the table's hierarchy text.
enum class BoxColour { kDesign, kGreen, kPurple };

class ExportFrontEnd : public engine::FrontEnd {
 public:
  // The transfer yields once per pass; a front end lets the person act here
  // (the window processes its events, the command line looks at SIGINT) and
  // may call CancelUpdate on the controller.
  virtual void Yield() = 0;
  // "Processing: n of total" is due in txtStatus; a front end may show it
  // less often than it is called (the window at most about 30 times a second).
  virtual void ShowProgress(std::int64_t pass, std::int64_t total) = 0;
  // The transfer of a table begins and ends (for progress that names it).
  // `estimated_total`: the total of its progress is an estimate (the invoice
  // lines of INVOICE_HISTORY_DETAIL are counted against its invoices).
  virtual void BeginTable(const std::string& /*table*/, bool /*estimated_total*/) {}
  virtual void EndTable() {}
  // An index of the table is being built, after its rows were loaded.
  virtual void ShowIndexBuild(const std::string& /*table*/, const std::string& /*index*/) {}

  virtual void SetActionEnabled(Action action, bool enabled) = 0;
  // A table box: index 0, 1, ... in catalog order.
  virtual void SetBox(int index, const std::string& caption, BoxColour colour, bool visible, bool enabled,
                      bool ticked) = 0;
  virtual void SetBoxToolTip(int index, const std::string& text) = 0;
  // txtDataBase.
  virtual void SetTargetText(const std::string& text) = 0;
  // The hourglass pointer over the window during a build.
  virtual void SetBusy(bool busy) = 0;

  // "Select DB"'s question: the "Create Database" save dialog (the chosen
  // full path; the dialog asks for the overwrite confirmation itself), or
  // the server and schema chosen; an empty target when the person cancels.
  virtual TargetChoice ChooseTarget() = 0;
  // Shows the range dialog modally; returns when it has been closed.
  virtual void ShowRangeDialog(RangeDialog& dialog) = 0;

  // The end of "Update" is about to put the target built aside in the chosen
  // one's place, and has tried to: `replaced` says whether it is there.
  // Nothing can stop it from here on (for tests that act at that moment).
  virtual void BeforePutInPlace() {}
  virtual void AfterPutInPlace(bool /*replaced*/) {}
};

}  // namespace kestrel::exporter
