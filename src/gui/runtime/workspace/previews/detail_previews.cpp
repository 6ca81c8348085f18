// Detail previews: the large image of one file that the preview canvas
// shows, decoded by a background task of its own per row and kept in the
// detail cache under a key of the row, its source and the decode limits.

#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/workspace/previews/preview_cache_keys.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/preview_task_bodies.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"

#include <exception>
#include <utility>

namespace qor::gui::runtime {
namespace {

const std::string& detail_source_path(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta) {
  return meta.path.empty() ? row.thumbnail_path : meta.path;
}

}  // namespace

std::string preview_cache_key(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta) {
  const std::string& path = detail_source_path(row, meta);
  return row.id + "\n" + path + "\n" + std::to_string(meta.page) + "\n" + make_source_cache_key(path) + "\n" +
         std::to_string(kDetailDecodePreset.shorter_edge_px) + "\n" +
         std::to_string(kDetailDecodePreset.pixel_budget) + "\n" +
         std::to_string(kDetailDecodePreset.longer_edge_px);
}

qtui::PreviewImage detail_preview_for_row(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                          const RuntimeFilePreviewMeta& meta) {
  std::string key = preview_cache_key(row, meta);
  if (const qtui::PreviewImage* cached = areas.workspace().images().detail().find(key);
      cached != nullptr && qtui::preview_image_is_valid(*cached)) {
    return *cached;
  }
  if (!areas.workspace().detail_decodes().requested(row.id)) {
    DetailPreviewTaskSlot slot;
    slot.cache_key = std::move(key);
    slot.row_id = row.id;
    slot.source_path = detail_source_path(row, meta);
    slot.page = meta.page;
    slot.result = launch_preview_task<RuntimeThumbnailPreview>(
        areas.workspace().task_launcher(),
        [path = slot.source_path, page = slot.page] {
          return run_detail_preview_task(path, page);
        },
        slot.runner);
    areas.workspace().detail_decodes().start(std::move(slot));
  }
  return {};
}

void apply_detail_preview_completions(RuntimeAreas& areas) {
  bool stored = false;
  for (DetailPreviewTaskSlot& slot : areas.workspace().detail_decodes().take_finished()) {
    RuntimeThumbnailPreview preview;
    try {
      preview = slot.result.get();
    } catch (const std::exception&) {
      // A task that never ran is dropped like a failed decode.
    }
    // A failed decode is dropped; the next request for the row starts a new task.
    if (preview.ok && qtui::preview_image_is_valid(preview.image) &&
        find_preparation_row(areas, slot.row_id) != nullptr) {
      areas.workspace().images().detail().store(slot.cache_key, std::move(preview.image));
      stored = true;
    }
  }
  if (stored) rebuild_preview_from_selection(areas);
}

}  // namespace qor::gui::runtime
