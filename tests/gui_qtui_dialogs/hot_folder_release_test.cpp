// Files held since the hot folder's journal was lost are released the way
// an operator does it: Workflow > Hot Folder..., "Maintenance / Diagnostics...",
// "Release held files", with the real runtime, a real watched folder and
// real RIPs; each held file is printed once, and the window's note of the
// held files goes with them.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/runtime_state.h"
#include "gui_qtui_dialogs/hotfolder_dialog_fixture.h"

#include "core/file_paths.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "hotfolder/hotfolder_state.h"
#include "imaging/png/png_io.h"
#include "settings/sibling_files.h"

#include <QPlainTextEdit>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

class HotFolderReleaseTest : public HotFolderDialogTest {
 protected:
  static void write_design(const fs::path& path, std::uint8_t shade) {
    std::vector<std::uint8_t> rgba(24 * 24 * 4, 255);
    for (std::size_t i = 0; i < rgba.size(); i += 4) rgba[i] = shade;
    std::string error;
    ASSERT_TRUE(write_png_file(path.string(), 24, 24, 300.0f, rgba, &error)) << error;
  }
  // The window's poll, a scan asked for on every round, until `done` holds
  // (at most 30 s).
  template <typename Done>
  static bool poll_until(RuntimeUnderTest& service, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      if (service.hotfolder().service()) service.hotfolder().service()->request_scan_now();
      (void)service.snapshot();
      if (done()) return true;
      if (!service.rip_jobs().running().empty()) {
        const auto& job = service.rip_jobs().running().begin()->second;
        if (job.result.valid()) (void)job.result.wait_for(std::chrono::milliseconds(20));
      }
    }
    return false;
  }
};

TEST_F(HotFolderReleaseTest, HeldFilesAreReleasedThroughTheDialogAndEachPrintsOnce) {
  const fs::path watched = make_temp_dir("watched");
  write_design(watched / "a.png", 10);
  write_design(watched / "b.png", 200);
  HotFolderSettings settings;
  settings.enabled = true;
  settings.folder_path = watched.string();
  settings.incoming_file_mode = HotFolderIncomingFileMode::auto_rip;
  settings.settle_seconds = 0;
  ASSERT_TRUE(save_hotfolder_settings(settings));
  // A journal cut short: the files already there may have been printed.
  fs::create_directories(fs::path(hotfolder_state_path()).parent_path());
  write_text(hotfolder_state_path(), "{\"processed_sources\": [");

  auto service = make_service();
  const auto held_count = [&] { return service->snapshot().hotfolder_held_count; };
  ASSERT_TRUE(poll_until(*service, [&] { return service->hotfolder().store().held_ready_files.size() == 2; }));
  EXPECT_EQ(held_count(), 2u);
  EXPECT_TRUE(service->hotfolder().journal().empty());
  // The log pane names the held files once, in the warning; the files
  // themselves go to the log file and the maintenance view.
  for (const auto& line : service->runtime_state().messages()) {
    EXPECT_EQ(line.find("holds until released"), std::string::npos) << line;
  }

  QString diagnostics;
  bool button_shown = false;
  const auto result = run_with_steps(
      {on_window("Hot Folder Settings",
                 [&](QWidget* dialog) {
                   QPushButton* maintenance = child_with_text<QPushButton>(dialog, "Maintenance / Diagnostics...");
                   ASSERT_NE(maintenance, nullptr);
                   button_shown = maintenance->isVisible() && maintenance->isEnabled();
                   maintenance->click();
                 }),
       on_window("Hot Folder Maintenance / Diagnostics",
                 [&](QWidget* view) {
                   diagnostics = view->findChildren<QPlainTextEdit*>()[0]->toPlainText();
                   click_button(view, "Release held files");
                 }),
       on_message_box([](QWidget* box) { click_button(box, "Yes"); }),
       on_window("Hot Folder Maintenance / Diagnostics", [](QWidget* view) { click_button(view, "Close"); }),
       on_window("Hot Folder Settings", [](QWidget* dialog) { click_cancel(dialog); })},
      [&] { return show_hot_folder_with_result(*service, {}); });
  EXPECT_TRUE(button_shown);
  EXPECT_TRUE(diagnostics.contains(QString::fromStdString("held: " + normalize_path_text((watched / "a.png").string()))))
      << diagnostics.toStdString();
  EXPECT_TRUE(diagnostics.contains(QString::fromStdString("held: " + normalize_path_text((watched / "b.png").string()))));
  EXPECT_EQ(result.key, "product_gui_runtime.hotfolder_cancelled");

  ASSERT_TRUE(poll_until(*service, [&] {
    return service->hotfolder().journal().size() == 2 && service->rip_jobs().idle() &&
           !service->rip_jobs().guard_held();
  })) << ::testing::PrintToString(service->runtime_state().messages());
  EXPECT_EQ(held_count(), 0u);
  // Three more scans of the folder, and nothing prints a second time.
  const std::uint64_t scans = service->hotfolder().service()->status().scan_pass_count;
  ASSERT_TRUE(poll_until(*service, [&] {
    return service->hotfolder().service()->status().scan_pass_count >= scans + 3 && service->rip_jobs().idle();
  }));
  EXPECT_EQ(service->hotfolder().journal().size(), 2u);
  EXPECT_EQ(service->hotfolder().store().recent_resolved_outputs.size(), 2u);
  const auto messages = service->runtime_state().messages();
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "[INFO] Hot Folder held files released by operator: 2."), 1);
}

}  // namespace
}  // namespace qor::test
