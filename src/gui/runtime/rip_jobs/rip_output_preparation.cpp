/*
 * Supports RIP and send jobs around their actual work: it resolves layout placements to the files
 * to be ripped, keeps planned output paths from colliding, and builds the callbacks that report
 * progress, guard failures and socket events. Path planning and source resolving change the
 * caller's lists in place and answer false with a reason in the error text. Worker progress passes
 * through a shared percent and a status text guarded by a mutex, while a thinned-out copy goes to
 * the runtime trace. During a send, the cancel check and the sent-file collection both work on the
 * per-file lists of a send item, matched by index.
 */
#include "gui/runtime/rip_jobs/rip_output_preparation.h"

#include "core/stopwatch.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/runtime_areas.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/workspace/previews/crop_geometry.h"
#include "gui/runtime/workspace/row_operations.h"
#include "hotfolder/hotfolder_state.h"
#include "settings/output_naming.h"
#include "settings/print_modes.h"

#include <chrono>
#include <cmath>
#include <filesystem>

namespace qor::gui::runtime {

// The returned callable keeps references to both strings, so they must outlive it. It answers
// false for every verdict, which lets a failing check return its result directly. A detail is
// appended after a colon, as in "RIP source disappeared: a.png".
RipSourceGuardFailure describe_rip_source_guard_failure(std::string& message, std::string& key) {
  return [&message, &key](std::int32_t verdict, const std::string& detail) {
    switch (verdict) {
      case 2:
        message = "RIP source disappeared";
        key = "product_gui_runtime.rip_source_guard_missing";
        break;
      case 3:
        message = "RIP source was replaced or updated";
        key = "product_gui_runtime.rip_source_guard_drifted";
        break;
      default:
        message = "RIP source entry is missing";
        key = "product_gui_runtime.rip_source_guard_entry_missing";
        break;
    }
    if (!detail.empty()) message += ": " + detail;
    return false;
  };
}

// The verdict is fixed when the validator is made; the snapshot passed in is not looked at. With
// the start-up root unavailable a source counts as valid, so its absence at that moment is not
// held against it.
HotFolderRestoreSourceValidator make_hotfolder_restore_source_validator(bool startup_root_unavailable) {
  return [startup_root_unavailable](const SourceIdentitySnapshot&) {
    SourceValidityResult result;
    if (startup_root_unavailable) {
      result.status = static_cast<std::int32_t>(SourceValidityStatus::valid);
      result.message = "startup root unavailable; source revalidation deferred";
    } else {
      result.status = static_cast<std::int32_t>(SourceValidityStatus::not_applicable);
      result.message = "not source-backed";
    }
    return result;
  };
}

std::int32_t clamp_progress_percent(float percent) {
  // NaN would pass both bounds below, since its comparisons are false, and converting it to an
  // integer is undefined. Infinities also end here, so even a positive one gives 0.
  if (!std::isfinite(percent)) return 0;
  // Rounds before clamping: 99.4 gives 99, 99.5 gives 100 and -3 gives 0.
  const double rounded = std::round(static_cast<double>(percent));
  if (rounded <= 0.0) return 0;
  if (rounded >= 100.0) return 100;
  return static_cast<std::int32_t>(rounded);
}

// Percent and text are each optional and are written one after the other, not as a pair, so a
// reader may briefly see the new percent beside the old text.
void report_rip_worker_progress(const RipWorkerProgressShared& shared, float percent, std::string text) {
  if (shared.percent) shared.percent->store(clamp_progress_percent(percent));
  if (shared.status_mutex && shared.status) {
    std::lock_guard lock(*shared.status_mutex);
    *shared.status = std::move(text);
  }
}

std::function<void(const ProgressInfo&)> make_rip_worker_progress_callback(RipWorkerProgressShared shared,
                                                                           std::uint64_t job_id,
                                                                           SteadyTime job_started) {
  struct Trace {
    std::int32_t last_bucket = -1;
    std::string last_stage;
  };
  // Held by shared pointer because the lambda's call operator is const and std::function may be
  // copied; all copies then go on from the same last bucket and stage.
  auto trace = std::make_shared<Trace>();
  return [shared = std::move(shared), job_id, job_started, trace](const ProgressInfo& info) {
    const std::string stage = info.message.empty() ? std::string("Ripping...") : info.message;
    report_rip_worker_progress(shared, info.percent, stage);

    const std::int32_t pct = clamp_progress_percent(info.percent);
    // Below 90 the trace moves in steps of ten, above that in single percents: 41 and 47 both fall
    // in bucket 40, while 93 and 94 differ.
    const std::int32_t bucket = pct < 90 ? pct / 10 * 10 : pct;
    const bool late = stage.find("Finalizing") != std::string::npos ||
                      stage.find("Writing") != std::string::npos || stage == "Done";
    // Writes a line when the bucket changes, or within the same bucket when a late stage changes
    // its text. The starting bucket of -1 matches no percent, so the first call is traced. Only
    // the trace is thinned; the shared progress was updated above on every call.
    if (bucket == trace->last_bucket && (!late || stage == trace->last_stage)) return;
    trace->last_bucket = bucket;
    trace->last_stage = stage;
    const auto elapsed = elapsed_ms_since(job_started);
    append_runtime_trace_line("event=rip_worker_progress job=" + std::to_string(job_id) +
                              " elapsed_ms=" + std::to_string(elapsed) + " pct=" + std::to_string(pct) +
                              " op=" + stage);
  };
}

// A file is cancelled when its whole item is, or when any output it belongs to is, so cancelling
// one child of a group can stop that child's file while its siblings go on. The lock covers the
// whole lookup because ids refers to the shared set itself.
bool tcp_output_send_cancelled(const std::shared_ptr<RuntimeTcpOutputSendCancelState>& cancel,
                               const TcpOutputSendItem& item, std::size_t file_index) {
  if (!cancel) return false;
  std::lock_guard lock(cancel->mutex);
  const auto& ids = cancel->cancelled_ids;
  if (ids.count(item.id) != 0) return true;
  // A file without an owner list can be cancelled only through the item's id.
  if (file_index >= item.file_output_ids.size()) return false;
  for (const auto& id : item.file_output_ids[file_index]) {
    if (ids.count(id) != 0) return true;
  }
  return false;
}

// Everything is captured by value, so the sink does not depend on the caller's variables.
// Positions are 0-based here and 1-based in the trace, and only the file name is logged, not its
// folder.
TcpOutputSocketTraceSink make_tcp_output_socket_trace_sink(std::size_t item_index, std::size_t item_count,
                                                           std::size_t file_index, std::size_t file_count,
                                                           std::string file_path) {
  const std::string name = std::filesystem::path(file_path).filename().string();
  return [item_index, item_count, file_index, file_count, name](const TcpOutputDiagnostic& d) {
    std::string line = "event=tcp_output_send_socket item=" + std::to_string(item_index + 1) +
                       " items=" + std::to_string(item_count) + " file=" + std::to_string(file_index + 1) +
                       " files=" + std::to_string(file_count) + " stage=" + d.stage +
                       " bytes=" + std::to_string(d.bytes) + " socket_bytes=" + std::to_string(d.socket_bytes) +
                       " total=" + std::to_string(d.total) + " size_before=" + std::to_string(d.size_before) +
                       " size_after=" + std::to_string(d.size_after) + " chunks=" + std::to_string(d.chunks) +
                       " writes=" + std::to_string(d.writes) + " socket_error=" + std::to_string(d.socket_error) +
                       " name=" + name;
    if (d.write_before != 0 || d.write_after != 0) {
      line += " write_before=" + std::to_string(d.write_before) + " write_after=" + std::to_string(d.write_after);
    }
    if (!d.detail.empty()) line += " detail=" + d.detail;
    append_runtime_trace_line(line);
  };
}

void collect_sent_output_files(std::vector<TcpOutputSendItemResult>& sent_items,
                               std::vector<std::string>& sent_files, const TcpOutputSendItemResult& item) {
  sent_items.push_back(item);
  const auto& files = item.item.files;
  // Flags can be matched to files by index only when the counts agree; otherwise the item's files
  // are all recorded as sent.
  if (item.file_sent.size() != files.size()) {
    sent_files.insert(sent_files.end(), files.begin(), files.end());
    return;
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (item.file_sent[i]) sent_files.push_back(files[i]);
  }
}

// Works in three steps: collect an entry per job that writes to a folder, let the planner resolve
// collisions across all of them, then write the paths back. Jobs are touched only in the last
// step, so a false answer leaves them as they were.
bool plan_rip_output_paths(ProductGuiRuntimeState& state, std::vector<RuntimeRipJobRequest>& jobs,
                           std::string& error) {
  error.clear();
  std::vector<std::size_t> indices;
  std::vector<OutputPathPlanEntry> entries;
  // Maps entries back to jobs, as printer-bound jobs have no entry: with job 0 printer-bound and
  // jobs 1 and 2 not, indices is {1, 2} and entry 0 belongs to job 1.
  indices.reserve(jobs.size());
  entries.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const RuntimeRipJobRequest& job = jobs[i];
    // Printer-bound files go to the TCP output folder, whose names are unique.
    if (job.send_to_printer) continue;
    OutputPathPlanEntry entry;
    entry.single_file = job.single_image;
    if (job.single_image) {
      if (job.output_path.empty()) {
        error = "Internal error: single-file RIP job has empty output path.";
        return false;
      }
      entry.output_path = job.output_path;
      entry.sheet_count = 1;
      entry.extension = ".prt";
    } else {
      if (job.output_base_path.empty()) {
        error = "Internal error: sheet RIP job has empty output base path.";
        return false;
      }
      entry.output_base = job.output_base_path;
      // A job with no sheets listed still reserves one name; 0 and 1 both give 1, and 3 gives 3.
      entry.sheet_count = job.sheets.size() < 2 ? 1 : job.sheets.size();
      entry.extension = print_file_extension(job.job_settings.target());
    }
    indices.push_back(i);
    entries.push_back(std::move(entry));
  }
  if (entries.empty()) return true;

