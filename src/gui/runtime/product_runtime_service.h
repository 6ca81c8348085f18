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
// workspace/preview_effect_operations.h) and the rows and nests
// (workspace/row_operations.h, workspace/nest_operations.h).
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

  // The result builders of the runtime's own command bodies.
  qtui::CommandResult succeeded(std::string message, std::string key);
  qtui::CommandResult failed(std::string message, std::string key);

  // Logs one error, and shows it in the log view, when the screening mask
  // files cannot be found; run at construction.
  void report_missing_screening_masks();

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
  // {0, key, ""}; the second asks the main window to redraw first.
  qtui::CommandResult ok_result(std::string key) const;
  qtui::CommandResult ok_result_and_notify(std::string key) const;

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

  // The snapshot the window is drawn from: the twelve task polls in their
  // order, then the rows, selections, outputs, settings mirrors and preview
  // sheets, the state hub's share, and the UI state list for diagnostics.
  qtui::MainWindowSnapshot build_main_window_snapshot();
  // Running or queued work that the rows' preview images wait for.
  bool background_work_active() const;
  // The 40 key and value pairs, handed to the diagnostics link.
  void export_ui_status(const qtui::MainWindowSnapshot& snapshot, bool background_work_active);
  // Hands the preparation list's publisher the rows the window shows, as
  // it shows them (PreparationList::publish).
  void publish_preparation_rows(bool background_work_active);
  // Whether the window lists the row (not ripping; a nest file inside an open nest).
  bool preparation_row_shown(const qtui::PreparationRow& row) const;
  // The row as the window shows it, into `shown`.
  void build_shown_row(const qtui::PreparationRow& row, const JobSettings& job_base, bool background_work,
                       qtui::PreparationRow& shown);
  // The selected ids as the window shows them: a hidden nest file as its nest, each once.
  std::vector<std::string> snapshot_selected_rows() const;
  // True while a metadata task for the row is queued or running.
  bool row_task_progress(const qtui::PreparationRow& row) const;
  struct RowProgressTotals {
    std::uint64_t total = 0;
    std::uint64_t pending = 0;
  };
  RowProgressTotals row_progress_totals(const qtui::PreparationRow& row) const;
  // "Reading files {done} of {total}", or "Recalculating nest..." without files.
  std::string progress_text(const qtui::PreparationRow& row);

  // Selection (workspace/preparation_selection.cpp).
  // A nest, or a file printed in several vector-nested copies that is not being edited copy by copy.
  bool row_needs_nesting_preview(const qtui::PreparationRow& row) const;

  // Nest build requests and crops of rows (workspace/previews/).
  // The row's nest build: a nest's files in list order, or the one source of
  // a file printed in several copies (not while it is edited copy by copy);
  // any other row gives no sources. Rasters only with the flag.
  RowNestBuildRequest make_row_nest_build_request(const qtui::PreparationRow& row, bool include_rasters,
                                                  std::uint64_t max_preview_sheets);
  NestSource make_nest_source_for_row(const qtui::PreparationRow& row, bool include_rasters, bool vector);
  // The row's visible rectangle on an image of width x height: its processed
  // crop, else the metadata's active crop, placed on that size; the whole
  // image without either, empty for a zero size.
  CropRect fit_crop_to_target(const qtui::PreparationRow& row, std::uint32_t width, std::uint32_t height,
                              const RuntimeFilePreviewMeta* meta) const;

  // The nesting preview (workspace/previews/nesting_preview.cpp): one task
  // at a time, the newest request waiting in the pending slot, and a
  // generation that drops the results of superseded requests.
  // Fills the pending slot; the next snapshot poll starts it.
  void schedule_nesting_preview(const qtui::PreparationRow& row, bool include_rasters, std::uint64_t max_preview_sheets);
  // The row's preview waits for the file previews of its files.
  void defer_nesting_preview(const qtui::PreparationRow& row);
  // Starts the pending request when the task slot is free and it is due;
  // true when a task started.
  bool start_next_nesting_preview();
  void start_nesting_preview_task(ScheduledNestingPreview scheduled);

  // Preview effects of rows (preview_effects.cpp).
  // Copies the row's preview image into the sheet items that show it; true
  // when at least one item changed. `refresh_summary` refreshes the ready
  // output summary after a change.
  bool apply_preview_thumbnail(const qtui::PreparationRow& row, bool refresh_summary);
  // For a row that needs a nesting preview: its thumbnail, or those of a nest's files.
  void apply_row_thumbnails_to_preview(const std::string& row_id);
  // Applies a finished file preview to its row; true when the row changed.
  bool update_row_size_text(const std::string& row_id, RuntimeFilePreviewCompletion completion);

  // Preview sheets of RIP jobs (workspace/previews/rip_output_preview.cpp).
  // Lays the labels of every preview sheet on screen out again after the
  // sheet label settings changed.
  void refresh_sheet_label_overlay();

  // Row preview operations (row_preview_operations.cpp).
  // Asks for a new preview when the thumbnail is unusable and the metadata is valid.
  void ensure_row_preview(const qtui::PreparationRow& row);

  // Carries out one side-effect plan (main_command_executor.cpp).
  qtui::CommandResult execute_main_command(const ProductGuiSideEffectPlan& plan, const qtui::UiWindowContext& context);

  // The row's hint overlay on the item, in its thumbnail geometry.
  void apply_preview_crop_geometry(qtui::PreviewSheetItem& item);
  // The snapshot's poll of the nesting preview task.
  void apply_nesting_preview_completion();

  // Resets the row's derived previews when a preview feature refuses its
  // file: out of the effect sets, its AI-upscaled preview off (a running
  // upscale asked to stop) and its processed crops gone.
  void drop_preview_caches_for_source(const std::string& row_id);
  // Rebuilds the preview sheets for the current preparation selection: at
  // once, as a scheduled nesting preview, or deferred until the rows'
  // metadata is in; every path rewrites the preview title.
  void rebuild_preview_from_selection();
  // After settings were loaded or saved, the cached copies that previews and
  // later commands read, in this order: the settings in force (with the
  // image processing, default nest mode and preview background taken from
  // them), then the state's default nest mode, output target, display units
  // and automatic-send switch.
  void apply_settings_to_preview_defaults(const RipSettings& saved);
  void set_ui_state_snapshot(UiStatePairs pairs);
  void clear_ui_state_snapshot();

  // The preview sheets of the focused row (workspace/nest_previews.cpp,
  // workspace/single_file_preview.cpp).
  // The nest preview: at most 8 sheets from a synchronous nest build, with
  // the nest's copies text; a failure keeps the sheets and sets the message.
  void build_nest_preview(const qtui::PreparationRow& row);
  // The same for a file row printed in several copies.
  void build_file_copy_preview(const qtui::PreparationRow& row);
  // The file-preview queue (workspace/previews/file_preview_queue.cpp). A
  // thumbnail or metadata request of a file or nest-file row with a source
  // path; nothing while the row has one queued or running.
  void enqueue_file_preview(const qtui::PreparationRow& row, bool thumbnail);
  // A request for the row waits in the queue (running tasks do not count).
  bool is_file_preview_queued(const qtui::PreparationRow& row) const;
  // Starts queued requests of rows that still exist while fewer tasks than
  // the limit run.
  void drain_runtime_file_preview_queue();
  // Poll slot 9: finished tasks reach their rows, in row-id order; a metadata
  // change refreshes the nests and re-checks the deferred nesting preview.
  void apply_file_preview_completions();
  // The deferred nesting preview after new metadata: a selection without a
  // nesting preview is rebuilt at once.
  void recheck_deferred_nesting_preview();
  // The thumbnails a row's nesting preview needs: a nest's files without one
  // whose metadata is valid, or the file row itself.
  void request_row_preview(const qtui::PreparationRow& row);
  // The rows the window's list shows now (the window reports them as they
  // come into view): each file row among them with its metadata and no
  // thumbnail gets one, now or when its metadata arrives, however long the
  // list is; a file the reader refused is not asked again.
  void request_row_thumbnails(const std::vector<std::string>& row_ids);
  // Probes every file row again and applies the valid results, keeping the
  // identity each row recorded first.
  void refresh_all_row_metadata();

  // Detail previews (workspace/previews/detail_previews.cpp).
  // The row id, source path, page, source key and the three decode limits, one a line.
  std::string preview_cache_key(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta) const;
  // The cached detail preview, or an empty image while the row's one task
  // (started here when none runs) decodes it.
  qtui::PreviewImage detail_preview_for_row(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta);
  // Poll slot 10: valid results of rows that still exist go into the cache,
  // and a stored one rebuilds the preview once.
  void apply_detail_preview_completions();

  // Appends the one sheet of a file or nest-file row; nothing without a size.
  void build_single_file_preview(const qtui::PreparationRow& row);
  // The row's AI-upscaled preview when it is finished, else its finished
  // detail preview, else an empty image.
  qtui::PreviewImage cached_row_preview_image(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta);
  // A finished background nesting preview: nothing when cancelled; else its
  // sheets, or no sheets and the message; then the summary refresh.
  void apply_nesting_preview_result(const NestingPreviewResult& completion);
  // "N file(s)" and " | " + the sheet summary into the nest row's copies
  // text, when the layout has a sheet.
  void update_nest_info_text(const std::string& nest_id, const NestBuildResult& result);
  // A copy of a finished, valid cached image; else an empty image.
  qtui::PreviewImage find_cached_preview(const std::string& key) const;
  // Page, crop flag, size, oversize and DPI texts of a row from valid
  // metadata (stored for the row before, so its DPI reads the new values).
  void apply_file_preview_meta(qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta, bool update_size_text);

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
