/*
 * Does the work of the background preview tasks: decodes, metadata probes, processed previews and
 * nest builds. Each body lowers the thread priority for the heavy part and returns a result built
 * from its own copy of the request. Where a body wakes the window, it does so after the work and
 * with the priority restored, but before it returns, so the refresh prompts the poll and does not
 * carry the result.
 */
#include "gui/runtime/workspace/previews/preview_task_bodies.h"

#include "gui/runtime/main_window_link.h"
#include "gui/runtime/workspace/previews/metadata_probe.h"
#include "gui/runtime/workspace/previews/nest_build_requests.h"
#include "gui/runtime/workspace/previews/preview_decode.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace qor::gui::runtime {

namespace {

constexpr int kPreviewRefreshDelayMs = 75;

}  // namespace

RuntimeThumbnailPreview decode_with_preset(const std::string& path, std::uint32_t page,
                                           const PreviewDecodePreset& preset) {
  // Clamped before the cast, since an unsigned budget above INT64_MAX would turn negative.
  const auto budget = static_cast<std::int64_t>(std::min<std::uint64_t>(preset.pixel_budget, INT64_MAX));
  return decode_preview_raster(path, page, preset.shorter_edge_px, budget, preset.longer_edge_px, preset.label);
}

RuntimeFilePreviewCompletion run_file_preview_task(FilePreviewRequest request, ImageProcessingSettings settings,
                                                   const ThreadPriorityApi& priority) {
  RuntimeFilePreviewCompletion completion;
  completion.is_thumbnail = request.is_thumbnail;
  {
    const ScopedBackgroundThreadPriority lowered(priority);
    if (request.is_thumbnail) {
      completion.thumbnail = decode_with_preset(request.source_path, request.page, kThumbnailDecodePreset);
    } else {
      completion.meta = probe_preview_metadata(request.source_path, request.page, settings);
    }
  }
  // Thumbnails finishing together merge into one refresh; metadata changes
  // the rows' texts at once.
  if (request.is_thumbnail) {
    (void)qtui::request_main_window_refresh(kPreviewRefreshDelayMs);
  } else {
    qtui::notify_main_window_changed();
  }
  return completion;
}

RuntimeThumbnailPreview run_detail_preview_task(std::string source_path, std::uint32_t page,
                                                const ThreadPriorityApi& priority) {
  // Held until the decode returns. This body requests no window refresh;
  // apply_detail_preview_completions collects the result on a poll.
  const ScopedBackgroundThreadPriority lowered(priority);
  return decode_with_preset(source_path, page, kDetailDecodePreset);
}

TransparencyEffectResult run_processed_preview_task(TransparencyEffectJob job, const ThreadPriorityApi& priority) {
  TransparencyEffectResult result;
  {
    const ScopedBackgroundThreadPriority lowered(priority);
    result = apply_transparency_effect_async(job);
  }
  (void)qtui::request_main_window_refresh(kPreviewRefreshDelayMs);
  return result;
}

RuntimeNestingPreviewCompletion run_nesting_preview_task(std::uint64_t generation, RowNestBuildRequest build,
                                                         const NestBuildHook& hook, const ThreadPriorityApi& priority) {
  RuntimeNestingPreviewCompletion completion;
  // Handed back unchanged, so the receiver can tell which start this answer belongs to.
  completion.generation = generation;
  // Id and title are copied first, because the request is moved into the build below and its
  // strings cannot be relied on afterwards.
  completion.row_id = build.row_id;
  completion.row_title = build.row_title;
  {
    const ScopedBackgroundThreadPriority lowered(priority);
    completion.result = build_nest_for_request(std::move(build), hook);
  }
  // The poll that applies the result runs with the next window refresh.
  (void)qtui::request_main_window_refresh(kPreviewRefreshDelayMs);
  return completion;
}

}  // namespace qor::gui::runtime
