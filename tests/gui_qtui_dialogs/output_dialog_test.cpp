// The Output command as an operator uses it: the dialog over the launcher,
// its validation order, what is saved and what the runtime then follows.

#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui_qtui_dialogs/dialog_fixture.h"

#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/settings_dialog_calls.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <nlohmann/json.hpp>

namespace qor::test {
namespace {

// Runs the output command with a list of window steps and checks its result against the settings
// file, the runtime's settings and state, and the already registered outputs. Validation warnings
// carry the same window title as the dialog, so a refused OK is scripted as alternating steps:
// dialog, warning, dialog again. Other tests compare the dialog's height across targets, repair
// bad stored values, and block the file to see that a failed save changes nothing in the runtime.
const QString kOutputTitle = "Output Settings";

class OutputDialogTest : public DialogTest {
 protected:
  // Changing the combo's index emits the same change signal as a user's choice, so the page and
  // the status text follow the target.
  static void choose_target(QWidget* dialog, const QString& text) {
    auto* combo = field_after_label<QComboBox>(dialog, "Output:");
    ASSERT_NE(combo, nullptr);
    combo->setCurrentIndex(combo->findText(text));
  }
  // The status line is recognised by its StyledPanel frame, and the first label with that frame
  // wins. If there is none, the null string returned fails against the expected texts.
  static QString status_text(QWidget* dialog) {
    for (auto* label : dialog->findChildren<QLabel*>()) {
      if (label->frameShape() == QFrame::StyledPanel) return label->text();
    }
    return {};
  }
  qtui::CommandResult run(gui::runtime::RuntimeAreas& areas, std::vector<ModalStep> steps) {
    return run_with_steps(std::move(steps), [&] { return show_output_settings_with_result(areas, {}); });
  }
};

TEST_F(OutputDialogTest, CancelLeavesTheSettingsFileAsItWas) {
  RipSettings stored;
  // A host other than the loopback address gives the file recognisable content, which has to come
  // through the cancel byte for byte.
  stored.output_tcp_host = "10.0.0.7";
  ASSERT_TRUE(save_rip_settings(stored));
  const auto before = bytes_of(settings_path());
  auto service = make_service();
  RgbImage shot;
  const auto result = run(*service, {on_window(kOutputTitle, [&](QWidget* dialog) {
                            // The switch leaves an unsaved change in the dialog; without it, equal
                            // bytes would say nothing about Cancel.
                            choose_target(dialog, "TCP port");
                            shot = grab_widget(*dialog, "output_dialog");
                            click_cancel(dialog);
                          })});
  EXPECT_EQ(result.status, 5);
  EXPECT_EQ(result.key, "product_gui_runtime.output_cancelled");
  EXPECT_EQ(result.message, "Output settings dialog cancelled.");
  EXPECT_EQ(bytes_of(settings_path()), before);
  EXPECT_FALSE(is_single_colour(shot));
}

// The dialog opens at one height whichever target was shown last, keeps it
// when the target is switched, and that height holds the taller TCP page
// whole above the buttons.
TEST_F(OutputDialogTest, TheDialogKeepsOneHeightForBothTargets) {
  struct Seen {
    // Three entries per dialog: the height on opening, after choosing File, and after choosing TCP
    // port.
    std::vector<int> heights;
    bool tcp_page_whole = false;
  };
  const auto open_on = [this](const char* stored_target) {
    RipSettings stored;
    stored.output_target = stored_target;
    // EXPECT rather than ASSERT, because this lambda returns a value and ASSERT can only leave a
    // void function.
    EXPECT_TRUE(save_rip_settings(stored));
    auto service = make_service();
    Seen seen;
    run(*service, {on_window(kOutputTitle, [&](QWidget* dialog) {
          seen.heights.push_back(dialog->height());
          grab_widget(*dialog, std::string("output_dialog_opened_on_") + stored_target);
          // TCP port comes last so that its page is the one showing when the positions are
          // measured below. One of the two choices repeats the target the dialog opened on and
          // must not move the height either.
          for (const char* target : {"File", "TCP port"}) {
            choose_target(dialog, target);
            // Qt posts layout work as events; measuring before they run would give the height from
            // before the switch.
            QApplication::processEvents();
            seen.heights.push_back(dialog->height());
          }
          // On TCP: the last option row ends above the OK button.
          auto* folder = field_after_label<QLineEdit>(dialog, "PrintExp folder:");
          auto* box = dialog->findChild<QDialogButtonBox*>();
          QWidget* ok = box != nullptr ? box->button(QDialogButtonBox::Ok) : nullptr;
          // If either widget is missing, tcp_page_whole stays false and the test fails instead of
          // dereferencing null.
          if (folder != nullptr && ok != nullptr) {
            // The field and the button can have different parents, so both are mapped into the
            // dialog's coordinates before they are compared. The field's bottom must not pass the
            // button's top, nor the button's bottom the dialog's height.
            const int folder_bottom = folder->mapTo(dialog, QPoint(0, folder->height())).y();
            seen.tcp_page_whole = folder->isVisible() && folder_bottom <= ok->mapTo(dialog, QPoint(0, 0)).y() &&
                                  ok->mapTo(dialog, QPoint(0, ok->height())).y() <= dialog->height();
          }
          click_cancel(dialog);
        })});
    return seen;
  };
  const Seen from_file = open_on("file");
  const Seen from_tcp = open_on("tcp");
  // The sizes are asserted before indexing, because a window step that never ran would leave the
  // list empty.
  ASSERT_EQ(from_file.heights.size(), 3u);
  ASSERT_EQ(from_tcp.heights.size(), 3u);
  EXPECT_EQ(from_file.heights[0], from_tcp.heights[0]) << "opened on File and on TCP at different heights";
  for (const Seen* seen : {&from_file, &from_tcp}) {
    EXPECT_EQ(seen->heights[1], seen->heights[0]) << "switching to File changed the height";
    EXPECT_EQ(seen->heights[2], seen->heights[0]) << "switching to TCP changed the height";
    EXPECT_TRUE(seen->tcp_page_whole);
  }
}

TEST_F(OutputDialogTest, FileTargetWithAnEmptyHostSavesLoopbackAndAnOutOfRangePortShowsTheDefault) {
  RipSettings stored;
  ASSERT_TRUE(save_rip_settings(stored));
  {
    auto doc = nlohmann::json::parse(read_text(settings_path()));
    // 70000 lies above 65535, the highest TCP port. Editing the JSON puts it into the file without
    // going through save_rip_settings, so the dialog meets it as stored data.
    doc["output_tcp_port"] = 70000;
    write_text(settings_path(), doc.dump(2));
  }
  auto service = make_service();
  int shown_port = 0;
  const auto result = run(*service, {on_window(kOutputTitle, [&](QWidget* dialog) {
                            choose_target(dialog, "TCP port");
                            shown_port = field_after_label<QSpinBox>(dialog, "Port:")->value();
                            // Emptied on the TCP page and then left behind by switching to File:
                            // the blank host does not stop OK under File, and what gets saved is
                            // 127.0.0.1.
                            field_after_label<QLineEdit>(dialog, "IP/host:")->clear();
                            choose_target(dialog, "File");
                            click_ok(dialog);
                          })});
  EXPECT_EQ(shown_port, 9100);
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(result.key, "product_gui_runtime.settings_output");
  EXPECT_EQ(result.message, "Output settings saved.");
  const RipSettings saved = load_rip_settings();
  EXPECT_EQ(saved.output_tcp_host, "127.0.0.1");
  // The saved port is the replacement the dialog showed, so the 70000 is gone from the settings
  // after OK.
  EXPECT_EQ(saved.output_tcp_port, 9100);
  EXPECT_EQ(saved.output_target, "file");
}

TEST_F(OutputDialogTest, ValidationRefusesInOrderAndKeepsTheDialogOpen) {
  auto service = make_service();
  std::vector<std::string> warnings;
  std::vector<QString> statuses;
  QWidget* dialog_seen = nullptr;
  // Each warning box is read and closed in one go, and the texts collect in the order they
  // appeared.
  const auto keep = [&](QWidget* box) { warnings.push_back(read_and_close(box)); };
  const auto result = run(
      *service,
      {on_window(kOutputTitle,
                 [&](QWidget* dialog) {
                   dialog_seen = dialog;
                   choose_target(dialog, "TCP port");
                   // Spaces alone count as an empty host. The diagnostics box ticked below, with
                   // no folder given, adds a second mistake, so the first OK shows which one is
                   // reported first.
                   field_after_label<QLineEdit>(dialog, "IP/host:")->setText("   ");
                   child_with_text<QCheckBox>(dialog, "Verify PrintExp receive after TCP send")->setChecked(true);
                   click_ok(dialog);
                 }),
       on_window(kOutputTitle, keep, true),
       on_window(kOutputTitle,
                 [&](QWidget* dialog) {
                   // Reached only if the refused OK left the dialog open; the status line then
                   // names the same problem as the warning just closed.
                   statuses.push_back(status_text(dialog));
                   // Correcting the host alone lets the second OK get as far as the missing
                   // PrintExp folder.
                   field_after_label<QLineEdit>(dialog, "IP/host:")->setText("192.168.1.20");
                   click_ok(dialog);
                 }),
       on_window(kOutputTitle, keep, true),
       on_window(kOutputTitle,
                 [&](QWidget* dialog) {
                   statuses.push_back(status_text(dialog));
                   // The folder field belongs to the PrintExp switch: off, it no longer counts.
                   child_with_text<QCheckBox>(dialog, "Verify PrintExp receive after TCP send")->setChecked(false);
                   EXPECT_FALSE(field_after_label<QLineEdit>(dialog, "PrintExp folder:")->isEnabled());
                   click_ok(dialog);
                 })});
  // One warning for each refused OK, host before folder; the third OK adds none although the
  // folder is still blank.
  EXPECT_EQ(warnings, (std::vector<std::string>{"Enter TCP host/IP and port.",
                                                "Select the PrintExp install, temp, or Log folder."}));
  EXPECT_EQ(statuses, (std::vector<QString>{"TCP host/IP is empty.",
                                            "Select a PrintExp folder or turn PrintExp diagnostics off."}));
  EXPECT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(load_rip_settings().output_tcp_host, "192.168.1.20");
}

TEST_F(OutputDialogTest, ACustomFolderTickedUnderFileStillCountsAfterSwitchingToTcp) {
  auto service = make_service();
  std::string warning;
  const auto result =
      run(*service, {on_window(kOutputTitle,
                               [&](QWidget* dialog) {
                                 EXPECT_EQ(status_text(dialog), "Using source folder for output.");
                                 // Ticked without giving a path. This mistake is made on the File
                                 // side and is what the later OK under TCP port trips over.
                                 child_with_text<QCheckBox>(dialog, "Use custom output folder")->setChecked(true);
                                 EXPECT_EQ(status_text(dialog), "Custom output folder is enabled.");
                                 choose_target(dialog, "TCP port");
                                 // Under TCP port the status line speaks of the endpoint and no
                                 // longer of the custom folder, so the refusal that follows shows
                                 // up only in the warning.
                                 EXPECT_EQ(status_text(dialog),
                                           "RIP output will be sent to the TCP endpoint after RIP and kept for "
                                           "repeat sending.");
                                 click_ok(dialog);
                               }),
                     on_window(kOutputTitle, [&](QWidget* box) { warning = read_and_close(box); }, true),
                     on_window(kOutputTitle, [&](QWidget* dialog) { click_cancel(dialog); })});
  EXPECT_EQ(warning, "Please select an output folder path.");
  // The warning returned to the open dialog, which the last step then cancels; hence 5 and not a
  // save.
  EXPECT_EQ(result.status, 5);
}

TEST_F(OutputDialogTest, ASavedTcpTargetReachesTheRuntimeAndTheOutputsSendFlags) {
  auto service = make_service();
  const auto prints = make_temp_dir("prints");
  write_text(prints / "a.prt", "print");
  const std::string id = register_rip_output_group(*service, "A", {(prints / "a.prt").string()}, {}, "", true, true, 1);
  ASSERT_FALSE(id.empty());
  // The flag has to start out true, or finding it false after the switch to TCP would prove
  // nothing.
  ASSERT_TRUE(service->rip_outputs().records().at(id).save_to_folder);
  const auto state = gui::runtime::ready_rip_outputs_dir() / "state.json";
  // Removing the file makes its presence at the end proof that the command wrote the outputs'
  // state again. A file that is not there is no error for this call.
  std::filesystem::remove(state);

  const auto result = run(*service, {on_window(kOutputTitle, [&](QWidget* dialog) {
                            // No host is typed: the one the dialog already holds passes
                            // validation.
                            choose_target(dialog, "TCP port");
                            click_ok(dialog);
                          })});
  ASSERT_EQ(result.status, 0) << result.message;
  EXPECT_EQ(service->settings().rip_settings().output_target, "tcp");
  EXPECT_EQ(service->runtime_state().output_target_text, "tcp");
  // The record is looked up afresh by id after the command; an output registered while the target
  // was File must follow the new target too.
  EXPECT_FALSE(service->rip_outputs().records().at(id).save_to_folder);
  EXPECT_TRUE(std::filesystem::is_regular_file(state));
}

TEST_F(OutputDialogTest, AFailedSaveKeepsTheRuntimeSettingsAndPostsOneNotice) {
  auto service = make_service();
  // Blocked only after the service has started, so the runtime comes up normally and just the
  // dialog's save fails.
  block_file(settings_path());
  const auto result = run(*service, {on_window(kOutputTitle, [&](QWidget* dialog) {
                            choose_target(dialog, "TCP port");
                            click_ok(dialog);
                          })});
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.key, "product_gui_runtime.output_save_failed");
  EXPECT_EQ(result.message, "Output settings could not be saved.");
  EXPECT_EQ(notices_titled(*service, "Runtime command unavailable"), 1);
  // Both copies of the target, in the settings and in the runtime state, must stay on "file"
  // although the dialog was showing TCP port.
  EXPECT_EQ(service->settings().rip_settings().output_target, "file");
  EXPECT_EQ(service->runtime_state().output_target_text, "file");
}

}  // namespace
}  // namespace qor::test
