#pragma once

// The pieces of the vector nest build around the contour backend: a source's
// contour (from its in-memory pixels or its file), the lighter preview rings
// kept with it, and the backend's answer as the layout the box build gives.

#include "nesting/contour/contour_backend_records.h"
#include "nesting/rect/nesting_layout.h"
#include "nesting/vector/nest_build.h"
#include "nesting/vector/internal/source_contour.h"

#include <vector>

namespace qor {

SourceContour extract_source_contour(const NestSource& source);

// Every preview ring through adaptive_preview_simplify; the preview outline
// becomes the first of them.
void simplify_contour_previews(SourceContour& contour);

// A ring of 193 to 320 points is simplified while it stays simple, keeps its
// bounds within max(0.004 extent, 0.01) and its area within 2 %, until it has
// fewer than 193; any other ring comes back sanitized.
Polygon adaptive_preview_simplify(const Polygon& ring);

// Each placement at its render frame, with the preview rings as its outline,
// its placement rings and its holes; placements without a source or without
// size are dropped, and so are sheets left empty.
NestingLayoutResult layout_result_from_contour_backend(const gui::ExperimentalContourBackendResult& answer,
                                                       const std::vector<NestSource>& sources);

}  // namespace qor
