// Every modal dialog and message box of the window goes through Dialogs, so
// that tests can answer them without blocking: a test derives from Dialogs
// and overrides what it needs (the base class shows the real dialogs).
#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>

class QFileDialog;
class QWidget;

namespace kestrel::exporter {
class RangeDialog;
}

namespace kestrel::ui {

struct TableResult;
struct PostgresChoice;

// What the "Create Database" save dialog asks.
struct SaveFileRequest {
  QString title;
  QString folder;         // the initial folder
  QString proposed_name;  // without folder
  QString filter;
  QString default_suffix;
  // Asked for the file the person accepts, before the dialog asks whether to
  // replace it: false keeps the dialog open (its own message said why; the
  // message's parent is the dialog). Empty: every file is taken.
  std::function<bool(QWidget* dialog, const QString& path)> acceptable;
};

// The save dialog as the window shows it: save mode, overwrite confirmation
// after `acceptable`, the proposed name in the initial folder. It is Qt's
// own dialog on every desktop, so that a refused file keeps it open.
std::unique_ptr<QFileDialog> MakeSaveFileDialog(QWidget* parent, const SaveFileRequest& request);

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // The chosen full path, or "" when the person cancels.
  virtual QString SaveFile(QWidget* parent, const SaveFileRequest& request);
  // A message box; the button the person chose.
  virtual QMessageBox::StandardButton Message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons,
                                              bool application_modal);
  // The range dialog fRange on `dialog`, modally; returns when it is closed.
  virtual void ShowRange(QWidget* parent, exporter::RangeDialog& dialog);
  // The hex window frmHexDisplay with `dump` (UTF-8 text), modally.
  virtual void ShowHex(QWidget* parent, const QString& dump);
  // A table's notes and rejects after a run (frmTableResult), modally.
  virtual void ShowTableResult(QWidget* parent, const TableResult& result);
  // "Select PostgreSQL...": the dialog on `choice`, modally; true with the
  // person's choice in `choice` when they press OK.
  virtual bool ChoosePostgres(QWidget* parent, PostgresChoice& choice);
};

}  // namespace kestrel::ui
