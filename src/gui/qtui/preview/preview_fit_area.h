#pragma once

// The part of the canvas that fitted sheets are laid out in. The window keeps
// the top of the canvas (its contents margin) for the tool bar that floats
// over it: sheets that would reach under the bar are fitted below it, the
// others keep the whole canvas and their size.

#include "nesting/vector/preview_image.h"

#include <QRect>

#include <vector>

namespace qor::qtui {

QRect preview_fit_area(const QRect& whole, const QRect& contents, const std::vector<PreviewSheet>& sheets,
                       bool raster_aspect);

}  // namespace qor::qtui
