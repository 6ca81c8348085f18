// Settings > Language / Units... as an operator uses it on the real window
// over the real runtime: Russian and centimetres, OK, and the window follows
// without a restart (menu titles, the row's size).

#include "gui/runtime/workspace/import_operations.h"
#include "gui_qtui/main_window_harness.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "gui/common/dialog_helpers.h"
#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/runtime/product_qt_callbacks.h"
#include "gui/text/ui_catalogue.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>

namespace qor::test {
namespace {

using namespace std::chrono_literals;
namespace rt = gui::runtime;

// Drives a real main window over the product runtime through its Settings menu and checks that a
// language or unit choice reaches both the open window and the saved settings. Each test makes the
// callbacks, takes a snapshot from their runtime, and only then moves them into the window. The
// dialog steps are queued before the menu entry is chosen, so they are ready when the modal dialog
// appears. Window updates may need the event loop, so most checks poll with wait_with_events. The
// helpers read texts back from the window's widgets, not from the runtime.
class LanguageOperatorTest : public DialogTest {};

// The size line of the file row's card, empty while there is none.
QString card_size_text(qtui::QtMainWindowPreview& w) {
  QListWidget* list = w.preparation_list();
  // The null test sits in the loop condition, so a window without a list falls through to the
  // empty result, just as an empty list does.
  for (int i = 0; list != nullptr && i < list->count(); ++i) {
    QWidget* card = list->itemWidget(list->item(i));
    // Rows may have no widget or be of another kind; both are passed over, so the answer comes
    // from the first file card that has a size label.
    if (card == nullptr || card->property("rowKind").toString() != "file") continue;
    if (auto* meta = card->findChild<QLabel*>("prepMeta")) return meta->text();
  }
  return {};
}

TEST_F(LanguageOperatorTest, RussianAndCentimetresReachTheMenusAndTheRowSizes) {
  styled_app();
  const auto folder = make_temp_dir("language_operator");
  PngFixture png;
  png.width = 300;
  png.height = 150;
  png.data = noise_rgba(300, 150, 5);
  // 11811 pixels per metre times 0.0254 is about 300 per inch, so 300 by 150 pixels also make
  // about 2.54 x 1.27 cm once the units change.
  png.phys = PngPhys{11811, 11811, 1};  // 300 dpi: 1 x 0.5 in
  const auto design = folder / "badge.png";
  write_png_fixture(design.string(), png);

  qtui::MainWindowCallbacks callbacks = rt::make_product_qt_callbacks(false);
  // Taken before the callbacks are moved into the window, because import_paths needs the runtime
  // as RuntimeAreas and the moved-from callbacks can no longer supply it.
  const auto service = std::dynamic_pointer_cast<gui::runtime::RuntimeAreas>(callbacks.runtime);
  ASSERT_NE(service, nullptr);
  const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();
  qtui::QtMainWindowPreview w(initial, std::move(callbacks));
  w.resize(1400, 900);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  import_paths(*service, {design.string()}, {});
  // Waits for the row to exist and to show inches first; without this, the later wait for
  // centimetres would not prove that the size text changed.
  ASSERT_TRUE(wait_with_events([&] { return card_size_text(w).contains(" in"); })) << card_size_text(w).toStdString();

  ModalSteps steps({on_window("Language / Units", [](QWidget* dialog) {
    auto* language = dialog->findChild<QComboBox*>("languageCombo");
    auto* units = dialog->findChild<QComboBox*>("displayUnitsCombo");
    ASSERT_NE(language, nullptr);
    ASSERT_NE(units, nullptr);
    // findData and findText give -1 for a missing entry, which clears the combo box; the index
    // checks below catch that before OK is clicked. The unit is looked up by its English text
    // because the dialog was opened before the switch.
    language->setCurrentIndex(language->findData(static_cast<int>(qtui::UiLanguage::russian)));
    units->setCurrentIndex(units->findText("Centimeters"));
    ASSERT_GE(language->currentIndex(), 0);
    ASSERT_GE(units->currentIndex(), 0);
    QTest::mouseClick(dialog->findChild<QPushButton*>("languageDialogOkButton"), Qt::LeftButton);
  })});
  choose_menu_entry(w, qtui::UiTextId::MenuSettings, "&Language / Units...");
  // Finished steps alone are not enough: the click on OK happens inside the last step, while the
  // dialog may still be closing.
  ASSERT_TRUE(wait_with_events([&] { return steps.finished() && QApplication::activeModalWidget() == nullptr; }, 20s));

  // The menu is looked up anew on each poll and may be null in between, so no menu pointer is held
  // across the language change.
  EXPECT_TRUE(wait_with_events([&] { return w.find_top_menu_by_text(qtui::UiTextId::MenuSettings) != nullptr &&
                                      w.find_top_menu_by_text(qtui::UiTextId::MenuSettings)->title() ==
                                          QString::fromUtf8("&Настройки"); }))
      << "the Settings menu kept its English title";
  EXPECT_TRUE(wait_with_events([&] { return card_size_text(w).contains(" cm"); })) << card_size_text(w).toStdString();
  // The record holds short codes, not the labels picked in the dialog: "Centimeters" is stored as
  // "cm".
  const RipSettings saved = load_rip_settings();
  EXPECT_EQ(saved.ui_language, "ru");
  EXPECT_EQ(saved.display_units, "cm");
  w.close();
}


// The label of the window whose text is `text`.
bool window_shows_label(qtui::QtMainWindowPreview& w, const QString& text) {
  // The search goes through nested children and does not ask for visibility, so a hidden label
  // with exactly this text counts too.
  for (QLabel* label : w.findChildren<QLabel*>()) {
    if (label->text() == text) return true;
  }
  return false;
}

// With the shipped language files, the Language dialog switches the whole
// window and speaks the language it switched to when it opens again: the
// tool strip, the pane titles, the file count, the status line, the window's
// own log lines and the dialog's labels, first Russian, then Chinese.
TEST_F(LanguageOperatorTest, WithTheShippedFilesTheWholeWindowAndTheDialogFollowTheChoice) {
  styled_app();
  ScopedEnv lang;
  // The directory has to be set before the catalogue is reset, so that the texts looked up
  // afterwards can come from the shipped files.
  lang.set("QOR_UI_LANG_DIR", (std::filesystem::path(ZELVO_SOURCE_DIR) / "src" / "gui" / "text" / "lang").string());
  qtui::ui_catalogue_reset_for_tests();

  qtui::MainWindowCallbacks callbacks = rt::make_product_qt_callbacks(false);
  ASSERT_NE(callbacks.runtime, nullptr);
  const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();
  qtui::QtMainWindowPreview w(initial, std::move(callbacks));
  w.resize(1240, 800);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  const QString english_send = w.action_button()->text();

  // `from` is the language the menu and the dialog must still speak when the step begins, `to` the
  // one picked in it. The second step therefore opens the dialog through the Russian menu entry
  // and expects a Russian caption before choosing Chinese.
  struct Step {
    qtui::UiLanguage from;
    qtui::UiLanguage to;
  };
  for (const Step& step : {Step{qtui::UiLanguage::english, qtui::UiLanguage::russian},
                           Step{qtui::UiLanguage::russian, qtui::UiLanguage::chinese}}) {
    const auto said = [&](qtui::UiTextId id, qtui::UiLanguage in) { return qtui::ui_text_qstring(id, in); };
    SCOPED_TRACE(qtui::ui_language_code(step.to));
    QString dialog_label;
    QString dialog_title;
    // The step names no window title because the caption depends on the language. It copies the
    // caption and label into locals before changing anything, and they are compared once the
    // dialog has closed.
    ModalSteps steps({ModalStep{{}, [&](QWidget* dialog) {
      dialog_title = dialog->windowTitle();
      auto* language = dialog->findChild<QComboBox*>("languageCombo");
      ASSERT_NE(language, nullptr);
      dialog_label = language->accessibleName();
      language->setCurrentIndex(language->findData(static_cast<int>(step.to)));
      QTest::mouseClick(dialog->findChild<QPushButton*>("languageDialogOkButton"), Qt::LeftButton);
    }}});
    choose_menu_entry(w, qtui::UiTextId::MenuSettings, said(qtui::UiTextId::MenuSettingsLanguage, step.from));
    ASSERT_TRUE(wait_with_events([&] { return steps.finished() && QApplication::activeModalWidget() == nullptr; }, 20s));
    EXPECT_EQ(dialog_title, said(qtui::UiTextId::LanguageDialogCaption, step.from));
    EXPECT_EQ(dialog_label, said(qtui::UiTextId::LanguageDialogLabel, step.from));

    const QString send = said(qtui::UiTextId::ToolbarSendToRip, step.to);
    // Guards the wait below: if the lookup fell back to English, the button would match at once
    // without having been translated.
    EXPECT_NE(send, english_send);
    EXPECT_TRUE(wait_with_events([&] { return w.action_button()->text() == send; }))
        << w.action_button()->text().toStdString();
    EXPECT_TRUE(w.preparation_header()->text().startsWith(said(qtui::UiTextId::SidebarHeaderFiles, step.to) + " (0)"))
        << w.preparation_header()->text().toStdString();
    EXPECT_TRUE(wait_with_events([&] { return w.statusBar()->currentMessage() == said(qtui::UiTextId::StatusReady, step.to); }))
        << w.statusBar()->currentMessage().toStdString();
    // The window's own texts: inline texts of the files, Russian in the code.
    const QString output_title = qtui::ui_text_bilingual(step.to, "RIP Output", "Результаты RIP");
    const QString log_title = qtui::ui_text_bilingual(step.to, "Log", "Журнал");
    // The absent English titles and the present translated ones work as a pair: a text that fell
    // back to English would have to be both missing and shown, so one check would fail.
    EXPECT_FALSE(window_shows_label(w, "RIP Output"));
    EXPECT_FALSE(window_shows_label(w, "Log"));
    EXPECT_TRUE(window_shows_label(w, output_title)) << output_title.toStdString();
    EXPECT_TRUE(window_shows_label(w, log_title)) << log_title.toStdString();
    // The window's own line when there is nothing to send.
    w.run_tool_strip_send_action();
    const QString nothing =
        qtui::ui_text_bilingual(step.to, "Nothing selected to send.", "Ничего не выбрано для отправки.");
    EXPECT_NE(nothing, "Nothing selected to send.");
    EXPECT_TRUE(wait_with_events([&] { return w.log_view()->toPlainText().contains(nothing); }))
        << w.log_view()->toPlainText().toStdString();
  }
  // The second step must have replaced the "ru" saved by the first.
  EXPECT_EQ(load_rip_settings().ui_language, "zh");
  w.close();
  qtui::ui_catalogue_reset_for_tests();
}

}  // namespace
}  // namespace qor::test
