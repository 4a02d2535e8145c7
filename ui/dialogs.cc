/*
 * Runs each dialog modally on the stack and turns its outcome into a plain return value. SaveFile
 * first has MakeSaveFileDialog configure the dialog, then reads the path only after an accepted
 * exec(). The caller's file check travels inside the request into the dialog's accept(), so it can
 * run many times before one SaveFile call returns.
 */
#include "ui/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

#include "ui/hex_window.h"
#include "ui/postgres_dialog.h"
#include "ui/range_window.h"
#include "ui/run_results.h"

namespace kestrel::ui {

namespace {

// Checks the accepted file before QFileDialog asks whether to replace it.
class TargetFileDialog : public QFileDialog {
 public:
  TargetFileDialog(QWidget* parent, const SaveFileRequest& request)
      : QFileDialog(parent, request.title, request.folder, request.filter), acceptable_(request.acceptable) {}

  // Returning without the base call leaves exec() running, so the person can pick another name.
  // The base call must come last, since it asks about overwriting and closes the dialog.
  void accept() override {
    const QStringList files = selectedFiles();
    // A folder is opened, not accepted: QFileDialog does that itself.
    if (acceptable_ && !files.isEmpty() && !QFileInfo(files.front()).isDir() && !acceptable_(this, files.front())) {
      return;
    }
    QFileDialog::accept();
  }

 private:
  // A copy, so the request may go first; whatever the callback captured must outlive the dialog.
  std::function<bool(QWidget*, const QString&)> acceptable_;
};

}  // namespace

std::unique_ptr<QFileDialog> MakeSaveFileDialog(QWidget* parent, const SaveFileRequest& request) {
  std::unique_ptr<QFileDialog> dialog = std::make_unique<TargetFileDialog>(parent, request);
  // A native dialog would already be closed when accept() refuses a file.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setFileMode(QFileDialog::AnyFile);
  // A name typed without a suffix gets this one: "MyData" with "db" becomes MyData.db.
  dialog->setDefaultSuffix(request.default_suffix);
  // A double negative: false keeps the overwrite question, which MainWindow::ChooseTarget relies
  // on when it sets replace.
  dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
  dialog->selectFile(request.proposed_name);
  return dialog;
}

QString Dialogs::SaveFile(QWidget* parent, const SaveFileRequest& request) {
  std::unique_ptr<QFileDialog> dialog = MakeSaveFileDialog(parent, request);
  if (dialog->exec() != QDialog::Accepted) return {};
  const QStringList files = dialog->selectedFiles();
  return files.isEmpty() ? QString() : files.front();
}

QMessageBox::StandardButton Dialogs::Message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                             const QString& text, QMessageBox::StandardButtons buttons,
                                             bool application_modal) {
  QMessageBox box(icon, title, text, buttons, parent);
  box.setTextFormat(Qt::PlainText);  // table names and paths are not markup
  if (application_modal) box.setWindowModality(Qt::ApplicationModal);
  // Escape counts as the box's escape button, so Ok | Cancel yields Cancel.
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

void Dialogs::ShowRange(QWidget* parent, exporter::RangeDialog& dialog) {
  RangeWindow window(dialog, parent);
  window.exec();
}

void Dialogs::ShowHex(QWidget* parent, const QString& dump) {
  HexWindow window(dump, parent);
  window.exec();
}

void Dialogs::ShowTableResult(QWidget* parent, const TableResult& result) {
  TableResultWindow window(result, parent);
  window.exec();
}

bool Dialogs::ChoosePostgres(QWidget* parent, PostgresChoice& choice) {
  PostgresDialog dialog(choice, parent);
  if (dialog.exec() != QDialog::Accepted) return false;
  // Reached only after OK; a cancel skips this assignment.
  choice = dialog.choice();
  return true;
}

}  // namespace kestrel::ui
