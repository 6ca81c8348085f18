#include "gui/runtime/runtime_callbacks.h"
#include "gui/runtime/runtime_task_bodies.h"

#include "recording_link.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/main_window_link.h"
#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;

class RecordingHotFolderSeam : public DefaultHotFolderSeam {
 public:
  bool execute_hotfolder_operator_action(ProductQtRuntimeService&, std::int32_t action, std::string* error) override {
    actions.push_back(action);
    if (error != nullptr) *error = "ran " + std::to_string(action);
    return action % 2 == 0;
  }
  bool reset_hotfolder_counters(ProductQtRuntimeService&, std::string* error) override {
    calls.push_back(error == nullptr ? "counters(null)" : "counters");
    return true;
  }
  bool reset_hotfolder_perf_stats(ProductQtRuntimeService&, std::string* error) override {
    calls.push_back(error == nullptr ? "perf(null)" : "perf");
    return true;
  }
  bool pause_hotfolder_service(ProductQtRuntimeService&, std::string*) override {
    calls.push_back("pause");
    return true;
  }
  bool clear_hotfolder_processed_journal(ProductQtRuntimeService&, std::string* error) override {
    calls.push_back("journal");
    if (error != nullptr) *error = "Failed to clear processed journal";
    return false;
  }
  void save_hotfolder_runtime_state(ProductQtRuntimeService&) override { calls.push_back("save"); }
  std::vector<std::int32_t> actions;
  std::vector<std::string> calls;
};

class RuntimeClosuresTest : public test::RuntimeServiceTest {
 protected:
  std::shared_ptr<RecordingHotFolderSeam> hot_ = std::make_shared<RecordingHotFolderSeam>();
};

TEST_F(RuntimeClosuresTest, DialogOperationsRunTheirActionNumbers) {
  install(nullptr, hot_);
  ProductQtRuntimeService service;
  using Op = HotFolderDialogOperation;
  const Op order[] = {Op::pause,   Op::resume,     Op::scan,           Op::clear_journal,     Op::prune,
                      Op::flush,   Op::drop_stale, Op::reset_counters, Op::reset_performance,
                      Op::reset_runtime_diagnostics};
  std::string error;
  for (const Op op : order) {
    const bool ok = make_hotfolder_dialog_operation(service, op)(&error);
    EXPECT_EQ(ok, hot_->actions.back() % 2 == 0);  // the action's own answer
  }
  EXPECT_EQ(hot_->actions, (std::vector<std::int32_t>{0, 1, 4, 9, 8, 2, 3, 5, 6, 7}));
  EXPECT_EQ(error, "ran 7");
  EXPECT_FALSE(make_hotfolder_dialog_operation(service, Op::resume)(nullptr));
}

TEST_F(RuntimeClosuresTest, OperatorHandlersForwardAndResetDiagnosticsInOrder) {
  install(nullptr, hot_);
  ProductQtRuntimeService service;
  std::string error;
  EXPECT_TRUE(make_hotfolder_operator_handler(service, HotFolderOperatorAction::pause_service)(&error));
  EXPECT_FALSE(make_hotfolder_operator_handler(service, HotFolderOperatorAction::clear_processed_journal)(&error));
  EXPECT_EQ(error, "Failed to clear processed journal");

  service.hotfolder_store.last_warning_or_error = "share went away";
  hot_->calls.clear();
  EXPECT_TRUE(make_hotfolder_operator_handler(service, HotFolderOperatorAction::reset_runtime_diagnostics)(nullptr));
  EXPECT_EQ(hot_->calls, (std::vector<std::string>{"counters(null)", "perf(null)", "save"}));
  EXPECT_EQ(service.hotfolder_store.last_warning_or_error, "");
  EXPECT_EQ(service.runtime_state.messages().back(), "[INFO] Hot Folder runtime diagnostics reset.");
}

