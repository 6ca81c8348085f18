// A mandatory update as the operator meets it, on the real window over the
// real runtime and the real update client: the update service (the loopback
// server, trusted through an injected record) answers the startup check with
// a mandatory update, the Update dialog opens over the window and shows it;
// "Send to RIP" on a file row is refused with the "Update required" notice
// and the dialog again, where "Update now" hands the update to a stand-in
// zelvo_updater staged from a private install folder and closes the window.

#include "gui/runtime/product_qt_callbacks.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/update/runtime_update_client.h"
#include "gui/runtime/workspace/import_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui_qtui/main_window_harness.h"
#include "gui_qtui_dialogs/dialog_fixture.h"
#include "gui_runtime/rip_road.h"
#include "gui_runtime/update_client_fakes.h"
#include "update/update_trace.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>


namespace qor::test {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;
namespace rt = gui::runtime;

class UpdateOperatorTest : public DialogTest {
 protected:
  void TearDown() override {
    rt::set_process_identity_provider({});
    DialogTest::TearDown();
  }
};

TEST_F(UpdateOperatorTest, AMandatoryAnswerBlocksRipAndUpdateNowHandsOverToTheUpdater) {
  styled_app();
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env_.set(name, std::nullopt);
  const fs::path tmp = make_temp_dir("staging_tmp");
  env_.set("TMPDIR", tmp.string());

  LoopbackUpdateService update_service;
  rt::RuntimeUpdateClientOptions options;
  options.trust = update_service.trust();
  options.latch_path = (config_home_ / "latch.json").string();
  rt::RuntimeSeams seams = rt::runtime_seams();
  seams.update_client = std::make_shared<rt::RuntimeUpdateClient>(options);
  rt::install_runtime_seams(std::move(seams));

  // The installation the update is for, with a stand-in updater.
  const StandInInstallation install;
  rt::set_process_identity_provider([&] {
    return rt::ProcessIdentity{install.program_path(), static_cast<std::uint32_t>(install.program->pid())};
  });

  const fs::path designs = make_temp_dir("designs");
  write_design(designs / "logo.png", 200, 40, 90, 150);
  qtui::MainWindowCallbacks callbacks = rt::make_product_qt_callbacks(false);
  const auto window_side = callbacks.runtime;
  const auto service = std::dynamic_pointer_cast<gui::runtime::RuntimeAreas>(callbacks.runtime);
  ASSERT_NE(service, nullptr);
  ASSERT_EQ(import_paths(*service, {(designs / "logo.png").string()}, {}).status, 0);
  ASSERT_EQ(service->preparation().size(), 1u);
  const qtui::PreparationRow row = service->preparation().rows()[0];
  ASSERT_TRUE(poll_snapshots_until(*service, [&] {
    const auto* meta = find_row_file_meta(*service, row);
    return meta != nullptr && meta->valid;
  }));
  const qtui::MainWindowSnapshot initial = callbacks.runtime->snapshot();

  QString title;
  QString policy;
  QString notes;
  bool update_enabled = false;
  const auto scenario = [&] {
    qtui::QtMainWindowPreview* found = nullptr;
    ASSERT_TRUE(wait_with_events([&] { return (found = shown_main_window()) != nullptr; }, 5s));
    auto& w = *found;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const auto handle = static_cast<std::uintptr_t>(w.winId());
    {
      ModalSteps steps({on_window("Update Status", [&](QWidget* dialog) {
        title = dialog->windowTitle();
        policy = dialog->findChild<QLineEdit*>("updatePolicyEdit")->text();
        notes = dialog->findChild<QTextEdit*>("updateReleaseNotes")->toPlainText();
        update_enabled = dialog->findChild<QPushButton*>("updateNowButton")->isEnabled();
        const RgbImage shot = grab_widget(*dialog, "operator_update_required");
        EXPECT_FALSE(is_single_colour(shot));
        QTest::mouseClick(dialog->findChild<QPushButton*>("updateCloseButton"), Qt::LeftButton);
      })}, 60s);
      window_side->dispatch({qtui::MainWindowCommand::startup_update_check, {}}, handle);
      ASSERT_TRUE(wait_with_events([&] { return steps.finished() && QApplication::activeModalWidget() == nullptr; }, 60s));
    }
    {
      ModalSteps steps({on_window("Update Status", [&](QWidget* dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton*>("updateNowButton"), Qt::LeftButton);
      })}, 60s);
      window_side->dispatch({qtui::MainWindowCommand::send_to_rip, {row.id}}, handle);
      ASSERT_TRUE(wait_with_events([&] { return steps.finished() && QApplication::activeModalWidget() == nullptr; }, 60s));
    }
  };
  QTimer::singleShot(0, [&] {
    scenario();
    // "Update now" closes the window itself; close it when a step failed.
    QTimer::singleShot(10000, [] {
      if (auto* w = shown_main_window()) w->close();
    });
  });
  EXPECT_EQ(qtui::run_main_window(initial, std::move(callbacks)), 0);

  EXPECT_EQ(title, "Update Status");
  EXPECT_EQ(policy, "Mandatory update (RIP blocked)");
  EXPECT_TRUE(notes.contains("Faster RIP")) << notes.toStdString();
  EXPECT_TRUE(notes.contains("Sheets print sooner.")) << notes.toStdString();
  EXPECT_TRUE(update_enabled);
  EXPECT_EQ(notices_titled(*service, "Update required"), 2);  // the startup check, then the RIP
  EXPECT_EQ(service->runtime_state().notice.message,
            "A mandatory update is required before RIP. Install the update before continuing.");
  const auto messages = service->runtime_state().messages();
  const auto has = [&](const std::string& line) {
    return std::find(messages.begin(), messages.end(), line) != messages.end();
  };
  EXPECT_TRUE(has("[WARN] RIP blocked by mandatory update: A mandatory update is required before RIP."));
  EXPECT_TRUE(has("[INFO] Update helper diagnostics log: " + update::update_trace_log_path()));
  EXPECT_TRUE(has("[INFO] Updater helper launched. Closing application for update."));

  ASSERT_TRUE(wait_with_events([&] { return install.recorded(); }, 30s));
  const std::vector<std::string> expected = {
      "--pid=" + std::to_string(install.program->pid()),
      "--download-url=https://download.zelvo.invalid/zelvo-2.0.0.zip",
      "--fallback-download-url=https://mirror.zelvo.invalid/zelvo-2.0.0.zip",
      "--sha256=" + std::string(64, 'a'),
      "--target-dir=" + install.dir.string(),
      "--restart-exe=" + install.program_path().string(),
      "--require-signed-payload-binaries=1",
  };
  EXPECT_EQ(install.arguments(), expected);
}

}  // namespace
}  // namespace qor::test
