// Settings > Language / Units... as an operator uses it on the real window
// over the real runtime: Russian and centimetres, OK, and the window follows
// without a restart (menu titles, the row's size).

#include "gui_qtui/main_window_harness.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "gui/qtui/main_window_parts.h"
#include "gui/runtime/product_qt_callbacks.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>

namespace qor::test {
namespace {

using namespace std::chrono_literals;
namespace rt = gui::runtime;

class LanguageOperatorTest : public DialogTest {};

// The size line of the file row's card, empty while there is none.
QString card_size_text(qtui::QtMainWindowPreview& w) {
  QListWidget* list = w.preparation_list();
  for (int i = 0; list != nullptr && i < list->count(); ++i) {
    QWidget* card = list->itemWidget(list->item(i));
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
  png.phys = PngPhys{11811, 11811, 1};  // 300 dpi: 1 x 0.5 in
  const auto design = folder / "badge.png";
  write_png_fixture(design.string(), png);

  qtui::MainWindowCallbacks callbacks = rt::make_product_qt_callbacks(false);
  const auto service = std::dynamic_pointer_cast<rt::ProductQtRuntimeService>(callbacks.runtime);
  ASSERT_NE(service, nullptr);
  const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();
  qtui::QtMainWindowPreview w(initial, std::move(callbacks));
  w.resize(1400, 900);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  service->import_paths({design.string()}, {});
  ASSERT_TRUE(wait_with_events([&] { return card_size_text(w).contains(" in"); })) << card_size_text(w).toStdString();

  ModalSteps steps({on_window("Language / Units", [](QWidget* dialog) {
    auto* language = dialog->findChild<QComboBox*>("languageCombo");
    auto* units = dialog->findChild<QComboBox*>("displayUnitsCombo");
    ASSERT_NE(language, nullptr);
    ASSERT_NE(units, nullptr);
    language->setCurrentIndex(language->findData(static_cast<int>(qtui::UiLanguage::russian)));
    units->setCurrentIndex(units->findText("Centimeters"));
    ASSERT_GE(language->currentIndex(), 0);
    ASSERT_GE(units->currentIndex(), 0);
    QTest::mouseClick(dialog->findChild<QPushButton*>("languageDialogOkButton"), Qt::LeftButton);
  })});
  choose_menu_entry(w, qtui::UiTextId::MenuSettings, "&Language / Units...");
  ASSERT_TRUE(wait_with_events([&] { return steps.finished() && QApplication::activeModalWidget() == nullptr; }, 20s));

  EXPECT_TRUE(wait_with_events([&] { return w.find_top_menu_by_text(qtui::UiTextId::MenuSettings) != nullptr &&
                                      w.find_top_menu_by_text(qtui::UiTextId::MenuSettings)->title() ==
                                          QString::fromUtf8("&Настройки"); }))
      << "the Settings menu kept its English title";
  EXPECT_TRUE(wait_with_events([&] { return card_size_text(w).contains(" cm"); })) << card_size_text(w).toStdString();
  const RipSettings saved = load_rip_settings();
  EXPECT_EQ(saved.ui_language, "ru");
  EXPECT_EQ(saved.display_units, "cm");
  w.close();
}

}  // namespace
}  // namespace qor::test
