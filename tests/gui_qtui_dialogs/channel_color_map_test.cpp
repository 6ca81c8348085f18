// The channel colour map test print from the Printer Settings dialog: saved
// into a folder under unique names, sent to a stand-in printer controller
// while the window's events keep flowing, and the refusals.

#include "gui_qtui_dialogs/dialog_fixture.h"

#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "support/fake_printer_controller.h"
#include "support/print_file_check.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QProgressDialog>
#include <QTimer>

namespace qor::test {
namespace fs = std::filesystem;
namespace {

const QString kPrinterSettingsTitle = "Printer Settings";

// Matches by the start of the file name, so "channel_color_map.prt", "channel_color_map_2.prt" and
// "channel_color_map.prn" all count. The list is sorted because a directory is read in no fixed
// order and the tests compare two listings. A folder that does not exist gives an empty list.
std::vector<fs::path> charts_in(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  // The error_code forms do not throw: a failed open or a failed step sets ec, and the loop ends
  // with what was found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind("channel_color_map", 0) == 0) found.push_back(it->path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Drives the test print from the dialog's button to the command's result. print() answers the two
// boxes that each run has in common, and the caller adds the steps for whatever opens after them.
// A send takes its endpoint from the saved settings, so use_endpoint() comes before print().
class ColorMapTest : public DialogTest {
 protected:
  // The TCP output folder lies under TMPDIR, shared with the other test
  // processes: each case gets its own.
  void SetUp() override {
    DialogTest::SetUp();
    env_.set("TMPDIR", make_temp_dir("tmp").string());
  }

  // Printer Settings, optionally a board, then "Print color map" and the choice.
  qtui::CommandResult print(gui::runtime::RuntimeAreas& areas, const QString& choice,
                            std::vector<ModalStep> after, const QString& board = {}) {
    std::vector<ModalStep> steps = {
        on_window(kPrinterSettingsTitle,
                  [board](QWidget* dialog) {
                    // An empty board name leaves the dialog's own choice alone. Any other name
                    // must match an entry's text exactly: findText answers -1 for an unknown one,
                    // and that index clears the choice.
                    if (!board.isEmpty()) {
                      auto* combo = field_after_label<QComboBox>(dialog, "Board:");
                      combo->setCurrentIndex(combo->findText(board));
                    }
                    click_button(dialog, "Print color map");
                  }),
        on_window("Print color map", [choice](QWidget* box) { click_button(box, choice); }, true)};
    // The caller's steps go last, because the folder chooser or progress box opens after the
    // choice has been clicked.
    steps.insert(steps.end(), after.begin(), after.end());
    // The driver must exist before the dialog opens: the call below does not return until the
    // dialog is done, so the steps have to run from inside its event loop.
    ModalSteps driver(std::move(steps), std::chrono::seconds(60));
    auto result = show_printer_settings_with_result(areas, {});
    // Catches a box that never opened, which the command's result alone might not show.
    EXPECT_TRUE(driver.finished()) << driver.done() << " steps ran";
    return result;
  }

  // Works on Qt's own file dialog, whose name field is called "fileNameEdit". The folder is
  // captured by value, as the step runs after this function has returned.
  static ModalStep choose_folder_step(const fs::path& folder) {
    return on_window("Choose folder for channel color map", [folder](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      ASSERT_NE(dialog, nullptr);
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setText(QString::fromStdString(folder.string()));
      click_button(dialog, "Choose");
    });
  }

  // Loads the saved settings first, so that changing the endpoint keeps the other values. It also
  // takes effect for a service that already exists: the last test calls it a second time between
  // two prints of the same service.
  void use_endpoint(const std::string& host, std::uint16_t port) {
    RipSettings settings = load_rip_settings();
    settings.output_tcp_host = host;
    settings.output_tcp_port = port;
    ASSERT_TRUE(save_rip_settings(settings));
  }
};

TEST_F(ColorMapTest, TwoSavesIntoOneFolderGetTwoNamesAndValidPrintFiles) {
  const fs::path folder = make_temp_dir("charts");
  auto service = make_service();
  const auto first = print(*service, "Save to folder", {choose_folder_step(folder)});
  // The same folder again: the second file must step aside to "_2" and leave the first one in
  // place.
  const auto second = print(*service, "Save to folder", {choose_folder_step(folder)});
  EXPECT_EQ(first.status, 0) << first.message;
  EXPECT_EQ(first.key, "product_gui_runtime.channel_color_map_saved");
  EXPECT_EQ(first.message, "Channel color map saved: " + (folder / "channel_color_map.prt").string());
  EXPECT_EQ(second.message, "Channel color map saved: " + (folder / "channel_color_map_2.prt").string());
  ASSERT_EQ(charts_in(folder).size(), 2u);
  for (const auto& chart : charts_in(folder)) expect_valid_print_file(chart.string());

  // A fresh folder, so the name carries no number; the ending changes from .prt to .prn with the
  // board.
  const fs::path byhx = make_temp_dir("byhx");
  const auto third = print(*service, "Save to folder", {choose_folder_step(byhx)}, "BYHX");
  EXPECT_EQ(third.message, "Channel color map saved: " + (byhx / "channel_color_map.prn").string());
  expect_valid_print_file((byhx / "channel_color_map.prn").string());
  // The printer settings were saved before the print.
  EXPECT_EQ(load_job_settings(load_rip_settings()).device_board, DeviceBoard::BYHX);
}

// Closing the chooser has its own key, apart from the one for Cancel in the choice box, but shares
// status 5 with it.
TEST_F(ColorMapTest, ClosingTheFolderChooserIsACancel) {
  auto service = make_service();
  const auto result = print(*service, "Save to folder",
                            {on_window("Choose folder for channel color map",
                                       [](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); })});
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.key, "product_gui_runtime.channel_color_map_folder_cancelled");
  EXPECT_EQ(result.message, "Channel color map folder was not selected.");
}

TEST_F(ColorMapTest, ASendDeliversTheFileWhileTheWindowKeepsTicking) {
  // The controller holds the connection until three ticks of a window timer
  // have arrived: a send that blocked the event loop would never finish.
  FakePrinterController controller({}, ControllerScript{ControllerEnding::stay_silent});
  use_endpoint("127.0.0.1", controller.port());
  // The listing from before the send lets the new file be told apart afterwards.
  const auto before = charts_in(gui::runtime::tcp_output_temp_dir());
  auto service = make_service();
  int ticks = 0;
  QTimer ticker;
  ticker.setInterval(100);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    // Compared with == so that stop() is called once, even if the timer goes on ticking until the
    // print returns.
    if (++ticks == 3) controller.stop();
  });
  // The step recognises the progress box by its type, not by a title. It starts the ticker last,
  // after the controller reports the connection and its data, so the counted ticks fall into the
  // time when the send is waiting for the controller to end.
  const auto result = print(*service, "Send to printer",
                            {{[](QWidget* modal) { return qobject_cast<QProgressDialog*>(modal) != nullptr; },
                              [&](QWidget*) {
                                ASSERT_TRUE(controller.wait_for_connections(1, std::chrono::seconds(20)));
                                ASSERT_TRUE(controller.wait_for_finished(0, std::chrono::seconds(20)));
                                ticker.start();
                              }}});
  EXPECT_GE(ticks, 3);
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(result.key, "product_gui_runtime.channel_color_map_sent");
  EXPECT_EQ(result.message, "Channel color map sent to " + controller.endpoint_text() + ".");
  auto after = charts_in(gui::runtime::tcp_output_temp_dir());
  // Exactly one file more, so the search below has a single path to find.
  ASSERT_EQ(after.size(), before.size() + 1);
  fs::path sent;
  for (const auto& path : after) {
    if (std::find(before.begin(), before.end(), path) == before.end()) sent = path;
  }
  EXPECT_EQ(sent.extension(), ".prt");
  ASSERT_EQ(controller.connection_bytes().size(), 1u);
  // What arrived must equal the file on disk byte for byte, with nothing added around it.
  EXPECT_EQ(controller.connection_bytes()[0], read_text(sent));
  expect_valid_print_file(sent.string());
}

