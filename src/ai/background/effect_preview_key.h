#pragma once

// The file name of a cached effect preview: a hash over everything that
// changes the picture (source file and its write time, geometry, halftone and
// knockout in use, background removal with its hints). It lives beside the
// removal record it hashes so that sheet composition never depends on
// background removal.

#include <cstdint>
#include <string>

#include "ai/background/background_removal_settings.h"
#include "settings/image_processing_settings.h"

namespace qor {

struct EffectPreviewKeyInput {
  std::string cache_dir;  // not hashed
  std::string name_prefix = "runtime_effect_preview";
  std::string row_source_path;
  // The file actually decoded for the preview.
  std::string image_path;
  std::uint64_t image_size_bytes = 0;
  // st_mtim in nanoseconds since 1970 (file_mtime_unix_nanoseconds).
  std::uint64_t image_write_time = 0;
  std::uint32_t image_width = 0;
  std::uint32_t image_height = 0;
  std::uint32_t crop_x = 0;
  std::uint32_t crop_y = 0;
  std::uint32_t crop_width = 0;
  std::uint32_t crop_height = 0;
  std::uint32_t page_index = 0;
  ImageProcessingSettings image_processing;
  BackgroundRemovalSettings background_removal;
};

// The cache file's path: cache_dir / (name_prefix + "_" + 16 hex digits +
// ".png"). Creates cache_dir when missing; a failure there is left to the
// later write of the preview.
std::string effect_preview_cache_key(const EffectPreviewKeyInput& input);

}  // namespace qor
