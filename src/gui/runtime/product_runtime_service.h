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
// hot-folder, update, settings-dialog and printer-send operations, the
// imports and the saved workspace are free functions over the service
// (hotfolder/hotfolder_operations.h, update_operations.h,
// settings_dialog_calls.h, rip_jobs/tcp_send/printer_send_operations.h,
// workspace/import_operations.h, workspace/workspace_session.h).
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

struct RipOutputCopyFailure;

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
  // Row lookups over the preparation list and the row stores; a row is found
  // through the list's index, whatever the length of the list.
  const qtui::PreparationRow* find_preparation_row(const std::string& id) const;
  std::string row_title_by_id(const std::string& id) const;
  ProductGuiPreparationRowState preparation_row_state(const std::string& id) const;
  const RuntimeFilePreviewMeta* find_row_file_meta(const qtui::PreparationRow& row) const;
  bool row_has_valid_metadata(const std::string& id) const;

  // {0, key, ""}; the second asks the main window to redraw first.
  qtui::CommandResult ok_result(std::string key) const;
  qtui::CommandResult ok_result_and_notify(std::string key) const;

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
  // The row of the RIP output list with this id, or null.
  qtui::QueueRow* find_rip_output_record(const std::string& id);
  // The print files of the named output records, each path once, in order:
  // unknown ids and later repeats are skipped, and so is a child whose group
  // is named too (the group brings its files).
  std::vector<std::string> collect_rip_output_paths(const std::vector<std::string>& ids) const;

  // Body of callback slot 13.
  void dispatch_preview_background(std::string mode, std::uint32_t rgb, std::uintptr_t native_window);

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

  // The crop of transparent margins measured for the row, or null.
  const ProcessedCropRecord* find_row_processed_crop(const qtui::PreparationRow& row) const;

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

  // Row texts (workspace/row_texts.cpp).
  // Size, oversize and DPI texts of every file row, the captions of the
  // preview sheets and the sheet summary of the previewed nest; then a
  // window refresh is requested.
  void refresh_row_subtitles();
  // True while the row (for a nest: any of its files) waits for its metadata.
  bool row_metadata_pending(const qtui::PreparationRow& row) const;

  // Preview-effect state of rows (workspace/preview_effect_defaults.cpp).
  PreviewEffectState default_preview_effect_settings() const;
  PreviewEffectState row_preview_effect_settings(const std::string& row_id) const;
  PreviewEffectState& row_preview_effect_settings_mut(const std::string& row_id);
  // A probed, printable raster whose forced upscale decision is positive.
  bool ai_upscale_available_for_row(const std::string& row_id) const;
  // The effect controls of the single-file preview row (runtime_effect_controls.cpp).
  void fill_effect_controls(qtui::MainWindowSnapshot& snapshot);

  // Preview effects of rows (preview_effects.cpp). The request's arguments
  // are the row id and the action string.
  qtui::CommandResult apply_preview_effect_command(const qtui::MainWindowCommandRequest& request,
                                                   const qtui::UiWindowContext& context);
  // Copies the row's preview image into the sheet items that show it; true
  // when at least one item changed. `refresh_summary` refreshes the ready
  // output summary after a change.
  bool apply_preview_thumbnail(const qtui::PreparationRow& row, bool refresh_summary);
  // For a row that needs a nesting preview: its thumbnail, or those of a nest's files.
  void apply_row_thumbnails_to_preview(const std::string& row_id);
  // Applies a finished file preview to its row; true when the row changed.
  bool update_row_size_text(const std::string& row_id, RuntimeFilePreviewCompletion completion);

  // Background hints (background_hint_commands.cpp): the payload is the text
  // after "add_background_hint:" or "add_background_hint_batch:". False, with
  // nothing changed, when the row, its hint canvas or the hint is refused.
  bool add_background_hint(const std::string& row_id, const std::string& payload);
  bool add_background_hint_batch(const std::string& row_id, const std::string& payload);
  // The processed preview with the row's keep and remove hints applied, from
  // a cache of at most 65 images and 1 GiB of pixels.
  qtui::PreviewImage apply_background_hints_preview(const std::string& row_id, const qtui::PreviewImage& source,
                                                    const qtui::PreviewImage& processed,
                                                    const std::string& variant_key);

  // Processed previews, their keys and the hint canvas (workspace/previews/).
  // True when the row exists, its metadata is valid without extra channels
  // and it is in the background, knockout or halftone set.
  bool processed_preview_ready(const std::string& row_id) const;
  // The application's auto crop, else the row's own processed-crop flag.
  bool processed_crop_wanted(const std::string& row_id) const;
  // The effect signature: the effects on, the single-file flag, the row's
  // normalised settings (floats to thousandths), with `include_hints` its
  // hint mask, the model and device texts and the AI-upscale state.
  std::uint64_t find_processed_preview_cache(const std::string& row_id, bool include_hints) const;
  // The lines naming the input of the row's processing: the AI-upscale
  // state when the row has one, then (unless the upscaled output is ready)
  // the plain source lines of write_processed_preview_cache_key.
  std::string processed_preview_state_text(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta) const;
  // The disk cache file of the row's current processed preview; empty when
  // none applies or the input file cannot be examined.
  std::string processed_preview_cache_file(const std::string& row_id, const RuntimeFilePreviewMeta& meta,
                                           bool include_hints) const;
  // The key of the row's processed preview in memory: its detail key, the
  // processing-input text and the effect signature.
  std::string processed_preview_cache_key(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta,
                                          bool include_hints) const;
  // The image the preview canvas shows for the row: the processed preview
  // (with the row's hints painted in) from memory or disk, else the plain
  // preview while a task computes it.
  qtui::PreviewImage processed_detail_preview_for_row(const qtui::PreparationRow& row,
                                                      const RuntimeFilePreviewMeta& meta);
  // The processed preview when memory or disk already holds it, else
  // `fallback`; never starts a task.
  qtui::PreviewImage build_effect_preview_image(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta,
                                                const qtui::PreviewImage& fallback) const;
  // The processed image at print resolution for the export and the
  // processed RIP source; with `crop` cut to the row's visible rectangle
  // and trimmed of transparent margins.
  ProcessedImage processed_preview_image(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta,
                                         bool crop);
  // The processed crop (workspace/previews/processed_crop.cpp): the image
  // measured for a row with a processed preview, with its hints painted in;
  // empty while none is in memory (no task is started).
  qtui::PreviewImage processed_crop_source_image(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta);
  // Measures the crop again for every row that shows a processed preview.
  void refresh_processed_crop_flags();
  // The completion poll of the processed-preview tasks: a result whose
  // effects all worked goes into memory and the disk cache; then the crops
  // of the rows that got one and one rebuild of the preview.
  void refresh_processed_crops();
  ProcessedSource processed_source_for_row(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta) const;
  // The row's thumbnail, with its effects applied when processed_preview_ready.
  qtui::PreviewImage row_preview_image(const qtui::PreparationRow& row);
  // The image hints are painted on: the AI-upscaled preview, else the detail
  // preview (for valid metadata), else the thumbnail; with the part of it
  // the preview shows.
  HintCanvas apply_background_hints_to_preview(const qtui::PreparationRow& row);

  // The AI-upscaled preview of file rows (workspace/previews/ai_upscale_preview.cpp).
  // The row action: turns the preview off (cancelling a running upscale),
  // or on from the upscale cache or by starting the upscaler on a task.
  qtui::CommandResult toggle_ai_upscale_preview_for_row(const std::string& row_id, const qtui::UiWindowContext& context);
  // The body of one run, on a pool thread at the priority it was started
  // with (the upscaler is a child process); called on the UI thread for a
  // cache hit, with `from_cache` and no cancel flag. Never throws.
  static RuntimeAiUpscaleCompletion run_ai_upscale_preview_task(std::string source_path,
                                                                std::string output_path,
                                                                ImageProcessingSettings settings,
                                                                std::uint32_t width_px, std::uint32_t height_px,
                                                                std::string model, std::int32_t scale,
                                                                std::uint64_t generation, bool from_cache,
                                                                SharedFlag cancel);
  // Poll slot 2: applies the finished runs of the current generation of
  // rows that still exist; every finished slot goes.
  void apply_ai_upscale_completion();
  // A copy of the row's state, or the empty state.
  AiUpscalePreviewState ai_upscale_preview_state_for_row(const std::string& row_id) const;
  // Resizes the row's background hint masks to the image its preview now
  // shows; true when they changed (the hint revision then grows).
  bool resample_row_hint_masks(const std::string& row_id);

  // Preview sheets of RIP jobs (workspace/previews/rip_output_preview.cpp).
  // The item size of a wizard chart's request from its resolution (96 dpi
  // without one) and its one preview sheet; a chart that cannot be probed
  // keeps the request as it was and leaves a warning in the message ring.
  void fill_wizard_request_preview(const std::string& path, RuntimeRipJobRequest& request);
  // Lays the labels of every preview sheet on screen out again after the
  // sheet label settings changed.
  void refresh_sheet_label_overlay();

  // The linearization wizard's chart print (rip_jobs/wizard_print.cpp). Rips
  // the charts one at a time while the calling thread waits and reports
  // through `status` (may be empty); true when every chart was ripped. A
  // caller on another thread than the service's passes `on_owner_thread`,
  // which must run the work it is given on the service's thread and return
  // when it is done: every step that reads or changes the service goes
  // through it, the waiting does not.
  using OwnerThreadCall = std::function<void(const std::function<void()>& work)>;
  bool run_linearization_wizard_print(const std::vector<std::string>& charts, const RipSettings& settings,
                                      const JobSettings& job_settings, const std::string& suffix,
                                      const std::function<void(const std::string&)>& status,
                                      std::vector<std::string>& outputs, std::string& message, std::string& error,
                                      const OwnerThreadCall& on_owner_thread = {});
  // One single-image request per non-empty chart path, numbered from
  // next_row_number two apart, with colour management off; false with the
  // error at the first chart whose output cannot be prepared, or without charts.
  bool queue_wizard_rip_jobs(const std::vector<std::string>& charts, const RipSettings& settings,
                             const JobSettings& job_settings, const std::string& suffix,
                             std::vector<RuntimeRipJobRequest>& requests, std::string& error);

  // Row preview operations (row_preview_operations.cpp).
  std::pair<float, float> scale_row_size_by_processed_crop(const std::string& row_id, float width_in,
                                                           float height_in) const;
  // Asks for a new preview when the thumbnail is unusable and the metadata is valid.
  void ensure_row_preview(const qtui::PreparationRow& row);
  // Drops the row's processed crop and refreshes its size texts.
  void reset_processed_crop(const std::string& row_id);

  // Carries out one side-effect plan (main_command_executor.cpp).
  qtui::CommandResult execute_main_command(const ProductGuiSideEffectPlan& plan, const qtui::UiWindowContext& context);
  // Action 13: the effect command for the plan's target row and action text.
  qtui::CommandResult apply_preview_effect_command(const ProductGuiSideEffectPlan& plan,
                                                   const qtui::UiWindowContext& context);

  // The row operations the main command executor forwards; each builds its
  // whole result (workspace/previews/processed_crop.cpp, preview_export.cpp).
  qtui::CommandResult toggle_processed_crop(const std::string& row_id);
  qtui::CommandResult export_processed_preview_png(const std::string& row_id, const qtui::UiWindowContext& context);
  // The row's hint overlay on the item, in its thumbnail geometry.
  void apply_preview_crop_geometry(qtui::PreviewSheetItem& item);
  // The snapshot's poll of the nesting preview task.
  void apply_nesting_preview_completion();
  // The saved hot-folder runtime state read back at start, and the start-up
  // reconciliation of its intents with the rows (hotfolder/hotfolder_service_runtime.cpp).
  void restore_runtime_hotfolder_state();
  void reconcile_hotfolder_at_startup();
  // The per-refresh poll of the hot-folder inbox (hotfolder/hotfolder_poll.cpp).
  void poll_hotfolder();
  // Stops the watching service and takes its journal back, then saves the
  // runtime state.
  void stop_hotfolder_service();
  // Writes "hotfolder_history.json" from the recent-event list (deferred
  // while a save scope is open).
  void save_hotfolder_history();
  // Applies the runtime's hot-folder settings: stops the watching service
  // when hot folders are off or have no folder, else hands them to the
  // service, creating and starting it when there is none.
  void sync_hotfolder_service_runtime();
  // Writes "hotfolder_runtime_state.json" (deferred while a save scope is
  // open); a failed write leaves a warning in the message ring.
  void save_hotfolder_runtime_state();
  // Writes "hotfolder_state.json" from the runtime's journal copy (used while
  // no hot-folder service runs); false with a text when it was not written.
  bool save_hotfolder_state(std::string* error);
  // Finishes the hot-folder sources of rows that are about to be removed
  // (deleted or marked processed as the settings say); rows without a
  // hot-folder source are passed over.
  void finalize_runtime_hotfolder_sources_for_removed_rows(const std::set<std::string>& row_ids,
                                                           const std::string& reason);
  // The preparation rows backed by a hot-folder source, in list order.
  std::vector<HotFolderSourceBackedRow> collect_source_backed_rows();
  // A finished RIP job's print files join the recent RIP outputs (the newest
  // 40), then the runtime state is saved.
  void persist_hotfolder_state_after_rip(const std::vector<std::string>& output_paths, const std::string& job_text,
                                         bool output_path_changed);

  // Recomputes the row's crop of transparent margins.
  void processed_crop_for_row(const std::string& row_id);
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
  // The hot-folder settings come into force, and the state's copies of the
  // PDF page nesting and archive auto-RIP switches follow them.
  void apply_hotfolder_settings(HotFolderSettings settings);
  void set_ui_state_snapshot(UiStatePairs pairs);
  void clear_ui_state_snapshot();

  // The RIP output list (rip_jobs/rip_output_records.cpp): the records in
  // rip_outputs and their rows in runtime_state().ready_output_rows, each group
  // followed by its children. Ids are "ripout:" + next_row_number; children
  // made from a group's files are the group id + ":sheet:" + n.
  // Registers a finished job's print files: one standalone output, or a group
  // with one child per file. Empty when there is no file (nothing registered).
  // With `auto_send` the output is marked for the automatic send in the same
  // write of the state file that first lists it.
  std::string register_rip_output_group(const std::string& title, const std::vector<std::string>& output_paths,
                                        const std::vector<qtui::PreviewSheet>& preview_sheets,
                                        const std::string& state_text, bool sendable, bool save_to_folder,
                                        std::uint64_t order_index, bool auto_send = false);
  // One record and its row; the files are copied into the output's folder
  // with `copy_files` unless the output is saved to a folder.
  std::string register_rip_output_child(const std::string& title, const std::vector<std::string>& output_paths,
                                        const std::vector<qtui::PreviewSheet>& preview_sheets,
                                        const std::string& state_text, bool sendable, bool save_to_folder,
                                        const std::string& kind, const std::string& parent_id,
                                        std::int32_t child_count, std::uint64_t order_index, bool persist,
                                        bool copy_files);
  // Registers the sheets a printer-bound job finished before it failed or
  // was cancelled as an output like any other, its rows named by the job's
  // sheet numbers and saying which sheets were written; never sent
  // automatically. Empty when the job kept no sheet.
  std::string register_kept_sheets_output(const RuntimeRipJobCompletion& completion);
  // The detail text of an output's row: its sheet sizes, and for the output
  // of a job that ended early which sheets were written.
  std::string rip_output_row_detail(const RuntimeRipOutputRecord& record);
  // Places every child row after its group, making the children of a group
  // that lists several files and has none; true when the list or a group's
  // child ids changed (else the rows stay exactly as they were).
  bool rebuild_rip_output_rows();
  // Removes the outputs, a group's children with it, their records, rows and
  // folders (a folder that is a link loses the link only), rebuilds the groups
  // that lost children, fixes the selection and the preview, and saves the
  // state. Waits for running preview-store writes before deleting a folder.
  // True when a record or row went.
  bool remove_rip_outputs(const std::vector<std::string>& ids);
  // The summary title and the first sheet's facts the snapshot reads, from
  // the preview title and sheets.
  void refresh_ready_output_summary();
  // Stable sort of the rows by order index, 0 counting as the largest.
  void sort_rip_output_records();
  // Sendable = prepared for TCP with files; save to folder = sendable and the
  // output target is not TCP; rows mirror their records. True when a flag
  // changed (then the revision grows, and with `persist` the state is saved).
  bool refresh_rip_output_send_flags(bool persist);
  // The ids to deliver: each once, known records only, a child dropped when
  // its group is among them; order kept.
  std::vector<std::string> collect_rip_output_rows_for_send(const std::vector<std::string>& ids) const;
  // Drops the futures of finished preview-store writes, keeping the order.
  void prune_finished_preview_store_tasks();
  // Starts writing the output's preview store at once on its own thread.
  void schedule_runtime_rip_output_preview_store_materialize(const std::string& output_id,
                                                             std::vector<qtui::PreviewSheet> preview_sheets);
  // The state file "state.json" of the ready outputs folder
  // (rip_jobs/rip_output_state.cpp). Written atomically; a damaged file
  // gives the outputs before its fault and is kept as "state.json.bad" (or
  // "state.json.<n>.bad" beside an older one).
  void save_rip_outputs_state();
  void restore_rip_outputs_state();
  // After a damaged state file: every print file in an output folder that
  // no restored record holds becomes a "Ready" output of its own, its detail
  // saying why.
  void adopt_unheld_rip_output_files();
  // Start-up clean-up after a run that ended without its own: removes the
  // temporary files of atomic writes whose writer is gone (in the settings
  // folder, the ready outputs folder and its output folders), the output
  // folders of this program's naming that no restored record references and
  // the temporary print files no record holds; logs each removal.
  void remove_leftovers_of_earlier_runs();
  // The print files in the temporary TCP output folder that no record holds
  // (an earlier run's, or this run's at its end), each removed with a log
  // line; only while no other running program uses that folder.
  void remove_unheld_tcp_output_files(const char* when);
  // Says in the message log, the log file and a notice that a registration
  // could not keep these print files in its output's folder.
  void report_rip_output_copy_failures(const std::string& title, const std::vector<RipOutputCopyFailure>& failures);

  // Saving print files out of the list (rip_jobs/rip_output_saving.cpp);
  // false with the reason in `error`.
  bool save_selected_rip_output_file(const std::string& id, const std::string& path, std::string* error);
  bool save_rip_outputs_to_folder(const std::vector<std::string>& ids, const std::string& folder, std::string* error);

  // RIP requests from the selection (rip_jobs/rip_requests.cpp), the one
  // entry of "Send to RIP" and the hot folder's automatic RIP: one request
  // per row (the selection when `row_ids` is empty), all or nothing, handed
  // to the pre-RIP guard. Plain failures for an empty selection, a missing
  // row or source path; every other failure with a notice.
  qtui::CommandResult start_rip_for_selection(std::vector<std::string> row_ids, const qtui::UiWindowContext& context);
  // True when every source behind the row (a nest's files) is still the
  // imported one; else false with the guard's message and key.
  bool check_rip_request_sources(const qtui::PreparationRow& row, std::string& message, std::string& key);
  // Holds the requests while the update policy is checked in the background;
  // requests made while a check runs join its batch.
  void start_pre_rip_guard(std::vector<RuntimeRipJobRequest> requests, std::uintptr_t native_window);

  // Names and choices around finished outputs (rip_jobs/rip_output_names.cpp).
  // The path the save dialog proposes for one output, UTF-8.
  std::string suggested_rip_output_save_path(const std::string& id) const;
  // The output list's selection: the first id is the current output, whose
  // preview sheets the preview shows; a selection there clears the
  // preparation selection.
  qtui::CommandResult set_rip_output_selection(const std::vector<std::string>& output_ids);

  // The RIP queue (rip_jobs/rip_queue.cpp). Poll slot 4: takes the pending
  // guard's requests once its result is ready, and queues them unless a
  // mandatory update blocks the RIP or their output paths cannot be planned.
  void collect_pre_rip_guard_completion();
  // Holds the request's row, weighs the job and shows it "queued".
  void queue_rip_job(RuntimeRipJobRequest request);
  // Starts the oldest waiting jobs while fewer run than the planned limit
  // (at least 1), which the heaviest waiting or running load decides.
  void dispatch_rip_queue();
  // The row (a nest with its files) is held by a RIP job and leaves the selection.
  void mark_rip_job_rows(const std::string& row_id);
  qtui::QueueRow* find_queue_row(const std::string& id);
  // Every queue row with the id; true when one went.
  bool remove_queue_row(const std::string& id);
  // True when the row (every file of a nest) has valid metadata, probing a
  // file that has none yet; else false with the reason.
  bool validate_rip_source_metadata(const std::string& row_id, std::string& error);
  // 0 source fine or not source-backed, 1 no metadata, 2 the file is gone,
  // 3 it changed or cannot be probed; the reason names the row.
  std::int32_t check_rip_source_validity(const qtui::PreparationRow& row, std::string& reason) const;
  // The processed RIP source (rip_jobs/processed_rip_source.cpp). The file
  // a laid-out row is ripped from: the plain source with its page and crop,
  // the AI-upscaled output (crop mapped onto it), or, for a row with a
  // processed preview, write_processed_rip_source_png; `error` says why not.
  ResolvedRipSource prepare_processed_rip_source(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta);
  // The row's processed image, cropped and trimmed, written as a 300 dpi PNG
  // at processed_rip_source_path; a failed effect refuses with its text.
  ResolvedRipSource write_processed_rip_source_png(const std::string& row_id, const RuntimeFilePreviewMeta& meta);
  // "<processed-preview cache>/rip_sources/rip_source_<key>.png", the key
  // naming the row, its effects, the processed source, page, crop and size.
  std::string processed_rip_source_path(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta,
                                        const ProcessedSource& source) const;
  // The nest build of a row for its RIP, with at most 40 preview sheets.
  NestBuildResult build_nest_layout_for_rip(const qtui::PreparationRow& row);

  // Workers and their completions (rip_jobs/rip_completion.cpp).
  // Shows the job "running", makes its shared members and runs
  // run_runtime_rip_worker on a task of its own.
  void start_rip_worker_task(RuntimeRipJobRequest request);
  // Poll slot 5: relays the progress of every running job and applies each
  // finished one, then dispatches the queue.
  void apply_rip_completion();
  // Cancelling (rip_jobs/rip_cancel.cpp). Waiting jobs go at once; running
  // ones are asked to stop (rip_jobs().cancel_all() only asks).
  qtui::CommandResult cancel_active_rip();
  // The sends of the selected outputs when any could be cancelled; else the
  // selected waiting and running jobs.
  qtui::CommandResult cancel_selected_rip_jobs(const std::vector<std::string>& ids);

  // RIP output preparation (rip_jobs/rip_output_preparation.cpp).
  // Makes the output paths of the jobs that save to a folder unique; false
  // with `error` at the first job without a path (earlier jobs unchanged).
  bool plan_rip_output_paths(std::vector<RuntimeRipJobRequest>& jobs, std::string& error);
  // Points every placement whose row has valid metadata at the row's RIP source.
  bool resolve_rip_layout_source(std::vector<NestingSheet>& sheets, std::string& error);
  // The managed import cache prune after archives completed (temporary
  // folders from 60 s old); a message only when something was removed.
  void report_archive_completed_prune(const std::set<std::string>& keep, const std::set<std::string>& completed,
                                      const std::string& label);
  // Nests and the preview sheets of the focused row (workspace/add_to_nest.cpp,
  // workspace/nest_previews.cpp, workspace/single_file_preview.cpp).
  // A file or nest-file row moves into the nest of `nest_key` (a new nest
  // numbered from next_row_number when empty), keeping its file id; the nest
  // becomes the selection. `announce` gives the status line and message.
  qtui::CommandResult add_to_nest(const std::string& row_id, const std::string& nest_key, bool announce);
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

  // The runtime's side of the hot-folder source lifecycle
  // (hotfolder/hotfolder_source_lifecycle.cpp).
  enum class HotFolderSourceAction { delete_source, mark_processed };
  // The rows that waiting and running RIP jobs were made from; a nest stands
  // for its nest files, a job whose row is gone for nothing.
  std::set<std::string> active_rip_row_ids() const;
  // File removals whose row no RIP job uses, and every archive removal, are
  // checked again: a source that is back keeps its rows, any other verdict
  // removes them (without finishing their sources). Then the runtime state is saved.
  void apply_deferred_hotfolder_source_removals();
  // Deletes the source or records it as processed, reports the outcome in
  // the message ring and, on success, counts it and saves the runtime state.
  // A file replaced by another version since is left alone and not counted.
  bool finalize_hotfolder_ready_file(const HotFolderReadyFile& file, HotFolderSourceAction action,
                                     const std::string& reason);
  // Stamps a non-positive time with now, keeps the event among the recent
  // ones, saves the history and makes a message the last history entry.
  void record_hotfolder_event(HotFolderEvent event);

  // The hot-folder runtime (hotfolder/): the service's start and stop, the
  // start-up restore and reconcile, the poll that imports ready files and
  // queues automatic RIP jobs, and the dialog's operations. UI thread only.
  // The store's snapshot now, with the service's status when one runs.
  HotFolderRuntimeState current_hotfolder_runtime_state() const;
  // The rows a ready file added, in list order; none for a source already in
  // the list (counted as a duplicate) or an import that added nothing.
  std::vector<std::string> import_hotfolder_ready_file(const HotFolderReadyFile& file);
  bool is_hotfolder_source_loaded(const HotFolderReadyFile& file) const;
  std::set<std::string> collect_preparation_row_ids() const;
  std::vector<std::string> rows_added_since(const std::set<std::string>& before) const;
  // New nests and file rows, else the nests that new nest files joined.
  std::vector<std::string> select_hotfolder_rip_targets(const std::vector<std::string>& new_ids) const;
  SourceIdentitySnapshot source_identity_for_row(const qtui::PreparationRow& row) const;
  // False for an empty id, a key already pending, or a full backlog.
  bool enqueue_hotfolder_intent(HotFolderPendingIntent intent, const std::string& label);
  // Hands the pending intents to start_rip_for_selection while no RIP runs,
  // no pre-RIP step is pending and the service is not paused.
  void queue_hotfolder_auto_rip();
  // Archive fingerprints of source-backed rows outside `excluded`.
  std::set<std::string> collect_managed_import_dirs(const std::set<std::string>& excluded);
  // A vanished source: its rows go now, or wait while their RIP job runs.
  void defer_hotfolder_source_removal(const HotFolderMissingSource& missing);
  // The operator actions and the dialog's door are in hotfolder/hotfolder_operations.h.

  // The settings in force: the RIP and hot-folder settings, what is taken
  // from them, the note of defaults nobody chose (the output "File", beside
  // the artwork, until the operator's settings are applied) and the broken
  // settings files already told of, once per load (settings_in_force.h).
  SettingsInForce& settings() { return settings_; }
  const SettingsInForce& settings() const { return settings_; }
  // Why the hot folder rips nothing by itself now (empty: it may): without
  // the one-program guard, or on settings nobody chose. Arriving files are
  // still added to the list.
  std::string hotfolder_auto_rip_hold() const;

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

  // True when the job's queue row changed; logs at most once per 5 % step
  // and per new status text.
  bool relay_rip_job_progress(ActiveRipJob& job);
  void apply_rip_job_completion(RuntimeRipJobCompletion completion);
  // The sheets a failed or cancelled job finished: a printer-bound job's
  // become an output of the RIP output list; the log names them either way.
  void keep_sheets_of_ended_job(const RuntimeRipJobCompletion& completion);
  void apply_startup_settings();
  void restore_hotfolder_history();
  void stop_preview_workers();
  void teardown_previews();
};

}  // namespace qor::gui::runtime
