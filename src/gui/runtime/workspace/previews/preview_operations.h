#pragma once

// The runtime service's previews of rows: the preview sheets rebuilt for the
// selection (one file, a nest, a file in several copies), the file-preview
// queue of thumbnails and metadata, the detail previews and cached images,
// the nest build requests and crops of rows, and what finished previews
// change in the rows and on the sheets. UI thread only. The nesting
// preview's scheduling is in nesting_preview_operations.h.

#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/workspace/workspace_task_records.h"
#include "nesting/nesting_records.h"
#include "nesting/vector/nest_build.h"
#include "nesting/vector/preview_image.h"
#include "settings/rip_settings.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qor::gui::runtime {

class RuntimeAreas;
class WorkspacePreviews;

// Rebuilds the preview sheets for the current preparation selection: at
// once, as a scheduled nesting preview, or deferred until the rows'
// metadata is in; every path rewrites the preview title
// (workspace/previews/nesting_preview.cpp).
void rebuild_preview_from_selection(RuntimeAreas& areas);
// The previews' answer, once per poll, to rows that left the list
// (`removed`) and to RIP jobs that ended (`ripped`, their rows): the
// detail and processed images go whole (kept by preview key); a preview shown
// or built for a row that went, or one a RIP printed, is rebuilt from the
// selection, unless a selected RIP output is what it shows, which stays
// while a build for a row that went stops (workspace/previews/preview_answers.cpp).
void answer_rows_gone(RuntimeAreas& areas, const std::set<std::string>& removed,
                      const std::set<std::string>& ripped);
// After settings were loaded or saved, the cached copies that previews and
// later commands read, in this order: the settings in force (with the
// image processing, default nest mode and preview background taken from
// them), then the state's default nest mode, output target, display units
// and automatic-send switch (workspace/preview_effect_defaults.cpp).
void apply_settings_to_preview_defaults(RuntimeAreas& areas, const RipSettings& saved);
// Resets the row's derived previews when a preview feature refuses its
// file: out of the effect sets, its AI-upscaled preview off (a running
// upscale asked to stop) and its processed crops gone
// (workspace/previews/ai_upscale_preview.cpp).
void drop_preview_caches_for_source(RuntimeAreas& areas, const std::string& row_id);

// Nest build requests and crops of rows (workspace/previews/).
// The row's nest build: a nest's files in list order, or the one source of
// a file printed in several copies (not while it is edited copy by copy);
// any other row gives no sources. Rasters only with the flag.
RowNestBuildRequest make_row_nest_build_request(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                                bool include_rasters, std::uint64_t max_preview_sheets);
NestSource make_nest_source_for_row(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                    bool include_rasters, bool vector);
// The row's visible rectangle on an image of width x height: its processed
// crop, else the metadata's active crop, placed on that size; the whole
// image without either, empty for a zero size.
CropRect fit_crop_to_target(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                            std::uint32_t width, std::uint32_t height, const RuntimeFilePreviewMeta* meta);

// The preview sheets of the focused row (workspace/nest_previews.cpp,
// workspace/single_file_preview.cpp, workspace/previews/processed_crop.cpp).
// The nest preview: at most 8 sheets from a synchronous nest build, with
// the nest's copies text; a failure keeps the sheets and sets the message.
void build_nest_preview(RuntimeAreas& areas, const qtui::PreparationRow& row);
// The same for a file row printed in several copies.
void build_file_copy_preview(RuntimeAreas& areas, const qtui::PreparationRow& row);
// Appends the one sheet of a file or nest-file row; nothing without a size.
void build_single_file_preview(RuntimeAreas& areas, const qtui::PreparationRow& row);
// "N file(s)" and " | " + the sheet summary into the nest row's copies
// text, when the layout has a sheet.
void update_nest_info_text(RuntimeAreas& areas, const std::string& nest_id, const NestBuildResult& result);
// The row's AI-upscaled preview when it is finished, else its finished
// detail preview, else an empty image.
qtui::PreviewImage cached_row_preview_image(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                            const RuntimeFilePreviewMeta& meta);
// A copy of a finished, valid cached image; else an empty image.
qtui::PreviewImage find_cached_preview(const RuntimeAreas& areas, const std::string& key);
// The row's hint overlay on the item, in its thumbnail geometry.
void apply_preview_crop_geometry(RuntimeAreas& areas, qtui::PreviewSheetItem& item);

