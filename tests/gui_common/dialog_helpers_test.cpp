/*
 * Checks the helpers that prepare, size and look up widgets, and the functions that hand out texts
 * as QString. The widget tests build real widgets under the styled application, call a helper and
 * read the result back from Qt's own state. They call styled_app first, because Qt needs its
 * application object before a widget can exist. The text tests write small JSON language files
 * through their fixture and compare the answer for a given language.
 */
#include "gui/common/dialog_helpers.h"

#include "gui/common/message_boxes.h"
#include "gui/text/ui_text.h"
#include "gui_common/styled_app.h"
#include "gui_text/language_folder.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>

#include <memory>

namespace qor::qtui {
namespace {

TEST(PrepareDialog, SetsTheTitleAndCloseButtonFlags) {
  test::styled_app();
  QDialog fixed;
  // The dialog gets an icon of its own first, so the null icon below proves that the helper
  // cleared it.
  fixed.setWindowIcon(QIcon(QPixmap(8, 8)));
  prepare_dialog_window(&fixed);
  // The two expected flag values differ in bit 0x100 alone: set for this dialog, clear for the
  // resizable one below.
  EXPECT_EQ(static_cast<unsigned>(fixed.windowFlags().toInt()), 0x0A001103u);
  EXPECT_FALSE(fixed.isSizeGripEnabled());
  // An empty own icon: the dialog's window shows the application icon.
  EXPECT_TRUE(fixed.windowIcon().isNull());
  // Asking for the id creates the native window; until then windowHandle() is null.
  fixed.winId();
  ASSERT_NE(fixed.windowHandle(), nullptr);
  EXPECT_EQ(fixed.windowHandle()->icon().cacheKey(), QApplication::windowIcon().cacheKey());

  QDialog resizable;
  prepare_resizable_dialog_window(&resizable);
  EXPECT_EQ(static_cast<unsigned>(resizable.windowFlags().toInt()), 0x0A001003u);
  EXPECT_TRUE(resizable.isSizeGripEnabled());
}

TEST(PrepareDialog, ParentsAParentlessDialogToTheActiveWindow) {
  test::styled_app();
  {
    // No window is active: the dialog stays without a parent.
    ASSERT_EQ(QApplication::activeWindow(), nullptr);
    QDialog alone;
    prepare_dialog_window(&alone);
    EXPECT_EQ(alone.parentWidget(), nullptr);
  }
  QWidget main_window;
  main_window.resize(200, 100);
  main_window.show();
  main_window.activateWindow();
  // The window system activates a window some time after the request, so wait up to five seconds.
  // Without an active window the helper would find no parent to give.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&main_window, 5000));

  auto* dialog = new QDialog;  // the new parent deletes it
  prepare_resizable_dialog_window(dialog);
  EXPECT_EQ(dialog->parentWidget(), &main_window);
  // Changing a QWidget's parent can reset its window flags, so they are checked again after the
  // move.
  EXPECT_EQ(static_cast<unsigned>(dialog->windowFlags().toInt()), 0x0A001003u);

  QWidget other;
  // main_window is still active here, so this dialog shows that a parent it already has wins over
  // the active window.
  QDialog kept(&other);
  prepare_dialog_window(&kept);
  EXPECT_EQ(kept.parentWidget(), &other);
  EXPECT_EQ(static_cast<unsigned>(kept.windowFlags().toInt()), 0x0A001103u);
  main_window.hide();
}

// A dialog whose layout asks for at least 300 x 200.
std::unique_ptr<QDialog> dialog_with_content() {
  // The layout and, once added, the label become children of the dialog, which deletes them; only
  // the dialog needs a smart pointer.
  auto dialog = std::make_unique<QDialog>();
  auto* layout = new QVBoxLayout(dialog.get());
  auto* content = new QLabel("content");
  content->setMinimumSize(300, 200);
  layout->addWidget(content);
  return dialog;
}

TEST(FitDialog, GrowsToTheHintAndNeverShrinks) {
  test::styled_app();
  const struct {
    const char* name;
    QSize size;     // invalid: never resized
    QSize minimum;  // invalid: none set
    bool bigger;    // expect exactly `size`
  } cases[] = {
      {"never sized", QSize(), QSize(), false},
      {"too small", QSize(50, 40), QSize(), false},
      {"larger than the hint", QSize(800, 600), QSize(), true},
      {"minimum above the hint", QSize(), QSize(900, 700), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dialog = dialog_with_content();
    if (c.minimum.isValid()) dialog->setMinimumSize(c.minimum);
    if (c.size.isValid()) dialog->resize(c.size);
    // Read before the call, so the expectation does not depend on anything the helper changes.
    const QSize hint = dialog->sizeHint();
    fit_dialog_to_size_hint(dialog.get());
    // Takes the larger value for each side: a minimum of 900 x 700 over a smaller hint gives 900 x
    // 700, and with no minimum the hint stands.
    const QSize floor = hint.expandedTo(c.minimum.isValid() ? c.minimum : QSize(0, 0));
    EXPECT_GE(dialog->width(), floor.width());
    EXPECT_GE(dialog->height(), floor.height());
    // The minimum size must rise too, or the user could drag the dialog smaller than its content.
    EXPECT_GE(dialog->minimumWidth(), floor.width());
    EXPECT_GE(dialog->minimumHeight(), floor.height());
    // 800 x 600 is already above the hint, so the size must come back unchanged.
    if (c.bigger) {
      EXPECT_EQ(dialog->size(), c.size);
    }
  }
}

TEST(WidgetHelpers, FindByNativeHandleDisableAndConvert) {
  test::styled_app();
  QWidget window;
  const WId id = window.winId();
  EXPECT_EQ(find_native_widget(static_cast<NativeWindowHandle>(id)), &window);
  EXPECT_EQ(find_native_widget(0), nullptr);
  // The offset makes a handle that is expected to match no widget; the lookup must answer null and
  // not a near match.
  EXPECT_EQ(find_native_widget(static_cast<NativeWindowHandle>(id) + 100000), nullptr);

  QWidget child(&window);
  set_widget_disabled(&child, true);
  EXPECT_FALSE(child.isEnabled());
  set_widget_disabled(&child, false);
  EXPECT_TRUE(child.isEnabled());
  // Nothing to compare: the call passes if it returns without touching the null widget.
  set_widget_disabled(nullptr, true);

  // The dark title bar asks for the native window, which creates it.
  QWidget fresh;
  ASSERT_FALSE(fresh.testAttribute(Qt::WA_WState_Created));
  apply_dark_title_bar(&fresh);
  EXPECT_TRUE(fresh.testAttribute(Qt::WA_WState_Created));
  apply_dark_title_bar(nullptr);

  EXPECT_EQ(to_qstring("Открыть \xe2\x9c\x93"), QString::fromUtf8("Открыть ✓"));
  EXPECT_EQ(to_qstring(""), QString());
}

class BilingualText : public test::LanguageFolderTest {};

TEST_F(BilingualText, LanguageFileWinsThenTheRussianTextThenEnglish) {
  // French words "Open" but not "Save", so the two French rows with an English text show a hit in
  // the file and a fall back to English. The Russian argument is used for Russian alone, and an
  // empty or null one gives way to English.
  write_file("fr.json", R"({"InlineUiText":{"Open":"Ouvrir"}})");
  const struct {
    UiLanguage language;
    const char* english;
    const char* russian;
    const char* expected;
  } cases[] = {
      {UiLanguage::russian, "Open", "Открыть", "Открыть"},
      {UiLanguage::russian, "Open", "", "Open"},
      {UiLanguage::russian, "Open", nullptr, "Open"},
      {UiLanguage::french, "Open", "Открыть", "Ouvrir"},
      {UiLanguage::french, "Save", "Сохранить", "Save"},
      {UiLanguage::english, "Save", "Сохранить", "Save"},
      {UiLanguage::russian, nullptr, "Открыть", "Открыть"},
      {UiLanguage::french, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    // A null English text is replaced here, since appending a null pointer to a std::string is
    // undefined.
    SCOPED_TRACE(std::string(ui_language_code(c.language)) + " " + (c.english ? c.english : "(none)"));
    EXPECT_EQ(ui_text_bilingual(c.language, c.english, c.russian), QString::fromUtf8(c.expected));
  }
}

TEST_F(BilingualText, CatalogueTextAsQString) {
  write_file("ru.json", R"({"CommonCancel":"Отмена!"})");
  EXPECT_EQ(ui_text_qstring(UiTextId::CommonCancel, UiLanguage::russian), QString::fromUtf8("Отмена!"));
  // Compared with ui_text itself, so a new wording of the catalogue does not break this check.
  EXPECT_EQ(ui_text_qstring(UiTextId::CommonOk, UiLanguage::english),
            QString::fromStdString(ui_text(UiTextId::CommonOk, UiLanguage::english)));
}

}  // namespace
}  // namespace qor::qtui
