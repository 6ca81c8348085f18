#pragma once

// The workspace's records of preview work in flight that the runtime service
// holds: waiting decodes, processed previews, the file-preview queue and its
// running tasks, and AI-upscale previews. The workspace code adds the fields
// its own work needs.

#include "gui/runtime/runtime_task_records.h"

#include <cstdint>
#include <future>
#include <string>

namespace qor::gui::runtime {

// One running detail-preview decode (at most one per row).
struct PendingPreviewDecode {
  std::string cache_key;
  std::string row_id;
  std::string source_path;
  std::uint32_t page = 0;
  std::future<RuntimeThumbnailPreview> result;
};

struct ProcessedPreviewTask {
  std::string cache_key;
  SharedFlag cancel;
  std::future<RuntimeThumbnailPreview> result;
};

struct FilePreviewRequest {
  std::string row_id;
  std::string source_path;
  std::uint32_t page = 0;
  bool is_thumbnail = false;  // false: the metadata probe
};

struct RunningFilePreview {
  std::string row_id;
  bool is_thumbnail = false;
  std::future<RuntimeFilePreviewCompletion> result;
};

struct AiUpscalePreviewTask {
  SharedFlag cancel;
  std::future<RuntimeAiUpscaleCompletion> result;
};

}  // namespace qor::gui::runtime