TEST_F(RuntimeClosuresTest, ScanNowNeedsARunningUnpausedService) {
  ProductQtRuntimeService service;
  const auto scan = make_hotfolder_operator_handler(service, HotFolderOperatorAction::scan_now);
  std::string error;
  EXPECT_FALSE(scan(&error));
  EXPECT_EQ(error, "Hot Folder service is not running.");

  HotFolderSettings settings;
  settings.enabled = true;
  settings.folder_path = test::make_temp_dir("watched").string();
  settings.scan_interval_seconds = 60;
  service.hotfolder_service = make_hotfolder_service(settings, HotFolderProcessedJournal{}, {}, {}, {}, {});
  service.hotfolder_service->start();
  service.hotfolder_service->pause();
  service.runtime_state.set_status_text("Ready.");
  const std::size_t lines = service.runtime_state.messages().size();
  EXPECT_FALSE(scan(&error));
  EXPECT_EQ(error, "Hot Folder service is paused.");
  EXPECT_EQ(service.runtime_state.messages().size(), lines);
  EXPECT_EQ(service.runtime_state.status_text(), "Ready.");

  service.hotfolder_service->resume();
  EXPECT_TRUE(scan(nullptr));
  EXPECT_EQ(service.runtime_state.messages().back(), "[INFO] Hot Folder scan requested by operator.");
  EXPECT_EQ(service.runtime_state.status_text(), "Hot Folder scan requested.");
  service.hotfolder_service->stop();
  service.hotfolder_service.reset();
}

TEST_F(RuntimeClosuresTest, ClearHistoryEmptiesTheListEvenWhenTheFileCannotBeWritten) {
  ProductQtRuntimeService service;
  HotFolderEvent event;
  event.message = "detected a.png";
  service.hotfolder_store.recent_events.push(event);
  // A folder where the history file belongs: no write can replace it.
  fs::create_directories(fs::path(hotfolder_history_path()));
  std::string error;
  EXPECT_FALSE(make_hotfolder_clear_history(service)(&error));
  EXPECT_EQ(error, "Failed to clear hotfolder_history.json");
  EXPECT_TRUE(service.hotfolder_store.recent_events.events.empty());

  fs::remove_all(fs::path(hotfolder_history_path()));
  service.hotfolder_store.recent_events.push(event);
  EXPECT_TRUE(make_hotfolder_clear_history(service)(nullptr));
  EXPECT_TRUE(service.hotfolder_store.recent_events.events.empty());
  EXPECT_EQ(service.runtime_state.messages().back(), "[INFO] Hot Folder history cleared.");
  std::vector<HotFolderEvent> saved{event};
  EXPECT_TRUE(load_hotfolder_history(saved));
  EXPECT_TRUE(saved.empty());
}

TEST_F(RuntimeClosuresTest, ThreadCallbacksLandInTheInbox) {
  ProductQtRuntimeService service;
  const HotFolderThreadCallbacks callbacks = make_hotfolder_thread_callbacks(service);
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      callbacks.log_line("line " + std::to_string(i));
      callbacks.event(HotFolderEvent{});
      callbacks.ready_file(HotFolderReadyFile{});
      callbacks.missing_source(HotFolderMissingSource{});
    }
  });
  for (int i = 0; i < 50; ++i) {
    std::lock_guard lock(service.hotfolder_inbox_mutex);
    EXPECT_LE(service.hotfolder_inbox.lines.size(), 50u);  // the UI thread's drain takes the same mutex
  }
  worker.join();
  std::lock_guard lock(service.hotfolder_inbox_mutex);
  ASSERT_EQ(service.hotfolder_inbox.lines.size(), 50u);
  EXPECT_EQ(service.hotfolder_inbox.lines.back(), "line 49");
  EXPECT_EQ(service.hotfolder_inbox.events.size(), 50u);
  EXPECT_EQ(service.hotfolder_inbox.ready_files.size(), 50u);
  EXPECT_EQ(service.hotfolder_inbox.missing_sources.size(), 50u);
}

