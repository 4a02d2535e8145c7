/*
 * Lays out a fixed-size modal window that shows a finished dump as read-only text. The engine's
 * bytes go through HexDumpText first, and the window displays the resulting string unchanged.
 * Positions are kept in twips and turned into pixels as each widget is placed.
 */
#include "ui/hex_window.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/text_1252.h"

namespace kestrel::ui {

namespace {

// The form's layout in twips.
constexpr int kClientWidth = 9480, kClientHeight = 4815;
struct TwipRect {
  int left, top, width, height;
};
constexpr TwipRect kText1{120, 120, 9255, 3495};
constexpr TwipRect kFrame1{240, 3720, 7095, 975};
constexpr TwipRect kCommand1{7440, 3840, 1815, 855};

// Pixels divides whole numbers and drops the remainder; kText1 becomes 8, 8, 617 by 233 pixels.
void Place(QWidget* widget, const TwipRect& r) {
  widget->setGeometry(Pixels(r.left), Pixels(r.top), Pixels(r.width), Pixels(r.height));
}

}  // namespace

QString HexDumpText(std::string_view dump) {
  QString text = QString::fromStdString(platform::Cp1252ToUtf8(dump));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  // Removes just the last line's own break, so "AB\r\n" gives "AB" and a blank line before it
  // survives.
  if (text.endsWith(QLatin1Char('\n'))) text.chop(1);
  return text;
}

HexWindow::HexWindow(const QString& dump, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmHexDisplay"));
  setWindowTitle(QStringLiteral("Hex Variable Display"));
  setModal(true);
  setFixedSize(Pixels(kClientWidth), Pixels(kClientHeight));

  text_ = new QPlainTextEdit(this);
  text_->setObjectName(QStringLiteral("Text1"));
  text_->setReadOnly(true);
  // Wrapping would break the alignment of the hex and text columns.
  text_->setLineWrapMode(QPlainTextEdit::NoWrap);
  text_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The form's Fixedsys 9 is a Windows font: here the system's fixed-pitch
  // font at 9 points, asked for as fixed-pitch so that the font matcher picks
  // a monospaced face whatever family the system names.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPointSize(9);
  font.setFixedPitch(true);
  font.setStyleHint(QFont::TypeWriter);
  text_->setFont(font);
  text_->setPlainText(dump);
  Place(text_, kText1);

  frame_ = new QGroupBox(QStringLiteral("Statistics"), this);
  frame_->setObjectName(QStringLiteral("Frame1"));
  Place(frame_, kFrame1);

  cancel_ = new QPushButton(QStringLiteral("&Cancel"), this);
  cancel_->setObjectName(QStringLiteral("Command1"));
  // Buttons in a QDialog are auto-default unless told otherwise, and Enter would then press this
  // one.
  cancel_->setAutoDefault(false);
  Place(cancel_, kCommand1);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::close);
}

}  // namespace kestrel::ui
