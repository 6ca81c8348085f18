/*
 * Moves each preview request from queue_ to running_ and out again: push queues it, take_next
 * hands out the oldest, the caller launches it and passes the slot to start, and take_finished
 * removes it. Between take_next and start the caller alone holds the request. Completion is found
 * by polling futures, while wait_for_first can block until a deadline.
 */
#include "gui/runtime/workspace/previews/file_preview_tasks.h"

#include <chrono>
#include <future>
#include <utility>

namespace qor::gui::runtime {
namespace {

// A zero wait only polls. valid() comes first because waiting on a future without shared state is
// undefined.
bool result_arrived(const std::future<RuntimeFilePreviewCompletion>& result) {
  return result.valid() && result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

}  // namespace

bool FilePreviewTasks::metadata_requested(const std::string& row_id) const {
  if (const auto it = running_.find(row_id); it != running_.end() && !it->second.is_thumbnail) return true;
  return queue_.has_metadata_request(row_id);
}

bool FilePreviewTasks::push(FilePreviewRequest request) {
  queue_.push_back(std::move(request));
  const std::size_t depth = queue_.size();
  // With the mark at 24, a growing queue is reported at depth 25, then 50, then 100.
  if (depth <= kCongestedQueue || (reported_depth_ != 0 && depth < 2 * reported_depth_)) return false;
  reported_depth_ = depth;
  return true;
}

std::optional<FilePreviewRequest> FilePreviewTasks::take_next(std::size_t limit) {
  if (queue_.empty() || running_.size() >= limit) return std::nullopt;
  FilePreviewRequest request = queue_.take_front();
  // Draining to the mark re-arms the report, so the next climb to 25 is reported again.
  if (queue_.size() <= kCongestedQueue) reported_depth_ = 0;
  return request;
}

void FilePreviewTasks::start(FilePreviewTaskSlot slot) {
  // The key is its own copy, since the slot holding the id is moved in the same call.
  std::string row_id = slot.row_id;
  running_.insert_or_assign(std::move(row_id), std::move(slot));
}

bool FilePreviewTasks::has_finished() const {
  for (const auto& [row_id, slot] : running_) {
    if (result_arrived(slot.result)) return true;
  }
  return false;
}

std::optional<FilePreviewTaskSlot> FilePreviewTasks::take_finished() {
  for (auto it = running_.begin(); it != running_.end(); ++it) {
    if (!result_arrived(it->second.result)) continue;
    std::optional<FilePreviewTaskSlot> finished = std::move(it->second);
    running_.erase(it);
    return finished;
  }
  return std::nullopt;
}

void FilePreviewTasks::wait_for_first(SteadyTime until) const {
  if (running_.empty()) return;
  // First means lowest row id, not earliest started: another task finishing sooner does not end
  // this wait.
  const auto& result = running_.begin()->second.result;
  if (result.valid()) (void)result.wait_until(until);
}

void FilePreviewTasks::rename_row(const std::string& from, const std::string& to) {
  if (from == to) return;
  if (auto node = running_.extract(from); !node.empty()) {
    node.key() = to;
    // The slot carries the id too, so it changes along with the key. A task already filed under
    // the new id is replaced.
    node.mapped().row_id = to;
    running_.insert_or_assign(to, std::move(node.mapped()));
  }
  queue_.rename_row(from, to);
}

void FilePreviewTasks::rename_rows(const std::unordered_map<std::string, std::string>& renames) {
  for (const auto& [from, to] : renames) {
    if (from.empty() || to.empty() || from == to) continue;
    if (auto node = running_.extract(from); !node.empty()) {
      node.key() = to;
      node.mapped().row_id = to;
      running_.insert_or_assign(to, std::move(node.mapped()));
    }
  }
  queue_.rename_rows(renames);
}

void FilePreviewTasks::clear() {
  queue_.clear();
  running_.clear();
  reported_depth_ = 0;
}

}  // namespace qor::gui::runtime