// Preview sheets of RIP jobs (workspace/previews/rip_output_preview.cpp).
// Lays the labels of every preview sheet on screen out again after the
// sheet label settings changed.
void refresh_sheet_label_overlay(RuntimeAreas& areas);

// Finished previews on the rows and sheets (preview_effects.cpp,
// workspace/row_file_meta.cpp, row_preview_operations.cpp).
// Copies the row's preview image into the sheet items that show it; true
// when at least one item changed.
bool apply_preview_thumbnail(RuntimeAreas& areas, const qtui::PreparationRow& row);
// For a row that needs a nesting preview: its thumbnail, or those of a nest's files.
void apply_row_thumbnails_to_preview(RuntimeAreas& areas, const std::string& row_id);
// Applies a finished file preview to its row; true when the row changed.
bool update_row_size_text(RuntimeAreas& areas, const std::string& row_id,
                          RuntimeFilePreviewCompletion completion);
// Page, crop flag, size, oversize and DPI texts of a row from valid
// metadata (stored for the row before, so its DPI reads the new values).
void apply_file_preview_meta(RuntimeAreas& areas, qtui::PreparationRow& row,
                             const RuntimeFilePreviewMeta& meta, bool update_size_text);
// Asks for a new preview when the thumbnail is unusable and the metadata is valid.
void ensure_row_preview(RuntimeAreas& areas, const qtui::PreparationRow& row);

// The file-preview queue (workspace/previews/file_preview_queue.cpp). A
// thumbnail or metadata request of a file or nest-file row with a source
// path; nothing while the row has one queued or running.
void enqueue_file_preview(RuntimeAreas& areas, const qtui::PreparationRow& row, bool thumbnail);
// A request for the row waits in the queue (running tasks do not count).
bool is_file_preview_queued(const WorkspacePreviews& previews, const qtui::PreparationRow& row);
// Starts queued requests of rows that still exist while fewer tasks than
// the limit run.
void drain_runtime_file_preview_queue(RuntimeAreas& areas);
// Poll slot 9: finished tasks reach their rows, in row-id order; a metadata
// change refreshes the nests and re-checks the deferred nesting preview.
void apply_file_preview_completions(RuntimeAreas& areas);
// The thumbnails a row's nesting preview needs: a nest's files without one
// whose metadata is valid, or the file row itself.
void request_row_preview(RuntimeAreas& areas, const qtui::PreparationRow& row);
// The rows the window's list shows now (the window reports them as they
// come into view): each file row among them with its metadata and no
// thumbnail gets one, now or when its metadata arrives, however long the
// list is; a file the reader refused is not asked again.
void request_row_thumbnails(RuntimeAreas& areas, const std::vector<std::string>& row_ids);
// Probes every file row again and applies the valid results, keeping the
// identity each row recorded first.
void refresh_all_row_metadata(RuntimeAreas& areas);

// Detail previews (workspace/previews/detail_previews.cpp).
// The row id, source path, page, source key and the three decode limits, one
// a line; it reads nothing of the service.
std::string preview_cache_key(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta);
// The cached detail preview, or an empty image while the row's one task
// (started here when none runs) decodes it.
qtui::PreviewImage detail_preview_for_row(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                          const RuntimeFilePreviewMeta& meta);
// Poll slot 10: valid results of rows that still exist go into the cache,
// and a stored one rebuilds the preview once.
void apply_detail_preview_completions(RuntimeAreas& areas);

}  // namespace qor::gui::runtime
