/*
 * Judges a nesting result by its geometry instead of comparing it with a stored layout. Inputs
 * become OracleShape lists and results become an OracleLayout whose parts refer to shapes by
 * index, so both have to come from the same list in the same order. layout_faults then goes sheet
 * by sheet through the turned rings, the angles, the sheet edges and the pairs of parts, and ends
 * with the copy counts. The checks append text to a shared fault list instead of stopping, so one
 * run can report several faults. The checked_nest functions run a nester and pass the outcome to
 * GoogleTest.
 */
#include "support/layout_oracle.h"

// GCC 12 sees an uninitialised box inside Boost.Geometry's envelope code that
// is always filled before it is read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/multi_polygon.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>
#include <boost/geometry/algorithms/point_on_surface.hpp>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

namespace qor::test {
namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint>;
using BMulti = bg::model::multi_polygon<BPolygon>;

// How much wider or longer than its free rectangle the rectangle nester lets
// a copy be.
constexpr float kRectFitTolerance = 0.005f;

// Boost.Geometry's set operations can fail on rings with repeated or
// collinear points (a rectangle listed with extra points on its sides came
// out as wholly inside a star it only touched), so they are taken out first.
Polygon clean_ring(const Polygon& ring) {
  // Removes one point at a time and starts over, because each removal gives its neighbours new
  // neighbours that may now line up. A ring may come back with fewer than three points.
  Polygon r;
  // Non-finite points are left out of the areas; check_on_sheet looks at the raw rings and reports
  // them.
  for (const PointD& p : ring) {
    if (std::isfinite(p.x) && std::isfinite(p.y)) r.push_back(p);
  }
  bool changed = true;
  while (changed && r.size() >= 3) {
    changed = false;
    for (std::size_t i = 0; i < r.size() && r.size() >= 3; ++i) {
      const PointD a = r[(i + r.size() - 1) % r.size()], p = r[i], b = r[(i + 1) % r.size()];
      const double len = std::hypot(b.x - a.x, b.y - a.y);
      // off is the distance of p from the line through a and b. For a (0,0), p (1,0), b (2,0) it
      // is 0 and between holds, so p goes; the tip of a spike fails between and stays.
      const double off = len > 0.0 ? std::fabs((b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x)) / len : 0.0;
      const bool between = (p.x - a.x) * (b.x - p.x) + (p.y - a.y) * (b.y - p.y) >= 0.0;
      if (std::hypot(p.x - a.x, p.y - a.y) <= 1e-9 || (off <= 1e-9 && between)) {
        r.erase(r.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
        break;
      }
    }
  }
  return r;
}

BPolygon ring_polygon(const Polygon& ring) {
  BPolygon out;
  for (const PointD& p : clean_ring(ring)) bg::append(out.outer(), BPoint(p.x, p.y));
  // bg::correct closes the ring and gives it the orientation Boost.Geometry expects; without it,
  // areas could come out negative.
  bg::correct(out);
  return out;
}

// A part's solid area: its rings united, its holes taken out.
BMulti part_area(const OraclePart& part) {
  BMulti solid;
  for (const Polygon& ring : part.rings) {
    if (ring.size() < 3) continue;
    // Boost.Geometry's output must not be one of its inputs, so the result goes into next and is
    // moved back.
    BMulti next;
    bg::union_(solid, ring_polygon(ring), next);
    solid = std::move(next);
  }
  for (const Polygon& hole : part.holes) {
    if (hole.size() < 3) continue;
    BMulti next;
    bg::difference(solid, ring_polygon(hole), next);
    solid = std::move(next);
  }
  return solid;
}

// A point of the overlap piece lies inside both parts: a second, simpler
// test of what the set operation claims.
bool inside_both(const BPolygon& piece, const BMulti& a, const BMulti& b) {
  BPoint p;
  bg::point_on_surface(piece, p);
  // within leaves out the boundary, so parts that merely touch at p do not count.
  return bg::within(p, a) && bg::within(p, b);
}

std::string point_text(PointD p) {
  std::ostringstream s;
  s.precision(17);
  s << "(" << p.x << ", " << p.y << ")";
  return s.str();
}

// The shape's name part of a copy's name: "logo#3" -> "logo".
std::string base_name(const std::string& name) {
  // The last '#' counts, and only with digits after it: "a#1#2" gives "a#1", while "logo#" and
  // "logo#x" stay whole.
  const std::size_t hash = name.rfind('#');
  if (hash == std::string::npos || hash + 1 == name.size()) return name;
  const bool digits = std::all_of(name.begin() + static_cast<std::ptrdiff_t>(hash) + 1, name.end(),
                                  [](char c) { return c >= '0' && c <= '9'; });
  return digits ? name.substr(0, hash) : name;
}

std::size_t find_shape(const std::vector<OracleShape>& shapes, const std::string& name) {
  // An exact match goes first, so a shape whose own id is "logo#3" is not taken for a copy of
  // "logo".
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (shapes[i].id == name) return i;
  }
  const std::string base = base_name(name);
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (shapes[i].id == base) return i;
  }
  return kUnknownShape;
}

