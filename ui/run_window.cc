#include "ui/run_window.h"

#include <QApplication>
#include <QFile>
#include <QPixmap>
#include <QTimer>
#include <iostream>

#include "platform/text_1252.h"
#include "ui/dialogs.h"

namespace kestrel::ui {

namespace {

// Answers every dialog at once without a person: messages go to stderr as
// "TITLE: text", the save dialog chooses nothing, the range dialog closes.
class UnattendedDialogs : public Dialogs {
 public:
  QString SaveFile(QWidget*, const SaveFileRequest&) override { return {}; }
  QMessageBox::StandardButton Message(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons buttons, bool) override {
    std::cerr << title.toStdString() << ": " << text.toStdString() << '\n';
    if (buttons & QMessageBox::Ok) return QMessageBox::Ok;
    return buttons & QMessageBox::Yes ? QMessageBox::Yes : QMessageBox::NoButton;
  }
  void ShowRange(QWidget*, exporter::RangeDialog&) override {}
  void ShowHex(QWidget*, const QString& dump) override { std::cerr << dump.toStdString() << '\n'; }
};

// How long the window is shown before its picture is taken: long enough for
// the first paint and the status bar's layout.
constexpr int kScreenshotDelayMs = 400;

}  // namespace

int RunWindow(const WindowServices& services, const RunOptions& options, const char* program_name) {
  // Without a display Qt would abort; a terminal session gets a sentence instead.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::cerr << "There is no display for the window (DISPLAY is not set); use a command (see --help).\n";
    return kWindowNoDisplay;
  }
  int argc = 1;
  char* argv[] = {const_cast<char*>(program_name), nullptr};
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Kestrel Database Explorer"));

  std::unique_ptr<Dialogs> dialogs;
  if (options.screenshot) dialogs = std::make_unique<UnattendedDialogs>();
  MainWindow window(services, dialogs.get());
  if (!window.Load()) {
    // A start that failed without a message of its own (the terminal map, the
    // link file) is told on stderr, so that the person learns why.
    const auto& objects = window.program_objects();
    if (window.messages_shown() == 0 && objects.start_error) {
      std::cerr << platform::Cp1252ToUtf8(objects.start_error->description()) << '\n';
    }
    window.close();
    return kWindowStartFailed;
  }
  window.show();

  int result = kWindowClosed;
  if (options.screenshot) {
    const QString file = QFile::decodeName(QByteArray::fromStdString(options.screenshot->string()));
    QTimer::singleShot(kScreenshotDelayMs, &window, [&window, &result, file] {
      if (!window.grab().save(file, "PNG")) {
        std::cerr << "could not write " << file.toStdString() << '\n';
        result = 1;
      }
      window.close();
    });
  }
  app.exec();
  return result;
}

}  // namespace kestrel::ui
