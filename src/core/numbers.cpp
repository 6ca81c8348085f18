/*
 * Tests numbers for being usable as sizes and scales a rectangle to fit a box.
 */
#include "core/numbers.h"

#include <algorithm>
#include <cmath>

namespace qor {

bool positive_finite(double value) { return std::isfinite(value) && value > 0.0; }

std::pair<float, float> fit_size_keep_aspect(float source_width, float source_height, float box_width,
                                             float box_height) {
  if (!positive_finite(source_width) || !positive_finite(source_height) || !positive_finite(box_width) ||
      !positive_finite(box_height)) {
    return {0.0f, 0.0f};
  }
  const float aspect = source_width / source_height;
  // The quotient of two valid floats can still overflow to infinity or underflow to zero.
  if (!positive_finite(aspect)) return {0.0f, 0.0f};
  // 1920x1080 in an 800x800 box: min(800, 1422) is 800 wide, then 450 high.
  float width = std::min(box_width, aspect * box_height);
  float height = width / aspect;
  if (height > box_height) {
    width = aspect * box_height;
    height = box_height;
  }
  width = std::clamp(width, 0.0f, box_width);
  height = std::clamp(height, 0.0f, box_height);
  return {width, height};
}

}  // namespace qor
