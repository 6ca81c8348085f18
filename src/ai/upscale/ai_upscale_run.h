#pragma once

// One upscale: the request checked and planned, the upscaler started for each
// model and device in turn until one writes a usable PNG, and that PNG given
// back the source's transparency and the item effects in place. Nothing here
// throws; a run leaves at most its output file behind.

#include "ai/upscale/ai_upscale_request.h"
#include "imaging/png/png_io.h"

#include <cstdint>
#include <string>

namespace qor {

// Above this many output pixels the whole-image post-processing is not done.
inline constexpr std::uint64_t kAiUpscalePostProcessPixelLimit = 512'000'000ULL;
// Side of the reduced decode that tests an output for transparency.
inline constexpr std::int32_t kRealEsrganCheckDecodeSize = 512;

struct AiUpscaleRunResult {
  bool ok = false;
  bool timed_out = false;
  bool cancelled = false;
  std::int32_t exit_code = 0;
  std::int64_t elapsed_ms = 0;
  std::string command_line;
  std::string model;
  std::int32_t gpu_id = -1;
  bool gpu_pinned = false;
  std::string message;  // empty on success
};

struct SourceAlphaRestoreStats {
  bool applied = false;
  std::uint64_t alpha_limited = 0;  // output pixels whose alpha was lowered
  std::uint64_t rgb_cleared = 0;    // output pixels made transparent black
};

// What the post-processing of one output did; `message` is empty on success.
struct AiUpscalePostProcessResult {
  bool changed = false;  // the PNG was rewritten
  SourceAlphaRestoreStats restore;
  TransparencyEffectStats effect;
  std::string message;
};

AiUpscaleRunResult run_ai_upscale(const AiUpscaleRequest& request);

// Zero limits select the defaults. Fills `error` (when given) on false.
bool check_realesrgan_output(const std::string& path, std::uint64_t max_pixels, std::uint32_t max_side,
                             std::string* error = nullptr);

// Whether a source or the settings ask for the post-processing at all.
bool ai_upscale_post_process_wanted(const std::string& source_path, const ImageProcessingSettings& settings);
// Whether a planned output is small enough to be post-processed in memory.
bool ai_upscale_post_process_fits(std::uint64_t output_pixels);

// The source-alpha restore and the item effects on the upscaler's PNG at
// `output_path`, rewritten in place. `settings` are normalised.
AiUpscalePostProcessResult post_process_ai_upscale_output(const std::string& source_path,
                                                          const std::string& output_path,
                                                          const ImageProcessingSettings& settings,
                                                          const AiUpscaleItemEffects& item_effects);

// Lowers the output's alpha to the source's alpha sampled at each pixel, and
// blackens what becomes fully transparent.
SourceAlphaRestoreStats restore_source_alpha(std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                             std::uint32_t height, const DecodedRgbaImage& source);

// Bilinear, edges clamped; 255 when a size is 0.
std::uint8_t sample_source_alpha(std::uint32_t x, std::uint32_t y, std::uint32_t output_width,
                                 std::uint32_t output_height, const DecodedRgbaImage& source);

void remove_file_quietly(const std::string& path);

}  // namespace qor
