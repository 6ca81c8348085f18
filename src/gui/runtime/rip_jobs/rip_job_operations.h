#pragma once

// The RIP jobs as operations over the runtime's areas: requests from the
// selection and their source checks, the pre-RIP guard, the queue and its
// dispatch, the workers and their completions, cancelling, the processed RIP
// source and the output paths of a batch. The jobs' slots and rows are the
// RIP jobs' (rip_jobs/rip_jobs.h) and keep its rules. UI thread only: the
// guard's update check and the workers run on tasks of their own and reach
// nothing here. The wizard's chart print is in rip_jobs/wizard_print.h.

#include "gui/runtime/command_result.h"
#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/rip_jobs/rip_job_records.h"
#include "gui/runtime/ui_window_context.h"
#include "gui/runtime/workspace/workspace_task_records.h"
#include "nesting/nesting_records.h"
#include "nesting/vector/nest_build.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace qor::gui::runtime {

// Host "127.0.0.1" for an empty setting, then trimmed; port 9100 outside 1..65535.
TcpOutputEndpoint tcp_output_endpoint_from_settings(const RipSettings& settings);

class ProductGuiRuntimeState;
class RuntimeAreas;
struct ProcessedSource;

// RIP requests from the selection (rip_jobs/rip_requests.cpp), the one
// entry of "Send to RIP" and the hot folder's automatic RIP: one request
// per row (the selection when `row_ids` is empty), all or nothing, handed
// to the pre-RIP guard. Plain failures for an empty selection, a missing
// row or source path; every other failure with a notice. The rule is the
// RIP jobs' (RipJobs::requests_from_selection); this gathers what it reads
// of the other areas and applies its answer.
qtui::CommandResult start_rip_for_selection(RuntimeAreas& areas, std::vector<std::string> row_ids,
                                            const qtui::UiWindowContext& context);
// True when every source behind the row (a nest's files) is still the
// imported one; else false with the guard's message and key.
bool check_rip_request_sources(RuntimeAreas& areas, const qtui::PreparationRow& row, std::string& message,
                               std::string& key);
// Holds the requests while the update policy is checked in the background;
// requests made while a check runs join its batch.
void start_pre_rip_guard(RuntimeAreas& areas, std::vector<RuntimeRipJobRequest> requests,
                         std::uintptr_t native_window);

// The RIP queue (rip_jobs/rip_queue.cpp). Poll slot 4: takes the pending
// guard's requests once its result is ready, and queues them unless a
// mandatory update blocks the RIP or their output paths cannot be planned.
void collect_pre_rip_guard_completion(RuntimeAreas& areas);
// Holds the request's row, weighs the job and shows it "queued".
void queue_rip_job(RuntimeAreas& areas, RuntimeRipJobRequest request);
// Starts the oldest waiting jobs while fewer run than the planned limit
// (at least 1), which the heaviest waiting or running load decides.
void dispatch_rip_queue(RuntimeAreas& areas);
// The row (a nest with its files) is held by a RIP job and leaves the selection.
void mark_rip_job_rows(RuntimeAreas& areas, const std::string& row_id);
qtui::QueueRow* find_queue_row(ProductGuiRuntimeState& state, const std::string& id);
// Every queue row with the id; true when one went.
bool remove_queue_row(ProductGuiRuntimeState& state, const std::string& id);
// True when the row (every file of a nest) has valid metadata, probing a
// file that has none yet; else false with the reason.
bool validate_rip_source_metadata(RuntimeAreas& areas, const std::string& row_id, std::string& error);
// 0 source fine or not source-backed, 1 no metadata, 2 the file is gone,
// 3 it changed or cannot be probed; the reason names the row.
std::int32_t check_rip_source_validity(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                       std::string& reason);
// The processed RIP source (rip_jobs/processed_rip_source.cpp). The file
// a laid-out row is ripped from: the plain source with its page and crop,
// the AI-upscaled output (crop mapped onto it), or, for a row with a
// processed preview, write_processed_rip_source_png; `error` says why not.
ResolvedRipSource prepare_processed_rip_source(RuntimeAreas& areas, const qtui::PreparationRow& row,
                                               const RuntimeFilePreviewMeta& meta);
// The row's processed image, cropped and trimmed, written as a 300 dpi PNG
// at processed_rip_source_path; a failed effect refuses with its text.
ResolvedRipSource write_processed_rip_source_png(RuntimeAreas& areas, const std::string& row_id,
                                                 const RuntimeFilePreviewMeta& meta);
// "<processed-preview cache>/rip_sources/rip_source_<key>.png", the key
// naming the row, its effects, the processed source, page, crop and size.
std::string processed_rip_source_path(const RuntimeAreas& areas, const qtui::PreparationRow& row,
                                      const RuntimeFilePreviewMeta& meta, const ProcessedSource& source);
// The nest build of a row for its RIP, with at most 40 preview sheets.
NestBuildResult build_nest_layout_for_rip(RuntimeAreas& areas, const qtui::PreparationRow& row);

// Workers and their completions (rip_jobs/rip_completion.cpp).
// Shows the job "running", makes its shared members and runs
// run_runtime_rip_worker on a task of its own.
void start_rip_worker_task(RuntimeAreas& areas, RuntimeRipJobRequest request);
// Poll slot 5: relays the progress of every running job and applies each
// finished one, then dispatches the queue.
void apply_rip_completion(RuntimeAreas& areas);
// Cancelling (rip_jobs/rip_cancel.cpp). Waiting jobs go at once; running
// ones are asked to stop (rip_jobs().cancel_all() only asks).
qtui::CommandResult cancel_active_rip(RuntimeAreas& areas);
// The sends of the selected outputs when any could be cancelled; else the
// selected waiting and running jobs.
qtui::CommandResult cancel_selected_rip_jobs(RuntimeAreas& areas, const std::vector<std::string>& ids);

// RIP output preparation (rip_jobs/rip_output_preparation.cpp).
// Makes the output paths of the jobs that save to a folder unique; false
// with `error` at the first job without a path (earlier jobs unchanged).
bool plan_rip_output_paths(ProductGuiRuntimeState& state, std::vector<RuntimeRipJobRequest>& jobs,
                           std::string& error);
// Points every placement whose row has valid metadata at the row's RIP source.
bool resolve_rip_layout_source(RuntimeAreas& areas, std::vector<NestingSheet>& sheets, std::string& error);
// The managed import cache prune after archives completed (temporary
// folders from 60 s old); a message only when something was removed.
void report_archive_completed_prune(ProductGuiRuntimeState& state, const std::set<std::string>& keep,
                                    const std::set<std::string>& completed, const std::string& label);

// The rows that waiting and running RIP jobs were made from; a nest stands
// for its nest files, a job whose row is gone for nothing
// (hotfolder/hotfolder_source_lifecycle.cpp).
std::set<std::string> active_rip_row_ids(const RuntimeAreas& areas);

}  // namespace qor::gui::runtime
