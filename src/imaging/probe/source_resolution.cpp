/*
 * Settles one resolution per image and one per layout.
 */
#include "imaging/probe/source_resolution.h"

#include <algorithm>

namespace qor {

int default_layout_dpi() { return 300; }

float effective_image_dpi(float dpi_x, float dpi_y, float fallback) {
  const bool x_ok = dpi_x > 0;  // false for NaN too
  const bool y_ok = dpi_y > 0;
  if (x_ok && y_ok) return std::max(dpi_x, dpi_y);
  if (x_ok) return dpi_x;
  if (y_ok) return dpi_y;
  return fallback > 0 ? fallback : 300.0f;
}

int layout_dpi_for_sources(const std::vector<float>& source_dpis) {
  // The limit itself is excluded: 350 gives 300, 351 gives 600, and an empty list gives 300.
  return std::any_of(source_dpis.begin(), source_dpis.end(), [](float d) { return d > 350.0f; }) ? 600 : 300;
}

}  // namespace qor
