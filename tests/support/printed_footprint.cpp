/*
 * Works out where the visible pixels of placed art land on a sheet and measures the result.
 * for_each_printed_point carries the geometry: it crops, turns and scales the art onto the
 * placement's frame and hands each point to a visitor. printed_outside_outline looks only at the
 * pixel corners and compares them with the part's outline, while printed_sheet_figures looks only
 * at the centres and counts them into a grid. Both find the art by the placement's source_id.
 */
#include "support/printed_footprint.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qor::test {
namespace {

constexpr double kFootprintPi = 3.141592653589793;

// Projects the point onto the line and clamps to the segment's ends. From (13, 4) to the segment
// (0, 0)-(10, 0), t is 1.3, clamped to 1, and the distance is 5. A segment of zero length measures
// to a.
double footprint_segment_distance(double px, double py, const PointF& a, const PointF& b) {
  const double dx = static_cast<double>(b.x) - a.x;
  const double dy = static_cast<double>(b.y) - a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0.0 ? ((px - a.x) * dx + (py - a.y) * dy) / len2 : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = a.x + t * dx - px;
  const double ey = a.y + t * dy - py;
  return std::sqrt(ex * ex + ey * ey);
}

// Even-odd test with a ray towards larger x. The strict comparison on both ends counts a vertex
// shared by two edges once and skips level edges, so yi - yj is never 0 in the division.
bool footprint_ring_contains(const PolygonF& ring, double px, double py) {
  bool inside = false;
  for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const double yi = ring[i].y, yj = ring[j].y;
    if ((yi > py) != (yj > py)) {
      const double x = ring[j].x + (py - yj) * (static_cast<double>(ring[i].x) - ring[j].x) / (yi - yj);
      if (px < x) inside = !inside;
    }
  }
  return inside;
}

// 0 inside the rings (holes excluded), else the distance to the nearest edge.
double footprint_outside_by(const PolygonSetF& rings, const PolygonSetF& holes, double px, double py) {
  // Being in any one ring is enough. With no ring of three points, nearest stays at 1e300 and the
  // point counts as far outside.
  bool inside = false;
  double nearest = 1e300;
  for (const PolygonF& ring : rings) {
    if (ring.size() < 3) continue;
    if (footprint_ring_contains(ring, px, py)) inside = true;
    for (std::size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
      nearest = std::min(nearest, footprint_segment_distance(px, py, ring[j], ring[i]));
    }
  }
  for (const PolygonF& hole : holes) {
    if (hole.size() < 3 || !footprint_ring_contains(hole, px, py)) continue;
    // Inside a hole, the hole's own edge may be the nearest: 0.1 past its rim counts as 0.1
    // outside, however deep the point lies in the outer ring.
    inside = false;
    for (std::size_t i = 0, j = hole.size() - 1; i < hole.size(); j = i++) {
      nearest = std::min(nearest, footprint_segment_distance(px, py, hole[j], hole[i]));
    }
  }
  return inside ? 0.0 : nearest;
}

PolygonSetF footprint_frame(const NestingPlacement& p) {
  return {{{p.x, p.y}, {p.x + p.width, p.y}, {p.x + p.width, p.y + p.height}, {p.x, p.y + p.height}}};
}

}  // namespace

// Pixels with alpha 0 are skipped. For the others, visit gets the centre with corner -1, then
// corners 0 to 3, numbered in the art before the turn: (u0, v0), (u1, v0), (u0, v1), (u1, v1).
void for_each_printed_point(const NestingPlacement& p, const PrintedArt& a,
                            const std::function<void(double x, double y, int corner)>& visit) {
  // The crop as the compositor takes it (all zero or out of range: the whole image).
  std::uint32_t cx = 0, cy = 0, cw = a.width, ch = a.height;
  // A crop that runs over the edge is cut back: in art 100 wide, x 90 with width 30 keeps 10
  // columns.
  if (p.crop.width != 0 && p.crop.height != 0 && a.width != 0 && a.height != 0) {
    cx = std::min(p.crop.x, a.width - 1);
    cw = std::min(p.crop.width, a.width - cx);
    cy = std::min(p.crop.y, a.height - 1);
    ch = std::min(p.crop.height, a.height - cy);
    if (cw == 0 || ch == 0) cx = cy = 0, cw = a.width, ch = a.height;
  }
  // Art with no pixels or too short a buffer yields no points, so callers see it as having no ink.
  if (cw == 0 || ch == 0 || a.rgba.size() < static_cast<std::size_t>(a.width) * a.height * 4) return;
  // The turn: source (u, v) goes to (u cos - v sin, u sin + v cos), moved
  // so the turned crop's bounds start at 0, then scaled onto the frame.
  double angle = std::isfinite(p.rotation_deg) ? std::fmod(p.rotation_deg, 360.0) : 0.0;
  // fmod keeps the sign, so -90 becomes 270 here. The rotated flag counts only when the angle is
  // about 0, and then means a quarter turn.
  if (angle < 0.0) angle += 360.0;
  if (std::fabs(angle) < 1e-6 && p.rotated) angle = 90.0;
  const double t = angle * kFootprintPi / 180.0;
  double cos_a = std::cos(t), sin_a = std::sin(t);
  // The cosine of 90 degrees comes out as a tiny non-zero number; rounding makes quarter turns
  // exact. The 360 entry catches angles just below a full turn.
  for (double snap : {0.0, 90.0, 180.0, 270.0, 360.0}) {
    if (std::fabs(angle - snap) < 1e-6) {
      cos_a = std::round(std::cos(snap * kFootprintPi / 180.0));
      sin_a = std::round(std::sin(snap * kFootprintPi / 180.0));
    }
  }
  // Bounds of the turned crop. A 40 x 20 crop at 90 degrees has x = -v from -20 to 0 and y = u
  // from 0 to 40, so it maps to 20 x 40 and source (0, 0) lands at (20, 0).
  double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
  for (const auto& [u, v] :
       {std::pair<double, double>{0, 0}, {double(cw), 0}, {0, double(ch)}, {double(cw), double(ch)}}) {
    min_x = std::min(min_x, u * cos_a - v * sin_a);
    max_x = std::max(max_x, u * cos_a - v * sin_a);
    min_y = std::min(min_y, u * sin_a + v * cos_a);
    max_y = std::max(max_y, u * sin_a + v * cos_a);
  }
  // Taking off 1e-9 first stops a rounding excess from adding a whole pixel. The minimum of 1
  // keeps the divisions below valid.
  const double mapped_w = std::max(1.0, std::ceil(max_x - min_x - 1e-9));
  const double mapped_h = std::max(1.0, std::ceil(max_y - min_y - 1e-9));
  const double sx = p.width / mapped_w, sy = p.height / mapped_h;
  auto to_sheet = [&](double pu, double pv, int corner) {
    const double mx = pu * cos_a - pv * sin_a - min_x;
    const double my = pu * sin_a + pv * cos_a - min_y;
    visit(p.x + std::clamp(mx, 0.0, mapped_w) * sx, p.y + std::clamp(my, 0.0, mapped_h) * sy, corner);
  };
  for (std::uint32_t v = 0; v < ch; ++v) {
    for (std::uint32_t u = 0; u < cw; ++u) {
      if (a.rgba[((static_cast<std::size_t>(cy) + v) * a.width + cx + u) * 4 + 3] == 0) continue;
      to_sheet(u + 0.5, v + 0.5, -1);
      // The four-tap sampling reaches half a pixel beyond the pixel, never past the crop.
      const double u0 = std::max(0.0, u - 0.5), u1 = std::min<double>(cw, u + 1.5);
      const double v0 = std::max(0.0, v - 0.5), v1 = std::min<double>(ch, v + 1.5);
      to_sheet(u0, v0, 0);
      to_sheet(u1, v0, 1);
      to_sheet(u0, v1, 2);
      to_sheet(u1, v1, 3);
    }
  }
}

