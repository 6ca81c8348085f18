/*
 * Expands contour shapes into one part instance per copy, and turns those instances plus a genetic
 * candidate into input for the placement worker. Placement geometry comes from the solver shapes,
 * shifted so that their box starts at the origin, while preview, holes and frame size come from
 * the request shape with the same id. A candidate refers to instances by their index in the built
 * vector, so that vector must keep its order between the two steps.
 */
#include "nesting/contour/internal/parity_instances.h"

#include "core/numbers.h"
#include "nesting/contour/internal/part_offsets.h"
#include "nesting/contour/internal/placement_candidates.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace qor {

namespace {

constexpr double kInstanceEps = GEOMETRY_EPSILON;

// Into [0, 360); non-finite gives 0, within 1e-9 of 360 gives 0; unique within 1e-7.
std::vector<double> instance_rotations(const ContourShape& shape, const VectorNesting& settings) {
  // The last choice is a temporary, so the whole expression yields a value whose lifetime this
  // reference extends. Angles equal after normalizing collapse: {0, 360, 90} gives {0, 90}.
  const std::vector<double>& given = !shape.shape_rotations.empty()      ? shape.shape_rotations
                                     : !settings.default_rotations.empty() ? settings.default_rotations
                                                                           : std::vector<double>{0.0};
  std::vector<double> out;
  for (double r : given) {
    const double a = normalize_angle_degrees(r);
    bool seen = false;
    for (double b : out) seen = seen || std::fabs(a - b) <= 1e-7;
    if (!seen) out.push_back(a);
  }
  if (out.empty()) out.push_back(0.0);
  return out;
}

// The frame differs from the polygons' box, which then does not start at the
// origin or does not fill the frame.
bool frame_differs(const PolygonBounds& b, double w, double h) {
  if (!b.valid) return false;
  // The frame is taken to start at the origin. A box from 0 to 10 in a frame 12 wide differs
  // because 2 is left over on the right; a box from 5 to 15 differs by its start alone.
  return b.min_x > kInstanceEps || b.min_y > kInstanceEps || w - b.max_x > kInstanceEps || h - b.max_y > kInstanceEps ||
         w > b.width() + kInstanceEps || h > b.height() + kInstanceEps;
}

}  // namespace

PolygonSet parity_shape_polygons(const ContourShape& shape) {
  PolygonSet p = shape.polygons();
  if (!p.empty()) return p;
  return sanitize_polygons({shape.contour});
}

Polygon parity_instance_outline(const ContourShape& shape, const PolygonSet& polygons) {
  // With at most one polygon, the shape's own contour wins if it still has three points after
  // sanitizing; the polygon is the fallback, and an empty outline the last resort.
  if (polygons.size() < 2) {
    Polygon contour = sanitize_polygon(shape.contour);
    if (contour.size() >= 3) return contour;
    if (polygons.size() == 1) return polygons.front();
    return {};
  }
  Polygon points;
  for (const Polygon& ring : polygons) points.insert(points.end(), ring.begin(), ring.end());
  // Several pieces get one hull that also covers the gaps between them: 10 by 10 squares at x = 0
  // and x = 20 give a 30 by 10 outline. A negative area means clockwise, so the ring is then
  // reversed.
  Polygon hull = sanitize_polygon(convex_hull(points));
  if (hull.size() >= 3) {
    if (polygon_signed_area(hull) < 0.0) hull.assign(hull.rbegin(), hull.rend());
    return hull;
  }
  // Without a usable hull, as when the points lie on one line, the bounding box stands in.
  const PolygonBounds b = multi_polygon_bounds(polygons);
  return {{b.min_x, b.min_y}, {b.max_x, b.min_y}, {b.max_x, b.max_y}, {b.min_x, b.max_y}};
}

