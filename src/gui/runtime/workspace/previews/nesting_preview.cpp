// The preview rebuild of the selection and the nesting preview task: single
// files and box copies are laid out at once; nests and vector copies go to
// one background nest build at a time. A newer request replaces the pending
// one and raises the running task's cancel flag; the generation counter
// drops every result that is no longer the newest.

#include "core/logger.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_callbacks.h"
#include "gui/runtime/runtime_hooks.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/nesting_preview_operations.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/preview_task_bodies.h"
#include "gui/runtime/workspace/previews/preview_task_launcher.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace qor::gui::runtime {
namespace {

using std::chrono::milliseconds;

// The cap travels through the pending request into the build request, and is stored again with the
// shown layout as requested_sheets, so a layout can be told apart by how many sheets were asked
// for.
constexpr std::uint64_t kPreviewSheets = 8;
// Nests above this many files log their schedule, deferral and start.
constexpr std::size_t kLoggedNestSize = 24;

// duration_cast drops the fraction, so 24.9 ms counts as 24 and stays under a threshold of 25.
std::int64_t nesting_ms_between(SteadyTime from, SteadyTime to) {
  return std::chrono::duration_cast<milliseconds>(to - from).count();
}

const char* flag(bool value) { return value ? "1" : "0"; }

// Walks all preparation rows once. The callers ask only for nest rows, which keeps the walk away
// from plain file selections.
std::size_t nest_child_count(const RuntimeAreas& areas, const std::string& nest_id) {
  return static_cast<std::size_t>(
      std::count_if(areas.preparation().rows().begin(), areas.preparation().rows().end(),
                    [&](const qtui::PreparationRow& r) { return r.is_nest_file_of(nest_id); }));
}

// A file-preview task of the row runs, or one waits in the queue.
bool file_preview_pending(const RuntimeAreas& areas, const std::string& row_id) {
  // The queue's count per row, not a walk of it: a nest of thousands of
  // queued files asks this for every file on each preview rebuild.
  return areas.workspace().file_previews().requested(row_id);
}

// The slot's record of what its task was started with, for the completion's
// trace line: the sources without their pixels, which only the task needs.
ScheduledNestingPreview slot_record(const ScheduledNestingPreview& scheduled) {
  // Only the fields assigned below are carried over. The cancel check and the progress callback of
  // the build request stay unset here, because they belong to the request that moves into the
  // task; the shared cancel flag itself is kept.
  ScheduledNestingPreview record;
  record.generation = scheduled.generation;
  record.cancel = scheduled.cancel;
  record.queued_at = scheduled.queued_at;
  const RowNestBuildRequest& build = scheduled.request;
  record.request.row_id = build.row_id;
  record.request.row_title = build.row_title;
  record.request.vector = build.vector;
  record.request.prepare_ms = build.prepare_ms;
  NestBuildRequest& request = record.request.request;
  request.nest_id = build.request.nest_id;
  request.title = build.request.title;
  request.max_preview_sheets = build.request.max_preview_sheets;
  request.grouped = build.request.grouped;
  request.sources.reserve(build.request.sources.size());
  // One light source is made for each real one, so sources.size() still gives the requested count
  // when the completion reads it.
  for (const NestSource& source : build.request.sources) {
    NestSource light;
    light.id = source.id;
    light.title = source.title;
    light.path = source.path;
    light.copies = source.copies;
    light.rgba_signature = source.rgba_signature;
    request.sources.push_back(std::move(light));
  }
  return record;
}

}  // namespace

