#pragma once

// Checks and fits of plain numbers. Stateless and safe from any thread.

#include <utility>

namespace qor {

// True for a finite value above zero: NaN, the infinities, zero and negatives
// are not.
bool positive_finite(double value);

// The largest (width, height) with the source's aspect ratio inside the box;
// (0, 0) for any non-finite or non-positive input.
std::pair<float, float> fit_size_keep_aspect(float source_width, float source_height, float box_width,
                                             float box_height);

}  // namespace qor