double max_point_distance(const Polygon& a, const Polygon& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    worst = std::max(worst, std::hypot(a[i].x - b[i].x, a[i].y - b[i].y));
  }
  return worst;
}

// The placed ring against the expected one: the same points, or (when the
// producer dropped repeated points) the same area within the tolerance.
bool same_ring(const Polygon& placed, const Polygon& expected, double tolerance) {
  if (placed.size() == expected.size() && max_point_distance(placed, expected) <= tolerance) return true;
  if (placed.size() < 3 || expected.size() < 3) return false;
  BMulti diff;
  bg::sym_difference(ring_polygon(placed), ring_polygon(expected), diff);
  // Moving the outline outward by the tolerance changes the area by roughly tolerance times
  // perimeter, so the limit grows with the ring: a 4 x 4 square at tolerance 0.001 may differ by
  // 0.016.
  const double perimeter = bg::perimeter(ring_polygon(expected));
  return bg::area(diff) <= tolerance * std::max(1.0, perimeter);
}

// Repeats the placement from the input: turns the rings, then shifts them so that the minimum
// corner of their box lands on the part's position. A box starting at (-2, 0) with the part at (3,
// 1) shifts by (5, 1).
void check_transform(const OracleShape& shape, const OraclePart& part, const OracleLimits& limits,
                     std::vector<std::string>& faults) {
  const PolygonSet turned = rotate_polygons(shape.rings, part.angle);
  const PolygonBounds b = multi_polygon_bounds(turned);
  if (!b.valid) {
    faults.push_back(part.name + ": its shape has no usable ring");
    return;
  }
  const PolygonBounds placed_box = multi_polygon_bounds(part.rings);
  // When the offset is not the box corner, the corner is read from the placed rings, so the test
  // covers shape and angle but not the reported x and y.
  const double x = limits.offset_is_corner || !placed_box.valid ? part.x : placed_box.min_x;
  const double y = limits.offset_is_corner || !placed_box.valid ? part.y : placed_box.min_y;
  const double dx = x - b.min_x, dy = y - b.min_y;
  const PolygonSet expected = translate_polygons(turned, dx, dy);
  // Holes take the shift of the outer rings, not one from their own box, so a hole that moved
  // within its part is found.
  const PolygonSet expected_holes = translate_polygons(rotate_polygons(shape.holes, part.angle), dx, dy);
  auto compare = [&](const PolygonSet& placed, const PolygonSet& want, const char* what) {
    // The loop below pairs rings by index, so a differing count is reported alone.
    if (placed.size() != want.size()) {
      faults.push_back(part.name + ": " + std::to_string(placed.size()) + " placed " + what + ", the shape has " +
                       std::to_string(want.size()));
      return;
    }
    for (std::size_t i = 0; i < want.size(); ++i) {
      if (!same_ring(placed[i], want[i], limits.transform_tolerance)) {
        std::ostringstream text;
        text.precision(17);
        text << part.name << ": " << what << " " << i << " is not the input ring turned by " << part.angle
             << " and moved to (" << part.x << ", " << part.y << "):";
        for (const PointD& p : placed[i]) text << " " << point_text(p);
        faults.push_back(text.str());
      }
    }
  };
  compare(part.rings, expected, "ring");
  compare(part.holes, expected_holes, "hole");
}

