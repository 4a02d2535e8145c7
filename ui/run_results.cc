/*
 * Keeps the records a run did not write and shows them with each table's figures. WindowRejects
 * gathers them by table name under a mutex, and Of hands back a copy of the type TableResult
 * holds. ResultRow turns a result into texts in ResultColumn order, which FillResults uses for the
 * list's rows and TableResultWindow for its line of figures. NoteLines supplies the notes to both,
 * joined with semicolons in a row and with line breaks in the window.
 */
#include "ui/run_results.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kestrel::ui {

using exporter::TableReport;

void WindowRejects::Add(const exporter::Reject& reject) {
  // Called before the lock is taken, so a slow sink does not hold up Clear or Of, but calls from
  // several threads can reach next_ at the same time.
  if (next_) next_->Add(reject);
  std::lock_guard lock(mutex_);
  Kept& kept = tables_[reject.table];
  if (kept.rejects.size() < kKept) kept.rejects.push_back(reject);
  else ++kept.left_out;
}

// Drops the counts too, so a table can again keep kKept records; next_ is not told.
void WindowRejects::Clear() {
  std::lock_guard lock(mutex_);
  tables_.clear();
}

// The copy is made under the lock, so the caller can read it while Add goes on. Unlike operator[],
// find adds no entry for an unknown table.
WindowRejects::Kept WindowRejects::Of(const std::string& table) const {
  std::lock_guard lock(mutex_);
  auto it = tables_.find(table);
  return it == tables_.end() ? Kept{} : it->second;
}

// Must stay in the order of ResultColumn, as ResultRow must: cells are found by those numbers.
QStringList ResultHeaders() {
  return {QStringLiteral("Table"),   QStringLiteral("Read"),        QStringLiteral("Written"),
          QStringLiteral("Refused"), QStringLiteral("Left out"),    QStringLiteral("Not written"),
          QStringLiteral("Status"),  QStringLiteral("Notes")};
}

namespace {

// Why the table stopped, then its notes, one sentence each.
QStringList NoteLines(const TableReport& report) {
  QStringList lines;
  if (!report.error.empty()) lines << QString::fromStdString(report.error);
  for (const std::string& note : report.notes) lines << QString::fromStdString(note);
  if (report.notes_left_out > 0) lines << QStringLiteral("%1 notes more, not kept").arg(report.notes_left_out);
  return lines;
}

}  // namespace

QStringList ResultRow(const TableResult& result) {
  const TableReport& r = result.report;
  QStringList row;
  row << QString::fromStdString(r.table) << QString::number(r.read) << QString::number(r.written)
      << QString::number(r.refused) << QString::number(r.left_out) << QString::number(r.not_written)
      << QString::fromUtf8(exporter::OutcomeText(r.outcome)) << NoteLines(r).join(QStringLiteral("; "));
  return row;
}

void FillResults(QTreeWidget& list, const std::vector<TableResult>& results) {
  list.clear();
  for (std::size_t i = 0; i < results.size(); ++i) {
    auto* item = new QTreeWidgetItem(&list, ResultRow(results[i]));
    for (int c = kResultRead; c <= kResultNotWritten; ++c) item->setTextAlignment(c, Qt::AlignRight | Qt::AlignVCenter);
    // The row's index in results, which leads back to the table only while that vector keeps its
    // order.
    item->setData(kResultTable, Qt::UserRole, static_cast<int>(i));
    item->setToolTip(kResultTable, QStringLiteral("Enter or double-click: the table's notes and rejects"));
    item->setToolTip(kResultNotes, item->text(kResultNotes));
  }
  for (int c = 0; c < kResultNotes; ++c) list.resizeColumnToContents(c);
}

// Copies what it shows into the widgets, so result is not needed after the constructor.
TableResultWindow::TableResultWindow(const TableResult& result, QWidget* parent) : QDialog(parent) {
  const TableReport& r = result.report;
  setObjectName(QStringLiteral("frmTableResult"));
  setWindowTitle(QString::fromStdString(r.table));
  setModal(true);
  resize(760, 480);

  auto* figures = new QLabel(this);
  figures->setObjectName(QStringLiteral("lblFigures"));
  // A table name that looks like markup is shown as it is.
  figures->setTextFormat(Qt::PlainText);
  const QStringList row = ResultRow(result);
  // One arg call fills all seven places at once, so a %2 inside a table name is not replaced.
  figures->setText(QStringLiteral("%1: %2, read %3, written %4, refused %5, left out %6, not written %7")
                       .arg(row[kResultTable], row[kResultStatus], row[kResultRead], row[kResultWritten],
                            row[kResultRefused], row[kResultLeftOut], row[kResultNotWritten]));

  auto* notes_label = new QLabel(QStringLiteral("&Notes"), this);
  notes_ = new QPlainTextEdit(this);
  notes_->setObjectName(QStringLiteral("txtNotes"));
  notes_->setReadOnly(true);
  notes_->setTabChangesFocus(true);
  const QStringList lines = NoteLines(r);
  notes_->setPlainText(lines.isEmpty() ? QStringLiteral("(none)") : lines.join(QLatin1Char('\n')));
  notes_label->setBuddy(notes_);

  // One row per record, its values after the key, record number and reason.
  const auto& kept = result.rejects.rejects;
  QStringList headers{QStringLiteral("Key"), QStringLiteral("Record"), QStringLiteral("Reason")};
  std::vector<std::string> columns;
  for (const exporter::Reject& reject : kept) {
    // The longest column list gives the headings: with lists of 3 and 5 names the table gets 3 + 5
    // = 8 columns. Values are placed by position, not by name.
    if (reject.columns.size() > columns.size()) columns = reject.columns;
  }
  for (const std::string& c : columns) headers << QString::fromStdString(c);
  auto* rejects_label = new QLabel(this);
  rejects_label->setText(result.rejects.left_out > 0
                             ? QStringLiteral("&Rejects (the first %1; %2 more not kept)")
                                   .arg(kept.size())
                                   .arg(result.rejects.left_out)
                             : QStringLiteral("&Rejects (%1)").arg(kept.size()));
  rejects_ = new QTableWidget(static_cast<int>(kept.size()), static_cast<int>(headers.size()), this);
  rejects_->setObjectName(QStringLiteral("lstRejects"));
  rejects_->setHorizontalHeaderLabels(headers);
  rejects_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  rejects_->setTabKeyNavigation(false);
  rejects_->verticalHeader()->setVisible(false);
  rejects_label->setBuddy(rejects_);
  for (int i = 0; i < static_cast<int>(kept.size()); ++i) {
    const exporter::Reject& reject = kept[static_cast<std::size_t>(i)];
    auto set = [&](int column, const QString& text) { rejects_->setItem(i, column, new QTableWidgetItem(text)); };
    set(0, QString::fromStdString(reject.key));
    set(1, reject.record ? QString::number(reject.record) : QString());
    set(2, QString::fromStdString(reject.reason));
    // Values past the last heading have no column and are not shown; an absent value gives an
    // empty cell, just as an empty text does.
    for (std::size_t v = 0; v < reject.values.size() && v < columns.size(); ++v) {
      set(3 + static_cast<int>(v), reject.values[v] ? QString::fromStdString(*reject.values[v]) : QString());
    }
  }
  rejects_->resizeColumnsToContents();

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(figures);
  layout->addWidget(notes_label);
  layout->addWidget(notes_, 1);
  layout->addWidget(rejects_label);
  // Spare height is shared 1 to 3 between notes and rejects.
  layout->addWidget(rejects_, 3);
  layout->addWidget(buttons);
}

}  // namespace kestrel::ui
