// The file-preview queue: thumbnail and metadata requests of file rows wait
// in one FIFO, at most 2, 3 or 4 run at once, and the snapshot poll applies
// what finished to the rows. Everything here runs on the UI thread; the
// tasks get copies of what they need and share only their futures.

#include "core/file_paths.h"
#include "gui/runtime/main_window_link.h"
#include "gui/runtime/product_runtime_service.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/runtime_task_bodies.h"
#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/previews/file_previews.h"
#include "gui/runtime/workspace/previews/metadata_probe.h"
#include "gui/runtime/workspace/row_operations.h"

#include <chrono>
#include <exception>
#include <string_view>
#include <utility>

namespace qor::gui::runtime {
namespace {

// Pending requests above which the queue is congested and its depth is
// reported: on first passing this mark and then each time it doubles, so a
// large import writes a handful of lines, not one per file.
constexpr std::size_t kCongestedQueue = 24;
// Lists this short get their thumbnails as soon as the metadata is in.
constexpr std::size_t kEagerThumbnailRows = 25;
// Completions one snapshot poll applies at most, so that a poll stays short.
constexpr std::size_t kCompletionsPerPoll = 16;

bool is_file_kind(const qtui::PreparationRow& row) { return row.kind == "file" || row.kind == "nest_file"; }

const char* kind_text(bool thumbnail) { return thumbnail ? "thumbnail" : "metadata"; }

std::int64_t whole_ms(SteadyTime from, SteadyTime to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

bool shows_row_id(const std::string& id, const std::string& row_id) {
  return id == row_id || (id.size() > row_id.size() && id.compare(0, row_id.size(), row_id) == 0 &&
                          id[row_id.size()] == '#');
}

template <typename T>
bool finished(const std::future<T>& result) {
  return result.valid() && result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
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

bool ProductQtRuntimeService::is_file_preview_queued(const qtui::PreparationRow& row) const {
  return workspace_.file_queue().contains(row.id);
}

void ProductQtRuntimeService::enqueue_file_preview(const qtui::PreparationRow& row, bool thumbnail) {
  if (!is_file_kind(row) || row.thumbnail_path.empty()) return;
  // One request per row, queued or running; one of the other kind is dropped.
  if (workspace_.file_tasks().count(row.id) != 0 || is_file_preview_queued(row)) return;
  workspace_.file_queue().push_back({row.id, row.thumbnail_path, row.page_index, thumbnail, workspace_.now()});
  const std::size_t depth = workspace_.file_queue().size();
  std::size_t& reported = workspace_.file_queue().reported_depth;
  if (depth > kCongestedQueue && (reported == 0 || depth >= 2 * reported)) {
    reported = depth;
    append_runtime_trace_line("event=preview_queue_depth pending=" + std::to_string(workspace_.file_queue().size()) +
                              " active=" + std::to_string(workspace_.file_tasks().size()) +
                              " kind=" + kind_text(thumbnail));
  }
  drain_runtime_file_preview_queue();
}

void ProductQtRuntimeService::drain_runtime_file_preview_queue() {
  const std::size_t limit = file_preview_task_limit(workspace_.hardware_threads());
  while (!workspace_.file_queue().empty() && workspace_.file_tasks().size() < limit) {
    FilePreviewRequest request = workspace_.file_queue().take_front();
    if (workspace_.file_queue().size() <= kCongestedQueue) workspace_.file_queue().reported_depth = 0;
    if (find_preparation_row(*this, request.row_id) == nullptr) continue;  // the row went while it waited

    const SteadyTime now = workspace_.now();
    const std::int64_t wait_ms = whole_ms(request.queued_at, now);
    if (wait_ms > 99 || workspace_.file_queue().size() > kCongestedQueue) {
      append_runtime_trace_line("event=preview_task_start kind=" + std::string(kind_text(request.is_thumbnail)) +
                                " wait_ms=" + std::to_string(wait_ms) +
                                " pending=" + std::to_string(workspace_.file_queue().size()) +
                                " active=" + std::to_string(workspace_.file_tasks().size() + 1) +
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
        workspace_.task_launcher(),
        [request, settings = settings_.image_processing()] { return run_file_preview_task(request, settings); },
        slot.runner);
    workspace_.file_tasks().insert_or_assign(request.row_id, std::move(slot));
  }
}

void ProductQtRuntimeService::apply_file_preview_completions() {
  bool metadata_changed = false;
  bool applied = false;
  std::size_t taken_this_poll = 0;
  for (auto it = workspace_.file_tasks().begin(); it != workspace_.file_tasks().end();) {
    if (!finished(it->second.result)) {
      ++it;
      continue;
    }
    // Tasks finishing while this loop runs would keep it going for as long
    // as the queue lasts; the rest waits for the next poll, asked for now.
    if (taken_this_poll == kCompletionsPerPoll) {
      (void)qtui::request_main_window_refresh(1);
      break;
    }
    ++taken_this_poll;
    const std::string row_id = it->second.row_id;
    const bool thumbnail = it->second.is_thumbnail;
    const std::string path = it->second.source_path;
    const SteadyTime now = workspace_.now();
    const std::int64_t worker_ms = whole_ms(it->second.started_at, now);
    const std::int64_t total_ms = whole_ms(it->second.queued_at, now);
    RuntimeFilePreviewCompletion completion;
    completion.is_thumbnail = thumbnail;
    try {
      completion = it->second.result.get();
    } catch (const std::exception&) {
      // A task that never ran (its launcher dropped it) leaves the defaults.
    }
    if (!thumbnail && completion.meta.valid) {
      metadata_probe_cache_.store(metadata_probe_cache_key(path, it->second.page, settings_.image_processing()),
                                 completion.meta);
    }
    const bool taken = update_row_size_text(row_id, std::move(completion));
    it = workspace_.file_tasks().erase(it);
    if (taken) {
      applied = true;
      if (!thumbnail) {
        metadata_changed = true;
      } else if (const qtui::PreparationRow* row = find_preparation_row(*this, row_id); row != nullptr) {
        apply_preview_thumbnail(*row, true);
      }
    }
    if (worker_ms > 74 || total_ms >= 250) {
      append_runtime_trace_line("event=preview_task_done kind=" + std::string(kind_text(thumbnail)) +
                                " worker_ms=" + std::to_string(worker_ms) + " total_ms=" + std::to_string(total_ms) +
                                " pending=" + std::to_string(workspace_.file_queue().size()) +
                                " active=" + std::to_string(workspace_.file_tasks().size()) + " limit=" +
                                std::to_string(file_preview_task_limit(workspace_.hardware_threads())) +
                                " file=" + file_name_utf8(path));
    }
    if (!thumbnail) {
      const qtui::PreparationRow* row = find_preparation_row(*this, row_id);
      if (row != nullptr && is_file_kind(*row) && !qtui::preview_image_is_valid(row->thumbnail) &&
          (preparation_.size() < kEagerThumbnailRows || preparation_.in_view(row_id) ||
           row_in_selected_nest(*this, *row))) {
        enqueue_file_preview(*row, true);
      }
    }
    drain_runtime_file_preview_queue();
  }
  if (metadata_changed) {
    refresh_nest_subtitles(*this);
  } else if (!applied || workspace_.deferred_row_id().empty()) {
    return;
  }
  recheck_deferred_nesting_preview();
}

void ProductQtRuntimeService::recheck_deferred_nesting_preview() {
  const qtui::PreparationRow* nest = selected_nest_row(*this);
  if (nest == nullptr || !row_needs_nesting_preview(*nest)) {
    workspace_.set_deferred_row_id({});
    rebuild_preview_from_selection();
    return;
  }
  // The nest already waits for its files: each one's thumbnail was asked for
  // as its metadata came (above), so a rebuild would only walk every member
  // again, on every poll of an archive of thousands, to defer it once more.
  if (nest->id == workspace_.deferred_row_id() && nest->id == workspace_.shown_row_id() &&
      row_metadata_pending(*this, *nest)) {
    return;
  }
  if (nest->id != workspace_.shown_row_id()) workspace_.sheets().clear();
  // Deferring the nest while its files still load, and scheduling it once
  // they are in, is the nesting preview's; its rebuild does both.
  rebuild_preview_from_selection();
  refresh_ready_output_summary(*this);
}

void ProductQtRuntimeService::request_row_preview(const qtui::PreparationRow& row) {
  if (!row_needs_nesting_preview(row)) return;
  if (row.kind == "nest") {
    for (const auto& member : preparation_.rows()) {
      if (member.kind != "nest_file" || member.parent_id != row.id || qtui::preview_image_is_valid(member.thumbnail)) {
        continue;
      }
      const RuntimeFilePreviewMeta* meta = find_row_file_meta(*this, member);
      if (meta != nullptr && meta->valid) enqueue_file_preview(member, true);
    }
  } else if (row.kind == "file") {
    ensure_row_preview(row);
  }
}

void ProductQtRuntimeService::request_row_thumbnails(const std::vector<std::string>& row_ids) {
  preparation_.set_rows_in_view(std::set<std::string>(row_ids.begin(), row_ids.end()));
  for (const std::string& id : row_ids) {
    const qtui::PreparationRow* row = find_preparation_row(*this, id);
    if (row == nullptr || !is_file_kind(*row) || row->warning || qtui::preview_image_is_valid(row->thumbnail)) continue;
    const RuntimeFilePreviewMeta* meta = find_row_file_meta(*this, *row);
    if (meta != nullptr && meta->valid) enqueue_file_preview(*row, true);
  }
}

void ProductQtRuntimeService::refresh_all_row_metadata() {
  const auto probed = [](const qtui::PreparationRow& row) { return is_file_kind(row) && !row.thumbnail_path.empty(); };
  preparation_.edit_each(probed, [&](qtui::PreparationRow& row) {
    RuntimeFilePreviewMeta meta =
        probe_preview_metadata(row.thumbnail_path, row.page_index, settings_.image_processing());
    if (!meta.valid) return;
    if (const RuntimeFilePreviewMeta* old = find_row_file_meta(*this, row); old != nullptr)
      keep_recorded_identity(meta, *old);
    RuntimeFilePreviewMeta& stored = row_stores_.edit_file_meta(row.id);
    stored = std::move(meta);
    apply_file_preview_meta(row, stored, row_stores_.size_override(row.id) == nullptr);
  });
}

}  // namespace qor::gui::runtime
