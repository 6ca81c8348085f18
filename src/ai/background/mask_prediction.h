#pragma once

// Mask prediction of the AI providers: a global pass over the whole image,
// then, for BEN2 models on images larger than the model input, overlapping
// tiles along the uncertain edges of the global mask, blended in with weights
// that fade towards tile borders. The prediction itself is
// AiBackgroundRemovalProvider::predict_mask.

#include <cstdint>
#include <string>
#include <vector>

#include "ai/background/background_removal_settings.h"

namespace qor {

struct TilePlan {
  bool tiled = false;
  std::uint32_t tile_width = 0;
  std::uint32_t tile_height = 0;
  std::uint32_t overlap_x = 0;
  std::uint32_t overlap_y = 0;
  std::vector<std::uint32_t> x_origins;
  std::vector<std::uint32_t> y_origins;
};

struct RefinementTile {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t zone_pixels = 0;
};

// Tiles grow from the model input size until at most 16 cover the image.
TilePlan plan_refinement_tiles(std::uint32_t width, std::uint32_t height, std::uint32_t input_width,
                               std::uint32_t input_height);
std::vector<std::uint32_t> tile_origins(std::uint32_t length, std::uint32_t tile, std::uint32_t overlap);

// 1 for the pixels near an uncertain or changing edge of the mask, dilated by
// `radius`; all 0 when there is none.
std::vector<std::uint8_t> build_refinement_zone(const std::vector<float>& mask, std::uint32_t width,
                                                std::uint32_t height, const BackgroundRemovalSettings& settings,
                                                std::uint32_t radius);
// Square dilation; empty for a mis-sized zone.
std::vector<std::uint8_t> dilate_mask(const std::vector<std::uint8_t>& zone, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t radius);

// The blend weight of a tile pixel along one axis: a ramp over the overlap at
// each inner tile edge, 1 at the image edges.
float refinement_edge_weight(std::uint32_t position, std::uint32_t tile_length, std::uint32_t overlap,
                             std::uint32_t origin, std::uint32_t image_length);

// Whether a failure text looks like a GPU problem (worth a CPU retry).
bool classify_onnx_gpu_error(const std::string& text);

}  // namespace qor
