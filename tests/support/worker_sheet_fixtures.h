#pragma once

// Prepared parts and hand-placed sheets for the placement worker's tests.

#include "nesting/contour/internal/placement_candidates.h"
#include "support/polygon_fixtures.h"

#include <string>
#include <utility>
#include <vector>

namespace qor::test {

// A w x h rectangle part from the origin; outline-only unless a render size is given.
inline PreparedPlacementPart rect_prepared_part(const std::string& id, double w, double h, std::uint64_t index = 0,
                                                double render_w = 0.0, double render_h = 0.0) {
  PlacementWorkerPart part;
  part.id = id;
  part.outline = rect_ring(0, 0, w, h);
  part.render_width = render_w;
  part.render_height = render_h;
  part.outline_only = render_w <= 0.0;
  return prepare_placement_part(part, index);
}

// n copies of a w x h rectangle of one source and key: "<key>#1" and on.
inline std::vector<PreparedPlacementPart> repeated_rect_parts(std::size_t n, double w, double h,
                                                              const std::string& key = "tile") {
  std::vector<PreparedPlacementPart> parts;
  for (std::size_t i = 0; i < n; ++i) {
    PreparedPlacementPart p = rect_prepared_part(key + "#" + std::to_string(i + 1), w, h, i);
    p.source_id = p.key = key;
    parts.push_back(p);
  }
  return parts;
}

// Places parts[index] at each (x, y) in turn, with the sheet's extent refreshed.
inline WorkerSheet sheet_with(const std::vector<PreparedPlacementPart>& parts,
                              const std::vector<std::pair<std::size_t, PointD>>& at) {
  WorkerSheet sheet;
  for (const auto& [index, p] : at) sheet.placements.push_back(make_worker_placement(parts[index], index, p.x, p.y));
  refresh_sheet_extent(sheet, parts);
  return sheet;
}

}  // namespace qor::test
