#pragma once

// The workspace's records of preview work in flight that the runtime service
// holds: waiting decodes, processed previews, the file-preview queue and its
// running tasks, and AI-upscaled previews with their states. The workspace code adds the fields
// its own work needs.

#include "gui/runtime/runtime_task_records.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

// One running detail-preview decode (at most one per row). `runner` is what
// the task launcher returned; it is waited for when the slot goes.
struct DetailPreviewTaskSlot {
  std::string cache_key;
  std::string row_id;
  std::string source_path;
  std::uint32_t page = 0;
  std::future<RuntimeThumbnailPreview> result;
  std::future<void> runner;
};

// What one processed-preview task receives, by value.
struct TransparencyEffectJob {
  std::string row_id;
  qtui::PreviewImage base;     // the plain preview
  PreviewEffectState effects;  // the row's state, hint mask emptied and hint_revision 0
  bool background = false;     // row in background_removal_rows
  bool knockout = false;       // row in knockout_rows
  bool halftone = false;       // row in halftone_rows
};

// What a task hands back. `effects_ok` is false when an effect it was asked
// for failed: the image then lacks it, and is kept in memory only, never in
// the disk cache; `failure` says why.
struct TransparencyEffectResult {
  qtui::PreviewImage image;
  bool effects_ok = true;
  std::string failure;
};

// A running processed-preview task, at most one per processed key. `runner`
// is what the task launcher returned; it is waited for when the entry goes.
struct PendingProcessedPreview {
  std::string key;
  std::string cache_file;  // the disk cache path; empty keeps the result in memory only
  std::string row_id;
  std::future<TransparencyEffectResult> future;
  std::future<void> runner;
};

// One waiting file-preview request: the row's source file and page.
struct FilePreviewRequest {
  std::string row_id;
  std::string source_path;
  std::uint32_t page = 0;
  bool is_thumbnail = false;  // false: the metadata probe
  SteadyTime queued_at{};
};

// The waiting file-preview requests in arrival order, with a count per row id
// (and one of its metadata requests) so that a large import asks "is this
// row queued?" in constant time. Row ids
// change only through rename_row.
class FilePreviewQueue {
 public:
  using const_iterator = std::deque<FilePreviewRequest>::const_iterator;

  void push_back(FilePreviewRequest request) {
    ++queued_[request.row_id];
    if (!request.is_thumbnail) ++metadata_[request.row_id];
    items_.push_back(std::move(request));
  }
  // Removes and returns the oldest request; the queue must not be empty.
  FilePreviewRequest take_front() {
    FilePreviewRequest request = std::move(items_.front());
    items_.pop_front();
    forget(queued_, request.row_id);
    if (!request.is_thumbnail) forget(metadata_, request.row_id);
    return request;
  }
  const FilePreviewRequest& front() const { return items_.front(); }
  bool empty() const { return items_.empty(); }
  std::size_t size() const { return items_.size(); }
  void clear() {
    items_.clear();
    queued_.clear();
    metadata_.clear();
  }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }
  bool contains(const std::string& row_id) const { return queued_.count(row_id) != 0; }
  // A metadata request (not a thumbnail one) of the row waits.
  bool has_metadata_request(const std::string& row_id) const { return metadata_.count(row_id) != 0; }
  void rename_row(const std::string& from, const std::string& to) {
    const auto it = queued_.find(from);
    if (it == queued_.end() || from == to) return;
    for (auto& request : items_) {
      if (request.row_id == from) request.row_id = to;
    }
    queued_[to] += it->second;
    queued_.erase(from);
    if (const auto meta = metadata_.find(from); meta != metadata_.end()) {
      const std::size_t count = meta->second;
      metadata_.erase(meta);
      metadata_[to] += count;
    }
  }

  // Many rows renamed in one pass over the queue (rename_row walks it once
  // per row, which a nest of thousands of queued files cannot afford). No
  // new id may be an old one of the same call.
  void rename_rows(const std::unordered_map<std::string, std::string>& renames) {
    std::vector<std::pair<std::string, std::size_t>> counts;
    std::vector<std::pair<std::string, std::size_t>> metadata_counts;
    for (const auto& [from, to] : renames) {
      const auto it = queued_.find(from);
      if (it == queued_.end() || from == to) continue;
      counts.emplace_back(to, it->second);
      queued_.erase(it);
      if (const auto meta = metadata_.find(from); meta != metadata_.end()) {
        metadata_counts.emplace_back(to, meta->second);
        metadata_.erase(meta);
      }
    }
    if (counts.empty()) return;
    for (auto& request : items_) {
      const auto it = renames.find(request.row_id);
      if (it != renames.end()) request.row_id = it->second;
    }
    for (auto& [to, count] : counts) queued_[to] += count;
    for (auto& [to, count] : metadata_counts) metadata_[to] += count;
  }

 private:
  static void forget(std::unordered_map<std::string, std::size_t>& counts, const std::string& row_id) {
    const auto it = counts.find(row_id);
    if (it != counts.end() && --it->second == 0) counts.erase(it);
  }

  std::deque<FilePreviewRequest> items_;
  std::unordered_map<std::string, std::size_t> queued_;
  std::unordered_map<std::string, std::size_t> metadata_;  // the metadata requests among them
};

// One running file-preview task, with the request it came from.
struct FilePreviewTaskSlot {
  std::string row_id;
  std::string source_path;
  std::uint32_t page = 0;
  bool is_thumbnail = false;
  SteadyTime queued_at{};
  SteadyTime started_at{};
  std::future<RuntimeFilePreviewCompletion> result;
  std::future<void> runner;  // what the task launcher returned
};

// The AI-upscaled preview of one row. `generation` grows with every start
// and every turn-off, so that only the current run's completion applies.
// `image` is the decoded upscaled file, kept while the preview is on.
struct AiUpscalePreviewState {
  bool enabled = false;
  bool busy = false;
  std::uint64_t generation = 0;
  std::string cache_path;
  std::string message;  // the last failure or refusal; empty after a success
  qtui::PreviewImage image;
};

// The one running (or finished, not yet collected) AI upscale of a row.
struct AiUpscalePreviewTaskSlot {
  std::uint64_t generation = 0;
  SharedFlag cancel;
  std::future<RuntimeAiUpscaleCompletion> result;
  std::future<void> runner;  // what the task launcher returned
};

// A finished background nesting preview as the workspace's poll hands it on.
struct NestingPreviewResult {
  std::string nest_id;
  std::string nest_title;
  NestBuildResult result;
  bool cancelled = false;
};

// The task slots by key whose result (`Slot::*result`) has arrived, taken
// out in key order with their keys; the others stay. A slot with no result
// (never started) is not taken.
template <typename Key, typename Slot, typename Result>
std::vector<std::pair<Key, Slot>> take_arrived_slots(std::map<Key, Slot>& slots, std::future<Result> Slot::*result) {
  std::vector<std::pair<Key, Slot>> taken;
  for (auto it = slots.begin(); it != slots.end();) {
    const std::future<Result>& future = it->second.*result;
    if (!future.valid() || future.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
      ++it;
      continue;
    }
    auto node = slots.extract(it++);
    taken.emplace_back(std::move(node.key()), std::move(node.mapped()));
  }
  return taken;
}

}  // namespace qor::gui::runtime
