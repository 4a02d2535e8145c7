// What the window shows of a run once Update has ended: the records each
// table read and did not write, kept for the window (a bounded number per
// table), the results list's figures, and the window that shows one table's
// notes and rejects.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "export/export_controller.h"
#include "export/rejects.h"

class QPlainTextEdit;
class QTableWidget;
class QTreeWidget;

namespace kestrel::ui {

// The records a table read and did not write, the first kKept of them kept,
// the others counted; and where the controller was given a sink of its own,
// every one passed on to it. Add may be called from any thread.
class WindowRejects : public exporter::RejectSink {
 public:
  static constexpr std::size_t kKept = 1000;

  explicit WindowRejects(exporter::RejectSink* next = nullptr) : next_(next) {}
  void Add(const exporter::Reject& reject) override;
  void Clear();

  struct Kept {
    std::vector<exporter::Reject> rejects;
    std::int64_t left_out = 0;  // beyond kKept, counted only
  };
  // The table's rejects (none when it has none).
  Kept Of(const std::string& table) const;

 private:
  exporter::RejectSink* next_;
  mutable std::mutex mutex_;
  std::map<std::string, Kept> tables_;
};

// One table of the run, as its row of the results list and its window show it.
struct TableResult {
  exporter::TableReport report;
  WindowRejects::Kept rejects;
};

// The results list's columns, with the figures of the export table.
enum ResultColumn { kResultTable, kResultRead, kResultWritten, kResultRefused, kResultLeftOut, kResultNotWritten,
                    kResultStatus, kResultNotes, kResultColumns };
QStringList ResultHeaders();
// The texts of a table's row, by column.
QStringList ResultRow(const TableResult& result);
// Fills `list` with one row per table.
void FillResults(QTreeWidget& list, const std::vector<TableResult>& results);

// frmTableResult: a table's figures, its notes (and why it stopped) and the
// records it did not write, with their reasons and values.
class TableResultWindow : public QDialog {
  Q_OBJECT

 public:
  explicit TableResultWindow(const TableResult& result, QWidget* parent = nullptr);

  QPlainTextEdit* notes() const { return notes_; }
  QTableWidget* rejects() const { return rejects_; }

 private:
  QPlainTextEdit* notes_ = nullptr;
  QTableWidget* rejects_ = nullptr;
};

}  // namespace kestrel::ui
