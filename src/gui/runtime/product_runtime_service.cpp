#include "gui/runtime/product_runtime_service.h"

#include "core/logger.h"
#include "gui/runtime/ai_pack_work_folder.h"
#include "gui/runtime/hotfolder/hotfolder_operations.h"
#include "gui/runtime/hotfolder/hotfolder_state_operations.h"
#include "gui/runtime/program_guard.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/tcp_send/printer_send_operations.h"
#include "gui/runtime/rip_jobs/tcp_send/tcp_delivery_seam.h"
#include "gui/runtime/runtime_results.h"
#include "gui/runtime/runtime_snapshot_operations.h"
#include "gui/runtime/settings_dialog_calls.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/workspace_session.h"
#include "hotfolder/hotfolder_history.h"
#include "hotfolder/hotfolder_settings.h"
#include "hotfolder/hotfolder_state.h"
#include "gui/runtime/settings_dialog_door.h"
#include "gui/runtime/update_operations.h"
#include "settings/job_settings_file.h"
#include "settings/rip_settings_file.h"
#include "settings/settings_file_problem.h"

#include <chrono>
#include <exception>
#include <future>
#include <string>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

namespace qor::gui::runtime {
namespace {

// One teardown step: whatever it throws is logged and the teardown goes on,
// since an exception leaving the destructor would end the program before the
// later saves and waits.
template <typename Step>
void run_teardown_step(const char* name, Step&& step) noexcept {
  try {
    step();
  } catch (const std::exception& error) {
    try {
      Logger::error("ProductGuiRuntime: teardown step ", name, " failed: ", error.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      Logger::error("ProductGuiRuntime: teardown step ", name, " failed.");
    } catch (...) {
    }
  }
}

// The recent events saved by the last run.
void restore_hotfolder_history(RuntimeAreas& areas) {
  std::vector<HotFolderEvent> events;
  // A failed read starts with an empty list and says nothing.
  if (!qor::load_hotfolder_history(events, areas.hotfolder().store().recent_events.capacity)) return;
  areas.hotfolder().replace_recent_events(events);
}

// The installed seams, with the RIP jobs' defaults in the delivery
// operations the record left empty.
RuntimeSeams seams_of_new_service() {
  RuntimeSeams seams = runtime_seams();
  seams.tcp_delivery = completed_tcp_delivery(seams.tcp_delivery);
  return seams;
}

// The workspace's doors to the areas above it.
WorkspaceLink make_workspace_link(RuntimeAreas& areas) {
  WorkspaceLink link;
  link.output_titles = [&areas] {
    std::vector<std::string> titles;
    for (const auto& row : areas.rip_outputs().rows()) {
      if (row.kind != "rip_output_child") titles.push_back(row.title);
    }
    return titles;
  };
  link.show_job_settings_for_row = [&areas](const std::string& row_id, const qtui::UiWindowContext& context) {
    return show_job_settings_for_row_with_result(areas, row_id, context);
  };
  return link;
}

}  // namespace

RuntimeAreas::Parts ProductQtRuntimeService::member_addresses(ProductQtRuntimeService& self) {
  RuntimeAreas::Parts parts;
  parts.preparation = &self.preparation_;
  parts.rip_outputs = &self.rip_outputs_;
  parts.tcp_output_folder_use = &self.tcp_output_folder_use_;
  parts.hotfolder = &self.hotfolder_;
  parts.hotfolder_link = &self.hotfolder_link_;
  parts.workspace = &self.workspace_;
  parts.workspace_link = &self.workspace_link_;
  parts.row_stores = &self.row_stores_;
  parts.rip_jobs = &self.rip_jobs_;
  parts.updates = &self.updates_;
  parts.settings = &self.settings_;
  parts.program_guard_missing = &self.program_guard_missing_;
  parts.seams = &self.seams_;
  parts.hooks = &self.hooks_;
  parts.row_numbers = &self.row_numbers_;
  parts.command_router = &self.command_router_;
  parts.command_handlers = &self.command_handlers_;
  parts.interaction_handlers = &self.interaction_handlers_;
  parts.side_effect_adapters = &self.side_effect_adapters_;
  parts.runtime_state = &self.runtime_state_;
  parts.metadata_probe_cache = &self.metadata_probe_cache_;
  parts.session_writer = &self.session_writer_;
  parts.path_imports = &self.path_imports_;
  return parts;
}

ProductQtRuntimeService::ProductQtRuntimeService()
    : RuntimeAreas(member_addresses(*this)),
      seams_(seams_of_new_service()),
      command_handlers_(make_product_runtime_main_command_handlers()),
      interaction_handlers_(make_product_runtime_main_interaction_handlers()),
      side_effect_adapters_(make_product_runtime_main_side_effect_adapters()),
      hotfolder_link_(make_hotfolder_link(*this)),
      workspace_link_(make_workspace_link(*this)),
      command_router_([this] { return build_main_window_snapshot(*this); },
                      [this] {
                        return qtui::ui_language_resolve(qtui::parse_ui_language(settings_.rip_settings().ui_language));
                      },
                      [this](const qtui::MainWindowCommandRequest& request) {
                        return command_handlers_.availability(request);
                      },
                      [this](const qtui::MainWindowCommandRequest& request, const qtui::UiWindowContext& context) {
                        return command_handlers_.execute(request, context);
                      },
                      &runtime_state_) {
  apply_startup_settings();
  report_missing_screening_masks(*this);
  if (!program_guard_missing_.empty()) {
    runtime_state_.push_message("[WARN] This program runs without the one-program guard (" + program_guard_missing_ +
                               "): another copy may use the same settings folder.");
  }
  restore_hotfolder_history(*this);
  restore_runtime_hotfolder_state(*this);
  restore_workspace_session(*this);
  restore_rip_outputs_state(*this);
  take_printed_sources_from_outputs(*this);
  remove_leftovers_of_earlier_runs(*this);
  remove_abandoned_ai_pack_folders();
  sync_hotfolder_service_runtime(*this);
  updates_.install_update_manager(seams_.update_client->make_update_manager());
  start_platform_app_updater(*this);
  reconcile_hotfolder_at_startup(*this);
  // Read once at start, so that a broken file is told of before anything
  // else needs it; the first snapshot reports it.
  (void)load_job_settings(settings_.rip_settings());
}

ProductQtRuntimeService::~ProductQtRuntimeService() {
  run_teardown_step("keep_intents_of_stopped_hotfolder_rips", [this] { keep_intents_of_stopped_hotfolder_rips(*this); });
  run_teardown_step("stop_hotfolder_service", [this] { stop_hotfolder_service(*this); });
  run_teardown_step("save_hotfolder_runtime_state", [this] { save_hotfolder_runtime_state(*this); });
  run_teardown_step("save_hotfolder_history", [this] { save_hotfolder_history(*this); });
  run_teardown_step("save_workspace_session", [this] { save_workspace_session(*this); });
  run_teardown_step("discard_pending_rip_requests", [this] { rip_jobs_.discard_guard(); });
  run_teardown_step("clear_rip_queue", [this] { (void)rip_jobs_.take_all_waiting(); });
  run_teardown_step("request_cancel_all_rip_jobs", [this] { rip_jobs_.cancel_all(); });
  // A printer that reads slowly or not at all never holds the close: the
  // send is cancelled and its outputs stay listed for a resend.
  run_teardown_step("end_output_sends", [this] { end_output_sends_at_teardown(*this, std::chrono::seconds(3)); });
  // Each future waits for its worker, which has seen its cancel flag.
  run_teardown_step("drop_active_rip_jobs", [this] { rip_jobs_.drop_all_running(); });
  // The RIPs have ended, and so has the send (one left running reads only
  // files that its outputs hold); the next start removes what is left.
  run_teardown_step("remove_unheld_tcp_output_files", [this] {
    if (!rip_outputs_.send_running()) {
      remove_unheld_tcp_output_files(rip_outputs_, tcp_output_folder_use_, "exit");
    }
  });
  run_teardown_step("stop_ai_pack_install", [this] { updates_.stop_ai_pack_install(); });
  // The check reads the manager and its mutex, which go before the task's
  // future would: wait for it here.
  run_teardown_step("wait_startup_update_check", [this] { updates_.wait_for_startup_update_check(); });
  run_teardown_step("teardown_previews", [this] { teardown_previews(); });
  run_teardown_step("clear_ui_state_snapshot", [this] { clear_ui_state_snapshot(*this); });
  // The remaining futures (the nesting preview, preview-store writes) wait
  // as the members go.
}

void ProductQtRuntimeService::apply_startup_settings() {
  program_guard_missing_ = gui::runtime::program_guard_missing();
  // Until the operator picks one, the program speaks the system's language.
  apply_settings_to_preview_defaults(*this, qtui::load_rip_settings_for_window());
  if (const std::string path = rip_settings_path(); settings_file_problem(path).serial != 0) {
    settings_.note_rip_settings_defaults_unchosen(path);
  }
  apply_hotfolder_settings(*this, qor::load_hotfolder_settings());
  hotfolder_.replace_journal(qor::load_hotfolder_state().entries());
}

void ProductQtRuntimeService::stop_preview_workers() {
  workspace_.cancel_tasks();
  row_stores_.clear_effect(RowEffect::ai_upscale);
}

void ProductQtRuntimeService::teardown_previews() {
  stop_preview_workers();
  workspace_.end_tasks();
  row_stores_.clear_effects();
  workspace_.drop_caches();
}

qtui::CommandAvailability ProductQtRuntimeService::command_availability(const qtui::MainWindowCommandRequest& request) {
  return command_router_.availability(request);
}

qtui::CommandResult ProductQtRuntimeService::execute(const qtui::MainWindowCommandRequest& request,
                                                     const qtui::UiWindowContext& context) {
  return command_router_.execute(request, context);
}

qtui::MainWindowSnapshot ProductQtRuntimeService::snapshot() { return command_router_.snapshot(); }

qtui::MainWindowSnapshot ProductQtRuntimeService::snapshot_since(const qtui::PreparationListVersion& known) {
  preparation_.note_window_shows(known);
  struct Forget {
    PreparationList& list;
    ~Forget() { list.note_window_shows({}); }
  } forget{preparation_};
  return command_router_.snapshot();
}

qtui::UiLanguage ProductQtRuntimeService::ui_language() { return RuntimeAreas::ui_language(); }

bool ProductQtRuntimeService::output_send_in_flight() { return gui::runtime::output_send_in_flight(*this); }

bool ProductQtRuntimeService::cancel_output_sends_for_close() {
  return gui::runtime::cancel_output_sends_for_close(*this);
}

void ProductQtRuntimeService::dispatch(const qtui::MainWindowCommandRequest& request, std::uintptr_t native_window) {
  (void)command_router_.execute(request, qtui::make_ui_window_context(native_window));
}

}  // namespace qor::gui::runtime
