#pragma once

// The one object between the main window and the engine. It owns what the
// window shows but does not keep: the preparation list, the RIP queue and
// outputs, the preview caches and tasks, the hot-folder runtime, the update
// state and the handler tables through which commands and row gestures reach
// their code. It loads its settings and saved state when built, and stops,
// saves and waits for everything in a fixed order when it goes.
//
// Its state lives in area objects, each a private member with its own door.
// The operations see them through RuntimeAreas (runtime_areas.h), which the
// service is: the preparation list (preparation()), the row stores
// (row_stores()), the workspace's previews (workspace()), the RIP jobs
// (rip_jobs()), the RIP outputs (rip_outputs()), the hot-folder runtime
// (hotfolder()), the settings in force (settings()), the update state
// (updates()) and the path imports in flight (path_imports()); beside them
// the state hub (runtime_state()), the row numbers and the command tables.
// The window sees only its two interfaces.
//
// Its operations are free functions over the areas, one header for each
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
// (settings_dialog_calls.h) and the updates (update_operations.h). Only the
// service's own files and the code that builds one include this header.
// Everything runs on the UI thread except the hot-folder inbox (the area's,
// under its own mutex) and the update manager and the updater's launch claim
// (the update area's, see update_runtime.h).
// Background work runs as std::async futures, whose destruction waits; the
// preview tasks and the path imports' preparations start through the
// workspace's launcher, whose default does the same.

#include "gui/runtime/command_router.h"
#include "gui/runtime/hotfolder_link.h"
#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/interaction_routing.h"
#include "gui/runtime/main_window_callbacks.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/row_numbers.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_folders.h"
#include "gui/runtime/runtime_hooks.h"
#include "gui/runtime/runtime_seams.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/side_effects.h"
#include "gui/runtime/update_runtime.h"
#include "gui/runtime/workspace/path_imports.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/metadata_probe_cache.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui/runtime/workspace/workspace_link.h"
#include "gui/runtime/workspace/workspace_session_writer.h"

#include <cstdint>
#include <string>

namespace qor::gui::runtime {

class ProductQtRuntimeService final : public qtui::MainWindowRuntimeService, public RuntimeAreas {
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

 private:
  // In the order of construction; destruction runs in reverse, so the
  // workspace's tasks (the nesting preview among them) are still waited for
  // after every later member has gone.
  RuntimeHooks hooks_;
  // This program's share of the temporary TCP output folder.
  TcpOutputFolderUse tcp_output_folder_use_;
  // Why this program runs without its one-program guard (empty: it holds
  // it), taken when the service is built.
  std::string program_guard_missing_;
  RuntimeSeams seams_;
  ProductGuiRuntimeState runtime_state_;
  // Writes the saved workspace on its own thread; the saves wait for it.
  WorkspaceSessionWriter session_writer_;
  ProductGuiCommandHandlers command_handlers_;
  ProductGuiInteractionHandlers interaction_handlers_;
  ProductGuiSideEffectRuntimeAdapters side_effect_adapters_;
  HotFolderLink hotfolder_link_;
  WorkspaceLink workspace_link_;
  ProductGuiCommandRouter command_router_;
  // The rows, their index and marks, and their publication.
  PreparationList preparation_;
  // The shown sheets, the nesting preview, the file previews, the caches.
  WorkspacePreviews workspace_;
  RowNumbers row_numbers_;
  // The RIP and hot-folder settings, the default nest mode, the settings files' notes.
  SettingsInForce settings_;
  // The journal copy, the store, the hot-folder service, the inbox.
  HotFolderRuntime hotfolder_;
  // The manager (built with the update client) and its lock, the launch
  // claim and the two tasks, which the teardown waits for.
  UpdateRuntime updates_;
  // The sizes, job settings, file metadata, preview effects and crops kept per row id.
  RowStores row_stores_;
  // The records, the send and its queue, the store writes.
  RipOutputs rip_outputs_;
  // The rows held, the waiting and running jobs, the pre-RIP guard (its
  // check and the workers are waited for before the RIP outputs go), and
  // the last RIP's folder files and problem.
  RipJobs rip_jobs_;
  MetadataProbeCache metadata_probe_cache_{metadata_probe_cache_path()};
  // Path imports whose pages are being prepared or whose rows are still
  // being added, oldest first. Their tasks, started through the workspace's
  // launcher, hold no reference to the service; they go before the workspace.
  PathImports path_imports_;

  // Where each member above lives, for the areas' accessors; taken before
  // the members are built, read only after.
  static RuntimeAreas::Parts member_addresses(ProductQtRuntimeService& self);
  void apply_startup_settings();
  void stop_preview_workers();
  void teardown_previews();
};

}  // namespace qor::gui::runtime
