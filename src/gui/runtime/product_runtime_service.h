#pragma once

// The one object between the main window and the engine. It owns what the
// window shows but does not keep: the preparation list, the RIP queue and
// outputs, the preview caches and tasks, the hot-folder runtime, the update
// state and the handler tables through which commands and row gestures reach
// their code. It loads its settings and saved state when built, and stops,
// saves and waits for everything in a fixed order when it goes.
//
// Its state lives in area objects, each a private member with its own door,
// reached through an accessor: the preparation list (preparation()), the row
// stores (row_stores()), the workspace's previews (workspace()), the RIP jobs
// (rip_jobs()), the RIP outputs (rip_outputs()), the hot-folder runtime
// (hotfolder()), the settings in force (settings()) and the update state
// (updates()); beside them the state hub (runtime_state()), the row numbers
// and the command tables. The window sees only the two interfaces.
//
// Its operations are free functions over the service, one header for each
// job: in rip_jobs/ the RIP jobs (rip_job_operations.h), the wizard's print
// (wizard_print.h), the outputs (rip_output_operations.h) and the printer
// send (tcp_send/printer_send_operations.h); in hotfolder/ the hot folder's
// poll and sources (hotfolder_operations.h) and its saved state
// (hotfolder_state_operations.h); in workspace/ the rows
// (row_operations.h), the nests (nest_operations.h), the imports
// (import_operations.h), the saved workspace (workspace_session.h), the
// preview effects (preview_effect_operations.h) and in previews/ the file,
// detail and nesting previews (preview_operations.h,
// nesting_preview_operations.h) and the processed previews
// (processed_preview_operations.h); here the snapshot
// (runtime_snapshot_operations.h), the results of the command bodies
// (runtime_results.h), the settings dialogs' commands
// (settings_dialog_calls.h) and the updates (update_operations.h).
// Everything runs on the UI thread except the hot-folder inbox (the area's,
// under its own mutex) and the update manager and the updater's launch claim
// (the update area's, see update_runtime.h).
// Background work runs as std::async futures, whose destruction waits; the
// preview tasks start through the workspace's launcher, whose default does the same.

#include "gui/runtime/command_router.h"
#include "gui/runtime/interaction_routing.h"
#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/main_window_callbacks.h"
#include "gui/runtime/rip_jobs/rip_job_records.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/runtime_task_records.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/side_effects.h"
#include "gui/runtime/update_client_seam.h"
#include "gui/runtime/update_runtime.h"
#include "gui/runtime/workspace/path_import_jobs.h"
#include "gui/runtime/workspace/preview_effect_commands.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/crop_geometry.h"
#include "gui/runtime/workspace/previews/metadata_probe_cache.h"
#include "gui/runtime/workspace/previews/preview_cache_keys.h"
#include "gui/runtime/workspace/previews/preview_image_cache.h"
#include "gui/runtime/workspace/previews/preview_task_launcher.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui/runtime/workspace/workspace_task_records.h"
#include "hotfolder/hotfolder_policy.h"
#include "hotfolder/hotfolder_records.h"
#include "hotfolder/hotfolder_runtime_state.h"
#include "hotfolder/hotfolder_runtime_store.h"
#include "hotfolder/hotfolder_service.h"
#include "hotfolder/hotfolder_settings.h"
#include "rip/screening/rip_parallel.h"
#include "rip/stream/rip_thread_policy.h"
#include "settings/image_processing_settings.h"
#include "settings/job_settings.h"
#include "settings/rip_settings.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

// What tests put in place of the service's clocks and nest builds.
struct RuntimeHooks {
  // The local time of gang-sheet names.
  std::function<std::time_t()> wall_clock = [] { return std::time(nullptr); };
  // The clock of the nesting preview's due times and waits.
  std::function<SteadyTime()> steady_clock_now = [] { return std::chrono::steady_clock::now(); };
  // Given to every nest build of a row (the previews, the nesting preview
  // task and the RIP's layout); empty in the program.
  NestBuildHook nest_build_hook;
};

class ProductQtRuntimeService final : public qtui::MainWindowRuntimeService {
 public:
  // Loads the settings and saved state and starts what they enable; a throw
  // from a step destroys what was built and propagates.
  ProductQtRuntimeService();
  // Stops, saves and waits, every step even when an earlier one failed; never throws.
  ~ProductQtRuntimeService() override;
  ProductQtRuntimeService(const ProductQtRuntimeService&) = delete;
  ProductQtRuntimeService& operator=(const ProductQtRuntimeService&) = delete;

