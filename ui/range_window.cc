#include "ui/range_window.h"

#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "export/range_dialog.h"

namespace kestrel::ui {

using exporter::RangeDialog;

namespace {


// The box texts are digits; anything else (pasted text) goes over as Latin-1,
// which Windows-1252 agrees with for every printable character it shares.
std::string ToCp1252(const QString& text) { return text.toLatin1().toStdString(); }

}  // namespace

void RangeBox::keyPressEvent(QKeyEvent* event) {
  // Keys that type a character are kept only when it is a digit; Backspace,
  // Enter, Escape and control characters included, the rest are dropped.
  // Delete types DEL on some platforms but is an editing key here.
  const QString text = event->text();
  if (event->key() != Qt::Key_Delete && !text.isEmpty()) {
    const bool digit = text.size() == 1 && RangeDialog::KeepsKey(text.front().unicode());
    if (!digit) {
      event->accept();
      return;
    }
  }
  QLineEdit::keyPressEvent(event);
}

void RangeBox::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  selectAll();
  // A click places the caret after the focus arrived; select once it has.
  if (event->reason() == Qt::MouseFocusReason) QTimer::singleShot(0, this, &QLineEdit::selectAll);
}

void RangeBox::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  switch (event->reason()) {
    case Qt::ActiveWindowFocusReason:  // another window (a message box) became active
    case Qt::PopupFocusReason:         // the context menu
    case Qt::MenuBarFocusReason:
      return;
    default:
      emit left();
  }
}

RangeWindow::RangeWindow(RangeDialog& dialog, QWidget* parent) : QDialog(parent), dialog_(dialog) {
  setObjectName(QStringLiteral("fRange"));
  setWindowTitle(QStringLiteral("Range Selection"));
  setModal(true);

  file_description_ = new QLabel(QString::fromStdString(dialog_.file_description()), this);
  file_description_->setObjectName(QStringLiteral("lFileDescription"));
  file_description_->setTextFormat(Qt::PlainText);
  field_description_ = new QLabel(QString::fromStdString(dialog_.field_description()), this);
  field_description_->setObjectName(QStringLiteral("lFieldDescription"));
  field_description_->setTextFormat(Qt::PlainText);

  start_ = new RangeBox(this);
  start_->setObjectName(QStringLiteral("e_Start"));
  start_->setText(QString::fromStdString(dialog_.start_text));
  to_ = new QLabel(QStringLiteral("to"), this);
  to_->setObjectName(QStringLiteral("Label1"));
  to_->setAlignment(Qt::AlignCenter);
  end_ = new RangeBox(this);
  end_->setObjectName(QStringLiteral("e_End"));
  end_->setText(QString::fromStdString(dialog_.end_text));

  reset_ = new QPushButton(QStringLiteral("&Reset"), this);
  reset_->setObjectName(QStringLiteral("b_Reset"));
  reset_->setAutoDefault(false);
  ok_ = new QPushButton(QStringLiteral("&OK"), this);
  ok_->setObjectName(QStringLiteral("b_OK"));
  ok_->setAutoDefault(false);

  auto* range = new QHBoxLayout;
  range->addWidget(start_, 1);
  range->addWidget(to_);
  range->addWidget(end_, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(reset_);
  buttons->addWidget(ok_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(file_description_);
  layout->addWidget(field_description_);
  layout->addLayout(range);
  layout->addLayout(buttons);
  setTabOrder(start_, end_);
  setTabOrder(end_, reset_);
  setTabOrder(reset_, ok_);
  setMinimumWidth(320);

  connect(start_, &RangeBox::left, this, [this] { Leave(start_); });
  connect(end_, &RangeBox::left, this, [this] { Leave(end_); });
  connect(start_, &QLineEdit::textChanged, this, [this] { if (refused_box_ == start_) refused_box_ = nullptr; });
  connect(end_, &QLineEdit::textChanged, this, [this] { if (refused_box_ == end_) refused_box_ = nullptr; });
  connect(reset_, &QPushButton::clicked, this, &RangeWindow::OnReset);
  connect(ok_, &QPushButton::clicked, this, &RangeWindow::OnOk);
  start_->setFocus();
}

bool RangeWindow::Leave(RangeBox* box) {
  if (leaving_) return false;
  leaving_ = true;
  dialog_.start_text = ToCp1252(start_->text());
  dialog_.end_text = ToCp1252(end_->text());
  RangeDialog::Focus back = box == start_ ? dialog_.StartLostFocus() : dialog_.EndLostFocus();
  if (back != RangeDialog::Focus::kNone) {
    RangeBox* target = back == RangeDialog::Focus::kStart ? start_ : end_;
    target->setFocus(Qt::OtherFocusReason);
    refused_box_ = target;
    refused_text_ = target->text();
  } else {
    refused_box_ = nullptr;
  }
  leaving_ = false;
  return back == RangeDialog::Focus::kNone;
}

RangeBox* RangeWindow::FocusedBox() const {
  QWidget* focus = focusWidget();
  if (focus == start_) return start_;
  if (focus == end_) return end_;
  return nullptr;
}

void RangeWindow::OnReset() {
  // A click moves the focus to the button, which leaves the box; an access
  // key does not, so the box is left here (unless it was just refused).
  RangeBox* box = FocusedBox();
  if (box && !(box == refused_box_ && box->text() == refused_text_)) Leave(box);
  dialog_.Reset();
  start_->setText(QString::fromStdString(dialog_.start_text));
  end_->setText(QString::fromStdString(dialog_.end_text));
}

void RangeWindow::OnOk() {
  RangeBox* box = FocusedBox();
  if (box) {
    // A value refused a moment ago keeps the dialog open without a second message.
    if (box == refused_box_ && box->text() == refused_text_) return;
    if (!Leave(box)) return;
  }
  accept();
}

}  // namespace kestrel::ui