  const std::size_t planned = entries.size();
  deconflict_output_paths(entries);
  // The write-back pairs entries with jobs by position, so a changed count would give paths to the
  // wrong jobs.
  if (entries.size() != planned) {
    error = "Internal error: output collision planner size mismatch.";
    return false;
  }
  std::uint64_t changed = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    RuntimeRipJobRequest& job = jobs[indices[k]];
    if (job.single_image) {
      job.output_path = entries[k].output_path;
    } else {
      job.output_base_path = entries[k].output_base;
    }
    // The flag is only ever set here; a job whose path stayed keeps the value it came with.
    if (entries[k].path_changed) {
      job.output_path_changed = true;
      ++changed;
    }
  }
  if (changed > 0) {
    state.push_message("[INFO] Output path deconflict applied to " + std::to_string(changed) +
                                         " RIP job(s).");
  }
  return true;
}

namespace {

// What of the RIP source the placement's frame shows. The layout cut the row
// by its crop (the content box of a vector nest, or the auto-crop), measured
// on the file's own pixels; the source may have another size (upscaled,
// processed) or be cut to the row's print area already.
CropRect layout_crop_on_source(const CropRect& layout, const RuntimeFilePreviewMeta& meta,
                               const ResolvedRipSource& source) {
  // A source already cut to the print area no longer has the frame the layout crop was measured
  // in, so its own crop applies, as it does when the layout has no crop.
  if (source.cut_to_print_area || crop_rect_empty(layout)) return source.crop;
  if (meta.width_px == 0 || meta.height_px == 0 || source.width_px == 0 || source.height_px == 0) return source.crop;
  // The crop is in pixels of the original file. If that is 1000 px wide and the source was
  // upscaled to 2000, the same numbers would show the wrong part. An unknown size, caught above,
  // leaves nothing to scale by.
  const CropRect mapped = map_crop_rect_to_target(layout, meta.width_px, meta.height_px, source.width_px,
                                                  source.height_px);
  return crop_rect_empty(mapped) ? source.crop : mapped;
}

}  // namespace