// Takes one of three paths: no selection clears everything, a row without a nesting preview is
// laid out before the function returns, and a nesting row is handed to the queue as a scheduled or
// deferred request. The first two supersede the queue, so a build still running for an earlier
// selection cannot replace what is shown now.
void rebuild_preview_from_selection(RuntimeAreas& areas) {
  const SteadyTime started = areas.hooks().steady_clock_now();
  areas.workspace().set_title({});
  areas.workspace().single_row().clear();

  const qtui::PreparationRow* row = selected_nest_row(areas);
  if (row == nullptr) {
    areas.workspace().clear_sheets();
    areas.workspace().nesting().supersede();
    areas.workspace().set_shown_row_id({});
    if (const auto ms = nesting_ms_between(started, areas.hooks().steady_clock_now()); ms >= 25) {
      append_runtime_trace_line("event=rebuild_preview ms=" + std::to_string(ms) + " result=no_selection");
    }
    return;
  }
  // Id, kind and title are copied because they are needed again after calls that may change the
  // workspace, down to the trace line at the end.
  const std::string row_id = row->id;
  const std::string kind_text = row->kind;
  const auto kind = row->row_kind();
  const std::string title = row->title;
  areas.workspace().set_title(title);

  std::string result;
  if (!row_needs_nesting_preview(areas, *row)) {
    // Raising the generation comes before the new sheets are built; a task that finishes later
    // then fails the newest check and its sheets are dropped.
    areas.workspace().nesting().supersede();
    areas.workspace().set_shown_row_id(row_id);
    areas.workspace().clear_sheets();
    if (kind == qtui::PreparationRowKind::nest) {
      build_nest_preview(areas, *row);
    } else if (kind == qtui::PreparationRowKind::file && row->quantity > 1 &&
               row_id != areas.runtime_state().selection_extra_id) {
      build_file_copy_preview(areas, *row);
    } else if (qtui::is_file_backed(kind)) {
      build_single_file_preview(areas, *row);
    }
    // An empty sheet list is the only sign of failure the synchronous builders give here, so it
    // decides the title. Otherwise the first sheet's own title wins over the row's, unless it is
    // empty.
    if (areas.workspace().sheets().empty()) {
      areas.workspace().set_title(title + " preview unavailable");
    } else {
      const std::string& first = areas.workspace().sheets().front().title;
      areas.workspace().set_title(first.empty() ? title : first);
    }
    result = "sync";
  } else {
    // The sheets of the same row stay on screen until its new ones arrive.
    areas.workspace().keep_sheets_only_of(row_id);
    // Thumbnails still missing are asked for; only metadata holds the build back.
    request_row_preview(areas, *row);
    if (row_metadata_pending(areas, *row)) {
      defer_nesting_preview(areas, *row);
      result = "async_deferred";
    } else {
      schedule_nesting_preview(areas, *row, true, kPreviewSheets);
      result = "async_scheduled";
    }
  }
  // Nests are traced whatever the time taken, other rows only from 25 ms: a file that took 24 ms
  // leaves no line, a nest that took 0 ms does.
  if (const auto ms = nesting_ms_between(started, areas.hooks().steady_clock_now());
      ms >= 25 || kind == qtui::PreparationRowKind::nest) {
    append_runtime_trace_line("event=rebuild_preview ms=" + std::to_string(ms) + " result=" + result +
                              " row_kind=" + kind_text + " selected=" + row_id +
                              " sheets=" + std::to_string(areas.workspace().sheets().size()));
  }
}

// Puts the row on screen by title and id, then replaces whatever request was pending. No build
// runs here; a later poll takes the request out and starts it.
void schedule_nesting_preview(RuntimeAreas& areas, const qtui::PreparationRow& row, bool include_rasters,
                              std::uint64_t max_preview_sheets) {
  areas.workspace().set_title(row.title);
  areas.workspace().set_shown_row_id(row.id);
  NestingPreviewQueue& nesting = areas.workspace().nesting();
  // Read before the request goes in, so the trace tells whether a task was running at the time the
  // request arrived.
  const bool busy = nesting.busy();
  // include_rasters is stored as mode 1 or 0 and turned back into a bool when the task starts. The
  // returned reference points into the queue's pending slot, so it is read at once and not kept.
  const PendingNestingPreview& pending = nesting.request(row.id, row.title, include_rasters ? 1 : 0,
                                                         max_preview_sheets, areas.hooks().steady_clock_now());
  const std::int64_t delay_ms = nesting_ms_between(pending.queued_at, pending.due_at);

  if (row.row_kind() != qtui::PreparationRowKind::nest) return;
  if (const std::size_t children = nest_child_count(areas, row.id); children > kLoggedNestSize) {
    append_runtime_trace_line("event=nesting_preview_scheduled delay_ms=" + std::to_string(delay_ms) +
                              " child_count=" + std::to_string(children) +
                              " max_sheets=" + std::to_string(max_preview_sheets) + " worker_busy=" + flag(busy) +
                              " row=" + row.id);
  }
}

