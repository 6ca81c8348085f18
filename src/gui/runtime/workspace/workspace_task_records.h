#pragma once

// The workspace's records of its work that the runtime service holds: the
// nesting preview's request, slot and result, a row's nest build, what the
// metadata probe and a decode found, the preview effects of a row, waiting
// decodes, processed previews, the file-preview queue and its running tasks,
// and AI-upscaled previews with their states. The workspace code adds the
// fields its own work needs.

#include "ai/background/background_removal_settings.h"
#include "ai/upscale/ai_upscale_run.h"
#include "gui/runtime/runtime_task_records.h"
#include "gui/runtime/workspace/previews/shown_nest_layout.h"
#include "imaging/source_identity.h"
#include "nesting/vector/nest_build.h"
#include "nesting/vector/preview_image.h"
#include "settings/image_processing_settings.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qor::gui::runtime {

// The one waiting nesting preview (a newer request replaces it).
struct PendingNestingPreview {
  std::uint64_t generation = 0;
  std::string row_id;
  std::string source_text;  // the row's title
  std::int64_t mode = 0;    // non-zero: the sources carry their preview rasters
  std::uint64_t max_sheets = 0;
  SteadyTime queued_at{};
  SteadyTime due_at{};
};

// The nest build of a preview: at most 8 sheets, ungrouped, no cancel hook.
NestBuildRequest default_nesting_preview_build();

// A self-contained nest build of one preparation row (a nest, or a file in
// several copies): everything the build reads is copied in, so it can run
// on any thread. It is also what the nesting preview task is started with.
struct RowNestBuildRequest {
  std::string row_id;
  std::string row_title;
  bool vector = false;          // nest mode "vector" or "vector_grouped"
  std::int64_t prepare_ms = 0;  // time spent making this request
  NestBuildRequest request = default_nesting_preview_build();
};
using RuntimeNestingPreviewTaskRequest = RowNestBuildRequest;

struct ScheduledNestingPreview {
  std::uint64_t generation = 0;
  SharedFlag cancel;  // created on start when absent
  SteadyTime queued_at{};
  RuntimeNestingPreviewTaskRequest request;
};

struct RuntimeNestingPreviewCompletion {
  std::uint64_t generation = 0;
  std::string row_id;
  std::string row_title;
  NestBuildResult result;
};

// How far the running nest build has come: the nester's passes, written by
// the build's thread, read by the snapshot.
struct NestPassProgress {
  std::atomic<int> done{0};
  std::atomic<int> passes{0};
};

struct NestingPreviewTaskSlot {
  ScheduledNestingPreview scheduled;
  SharedFlag cancel;
  std::shared_ptr<NestPassProgress> passes;
  SteadyTime queued_at{};
  SteadyTime started_at{};
  std::future<RuntimeNestingPreviewCompletion> result;
  std::future<void> runner;  // what the preview task launcher returned
  NestLayoutBasis layout_basis;  // what the task's build was made from
};

struct PreviewCacheEntry {
  bool ready = false;
  bool loading = false;
  std::uint64_t generation = 0;  // raised on every reset so a late result is recognised
  std::string key;
  std::string label;
  qtui::PreviewImage image;
};

struct PreviewEffectState {
  ImageProcessingSettings image_processing;
  BackgroundRemovalSettings background_removal;
  std::uint64_t hint_revision = 0;
  bool background_removal_enabled = false;
  bool halftone_enabled = false;
  bool knockout_enabled = false;
  bool processed_crop_enabled = false;
};

using PixelRect = std::array<std::uint32_t, 4>;  // x, y, width, height

// What the metadata probe found out about one page of a source file.
struct RuntimeFilePreviewMeta {
  std::string path;
  std::uint32_t page = 0;
  std::uint32_t page_count = 1;
  std::uint8_t source_format = 0;  // the image probe's format code; 3 is a PDF page
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  float dpi_x = 96.0f;
  float dpi_y = 96.0f;
  float width_in = 0.0f;  // of the active crop when there is one
  float height_in = 0.0f;
  std::uint8_t channel_count = 0;
  std::uint8_t channel_flag = 0;    // the probe's byte after the count, carried unchanged
  bool has_extra_channels = false;  // white, spot or more than four channels: not printable as probed
  PixelRect detected_crop{0, 0, 0, 0};  // visible content, when smaller than the page
  PixelRect active_crop{0, 0, 0, 0};    // the same box while auto crop is on
  SourceIdentitySnapshot identity;
  bool identity_pinned = false;  // the row's first recorded identity, kept across later probes
  bool hotfolder_source = false;  // the row came from the hot folder; kept with the identity
  bool valid = false;            // set when width_in and height_in are both above 0
  std::string error;             // why the file could not be probed (the reader's text)
};

// One decoded preview raster, or why there is none.
struct RuntimeThumbnailPreview {
  qtui::PreviewImage image;
  bool has_transparency = false;       // an alpha or white channel, or a pixel not fully opaque
  bool has_soft_alpha = false;         // some alpha from 15 to 240; never for PDF pages
  float soft_alpha_percent = 0.0f;     // of the pixels that are not fully transparent
  PixelRect content_box{0, 0, 0, 0};  // visible pixels in source pixels, when smaller than the image
  bool ok = false;
  std::string error;
  std::uint32_t decoded_width = 0;  // the image's size
  std::uint32_t decoded_height = 0;
  bool scaled = false;  // smaller than the source
  bool from_cache = false;
  std::int32_t decode_ms = 0;  // reading and sampling
  std::int32_t scale_ms = 0;   // converting and packing
  std::int32_t total_ms = 0;
  std::int64_t source_pixels = 0;
  std::int64_t decoded_pixels = 0;
  std::string label;
};

struct RuntimeFilePreviewCompletion {
  RuntimeFilePreviewMeta meta;
  RuntimeThumbnailPreview thumbnail;
  bool is_thumbnail = false;  // true "thumbnail", false "metadata"
};

// What one AI-upscaled preview run hands back: `ok` when `image` holds the
// decoded upscaled file at `output_path`; `message` says why not.
struct RuntimeAiUpscaleCompletion {
  std::uint64_t generation = 0;  // the run's generation; a stale one is dropped
  std::string row_id;
  std::string output_path;
  bool ok = false;
  bool from_cache = false;  // read from the upscale cache, the upscaler not run
  std::string message;
  qtui::PreviewImage image;
  AiUpscaleRunResult run;  // what the upscaler reported
};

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
