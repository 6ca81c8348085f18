// The printing road's settings as an operator goes through them, on the real
// window over the real runtime: Printer Settings switched to BYHX, Output
// Settings pointed at a printer controller over TCP, then the channel colour
// map sent to it. Each dialog is captured into a PNG in the test's folder.

#include "gui_qtui/main_window_harness.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "gui/common/native_window.h"
#include "gui/qtui/main_window/main_window_parts.h"
#include "gui/runtime/product_qt_callbacks.h"
#include "gui/runtime/runtime_folders.h"
#include "support/child_process.h"
#include "support/fake_printer_controller.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressDialog>
#include <QSpinBox>
#include <QTimer>

namespace qor::test {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;

// Takes the real window through three dialogs in turn: the board, the TCP output, and the colour
// map that is sent with both of those settings in force. The scenario is posted to the event loop
// and fills locals, among them a snapshot of which windows are enabled while a dialog is up. The
// checks run after the window has closed: saved settings are read back from disk, and the bytes
// the fake controller received are handed to a separate validator program.
struct WindowDuringDialog {
  bool window_disabled = false;
  bool central_disabled = false;
  bool dialog_enabled = false;
  bool ok_enabled = false;
};

// Looks at two levels, since the native window and the Qt central widget can differ. The first two
// fields are negated, so all four are expected to be true. The dialog must have a button box with
// an Ok button.
WindowDuringDialog look_at(qtui::QtMainWindowPreview& w, QWidget* dialog) {
  WindowDuringDialog seen;
  const auto handle = static_cast<qtui::NativeWindowHandle>(w.winId());
  seen.window_disabled = !qtui::native_window_enabled(handle);
  seen.central_disabled = !w.centralWidget()->isEnabled();
  seen.dialog_enabled = dialog->isEnabled();
  seen.ok_enabled = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled();
  return seen;
}

class SettingsOperatorTest : public DialogTest {};

TEST_F(SettingsOperatorTest, PrinterOutputAndAColourMapSentFromTheRealWindow) {
  styled_app();
  // Lives in the test body, so it listens for the whole run of the window, and its port and
  // received bytes can still be read afterwards.
  FakePrinterController controller;
  qtui::MainWindowCallbacks callbacks = gui::runtime::make_product_qt_callbacks(false);
  const auto service = std::dynamic_pointer_cast<gui::runtime::RuntimeAreas>(callbacks.runtime);
  ASSERT_NE(service, nullptr);
  // Taken before the callbacks are moved into the window.
  const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();

  WindowDuringDialog during_output;
  bool active_after = false;
  bool enabled_after = false;
  std::vector<QString> titles;
  qtui::CommandResult last;
  const auto scenario = [&] {
    qtui::QtMainWindowPreview* found = nullptr;
    ASSERT_TRUE(wait_with_events([&] { return (found = shown_main_window()) != nullptr; }, 5s));
    auto& w = *found;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const auto handle = static_cast<qtui::NativeWindowHandle>(w.winId());
    {
      // Each driver has a block of its own, so one is gone before the next is made and cannot
      // react to a later dialog with the same title.
      ModalSteps steps({on_window("Printer Settings", [&](QWidget* dialog) {
        titles.push_back(dialog->windowTitle());
        choose(field_after_label<QComboBox>(dialog, "Board:"), "BYHX");
        const RgbImage shot = grab_widget(*dialog, "operator_printer_settings");
        EXPECT_FALSE(is_single_colour(shot));
        click_ok(dialog);
      })});
      choose_menu_entry(w, qtui::UiTextId::MenuPrinter, "&Printer Settings...");
      ASSERT_TRUE(wait_with_events([&] { return steps.finished() && QApplication::activeModalWidget() == nullptr; }, 20s));
    }
    {
      ModalSteps steps({on_window("Output Settings", [&](QWidget* dialog) {
        titles.push_back(dialog->windowTitle());
        // Taken as the first look at the dialog, before any field is edited.
        during_output = look_at(w, dialog);
        // The output kind is switched first, and then the host and port that go with TCP are
        // filled in.
        choose(field_after_label<QComboBox>(dialog, "Output:"), "TCP port");
        field_after_label<QLineEdit>(dialog, "IP/host:")->setText("127.0.0.1");
        type_into(field_after_label<QSpinBox>(dialog, "Port:"), QString::number(controller.port()));
        const RgbImage shot = grab_widget(*dialog, "operator_output_settings");
        EXPECT_FALSE(is_single_colour(shot));
        click_ok(dialog);
      })});
      choose_menu_entry(w, qtui::UiTextId::MenuPrinter, "&Output Settings...");
      ASSERT_TRUE(wait_with_events([&] { return steps.finished() && QApplication::activeModalWidget() == nullptr; }, 20s));
      // Enabled state has to be back as soon as the dialog is gone, so it is read once. Activation
      // goes through the window system and may come later, so it is polled for up to five seconds.
      enabled_after = qtui::native_window_enabled(handle) && w.centralWidget()->isEnabled();
      active_after = wait_with_events([&] { return QApplication::activeWindow() == &w; }, 5s);
    }
    {
      // No step closes Printer Settings again. The wait below succeeds only if that dialog goes
      // away by itself once the choice has been made.
      ModalSteps steps(
          {on_window("Printer Settings", [&](QWidget* dialog) { click_button(dialog, "Print color map"); }),
           on_window("Print color map",
                     [&](QWidget* box) {
                       grab_widget(*box, "operator_color_map_choice");
                       click_button(box, "Send to printer");
                     },
                     true)},
          60s);
      choose_menu_entry(w, qtui::UiTextId::MenuPrinter, "&Printer Settings...");
      ASSERT_TRUE(wait_with_events([&] { return steps.finished() && QApplication::activeModalWidget() == nullptr; }, 60s));
    }
    // Waits for the log line before the scenario ends, because the window is closed right after it
    // and the sending should be over by then.
    ASSERT_TRUE(wait_with_events([&] { return w.log_text().contains("Channel color map sent to"); }, 20s))
        << w.log_text().toStdString();
  };
  // The close runs even when an assertion has ended the scenario early, so run_main_window still
  // returns.
  QTimer::singleShot(0, [&] {
    scenario();
    if (auto* w = shown_main_window()) w->close();
  });
  EXPECT_EQ(qtui::run_main_window(initial, std::move(callbacks)), 0);

  EXPECT_EQ(titles, (std::vector<QString>{"Printer Settings", "Output Settings"}));
  EXPECT_TRUE(during_output.window_disabled);
  EXPECT_TRUE(during_output.central_disabled);
  EXPECT_TRUE(during_output.dialog_enabled);
  EXPECT_TRUE(during_output.ok_enabled);
  EXPECT_TRUE(enabled_after);
  EXPECT_TRUE(active_after);

  // Read from disk and not from the service, which shows that the dialogs really saved.
  const RipSettings settings = load_rip_settings();
  EXPECT_EQ(settings.output_target, "tcp");
  EXPECT_EQ(settings.output_tcp_port, controller.port());
  const JobSettings job = load_job_settings(settings);
  EXPECT_EQ(job.device_board, DeviceBoard::BYHX);
  // Exactly one connection means that saving the two dialogs sent nothing to the controller by
  // itself. It also makes reading the first entry valid.
  ASSERT_EQ(controller.connection_bytes().size(), 1u);
  const std::string bytes = controller.connection_bytes()[0];
  const fs::path copy = make_temp_dir("received") / "channel_color_map.prn";
  write_text(copy, bytes);
  // The link names the running test program on Linux, so the validator is expected in the same
  // folder whatever the working directory is.
  const fs::path validator = fs::read_symlink("/proc/self/exe").parent_path() / "zelvo_validate_print_file";
  const ToolResult check = run_tool({validator.string(), copy.string()}, {}, 30s);
  // Exit code 0 stands for an accepted file. Otherwise the validator's own output is added to the
  // failure text.
  EXPECT_EQ(check.exit_code, 0) << check.out << check.err;
}

}  // namespace
}  // namespace qor::test