// Registers the row as waiting instead of as a request: the queue drops its pending request and
// asks a running task to stop, and nothing starts until a later call schedules the row.
void defer_nesting_preview(RuntimeAreas& areas, const qtui::PreparationRow& row) {
  areas.workspace().set_title(row.title);
  areas.workspace().set_shown_row_id(row.id);
  const bool busy = areas.workspace().nesting().busy();
  areas.workspace().nesting().defer(row.id);

  if (row.row_kind() != qtui::PreparationRowKind::nest) return;
  // Both counts come from one pass over the rows and serve only the trace line; they do not decide
  // whether the row is deferred.
  std::size_t children = 0;
  std::size_t pending_children = 0;
  for (const auto& child : areas.preparation().rows()) {
    if (!child.is_nest_file_of(row.id)) continue;
    ++children;
    if (file_preview_pending(areas, child.id)) ++pending_children;
  }
  if (children > kLoggedNestSize) {
    append_runtime_trace_line("event=nesting_preview_deferred child_count=" + std::to_string(children) +
                              " pending_children=" + std::to_string(pending_children) +
                              " worker_busy=" + flag(busy) + " row=" + row.id);
  }
}

bool start_next_nesting_preview(RuntimeAreas& areas) {
  std::optional<PendingNestingPreview> taken =
      areas.workspace().nesting().start_if_idle(areas.hooks().steady_clock_now());
  if (!taken) return false;
  const PendingNestingPreview& pending = *taken;
  // The pending request holds just the row's id, and rows can change between request and start.
  // The row is therefore looked up afresh, and a row that is gone or no longer needs a nesting
  // preview gives the request up, which also ends its busy display.
  const qtui::PreparationRow* row = find_preparation_row(areas, pending.row_id);
  if (row == nullptr || !row_needs_nesting_preview(areas, *row)) {
    areas.workspace().nesting().give_up(pending);
    return false;
  }
  ScheduledNestingPreview scheduled;
  scheduled.generation = pending.generation;
  scheduled.queued_at = pending.queued_at;
  // The sources are gathered now and not when the request was queued, so edits to the row made in
  // between are part of the build.
  scheduled.request = make_row_nest_build_request(areas, *row, pending.mode != 0, pending.max_sheets);
  start_nesting_preview_task(areas, std::move(scheduled));
  return true;
}

// Completes the request, fills the slot that stays on the UI side, launches the task and hands the
// slot to the queue. The order matters: the record and the layout basis are read from
// scheduled.request before it is moved into the task.
void start_nesting_preview_task(RuntimeAreas& areas, ScheduledNestingPreview scheduled) {
  const SteadyTime now = areas.hooks().steady_clock_now();
  // A request that came without a queue time counts as queued now, which makes its total time
  // equal to its worker time.
  if (scheduled.queued_at == SteadyTime{}) scheduled.queued_at = now;
  if (!scheduled.cancel) scheduled.cancel = std::make_shared<std::atomic<bool>>(false);
  // The check and the slot share one flag, so a store through the slot's pointer is seen by the
  // running build.
  scheduled.request.request.cancel = make_cancel_check(scheduled.cancel);
  // The nester's passes reach the busy text of the preview (a box nest of
  // many copies runs for seconds).
  auto passes = std::make_shared<NestPassProgress>();
  // The capture moves the earlier callback out before the assignment replaces it, so it is still
  // called after the counters. Relaxed order is enough because the counters are only displayed and
  // publish no other data.
  scheduled.request.request.progress = [passes, earlier = std::move(scheduled.request.request.progress)](
                                           const NestingProgress& progress) {
    passes->passes.store(progress.passes, std::memory_order_relaxed);
    passes->done.store(progress.done, std::memory_order_relaxed);
    if (earlier) earlier(progress);
  };

  NestingPreviewTaskSlot slot;
  slot.passes = passes;
  slot.scheduled = slot_record(scheduled);
  slot.cancel = scheduled.cancel;
  slot.queued_at = scheduled.queued_at;
  slot.started_at = now;
  slot.layout_basis = nest_layout_basis(areas, scheduled.request);
  const RowNestBuildRequest& build = scheduled.request;
  if (build.request.sources.size() > kLoggedNestSize) {
    append_runtime_trace_line("event=nesting_preview_task_start wait_ms=" +
                              std::to_string(nesting_ms_between(scheduled.queued_at, now)) +
                              " sources=" + std::to_string(build.request.sources.size()) +
                              " max_preview_sheets=" + std::to_string(build.request.max_preview_sheets) +
                              " vector=" + flag(build.vector) + " row=" + build.row_id);
  }
  // The hook and the generation are copied and the request is moved into the lambda, so the task
  // holds no reference to areas. The lambda is mutable because it moves the request on when it
  // runs.
  slot.result = launch_preview_task<RuntimeNestingPreviewCompletion>(
      areas.workspace().task_launcher(),
      [hook = areas.hooks().nest_build_hook, generation = scheduled.generation,
       build = std::move(scheduled.request)]() mutable {
        return run_nesting_preview_task(generation, std::move(build), hook);
      },
      slot.runner);
  areas.workspace().nesting().start(std::move(slot));
}

