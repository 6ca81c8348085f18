// The vector nester's run: copies expanded and checked, sorted largest first,
// their rotation variants built once, then each placed on the best open sheet
// or on a new one.
#include "nesting/vector_nesting/vector_nesting.h"

#include "core/numbers.h"
#include "nesting/geometry/polygon_predicates.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace qor {
namespace {

// kNestTol decides ties when variants and items are sorted and when angles are compared; kNestEps
// is the finer slack for areas, overlaps and fits.
constexpr double kNestTol = 1e-7;
constexpr double kNestEps = 1e-9;

// Polygons, preview, holes, area and the validity of one shape's contour.
struct ShapeRings {
  PolygonSet polygons;
  PolygonSet preview;
  PolygonSet holes;
  double area = 0.0;
  bool valid = false;
};

// Cleans and checks one shape's rings once for all of its copies. A shape without polygons, or
// with a ring that crosses itself or has next to no area, is invalid; `area` may then be only a
// partial sum, so `valid` has to be read first.
ShapeRings prepare_shape(const ContourShape& shape) {
  ShapeRings r;
  r.polygons = shape.polygons();
  r.preview = sanitize_polygons(shape.preview);
  if (r.preview.empty()) r.preview = r.polygons;
  r.holes = sanitize_polygons(shape.holes);
  r.valid = !r.polygons.empty();
  for (const Polygon& ring : r.polygons) {
    if (!r.valid) break;
    // The absolute value makes the area independent of the ring's winding.
    const double a = std::fabs(polygon_signed_area(ring));
    if (!is_simple_polygon(ring) || a <= kNestEps) {
      r.valid = false;
      break;
    }
    r.area += a;
  }
  // Only a single outline may have holes, and their areas are taken off: a 4 by 3 outline with a 1
  // by 1 hole has area 11.
  if (r.valid && r.polygons.size() == 1) {
    r.valid = holes_inside_outline(r.polygons.front(), shape.holes);
    for (const Polygon& hole : r.holes) r.area -= std::fabs(polygon_signed_area(hole));
  } else if (r.valid) {
    // With several rings, any hole makes the shape invalid, as nothing says which ring it would
    // belong to. The rings are then compared pair by pair and must not overlap, otherwise the
    // summed area would count the shared part twice.
    if (!r.holes.empty()) r.valid = false;
    for (std::size_t i = 0; r.valid && i < r.polygons.size(); ++i) {
      for (std::size_t j = i + 1; r.valid && j < r.polygons.size(); ++j) {
        if (simple_polygons_overlap(r.polygons[i], r.polygons[j], kNestEps)) r.valid = false;
      }
    }
  }
  return r;
}

// The variant of an item at one angle; false when the angle gives none.
bool build_variant(const VectorNesting& n, const VectorNestingItem& item, double a, VectorNestingVariant& out) {
  // Turned first and measured afterwards, because turning moves the corner: a 2 by 1 ring starting
  // at the origin lands partly on negative coordinates at 90 degrees. Rings, preview and holes
  // then get the same shift, which keeps them in register.
  const PolygonSet rotated = rotate_translate_polygons(item.polygons, a, 0.0, 0.0);
  const PolygonBounds rb = multi_polygon_bounds(rotated);
  if (!rb.valid) return false;
  VectorNestingVariant v;
  v.polygons = translate_polygons(rotated, -rb.min_x, -rb.min_y);
  v.preview = translate_polygons(rotate_translate_polygons(item.preview, a, 0.0, 0.0), -rb.min_x, -rb.min_y);
  if (v.preview.empty()) v.preview = v.polygons;
  v.holes = rotate_translate_polygons(item.holes, a, -rb.min_x, -rb.min_y);
  v.component_bounds = polygon_bounds_list(v.polygons);
  v.orientations = polygon_orientations(v.polygons);
  const PolygonBounds nb = multi_polygon_bounds(v.polygons);
  // Drops an angle whose rings alone exceed the sheet. On a 22 inch sheet a 30 by 10 part fails at
  // 0 degrees but passes at 90, if the length allows 30.
  if (!nb.valid || nb.width() > n.sheet_w + kNestEps || nb.height() > n.max_length + kNestEps) return false;
  const PolygonBounds rr = polygon_bounds(rotate_polygon(rectangle_polygon(item.width, item.height), a, PointD{}));
  if (!rr.valid) return false;
  v.angle = normalize_angle_degrees(a);
  v.bounds = nb;
  // The offset leads from the rings' corner to that of the turned render rectangle. With rings
  // from x 1 to 3 in a rectangle 4 wide, unturned, it is 0 - 1 = -1, and the rectangle overhangs
  // because 4 is more than 2.
  v.rect_offset_x = rr.min_x - rb.min_x;
  v.rect_offset_y = rr.min_y - rb.min_y;
  v.rect_w = rr.width();
  v.rect_h = rr.height();
  v.rect_overhangs = item.has_render_size &&
                     (rr.width() > rb.width() + kNestEps || rr.height() > rb.height() + kNestEps ||
                      std::fabs(rr.min_x - rb.min_x) > kNestEps || std::fabs(rr.min_y - rb.min_y) > kNestEps);
  out = std::move(v);
  return true;
}

// Quarter turns go first, then the lower, the narrower and the smaller angle. A part 4 wide and 2
// high is tried at 0, 180, 90, 270 and only then at 45.
bool variant_before(const VectorNestingVariant& a, const VectorNestingVariant& b) {
  const double da = quarter_turn_distance(a.angle), db = quarter_turn_distance(b.angle);
  if (std::fabs(da - db) > kNestTol) return da < db;
  if (std::fabs(a.bounds.height() - b.bounds.height()) > kNestTol) return a.bounds.height() < b.bounds.height();
  if (std::fabs(a.bounds.width() - b.bounds.width()) > kNestTol) return a.bounds.width() < b.bounds.width();
  return a.angle < b.angle;
}

// Larger solid area first, then larger bounding box. The sequence number is unique, so two items
// never compare equal and the unstable sort still gives a repeatable order.
bool item_before(const VectorNestingItem& a, const VectorNestingItem& b) {
  if (std::fabs(a.area - b.area) > kNestTol) return a.area > b.area;
  const double ba = a.bounds.area(), bb = b.bounds.area();
  if (std::fabs(ba - bb) > kNestTol) return ba > bb;
  return a.sequence < b.sequence;
}

// Empties the candidate. Its polygons are copied for placement_polygons, and for the preview if
// that is empty, before they are moved; moving them earlier would leave those copies empty.
VectorNestingPlacement vector_placement_from(const VectorNestingItem& item, VectorNestingCandidate&& c) {
  VectorNestingPlacement p;
  p.name = item.name;
  p.id = item.id;
  p.outline = std::move(c.outline);
  p.placement_polygons = c.polygons;
  p.preview = c.preview.empty() ? c.polygons : std::move(c.preview);
  p.polygons = std::move(c.polygons);
  p.holes = std::move(c.holes);
  p.orientations = std::move(c.orientations);
  p.bounds = c.bounds;
  p.x = c.x;
  p.y = c.y;
  p.angle = c.angle;
  p.rect_x = c.rect_x;
  p.rect_y = c.rect_y;
  p.rect_w = c.rect_w;
  p.rect_h = c.rect_h;
  p.component_bounds = std::move(c.component_bounds);
  return p;
}

}  // namespace

