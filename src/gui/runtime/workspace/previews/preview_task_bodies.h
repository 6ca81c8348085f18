#pragma once

// The bodies of the workspace's preview tasks, which its task launcher
// (preview_task_launcher.h) starts. Each runs on a pool thread at background
// priority (restored on every exit), takes its request by value and hands
// its completion back by value. Decodes, probes, the processed preview and
// the nest build are called directly.

#include "gui/runtime/workspace/previews/processed_previews.h"
#include "gui/runtime/workspace/workspace_task_records.h"
#include "platform/thread_priority.h"

#include <cstdint>
#include <string>

namespace qor::gui::runtime {

// The limits a preview decode scales down to.
struct PreviewDecodePreset {
  std::uint32_t shorter_edge_px = 0;
  std::uint64_t pixel_budget = 0;
  std::uint32_t longer_edge_px = 0;
  const char* label = "";
};
inline constexpr PreviewDecodePreset kThumbnailDecodePreset{512, 2'000'000, 2048, "thumbnail"};
inline constexpr PreviewDecodePreset kDetailDecodePreset{4096, 64'000'000, 16384, "detail preview"};

// One page of `path` decoded within the preset's limits (decode_preview_raster).
RuntimeThumbnailPreview decode_with_preset(const std::string& path, std::uint32_t page,
                                           const PreviewDecodePreset& preset);

// A thumbnail (then one window refresh 75 ms later) or the metadata probe
// under `settings` (then a redraw at once).
RuntimeFilePreviewCompletion run_file_preview_task(FilePreviewRequest request, ImageProcessingSettings settings,
                                                   const ThreadPriorityApi& priority = system_thread_priority_api());

RuntimeThumbnailPreview run_detail_preview_task(std::string source_path, std::uint32_t page,
                                                const ThreadPriorityApi& priority = system_thread_priority_api());

// The processed preview (apply_transparency_effect_async), then one window
// refresh 75 ms later.
TransparencyEffectResult run_processed_preview_task(TransparencyEffectJob job,
                                                    const ThreadPriorityApi& priority = system_thread_priority_api());

// The nesting preview: the row's nest build (build_nest_for_request, with the
// hook), answered with the generation, row id and title it was started for;
// then one window refresh 75 ms later.
RuntimeNestingPreviewCompletion run_nesting_preview_task(std::uint64_t generation, RowNestBuildRequest build,
                                                         const NestBuildHook& hook = {},
                                                         const ThreadPriorityApi& priority = system_thread_priority_api());

}  // namespace qor::gui::runtime
