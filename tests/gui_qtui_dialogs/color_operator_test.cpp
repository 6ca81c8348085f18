// The colour and label commands as an operator uses them, on the real window
// over the real runtime: Workflow > Sheet Labels... recolours the labels,
// Color > Export Color Config... and Import Color Config... bring the curves
// back, and a first start with packages beside the program runs the offer
// as a start-up command.

#include "gui/runtime/settings_in_force.h"
#include "gui_qtui/main_window_harness.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "gui/common/platform_services.h"
#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/runtime/first_launch_color_config.h"
#include "gui/runtime/product_qt_callbacks.h"
#include "color/color_config_package.h"
#include "support/temp_dir.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

namespace qor::test {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;
namespace rt = gui::runtime;

// Builds a step that serves the export and the import dialog alike, by setting the path in the
// name field and accepting. The path is captured by value because the step runs later, when the
// dialog opens.
ModalStep answer_file_dialog(const QString& title, const std::string& path) {
  return on_window(title, [path](QWidget* modal) {
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
    QMetaObject::invokeMethod(dialog, "accept");  // protected in QFileDialog
  });
}

// Runs test code inside the window's own event loop: run_window() schedules the scenario and then
// blocks in run_main_window(), and the scenario calls through_menu() for each command. Saved files
// are read after run_window() has returned, when the window is closed.
class ColorOperatorTest : public DialogTest {
 protected:
  // Runs the window with `callbacks` while `scenario` works it, then closes it.
  static void run_window(qtui::MainWindowCallbacks callbacks, const std::function<void(qtui::QtMainWindowPreview&)>& scenario) {
    // The snapshot has to be taken before the callbacks are moved into the window below.
    const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();
    // The timer fires once the window's event loop runs. Capturing by reference works because
    // run_main_window() keeps this function's locals alive until the window closes.
    QTimer::singleShot(0, [&] {
      qtui::QtMainWindowPreview* found = nullptr;
      if (wait_with_events([&] { return (found = shown_main_window()) != nullptr; }, 5s)) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(found));
        scenario(*found);
      } else {
        ADD_FAILURE() << "the main window was not shown";
      }
      // The window is looked up again, as the scenario may have closed it already. This line also
      // runs after a failure, because run_main_window() would otherwise not return.
      if (auto* w = shown_main_window()) w->close();
    });
    EXPECT_EQ(qtui::run_main_window(initial, std::move(callbacks)), 0);
  }
  static void through_menu(qtui::QtMainWindowPreview& w, qtui::UiTextId menu, const QString& entry,
                           std::vector<ModalStep> steps) {
    // The steps are armed before the entry is chosen, since a command that opens a modal dialog
    // may not return until the dialog is answered.
    ModalSteps driver(std::move(steps));
    choose_menu_entry(w, menu, entry);
    // Waits for the last dialog to go as well as for the last step, so that the next command does
    // not meet a window still blocked by a modal box.
    EXPECT_TRUE(wait_with_events([&] { return driver.finished() && QApplication::activeModalWidget() == nullptr; }, 20s))
        << entry.toStdString();
  }
};