  // The dispatcher and runtime-service slots, forwarding to command_router.
  qtui::CommandAvailability command_availability(const qtui::MainWindowCommandRequest& request) override;
  qtui::CommandResult execute(const qtui::MainWindowCommandRequest& request,
                              const qtui::UiWindowContext& context) override;
  qtui::MainWindowSnapshot snapshot() override;
  qtui::MainWindowSnapshot snapshot_since(const qtui::PreparationListVersion& known) override;
  qtui::UiLanguage ui_language() override;
  void dispatch(const qtui::MainWindowCommandRequest& request, std::uintptr_t native_window) override;
  // The printer sends at a close (rip_jobs/tcp_send/tcp_send_close.cpp).
  bool output_send_in_flight() override;
  bool cancel_output_sends_for_close() override;

  // The installed tables; every closure captures only this service.
  ProductGuiCommandHandlers make_product_runtime_main_command_handlers();
  ProductGuiInteractionHandlers make_product_runtime_main_interaction_handlers();
  ProductGuiSideEffectRuntimeAdapters make_product_runtime_main_side_effect_adapters();

  // The seams this service copied when it was built.
  const RuntimeSeams& seams() const { return seams_; }

  // The preparation list: the rows in order, their index and marks, and the
  // only door to a mutable row (workspace/preparation_list.h). A row is
  // edited through preparation().edit(id), or marked there when something its
  // shown form is made from changed (its file metadata, size, crop, job
  // settings, a RIP).
  PreparationList& preparation() { return preparation_; }
  const PreparationList& preparation() const { return preparation_; }
  // The RIP outputs: records, state-file flags, the printer send and its
  // queue, and the only door to a row's send state (rip_jobs/rip_outputs.h).
  RipOutputs& rip_outputs() { return rip_outputs_; }
  const RipOutputs& rip_outputs() const { return rip_outputs_; }
  // This program's share of the temporary TCP output folder, taken when the
  // service is built: whether another running program uses it too.
  const TcpOutputFolderUse& tcp_output_folder_use() const { return tcp_output_folder_use_; }
  // The hot-folder runtime: the service, the journal copy, the store, the
  // inbox, the save batch and the archives being extracted
  // (hotfolder/hotfolder_runtime.h).
  HotFolderRuntime& hotfolder() { return hotfolder_; }
  const HotFolderRuntime& hotfolder() const { return hotfolder_; }
  // The workspace's previews: the shown sheets, the nesting preview, the
  // file previews, the image caches and their tasks
  // (workspace/previews/workspace_previews.h).
  WorkspacePreviews& workspace() { return workspace_; }
  const WorkspacePreviews& workspace() const { return workspace_; }
  // What is kept per row id: sizes, job settings, file metadata, the preview
  // effects a row is in, their settings and crops (workspace/row_stores.h).
  RowStores& row_stores() { return row_stores_; }
  const RowStores& row_stores() const { return row_stores_; }
  // The RIP jobs: the pre-RIP guard, the waiting and running jobs, the rows
  // they hold, the last RIP's folder files and problem (rip_jobs/rip_jobs.h).
  RipJobs& rip_jobs() { return rip_jobs_; }
  const RipJobs& rip_jobs() const { return rip_jobs_; }
  // The update state: the update manager under its lock, the updater's
  // launch claim, the startup update check and the AI-pack install
  // (update_runtime.h).
  UpdateRuntime& updates() { return updates_; }
  const UpdateRuntime& updates() const { return updates_; }

  // Carries out one side-effect plan (main_command_executor.cpp).
  qtui::CommandResult execute_main_command(const ProductGuiSideEffectPlan& plan, const qtui::UiWindowContext& context);

  // The settings in force: the RIP and hot-folder settings, what is taken
  // from them, the note of defaults nobody chose (the output "File", beside
  // the artwork, until the operator's settings are applied) and the broken
  // settings files already told of, once per load (settings_in_force.h).
  SettingsInForce& settings() { return settings_; }
  const SettingsInForce& settings() const { return settings_; }
  // Why this program runs without its one-program guard (empty: it holds
  // it), taken when the service is built; the hot folder's automatic RIP
  // waits while it is set.
  const std::string& program_guard_missing_reason() const { return program_guard_missing_; }