TEST(CancelCheckTest, OnlyASetPointerToASetFlagCancels) {
  std::atomic<bool> atomic_flag{false};
  bool plain = true;
  EXPECT_FALSE(make_cancel_check(static_cast<const std::atomic<bool>*>(nullptr))());
  EXPECT_FALSE(make_cancel_check(static_cast<const bool*>(nullptr))());
  EXPECT_FALSE(make_cancel_check(std::shared_ptr<std::atomic<bool>>())());
  const auto check = make_cancel_check(&atomic_flag);
  EXPECT_FALSE(check());
  atomic_flag = true;
  EXPECT_TRUE(check());
  EXPECT_TRUE(make_cancel_check(&plain)());
  auto shared = std::make_shared<std::atomic<bool>>(false);
  const auto shared_check = make_cancel_check(shared);
  shared->store(true);
  shared.reset();  // the check keeps its own reference
  EXPECT_TRUE(shared_check());
}

class RecordingDialogs : public DefaultSettingsDialogsSeam {
 public:
  void apply_settings_to_preview_defaults(ProductQtRuntimeService&, const RipSettings&) override { ++applied; }
  int applied = 0;
};

class RecordingLinearizationUi : public DefaultLinearizationUiSeam {
 public:
  // Applies like the real dialogs: into the settings it was handed.
  int run_linearization_dialog(std::uintptr_t parent, RipSettings& settings, qtui::UiLanguage) override {
    parents.push_back(parent);
    if (answer == 0) settings.channel_curves[1].limit = 200.0f;
    return answer;
  }
  bool show_draft_linearization_dialog(std::uintptr_t parent, RipSettings& settings, qtui::UiLanguage,
                                       std::optional<JobSettings> job) override {
    parents.push_back(parent);
    draft_had_job = job.has_value();
    settings.channel_curves[0].gamma = 2.0f;
    return true;
  }
  int answer = 0;
  bool draft_had_job = false;
  std::vector<std::uintptr_t> parents;
};