// The finite tests also turn away NaN and infinity. A gap of zero is allowed, while the step must
// be above zero.
bool VectorNesting::valid_settings() const {
  return std::isfinite(sheet_w) && sheet_w > 0.0 && std::isfinite(max_length) && max_length > 0.0 &&
         std::isfinite(gap) && gap >= 0.0 && std::isfinite(placement_step) && placement_step > 0.0 && max_sheets > 0;
}

// The first test matters: calling an empty std::function throws.
bool VectorNesting::cancel_requested() const { return cancel && cancel(); }

// Counts from the steady clock's own epoch, so only the difference between two readings means
// anything.
std::int64_t vector_nesting_clock_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void record_elapsed_ms(VectorNestingStats& stats, std::int64_t start_ns) {
  stats.elapsed_ms = (vector_nesting_clock_ns() - start_ns) / 1000000;
}

// Sheets and unplaced copies gathered so far stay in the result, but the sum of placed copies is
// made only at the end of a full run.
VectorNestingResult VectorNesting::make_cancelled_result(VectorNestingResult& result, std::int64_t start_ns) {
  result.stats.cancelled = true;
  record_elapsed_ms(result.stats, start_ns);
  return result;
}

// The shape's own angles replace the defaults and are not merged with them. Duplicates are looked
// for after normalizing, so 0, 360, 90 becomes 0, 90.
std::vector<double> shape_rotation_angles(const ContourShape& shape, const VectorNesting& nester) {
  const std::vector<double>& source = shape.shape_rotations.empty() ? nester.default_rotations : shape.shape_rotations;
  std::vector<double> out;
  for (double a : source) {
    const double n = normalize_angle_degrees(a);
    if (std::none_of(out.begin(), out.end(), [&](double v) { return std::fabs(v - n) <= kNestTol; })) out.push_back(n);
  }
  if (out.empty()) out.push_back(0.0);
  return out;
}

