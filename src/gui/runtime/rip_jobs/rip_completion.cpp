// Starting a RIP worker and bringing its result back: the queue row goes
// "running", the job's shared members are made and the worker runs on its
// own task; the completion poll relays each running job's progress into its
// queue row and the message ring, and applies every finished job in a fixed
// order of stages.

#include "core/file_paths.h"
#include "core/stopwatch.h"
#include "gui/runtime/hotfolder_link.h"
#include "gui/runtime/main_window_link.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_output_files.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/rip_jobs/rip_worker.h"
#include "gui/runtime/rip_jobs/tcp_send/printer_send_operations.h"
#include "gui/runtime/rip_queue_state.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/row_operations.h"

#include <chrono>
#include <future>
#include <utility>

namespace qor::gui::runtime {

namespace {

std::string completion_flag_digit(bool on) { return on ? "1" : "0"; }

void trace_stage(const char* stage, std::chrono::steady_clock::time_point started, const std::string& rest = {}) {
  append_runtime_trace_line(std::string("event=rip_completion_stage stage=") + stage +
                            " ms=" + std::to_string(elapsed_ms_since(started)) + rest);
}

// The finished sheets a failed or cancelled job kept, by name: in its folder,
// or in the output `output_id` of the RIP output list, which waits for the
// operator's send (a job that ended early is never sent by itself).
void push_kept_sheets_message(ProductGuiRuntimeState& state, const RuntimeRipJobCompletion& completion,
                              const std::vector<std::string>& kept_paths, const std::string& output_id) {
  if (completion.sheets_account.empty()) return;
  if (kept_paths.empty()) {
    state.push_message("[INFO] RIP of " + completion.title + " kept no sheet: " + completion.sheets_account);
    return;
  }
  std::string line = "[INFO] RIP of " + completion.title + " kept its finished sheets: " + completion.sheets_account;
  for (std::size_t i = 0; i < kept_paths.size(); ++i) {
    line += (i == 0 ? " (" : ", ") + normalize_path_text(kept_paths[i]);
  }
  line += ")";
  if (!output_id.empty()) line += "; they are in RIP Output and are not sent to the printer until you send them";
  state.push_message(std::move(line));
}

}  // namespace

void start_rip_worker_task(RuntimeAreas& areas, RuntimeRipJobRequest request) {
  mark_rip_job_rows(areas, request.row_id);
  qtui::QueueRow* row = find_queue_row(areas.runtime_state(), request.queue_row_id);
  if (row == nullptr) {
    qtui::QueueRow added;
    added.id = request.queue_row_id;
    added.title = request.title.empty() ? request.row_id : request.title;
    added.job_number = request.job_number;
    areas.runtime_state().queue_rows.push_back(std::move(added));
    row = &areas.runtime_state().queue_rows.back();
  }
  row->status = rip_queue_state_text(RipQueueState::running);
  row->detail = "Starting RIP...";
  row->progress_percent = 0;
  row->in_progress = true;
  row->selected = false;
  row->sendable = false;
  const std::string title = row->title;

  ActiveRipJob job;
  job.job_number = request.job_number;
  job.queue_row_id = request.queue_row_id;
  job.row_id = request.row_id;
  job.title = title;
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  job.progress = std::make_shared<std::atomic<int>>(0);
  job.status_mutex = std::make_shared<std::mutex>();
  job.status = std::make_shared<std::string>("Starting RIP...");
  job.last_logged_progress = -1;
  job.load = request.load;
  job.result = std::async(std::launch::async, run_runtime_rip_worker, std::move(request), job.cancel, job.progress,
                          job.status_mutex, job.status);
  areas.rip_jobs().add_running(std::move(job));

  areas.runtime_state().set_status_text("Ripping " + title + "...");
  areas.rip_jobs().clear_folder_output();
  ++areas.runtime_state().rows_revision;
}

namespace {

// True when the job's queue row changed; logs at most once per 5 % step
// and per new status text.
bool relay_rip_job_progress(ProductGuiRuntimeState& state, ActiveRipJob& job) {
  qtui::QueueRow* row = find_queue_row(state, job.queue_row_id);
  if (row == nullptr) return false;
  const std::int32_t progress = job.progress ? job.progress->load() : row->progress_percent;
  std::string text;
  if (job.status_mutex && job.status) {
    std::lock_guard lock(*job.status_mutex);
    text = *job.status;
  }
  if (progress == row->progress_percent && (text.empty() || text == row->detail)) return false;
  row->progress_percent = progress;
  if (!text.empty()) row->detail = text;

  const std::int32_t step = progress >= 100 ? 100 : (progress < 0 ? 0 : progress / 5 * 5);
  if (step == job.last_logged_progress && (text.empty() || text == job.last_logged_status)) return true;
  job.last_logged_progress = step;
  job.last_logged_status = text;
  std::string line = "[PROGRESS] RIP progress " + row->title + ": " + std::to_string(progress) + "%";
  if (!text.empty()) line += " - " + text;
  state.push_message(std::move(line));
  return true;
}

// The sheets a failed or cancelled job finished: a printer-bound job's
// become an output of the RIP output list; the log names them either way.
void keep_sheets_of_ended_job(RuntimeAreas& areas, const RuntimeRipJobCompletion& completion) {
  std::string output_id;
  std::vector<std::string> kept_paths = completion.kept_output_paths;
  // The sheets of a printer-bound job stand in the temporary folder: an
  // output keeps them, as it keeps those of a job that completed.
  if (completion.sendable && !kept_paths.empty()) {
    output_id = register_kept_sheets_output(areas, completion);
    if (const auto kept = areas.rip_outputs().records().find(output_id);
        kept != areas.rip_outputs().records().end()) {
      kept_paths = paths_after_keeping(kept_paths, kept->second.output_paths);
    }
  }
  push_kept_sheets_message(areas.runtime_state(), completion, kept_paths, output_id);
}

void apply_rip_job_completion(RuntimeAreas& areas, RuntimeRipJobCompletion completion) {
  if (qtui::QueueRow* row = find_queue_row(areas.runtime_state(), completion.queue_row_id); row != nullptr && !completion.cancelled) {
    if (completion.ok) {
      row->progress_percent = 100;
      row->status = rip_queue_state_text(RipQueueState::completed);
      row->detail = completion.message.empty() ? std::string("RIP output prepared.") : completion.message;
    } else {
      row->progress_percent = 0;
      row->status = rip_queue_state_text(RipQueueState::failed);
      row->detail = completion.error.empty() ? std::string("RIP failed.") : completion.error;
      if (!completion.sheets_account.empty()) row->detail += " (" + completion.sheets_account + ")";
    }
    row->in_progress = false;
    row->selected = false;
  }

  if (completion.ok) {
    const auto apply_started = std::chrono::steady_clock::now();
    const std::string outputs = std::to_string(completion.output_paths.size());
    const std::string sheets = std::to_string(completion.preview_sheets.size());
    append_runtime_trace_line("event=rip_completion_apply_start outputs=" + outputs + " preview_sheets=" + sheets +
                              " sendable=" + completion_flag_digit(completion.sendable) +
                              " save_to_folder=" + completion_flag_digit(completion.save_to_folder) +
                              " title=" + completion.title);
    areas.rip_jobs().release_row(completion.row_id);
    const bool registered =
        !completion.output_paths.empty() && (completion.sendable || completion.save_to_folder);
    std::string output_id;
    areas.rip_outputs().set_copy_failure_text({});
    // The files the output keeps: the registration moves print files out of
    // the temporary folder.
    std::vector<std::string> kept_paths = completion.output_paths;
    if (!completion.output_paths.empty()) {
      if (registered) {
        const auto stage = std::chrono::steady_clock::now();
        output_id = register_rip_output_group(areas,
            completion.title, completion.output_paths, completion.preview_sheets, completion.status_text,
            completion.sendable, completion.save_to_folder, completion.job_number, completion.auto_send,
            areas.hotfolder_link().sources_of_row(completion.row_id));
        if (const auto kept = areas.rip_outputs().records().find(output_id);
            kept != areas.rip_outputs().records().end()) {
          kept_paths = paths_after_keeping(completion.output_paths, kept->second.output_paths);
        }
        trace_stage("register_ready_outputs", stage, " outputs=" + outputs + " preview_sheets=" + sheets);
      }
      const auto stage = std::chrono::steady_clock::now();
      areas.hotfolder_link().note_rip_outputs(
          kept_paths, completion.title.empty() ? completion.row_id : completion.title, completion.output_path_changed);
      trace_stage("record_hotfolder_targets", stage, " outputs=" + outputs);
    }
    // The nest's files it did not print stay in the list as cards of their
    // own, marked why, so the order can be finished.
    for (const LeftOutRow& kept : completion.left_out_rows) {
      const qtui::PreparationRow* member = find_preparation_row(areas, kept.row_id);
      if (member != nullptr && member->is_nest_file_of(completion.row_id)) {
        (void)take_file_out_of_nest(areas, kept.row_id, kept.reason);
      }
    }
    {
      const auto stage = std::chrono::steady_clock::now();
      remove_preparation_row(areas, completion.row_id, "successful RIP cleanup", true);
      trace_stage("remove_preparation_row", stage);
    }
    // Designs the layout could not place make the result a warning that
    // names each of them, in the log, the status line and the output row.
    std::string left_out;
    for (const auto& design : completion.left_out) left_out += (left_out.empty() ? "" : "; ") + design;
    const std::string left_out_text =
        left_out.empty() ? std::string()
                         : std::to_string(completion.left_out.size()) + " design(s) left out: " + left_out + ".";
    if (!left_out.empty()) {
      if (const qtui::QueueRow* output = areas.rip_outputs().find_row(output_id); output != nullptr) {
        areas.rip_outputs().set_row_detail(output_id,
                                             output->detail + (output->detail.empty() ? "" : " | ") + left_out_text);
        save_rip_outputs_state(areas);
      }
    }
    // The runner's message names the files it wrote; those the output moved
    // are named where they are now.
    std::string done = completion.message.empty() ? completion.title : completion.message;
    for (std::size_t i = 0; i < kept_paths.size(); ++i) {
      const std::string written = normalize_path_text(completion.output_paths[i]);
      if (const auto at = done.find(written); kept_paths[i] != completion.output_paths[i] && at != std::string::npos) {
        done.replace(at, written.size(), normalize_path_text(kept_paths[i]));
      }
    }
    areas.runtime_state().push_message(left_out.empty() ? "[OK] RIP completed: " + done
                                                          : "[WARN] RIP completed: " + done + "; " + left_out_text);
    if (!registered && !completion.output_paths.empty()) {
      // Files written to a folder get no output row: the status line says
      // where they are (the message names the first file and the count).
      areas.rip_jobs().note_folder_output({normalize_path_text(completion.output_paths.front()),
                                             static_cast<std::int64_t>(completion.output_paths.size()),
                                             completion.left_out});
      areas.runtime_state().set_status_text("RIP completed: " + completion.message +
                                              (left_out.empty() ? "" : "; " + left_out_text));
    } else {
      areas.runtime_state().set_status_text(!areas.rip_outputs().copy_failure_text().empty()
                                                  ? areas.rip_outputs().copy_failure_text()
                                              : left_out.empty() ? std::string("RIP completed.")
                                                                 : "RIP completed with " + left_out_text);
    }
    {
      const auto stage = std::chrono::steady_clock::now();
      remove_queue_row(areas.runtime_state(), completion.queue_row_id);
      trace_stage("remove_queue_row", stage);
    }
    // Files written to a folder have no output to show: the preview goes
    // back to the preparation selection, which the previews redraw in this
    // poll, once for all the jobs that ended (answer_rows_gone).
    if (!registered) areas.runtime_state().clear_output_selection();
    append_runtime_trace_line("event=rip_completion_apply_done ms=" + std::to_string(elapsed_ms_since(apply_started)) +
                              " registered=" + completion_flag_digit(registered));
    // An output whose record is not written waits (its record keeps the
    // automatic send) until it is.
    if (completion.auto_send && !output_id.empty()) {
      if (const std::string hold = areas.hotfolder_link().records_hold(); !hold.empty()) {
        areas.runtime_state().push_message("[WARN] The automatic send of " + completion.title + " waits: " + hold +
                                             "; it goes once that is written.");
      } else {
        queue_rip_output_send(areas, {output_id}, true);
        start_next_queued_output_send(areas);
      }
    }
  } else if (completion.cancelled) {
    areas.rip_jobs().release_row(completion.row_id);
    remove_queue_row(areas.runtime_state(), completion.queue_row_id);
    areas.runtime_state().push_message("[INFO] RIP cancelled: " + completion.title);
    keep_sheets_of_ended_job(areas, completion);
    areas.runtime_state().set_status_text(completion.sheets_account.empty()
                                                ? std::string("RIP cancelled.")
                                                : "RIP cancelled: " + completion.sheets_account);
  } else {
    areas.rip_jobs().release_row(completion.row_id);
    areas.runtime_state().push_message("[WARN] RIP failed: " +
                                         (completion.error.empty() ? completion.title : completion.error));
    keep_sheets_of_ended_job(areas, completion);
    // The status line says why (a damaged design, say), as the log does.
    areas.runtime_state().set_status_text(!completion.sheets_account.empty()
                                                ? "RIP failed: " + completion.sheets_account
                                            : completion.error.empty() ? std::string("RIP failed.")
                                                                       : "RIP failed: " + completion.error);
    areas.rip_jobs().set_problem(areas.runtime_state().status_text());
    areas.runtime_state().post_notice(
        make_runtime_notice("product_gui_runtime.rip_failed", "RIP failed",
                            completion.error.empty() ? std::string("RIP failed.") : completion.error));
  }
}

}  // namespace

void apply_rip_completion(RuntimeAreas& areas) {
  areas.rip_outputs().prune_finished_preview_store_tasks();
  bool changed = false;
  for (const auto& key : areas.rip_jobs().running_ids()) {
    ActiveRipJob* running = areas.rip_jobs().running_job(key);
    if (running == nullptr) continue;
    ActiveRipJob& job = *running;
    if (relay_rip_job_progress(areas.runtime_state(), job)) changed = true;
    if (!job.result.valid() || job.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) continue;
    RuntimeRipJobCompletion completion;
    try {
      completion = job.result.get();
    } catch (const std::exception& error) {
      // The worker turns every failure into a completion; a task that still
      // threw (it could not even start) is a failed job all the same.
      completion.job_number = job.job_number;
      completion.queue_row_id = job.queue_row_id;
      completion.row_id = job.row_id;
      completion.title = job.title;
      completion.error = error.what();
    }
    // The operator's cancel came after the worker had written every sheet:
    // the job completed and keeps its files, and the log says why. A job the
    // operator meant to stop is not sent to the printer by itself.
    const bool cancel_came_late = completion.ok && job.cancel && job.cancel->load();
    const std::string title = completion.title;
    const bool held_back = cancel_came_late && completion.auto_send;
    if (cancel_came_late) completion.auto_send = false;
    apply_rip_job_completion(areas, std::move(completion));
    if (cancel_came_late) {
      areas.runtime_state().push_message("[INFO] RIP of " + title +
                                           " had finished when the cancel arrived; its print files are kept" +
                                           (held_back ? " and are not sent to the printer until you send them." : "."));
    }
    const std::string row_id = job.row_id;
    areas.rip_jobs().drop_running(key);
    areas.runtime_state().changes().note(RuntimeChange::rip_finished, row_id);
    changed = true;
    dispatch_rip_queue(areas);
  }
  if (changed) ++areas.runtime_state().rows_revision;
}

}  // namespace qor::gui::runtime
