#pragma once

// Before a sheet is composed: low-resolution raster placements are switched
// to 4x enlargements of their sources from the upscale cache, produced by the
// outside upscaler on a miss. Only the run's own copy of the sheet changes.

#include "nesting/nesting_records.h"
#include "settings/image_processing_settings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor {

struct AiUpscalePreRipStats {
  std::int64_t candidates = 0;  // passed the decision and the output-size check
  std::int64_t replaced = 0;
  std::int64_t cache_hits = 0;
  std::int64_t skipped = 0;     // not eligible or not in need
  std::int64_t failed = 0;      // blocked or failed; rips from its source
  std::int64_t elapsed_ms = 0;
};

using AiUpscaleStatusCallback = std::function<void(const std::string&)>;

AiUpscalePreRipStats run_ai_upscale_pre_rip(std::vector<NestingPlacement>& placements,
                                            const ImageProcessingSettings& settings,
                                            const AiUpscaleStatusCallback& status);

// ".png", ".jpg", ".jpeg", ".webp" or ".bmp", any case.
bool is_pre_rip_upscale_extension(const std::string& path);

// The file name's extension as std::filesystem finds it ("" for ".name",
// "." and ".."), lower-cased (ASCII).
std::string lowercase_path_extension(const std::string& path);

}  // namespace qor