VectorNestingResult VectorNesting::nest(const std::vector<ContourShape>& shapes) const {
  const std::int64_t start = vector_nesting_clock_ns();
  VectorNestingResult result;
  result.stats.input_shapes = shapes.size();
  if (cancel_requested()) return make_cancelled_result(result, start);
  // Bad settings do not end the run: each copy is listed as unplaced with that reason, and with no
  // items accepted the placing loop has nothing to do.
  const bool settings_ok = valid_settings();

  std::vector<VectorNestingItem> items;
  for (const ContourShape& shape : shapes) {
    if (cancel_requested()) return make_cancelled_result(result, start);
    if (shape.qty <= 0) continue;
    ShapeRings rings = prepare_shape(shape);
    const PolygonBounds bounds = multi_polygon_bounds(rings.polygons);
    double width = positive_finite(shape.render_w) ? shape.render_w : bounds.width();
    double height = positive_finite(shape.render_h) ? shape.render_h : bounds.height();
    // The render rectangle starts at the origin, so it is widened until it reaches the contour's
    // far edges: a render width of 4 with rings up to x 4.2 becomes 4.2.
    if (bounds.valid) {
      width = std::max(width, bounds.max_x);
      height = std::max(height, bounds.max_y);
    }
    const bool has_render_size = positive_finite(shape.render_w) && positive_finite(shape.render_h);
    const bool accept = rings.valid && rings.area > kNestEps && bounds.valid;
    for (std::int32_t k = 1; k <= shape.qty; ++k) {
      if (cancel_requested()) return make_cancelled_result(result, start);
      // A single copy keeps the plain id; three copies of A are named A#1, A#2 and A#3.
      std::string name = shape.qty == 1 ? shape.id : shape.id + "#" + std::to_string(k);
      if (!settings_ok) {
        result.unplaced.push_back({std::move(name), shape.id, "invalid vector nesting sheet constraints"});
      } else if (!accept) {
        result.unplaced.push_back({std::move(name), shape.id, "invalid or non-simple polygon contour"});
      } else {
        VectorNestingItem item;
        item.name = std::move(name);
        item.id = shape.id;
        item.polygons = rings.polygons;
        item.preview = rings.preview;
        item.holes = rings.holes;
        item.rotations = shape_rotation_angles(shape, *this);
        item.area = rings.area;
        item.bounds = bounds;
        item.width = width;
        item.height = height;
        item.has_render_size = has_render_size;
        item.sequence = items.size();
        items.push_back(std::move(item));
        ++result.stats.items;
      }
    }
  }
  std::sort(items.begin(), items.end(), item_before);

  for (const VectorNestingItem& item : items) {
    if (cancel_requested()) return make_cancelled_result(result, start);
    std::vector<VectorNestingVariant> variants;
    for (double a : item.rotations) {
      if (cancel_requested()) return make_cancelled_result(result, start);
      VectorNestingVariant v;
      if (build_variant(*this, item, a, v)) {
        variants.push_back(std::move(v));
      } else {
        ++result.stats.rotations_rejected;
      }
    }
    std::stable_sort(variants.begin(), variants.end(), variant_before);
    result.stats.rotation_variants += variants.size();

    const CoarseTolerances coarse;
    VectorNestingCandidate best;
    // Every open sheet is searched and the best position among them wins, not the first sheet with
    // room.
    for (std::size_t s = 0; s < result.sheets.size(); ++s) {
      if (cancel_requested()) return make_cancelled_result(result, start);
      VectorNestingCandidate c = find_position(result.stats, variants, result.sheets[s], s);
      if (cancel_requested()) return make_cancelled_result(result, start);
      if (c.found && is_better_candidate(coarse, c, best)) best = std::move(c);
    }
    const bool limit = result.sheets.size() >= static_cast<std::size_t>(max_sheets);
    if (!best.found && !limit) {
      result.sheets.emplace_back();
      // The sheet is reached by index after the list has grown, since growing may move the sheets
      // and make earlier references invalid.
      const std::size_t s = result.sheets.size() - 1;
      VectorNestingCandidate c = find_position(result.stats, variants, result.sheets[s], s);
      if (cancel_requested()) {
        // A sheet is never left empty, cancelled or not.
        result.sheets.pop_back();
        return make_cancelled_result(result, start);
      }
      if (c.found) {
        best = std::move(c);
      } else {
        // A copy that does not fit even an empty sheet must not leave that sheet behind, as it
        // would count towards max_sheets.
        result.sheets.pop_back();
      }
    }
    if (best.found) {
      VectorNestingSheet& sheet = result.sheets[best.sheet_index];
      // The length is read before the next line moves the candidate's contents into the placement.
      sheet.used_length = std::max(sheet.used_length, best.length);
      sheet.placements.push_back(vector_placement_from(item, std::move(best)));
    } else {
      // Ordered from the most specific cause: no usable rotation at all, then no sheet left to
      // open, then no free position. A trial sheet has already been removed by now, so it does not
      // pass for a reached limit.
      const char* reason = variants.empty() ? "polygon bounds exceed sheet constraints"
                           : result.sheets.size() >= static_cast<std::size_t>(max_sheets)
                               ? "sheet count limit reached"
                               : "no collision-free placement found";
      result.unplaced.push_back({item.name, item.id, reason});
    }
  }
  for (const VectorNestingSheet& sheet : result.sheets) result.stats.placed += sheet.placements.size();
  record_elapsed_ms(result.stats, start);
  return result;
}

}  // namespace qor
