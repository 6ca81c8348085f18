#include "support/printed_footprint.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace qor::test {
namespace {

constexpr double kFootprintPi = 3.141592653589793;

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
      const PrintedArt& a = found->second;
      const PolygonSetF rings = !p.placement_polygons.empty() ? p.placement_polygons
                                : !p.outline.empty()          ? p.outline
                                                              : footprint_frame(p);
      const PolygonSetF& holes = p.holes;
      // The crop as the compositor takes it (all zero or out of range: the whole image).
      std::uint32_t cx = 0, cy = 0, cw = a.width, ch = a.height;
      if (p.crop.width != 0 && p.crop.height != 0 && a.width != 0 && a.height != 0) {
        cx = std::min(p.crop.x, a.width - 1);
        cw = std::min(p.crop.width, a.width - cx);
        cy = std::min(p.crop.y, a.height - 1);
        ch = std::min(p.crop.height, a.height - cy);
        if (cw == 0 || ch == 0) cx = cy = 0, cw = a.width, ch = a.height;
      }
      // The turn: source (u, v) goes to (u cos - v sin, u sin + v cos), moved
      // so the turned crop's bounds start at 0, then scaled onto the frame.
      double angle = std::isfinite(p.rotation_deg) ? std::fmod(p.rotation_deg, 360.0) : 0.0;
      if (angle < 0.0) angle += 360.0;
      if (std::fabs(angle) < 1e-6 && p.rotated) angle = 90.0;
      const double t = angle * kFootprintPi / 180.0;
      double cos_a = std::cos(t), sin_a = std::sin(t);
      for (double snap : {0.0, 90.0, 180.0, 270.0, 360.0}) {
        if (std::fabs(angle - snap) < 1e-6) {
          cos_a = std::round(std::cos(snap * kFootprintPi / 180.0));
          sin_a = std::round(std::sin(snap * kFootprintPi / 180.0));
        }
      }
      double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
      for (const auto& [u, v] : {std::pair<double, double>{0, 0}, {double(cw), 0}, {0, double(ch)}, {double(cw), double(ch)}}) {
        min_x = std::min(min_x, u * cos_a - v * sin_a);
        max_x = std::max(max_x, u * cos_a - v * sin_a);
        min_y = std::min(min_y, u * sin_a + v * cos_a);
        max_y = std::max(max_y, u * sin_a + v * cos_a);
      }
      const double mapped_w = std::max(1.0, std::ceil(max_x - min_x - 1e-9));
      const double mapped_h = std::max(1.0, std::ceil(max_y - min_y - 1e-9));
      const double sx = p.width / mapped_w, sy = p.height / mapped_h;
      double worst = 0.0;
      std::string first;
      for (std::uint32_t v = 0; v < ch; ++v) {
        for (std::uint32_t u = 0; u < cw; ++u) {
          if (a.rgba[((static_cast<std::size_t>(cy) + v) * a.width + cx + u) * 4 + 3] == 0) continue;
          // The four-tap sampling reaches half a pixel beyond the pixel, never past the crop.
          const double u0 = std::max(0.0, u - 0.5), u1 = std::min<double>(cw, u + 1.5);
          const double v0 = std::max(0.0, v - 0.5), v1 = std::min<double>(ch, v + 1.5);
          for (const auto& [pu, pv] : {std::pair<double, double>{u0, v0}, {u1, v0}, {u0, v1}, {u1, v1}}) {
            const double mx = pu * cos_a - pv * sin_a - min_x;
            const double my = pu * sin_a + pv * cos_a - min_y;
            const double x = p.x + std::clamp(mx, 0.0, mapped_w) * sx;
            const double y = p.y + std::clamp(my, 0.0, mapped_h) * sy;
            const double out = footprint_outside_by(rings, holes, x, y);
            if (out > tolerance_in && out > worst) {
              worst = out;
              std::ostringstream os;
              os << "pixel (" << u << ", " << v << ") at (" << x << ", " << y << ")";
              first = os.str();
            }
          }
        }
      }
      if (worst > 0.0) {
        std::ostringstream os;
        os << "sheet " << s << " " << p.id << ": printed ink " << worst << " in outside its outline, worst at "
           << first;
        faults.push_back(os.str());
      }
    }
  }
  return faults;
}

}  // namespace qor::test
