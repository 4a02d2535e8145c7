// Drives the real main window through one export, as a person would but
// without one: for measuring what the window costs against the command line.
//
//   kestrel-window-export [--bare] [--pictures DIR] --config FILE --home DIR --unc-root DIR --target FILE TABLE...
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM says otherwise.
// Clicks "Select DB" (the dialog answered with --target, replaced when it
// exists), ticks each TABLE's box (its range dialog closed unchanged), clicks
// "Update" and prints the seconds the Update click took and the rows written.
// With --bare the same steps run on the export controller with a front end
// that shows nothing and never yields, building aside as the command line
// does (and, as the command line without --rejects, listing no rejects). With
// --pictures the window saves three PNG pictures in DIR for the README:
// window.png after the start, window-update.png during the Update (once the
// first table is half done) and window-results.png after it.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QProgressBar>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

include "export/export_controller.h"
#include "export/start_up.h"
#include "targets/target_session.h"
#include "platform/host.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

namespace {

class Answers : public kestrel::ui::Dialogs {
 public:
  explicit Answers(QString target) : target_(std::move(target)) {}
  QString SaveFile(QWidget*, const kestrel::ui::SaveFileRequest&) override { return target_; }
  QMessageBox::StandardButton Message(QWidget*, QMessageBox::Icon, const QString& title, const QString& text,
                                      QMessageBox::StandardButtons, bool) override {
    std::fprintf(stderr, "%s: %s\n", qPrintable(title), qPrintable(text));
    return QMessageBox::Ok;
  }
  void ShowRange(QWidget*, kestrel::exporter::RangeDialog&) override {}

 private:
  QString target_;
};

// Shows nothing, answers the save dialog with the target, never yields.
class BareFrontEnd : public kestrel::exporter::ExportFrontEnd {
 public:
  explicit BareFrontEnd(std::string target) : target_(std::move(target)) {}
  kestrel::engine::MessageResult ShowMessage(const kestrel::engine::Message& m) override {
    std::fprintf(stderr, "%s: %s\n", m.title.c_str(), m.text.c_str());
    return kestrel::engine::MessageResult::kOk;
  }
  void ShowStatus(std::string_view) override {}
  void ShowHexDisplay(std::string_view) override {}
  void Yield() override {}
  void ShowProgress(std::int64_t, std::int64_t) override {}
  void SetActionEnabled(kestrel::exporter::Action, bool) override {}
  void SetBox(int, const std::string&, kestrel::exporter::BoxColour, bool, bool, bool) override {}
  void SetBoxToolTip(int, const std::string&) override {}
  void SetTargetText(const std::string&) override {}
  void SetBusy(bool) override {}
  kestrel::exporter::TargetChoice ChooseTarget() override { return {target_, "", 0, std::nullopt, true}; }
  void ShowRangeDialog(kestrel::exporter::RangeDialog&) override {}

 private:
  std::string target_;
};

void Report(double seconds, const kestrel::exporter::ExportController& controller) {
  long long written = 0;
  for (const auto& report : controller.reports()) written += report.written;
  std::printf("%.3f seconds, %lld rows\n", seconds, written);
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::path config, home, unc_root, target, pictures;
  std::vector<std::string> tables;
  bool bare = false;
  for (int i = 1; i < argc; ++i) {
    auto value = [&](std::filesystem::path& out) {
      if (i + 1 < argc) out = argv[++i];
    };
    if (!std::strcmp(argv[i], "--config")) value(config);
    else if (!std::strcmp(argv[i], "--home")) value(home);
    else if (!std::strcmp(argv[i], "--unc-root")) value(unc_root);
    else if (!std::strcmp(argv[i], "--target")) value(target);
    else if (!std::strcmp(argv[i], "--bare")) bare = true;
    else if (!std::strcmp(argv[i], "--pictures")) value(pictures);
    else tables.push_back(argv[i]);
  }
  if (config.empty() || home.empty() || unc_root.empty() || target.empty() || tables.empty()) {
    std::fprintf(stderr, "usage: kestrel-window-export --config FILE --home DIR --unc-root DIR --target FILE TABLE...\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  int qt_argc = 1;
  QApplication app(qt_argc, argv);

  kestrel::platform::PathMapper paths(unc_root, {});
  kestrel::ui::WindowServices services;
  services.start.config = config;
  services.start.paths = paths;
  services.start.options.home = home;
  services.host = &kestrel::platform::SystemHost();
  const std::string target_path = std::filesystem::absolute(target).string();
  using kestrel::exporter::Action;
  using Clock = std::chrono::steady_clock;

  if (bare) {
    BareFrontEnd front_end(target_path);
    auto objects = kestrel::exporter::StartEngine(services.start, front_end, *services.host);
    if (!objects.RecordEngine) return 3;
    // Checked, locked and built aside as the command line and the window build.
    kestrel::targets::TargetSession targets(
        {kestrel::exporter::InstallationFilesOf(services.start, *objects.RecordEngine), true});
    kestrel::exporter::ControllerOptions options;
    options.targets = &targets;
    auto controller = kestrel::exporter::StartController(*objects.RecordEngine, front_end, services.start, options);
    if (!controller) return 3;
    controller->SelectDatabase();
    for (const std::string& table : tables) controller->SetTicked(controller->FindBox(table), true);
    auto start = Clock::now();
    controller->Update();
    Report(std::chrono::duration<double>(Clock::now() - start).count(), *controller);
    return 0;
  }

  Answers answers(QString::fromStdString(target_path));
  kestrel::ui::MainWindow window(services, &answers);
  if (!window.Load()) return 3;
  window.show();
  QApplication::processEvents();
  auto picture = [&](const char* name) {
    if (pictures.empty()) return;
    const QString file = QString::fromStdString((pictures / name).string());
    if (!window.grab().save(file, "PNG")) std::fprintf(stderr, "could not write %s\n", qPrintable(file));
  };
  if (!pictures.empty()) {
    std::filesystem::create_directories(pictures);
    QTimer::singleShot(300, &app, [] { QCoreApplication::exit(); });
    app.exec();  // the first paint and the status bar's layout
    picture("window.png");
    auto* timer = new QTimer(&window);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [&, timer] {
      const QProgressBar* bar = window.table_bar();
      if (bar->maximum() <= 1 || bar->value() < bar->maximum() / 2) return;
      picture("window-update.png");
      timer->stop();
    });
    timer->start();
  }

  window.action_button(Action::kSelectDb)->click();
  for (const std::string& table : tables) {
    int box = window.controller()->FindBox(table);
    if (box < 0) {
      std::fprintf(stderr, "no table %s\n", table.c_str());
      return 2;
    }
    window.box(box)->click();
  }
  auto start = Clock::now();
  const auto showing = window.showing_time();
  window.action_button(Action::kUpdate)->click();
  Report(std::chrono::duration<double>(Clock::now() - start).count(), *window.controller());
  std::printf("%.3f seconds showing progress and handling events\n",
              std::chrono::duration<double>(window.showing_time() - showing).count());
  picture("window-results.png");
  return 0;
}
