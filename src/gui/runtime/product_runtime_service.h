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
// and the command tables. The window sees only the two interfaces. The
// hot-folder, update, settings-dialog, printer-send, RIP-job, wizard-print
// and RIP-output operations, the imports and the saved workspace are free
// functions over the service (hotfolder/hotfolder_operations.h,
// hotfolder/hotfolder_state_operations.h, update_operations.h,
// settings_dialog_calls.h, rip_jobs/tcp_send/printer_send_operations.h,
// rip_jobs/rip_job_operations.h, rip_jobs/wizard_print.h,
// rip_jobs/rip_output_operations.h, workspace/import_operations.h,
// workspace/workspace_session.h). So are the processed-preview and
// preview-effect operations (workspace/previews/processed_preview_operations.h,
// workspace/preview_effect_operations.h), the file, detail and nesting
// previews (workspace/previews/preview_operations.h,
// workspace/previews/nesting_preview_operations.h), the snapshot the window
// is drawn from (runtime_snapshot_operations.h) and the result builders of
// the runtime's own command bodies (runtime_results.h).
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
#include "gui/runtime/workspace/nest_targets.h"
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
#include <set>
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
  // Row lookups over the preparation list and the row stores; a row is found
  // through the list's index, whatever the length of the list.
  const qtui::PreparationRow* find_preparation_row(const std::string& id) const;
  std::string row_title_by_id(const std::string& id) const;
  ProductGuiPreparationRowState preparation_row_state(const std::string& id) const;
  const RuntimeFilePreviewMeta* find_row_file_meta(const qtui::PreparationRow& row) const;
  bool row_has_valid_metadata(const std::string& id) const;

  qtui::CommandResult set_preparation_selection(const std::vector<std::string>& ids);
  // The row becomes the whole preparation selection (for a nest also the
  // current nest, for a nest file the current nest file) and the output
  // selection empties; nothing is rebuilt, notified or saved.
  void select_single_preparation_row(const qtui::PreparationRow& row);
  // Every nest row's copies text becomes its nest-file count ("1 file",
  // "N files"), an empty nest mode the default one, the subtitle its mode.
  void refresh_nest_subtitles();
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

  // Row geometry (workspace/row_geometry.cpp). Sizes are in inches.
  std::pair<float, float> row_size_inches(const qtui::PreparationRow& row) const;
  // Pixels per printed inch of the content; 0 when nothing is known.
  double row_effective_dpi(const qtui::PreparationRow& row) const;
  // The loaded job settings (or `base`, already loaded by the caller) with
  // the override of the row, or of a nest file's nest.
  JobSettings effective_job_settings_for_row(const qtui::PreparationRow& row, const JobSettings* base = nullptr) const;
  bool row_exceeds_print_width(const qtui::PreparationRow& row, float width_in, float height_in,
                               const JobSettings* base = nullptr) const;
  void update_row_oversize_flag(qtui::PreparationRow& row, const JobSettings* base = nullptr) const;
  // dpi_text ("300+", "<n> dpi") and dpi_tag ("dpi:" and the band value, "%f" in the C locale).
  void row_dpi_text(qtui::PreparationRow& row) const;
  // Size, oversize and DPI texts of a snapshot row of kind "file" or "nest_file".
  void refresh_row_size(qtui::PreparationRow& row, const JobSettings* base = nullptr) const;

  // Nests (workspace/nests.cpp, workspace/nest_naming.cpp). Every store kept
  // per row id follows a row whose id changes, or goes with it, through
  // workspace/row_keyed_state.h.
  // Moves the requested file rows into a new nest, numbered from
  // next_row_number (drawn even when nothing moves); answers the new nest-file
  // ids in request order, empty when no file row was named.
  std::vector<std::string> move_files_to_nest(const std::vector<std::string>& file_ids, const std::string& title,
                                              bool expanded, bool refresh_preview);
  // The file row comes back under its old id at the end of the list; a nest
  // left without files goes.
  qtui::CommandResult remove_file_from_nest(const std::string& nest_file_id);
  // A drag of preparation rows onto a row: into the nest it names, or out of their nests.
  qtui::CommandResult move_rows_out_of_nest(const std::vector<std::string>& row_ids, const std::string& target_id);
  // The nest's files return to the end of the list as file rows, in their order.
  qtui::CommandResult ungroup_nest(const std::string& nest_id);
  // Removes the row (a nest with its nest files, a nest file's emptied nest)
  // and everything kept under the removed ids; with the flag the hot-folder
  // sources of the removed ids are finished first. True when a row went.
  bool remove_preparation_row(const std::string& id, const std::string& reason, bool finalize_hotfolder_sources);
  // Re-keys what the stores hold under `old_id` when a file enters a nest, or
  // a nest is ungrouped; the job-settings override stays where it is.
  void update_nest_membership(const std::string& old_id, const std::string& new_id);
  // "GangSheet MM.DD - n": the first number above those of today's nests and outputs.
  std::string default_gang_sheet_name() const;
  // One {key, title} per nest row, in list order.
  std::vector<NestTarget> list_nest_targets() const;

  // Selection (workspace/preparation_selection.cpp).
  // The row the nesting preview is about: a selected nest, else the row of
  // the selected nest id, else the first selected row of any kind.
  const qtui::PreparationRow* selected_nest_row() const;
  bool row_in_selected_nest(const qtui::PreparationRow& row) const;
  // A right click on a row: selects it unless it is already selected, opens
  // the menu of its kind through the main-window link and carries out the choice.
  void show_preparation_context_menu(const std::string& row_id, const std::vector<std::string>& selected_ids, int x,
                                     int y, std::uintptr_t native_window);

  // Row texts (workspace/row_texts.cpp).
  // Size, oversize and DPI texts of every file row, the captions of the
  // preview sheets and the sheet summary of the previewed nest; then a
  // window refresh is requested.
  void refresh_row_subtitles();
  // True while the row (for a nest: any of its files) waits for its metadata.
  bool row_metadata_pending(const qtui::PreparationRow& row) const;

  // Carries out one side-effect plan (main_command_executor.cpp).
  qtui::CommandResult execute_main_command(const ProductGuiSideEffectPlan& plan, const qtui::UiWindowContext& context);

  // Nests (workspace/add_to_nest.cpp).
  // A file or nest-file row moves into the nest of `nest_key` (a new nest
  // numbered from next_row_number when empty), keeping its file id; the nest
  // becomes the selection. `announce` gives the status line and message.
  qtui::CommandResult add_to_nest(const std::string& row_id, const std::string& nest_key, bool announce);

  // The ids of the rows in the list now, and those added since; the hot
  // folder's import finds its new rows with them (hotfolder/hotfolder_poll.cpp).
  std::set<std::string> collect_preparation_row_ids() const;
  std::vector<std::string> rows_added_since(const std::set<std::string>& before) const;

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
  // The numbers of new rows, nests, RIP outputs and jobs (row_numbers.h).
  RowNumbers& row_numbers() { return row_numbers_; }
  const RowNumbers& row_numbers() const { return row_numbers_; }
  // The dispatcher core behind the window's slots, and the tables it runs.
  ProductGuiCommandRouter& command_router() { return command_router_; }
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