// Rewrites source path, page and crop of each placement whose row and valid file data are found;
// the others stay as they are. On false, placements before the failing one have already been
// changed. Run it once per layout: the crop it stores is in source pixels, and a second run would
// scale it again.
bool resolve_rip_layout_source(RuntimeAreas& areas, std::vector<NestingSheet>& sheets,
                               std::string& error) {
  for (NestingSheet& sheet : sheets) {
    for (NestingPlacement& placement : sheet.placements) {
      const qtui::PreparationRow* row = nullptr;
      // The source id comes first; the placement's own id is tried only when that is empty or
      // names no row.
      if (!placement.source_id.empty()) row = find_preparation_row(areas, placement.source_id);
      if (row == nullptr) row = find_preparation_row(areas, placement.id);
      if (row == nullptr) continue;
      const RuntimeFilePreviewMeta* meta = find_row_file_meta(areas, *row);
      if (meta == nullptr || !meta->valid) continue;
      const ResolvedRipSource source = prepare_processed_rip_source(areas, *row, *meta);
      if (!source.error.empty()) {
        error = source.error;
        return false;
      }
      if (source.source_path.empty()) {
        error = "Selected RIP layout has no source path.";
        return false;
      }
      placement.source_path = source.source_path;
      placement.page_index = source.page;
      placement.page_count = source.page_count == 0 ? 1 : source.page_count;
      placement.crop = layout_crop_on_source(placement.crop, *meta, source);
    }
  }
  return true;
}

// Prunes the managed import cache with the kept and completed sets and posts one message with the
// counts, the label saying which occasion it was.
void report_archive_completed_prune(ProductGuiRuntimeState& state, const std::set<std::string>& keep,
                                    const std::set<std::string>& completed, const std::string& label) {
  ManagedImportPruneResult result;
  std::string error;
  // A prune that cannot walk the cache removed nothing; the finalisation goes on.
  (void)prune_managed_import_cache(result, keep, completed, 60, &error);
  // Stays silent when neither count is above zero, so routine runs do not fill the message log.
  if (result.removed_cache_dirs <= 0 && result.removed_stale_staging <= 0) return;
  state.push_message("[INFO] Managed imports prune (" + label + "): " + std::to_string(result.removed_cache_dirs) +
                     " archive dir(s), " + std::to_string(result.removed_stale_staging) + " tmp dir(s).");
}

}  // namespace qor::gui::runtime