void check_angle(const OracleShape& shape, const OraclePart& part, std::vector<std::string>& faults) {
  // An empty list means that any angle is allowed.
  if (shape.rotations.empty()) return;
  const double placed = normalize_angle_degrees(part.angle);
  for (const double allowed : shape.rotations) {
    // Angles on either side of the full turn are close too: 359.9999999 and 0 are 359.9999999
    // apart one way and 0.0000001 the other, which passes.
    const double apart = std::fabs(placed - normalize_angle_degrees(allowed));
    if (std::min(apart, 360.0 - apart) <= 1e-6) return;
  }
  std::ostringstream s;
  s << part.name << ": turned by " << part.angle << ", which its shape does not allow (";
  for (std::size_t i = 0; i < shape.rotations.size(); ++i) s << (i ? ", " : "") << shape.rotations[i];
  s << ")";
  faults.push_back(s.str());
}

void check_on_sheet(const OraclePart& part, const OracleLimits& limits, std::size_t sheet,
                    std::vector<std::string>& faults) {
  const double t = 1e-6;
  for (const Polygon& ring : part.rings) {
    for (const PointD& p : ring) {
      // NaN makes all four comparisons false, hence the finite test first. One fault per part is
      // enough, so the first bad point ends the check.
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || p.x < -t || p.y < -t || p.x > limits.sheet_w + t ||
          p.y > limits.max_length + t) {
        faults.push_back("sheet " + std::to_string(sheet) + ": " + part.name + " leaves the sheet at " +
                         point_text(p));
        return;
      }
    }
  }
}

void check_pair(const OraclePart& a, const BMulti& area_a, const OraclePart& b, const BMulti& area_b,
                const OracleLimits& limits, std::size_t sheet, std::vector<std::string>& faults) {
  // A part without a usable ring has no area to overlap, and bg::distance throws on empty
  // geometry.
  if (bg::is_empty(area_a) || bg::is_empty(area_b)) return;
  const PolygonBounds box_a = multi_polygon_bounds(a.rings), box_b = multi_polygon_bounds(b.rings);
  // Pairs whose boxes are farther apart than the gap can break neither rule and skip the costly
  // set operations: at gap 0.25, boxes ending at x = 2 and starting at x = 2.3 are skipped.
  const double reach = std::max(limits.gap, 0.0) + 1e-6;
  if (box_a.min_x > box_b.max_x + reach || box_b.min_x > box_a.max_x + reach || box_a.min_y > box_b.max_y + reach ||
      box_b.min_y > box_a.max_y + reach) {
    return;
  }
  const std::string pair = "sheet " + std::to_string(sheet) + ": " + a.name + " and " + b.name;
  BMulti common;
  bg::intersection(area_a, area_b, common);
  for (const BPolygon& piece : common) {
    const double area = bg::area(piece);
    const double perimeter = bg::perimeter(piece);
    if (perimeter <= 0.0) continue;
    // For a long strip this is about its width: 10 x 0.001 has area 0.01 and perimeter 20.002,
    // giving 0.001. Rounding slivers along a shared edge can thus pass however long they are,
    // where an area limit would add up their length.
    const double thickness = 2.0 * area / perimeter;
    if (thickness > limits.thickness && inside_both(piece, area_a, area_b)) {
      std::ostringstream s;
      s << pair << " overlap by " << area << " sq in, " << thickness << " in thick";
      faults.push_back(s.str());
      return;
    }
  }
  if (limits.gap > 0.0) {
    const double d = bg::distance(area_a, area_b);
    if (d < limits.gap - limits.gap_slack && bg::area(common) <= 0.0) {
      std::ostringstream s;
      s << pair << " are " << d << " in apart, the gap is " << limits.gap;
      faults.push_back(s.str());
    }
  }
}

}  // namespace

// The last field leaves the rotations empty, so check_angle accepts any angle until a caller fills
// them in.
std::vector<OracleShape> oracle_shapes(const std::vector<ContourShape>& shapes) {
  std::vector<OracleShape> out;
  for (const ContourShape& s : shapes) out.push_back({s.id, s.polygons(), sanitize_polygons(s.holes), s.qty, {}});
  return out;
}