TEST_F(ColorMapTest, CancelInTheProgressBoxStopsAWaitingSend) {
  // Nothing in this test calls stop() before the result is in, so the silent controller keeps the
  // send waiting until the click on Cancel ends it.
  FakePrinterController controller({}, ControllerScript{ControllerEnding::stay_silent});
  use_endpoint("127.0.0.1", controller.port());
  auto service = make_service();
  const auto result = print(*service, "Send to printer",
                            {{[](QWidget* modal) { return qobject_cast<QProgressDialog*>(modal) != nullptr; },
                              [&](QWidget* box) {
                                // Waiting here first puts the click into the phase after the data
                                // has gone out, not into the connecting phase.
                                ASSERT_TRUE(controller.wait_for_finished(0, std::chrono::seconds(20)));
                                click_button(box, "Cancel");
                              }}});
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.key, "product_gui_runtime.channel_color_map_cancelled");
  EXPECT_EQ(result.message, "Channel color map output cancelled.");
}

TEST_F(ColorMapTest, AHostOfSpacesWritesNothingAndARefusedConnectionFails) {
  // The spaces are not an empty text, yet they must count as a missing host. The port is a usable
  // number, so the host alone causes the refusal.
  use_endpoint("   ", 9100);
  const auto before = charts_in(gui::runtime::tcp_output_temp_dir());
  auto service = make_service();
  // No further steps are given, since the refusal comes without a chooser or a progress box to
  // answer.
  auto result = print(*service, "Send to printer", {});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.key, "product_gui_runtime.channel_color_map_tcp_missing");
  EXPECT_EQ(result.message,
            "TCP output host or port is empty. Open Settings > Output and configure the printer endpoint.");
  // An unchanged listing shows that the endpoint is checked before a file is written.
  EXPECT_EQ(charts_in(gui::runtime::tcp_output_temp_dir()), before);

  // Nothing listens on this port, so the connection is refused at once and the command answers
  // with a failure, not a missing endpoint.
  use_endpoint("127.0.0.1", closed_loopback_port());
  result = print(*service, "Send to printer", {});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.key, "product_gui_runtime.channel_color_map_failed");
  // rfind with position 0 tests the beginning alone; the rest of the message may differ between
  // systems.
  EXPECT_EQ(result.message.rfind("Channel color map failed: TCP output", 0), 0u) << result.message;

  // Cancel in the choice box ends the print before the endpoint matters, so the closed port is not
  // reported and the status is 5, not 3.
  result = print(*service, "Cancel", {});
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.key, "product_gui_runtime.channel_color_map_cancelled");
}

}  // namespace
}  // namespace qor::test
