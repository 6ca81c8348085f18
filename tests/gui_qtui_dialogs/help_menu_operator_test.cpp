// The Help menu as an operator uses it, on the real window over the real
// runtime: About opens as a modal box over the window (it has no runner that
// takes the window out of use), What's New shows the notes beside the program
// over the disabled window, and both completions reach the window's log.

#include "gui_qtui/main_window_harness.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "core/build_info.h"
#include "gui/common/native_window.h"
#include "gui/common/platform_services.h"
#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/runtime/product_qt_callbacks.h"

#include <QLabel>
#include <QTextEdit>
#include <QTimer>

namespace qor::test {
namespace {

using namespace std::chrono_literals;

class HelpMenuOperatorTest : public DialogTest {};

TEST_F(HelpMenuOperatorTest, AboutAndWhatsNewFromTheHelpMenu) {
  styled_app();
  const BuildInfo build = current_build_info();
  const std::filesystem::path program = make_temp_dir("program");
  // The notes carry the version and build id of the running build, so they belong to this program.
  // The body is HTML, to show that the dialog renders it and does not print the tags.
  write_text(program / "release_notes.json",
             "{\"schema_version\":1,\"version\":\"" + build.version + "\",\"build_id\":\"" + build.build_id +
                 "\",\"title\":\"ZELVO " + build.version + "\",\"body\":\"<p>Faster nesting.</p>\"}");
  // Set before the callbacks are made, so the runtime finds the notes in the temporary folder from
  // the start.
  gui::runtime::set_executable_dir_override(program);
  qtui::MainWindowCallbacks callbacks = gui::runtime::make_product_qt_callbacks(false);
  const auto service = std::dynamic_pointer_cast<gui::runtime::RuntimeAreas>(callbacks.runtime);
  ASSERT_NE(service, nullptr);
  // Taken before callbacks is moved into run_main_window, after which its runtime can no longer be
  // reached through this variable.
  const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();
  // The steps fill these while the window's event loop runs, and they are checked after
  // run_main_window has returned.
  bool over_window = false;
  bool version_shown = false;
  bool enabled_after = false;
  bool notes_disabled_window = false;
  QString notes_heading;
  QString notes_body;
  // A failed ASSERT returns from this lambda alone, so the caller still gets to close the window.
  const auto scenario = [&] {
    qtui::QtMainWindowPreview* found = nullptr;
    ASSERT_TRUE(wait_with_events([&] { return (found = shown_main_window()) != nullptr; }, 5s));
    auto& w = *found;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const auto handle = static_cast<qtui::NativeWindowHandle>(w.winId());
    // The steps are set up before the menu entry is chosen, because choosing it opens a modal box
    // that has to be answered while it is open.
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
    // Waits until the box has really gone as well as for the step to end, because the next line
    // checks that the window is usable again.
    ASSERT_TRUE(wait_with_events([&] { return steps.finished() && QApplication::activeModalWidget() == nullptr; }, 20s));
    enabled_after = qtui::native_window_enabled(handle) && w.centralWidget()->isEnabled();
    // The log pane reads the operator's words for the command's result.
    ASSERT_TRUE(wait_with_events([&] { return w.log_text().contains("About dialog closed."); }, 10s))
        << w.log_text().toStdString();

    ModalSteps notes({on_window("What's New", [&](QWidget* dialog) {
      // Read while the notes are open: this command takes the native window out of use, whereas
      // About is checked just for being modal over it.
      notes_disabled_window = !qtui::native_window_enabled(handle);
      if (auto* heading = dialog->findChild<QLabel*>("whatsNewHeading")) notes_heading = heading->text();
      notes_body = dialog->findChild<QTextEdit*>("whatsNewBody")->toPlainText();
      EXPECT_FALSE(is_single_colour(grab_widget(*dialog, "operator_whats_new")));
      QTest::mouseClick(child_with_text<QPushButton>(dialog, "Close"), Qt::LeftButton);
    })});
    choose_menu_entry(w, qtui::UiTextId::MenuHelp, "&What's New...");
    ASSERT_TRUE(wait_with_events([&] { return notes.finished() && QApplication::activeModalWidget() == nullptr; }, 20s));
    ASSERT_TRUE(wait_with_events([&] { return w.log_text().contains("What's New closed."); }, 10s))
        << w.log_text().toStdString();
  };
  // A zero timer fires once the event loop runs, so the scenario starts inside run_main_window.
  // Closing the window afterwards, whatever the scenario's outcome, is what lets that call return.
  QTimer::singleShot(0, [&] {
    scenario();
    if (auto* w = shown_main_window()) w->close();
  });
  EXPECT_EQ(qtui::run_main_window(initial, std::move(callbacks)), 0);
  gui::runtime::set_executable_dir_override({});
  EXPECT_TRUE(over_window);
  EXPECT_TRUE(version_shown);
  EXPECT_TRUE(enabled_after);
  EXPECT_TRUE(notes_disabled_window);
  EXPECT_EQ(notes_heading, QString::fromStdString("ZELVO " + build.version));
  // toPlainText gives the rendered text, so the paragraph tags from the file must not appear.
  EXPECT_EQ(notes_body, "Faster nesting.");
}

}  // namespace
}  // namespace qor::test