std::vector<std::string> printed_outside_outline(const std::vector<NestingSheet>& sheets,
                                                 const std::map<std::string, PrintedArt>& art, double tolerance_in) {
  std::vector<std::string> faults;
  for (std::size_t s = 0; s < sheets.size(); ++s) {
    for (const NestingPlacement& p : sheets[s].placements) {
      const auto found = art.find(p.source_id);
      if (found == art.end()) {
        faults.push_back("sheet " + std::to_string(s) + " " + p.id + ": no art for source " + p.source_id);
        continue;
      }
      // The frame is the last resort, so a placement without polygons or outline is still held to
      // its rectangle.
      const PolygonSetF rings = !p.placement_polygons.empty() ? p.placement_polygons
                                : !p.outline.empty()          ? p.outline
                                                              : footprint_frame(p);
      double worst = 0.0;
      double worst_x = 0.0, worst_y = 0.0;
      for_each_printed_point(p, found->second, [&](double x, double y, int corner) {
        if (corner < 0) return;
        const double out = footprint_outside_by(rings, p.holes, x, y);
        // Keeps one fault per placement, its worst point: with tolerance 0.02, corners 0.01, 0.03
        // and 0.05 outside report 0.05.
        if (out > tolerance_in && out > worst) {
          worst = out;
          worst_x = x;
          worst_y = y;
        }
      });
      if (worst > 0.0) {
        std::ostringstream os;
        os << "sheet " << s << " " << p.id << ": printed ink " << worst << " in outside its outline, worst at ("
           << worst_x << ", " << worst_y << ")";
        faults.push_back(os.str());
      }
    }
  }
  return faults;
}

// A cell is a square of 1 / dpi inch, so dpi must be above 0. At 100 dpi, 25 shared cells make
// 0.0025 square inches. Only cells that hold a pixel centre count.
PrintedSheetFigures printed_sheet_figures(const NestingSheet& sheet, const std::map<std::string, PrintedArt>& art,
                                          double dpi) {
  PrintedSheetFigures f;
  // Cells keyed by (column, row); the value is the first placement's index + 1, or -1 once shared.
  std::map<std::pair<long, long>, long> cells;
  for (std::size_t i = 0; i < sheet.placements.size(); ++i) {
    const NestingPlacement& p = sheet.placements[i];
    const auto found = art.find(p.source_id);
    if (found == art.end()) continue;
    for_each_printed_point(p, found->second, [&](double x, double y, int corner) {
      if (corner >= 0) return;
      // The first point sets both ends, so the initial values never pass for ink.
      if (!f.inked) {
        f.first_ink_y = f.last_ink_y = y;
        f.inked = true;
      }
      f.first_ink_y = std::min(f.first_ink_y, y);
      f.last_ink_y = std::max(f.last_ink_y, y);
      const std::pair<long, long> key{std::lround(std::floor(x * dpi)), std::lround(std::floor(y * dpi))};
      const long mark = static_cast<long>(i) + 1;
      auto [it, fresh] = cells.emplace(key, mark);
      // A placement meeting its own mark changes nothing. If placement 0 left mark 1 and placement
      // 2 brings mark 3, the cell turns to -1 and stays there, so a third placement does not count
      // it again.
      if (!fresh && it->second != mark && it->second != -1) it->second = -1;
    });
  }
  long shared = 0;
  for (const auto& [key, mark] : cells) shared += mark == -1 ? 1 : 0;
  f.shared_sq_in = static_cast<double>(shared) / (dpi * dpi);
  return f;
}

}  // namespace qor::test
