// The file-preview queue: thumbnail and metadata requests of file rows wait
// in one FIFO, at most 2, 3 or 4 run at once, and the snapshot poll applies
// what finished to the rows. Everything here runs on the UI thread; the
// tasks get copies of what they need and share only their futures.

#include "core/file_paths.h"
#include "gui/runtime/main_window_link.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/file_previews.h"
#include "gui/runtime/workspace/previews/metadata_probe.h"
#include "gui/runtime/workspace/previews/metadata_probe_cache.h"
#include "gui/runtime/workspace/previews/nesting_preview_operations.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/preview_task_bodies.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string_view>
#include <utility>

namespace qor::gui::runtime {
namespace {

constexpr std::size_t kCongestedQueue = FilePreviewTasks::kCongestedQueue;
// Lists this short get their thumbnails as soon as the metadata is in.
constexpr std::size_t kEagerThumbnailRows = 25;
// Completions one snapshot poll applies at most, so that a poll stays short.
constexpr std::size_t kCompletionsPerPoll = 16;

const char* kind_text(bool thumbnail) { return thumbnail ? "thumbnail" : "metadata"; }

std::int64_t whole_ms(SteadyTime from, SteadyTime to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

bool shows_row_id(const std::string& id, const std::string& row_id) {
  return id == row_id || (id.size() > row_id.size() && id.compare(0, row_id.size(), row_id) == 0 &&
                          id[row_id.size()] == '#');
}

}  // namespace

std::size_t file_preview_task_limit(unsigned hardware_threads) {
  if (hardware_threads >= 12) return 4;
  if (hardware_threads >= 6) return 3;
  return 2;
}

bool preview_item_matches_row(const qtui::PreviewSheetItem& item, const qtui::PreparationRow& row) {
  if (!item.source_id.empty() && shows_row_id(item.source_id, row.id)) return true;
  if (shows_row_id(item.id, row.id)) return true;
  return !row.thumbnail_path.empty() && item.image_path == row.thumbnail_path &&
         static_cast<std::int64_t>(row.page_index) == item.page_index;
}

bool is_file_preview_queued(const WorkspacePreviews& previews, const qtui::PreparationRow& row) {
  return previews.file_previews().queue().contains(row.id);
}

void enqueue_file_preview(RuntimeAreas& areas, const qtui::PreparationRow& row, bool thumbnail) {
  if (!row.is_file_backed() || row.thumbnail_path.empty()) return;
  // One request per row, queued or running; one of the other kind is dropped.
  FilePreviewTasks& previews = areas.workspace().file_previews();
  if (previews.requested(row.id)) return;
  if (previews.push({row.id, row.thumbnail_path, row.page_index, thumbnail, areas.workspace().now()})) {
    append_runtime_trace_line("event=preview_queue_depth pending=" + std::to_string(previews.queue().size()) +
                              " active=" + std::to_string(previews.running().size()) +
                              " kind=" + kind_text(thumbnail));
  }
  drain_runtime_file_preview_queue(areas);
}

void drain_runtime_file_preview_queue(RuntimeAreas& areas) {
  const std::size_t limit = file_preview_task_limit(areas.workspace().hardware_threads());
  FilePreviewTasks& previews = areas.workspace().file_previews();
  while (std::optional<FilePreviewRequest> next = previews.take_next(limit)) {
    FilePreviewRequest request = std::move(*next);
    if (find_preparation_row(areas, request.row_id) == nullptr) continue;  // the row went while it waited

    const SteadyTime now = areas.workspace().now();
    const std::int64_t wait_ms = whole_ms(request.queued_at, now);
    if (wait_ms > 99 || previews.queue().size() > kCongestedQueue) {
      append_runtime_trace_line("event=preview_task_start kind=" + std::string(kind_text(request.is_thumbnail)) +
                                " wait_ms=" + std::to_string(wait_ms) +
                                " pending=" + std::to_string(previews.queue().size()) +
                                " active=" + std::to_string(previews.running().size() + 1) +
                                " limit=" + std::to_string(limit) + " file=" + file_name_utf8(request.source_path));
    }

    FilePreviewTaskSlot slot;
    slot.row_id = request.row_id;
    slot.source_path = request.source_path;
    slot.page = request.page;
    slot.is_thumbnail = request.is_thumbnail;
    slot.queued_at = request.queued_at;
    slot.started_at = now;
    slot.result = launch_preview_task<RuntimeFilePreviewCompletion>(
        areas.workspace().task_launcher(),
        [request, settings = areas.settings().image_processing()] {
          return run_file_preview_task(request, settings);
        },
        slot.runner);
    previews.start(std::move(slot));
  }
}

void apply_file_preview_completions(RuntimeAreas& areas) {
  bool metadata_changed = false;
  bool applied = false;
  std::size_t taken_this_poll = 0;
  FilePreviewTasks& previews = areas.workspace().file_previews();
  // Tasks finishing while this loop runs would keep it going for as long as
  // the queue lasts; the rest waits for the next poll, asked for now.
  while (previews.has_finished()) {
    if (taken_this_poll == kCompletionsPerPoll) {
      (void)qtui::request_main_window_refresh(1);
      break;
    }
    ++taken_this_poll;
    std::optional<FilePreviewTaskSlot> finished = previews.take_finished();
    FilePreviewTaskSlot& slot = *finished;
    const std::string row_id = slot.row_id;
    const bool thumbnail = slot.is_thumbnail;
    const std::string path = slot.source_path;
    const SteadyTime now = areas.workspace().now();
    const std::int64_t worker_ms = whole_ms(slot.started_at, now);
    const std::int64_t total_ms = whole_ms(slot.queued_at, now);
    RuntimeFilePreviewCompletion completion;
    completion.is_thumbnail = thumbnail;
    try {
      completion = slot.result.get();
    } catch (const std::exception&) {
      // A task that never ran (its launcher dropped it) leaves the defaults.
    }
    if (!thumbnail && completion.meta.valid) {
      areas.metadata_probe_cache().store(
          metadata_probe_cache_key(path, slot.page, areas.settings().image_processing()), completion.meta);
    }
    const bool taken = update_row_size_text(areas, row_id, std::move(completion));
    if (taken) {
      applied = true;
      if (!thumbnail) {
        metadata_changed = true;
      } else if (const qtui::PreparationRow* row = find_preparation_row(areas, row_id); row != nullptr) {
        apply_preview_thumbnail(areas, *row);
      }
    }
    if (worker_ms > 74 || total_ms >= 250) {
      append_runtime_trace_line("event=preview_task_done kind=" + std::string(kind_text(thumbnail)) +
                                " worker_ms=" + std::to_string(worker_ms) + " total_ms=" + std::to_string(total_ms) +
                                " pending=" + std::to_string(previews.queue().size()) +
                                " active=" + std::to_string(previews.running().size()) + " limit=" +
                                std::to_string(file_preview_task_limit(areas.workspace().hardware_threads())) +
                                " file=" + file_name_utf8(path));
    }
    if (!thumbnail) {
      const qtui::PreparationRow* row = find_preparation_row(areas, row_id);
      if (row != nullptr && row->is_file_backed() && !qtui::preview_image_is_valid(row->thumbnail) &&
          (areas.preparation().size() < kEagerThumbnailRows || areas.preparation().in_view(row_id) ||
           row_in_selected_nest(areas, *row))) {
        enqueue_file_preview(areas, *row, true);
      }
    }
    drain_runtime_file_preview_queue(areas);
  }
  if (metadata_changed) {
    refresh_nest_subtitles(areas);
  } else if (!applied || areas.workspace().nesting().deferred_row_id().empty()) {
    return;
  }
  recheck_deferred_nesting_preview(areas);
}

void recheck_deferred_nesting_preview(RuntimeAreas& areas) {
  const qtui::PreparationRow* nest = selected_nest_row(areas);
  if (nest == nullptr || !row_needs_nesting_preview(areas, *nest)) {
    rebuild_preview_from_selection(areas);
    return;
  }
  // The nest already waits for its files: each one's thumbnail was asked for
  // as its metadata came (above), so a rebuild would only walk every member
  // again, on every poll of an archive of thousands, to defer it once more.
  if (nest->id == areas.workspace().nesting().deferred_row_id() && nest->id == areas.workspace().shown_row_id() &&
      row_metadata_pending(areas, *nest)) {
    return;
  }
  areas.workspace().keep_sheets_only_of(nest->id);
  // Deferring the nest while its files still load, and scheduling it once
  // they are in, is the nesting preview's; its rebuild does both.
  rebuild_preview_from_selection(areas);
}

void request_row_preview(RuntimeAreas& areas, const qtui::PreparationRow& row) {
  if (!row_needs_nesting_preview(areas, row)) return;
  if (row.row_kind() == qtui::PreparationRowKind::nest) {
    for (const auto& member : areas.preparation().rows()) {
      if (!member.is_nest_file_of(row.id) || qtui::preview_image_is_valid(member.thumbnail)) {
        continue;
      }
      const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, member);
      if (meta != nullptr && meta->valid) enqueue_file_preview(areas, member, true);
    }
  } else if (row.row_kind() == qtui::PreparationRowKind::file) {
    ensure_row_preview(areas, row);
  }
}

void request_row_thumbnails(RuntimeAreas& areas, const std::vector<std::string>& row_ids) {
  areas.preparation().set_rows_in_view(std::set<std::string>(row_ids.begin(), row_ids.end()));
  for (const std::string& id : row_ids) {
    const qtui::PreparationRow* row = find_preparation_row(areas, id);
    if (row == nullptr || !row->is_file_backed() || row->warning || qtui::preview_image_is_valid(row->thumbnail))
      continue;
    const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, *row);
    if (meta != nullptr && meta->valid) enqueue_file_preview(areas, *row, true);
  }
}

void refresh_all_row_metadata(RuntimeAreas& areas) {
  const auto probed = [](const qtui::PreparationRow& row) {
    return row.is_file_backed() && !row.thumbnail_path.empty();
  };
  areas.preparation().edit_each(probed, [&](qtui::PreparationRow& row) {
    RuntimeFilePreviewMeta meta =
        probe_preview_metadata(row.thumbnail_path, row.page_index, areas.settings().image_processing());
    if (!meta.valid) return;
    if (const RuntimeFilePreviewMeta* old = find_row_file_meta(areas, row); old != nullptr) {
      keep_recorded_identity(meta, *old);
    }
    RuntimeFilePreviewMeta& stored = areas.row_stores().edit_file_meta(row.id);
    stored = std::move(meta);
    apply_file_preview_meta(areas, row, stored, areas.row_stores().size_override(row.id) == nullptr);
  });
}

}  // namespace qor::gui::runtime
