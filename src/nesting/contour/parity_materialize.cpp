/*
 * Turns the placement worker's answer into the layout that is reported. Each worker placement
 * carries a pose and a part index; the index goes through the order list to an instance, whose
 * source polygons, preview and holes are then moved into that pose. Counters are copied over,
 * placements are grouped under their sheets, and unplaced parts keep an id and a reason. The order
 * list must be the one the worker input was built with, or shapes land in the wrong poses.
 */
#include "nesting/contour/internal/parity_materialize.h"

#include "core/numbers.h"

#include <algorithm>
#include <cmath>

namespace qor {

namespace {

VectorNestingPlacement materialize_placement(const PlacementWorkerPlacement& w,
                                             const std::vector<ParityPartInstance>& instances,
                                             const std::vector<std::uint64_t>& order) {
  VectorNestingPlacement p;
  p.name = w.id;
  p.id = w.source_id.empty() ? w.id : w.source_id;
  p.outline = w.outline;
  p.placement_polygons = w.polygons;
  p.bounds = w.bounds;
  p.x = w.x;
  p.y = w.y;
  p.rect_x = w.frame_x;
  p.rect_y = w.frame_y;
  p.rect_w = w.frame_width;
  p.rect_h = w.frame_height;
  p.angle = normalize_angle_degrees(w.rotation);

  const ParityPartInstance* instance = nullptr;
  // Two lookups, both range-checked: part_index picks a slot in order, and that slot names the
  // instance. With order {2, 0, 1}, part_index 0 means instances[2]. If either is out of range,
  // the worker's own polygons and frame are used.
  if (w.part_index < order.size() && order[w.part_index] < instances.size()) instance = &instances[order[w.part_index]];
  if (instance != nullptr) {
    const double dx = instance->source_offset_x;
    const double dy = instance->source_offset_y;
    // p.x and p.y are still the worker's translation here. They are overwritten further down, so
    // the placing calls must come first.
    p.polygons = place_instance_polygons(instance->source_polygons, dx, dy, p.angle, p.x, p.y);
    p.preview = place_instance_polygons(instance->preview_polygons, dx, dy, p.angle, p.x, p.y);
    p.holes = place_instance_polygons(instance->holes, dx, dy, p.angle, p.x, p.y);
    const PolygonBounds f = placed_render_frame_bounds(instance->part.render_width, instance->part.render_height, dx,
                                                       dy, p.angle, p.x, p.y);
    if (f.valid) {
      p.rect_x = f.min_x;
      p.rect_y = f.min_y;
      p.rect_w = f.max_x - f.min_x;
      p.rect_h = f.max_y - f.min_y;
    }
  }
  if (p.polygons.empty()) p.polygons = p.placement_polygons;
  if (p.preview.empty()) p.preview = p.polygons;

  bool any = false;
  double min_x = 0.0;
  double min_y = 0.0;
  for (const Polygon& ring : p.polygons) {
    const PolygonBounds b = polygon_bounds(ring);
    // Pushed before the validity test so that component_bounds keeps one entry for each ring, at
    // the same index.
    p.component_bounds.push_back(b);
    if (!b.valid) continue;
    min_x = any ? std::min(min_x, b.min_x) : b.min_x;
    min_y = any ? std::min(min_y, b.min_y) : b.min_y;
    any = true;
  }
  if (any) {
    // From here on x and y hold the smallest corner of the placed rings, not the translation.
    p.x = min_x;
    p.y = min_y;
  }
  const std::vector<int> orientations = polygon_orientations(p.polygons);
  p.orientations.assign(orientations.begin(), orientations.end());
  return p;
}

}  // namespace

PolygonSet place_instance_polygons(const PolygonSet& polygons, double dx, double dy, double angle, double x,
                                   double y) {
  // The offset is taken off while the points are still unrotated; after the turn, dx and dy would
  // no longer point along the part's own axes.
  return rotate_translate_polygons(translate_polygons(polygons, -dx, -dy), angle, x, y);
}

PolygonBounds placed_render_frame_bounds(double width, double height, double dx, double dy, double angle, double x,
                                         double y) {
  if (!positive_finite(width) || !positive_finite(height)) return {};
  const PolygonSet frame = rotate_translate_polygons({translate_polygon(rectangle_polygon(width, height), -dx, -dy)},
                                                     angle, x, y);
  return frame.empty() ? PolygonBounds{} : polygon_bounds(frame.front());
}

VectorNestingResult materialize_placement_worker_result(const PlacementWorkerResult& worker,
                                                        const std::vector<ParityPartInstance>& instances,
                                                        const std::vector<std::uint64_t>& order,
                                                        std::uint64_t solver_shapes) {
  VectorNestingResult out;
  VectorNestingStats& s = out.stats;
  const PlacementWorkerStats& ws = worker.stats;
  s.input_shapes = solver_shapes;
  s.items = ws.input_parts;
  s.position_searches = ws.placement_passes;
  s.evaluations = ws.first_vertices + ws.candidate_vertices;
  s.bounds_rejections = ws.render_frame_rejects + ws.small_nfp_polygons;
  s.placed = ws.placed;
  s.elapsed_ms = static_cast<std::int64_t>(ws.elapsed_ms);

  for (const PlacementWorkerSheet& sheet : worker.sheets) {
    const double used = std::max(sheet.used_length, 0.0);
    VectorNestingSheet out_sheet;
    for (const PlacementWorkerPlacement& w : worker.placements) {
      if (w.sheet_index == sheet.index) out_sheet.placements.push_back(materialize_placement(w, instances, order));
    }
    // A sheet with neither placements nor used length is left out, so positions in out.sheets can
    // differ from the worker's sheet.index.
    if (!out_sheet.placements.empty() || used > 0.0) {
      out_sheet.used_length = used;
      out.sheets.push_back(std::move(out_sheet));
    }
  }
  for (const PlacementWorkerUnplaced& u : worker.unplaced) {
    out.unplaced.push_back({u.id, u.source_id.empty() ? u.id : u.source_id, u.reason.empty() ? kParityNotPlacedReason : u.reason});
  }
  return out;
}

}  // namespace qor