// Without a task this only tries to start the pending request. With one it does nothing until the
// future is ready, then takes the slot out, shows or drops the result, and starts the next request
// in the same poll.
void apply_nesting_preview_completion(RuntimeAreas& areas) {
  NestingPreviewQueue& nesting = areas.workspace().nesting();
  if (!nesting.has_task()) {
    (void)start_next_nesting_preview(areas);
    return;
  }
  std::optional<NestingPreviewTaskSlot> finished = nesting.take_finished();
  if (!finished) return;
  NestingPreviewTaskSlot& slot = *finished;

  const SteadyTime now = areas.hooks().steady_clock_now();
  // Measured up to this poll, not to the moment the task ended: a build done after 60 ms but
  // polled at 80 ms reads as 80.
  const std::int64_t worker_ms = nesting_ms_between(slot.started_at, now);
  const std::int64_t total_ms = nesting_ms_between(slot.queued_at, now);
  const std::size_t requested_sources = slot.scheduled.request.request.sources.size();
  const std::uint64_t requested_sheets = slot.scheduled.request.request.max_preview_sheets;
  RuntimeNestingPreviewCompletion completion;
  try {
    // get() rethrows what the task threw. The identity is then taken from the slot's record, so a
    // failed newest request still passes the check below and its message reaches the user.
    completion = slot.result.get();
  } catch (const std::exception& error) {
    // A task that died shows as a failed preview, never as a finished one.
    Logger::warn("ProductGuiRuntime: nesting preview task failed: ", error.what());
    completion.generation = slot.scheduled.generation;
    completion.row_id = slot.scheduled.request.row_id;
    completion.row_title = slot.scheduled.request.row_title;
    completion.result.message = std::string("Nesting preview failed: ") + error.what();
  }
  const qtui::PreparationRow* selected = selected_nest_row(areas);
  // The generation alone is not enough, since the selection or the row may have changed without a
  // new request. If request 5 arrives while task 4 runs, result 4 is dropped even when both are
  // for the same row.
  const bool current = nesting.is_newest(completion.generation) && selected != nullptr &&
                       selected->id == completion.row_id && row_needs_nesting_preview(areas, *selected);
  NestBuildResult& result = completion.result;
  const bool cancelled = result.stats.cancelled;
  // 25 sources matches the "more than 24" rule used for the start line, so a large nest logs both
  // its start and its end.
  if (worker_ms >= 75 || total_ms >= 250 || requested_sources >= 25) {
    append_runtime_trace_line(
        "event=nesting_preview_task_done worker_ms=" + std::to_string(worker_ms) +
        " total_ms=" + std::to_string(total_ms) + " requested_sources=" + std::to_string(requested_sources) +
        " requested_max_preview_sheets=" + std::to_string(requested_sheets) +
        " result_sheets=" + std::to_string(result.preview_sheets.size()) + " ok=" + flag(result.ok) +
        " current=" + flag(current) + " cancelled=" + flag(cancelled) + " row=" + completion.row_id);
  }
  NestLayoutBasis basis = std::move(slot.layout_basis);

  if (current && !cancelled) {
    // The notes are copied first because the result is moved away before they are pushed.
    const std::vector<std::string> notes = result.notes;
    if (result.ok && !result.preview_sheets.empty()) {
      // The layout is kept only for a successful result with sheets, along with the basis computed
      // when the task started. The result is copied here, as the call below still needs it.
      areas.workspace().set_shown_nest_layout(ShownNestLayout{std::move(basis), requested_sheets, result});
    }
    apply_nesting_preview_result(areas, {completion.row_id, completion.row_title, std::move(result), false});
    for (const auto& note : notes) {
      if (!note.empty()) areas.runtime_state().push_message(note);
    }
  }
  // The slot was emptied above, so the waiting request can start now. The busy display ends only
  // when nothing waits.
  if (nesting.waiting()) {
    (void)start_next_nesting_preview(areas);
  } else {
    nesting.end_progress();
  }
}

}  // namespace qor::gui::runtime
