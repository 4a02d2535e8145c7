// fInterface, the main window: the front end of the export controller. The
// controller owns the start, the actions, the table panel's state and the
// transfer; the window shows what it says, turns clicks into its calls and
// answers its questions through Dialogs.
#pragma once

#include <QMainWindow>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog_configuration.h"
#include "export/export_controller.h"
#include "export/export_front_end.h"
#include "export/start_up.h"
#include "platform/host.h"
#include "targets/target_session.h"
#include "ui/postgres_dialog.h"
#include "ui/run_progress.h"
#include "ui/run_results.h"

class QAction;
class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QTreeWidget;
class QTreeWidgetItem;

namespace kestrel::ui {

class Dialogs;

// How often a running transfer lets the window handle its events and repaint
// the progress text. Tests set both to zero to act at every pass.
struct YieldTiming {
  std::chrono::microseconds events{15000};  // "Cancel Update" is seen within this
  std::chrono::microseconds paint{100000};  // about 10 progress texts a second
};

// What the window runs on, built from the global options as the command line
// builds them.
struct WindowServices {
  exporter::StartServices start;  // configuration, paths, settings, the catalog's folder
  platform::Host* host = nullptr;  // required
  exporter::ControllerOptions controller;
  YieldTiming timing;
};

class MainWindow : public QMainWindow, public exporter::ExportFrontEnd {
  Q_OBJECT

