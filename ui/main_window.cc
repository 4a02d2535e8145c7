#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QStatusBar>
#include <QToolTip>
#include <QTreeWidget>
#include <QHeaderView>
#include <QVBoxLayout>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <thread>

#include "export/error_text.h"
#include "export/window_texts.h"
#include "kestrel/version.h"
#include "platform/export_target.h"
#include "platform/text_1252.h"
#include "ui/dialogs.h"
#include "ui/hex_window.h"

namespace kestrel::ui {

using exporter::Action;
using exporter::BoxColour;

namespace {

// The table panel shows this many boxes in a column before it adds rows and
// scrolls: four columns of 19 hold the catalog's usual 76 tables.
constexpr int kBoxColumns = 4;
// This is a minimum column length, so a small catalog fills the first columns and leaves the rest
// empty.
constexpr int kBoxRowsShown = 19;

// Reads of the clock at the yield point are kept about this far apart.
constexpr std::chrono::microseconds kClockReadMin{500};
// The gap between the two limits keeps the stride from swinging: doubling an interval just under
// 500 microseconds gives about 1000, well below the point where it is halved.
constexpr std::chrono::microseconds kClockReadMax{2000};
// Caps how many calls can pass between clock reads, so that passes which suddenly become slow are
// still noticed.
constexpr std::uint32_t kMaxYieldStride = 4096;

// The run's bar moves this many steps per table.
constexpr int kRunSteps = 1000;

const QColor kMidLevel(0, 128, 0);
const QColor kBottomLevel(128, 0, 128);
// The names of disabled boxes: paler than the enabled ones, yet at a contrast
// of 4.5:1 or more against the panel behind them.
const QColor kDisabledDesign(100, 100, 100);
const QColor kDisabledMidLevel(50, 115, 50);
const QColor kDisabledBottomLevel(130, 60, 130);
// The panel behind the boxes: the window's light colour over the picture,
// which shows through faintly.
const QColor kPanelFill(255, 255, 255, 230);

// The status panels and the caption show the configuration's and the
// computer's names, which are Windows-1252.
QString FromCp1252(std::string_view text) { return QString::fromStdString(platform::Cp1252ToUtf8(text)); }

// The window's background picture, scaled to cover the whole window and kept
// to its lower right corner, where the kestrel flies: a larger window shows
// more of it, a narrower one cuts the empty sky on the left or at the top.
class Background : public QWidget {
 public:
  explicit Background(QWidget* parent) : QWidget(parent), picture_(QStringLiteral(":/kestrel/background.jpg")) {
    setObjectName(QStringLiteral("fInterfaceBackground"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), palette().window());
    if (picture_.isNull()) return;
    if (scaled_.size() != CoverSize()) {
      scaled_ = picture_.scaled(CoverSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    painter.drawPixmap(width() - scaled_.width(), height() - scaled_.height(), scaled_);
  }

 private:
  QSize CoverSize() const { return picture_.size().scaled(size(), Qt::KeepAspectRatioByExpanding); }
  QPixmap picture_;
  QPixmap scaled_;
};

// A table box. Without a tool tip of its own it shows none: Qt would show
// the tool tip of the frame around it instead.
class TableCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;

 protected:
  bool event(QEvent* event) override {
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty()) {
      QToolTip::hideText();
      event->accept();
      return true;
    }
    return QCheckBox::event(event);
  }
};

QMessageBox::Icon IconOf(engine::MessageIcon icon) {
  switch (icon) {
    case engine::MessageIcon::kCritical:
      return QMessageBox::Critical;
    case engine::MessageIcon::kQuestion:
      return QMessageBox::Question;
    case engine::MessageIcon::kExclamation:
      return QMessageBox::Warning;
    case engine::MessageIcon::kInformation:
      return QMessageBox::Information;
    case engine::MessageIcon::kNone:
      // Leaves the switch for the NoIcon result below, which also covers a value outside the
      // enumeration.
      break;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons ButtonsOf(engine::MessageButtons buttons) {
  switch (buttons) {
    case engine::MessageButtons::kOkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case engine::MessageButtons::kYesNo:
      return QMessageBox::Yes | QMessageBox::No;
    case engine::MessageButtons::kYesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case engine::MessageButtons::kOk:
      break;
  }
  return QMessageBox::Ok;
}

// Maps the pressed button back to the engine's answer. A button not named here counts as OK, which
// is right for boxes that offer nothing else.
engine::MessageResult ResultOf(QMessageBox::StandardButton button) {
  switch (button) {
    case QMessageBox::Cancel:
      return engine::MessageResult::kCancel;
    case QMessageBox::Yes:
      return engine::MessageResult::kYes;
    case QMessageBox::No:
      return engine::MessageResult::kNo;
    default:
      return engine::MessageResult::kOk;
  }
}

}  // namespace

MainWindow::MainWindow(WindowServices services, Dialogs* dialogs, QWidget* parent)
    : QMainWindow(parent), services_(std::move(services)) {
  // Without a caller's Dialogs the window makes and owns one. A Dialogs passed in is only pointed
  // to and has to outlive the window.
  if (!dialogs) {
    own_dialogs_ = std::make_unique<Dialogs>();
    dialogs = own_dialogs_.get();
  }
  dialogs_ = dialogs;
  setObjectName(QStringLiteral("fInterface"));
  setWindowTitle(QString::fromLatin1(exporter::kWindowTitle));
  BuildControls();
}

MainWindow::~MainWindow() {
  // The unload: the controller's databases, record sets and source files,
  // then the engine with every file it still holds open.
  controller_.reset();
  // The controller was started on a reference to the engine held here, so it has to be gone before
  // this line releases the engine.
  objects_ = {};
}

void MainWindow::BuildControls() {
  auto* central = new Background(this);
  setCentralWidget(central);

  status_ = new QLineEdit(central);
  status_->setObjectName(QStringLiteral("txtStatus"));
  status_->setReadOnly(true);

  target_label_ = new QLabel(QStringLiteral("Target Database"), central);
  target_label_->setObjectName(QStringLiteral("Label1"));
  target_ = new QLineEdit(central);
  target_->setObjectName(QStringLiteral("txtDataBase"));
  target_->setReadOnly(true);
  target_label_->setBuddy(target_);

  const char* captions[3] = {"Select DB", "Update", "Cancel Update"};
  const Qt::Key kActionKeys[3] = {Qt::Key_S, Qt::Key_U, Qt::Key_C};
  auto* buttons = new QHBoxLayout;
  for (int i = 0; i < 3; ++i) {
    actions_[i] = new QPushButton(QString::fromLatin1(captions[i]), central);
    actions_[i]->setObjectName(QStringLiteral("btnAction_%1").arg(i));
    actions_[i]->setMinimumWidth(120);
    // The captions stay as they are; Alt and the first letter reach each one.
    actions_[i]->setShortcut(QKeySequence(Qt::ALT | kActionKeys[i]));
    actions_[i]->setToolTip(QStringLiteral("%1 (%2)").arg(QString::fromLatin1(captions[i]),
                                                       actions_[i]->shortcut().toString(QKeySequence::NativeText)));
    connect(actions_[i], &QPushButton::clicked, this, [this, i] { OnAction(i); });
    buttons->addWidget(actions_[i]);
  }
  buttons->addStretch(1);

  selections_ = new QGroupBox(QStringLiteral("Select File to Export"), central);
  selections_->setObjectName(QStringLiteral("fSelections"));
  selections_->setToolTip(QStringLiteral("Show Available tables when a DataBase is open."));
  scroll_ = new QScrollArea(selections_);
  scroll_->setObjectName(QStringLiteral("fSelectionsScroll"));
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_->viewport()->setAutoFillBackground(false);
  box_panel_ = new QWidget;
  box_grid_ = new QGridLayout(box_panel_);
  box_grid_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  box_grid_->setHorizontalSpacing(16);
  box_grid_->setVerticalSpacing(2);
  scroll_->setWidget(box_panel_);
  // After setWidget, which turns it on with an opaque colour: the picture
  // shows through the light panel, which keeps the names readable on it.
  QPalette panel_palette = box_panel_->palette();
  panel_palette.setColor(QPalette::Window, kPanelFill);
  box_panel_->setPalette(panel_palette);
  box_panel_->setAutoFillBackground(true);
  select_all_ = new QPushButton(QStringLiteral("Select &all"), selections_);
  select_all_->setObjectName(QStringLiteral("btnSelectAll"));
  select_all_->setToolTip(QStringLiteral("Tick every table that can be ticked, each with its catalog range"));
  select_none_ = new QPushButton(QStringLiteral("Select &none"), selections_);
  select_none_->setObjectName(QStringLiteral("btnSelectNone"));
  select_none_->setToolTip(QStringLiteral("Untick every table"));
  select_all_->setEnabled(false);
  select_none_->setEnabled(false);
  connect(select_all_, &QPushButton::clicked, this, [this] { SelectAll(true); });
  connect(select_none_, &QPushButton::clicked, this, [this] { SelectAll(false); });
  legend_ = new QLabel(selections_);
  legend_->setObjectName(QStringLiteral("lblLegend"));
  legend_->setTextFormat(Qt::RichText);
  legend_->setText(QStringLiteral("<span style=\"color:%1\">Green</span>: mid-level table &nbsp;&nbsp; "
                                  "<span style=\"color:%2\">Purple</span>: bottom-level table &nbsp;&nbsp; "
                                  "black: any other level")
                       .arg(kMidLevel.name(), kBottomLevel.name()));
  legend_->setToolTip(QStringLiteral("A table's colour is the level of its last LogicalMap row"));
  auto* selection_row = new QHBoxLayout;
  selection_row->addWidget(select_all_);
  selection_row->addWidget(select_none_);
  selection_row->addSpacing(16);
  selection_row->addWidget(legend_, 1);
  auto* selections_layout = new QVBoxLayout(selections_);
  selections_layout->addWidget(scroll_);
  selections_layout->addLayout(selection_row);

  // Alt+T: into the table panel, on its first box that can be ticked.
  auto* panel_key = new QAction(this);
  panel_key->setShortcut(QKeySequence(Qt::ALT | Qt::Key_T));
  connect(panel_key, &QAction::triggered, this, [this] {
    for (QCheckBox* b : boxes_) {
      if (b->isVisible() && b->isEnabled()) {
        b->setFocus(Qt::ShortcutFocusReason);
        scroll_->ensureWidgetVisible(b);
        return;
      }
    }
  });
  addAction(panel_key);

  auto* target_row = new QHBoxLayout;
  target_row->addWidget(target_label_);
  target_row->addWidget(target_, 1);
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(status_);
  layout->addLayout(target_row);
  layout->addLayout(buttons);

  progress_panel_ = new QWidget(central);
  progress_panel_->setObjectName(QStringLiteral("fProgress"));
  progress_table_ = new QLabel(progress_panel_);
  progress_table_->setObjectName(QStringLiteral("lblTable"));
  progress_table_->setTextFormat(Qt::PlainText);
  progress_rate_ = new QLabel(progress_panel_);
  progress_rate_->setObjectName(QStringLiteral("lblRate"));
  progress_rate_->setTextFormat(Qt::PlainText);
  progress_rate_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  table_bar_ = new QProgressBar(progress_panel_);
  table_bar_->setObjectName(QStringLiteral("pbTable"));
  table_bar_->setFormat(QStringLiteral("%v of %m"));
  table_bar_->setAccessibleName(QStringLiteral("Table in hand"));
  run_bar_ = new QProgressBar(progress_panel_);
  run_bar_->setObjectName(QStringLiteral("pbRun"));
  run_bar_->setAccessibleName(QStringLiteral("The run"));
  auto* run_label = new QLabel(QStringLiteral("Run"), progress_panel_);
  auto* progress_grid = new QGridLayout(progress_panel_);
  progress_grid->setContentsMargins(0, 0, 0, 0);
  progress_grid->addWidget(progress_table_, 0, 0);
  progress_grid->addWidget(progress_rate_, 0, 1);
  progress_grid->addWidget(table_bar_, 1, 0, 1, 2);
  progress_grid->addWidget(run_label, 2, 0, 1, 2);
  progress_grid->addWidget(run_bar_, 3, 0, 1, 2);
  progress_panel_->setVisible(false);
  layout->addWidget(progress_panel_);
  layout->addWidget(selections_, 1);

  results_list_ = new QTreeWidget(central);
  results_list_->setObjectName(QStringLiteral("lstResults"));
  results_list_->setRootIsDecorated(false);
  results_list_->setUniformRowHeights(true);
  results_list_->setAllColumnsShowFocus(true);
  results_list_->setColumnCount(kResultColumns);
  results_list_->setHeaderLabels(ResultHeaders());
  results_list_->header()->setStretchLastSection(true);
  results_list_->setToolTip(QStringLiteral("The tables of the last Update; Enter or a double-click on one shows "
                                           "its notes and the records it did not write"));
  results_list_->setVisible(false);
  auto* results_key = new QAction(results_list_);  // Alt+R: into the results list
  results_key->setShortcut(QKeySequence(Qt::ALT | Qt::Key_R));
  results_key->setShortcutContext(Qt::WindowShortcut);
  connect(results_key, &QAction::triggered, this, [this] {
    if (results_list_->isVisible()) results_list_->setFocus(Qt::ShortcutFocusReason);
  });
  addAction(results_key);
  connect(results_list_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { OpenResult(item); });
  layout->addWidget(results_list_, 1);

  auto* bar = new QStatusBar(this);
  bar->setObjectName(QStringLiteral("sb1"));
  bar->setSizeGripEnabled(true);
  for (int i = 0; i < 4; ++i) {
    auto* panel = new QLabel(bar);
    panel->setObjectName(QStringLiteral("sb1_%1").arg(i + 1));
    panel->setTextFormat(Qt::PlainText);
    bar->addWidget(panel, i == 3 ? 2 : 1);
    panels_.push_back(panel);
  }
  setStatusBar(bar);

  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  file->setObjectName(QStringLiteral("mnuFile"));
  file->setSeparatorsCollapsible(false);  // the separator above "Close" is drawn
  select_postgres_ = file->addAction(QStringLiteral("Select &PostgreSQL..."));
  select_postgres_->setObjectName(QStringLiteral("mnuSelectPostgres"));
  select_postgres_->setToolTip(QStringLiteral("Export into a schema of a PostgreSQL server"));
  select_postgres_->setEnabled(false);  // as "Select DB"
  connect(select_postgres_, &QAction::triggered, this, [this] { SelectPostgres(); });
  QAction* space = file->addSeparator();
  space->setObjectName(QStringLiteral("mnuSpace2"));
  QAction* exit = file->addAction(QStringLiteral("Close"));
  exit->setObjectName(QStringLiteral("mnuExit"));
  exit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
  connect(exit, &QAction::triggered, this, &QWidget::close);

  QMenu* options = menuBar()->addMenu(QStringLiteral("&Options"));
  options->setObjectName(QStringLiteral("mnuOptions"));
  referential_integrity_ = options->addAction(QStringLiteral("Enforce Referential Integrity"));
  referential_integrity_->setObjectName(QStringLiteral("mnuEnforceReferentialIntegrity"));
  referential_integrity_->setCheckable(true);
  referential_integrity_->setChecked(false);
  connect(referential_integrity_, &QAction::toggled, this, [this](bool on) {
    if (controller_) controller_->enforce_referential_integrity = on;
  });

  design_palette_ = QCheckBox().palette();
  resize(960, 720);
}

bool MainWindow::Load() {
  objects_ = exporter::StartEngine(services_.start, *this, *services_.host);
  if (!objects_.RecordEngine) return false;

  const std::array<std::string, 4> texts = exporter::StatusPanelTexts(*objects_.SystemInfo);
  for (std::size_t i = 0; i < texts.size(); ++i) panels_[i]->setText(FromCp1252(texts[i]));
  setWindowTitle(FromCp1252(exporter::CaptionWithVersion(kVersionMajor, kVersionMinor, kVersionRevision)));

  // The target is built beside the chosen file and takes its place only when
  // Update has tried every ticked table; the command line's session checks
  // and locks it the same way, but a file's lock is held here only while
  // Select DB builds it and Update fills it.
  targets::SessionOptions session;
  session.installation = exporter::InstallationFilesOf(services_.start, *objects_.RecordEngine);
  session.release_while_idle = true;
  target_session_ = std::make_unique<targets::TargetSession>(std::move(session));
  services_.controller.targets = target_session_.get();
  // The records not written are kept for the results list (and still go to
  // whatever sink the caller gave).
  rejects_ = std::make_unique<WindowRejects>(services_.controller.rejects);
  services_.controller.rejects = rejects_.get();
  controller_ = exporter::StartController(*objects_.RecordEngine, *this, services_.start, services_.controller);
  if (!controller_) return false;
  controller_->enforce_referential_integrity = referential_integrity_->isChecked();
  LayOutBoxes();
  loaded_ = true;
  return true;
}

// Returns null outside the range, which lets callers test the pointer instead of the index.
QCheckBox* MainWindow::box(int index) const {
  if (index < 0 || index >= box_count()) return nullptr;
  return boxes_[static_cast<std::size_t>(index)];
}

QCheckBox* MainWindow::CreateBox(int index) {
  auto* box = new TableCheckBox(box_panel_);
  box->setObjectName(QStringLiteral("x_SelectedTable_%1").arg(index));
  box->setVisible(false);
  box->setEnabled(false);
  connect(box, &QCheckBox::clicked, this, [this, index](bool ticked) { OnBoxClicked(index, ticked); });
  boxes_.push_back(box);
  return box;
}

void MainWindow::LayOutBoxes() {
  // Column by column, 19 boxes to a column over four columns; a larger
  // catalog gets longer columns and the panel scrolls.
  const int count = box_count();
  // Rounds up: 76 boxes need (76 + 3) / 4 = 19 rows and 80 need 20, while 30 boxes still use 19
  // and fill only two columns. With 19 rows, box 20 goes to row 1 of column 1.
  const int rows = std::max(kBoxRowsShown, (count + kBoxColumns - 1) / kBoxColumns);
  // Takes the boxes out of the grid without deleting them, so that a changed row count does not
  // leave old cells behind.
  for (QCheckBox* b : boxes_) box_grid_->removeWidget(b);
  for (int i = 0; i < count; ++i) box_grid_->addWidget(boxes_[static_cast<std::size_t>(i)], i % rows, i / rows);
}

void MainWindow::OnAction(int index) {
  if (!controller_) return;
  switch (index) {
    case 0:
      Guarded("Select DB", [this] { controller_->SelectDatabase(); });
      break;
    case 1:
      rejects_->Clear();
      run_tables_ = 0;
      for (const exporter::TableBox& b : controller_->boxes()) run_tables_ += b.ticked ? 1 : 0;
      tables_begun_ = 0;
      table_in_hand_.clear();
      progress_table_->clear();
      progress_rate_->clear();
      table_bar_->setRange(0, 1);
      table_bar_->setValue(0);
      run_bar_->setRange(0, std::max(1, run_tables_) * kRunSteps);
      run_bar_->setValue(0);
      if (controller_->has_target()) progress_panel_->setVisible(true);
      Guarded("Update", [this] { controller_->Update(); });
      ShowResults();
      break;
    case 2:
      Guarded("Cancel Update", [this] { controller_->CancelUpdate(); });
      break;
    default:
      return;
  }
  if (close_pending_ && !controller_->transferring()) {
    close_pending_ = false;
    close();
  }
}

void MainWindow::ShowResults() {
  const auto& reports = controller_->reports();
  if (reports.empty() && !controller_->target_replaced()) return;  // no target to write into: nothing ran
  results_.clear();
  int stopped = 0;
  QStringList stopped_tables;
  for (const exporter::TableReport& report : reports) {
    results_.push_back({report, rejects_->Of(report.table)});
    if (report.outcome == exporter::TableReport::Outcome::kFailed ||
        report.outcome == exporter::TableReport::Outcome::kNotRead ||
        report.outcome == exporter::TableReport::Outcome::kKept) {
      ++stopped;
      stopped_tables << QString::fromStdString(report.table);
    }
  }
  FillResults(*results_list_, results_);
  if (!controller_->cancelled()) run_bar_->setValue(run_bar_->maximum());
  results_list_->setVisible(true);
  if (!results_.empty()) results_list_->setCurrentItem(results_list_->topLevelItem(0));
  // A cancelled run and a file that could not take the chosen one's place
  // have said so already; a run in which a table stopped says which.
  if (controller_->target_replaced() && stopped > 0) {
    QString text = QStringLiteral("Stopped by an error: ") + stopped_tables.join(QStringLiteral(", "));
    if (stopped < static_cast<int>(results_.size())) {
      text += QStringLiteral(" (%1 of %2 tables); the others are complete").arg(stopped).arg(results_.size());
    }
    status_->setText(text);
  }
}

void MainWindow::OpenResult(QTreeWidgetItem* item) {
  if (!item) return;
  const int index = item->data(kResultTable, Qt::UserRole).toInt();
  if (index < 0 || index >= static_cast<int>(results_.size())) return;
  dialogs_->ShowTableResult(this, results_[static_cast<std::size_t>(index)]);
}

void MainWindow::OnBoxClicked(int index, bool ticked) {
  if (!controller_) return;
  const auto& state = controller_->boxes();
  if (index >= static_cast<int>(state.size())) return;
  // The transfer works on the source files and the catalog rows of the table
  // in hand; ticking another table now would open its files in their place.
  if (controller_->transferring()) {
    // The click has already flipped the check mark, so it is set back to what the controller
    // holds.
    boxes_[static_cast<std::size_t>(index)]->setChecked(state[static_cast<std::size_t>(index)].ticked);
    return;
  }
  Guarded("Select File to Export", [&] { controller_->SetTicked(index, ticked); });
}

void MainWindow::SelectPostgres() {
  if (!controller_ || controller_->transferring() || !controller_->action_enabled(Action::kSelectDb)) return;
  PostgresChoice choice = postgres_choice_;
  if (!dialogs_->ChoosePostgres(this, choice)) return;
  // As the command line's export: the schema's lock taken as it connects,
  // its tables built in SCHEMA_partial and swapped in whole when Update ends.
  exporter::TargetChoice target;
  target.target = PostgresAddress(choice);
  target.schema = choice.schema.toStdString();
  target.password = PostgresPassword(choice);
  choice.password.clear();
  postgres_choice_ = choice;
  postgres_target_ = std::move(target);
  Guarded("Select PostgreSQL", [this] { controller_->SelectDatabase(); });
  postgres_target_.reset();  // and the password with it
}

// Keeps exceptions from escaping into Qt's event handling, which is not built to pass them on. The
// text becomes the action's name, a colon and the error; the empty title makes ShowMessage use the
// window's own.
void MainWindow::Guarded(const char* what, const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& e) {
    ShowMessage({std::string(what) + ": " + exporter::ErrorText(e), "", engine::MessageIcon::kCritical,
                 engine::MessageButtons::kOk, false});
  }
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // Never unload under a running transfer: asked, it is stopped as "Cancel
  // Update" stops it (even where that button is no longer enabled), and the
  // window closes when the "Update" click has returned.
  if (controller_ && controller_->transferring()) {
    event->ignore();
    if (close_pending_ || asking_close_) return;
    if (!controller_->cancelled()) {
      asking_close_ = true;
      const engine::MessageResult answer =
          ShowMessage({"A transfer is running. Stop it and close?", "", engine::MessageIcon::kQuestion,
                       engine::MessageButtons::kYesNo, false});
      asking_close_ = false;
      if (answer != engine::MessageResult::kYes) return;
      controller_->CancelUpdate();
    }
    close_pending_ = true;
    return;
  }
  QMainWindow::closeEvent(event);
}

engine::MessageResult MainWindow::ShowMessage(const engine::Message& message) {
  ++messages_shown_;
  const QString title =
      message.title.empty() ? QString::fromLatin1(exporter::kWindowTitle) : QString::fromStdString(message.title);
  QMessageBox::StandardButton chosen = dialogs_->Message(this, IconOf(message.icon), title,
                                                         QString::fromStdString(message.text),
                                                         ButtonsOf(message.buttons), message.system_modal);
  return ResultOf(chosen);
}

void MainWindow::ShowStatus(std::string_view text) {
  status_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
  // Paints immediately, because during a transfer control may not return to the event loop for
  // some time.
  status_->repaint();
  // Drops a progress text that is still waiting, so that EndTable does not write it over this one.
  progress_pending_ = false;
}

void MainWindow::ShowHexDisplay(std::string_view dump) { dialogs_->ShowHex(this, HexDumpText(dump)); }

void MainWindow::Yield() {
  // Cheap test first: the clock is read only every yield_stride_ calls.
  if (++yield_calls_ < yield_stride_) return;
  yield_calls_ = 0;
  const bool every_pass = services_.timing.events.count() == 0;
  Clock::time_point now = Clock::now();
  const auto since = now - last_clock_read_;
  if (!every_pass && since < kClockReadMin && yield_stride_ < kMaxYieldStride) yield_stride_ *= 2;
  else if (since > kClockReadMax && yield_stride_ > 1) yield_stride_ /= 2;
  if (now - last_paint_ >= services_.timing.paint) paint_due_ = true;
  if (now - last_events_ >= services_.timing.events) {
    QCoreApplication::processEvents();
    const Clock::time_point before = now;
    now = Clock::now();
    showing_ += now - before;
    last_events_ = now;
  }
  last_clock_read_ = now;
}

void MainWindow::ShowProgress(std::int64_t pass, std::int64_t total) {
  pass_ = pass;
  total_ = total;
  progress_pending_ = true;
  if (paint_due_) {
    const Clock::time_point now = Clock::now();
    PaintProgress(now);
    showing_ += Clock::now() - now;
  }
}

void MainWindow::PaintProgress(Clock::time_point now) {
  status_->setText(QStringLiteral("Processing: %1 of %2").arg(pass_).arg(total_));
  status_->update();
  PaintBars(now);
  last_paint_ = now;
  paint_due_ = false;
  progress_pending_ = false;
}

void MainWindow::PaintBars(Clock::time_point now) {
  // The bars count in int: a total beyond it is scaled down.
  const std::int64_t scale = std::max<std::int64_t>(1, total_ / std::numeric_limits<int>::max() + 1);
  const std::int64_t shown = std::min(pass_, total_);  // an estimated total can be passed
  table_bar_->setRange(0, static_cast<int>(std::max<std::int64_t>(1, total_ / scale)));
  table_bar_->setValue(static_cast<int>(shown / scale));
  table_bar_->setFormat(scale == 1 ? QStringLiteral("%1 of %2").arg(shown).arg(total_) : QStringLiteral("%p%"));
  const int done = total_ > 0 ? static_cast<int>(shown * kRunSteps / total_) : 0;
  run_bar_->setValue(std::min(run_bar_->maximum(), std::max(0, tables_begun_ - 1) * kRunSteps + done));
  rate_meter_.Add(now, pass_);
  progress_rate_->setText(RateText(rate_meter_, total_));
}

void MainWindow::BeginTable(const std::string& table, bool estimated_total) {
  ++tables_begun_;
  table_in_hand_ = table;
  rate_meter_.Reset();
  progress_rate_->clear();
  QString text = QStringLiteral("Table %1 of %2: %3")
                     .arg(tables_begun_)
                     .arg(std::max(run_tables_, tables_begun_))
                     .arg(QString::fromStdString(table));
  if (estimated_total) text += QStringLiteral(" (its total is an estimate)");
  progress_table_->setText(text);
  yield_calls_ = 0;
  paint_due_ = true;  // the first pass of a table is shown at once
  progress_pending_ = false;
}

void MainWindow::EndTable() {
  if (progress_pending_) PaintProgress(Clock::now());
  else PaintBars(Clock::now());  // after "Complete": the bars show the table's last pass
}

void MainWindow::SetActionEnabled(Action action, bool enabled) {
  actions_[static_cast<int>(action)]->setEnabled(enabled);
  if (action == Action::kSelectDb) select_postgres_->setEnabled(enabled);
  UpdateSelectButtons();
}

void MainWindow::UpdateSelectButtons() {
  const bool open = controller_ && !controller_->transferring() &&
                    std::any_of(boxes_.begin(), boxes_.end(), [](QCheckBox* b) { return b->isEnabled(); });
  select_all_->setEnabled(open);
  select_none_->setEnabled(open);
}

void MainWindow::SelectAll(bool ticked) {
  if (!controller_ || controller_->transferring()) return;
  // Each box as its click would tick it, the range dialog closed unchanged:
  // a keyed table keeps its catalog range (or the one chosen for it).
  selecting_all_ = true;
  for (int i = 0; i < box_count(); ++i) {
    QCheckBox* b = boxes_[static_cast<std::size_t>(i)];
    if (!b->isVisible() || !b->isEnabled() || b->isChecked() == ticked) continue;
    b->setChecked(ticked);
    OnBoxClicked(i, ticked);
  }
  selecting_all_ = false;
}

void MainWindow::SetBox(int index, const std::string& caption, BoxColour colour, bool visible, bool enabled,
                        bool ticked) {
  if (index < 0) return;
  bool added = false;
  while (index >= box_count()) {
    CreateBox(box_count());
    added = true;
  }
  QCheckBox* b = boxes_[static_cast<std::size_t>(index)];
  QString text = QString::fromStdString(caption);
  text.replace(QLatin1Char('&'), QStringLiteral("&&"));  // a table name has no access key
  b->setText(text);
  QPalette palette = design_palette_;
  if (colour != BoxColour::kDesign) {
    const QColor& c = colour == BoxColour::kGreen ? kMidLevel : kBottomLevel;
    palette.setColor(QPalette::Active, QPalette::WindowText, c);
    palette.setColor(QPalette::Inactive, QPalette::WindowText, c);
  }
  const QColor& disabled = colour == BoxColour::kGreen    ? kDisabledMidLevel
                           : colour == BoxColour::kPurple ? kDisabledBottomLevel
                                                          : kDisabledDesign;
  palette.setColor(QPalette::Disabled, QPalette::WindowText, disabled);
  palette.setColor(QPalette::Disabled, QPalette::Text, disabled);
  b->setPalette(palette);
  b->setChecked(ticked);
  b->setEnabled(enabled);
  b->setVisible(visible);
  UpdateSelectButtons();
  if (added && loaded_) LayOutBoxes();  // during the start the panel is laid out once, at its end
}

void MainWindow::SetBoxToolTip(int index, const std::string& text) {
  if (QCheckBox* b = box(index)) b->setToolTip(QString::fromStdString(text));
}

// The target path is kept as bytes in the system's file name encoding, so it is decoded here in
// the way that matches the encoding in ChooseTargetFile.
void MainWindow::SetTargetText(const std::string& text) { target_->setText(QFile::decodeName(QByteArray::fromStdString(text))); }

// Calls nest: the wait cursor appears with the first true and goes with the matching last false. A
// false without a true is ignored, so the count cannot drop below zero.
void MainWindow::SetBusy(bool busy) {
  if (busy) {
    if (busy_++ == 0) setCursor(Qt::WaitCursor);
  } else if (busy_ > 0 && --busy_ == 0) {
    unsetCursor();
  }
}

exporter::TargetChoice MainWindow::ChooseTarget() {
  if (postgres_target_) return *postgres_target_;  // "Select PostgreSQL...": its schema
  SaveFileRequest request;
  request.title = QStringLiteral("Create Database");
  // A folder that exists: the Documents folder, else the home folder.
  request.folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  if (!QFileInfo(request.folder).isDir()) request.folder = QDir::homePath();
  request.proposed_name = QStringLiteral("MyData");
  request.filter = QStringLiteral("SQLite databases (*.db *.sqlite)");
  request.default_suffix = QStringLiteral("db");
  request.acceptable = [this](QWidget* dialog, const QString& path) { return AcceptTarget(dialog, path); };
  const QString path = dialogs_->SaveFile(this, request);
  // Checked again whatever answered the dialog (and by the target session
  // once more as it takes the file's lock).
  if (path.isEmpty() || !AcceptTarget(this, path)) return {};
  exporter::TargetChoice choice;
  choice.target = QFile::encodeName(path).toStdString();
  choice.replace = true;  // the dialog asked before it chose a file that is there
  return choice;
}

bool MainWindow::AcceptTarget(QWidget* parent, const QString& path) {
  if (!target_session_) return false;
  exporter::TargetChoice choice;
  choice.target = QFile::encodeName(path).toStdString();
  choice.replace = true;
  const std::optional<std::string> refused = target_session_->Check(choice);
  if (!refused) return true;
  ++messages_shown_;
  dialogs_->Message(parent, QMessageBox::Critical, QStringLiteral("Select DB"), QString::fromStdString(*refused),
                    QMessageBox::Ok, false);
  return false;
}

void MainWindow::ShowRangeDialog(exporter::RangeDialog& dialog) {
  if (selecting_all_) return;
  dialogs_->ShowRange(this, dialog);
}

}  // namespace kestrel::ui
