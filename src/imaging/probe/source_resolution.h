#pragma once

#include <vector>

namespace qor {

// The resolution artwork is laid out at when no source decides: 300 dpi.
int default_layout_dpi();

// One effective resolution from an image's two: the larger positive one, else
// the positive fallback, else 300. Non-positive values count as absent.
float effective_image_dpi(float dpi_x, float dpi_y, float fallback);

// 600 when any source is finer than 350 dpi, else 300.
int layout_dpi_for_sources(const std::vector<float>& source_dpis);

}  // namespace qor
