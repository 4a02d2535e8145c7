// fRange, the range selection dialog: two boxes for the start and the end of
// a table's key range. The widgets only drive exporter::RangeDialog, which
// owns the rules: when a box loses the focus to another control of the
// dialog, its text is checked and stored as the override, or refused with a
// message and the focus sent back where the rules say.
//
// The boxes keep only digit keys (keys that type no character, Delete and the
// arrows, work as usual) and select their whole text when they get the focus.
// "&OK" closes the dialog, and so does closing the window; nothing is undone,
// since every accepted value is stored as its box is left.
#pragma once

#include <QDialog>
#include <QLineEdit>

class QLabel;
class QPushButton;

namespace kestrel::exporter {
class RangeDialog;
}

namespace kestrel::ui {

// e_Start and e_End.
class RangeBox : public QLineEdit {
  Q_OBJECT

 public:
  explicit RangeBox(QWidget* parent = nullptr) : QLineEdit(parent) {}

 signals:
  // The focus went to another control of the same window.
  void left();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
};

class RangeWindow : public QDialog {
  Q_OBJECT

 public:
  // `dialog` must outlive the window.
  explicit RangeWindow(exporter::RangeDialog& dialog, QWidget* parent = nullptr);

  RangeBox* start_box() const { return start_; }
  RangeBox* end_box() const { return end_; }
  QPushButton* reset_button() const { return reset_; }
  QPushButton* ok_button() const { return ok_; }

 private:
  // A box lost the focus: checks it and stores its value, or shows the
  // message and moves the focus back. True when the value was stored.
  bool Leave(RangeBox* box);
  RangeBox* FocusedBox() const;
  void OnReset();
  void OnOk();

  exporter::RangeDialog& dialog_;
  QLabel* file_description_;   // lFileDescription
  QLabel* field_description_;  // lFieldDescription
  RangeBox* start_;            // e_Start
  QLabel* to_;                 // Label1
  RangeBox* end_;              // e_End
  QPushButton* reset_;         // b_Reset
  QPushButton* ok_;            // b_OK

  bool leaving_ = false;  // a check is running: focus moves it makes are not leaves
  // The box and text last refused: a click on a button right after a refusal
  // (whose press moved the focus away and back) does not ask again.
  RangeBox* refused_box_ = nullptr;
  QString refused_text_;
};

}  // namespace kestrel::ui
