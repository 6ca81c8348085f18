#pragma once

// The workspace's records of preview work in flight that the runtime service
// holds: waiting decodes, processed previews, the file-preview queue and its
// running tasks, and AI-upscaled previews with their states. The workspace code adds the fields
// its own work needs.

#include "gui/runtime/runtime_task_records.h"

#include <cstdint>
#include <future>
#include <string>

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
// for failed: the image is then the plain preview, which must not be kept as
// if it were processed.
struct TransparencyEffectResult {
  qtui::PreviewImage image;
  bool effects_ok = true;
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

}  // namespace qor::gui::runtime
