#pragma once

// RIP requests from the selection: what the RIP jobs' rule reads of the
// other areas (RipSelectionInputs) and what it answers (RipSelectionOutcome),
// the guard code of a request's source, shared by the request builder and
// the queue's source check, and the answer that names the sources the reader
// refused.

#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/rip_jobs/rip_job_records.h"
#include "gui/runtime/workspace/workspace_task_records.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

// What RipJobs::requests_from_selection reads of the other areas for one
// command: the selection and the settings in force as values, the rows,
// their stores, previews and sources through doors. The rule calls each
// door where it needs it, in its own order, so a door that probes or writes
// (the metadata check, the processed source, the nest build, the job number)
// runs only for the rows that get that far. UI thread only, like the areas
// behind the doors.
struct RipSelectionInputs {
  // The selected preparation rows, in byte-wise order: the rows to rip when
  // the command names none.
  std::vector<std::string> selected_ids;
  RipSettings rip_settings;
  // The rows of the preparation list now (a door may change them).
  std::function<const std::vector<qtui::PreparationRow>&()> rows;
  // The row with this id, or null.
  std::function<const qtui::PreparationRow*(const std::string& id)> find_row;
  // True when the row (every file of a nest) has valid metadata, probing a
  // file that has none yet; else false with the reason.
  std::function<bool(const std::string& id, std::string& error)> validate_metadata;
  // True when every source behind the row is still the imported one; else
  // false with the guard's message and key.
  std::function<bool(const qtui::PreparationRow& row, std::string& message, std::string& key)> check_sources;
  std::function<JobSettings(const qtui::PreparationRow& row)> job_settings;
  // Width and height in inches.
  std::function<std::pair<float, float>(const qtui::PreparationRow& row)> size_inches;
  std::function<const RuntimeFilePreviewMeta*(const qtui::PreparationRow& row)> file_meta;
  // The row is shown AI-upscaled.
  std::function<bool(const std::string& id)> upscaled;
  // The file an upscaled row is ripped from; `error` says why not.
  std::function<ResolvedRipSource(const qtui::PreparationRow& row, const RuntimeFilePreviewMeta& meta)>
      processed_source;
  // The preview sheet of a single image.
  std::function<std::vector<qtui::PreviewSheet>(const qtui::PreparationRow& row)> output_preview;
  // The designs of the preview sheets without a thumbnail get their row's;
  // answers the sources the RIP task decodes.
  std::function<std::vector<NestSource>(std::vector<qtui::PreviewSheet>& sheets, bool vector)> preview_thumbnails;
  // The nest build of a sheet job (it may touch the rows).
  std::function<NestBuildResult(const qtui::PreparationRow& row)> nest_layout;
  // Points the placements at their rows' RIP sources.
  std::function<bool(std::vector<NestingSheet>& sheets, std::string& error)> resolve_layout_sources;
  // The next job number, taken for good.
  std::function<std::uint64_t()> take_job_number;
};

// What the command answers. On success the requests go to the pre-RIP
// guard; on failure nothing is queued. Either way the log lines are added
// to the message log, and a status text, when there is one, is shown.
struct RipSelectionOutcome {
  bool ok = false;
  std::vector<RuntimeRipJobRequest> requests;
  // A failure: with a notice (the runtime's failed result) or plain.
  bool notice = false;
  std::string message;
  std::string key;
  std::vector<std::string> log_lines;
  std::string status_text;
};

// In this order: no metadata entry 1; not source-backed 0; gone 2; replaced
// or changed (a failed probe included) 3; otherwise 0.
std::int32_t rip_source_guard_state(bool has_metadata, bool source_backed, bool present, bool changed);

// "Could not read selected source metadata: " + the entries ("<file>
// (<reason>)") joined by "; " + ".".
std::string unreadable_sources_text(const std::vector<std::string>& entries);
// Appends what an answer of unreadable_sources_text names (its entries as
// one, still joined) to `entries`; false, appending nothing, for any other
// answer.
bool take_unreadable_sources(const std::string& answer, std::vector<std::string>& entries);

}  // namespace qor::gui::runtime