OracleLayout oracle_layout(const VectorNestingResult& result, const std::vector<OracleShape>& shapes,
                           bool roll_coordinates) {
  OracleLayout out;
  double offset = 0.0;
  for (const VectorNestingSheet& sheet : result.sheets) {
    OracleSheet& os = out.sheets.emplace_back();
    // In roll coordinates y runs on from sheet to sheet, so the lengths used before are taken off:
    // after a first sheet of length 10, a part at y = 12 on the second is checked at y = 2.
    const double dy = roll_coordinates ? -offset : 0.0;
    offset += std::max(sheet.used_length, 0.0);
    for (const VectorNestingPlacement& p : sheet.placements) {
      OraclePart part;
      part.name = p.name;
      part.shape = find_shape(shapes, p.id.empty() ? p.name : p.id);
      part.rings = translate_polygons(p.polygons.empty() ? PolygonSet{p.outline} : p.polygons, 0.0, dy);
      part.holes = translate_polygons(p.holes, 0.0, dy);
      part.angle = p.angle;
      part.x = p.x;
      // The position moves with the rings, or check_transform would expect them one sheet offset
      // away.
      part.y = p.y + dy;
      os.parts.push_back(std::move(part));
    }
  }
  for (const VectorNestingUnplaced& u : result.unplaced) {
    out.unplaced_shapes.push_back(find_shape(shapes, u.id.empty() ? u.name : u.id));
  }
  return out;
}

std::vector<OracleShape> oracle_item_shapes(const std::vector<NestingItem>& items) {
  std::vector<OracleShape> out;
  for (const NestingItem& item : items) {
    // An item becomes a rectangle with its corner at the origin, asked for copies times.
    out.push_back({item.source_id, {{{0, 0}, {item.width, 0}, {item.width, item.height}, {0, item.height}}}, {},
                   item.copies, {}});
  }
  return out;
}

OracleLayout oracle_layout(const NestingLayoutResult& result, const std::vector<NestingItem>& items) {
  OracleLayout out;
  // The first match wins, so source ids have to be distinct for the copy counts to come out right.
  auto item_of = [&](const std::string& source_id) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].source_id == source_id) return i;
    }
    return kUnknownShape;
  };
  for (const NestingSheet& sheet : result.sheets) {
    OracleSheet& os = out.sheets.emplace_back();
    for (const NestingPlacement& p : sheet.placements) {
      OraclePart part;
      part.name = p.id;
      part.shape = item_of(p.source_id);
      auto to_double = [](const PolygonSetF& rings) {
        PolygonSet set;
        for (const PolygonF& ring : rings) {
          Polygon r;
          for (const PointF& q : ring) r.push_back({q.x, q.y});
          set.push_back(std::move(r));
        }
        return set;
      };
      part.rings = p.outline.empty() ? PolygonSet{{{p.x, p.y}, {p.x + p.width, p.y}, {p.x + p.width, p.y + p.height},
                                                   {p.x, p.y + p.height}}}
                                     : to_double(p.outline);
      part.holes = to_double(p.holes);
      if (part.shape != kUnknownShape && p.outline.empty()) {
        const NestingItem& item = items[part.shape];
        // A rotated copy swaps its sides: a 3 x 2 item has to be placed as 2 x 3.
        const float w = p.rotated ? item.height : item.width;
        const float h = p.rotated ? item.width : item.height;
        // The rectangle nester fits a copy into a free rectangle up to
        // kRectFitTolerance narrower or shorter than the copy and clips the
        // placement to the rectangle, so the drawn copy never overlaps its
        // neighbour or leaves the sheet; it is never placed larger.
        auto within = [](float placed, float size) {
          // For a size of 2 this accepts 1.9949 to 2.0001; the 1e-4 covers float rounding.
          return placed <= size + 1e-4f && placed >= size - kRectFitTolerance - 1e-4f;
        };
        if (!within(p.width, w) || !within(p.height, h)) {
          out.faults.push_back(p.id + ": placed " + std::to_string(p.width) + " x " + std::to_string(p.height) +
                               ", the item is " + std::to_string(w) + " x " + std::to_string(h));
        }
      }
      part.turned_ring = false;  // rectangles and drawn outlines: the item has no ring to turn
      os.parts.push_back(std::move(part));
    }
  }
  for (const NestingUnplacedItem& u : result.unplaced) out.unplaced_shapes.push_back(item_of(u.source_id));
  return out;
}

