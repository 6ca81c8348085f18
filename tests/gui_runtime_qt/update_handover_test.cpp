// The update road's end on the offscreen platform: "Check now" keeps the
// window alive while the check talks to the service, and "Update now" hands
// the verified update to the real slot 13, which stages a stand-in
// zelvo_updater from a private install folder (on behalf of a program
// started there) and closes the owner window.

#include "gui/runtime/runtime_state.h"
#include "gui/runtime/update_operations.h"
#include "gui/runtime/update_runtime.h"
#include "gui_runtime/runtime_service_fixture.h"
#include "support/hotfolder_fixtures.h"
#include "support/text_file.h"
#include "update/update_trace.h"

#include "gui_runtime/update_client_fakes.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
namespace rt = gui::runtime;

class UpdateHandoverTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    tmp_ = make_temp_dir("staging_tmp");
    env_.set("TMPDIR", tmp_.string());
    rt::RuntimeUpdateClientOptions options;
    options.check_function = check.function();
    options.latch_path = (config_home_ / "latch.json").string();
    options.platform = &platform;
    rt::RuntimeSeams seams;
    seams.update_client = std::make_shared<rt::RuntimeUpdateClient>(options);
    seams.settings_dialog_door = dialog;
    rt::install_runtime_seams(std::move(seams));
  }
  void TearDown() override {
    rt::set_process_identity_provider({});
    RuntimeServiceTest::TearDown();
  }

  ScriptedUpdateCheck check;
  FakeUpdatePlatform platform;
  std::shared_ptr<RecordingUpdateDialog> dialog = std::make_shared<RecordingUpdateDialog>();
  fs::path tmp_;
};

TEST_F(UpdateHandoverTest, CheckNowWaitsForTheServiceWhileTheWindowKeepsTicking) {
  RuntimeUnderTest service;
  const auto callbacks = rt::make_update_dialog_callbacks(service, 0);
  check.set(offered_update(false));
  check.hold();
  // Only the UI thread's timer can let the check finish: a check run on the
  // UI thread would never see the third tick.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (++ticks == 3) check.release();
  });
  timer.start(20);
  std::string error;
  EXPECT_TRUE(callbacks.check_now(&error));
  EXPECT_GE(ticks, 3);
  bool checked = false;
  EXPECT_TRUE(
      service.updates().with_update_manager([&](UpdateManager& manager) { checked = manager.has_last_check(); }));
  EXPECT_TRUE(checked);
  EXPECT_EQ(make_update_dialog_view_model(service).latest_version, "99.0.0");
}

TEST_F(UpdateHandoverTest, UpdateNowStagesTheUpdaterForTheProgramAndClosesItsWindow) {
  const StandInInstallation install;
  rt::set_process_identity_provider([&] {
    return rt::ProcessIdentity{install.program_path(), static_cast<std::uint32_t>(install.program->pid())};
  });
  platform.real_launch = true;

  QWidget owner;
  owner.show();
  RuntimeUnderTest service;
  check.set(offered_update(true));
  dialog->on_run = [](const rt::UpdateDialogCallbacks& callbacks) {
    std::string error;
    EXPECT_TRUE(callbacks.check_now(&error)) << error;
    EXPECT_TRUE(callbacks.update_now(&error)) << error;
    return true;
  };
  const auto result = show_update_with_result(service, qtui::make_ui_window_context(owner.winId()));
  EXPECT_EQ(result.key, "product_gui_runtime.updates_dialog");
  ASSERT_TRUE(wait_until([&] { return install.recorded(); }, std::chrono::seconds(30)));

  const update::UpdateCheckResult offer = offered_update(true);
  const std::vector<std::string> expected = {
      "--pid=" + std::to_string(install.program->pid()),
      "--download-url=" + offer.download_url,
      "--fallback-download-url=" + offer.fallback_download_url,
      "--sha256=" + offer.sha256,
      "--target-dir=" + install.dir.string(),
      "--restart-exe=" + install.program_path().string(),
      "--required-payload-file=zelvo_gui",
      "--required-payload-file=zelvo_updater",
      "--require-signed-payload-binaries=1",
  };
  EXPECT_EQ(install.arguments(), expected);
  // It ran from its private staging copy, not from the installation.
  const fs::path staged = install.staging_folder();
  EXPECT_EQ(staged.parent_path(), tmp_);
  struct stat st {};
  ASSERT_EQ(::lstat(staged.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  const auto messages = service.runtime_state().messages();
  const auto has = [&](const std::string& line) {
    return std::find(messages.begin(), messages.end(), line) != messages.end();
  };
  EXPECT_TRUE(has("[INFO] Update helper diagnostics log: " + update::update_trace_log_path()));
  EXPECT_TRUE(has("[INFO] Updater helper launched. Closing application for update."));
  EXPECT_TRUE(service.updates().update_launch_in_progress());
  ASSERT_TRUE(wait_until([&] {
    QApplication::processEvents();
    return !owner.isVisible();
  }));
}

}  // namespace
}  // namespace qor::test
