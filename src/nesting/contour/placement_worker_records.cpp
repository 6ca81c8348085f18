/*
 * Turns raw worker input into what the placement run works on: prepared parts, NFP shapes and the
 * test for repeated parts. NFP shapes carry the unrotated outline, because each request states the
 * rotation separately.
 */
#include "nesting/contour/internal/placement_worker_records.h"

#include <algorithm>
#include <cmath>

namespace qor {

// Labels count from 1, so index 0 gives part#1.
std::string placement_part_label(std::uint64_t index) {
  return "part#" + std::to_string(index + 1);
}

PreparedPlacementPart prepare_placement_part(const PlacementWorkerPart& part,
                                             std::uint64_t index) {
  PreparedPlacementPart p;
  p.index = index;
  p.id = part.id.empty() ? placement_part_label(index) : part.id;
  p.source_id = part.source_id.empty() ? p.id : part.source_id;
  p.key = part.key;
  p.outline = sanitize_polygon(part.outline);
  p.polygons = sanitize_polygons(part.polygons);
  // Keeps the list from being empty, though its one ring may be as degenerate as the outline.
  if (p.polygons.empty()) p.polygons.push_back(p.outline);
  p.rotation = normalize_angle_degrees(part.rotation);
  p.rotated_outline = rotate_polygon(p.outline, p.rotation, PointD{0.0, 0.0});
  p.rotated_polygons = rotate_polygons(p.polygons, p.rotation);
  // Reads id, source_id, key and outline from p, so it must come after them.
  p.nfp_shape = part_nfp_shape(p, p.id);
  p.area = std::abs(polygon_signed_area(p.rotated_outline));
  const PolygonBounds b = polygon_bounds(p.outline);
  // Zero, negative, infinite and NaN sizes all fall back to the unrotated outline's bounds.
  const auto usable = [](double v) { return std::isfinite(v) && v > 0.0; };
  p.render_width = usable(part.render_width) ? part.render_width : b.width();
  p.render_height = usable(part.render_height) ? part.render_height : b.height();
  p.frame_offset_x = std::isfinite(part.frame_offset_x) ? part.frame_offset_x : 0.0;
  p.frame_offset_y = std::isfinite(part.frame_offset_y) ? part.frame_offset_y : 0.0;
  p.outline_only = part.outline_only;
  p.rotated_outline_bounds = polygon_bounds(p.rotated_outline);
  // The offset is undone before the turn, so frame and outline rotate about the same origin; an
  // offset of (1, 2) shifts the frame by (-1, -2).
  const Polygon frame = rotate_polygon(
      translate_polygon(rectangle_polygon(p.render_width, p.render_height), -p.frame_offset_x, -p.frame_offset_y),
      p.rotation, PointD{0.0, 0.0});
  // The copy does not enlarge rotated_frame, which must already have room for every corner.
  std::copy(frame.begin(), frame.end(), p.rotated_frame.begin());
  return p;
}

NfpShape bin_nfp_shape(const PlacementWorkerInput& input) {
  Polygon bin = sanitize_polygon(input.bin_polygon);
  const double a = input.bin_side_allowance;
  const PolygonBounds b = polygon_bounds(bin);
  if (std::isfinite(a) && a > 1e-9 && b.valid) {
    // Only x is widened, and the bounding box replaces the contour: 0 to 100 with an allowance of
    // 2 becomes -2 to 102.
    bin = {{b.min_x - a, b.min_y}, {b.max_x + a, b.min_y}, {b.max_x + a, b.max_y}, {b.min_x - a, b.max_y}};
  }
  return {input.bin_id.empty() ? "-1" : input.bin_id,
          input.bin_source_id.empty() ? "bin" : input.bin_source_id, input.bin_key, std::move(bin)};
}

NfpShape part_nfp_shape(const PreparedPlacementPart& part, const std::string& fallback_id) {
  const std::string& id = part.id.empty() ? fallback_id : part.id;
  return {id, part.source_id.empty() ? id : part.source_id, part.key, part.outline};
}

const PolygonBounds& effective_bounds(const WorkerPlacement& placement) {
  if (!placement.outline_only && placement.frame_bounds.valid) return placement.frame_bounds;
  return placement.outline_bounds;
}

// From six parts on, one source used three times is enough, as are three pairs (2 + 2 + 2 = 6);
// two pairs give 4 and are not.
bool repeated_parts_detected(const std::vector<PreparedPlacementPart>& parts) {
  if (parts.size() < 6) return false;
  std::unordered_map<std::string, std::size_t> counts;
  for (const PreparedPlacementPart& p : parts) ++counts[p.source_id.empty() ? p.id : p.source_id];
  std::size_t repeated = 0;
  for (const auto& [key, n] : counts) {
    if (n >= 3) return true;
    if (n >= 2) repeated += n;
  }
  return repeated >= 6;
}

}  // namespace qor
