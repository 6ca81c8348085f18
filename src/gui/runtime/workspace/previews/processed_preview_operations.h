#pragma once

// The runtime service's processed previews of rows: the background hints
// painted on them, the previews with the row's effects applied, their keys
// and caches in memory and on disk, the AI-upscaled preview of file rows and
// the processed crop of transparent margins. UI thread only, but for
// run_ai_upscale_preview_task, which touches no service state.

#include "gui/runtime/command_result.h"
#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/ui_window_context.h"
#include "gui/runtime/workspace/preview_effect_commands.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "gui/runtime/workspace/workspace_task_records.h"
#include "nesting/vector/preview_image.h"
#include "settings/image_processing_settings.h"

#include <cstdint>
#include <string>
#include <utility>

namespace qor::gui::runtime {

class RuntimeAreas;

// Background hints (background_hint_commands.cpp): the payload is the text
// after "add_background_hint:" or "add_background_hint_batch:". False, with
// nothing changed, when the row, its hint canvas or the hint is refused.
bool add_background_hint(RuntimeAreas& areas, const std::string& row_id, const std::string& payload);
bool add_background_hint_batch(RuntimeAreas& areas, const std::string& row_id, const std::string& payload);
// The processed preview with the row's keep and remove hints applied, from
// a cache of at most 65 images and 1 GiB of pixels.
qtui::PreviewImage apply_background_hints_preview(RuntimeAreas& areas, const std::string& row_id,
                                                  const qtui::PreviewImage& source, const qtui::PreviewImage& processed,
                                                  const std::string& variant_key);

// Processed previews, their keys and the hint canvas (workspace/previews/).
// True when the row exists, its metadata is valid without extra channels
// and it is in the background, knockout or halftone set.
bool processed_preview_ready(const RuntimeAreas& areas, const std::string& row_id);
// The application's auto crop, else the row's own processed-crop flag.
bool processed_crop_wanted(const RuntimeAreas& areas, const std::string& row_id);
// The effect signature: the effects on, the single-file flag, the row's
// normalised settings (floats to thousandths), with `include_hints` its
// hint mask, the model and device texts and the AI-upscale state.
std::uint64_t find_processed_preview_cache(const RuntimeAreas& areas, const std::string& row_id,
                                           bool include_hints);
// The lines naming the input of the row's processing: the AI-upscale
// state when the row has one, then (unless the upscaled output is ready)
// the plain source lines of write_processed_preview_cache_key.
std::string processed_preview_state_text(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                         const RuntimeFilePreviewMeta& meta);
// The disk cache file of the row's current processed preview; empty when
// none applies or the input file cannot be examined.
std::string processed_preview_cache_file(const RuntimeAreas& areas, const std::string& row_id,
                                         const RuntimeFilePreviewMeta& meta, bool include_hints);
// The key of the row's processed preview in memory: its detail key, the
// processing-input text and the effect signature.
std::string processed_preview_cache_key(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                        const RuntimeFilePreviewMeta& meta, bool include_hints);
// The image the preview canvas shows for the row: the processed preview
// (with the row's hints painted in) from memory or disk, else the plain
// preview while a task computes it.
qtui::PreviewImage processed_detail_preview_for_row(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                                    const RuntimeFilePreviewMeta& meta);
// The processed preview when memory or disk already holds it, else
// `fallback`; never starts a task.
qtui::PreviewImage build_effect_preview_image(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                              const RuntimeFilePreviewMeta& meta, const qtui::PreviewImage& fallback);
// The processed image at print resolution for the export and the
// processed RIP source; with `crop` cut to the row's visible rectangle
// and trimmed of transparent margins.
ProcessedImage processed_preview_image(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                       const RuntimeFilePreviewMeta& meta, bool crop);
// The processed crop (workspace/previews/processed_crop.cpp): the image
// measured for a row with a processed preview, with its hints painted in;
// empty while none is in memory (no task is started).
qtui::PreviewImage processed_crop_source_image(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                               const RuntimeFilePreviewMeta& meta);
// Measures the crop again for every row that shows a processed preview.
void refresh_processed_crop_flags(RuntimeAreas& areas);
// The completion poll of the processed-preview tasks: a result whose
// effects all worked goes into memory and the disk cache; then the crops
// of the rows that got one and one rebuild of the preview.
void refresh_processed_crops(RuntimeAreas& areas);
ProcessedSource processed_source_for_row(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                         const RuntimeFilePreviewMeta& meta);
// The row's thumbnail, with its effects applied when processed_preview_ready.
qtui::PreviewImage row_preview_image(RuntimeAreas& areas, const qtui::PreparationRow& row);
// The image hints are painted on: the AI-upscaled preview, else the detail
// preview (for valid metadata), else the thumbnail; with the part of it
// the preview shows.
HintCanvas apply_background_hints_to_preview(RuntimeAreas& areas, const qtui::PreparationRow& row);

// The AI-upscaled preview of file rows (workspace/previews/ai_upscale_preview.cpp).
// The row action: turns the preview off (cancelling a running upscale),
// or on from the upscale cache or by starting the upscaler on a task.
qtui::CommandResult toggle_ai_upscale_preview_for_row(RuntimeAreas& areas, const std::string& row_id,
                                                      const qtui::UiWindowContext& context);
// The body of one run, on a pool thread at the priority it was started
// with (the upscaler is a child process); called on the UI thread for a
// cache hit, with `from_cache` and no cancel flag. Never throws.
RuntimeAiUpscaleCompletion run_ai_upscale_preview_task(std::string source_path, std::string output_path,
                                                       ImageProcessingSettings settings, std::uint32_t width_px,
                                                       std::uint32_t height_px, std::string model, std::int32_t scale,
                                                       std::uint64_t generation, bool from_cache, SharedFlag cancel);
// Poll slot 2: applies the finished runs of the current generation of
// rows that still exist; every finished slot goes.
void apply_ai_upscale_completion(RuntimeAreas& areas);
// A copy of the row's state, or the empty state.
AiUpscalePreviewState ai_upscale_preview_state_for_row(const RuntimeAreas& areas,
                                                       const std::string& row_id);
// Resizes the row's background hint masks to the image its preview now
// shows; true when they changed (the hint revision then grows).
bool resample_row_hint_masks(RuntimeAreas& areas, const std::string& row_id);

// The processed crop of a row's size (row_preview_operations.cpp,
// workspace/row_geometry.cpp, workspace/previews/processed_crop.cpp).
// The size scaled to the part of the image the row's processed crop keeps.
std::pair<float, float> scale_row_size_by_processed_crop(const RuntimeAreas& areas,
                                                         const std::string& row_id, float width_in, float height_in);
// Drops the row's processed crop and refreshes its size texts.
void reset_processed_crop(RuntimeAreas& areas, const std::string& row_id);
// Recomputes the row's crop of transparent margins.
void processed_crop_for_row(RuntimeAreas& areas, const std::string& row_id);
// The crop of transparent margins measured for the row, or null.
const ProcessedCropRecord* find_row_processed_crop(const RuntimeAreas& areas,
                                                   const qtui::PreparationRow& row);

// The row operations the main command executor forwards; each builds its
// whole result (workspace/previews/processed_crop.cpp, preview_export.cpp).
qtui::CommandResult toggle_processed_crop(RuntimeAreas& areas, const std::string& row_id);
qtui::CommandResult export_processed_preview_png(RuntimeAreas& areas, const std::string& row_id,
                                                 const qtui::UiWindowContext& context);

}  // namespace qor::gui::runtime
