// The Help menu as an operator uses it, on the real window over the real
// runtime: About opens as a modal box over the window (it has no runner that
// takes the window out of use), and its completion reaches the window's log.

#include "gui_qtui/main_window_harness.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "core/build_info.h"
#include "gui/common/native_window.h"
#include "gui/qtui/main_window_parts.h"
#include "gui/runtime/product_qt_callbacks.h"

#include <QLabel>
#include <QTimer>

namespace qor::test {
namespace {

using namespace std::chrono_literals;

class HelpMenuOperatorTest : public DialogTest {};

TEST_F(HelpMenuOperatorTest, AboutFromTheHelpMenuShowsTheBuildOverTheWindow) {
  styled_app();
  qtui::MainWindowCallbacks callbacks = gui::runtime::make_product_qt_callbacks(false);
  const auto service = std::dynamic_pointer_cast<gui::runtime::ProductQtRuntimeService>(callbacks.runtime);
  ASSERT_NE(service, nullptr);
  const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();
  const BuildInfo build = current_build_info();
  bool over_window = false;
  bool version_shown = false;
  bool enabled_after = false;
  const auto scenario = [&] {
    qtui::QtMainWindowPreview* found = nullptr;
    ASSERT_TRUE(wait_until([&] { return (found = shown_main_window()) != nullptr; }, 5s));
    auto& w = *found;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const auto handle = static_cast<qtui::NativeWindowHandle>(w.winId());
    ModalSteps steps({on_window("About ZELVO", [&](QWidget* dialog) {
      over_window = dialog->parentWidget() != nullptr && dialog->parentWidget()->window() == &w &&
                    dialog->isModal();
      for (QLabel* label : dialog->findChildren<QLabel*>()) {
        if (label->text() == QString::fromStdString("Version: " + build.version)) version_shown = true;
      }
      EXPECT_FALSE(is_single_colour(grab_widget(*dialog, "operator_about")));
      QTest::mouseClick(child_with_text<QPushButton>(dialog, "Close"), Qt::LeftButton);
    })});
    choose_menu_entry(w, qtui::UiTextId::MenuHelp, "&About...");
    ASSERT_TRUE(wait_until([&] { return steps.finished() && QApplication::activeModalWidget() == nullptr; }, 20s));
    enabled_after = qtui::native_window_enabled(handle) && w.centralWidget()->isEnabled();
    ASSERT_TRUE(wait_until([&] { return w.log_text().contains("About dialog completed."); }, 10s))
        << w.log_text().toStdString();
  };
  QTimer::singleShot(0, [&] {
    scenario();
    if (auto* w = shown_main_window()) w->close();
  });
  EXPECT_EQ(qtui::run_main_window(initial, std::move(callbacks)), 0);
  EXPECT_TRUE(over_window);
  EXPECT_TRUE(version_shown);
  EXPECT_TRUE(enabled_after);
}

}  // namespace
}  // namespace qor::test