TEST_F(RuntimeClosuresTest, WizardApplySavesBothAndFailsWhenEitherSaveFails) {
  auto dialogs = std::make_shared<RecordingDialogs>();
  RuntimeSeams seams;
  seams.settings_dialogs = dialogs;
  install_runtime_seams(seams);
  ProductQtRuntimeService service;
  service.rip_settings.output_tcp_host = "10.1.2.3";
  const auto callbacks = make_linearization_wizard_callbacks(service, 0);

  const fs::path folder = config_home_ / "ZELVO";
  fs::create_directories(folder / "job_settings.json");  // the job settings cannot be written
  LinearizationWizardSession session;
  std::string error = "stale";
  EXPECT_FALSE(callbacks.apply_to_system(session, error));
  EXPECT_EQ(error, "Linearization wizard result was calculated, but settings could not be saved.");
  EXPECT_TRUE(fs::is_regular_file(folder / "settings.json"));  // still saved
  EXPECT_EQ(dialogs->applied, 0);

  fs::remove_all(folder / "job_settings.json");
  EXPECT_TRUE(callbacks.apply_to_system(session, error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(fs::is_regular_file(folder / "job_settings.json"));
  EXPECT_EQ(dialogs->applied, 1);
}

TEST_F(RuntimeClosuresTest, WizardLinesAndFinalDialog) {
  auto ui = std::make_shared<RecordingLinearizationUi>();
  RuntimeSeams seams;
  seams.linearization_ui = ui;
  install_runtime_seams(seams);
  ProductQtRuntimeService service;
  const auto callbacks = make_linearization_wizard_callbacks(service, 0x51);
  service.runtime_state.set_status_text("Before");
  const std::size_t lines = service.runtime_state.messages().size();
  callbacks.set_status("");
  callbacks.append_log("");
  EXPECT_EQ(service.runtime_state.status_text(), "Before");
  EXPECT_EQ(service.runtime_state.messages().size(), lines);
  callbacks.set_status("Measuring");
  callbacks.append_log("chart 1 printed");
  EXPECT_EQ(service.runtime_state.status_text(), "Measuring");
  EXPECT_EQ(service.runtime_state.messages().back(), "chart 1 printed");

  RipSettings settings;
  EXPECT_TRUE(callbacks.run_final_analysis(settings));
  EXPECT_EQ(settings.channel_curves[1].limit, 200.0f);  // the wizard's copy holds what was applied
  ui->answer = 2;
  EXPECT_FALSE(callbacks.run_final_analysis(settings));
  EXPECT_TRUE(callbacks.run_draft_analysis(settings));
  EXPECT_EQ(settings.channel_curves[0].gamma, 2.0f);
  EXPECT_TRUE(ui->draft_had_job);
  EXPECT_EQ(ui->parents, (std::vector<std::uintptr_t>{0x51, 0x51, 0x51}));
}

class ScriptedUpdateClient : public DefaultUpdateClientSeam {
 public:
  UpdateGuardResult evaluate_update_guard(ProductQtRuntimeService&) override { return guard; }
  std::string update_guard_status_text(const UpdateGuardResult& g, qtui::UiLanguage) override {
    return "guard text " + std::to_string(static_cast<int>(g.state));
  }
  bool launch_updater_and_close(ProductQtRuntimeService&, std::uintptr_t window, const update::UpdateCheckResult& check,
                                std::string* error) override {
    launched_window = window;
    launched_version = check.latest_version;
    if (error != nullptr) *error = "launch refused";
    return false;
  }
  UpdateGuardResult guard;
  std::uintptr_t launched_window = 0;
  std::string launched_version;
};

TEST_F(RuntimeClosuresTest, UpdateDialogChecks) {
  auto client = std::make_shared<ScriptedUpdateClient>();
  RuntimeSeams seams;
  seams.update_client = client;
  install_runtime_seams(seams);
  ProductQtRuntimeService service;
  const auto callbacks = make_update_dialog_callbacks(service, 0x77);

  std::string error;
  EXPECT_FALSE(callbacks.update_now(&error));
  EXPECT_EQ(error, "Run update check first.");
  EXPECT_EQ(client->launched_window, 0u);

  service.update_manager = std::make_unique<UpdateManager>(
      [](const update::UpdateCheckRequest&) { return update::UpdateCheckResult{}; });
  update::UpdateCheckResult check;
  check.check_ok = true;
  check.latest_version = "2.4.0";
  service.update_manager->apply_check(check);
  EXPECT_FALSE(callbacks.update_now(&error));
  EXPECT_EQ(error, "launch refused");
  EXPECT_EQ(client->launched_window, 0x77u);
  EXPECT_EQ(client->launched_version, "2.4.0");

  EXPECT_TRUE(callbacks.check_now(&error));
  client->guard.state = UpdateGuardState::mandatory_update_required;
  EXPECT_TRUE(callbacks.check_now(&error));
  client->guard.state = UpdateGuardState::check_unavailable;
  EXPECT_FALSE(callbacks.check_now(&error));
  EXPECT_EQ(error, "guard text 3");
  EXPECT_FALSE(callbacks.check_now(nullptr));
  EXPECT_EQ(callbacks.language(), service.ui_language());
}

// Records the priority calls of the guard, from any thread.
struct PriorityLog {
  static inline std::mutex mutex;
  static inline std::vector<std::string> calls;
  static void add(std::string call) {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
};

const ThreadPriorityApi& recording_priority_api() {
  static const ThreadPriorityApi api{
      [] { return 0; },
      [](int policy) {
        PriorityLog::add("policy " + std::to_string(policy));
        return true;
      },
      [] { return 4; },
      [](int value) {
        PriorityLog::add("io " + std::to_string(value));
        return true;
      },
  };
  return api;
}

class RecordingDecodes : public DefaultWorkspaceSeam {
 public:
  RuntimeThumbnailPreview decode_preview_raster(const std::string& path, std::uint32_t page, std::uint32_t shorter,
                                                std::uint64_t budget, std::uint32_t longer,
                                                const std::string& label) override {
    PriorityLog::add("decode");
    decodes.push_back(path + "|" + std::to_string(page) + "|" + std::to_string(shorter) + "|" +
                      std::to_string(budget) + "|" + std::to_string(longer) + "|" + label);
    RuntimeThumbnailPreview preview;
    preview.label = label;
    return preview;
  }
  RuntimeFilePreviewMeta probe_preview_metadata(const std::string& path, std::uint32_t page,
                                                const ImageProcessingSettings& settings) override {
    PriorityLog::add("probe");
    RuntimeFilePreviewMeta meta;
    meta.path = path;
    meta.page = page;
    meta.valid = settings.auto_crop_enabled;  // the settings copy reaches the probe
    return meta;
  }
  std::vector<std::string> decodes;
};

TEST(RuntimeTaskBodiesTest, FilePreviewUsesTheThumbnailPresetAtLoweredPriority) {
  auto link = std::make_shared<test::RecordingLink>();
  qtui::install_main_window_link(link);
  RecordingDecodes workspace;
  PriorityLog::calls.clear();
  FilePreviewRequest request{"file:1", "/in/a.tif", 2, true};
  ImageProcessingSettings settings;
  settings.auto_crop_enabled = true;
  const RuntimeFilePreviewCompletion done =
      run_file_preview_task(workspace, request, settings, recording_priority_api());
  EXPECT_TRUE(done.is_thumbnail);
  EXPECT_EQ(done.thumbnail.label, "thumbnail");
  EXPECT_EQ(workspace.decodes, (std::vector<std::string>{"/in/a.tif|2|512|2000000|2048|thumbnail"}));
  ASSERT_GE(PriorityLog::calls.size(), 3u);
  // Lowered before the decode, restored after it.
  const auto decode_at = std::find(PriorityLog::calls.begin(), PriorityLog::calls.end(), "decode");
  ASSERT_NE(decode_at, PriorityLog::calls.end());
  EXPECT_NE(decode_at, PriorityLog::calls.begin());
  EXPECT_NE(decode_at + 1, PriorityLog::calls.end());
  EXPECT_EQ(link->delays, (std::vector<int>{75}));
  EXPECT_EQ(link->notified, 0);

  request.is_thumbnail = false;
  const RuntimeFilePreviewCompletion probed =
      run_file_preview_task(workspace, request, settings, recording_priority_api());
  EXPECT_FALSE(probed.is_thumbnail);
  EXPECT_TRUE(probed.meta.valid);
  EXPECT_EQ(probed.meta.page, 2u);
  EXPECT_EQ(link->notified, 1);
  EXPECT_EQ(link->delays.size(), 1u);

  run_detail_preview_task(workspace, "/in/b.png", 0, recording_priority_api());
  EXPECT_EQ(workspace.decodes.back(), "/in/b.png|0|4096|64000000|16384|detail preview");
  qtui::remove_main_window_link(link.get());
}

class RecordingNestBuilds : public DefaultWorkspaceSeam {
 public:
  NestBuildResult build_nest_for_request(RowNestBuildRequest build) override {
    PriorityLog::add("build");
    NestBuildResult result;
    result.message = "built " + build.request.nest_id;
    return result;
  }
};

TEST(RuntimeTaskBodiesTest, NestingPreviewBuildsAtLoweredPriorityForItsGeneration) {
  auto link = std::make_shared<test::RecordingLink>();
  qtui::install_main_window_link(link);
  RecordingNestBuilds workspace;
  PriorityLog::calls.clear();
  RowNestBuildRequest build;
  build.row_id = "nest:4";
  build.row_title = "Team";
  build.request.nest_id = "4";
  const RuntimeNestingPreviewCompletion done =
      run_nesting_preview_task(workspace, 7, std::move(build), recording_priority_api());
  EXPECT_EQ(done.generation, 7u);
  EXPECT_EQ(done.row_id, "nest:4");
  EXPECT_EQ(done.row_title, "Team");
  EXPECT_EQ(done.result.message, "built 4");
  const auto build_at = std::find(PriorityLog::calls.begin(), PriorityLog::calls.end(), "build");
  ASSERT_NE(build_at, PriorityLog::calls.end());
  EXPECT_NE(build_at, PriorityLog::calls.begin());
  EXPECT_NE(build_at + 1, PriorityLog::calls.end());
  EXPECT_EQ(link->delays, (std::vector<int>{75}));
  qtui::remove_main_window_link(link.get());
}

}  // namespace
}  // namespace qor::gui::runtime