std::vector<std::string> layout_faults(const std::vector<OracleShape>& shapes, const OracleLayout& layout,
                                       const OracleLimits& limits) {
  std::vector<std::string> faults = layout.faults;
  if (limits.max_sheets > 0 && layout.sheets.size() > static_cast<std::size_t>(limits.max_sheets)) {
    faults.push_back(std::to_string(layout.sheets.size()) + " sheets, at most " + std::to_string(limits.max_sheets) +
                     " may be opened");
  }
  // Placed and unplaced copies share one count per shape, so a lost copy and a duplicated one both
  // show at the end.
  std::vector<std::int64_t> counted(shapes.size(), 0);
  for (std::size_t s = 0; s < layout.sheets.size(); ++s) {
    const OracleSheet& sheet = layout.sheets[s];
    std::vector<BMulti> areas;
    for (const OraclePart& part : sheet.parts) {
      // A part of unknown shape is still tested for sheet edges and overlap; it is not counted, so
      // the shape it was meant to be comes up short.
      if (part.shape != kUnknownShape && part.shape < shapes.size()) {
        ++counted[part.shape];
        if (part.turned_ring) check_transform(shapes[part.shape], part, limits, faults);
        check_angle(shapes[part.shape], part, faults);
      }
      check_on_sheet(part, limits, s, faults);
      // Pushed for each part, even one without area, because areas and sheet.parts are read with
      // the same index.
      areas.push_back(part_area(part));
    }
    for (std::size_t i = 0; i < sheet.parts.size(); ++i) {
      for (std::size_t j = i + 1; j < sheet.parts.size(); ++j) {
        check_pair(sheet.parts[i], areas[i], sheet.parts[j], areas[j], limits, s, faults);
      }
    }
  }
  for (std::size_t u : layout.unplaced_shapes) {
    if (u < shapes.size()) ++counted[u];
  }
  for (std::size_t i = 0; i < shapes.size() && limits.every_copy; ++i) {
    const std::int64_t want = std::max<std::int32_t>(shapes[i].qty, 0);
    if (counted[i] != want) {
      faults.push_back(shapes[i].id + ": " + std::to_string(want) + " copies asked, " + std::to_string(counted[i]) +
                       " placed or listed unplaced");
    }
  }
  return faults;
}

std::string describe_faults(const std::vector<std::string>& faults) {
  std::string out;
  for (const std::string& f : faults) out += f + "\n";
  return out;
}

void expect_sound_layout(const VectorNestingResult& result, const std::vector<ContourShape>& shapes,
                         const OracleLimits& limits, bool roll_coordinates) {
  // Both calls need this same list, since the layout's parts hold indexes into it.
  const std::vector<OracleShape> oracle = oracle_shapes(shapes);
  const std::vector<std::string> faults = layout_faults(oracle, oracle_layout(result, oracle, roll_coordinates), limits);
  EXPECT_TRUE(faults.empty()) << describe_faults(faults);
}

OracleLimits nester_limits(const VectorNesting& nester) {
  OracleLimits limits;
  limits.sheet_w = nester.sheet_w;
  limits.max_length = nester.max_length;
  // A negative or non-finite gap is checked as no gap.
  limits.gap = std::isfinite(nester.gap) ? std::max(nester.gap, 0.0) : 0.0;
  // 0 switches the sheet limit off in layout_faults.
  limits.max_sheets = std::max(nester.max_sheets, 0);
  return limits;
}

VectorNestingResult checked_nest(const VectorNesting& nester, const std::vector<ContourShape>& shapes) {
  VectorNestingResult result = nester.nest(shapes);
  OracleLimits limits = nester_limits(nester);
  // A cancelled run may leave copies neither placed nor listed, so the counts are not compared
  // then.
  limits.every_copy = !result.stats.cancelled;
  expect_sound_layout(result, shapes, limits);
  return result;
}

std::vector<std::string> rect_nest_faults(const NestingLayout& layout, const std::vector<NestingItem>& items,
                                          const NestingLayoutResult& result) {
  OracleLimits limits;
  limits.sheet_w = layout.sheet_w;
  limits.max_length = layout.max_length;
  // The free-rectangle passes reserve the gap only to the right of a copy and
  // after it along the roll, so a later copy may touch an earlier one's left
  // edge or start: only overlap is checked here, not the gap.
  limits.gap = 0.0;
  limits.transform_tolerance = 1e-4;
  limits.max_sheets = std::max(layout.max_sheets, 0);
  return layout_faults(oracle_item_shapes(items), oracle_layout(result, items), limits);
}

NestingLayoutResult checked_nest(const NestingLayout& layout, const std::vector<NestingItem>& items) {
  NestingLayoutResult result = layout.nest(items);
  const std::vector<std::string> faults = rect_nest_faults(layout, items, result);
  EXPECT_TRUE(faults.empty()) << describe_faults(faults);
  return result;
}

}  // namespace qor::test
