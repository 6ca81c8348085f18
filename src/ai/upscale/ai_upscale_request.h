#pragma once

// What every upscale road shares: whether an item needs enlarging, the request
// record of one run, the output size checked against safe limits, the scale
// choice, the model names a run tries and the folder of the upscale files.
// None of these throws.

#include "settings/image_processing_settings.h"
#include "settings/transparency_effect_stats.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qor {

// The only model the system names; every fallback uses it.
inline constexpr const char* kDefaultAiUpscaleModel = "realesrgan-x4plus-anime";
inline constexpr std::uint64_t kDefaultAiUpscaleMaxOutputPixels = 1'024'000'000ULL;
inline constexpr std::uint32_t kDefaultAiUpscaleMaxOutputSidePx = 65'535U;

// Applies the item effects (colour knockout, halftone, alpha cut-off) to RGBA
// pixels in place; false with the reason in the last argument. The effect
// belongs to the screening engine: callers pass qor::apply_transparency_effect.
using AiUpscaleItemEffects =
    std::function<bool(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                       const ImageProcessingSettings& settings, TransparencyEffectStats* stats, std::string* error)>;

struct AiUpscaleDecisionInput {
  ImageProcessingSettings settings;
  std::uint32_t source_width_px = 0;
  std::uint32_t source_height_px = 0;
  double print_width_in = 0.0;
  double print_height_in = 0.0;
  std::int32_t context = 0;  // 0 preview/row detail, 1 stream RIP; not read by the decision
  bool forced = false;
};

struct AiUpscaleDecision {
  bool upscale = false;
  double effective_dpi = 0.0;
  std::string reason;
};

struct RealEsrganRuntime {
  bool found = false;
  std::string exe_path;
  std::string model_dir;
  std::string error;
};

struct AiUpscaleRequest {
  std::string input_path;
  std::string output_path;
  RealEsrganRuntime runtime;
  ImageProcessingSettings settings;
  std::string model = kDefaultAiUpscaleModel;
  std::int32_t scale = 4;
  std::int32_t gpu_id = -1;  // negative: not pinned
  bool allow_default_model_fallback = true;
  bool auto_probe_gpus = true;
  std::uint32_t source_width_px = 0;   // 0: read from the file
  std::uint32_t source_height_px = 0;  // 0: read from the file
  std::uint64_t max_output_pixels = 0;  // 0: the default limit
  std::uint32_t max_output_side_px = 0;  // 0: the default limit
  std::function<bool()> cancel_requested;
  // Run on the upscaled pixels after the source's alpha is restored; a run
  // without it fails rather than keep an output without its effects.
  AiUpscaleItemEffects item_effects;
};

struct AiUpscaleOutputPlan {
  bool ok = false;
  std::uint32_t output_width_px = 0;
  std::uint32_t output_height_px = 0;
  std::uint64_t output_pixels = 0;
  std::uint64_t max_output_pixels = 0;
  std::uint32_t max_output_side_px = 0;
  std::string message;
};

struct AiUpscaleScaleChoice {
  bool ok = false;
  std::int32_t scale = 4;
  std::string model = kDefaultAiUpscaleModel;
  bool scale_reduced = false;
  AiUpscaleOutputPlan plan;
  std::string error;
};

AiUpscaleDecision decide_ai_upscale(const AiUpscaleDecisionInput& input);

// Zero limits select the defaults; scales below 2 act as 1.
AiUpscaleOutputPlan plan_ai_upscale_output(std::uint32_t width, std::uint32_t height, std::int32_t scale,
                                           std::uint64_t max_pixels, std::uint32_t max_side);

// Tries the requested scale (clamped to 1..4) down to the minimum.
AiUpscaleScaleChoice choose_ai_upscale_scale(std::uint32_t width, std::uint32_t height, std::int32_t requested_scale,
                                             std::int32_t minimum_scale, std::uint64_t max_pixels,
                                             std::uint32_t max_side);

bool read_upscale_source_dimensions(const AiUpscaleRequest& request, std::uint32_t& width, std::uint32_t& height,
                                    std::string& error);

std::vector<std::string> ai_upscale_model_candidates(const AiUpscaleRequest& request);

// "1024.0 MP", independent of the process locale.
std::string format_megapixels(std::uint64_t pixels);

// "ai_upscale_cache" beside settings.json, created; the relative
// "ai_upscale_cache" when anything fails.
std::string ai_upscale_cache_dir();

}  // namespace qor