std::vector<ParityPartInstance> build_svgnest_parity_parts(const std::vector<ContourShape>& solver_shapes,
                                                           const gui::ExperimentalContourBackendRequest& request,
                                                           const VectorNesting& settings) {
  std::vector<ParityPartInstance> out;
  for (const ContourShape& s : solver_shapes) {
    if (s.qty < 1) continue;
    const PolygonSet p = parity_shape_polygons(s);
    const PolygonBounds b = multi_polygon_bounds(p);
    const double ox = b.valid ? b.min_x : 0.0;
    const double oy = b.valid ? b.min_y : 0.0;

    ContourShape normalized = s;
    // The shift moves the box corner to the origin: a box starting at (5, 7) moves by (-5, -7),
    // and the instance keeps (5, 7) as its frame and source offsets.
    normalized.components = translate_polygons(p, -ox, -oy);
    const PolygonSet& g = normalized.components;
    normalized.contour = translate_polygon(s.contour, -ox, -oy);
    if (normalized.contour.empty() && !g.empty()) normalized.contour = g.front();
    const Polygon outline = parity_instance_outline(normalized, g);
    // A shape of several pieces is placed as its single hull, so the pieces keep their relative
    // positions; a single piece keeps its own polygon.
    const PolygonSet placed = g.size() > 1 && outline.size() >= 3 ? PolygonSet{outline} : g;
    const PolygonBounds ob = polygon_bounds(outline);

    // The first request shape with this id supplies the display data; without a match the solver
    // shape serves for both.
    const ContourShape* input = &s;
    for (const ContourShape& candidate : request.shapes) {
      if (candidate.id == s.id) {
        input = &candidate;
        break;
      }
    }
    const PolygonSet d = parity_shape_polygons(*input);
    const PolygonBounds bd = multi_polygon_bounds(d);
    PolygonSet preview = sanitize_polygons(input->preview);
    if (preview.empty()) {
      preview = d;
    } else {
      const PolygonBounds bc = multi_polygon_bounds(preview);
      // A preview is kept only if its box encloses the source polygons' box, with 1e-7 of slack
      // for rounding; otherwise the source polygons are shown instead.
      const bool holds = bd.min_x + 1e-7 >= bc.min_x && bd.min_y + 1e-7 >= bc.min_y && bc.max_x + 1e-7 >= bd.max_x &&
                         bc.max_y + 1e-7 >= bd.max_y;
      if (bd.valid && bc.valid && !holds) preview = d;
    }

    const bool own_size = positive_finite(input->render_w) && positive_finite(input->render_h);
    const double w = positive_finite(input->render_w) ? input->render_w
                     : bd.valid                       ? bd.width()
                     : ob.valid                       ? ob.width()
                                                      : 0.0;
    const double h = positive_finite(input->render_h) ? input->render_h
                     : bd.valid                       ? bd.height()
                     : ob.valid                       ? ob.height()
                                                      : 0.0;
    // Measured from the origin, so the frame must reach the far edge and not just match the width:
    // a box from 5 to 15 with w = 10 gives 15.
    const double render_width = bd.valid ? std::max(bd.max_x, w) : w;
    const double render_height = bd.valid ? std::max(bd.max_y, h) : h;
    const bool differs = bd.valid ? frame_differs(bd, render_width, render_height)
                                  : frame_differs(b, render_width, render_height);

    ParityPartInstance base;
    base.part.source_id = s.id;
    base.part.key = s.id;
    base.part.outline = outline;
    base.part.polygons = placed;
    base.part.render_width = render_width;
    base.part.render_height = render_height;
    base.part.frame_offset_x = ox;
    base.part.frame_offset_y = oy;
    // Needs both dimensions stated by the shape itself; a frame in which either one was derived
    // from the polygons does not set it.
    base.part.outline_only = own_size && differs;
    base.rotations = instance_rotations(s, settings);
    base.source_polygons = d;
    base.preview_polygons = preview;
    base.holes = sanitize_polygons(input->holes);
    base.source_offset_x = ox;
    base.source_offset_y = oy;
    base.quantity = s.qty;
    for (std::int64_t j = 0; j < s.qty; ++j) {
      ParityPartInstance instance = base;
      // A single copy keeps the plain id, while three copies of a become a#1, a#2 and a#3. The
      // part key stays s.id for all of them, which lets candidate_fitness_key treat copies as
      // equal.
      instance.part.id = s.qty == 1 ? s.id : s.id + "#" + std::to_string(j + 1);
      instance.copy_index = j;
      out.push_back(std::move(instance));
    }
  }
  return out;
}

double parity_bin_side_allowance(const gui::ExperimentalContourBackendRequest& request,
                                 const VectorNesting& settings) {
  return sheet_side_allowance(request.outlines_reach_sheet_sides, settings.gap);
}

PlacementWorkerInput build_placement_worker_input(const std::vector<ParityPartInstance>& instances,
                                                  const ExperimentalContourGeneticCandidate& candidate,
                                                  const VectorNesting& settings,
                                                  std::vector<std::uint64_t>* order_out, bool row_compaction,
                                                  bool row_templates, double bin_side_allowance) {
  PlacementWorkerInput input;
  input.bin_id = "-1";
  input.bin_source_id = "bin";
  input.bin_key = "bin";
  input.bin_polygon = rectangle_polygon(settings.sheet_w, settings.max_length);
  input.rotation_penalty_enabled = true;
  input.repeated_row_compaction_enabled = row_compaction;
  input.repeated_row_template_enabled = row_templates;
  input.rotation_penalty = default_rotation_penalty;
  input.spacing = std::max(settings.gap, 0.0);
  input.pair_nfp_margin = kPairNfpMargin;
  input.bin_side_allowance = bin_side_allowance;
  if (order_out != nullptr) order_out->clear();
  input.parts.reserve(candidate.order.size());
  for (std::size_t i = 0; i < candidate.order.size(); ++i) {
    const std::uint64_t k = candidate.order[i];
    // Unknown indices are skipped in both lists, so order_out[n] names the instance behind
    // parts[n]. With 3 instances, order {2, 7, 0} gives two parts and order_out {2, 0}; the
    // rotation is still read at the candidate's own position, so instance 0 gets rotations[2].
    if (k >= instances.size()) continue;
    PlacementWorkerPart part = instances[k].part;
    part.rotation = i < candidate.rotations.size() ? candidate.rotations[i] : 0.0;
    input.parts.push_back(std::move(part));
    if (order_out != nullptr) order_out->push_back(k);
  }
  return input;
}

}  // namespace qor
