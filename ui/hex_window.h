// frmHexDisplay: the record engine's hex dump of a byte string (its H
// operation) in a modal window titled "Hex Variable Display". Sizes are the
// original form's twips at 15 twips per pixel.
#pragma once

#include <QDialog>
#include <QString>
#include <string_view>

class QGroupBox;
class QPlainTextEdit;
class QPushButton;

namespace kestrel::ui {

// Twips to pixels as the original forms were laid out (96 dots per inch).
constexpr int kTwipsPerPixel = 15;
constexpr int Pixels(int twips) { return twips / kTwipsPerPixel; }

// The dump text of the engine (Windows-1252 bytes, lines ending in CR LF) as
// the text box shows it: UTF-8 characters, one line per line.
QString HexDumpText(std::string_view dump);

class HexWindow : public QDialog {
  Q_OBJECT

 public:
  explicit HexWindow(const QString& dump, QWidget* parent = nullptr);

  QPlainTextEdit* text() const { return text_; }

 private:
  QPlainTextEdit* text_;   // Text1
  QGroupBox* frame_;       // Frame1
  QPushButton* cancel_;    // Command1
};

}  // namespace kestrel::ui
