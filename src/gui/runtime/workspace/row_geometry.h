#pragma once

// The arithmetic of a row's printed size: the fit of a crop into a target and
// the size a processed crop leaves.

#include "gui/runtime/workspace/row_stores.h"

#include <utility>

namespace qor::gui::runtime {

// 0 unless all six are positive and finite; else min(a*c/e, b*d/f) when both are.
double fit_scale(double a, double b, double c, double d, double e, double f);

// The size scaled by the crop when the crop's last four values are non-zero
// and both sizes positive (single precision); otherwise unchanged.
std::pair<float, float> scale_size_by_processed_crop(const ProcessedCropRecord* crop, float width_in,
                                                     float height_in);

}  // namespace qor::gui::runtime