TEST_F(ColorOperatorTest, SheetLabelColourAndAColorConfigRoundTripFromTheMenus) {
  styled_app();
  RipSettings stored;
  // Gives limits of 230, 229, 228 and so on, a different one for each channel, so curves restored
  // in the wrong order would not compare equal.
  for (std::size_t i = 0; i < stored.channel_curves.size(); ++i) stored.channel_curves[i].limit = 230.0f - i;
  ASSERT_TRUE(save_rip_settings(stored));
  const std::string package = (make_temp_dir("operator_packages") / "shop.qorcolor").string();
  qtui::MainWindowCallbacks callbacks = rt::make_product_qt_callbacks(false);
  // The pointer is taken before the callbacks are moved away. It shares ownership, so the running
  // settings can still be read after the window has closed.
  const auto service = std::dynamic_pointer_cast<gui::runtime::RuntimeAreas>(callbacks.runtime);
  ASSERT_NE(service, nullptr);

  run_window(std::move(callbacks), [&](qtui::QtMainWindowPreview& w) {
    // The colour button opens the chooser above the labels dialog. Accepting the chooser leads
    // back to that dialog, so the third step has the same title as the first and confirms the new
    // colour with OK.
    through_menu(w, qtui::UiTextId::MenuWorkflow, "Sheet &Labels...",
                 {on_window("Sheet Labels",
                            [](QWidget* dialog) {
                              dialog->findChild<QPushButton*>("sheetLabelsColorButton")->click();
                            }),
                  on_window("Select Label Color",
                            [](QWidget* modal) {
                              auto* chooser = qobject_cast<QColorDialog*>(modal);
                              ASSERT_NE(chooser, nullptr);
                              // Red D0, green 20 and blue 30 come back from the settings file as
                              // the packed number 0xD02030.
                              chooser->setCurrentColor(QColor(0xD0, 0x20, 0x30));
                              chooser->accept();
                            }),
                  on_window("Sheet Labels", [](QWidget* dialog) {
                    EXPECT_FALSE(is_single_colour(grab_widget(*dialog, "operator_sheet_labels")));
                    click_ok(dialog);
                  })});
    through_menu(w, qtui::UiTextId::MenuColor, "Export Color Config...",
                 {answer_file_dialog("Export Color Config", package)});
    // The curves change after the export (as a linearization would change them) ...
    service->settings().update_rip_settings([](RipSettings& s) {
      // Just the first five curves are reset. The comparison at the end still takes in the whole
      // set, so the import must restore these and leave the others with their exported values.
      for (std::size_t i = 0; i < 5; ++i) s.channel_curves[i] = ChannelCurve{};
    });
    // ... and the import brings them back.
    through_menu(w, qtui::UiTextId::MenuColor, "Import Color Config...",
                 {answer_file_dialog("Import Color Config", package)});
    EXPECT_TRUE(wait_with_events([&] { return w.log_text().contains("Color config imported."); }, 5s))
        << w.log_text().toStdString();
  });

  // The file and the running service are compared separately: an import that updated one and
  // forgot the other would fail here.
  const RipSettings saved = load_rip_settings();
  EXPECT_EQ(saved.sheet_annotations.label_color_rgb, 0xD02030u);
  EXPECT_EQ(saved.channel_curves, stored.channel_curves);
  EXPECT_EQ(service->settings().rip_settings().channel_curves, stored.channel_curves);
}

TEST_F(ColorOperatorTest, AFirstStartWithPackagesBesideTheProgramOffersThemAndRemembersTheAnswer) {
  styled_app();
  const fs::path program = make_temp_dir("operator_program");
  rt::set_executable_dir_override(program);
  const auto entries = rt::builtin_color_configs();
  RipSettings offered;
  // The limit of 175 marks the package, and finding it in the saved settings proves that the
  // curves came from there.
  for (auto& curve : offered.channel_curves) curve.limit = 175.0f;
  // Of the listed packages the first is the one put on disk, and the one whose button is clicked.
  const fs::path first = rt::bundled_color_config_path(entries[0]);
  fs::create_directories(first.parent_path());
  ASSERT_TRUE(export_color_config_package(first.string(), offered, JobSettings{}));

  QString caption;
  // Set up before the window starts, because the offer opens by itself and no menu choice precedes
  // it.
  ModalSteps driver({on_window("ZELVO Color Config", [&](QWidget* dialog) {
    caption = dialog->windowTitle();
    click_button(dialog, QString::fromStdString(rt::builtin_color_config_display_name(entries[0])));
  })});
  run_window(rt::make_product_qt_callbacks(true), [&](qtui::QtMainWindowPreview& w) {
    EXPECT_TRUE(wait_with_events([&] { return driver.finished() && QApplication::activeModalWidget() == nullptr; }, 20s));
    EXPECT_TRUE(wait_with_events([&] { return w.log_text().contains("Bundled color config imported."); }, 5s))
        << w.log_text().toStdString();
  });
  // The override is process-wide state, so it is cleared for the tests that follow, after the
  // window that needs it has closed.
  rt::set_executable_dir_override({});

  EXPECT_EQ(caption, "ZELVO Color Config");
  EXPECT_EQ(load_rip_settings().channel_curves[0].limit, 175.0f);
  // The answer is kept in a file of its own, which must exist now. It holds a short identifier for
  // the choice, while the click above went by the display name.
  const auto answer = bytes_of(rt::first_launch_color_config_prompt_path());
  ASSERT_TRUE(answer.has_value());
  EXPECT_NE(answer->find("\"choice\": \"inchtech\""), std::string::npos) << *answer;
}

}  // namespace
}  // namespace qor::test
