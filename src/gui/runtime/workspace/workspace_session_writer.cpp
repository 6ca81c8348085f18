/*
 * Turns a workspace record into a JSON document and writes it to disk on a background thread. A
 * submitted job goes into a single waiting slot; the thread moves it out, writes it without
 * holding the mutex, then stores the outcome for flush and take_failure. One mutex guards the
 * slot, the flags and the outcome, with one condition variable to wake the thread and another to
 * announce a finished write.
 */
#include "gui/runtime/workspace/workspace_session_writer.h"

#include "imaging/source_identity_json.h"
#include "platform/app_dirs.h"
#include "platform/json_file_io.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace qor::gui::runtime {

namespace {

nlohmann::json session_row_json(const WorkspaceSessionRow& row) {
  nlohmann::json out = {{"id", row.id},
                        {"parent_id", row.parent_id},
                        {"kind", row.kind},
                        {"title", row.title},
                        {"subtitle", row.subtitle},
                        {"thumbnail_path", row.thumbnail_path},
                        {"page_index", row.page_index},
                        {"page_count", row.page_count},
                        {"quantity", row.quantity},
                        {"nest_mode", row.nest_mode},
                        {"expanded", row.expanded},
                        {"edit_single_copy_active", row.edit_single_copy_active}};
  // Both size keys are written or neither, so a row without an override has no such keys.
  if (row.size_override_in) {
    out["size_override_width_in"] = row.size_override_in->first;
    out["size_override_height_in"] = row.size_override_in->second;
  }
  // The hot folder mark is written only along with an identity; a row without one loses it.
  if (row.source_identity) {
    out["source_lifecycle_managed"] = true;
    out["source_identity"] = write_source_identity_json(*row.source_identity);
    if (row.hotfolder_source) out["hotfolder_source"] = true;
  }
  return out;
}

}  // namespace

bool write_workspace_session_record(const std::string& path, const WorkspaceSessionRecord& record,
                                    std::string* error) {
  nlohmann::json rows = nlohmann::json::array();
  for (const auto& row : record.rows) rows.push_back(session_row_json(row));
  const nlohmann::json document = {{"version", 1},
                                   {"next_id", record.next_id},
                                   {"selected_preparation_ids", record.selected_preparation_ids},
                                   {"selected_nest_id", record.selected_nest_id},
                                   {"selected_nest_file_id", record.selected_nest_file_id},
                                   {"edit_single_copy_file_id", record.edit_single_copy_file_id},
                                   {"rows", std::move(rows)}};
  // A failed directory step skips the write, so the error comes from the step that failed.
  return ensure_directory(std::filesystem::path(path).parent_path().string(), error) &&
         write_json_file_atomic(path, document, 2, error);
}

WorkspaceSessionWriter::~WorkspaceSessionWriter() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Without any submit there is no thread to join.
  if (thread_.joinable()) thread_.join();
}

void WorkspaceSessionWriter::submit(std::string path, WorkspaceSessionRecord record) {
  {
    std::lock_guard lock(mutex_);
    // Overwrites a job not yet taken: three submits during one running write lead to just one more
    // write, of the third state.
    waiting_ = Job{std::move(path), std::move(record)};
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
}

bool WorkspaceSessionWriter::flush() {
  std::unique_lock lock(mutex_);
  // Both conditions are needed: the slot is already empty while the thread is still writing the
  // job it took.
  written_.wait(lock, [this] { return !waiting_ && !busy_; });
  // The caller tells of this failure itself.
  failure_untold_ = false;
  // Starts out true, so a flush before any submit reports success.
  return last_ok_;
}

bool WorkspaceSessionWriter::take_failure() {
  std::lock_guard lock(mutex_);
  const bool failed = failure_untold_;
  failure_untold_ = false;
  return failed;
}

void WorkspaceSessionWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || waiting_.has_value(); });
    // What waits is written even when stopping: it is the latest state.
    if (!waiting_) return;
    Job job = std::move(*waiting_);
    waiting_.reset();
    busy_ = true;
    // Unlocked for the slow disk work, so submit can fill the slot meanwhile; busy_ keeps flush
    // waiting.
    lock.unlock();
    std::string error;
    const bool ok = write_workspace_session_record(job.path, job.record, &error);
    lock.lock();
    busy_ = false;
    last_ok_ = ok;
    // A later success leaves this set, so the failure is still told of.
    if (!ok) failure_untold_ = true;
    written_.notify_all();
  }
}

}  // namespace qor::gui::runtime