  // The clocks and the nest-build hook; tests set their own.
  RuntimeHooks& hooks() { return hooks_; }
  const RuntimeHooks& hooks() const { return hooks_; }
  // The numbers of new rows, nests, RIP outputs and jobs (row_numbers.h).
  RowNumbers& row_numbers() { return row_numbers_; }
  const RowNumbers& row_numbers() const { return row_numbers_; }
  // The dispatcher core behind the window's slots, and the tables it runs.
  ProductGuiCommandRouter& command_router() { return command_router_; }
  // Read-only, for the language the router answers with.
  const ProductGuiCommandRouter& command_router() const { return command_router_; }
  const ProductGuiCommandHandlers& command_handlers() const { return command_handlers_; }
  const ProductGuiInteractionHandlers& interaction_handlers() const { return interaction_handlers_; }
  const ProductGuiSideEffectRuntimeAdapters& side_effect_adapters() const { return side_effect_adapters_; }
  // The state hub: status line, message ring, events, notices, selections
  // and the rows of the last snapshot (runtime_state.h says who may call what).
  ProductGuiRuntimeState& runtime_state() { return runtime_state_; }
  const ProductGuiRuntimeState& runtime_state() const { return runtime_state_; }
  // Probe results of files kept across restarts; saved with the session.
  MetadataProbeCache& metadata_probe_cache() { return metadata_probe_cache_; }
  // Path imports still preparing pages or adding rows.
  bool path_imports_pending() const { return !path_imports_.empty(); }
  // The path imports themselves, oldest first (workspace/import_operations.h adds and finishes them).
  std::deque<PathImportJob>& path_imports() { return path_imports_; }

 private:
  RuntimeHooks hooks_;
  // This program's share of the temporary TCP output folder.
  TcpOutputFolderUse tcp_output_folder_use_;
  // Why this program runs without its one-program guard (empty: it holds
  // it), taken when the service is built.
  std::string program_guard_missing_;
  RuntimeSeams seams_;

  // Members 1 to 58, in the order of construction (destruction runs in reverse).
  ProductGuiRuntimeState runtime_state_;                      // 1
  ProductGuiCommandHandlers command_handlers_;                // 2
  ProductGuiInteractionHandlers interaction_handlers_;        // 3
  ProductGuiSideEffectRuntimeAdapters side_effect_adapters_;  // 4
  ProductGuiCommandRouter command_router_;                    // 5
  // 6: the rows, their index and marks, and their publication.
  PreparationList preparation_;
  // 9 to 17 and the preview members after them: where the nesting preview's
  // slot stood, so its task is still waited for after every later member has gone.
  WorkspacePreviews workspace_;
  RowNumbers row_numbers_;                                               // 18
 private:
  // 19 to 22, 28, the default nest mode and the settings files' notes.
  SettingsInForce settings_;
  // 23 to 25, 55 and 56: the journal copy, the store, the service, the inbox.
  HotFolderRuntime hotfolder_;
  // 26, 27, 47, 48 and 58: the manager (built with the update client) and
  // its lock, the launch claim and the two tasks, which the teardown waits for.
  UpdateRuntime updates_;
  // 29 to 31 and 39 to 44: the sizes, job settings, file metadata, preview
  // effects and crops kept per row id.
  RowStores row_stores_;
 private:
  // 49 to 51 and 53: the records, the send and its queue, the store writes.
  RipOutputs rip_outputs_{runtime_state_.ready_output_rows};
  // 7, 8, 52 and 54: the rows held, the waiting and running jobs, the
  // pre-RIP guard (its check and the workers are waited for before the RIP
  // outputs go, as they were), and the last RIP's folder files and problem.
  RipJobs rip_jobs_;
  MetadataProbeCache metadata_probe_cache_{metadata_probe_cache_path()};
  // Path imports whose pages are being prepared or whose rows are still
  // being added, oldest first; a later import waits behind them, so rows keep
  // the order in which they were asked for. Their tasks hold no reference to
  // the service.
  std::deque<PathImportJob> path_imports_;

  void apply_startup_settings();
  void stop_preview_workers();
  void teardown_previews();
};

}  // namespace qor::gui::runtime
