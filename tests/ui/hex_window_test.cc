// frmHexDisplay: the engine's dump in a fixed-pitch, read-only box.
#include <QFontDatabase>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>

#include "ui/hex_window.h"
#include "window_fixture.h"

namespace kestrel::ui::testing {
namespace {

TEST(HexWindowTest, ShowsTheDumpInTheFormsLayout) {
  const QString dump = HexDumpText("000001 41 42\r\n000017 43\r\n");
  EXPECT_EQ(dump, "000001 41 42\n000017 43");
  HexWindow window(dump);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  EXPECT_EQ(window.windowTitle(), "Hex Variable Display");
  EXPECT_EQ(window.size(), QSize(632, 321));  // 9480 x 4815 twips
  QPlainTextEdit* text = window.text();
  EXPECT_EQ(text->objectName(), "Text1");
  EXPECT_EQ(text->geometry(), QRect(8, 8, 617, 233));
  EXPECT_EQ(text->toPlainText(), dump);
  EXPECT_TRUE(text->isReadOnly());
  EXPECT_EQ(text->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // What the window asks for; which face answers depends on the machine's fonts.
  const QFont asked = text->font();
  EXPECT_EQ(asked.family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  EXPECT_EQ(asked.pointSize(), 9);
  EXPECT_TRUE(asked.fixedPitch());
  EXPECT_EQ(asked.styleHint(), QFont::TypeWriter);

  auto* frame = window.findChild<QGroupBox*>("Frame1");
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->title(), "Statistics");
  EXPECT_EQ(frame->geometry(), QRect(16, 248, 473, 65));
  auto* cancel = window.findChild<QPushButton*>("Command1");
  ASSERT_NE(cancel, nullptr);
  EXPECT_EQ(cancel->text(), "&Cancel");
  EXPECT_EQ(cancel->geometry(), QRect(496, 256, 121, 57));
  QTest::mouseClick(cancel, Qt::LeftButton);
  EXPECT_FALSE(window.isVisible());
}

TEST(HexWindowTest, CharacterColumnShowsWindows1252) {
  // Byte 233 (e acute) is shown as itself in the character column.
  EXPECT_EQ(HexDumpText("000001 E9  \xE9\r\n"), QString::fromUtf8("000001 E9  \xC3\xA9"));
}

}  // namespace
}  // namespace kestrel::ui::testing
