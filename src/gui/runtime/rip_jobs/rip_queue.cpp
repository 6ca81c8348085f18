// The RIP queue: the pre-RIP guard's collection, the waiting requests with
// their queue rows, the job loads and the dispatch of workers up to the
// planned limit, the rows a job holds, and the source checks the request
// builder makes before a request exists.

#include "core/file_paths.h"
#include "gui/runtime/main_window_link.h"
#include "gui/runtime/operator_words.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_requests.h"
#include "gui/runtime/rip_queue_state.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_hooks.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/update_operations.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/metadata_probe.h"
#include "gui/runtime/workspace/previews/nest_build_requests.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "gui/runtime/workspace/row_stores.h"
#include "imaging/png/png_damage.h"
#include "imaging/png/png_io.h"
#include "rip/screening/rip_parallel.h"
#include "rip/stream/rip_thread_policy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

namespace qor::gui::runtime {

namespace {

constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

constexpr std::string_view kUnreadableSource = "Could not read selected source metadata: ";

// ceil(dpi x inches) of both sides multiplied; 0 for a size that is not a
// finite number above 0 or a dpi of 0, the saturated value when a ceiling is
// not above 0 or the product passes 2^64.
std::uint64_t device_pixels(double width_in, double height_in, std::int32_t x_dpi, std::int32_t y_dpi) {
  if (!std::isfinite(width_in) || !std::isfinite(height_in) || width_in <= 0.0 || height_in <= 0.0) return 0;
  if (x_dpi == 0 || y_dpi == 0) return 0;
  const double w = std::ceil(static_cast<double>(x_dpi) * width_in);
  const double h = std::ceil(static_cast<double>(y_dpi) * height_in);
  if (!(w > 0.0) || !(h > 0.0)) return kSaturated;
  // 2^64 as a double is exact; anything at or above it does not fit.
  constexpr double kLimit = 18446744073709551616.0;
  if (w >= kLimit || h >= kLimit) return kSaturated;
  const auto wi = static_cast<std::uint64_t>(w);
  const auto hi = static_cast<std::uint64_t>(h);
  if (hi != 0 && wi > kSaturated / hi) return kSaturated;
  return wi * hi;
}

}  // namespace

std::uint64_t estimate_device_pixel_count(double width_in, double height_in, const PrintMode& mode) {
  return device_pixels(width_in, height_in, mode.x_dpi, mode.y_dpi);
}

void collect_pre_rip_guard_completion(RuntimeAreas& areas) {
  if (!areas.rip_jobs().guard_finished()) return;
  PreRipGuardTask guard = areas.rip_jobs().take_finished_guard();
  // Whatever it answered, the pre-RIP step no longer holds the next RIP back.
  areas.runtime_state().changes().note(RuntimeChange::rip_finished);
  std::vector<RuntimeRipJobRequest> requests = std::move(guard.requests);
  const std::uintptr_t window = guard.native_window;
  PreRipPolicyGuardResult result;
  try {
    result = guard.result.get();
  } catch (const std::exception& error) {
    // A guard that broke could not check for updates: that is the
    // unavailable check, which warns and lets the RIP go on.
    result.guard.state = UpdateGuardState::check_unavailable;
    result.guard.check.error = error.what();
  }

  const bool mandatory = result.guard.state == UpdateGuardState::mandatory_update_required;
  if (mandatory) {
    qtui::CommandResult ignored;
    show_mandatory_update_required(areas, ignored, window, result.guard, "RIP");
    return;
  }
  if (!result.allowed) return;

  if (result.guard.state == UpdateGuardState::check_unavailable) {
    const std::string& error = result.guard.check.error;
    // Said once per run: every RIP of a machine without the update service
    // would repeat it.
    areas.runtime_state().push_message_once(
        "update_check_unavailable",
        "[WARN] Update check unavailable: " + (error.empty() ? std::string("unknown error") : error));
  }
  std::string error;
  if (!plan_rip_output_paths(areas.runtime_state(), requests, error)) {
    const std::string message = error.empty() ? std::string("Cannot prepare safe RIP output paths.") : error;
    areas.runtime_state().post_notice(
        make_runtime_notice("product_gui_runtime.rip_output_collision_failed", "RIP output path failed", message));
    areas.runtime_state().set_status_text(message);
    qtui::notify_main_window_changed();
    return;
  }
  for (auto& request : requests) queue_rip_job(areas, std::move(request));
  dispatch_rip_queue(areas);
  ++areas.runtime_state().rows_revision;
  areas.runtime_state().set_status_text(areas.rip_jobs().waiting().empty() ? "RIP job queued."
                                                                               : "RIP jobs queued.");
  qtui::notify_main_window_changed();
}

void queue_rip_job(RuntimeAreas& areas, RuntimeRipJobRequest request) {
  mark_rip_job_rows(areas, request.row_id);
  request.load = rip_job_load_for_request(request);
  qtui::QueueRow row;
  row.id = request.queue_row_id;
  row.title = request.title.empty() ? request.row_id : request.title;
  row.status = rip_queue_state_text(RipQueueState::queued);
  row.detail = "Waiting for available RIP worker...";
  row.job_number = request.job_number;
  row.progress_percent = 0;
  row.in_progress = true;
  areas.runtime_state().queue_rows.push_back(std::move(row));
  areas.rip_jobs().enqueue(std::move(request));
  ++areas.runtime_state().rows_revision;
}

RipJobLoad rip_job_load_for_request(const RuntimeRipJobRequest& request) {
  const PrintMode& mode = request.job_settings.print_mode;
  if (request.single_image) {
    return make_rip_job_load(false, 1, estimate_device_pixel_count(request.item_width_in, request.item_height_in, mode));
  }
  const std::uint64_t sheet_count = request.sheets.size();
  const auto sheets = static_cast<std::uint32_t>(
      std::min<std::uint64_t>(sheet_count, std::numeric_limits<std::uint32_t>::max()));
  std::uint64_t pixels = 0;
  for (const NestingSheet& sheet : request.sheets) {
    const std::uint64_t one = device_pixels(request.sheet_width_in, sheet.used_length, mode.x_dpi, mode.y_dpi);
    pixels = one > kSaturated - pixels ? kSaturated : pixels + one;
  }
  // The queue passes the sheet-job flag as the runner's first argument,
  // which weighs sheet jobs 0.75 above a single image of the same size.
  return make_rip_job_load(true, sheets == 0 ? 1 : sheets, pixels);
}

void dispatch_rip_queue(RuntimeAreas& areas) {
  const RipParallelEnv env = read_rip_parallel_env();
  RipJobLoad heaviest = make_rip_job_load(false, 1, 0);
  auto consider = [&heaviest](const RipJobLoad& load) {
    if (load.weight > heaviest.weight || (load.weight == heaviest.weight && load.pixels > heaviest.pixels)) {
      heaviest = load;
    }
  };
  for (const auto& request : areas.rip_jobs().waiting()) consider(request.load);
  for (const auto& [queue_id, job] : areas.rip_jobs().running()) consider(job.load);
  const std::uint32_t limit =
      std::max<std::uint32_t>(1, plan_max_concurrent_rip_jobs(areas.rip_jobs().hardware_threads(), heaviest, env,
                                                              areas.settings().rip_settings().rip_performance));
  while (!areas.rip_jobs().waiting().empty() && areas.rip_jobs().running().size() < limit) {
    start_rip_worker_task(areas, areas.rip_jobs().take_next());
  }
  if (!areas.rip_jobs().waiting().empty()) {
    areas.runtime_state().set_status_text("RIP queue waiting for available worker (" +
                                            std::to_string(areas.rip_jobs().running().size()) + "/" +
                                            std::to_string(limit) + " running).");
  }
}

void mark_rip_job_rows(RuntimeAreas& areas, const std::string& row_id) {
  if (row_id.empty()) return;
  areas.rip_jobs().hold_row(row_id);
  std::vector<std::string> affected{row_id};
  const qtui::PreparationRow* row = find_preparation_row(areas, row_id);
  if (row != nullptr && row->row_kind() == qtui::PreparationRowKind::nest) {
    for (const auto& child : areas.preparation().rows()) {
      if (child.is_nest_file_of(row_id)) affected.push_back(child.id);
    }
  }
  auto& state = areas.runtime_state();
  for (const auto& id : affected) {
    state.selected_preparation_ids.erase(id);
    if (state.selection_first_nest_id == id) state.selection_first_nest_id.clear();
    if (state.selection_first_id == id) state.selection_first_id.clear();
    if (state.selection_extra_id == id) state.selection_extra_id.clear();
  }
}

qtui::QueueRow* find_queue_row(ProductGuiRuntimeState& state, const std::string& id) {
  auto& rows = state.queue_rows;
  const auto it = std::find_if(rows.begin(), rows.end(), [&](const qtui::QueueRow& row) { return row.id == id; });
  return it == rows.end() ? nullptr : &*it;
}

bool remove_queue_row(ProductGuiRuntimeState& state, const std::string& id) {
  if (id.empty()) return false;
  auto& rows = state.queue_rows;
  const std::size_t before = rows.size();
  std::erase_if(rows, [&](const qtui::QueueRow& row) { return row.id == id; });
  return rows.size() < before;
}

std::string unreadable_sources_text(const std::vector<std::string>& entries) {
  std::string text(kUnreadableSource);
  for (std::size_t i = 0; i < entries.size(); ++i) text += (i == 0 ? "" : "; ") + entries[i];
  return text + ".";
}

bool take_unreadable_sources(const std::string& answer, std::vector<std::string>& entries) {
  if (!answer.starts_with(kUnreadableSource) || answer.back() != '.') return false;
  // Its entries stay joined: joined again with others they read the same.
  entries.push_back(answer.substr(kUnreadableSource.size(), answer.size() - kUnreadableSource.size() - 1));
  return true;
}

bool validate_rip_source_metadata(RuntimeAreas& areas, const std::string& row_id, std::string& error) {
  error.clear();
  qtui::PreparationRow* row = areas.preparation().edit(row_id);
  if (row == nullptr) {
    error = "Selected source is missing.";
    return false;
  }
  if (row->row_kind() == qtui::PreparationRowKind::nest) {
    std::vector<std::string> children;
    for (const auto& child : areas.preparation().rows()) {
      if (child.is_nest_file_of(row_id)) children.push_back(child.id);
    }
    // Every unreadable file of the nest is named, not only the first.
    std::vector<std::string> unreadable;
    for (const auto& child : children) {
      std::string child_error;
      if (validate_rip_source_metadata(areas, child, child_error) ||
          take_unreadable_sources(child_error, unreadable)) {
        continue;
      }
      error = child_error;
      return false;
    }
    if (unreadable.empty()) return true;
    error = unreadable_sources_text(unreadable);
    return false;
  }
  if (!row->is_file_backed()) return true;
  // The reader refused the file (its header may have read): it would fail the
  // sheet half way. The card's text names the cause; a nest file's card text
  // is its nest's, so the damage is looked up again.
  if (row->warning) {
    std::string cause = row->detail_text;
    if (cause.empty() && is_png_path(row->subtitle)) cause = png_damage_text(row->subtitle);
    if (cause.empty()) cause = "the file could not be read";
    const std::string name = row->title.empty() ? file_name_utf8(row->subtitle) : row->title;
    error = unreadable_sources_text({name + " (" + cause + ")"});
    return false;
  }
  const RuntimeFilePreviewMeta* known = find_row_file_meta(areas, *row);
  if (known != nullptr && known->valid) return true;
  if (row->subtitle.empty()) {
    error = "Selected source has no file path.";
    return false;
  }
  RuntimeFilePreviewMeta meta =
      probe_preview_metadata(row->subtitle, row->page_index, areas.settings().image_processing());
  if (!meta.valid) {
    const std::string name = row->title.empty() ? file_name_utf8(row->subtitle) : row->title;
    error = unreadable_sources_text({name + " (" + (meta.error.empty() ? "unknown error" : meta.error) + ")"});
    // Known unreadable now, the file takes no place in a layout.
    if (qtui::PreparationRow* refused = areas.preparation().edit(row_id); refused != nullptr && !meta.error.empty()) {
      refused->warning = true;
      refused->detail_text = damaged_file_cause(refused->subtitle, meta.error);
    }
    return false;
  }
  // The probe may have run long enough for the list to change.
  row = areas.preparation().edit(row_id);
  if (row == nullptr) {
    error = "Selected source is missing.";
    return false;
  }
  // The identity recorded at import (a hot-folder source's among it) stays.
  if (const RuntimeFilePreviewMeta* old = find_row_file_meta(areas, *row); old != nullptr) {
    keep_recorded_identity(meta, *old);
  }
  areas.row_stores().edit_file_meta(row_id) = meta;
  apply_file_preview_meta(areas, *row, meta, areas.row_stores().size_override(row_id) == nullptr);
  row->update_copies_text();
  return true;
}

std::int32_t check_rip_source_validity(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                       std::string& reason) {
  reason.clear();
  const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, row);
  const bool source_backed = meta != nullptr && meta->identity.source_backed && !meta->identity.normalized_path.empty();
  std::string message;
  bool present = true;
  bool changed = false;
  if (source_backed) {
    const SourceReplacementVerdict verdict = evaluate_source_replacement(validate_source_identity(meta->identity));
    message = verdict.message;
    const auto decision = static_cast<SourceReplacementDecision>(verdict.decision);
    present = decision != SourceReplacementDecision::missing;
    changed = decision == SourceReplacementDecision::content_changed ||
              decision == SourceReplacementDecision::invalidated;
  }
  const std::int32_t result = rip_source_guard_state(meta != nullptr, source_backed, present, changed);
  if (result != 0) {
    reason = row.title.empty() ? row.id : row.title;
    if (!message.empty()) reason += " (" + message + ")";
  }
  return result;
}

NestBuildResult build_nest_layout_for_rip(RuntimeAreas& areas, const qtui::PreparationRow& row) {
  // With rasters, so that a vector layout reads the same artwork as its preview.
  RowNestBuildRequest build = make_row_nest_build_request(areas, row, true, 40);
  // What prints is what the preview showed; a new search may place differently.
  const std::string mismatch =
      shown_layout_mismatch(areas.workspace().shown_nest_layout(), nest_layout_basis(areas, build));
  if (mismatch.empty()) return areas.workspace().shown_nest_layout()->result;
  const std::string& name = row.title.empty() ? row.id : row.title;
  areas.runtime_state().push_message("[INFO] RIP lays out " + name + " again: " + mismatch + ".");
  return build_nest_for_request(std::move(build), areas.hooks().nest_build_hook);
}

}  // namespace qor::gui::runtime
