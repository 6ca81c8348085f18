#pragma once

// One inference pass of a background removal model: the RGBA image (the whole
// image or one tile) scaled to the model input, one run of the cached session,
// and the output turned back into a probability mask of the image's size.
// BEN2 models take plain 0..1 RGB and have their output stretched to 0..1;
// other models take ImageNet-normalised input and their output is read as
// probabilities, 0..255 values or logits by its range.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ai/background/ai_model_descriptor.h"
#include "ai/background/background_removal_settings.h"
#include "ai/background/onnx_session_cache.h"

namespace qor {

struct MaskStats {
  std::uint64_t finite = 0;
  std::uint64_t nonfinite = 0;
  float min = 0.0f;  // over the finite values
  float max = 0.0f;
  double mean = 0.0;
};

MaskStats mask_statistics(const float* values, std::size_t count);

// IEEE 754 half to single precision, subnormals, infinities and NaN included.
float half_to_float(std::uint16_t half);

// Channel-planar float tensor of 3 x input_width x input_height, scaled with
// aligned corners; all zero for an empty or mis-sized image.
std::vector<float> preprocess_model_input(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t input_width, std::uint32_t input_height,
                                          bool imagenet_normalisation);

// The first grid_width x grid_height values, normalised, resized to
// width x height with aligned corners and clamped to 0..1.
std::vector<float> postprocess_model_output(const float* values, std::size_t count, std::uint32_t grid_width,
                                            std::uint32_t grid_height, std::uint32_t width, std::uint32_t height,
                                            bool is_ben2);

// Runs one pass. False with a message for a cancel or an unusable output; an
// error status of the runtime leaves as OnnxRuntimeError. `pass` is "global",
// "tile" or none ("single"); the tile numbers and offset are for the log.
bool run_ben2_tiled_inference(const AiModelDescriptor& descriptor, const CachedOnnxSession& session,
                              const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                              const BackgroundRemovalSettings& settings, const std::optional<std::string>& pass,
                              std::uint64_t tile_index, std::uint64_t tile_count, std::int32_t offset_x,
                              std::int32_t offset_y, std::vector<float>& mask, std::string* error = nullptr);

// Test seam: asked before every run with the pass name and tile number; a
// returned text makes that run fail as the runtime would, with that message.
using InferenceFailureHook = std::function<std::optional<std::string>(const std::string& pass, std::uint64_t tile)>;
void set_inference_failure_for_testing(InferenceFailureHook hook);

}  // namespace qor