 public:
  // `dialogs` answers every dialog and message box; null: the real ones.
  explicit MainWindow(WindowServices services, Dialogs* dialogs = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The start: the configuration and the record engine (their messages
  // through this window), the status bar, the caption, then the controller's
  // start on the catalog. False when the window has to close: no engine, or
  // a catalog that cannot be opened (after a message).
  bool Load();

  // ExportFrontEnd.
  engine::MessageResult ShowMessage(const engine::Message& message) override;
  void ShowStatus(std::string_view text) override;
  void ShowHexDisplay(std::string_view dump) override;
  void Yield() override;
  void ShowProgress(std::int64_t pass, std::int64_t total) override;
  void BeginTable(const std::string& table, bool estimated_total) override;
  void EndTable() override;
  void SetActionEnabled(exporter::Action action, bool enabled) override;
  void SetBox(int index, const std::string& caption, exporter::BoxColour colour, bool visible, bool enabled,
              bool ticked) override;
  void SetBoxToolTip(int index, const std::string& text) override;
  void SetTargetText(const std::string& text) override;
  void SetBusy(bool busy) override;
  exporter::TargetChoice ChooseTarget() override;
  void ShowRangeDialog(exporter::RangeDialog& dialog) override;

  // What the start left behind, for the program and for tests.
  exporter::ExportController* controller() { return controller_.get(); }
  engine::cBusinessBasic* engine() { return objects_.RecordEngine.get(); }
  const catalog::ProgramObjects& program_objects() const { return objects_; }
  int messages_shown() const { return messages_shown_; }

  QPushButton* action_button(exporter::Action action) const { return actions_[static_cast<int>(action)]; }
  QCheckBox* box(int index) const;  // null beyond the last table
  int box_count() const { return static_cast<int>(boxes_.size()); }
  QLineEdit* status_text() const { return status_; }
  QLineEdit* target_text() const { return target_; }
  QLabel* panel(int index) const { return panels_[static_cast<std::size_t>(index)]; }
  QAction* referential_integrity_item() const { return referential_integrity_; }
  // File > Select PostgreSQL...: a schema of a PostgreSQL server as the target.
  QAction* select_postgres_item() const { return select_postgres_; }
  QScrollArea* table_scroll() const { return scroll_; }
  // lstResults: a row per table of the last run, shown once Update has ended.
  QTreeWidget* results_list() const { return results_list_; }
  // fProgress: the table in hand (lblTable, pbTable), the run (pbRun), the
  // table's rate and time left (lblRate); shown from the first Update.
  QWidget* progress_panel() const { return progress_panel_; }
  QLabel* progress_table() const { return progress_table_; }
  QProgressBar* table_bar() const { return table_bar_; }
  QProgressBar* run_bar() const { return run_bar_; }
  QLabel* progress_rate() const { return progress_rate_; }
  // The time the yield point has spent showing progress and handling events
  // since the window opened (what the window adds to a run).
  std::chrono::steady_clock::duration showing_time() const { return showing_; }
  // btnSelectAll, btnSelectNone and the colours' legend under the table panel.
  QPushButton* select_all_button() const { return select_all_; }
  QPushButton* select_none_button() const { return select_none_; }
  QLabel* legend() const { return legend_; }
  QWidget* box_panel() const { return box_panel_; }
  const std::vector<TableResult>& results() const { return results_; }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildControls();
  QCheckBox* CreateBox(int index);
  void LayOutBoxes();
  void OnAction(int index);
  void OnBoxClicked(int index, bool ticked);
  void PaintProgress(std::chrono::steady_clock::time_point now);
  void PaintBars(std::chrono::steady_clock::time_point now);
  // After Update: the results list and the status text that says how the run ended.
  void ShowResults();
  // "Select all" (true) and "Select none" (false), and whether they can be used.
  void SelectAll(bool ticked);
  void UpdateSelectButtons();
  void OpenResult(QTreeWidgetItem* item);
  // False, after a message with `parent` that says why, when `path` cannot
  // be chosen in "Select DB" (the target session's check: one of the
  // installation's own files or anything on the link share, a folder, or in a
  // folder that is not there or cannot be written).
  bool AcceptTarget(QWidget* parent, const QString& path);
  // "Select PostgreSQL...": the dialog, then "Select DB" on the schema chosen
  // in it, built as the command line builds it.
  void SelectPostgres();
  // Runs a controller call; an error that reaches here is shown, never thrown into Qt.
  void Guarded(const char* what, const std::function<void()>& call);

  WindowServices services_;
  std::unique_ptr<Dialogs> own_dialogs_;
  Dialogs* dialogs_;
  catalog::ProgramObjects objects_;
  std::unique_ptr<exporter::ExportController> controller_;

  QLineEdit* status_ = nullptr;  // txtStatus
  QLabel* target_label_ = nullptr;  // Label1
  QLineEdit* target_ = nullptr;  // txtDataBase
  QPushButton* actions_[3] = {};  // btnAction
  QGroupBox* selections_ = nullptr;  // fSelections
  QScrollArea* scroll_ = nullptr;
  QWidget* box_panel_ = nullptr;
  QGridLayout* box_grid_ = nullptr;
  std::vector<QCheckBox*> boxes_;  // x_SelectedTable
  std::vector<QLabel*> panels_;    // the four panels of sb1
  QAction* referential_integrity_ = nullptr;
  QAction* select_postgres_ = nullptr;
  // The fields last chosen in the PostgreSQL dialog, never its password.
  PostgresChoice postgres_choice_;
  // While "Select PostgreSQL..." has "Select DB" make its target: the schema
  // chosen, with the password typed (gone as soon as the target is made).
  std::optional<exporter::TargetChoice> postgres_target_;
  // Checks, locks and builds the targets chosen, as the command line's does:
  // the lock of a SQLite file (TARGET.lock) is held while Select DB builds it
  // and while Update fills it, so a nightly run cannot build into the file
  // this window writes, nor this window into one that a run is writing, and
  // an idle window keeps no nightly run out.
  std::unique_ptr<targets::TargetSession> target_session_;
  QTreeWidget* results_list_ = nullptr;  // lstResults
  QWidget* progress_panel_ = nullptr;
  QLabel* progress_table_ = nullptr;
  QProgressBar* table_bar_ = nullptr;
  QProgressBar* run_bar_ = nullptr;
  QLabel* progress_rate_ = nullptr;
  QPushButton* select_all_ = nullptr;
  QPushButton* select_none_ = nullptr;
  QLabel* legend_ = nullptr;
  bool selecting_all_ = false;  // the range dialogs of "Select all" stay closed
  RateMeter rate_meter_;
  int run_tables_ = 0;     // the tables ticked as Update began
  int tables_begun_ = 0;   // of them, those whose transfer has begun
  std::string table_in_hand_;
  std::unique_ptr<WindowRejects> rejects_;
  std::vector<TableResult> results_;
  QPalette design_palette_;

  bool loaded_ = false;
  int messages_shown_ = 0;
  int busy_ = 0;
  bool close_pending_ = false;  // closed during a transfer: close once it has stopped
  bool asking_close_ = false;   // the question whether to stop the transfer and close is open

  // The yield point's clock: read once every yield_stride_ calls, the stride
  // kept so that reads are about a millisecond apart.
  using Clock = std::chrono::steady_clock;
  std::uint32_t yield_calls_ = 0;
  std::uint32_t yield_stride_ = 1;
  Clock::time_point last_clock_read_{};
  Clock::time_point last_events_{};
  Clock::time_point last_paint_{};
  bool paint_due_ = true;
  bool progress_pending_ = false;
  Clock::duration showing_{};
  std::int64_t pass_ = 0, total_ = 0;
};

}  // namespace kestrel::ui
