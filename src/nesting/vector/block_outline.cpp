/*
 * Turns a placed set of parts into simple polygons that stand for the whole block, measured from
 * the minimum corner of its bounding box. The collision rings are sampled onto a coarse grid, the
 * occupied cells yield directed boundary edges, and those edges are walked into loops that
 * trace_block_outline turns into one outline. block_collision_components skips the grid and
 * returns the largest rings instead, cleaned and thinned to a shared vertex budget.
 */
#include "nesting/vector/internal/block_outline.h"

#include "nesting/geometry/polygon_predicates.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace qor {
namespace {

constexpr double kOutlineEps = GEOMETRY_EPSILON;
constexpr double kCellsAlongLongerSide = 44.0;
constexpr std::int32_t kMinCells = 8;
constexpr std::int32_t kMaxCells = 64;

using GridVertex = std::pair<std::int32_t, std::int32_t>;  // (column, row)
// Start vertex to the ends of the edges leaving it; ordered by x, then y.
using EdgeMap = std::map<GridVertex, std::vector<GridVertex>>;

// Boxes match the rings by index. The rings are held by reference, so the set passed to boxed must
// outlive the result.
struct BoxedRings {
  const PolygonSet& rings;
  std::vector<PolygonBounds> boxes;
};

BoxedRings boxed(const PolygonSet& rings) {
  BoxedRings r{rings, {}};
  r.boxes.reserve(rings.size());
  for (const Polygon& ring : rings) r.boxes.push_back(polygon_bounds(ring));
  return r;
}

bool inside_any(PointD p, const BoxedRings& r) {
  for (std::size_t k = 0; k < r.rings.size(); ++k) {
    const PolygonBounds& b = r.boxes[k];
    if (!b.valid) continue;
    // A cheap rejection before the polygon test; the epsilon lets points on the box edge through
    // to it.
    if (p.x < b.min_x - kOutlineEps || p.x > b.max_x + kOutlineEps ||
        p.y < b.min_y - kOutlineEps || p.y > b.max_y + kOutlineEps) continue;
    if (point_in_polygon(r.rings[k], p, 1)) return true;
  }
  return false;
}

// The longer side gets 44 cells. A side of 10 against 100 gives ceil(4.4) = 5, which is raised to
// 8.
std::int32_t cells_along(double side, double longer) {
  const double n = std::ceil(side / longer * kCellsAlongLongerSide);
  return static_cast<std::int32_t>(std::clamp(n, double(kMinCells), double(kMaxCells)));
}

PointD grid_point(const GridVertex& v, const OccupancyGrid& g) {
  return {double(v.first) * g.cell_w, double(v.second) * g.cell_h};
}

// Builds the directed boundary edges of the occupied cells, and their ends in
// making order as a point cloud.
EdgeMap boundary_edges(const OccupancyGrid& g, Polygon& cloud) {
  EdgeMap edges;
  auto add = [&](GridVertex from, GridVertex to) {
    edges[from].push_back(to);
    cloud.push_back(grid_point(from, g));
    cloud.push_back(grid_point(to, g));
  };
  for (std::int32_t i = 0; i < g.rows; ++i) {
    for (std::int32_t j = 0; j < g.cols; ++j) {
      if (!g.occupied(i, j)) continue;
      // An edge is made only where the neighbour is empty, so edges between two occupied cells
      // drop out. The four sides run in one turning sense, which lets the edges of adjoining cells
      // join end to start.
      if (!g.occupied(i - 1, j)) add({j, i}, {j + 1, i});
      if (!g.occupied(i, j + 1)) add({j + 1, i}, {j + 1, i + 1});
      if (!g.occupied(i + 1, j)) add({j + 1, i + 1}, {j, i + 1});
      if (!g.occupied(i, j - 1)) add({j, i + 1}, {j, i});
    }
  }
  return edges;
}

// Walks loops from the smallest start vertex, following the end added last;
// returns the number of closed loops and keeps the longest.
std::uint64_t walk_loops(EdgeMap& edges, std::uint64_t max_steps, std::vector<GridVertex>& best) {
  std::uint64_t closed = 0;
  while (!edges.empty()) {
    // A key stays in the map only while it has edges left, so the first key can always start a
    // loop, and each pass uses up at least one edge.
    const GridVertex start = edges.begin()->first;
    std::vector<GridVertex> loop{start};
    GridVertex current = start;
    for (std::uint64_t step = 0; step < max_steps; ++step) {
      const auto it = edges.find(current);
      if (it == edges.end()) break;
      const GridVertex next = it->second.back();
      it->second.pop_back();
      if (it->second.empty()) edges.erase(it);
      loop.push_back(next);
      if (next == start) break;
      current = next;
    }
    // The start is stored at both ends, so a single cell gives five vertices. The longest loop is
    // the one with most vertices, not the largest area.
    if (loop.size() > 3 && loop.back() == loop.front()) {
      ++closed;
      if (loop.size() > best.size()) best = std::move(loop);
    }
  }
  return closed;
}

bool has_finite_point(const Polygon& ring) {
  return std::any_of(ring.begin(), ring.end(), [](PointD p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// Goes along the left ends of the rows and back along the right ends. Gaps inside a span are
// covered: with cells 2 wide, a span from 1 to 3 reaches from x = 2 to x = 8.
Polygon staircase(const std::vector<RowSpan>& spans, const OccupancyGrid& g) {
  Polygon left, right;
  for (const RowSpan& s : spans) {
    const double y0 = double(s.row) * g.cell_h, y1 = y0 + g.cell_h;
    const double xl = double(s.first) * g.cell_w, xr = double(s.last + 1) * g.cell_w;
    left.push_back({xl, y0});
    left.push_back({xl, y1});
    right.push_back({xr, y0});
    right.push_back({xr, y1});
  }
  left.insert(left.end(), right.rbegin(), right.rend());
  return left;
}

}  // namespace

bool OccupancyGrid::occupied(std::int32_t row, std::int32_t col) const {
  // Cells beyond the grid count as empty, which gives occupied cells on the rim their outer edges
  // in boundary_edges.
  if (row < 0 || col < 0 || row >= rows || col >= cols) return false;
  return cells[std::size_t(row) * std::size_t(cols) + std::size_t(col)] != 0;
}

bool point_in_polygon_set(PointD p, const PolygonSet& rings) { return inside_any(p, boxed(rings)); }

// Fills the grid and adds one span for each row that has a hit. A set with no usable box or no
// rings gives a grid without cells, which callers must check for.
OccupancyGrid block_occupancy_grid(const VectorNestingSheet& set, std::vector<RowSpan>& spans) {
  spans.clear();
  OccupancyGrid g;
  const PolygonBounds b = placement_set_bounds(set);
  if (!b.valid || b.width() <= kOutlineEps || b.height() <= kOutlineEps) return g;
  const PolygonSet rings = placement_set_collision_polygons(set);
  if (rings.empty()) return g;
  const BoxedRings boxed_rings = boxed(rings);
  const double w = b.width(), h = b.height(), m = std::max(w, h);
  g.cols = cells_along(w, m);
  g.rows = cells_along(h, m);
  g.cell_w = w / g.cols;
  g.cell_h = h / g.rows;
  g.cells.assign(std::size_t(g.cols) * std::size_t(g.rows), 0);
  const double cw = g.cell_w, ch = g.cell_h;
  const PointD samples[5] = {{cw / 2, ch / 2}, {cw / 4, ch / 4}, {3 * cw / 4, ch / 4}, {cw / 4, 3 * ch / 4},
                             {3 * cw / 4, 3 * ch / 4}};
  for (std::int32_t i = 0; i < g.rows; ++i) {
    RowSpan span{i, -1, -1};
    for (std::int32_t j = 0; j < g.cols; ++j) {
      const double x0 = b.min_x + j * cw, y0 = b.min_y + i * ch;
      for (const PointD& s : samples) {
        if (!inside_any({x0 + s.x, y0 + s.y}, boxed_rings)) continue;
        g.cells[std::size_t(i) * std::size_t(g.cols) + std::size_t(j)] = 1;
        if (span.first < 0) span.first = j;
        span.last = j;
        break;
      }
    }
    if (span.first >= 0) spans.push_back(span);
  }
  return g;
}

// Returns an empty polygon when the set's box is invalid or too thin. loops reports the count even
// when a fallback is used, and hull is set only if the hull is what comes back.
Polygon trace_block_outline(const VectorNestingSheet& set, std::size_t vertex_limit, std::uint64_t& loops,
                            bool& hull) {
  loops = 0;
  hull = false;
  const PolygonBounds b = placement_set_bounds(set);
  if (!b.valid || b.width() <= kOutlineEps || b.height() <= kOutlineEps) return {};
  const Polygon rectangle = rectangle_polygon(b.width(), b.height());
  std::vector<RowSpan> spans;
  const OccupancyGrid g = block_occupancy_grid(set, spans);
  if (g.cells.empty() || spans.empty()) return rectangle;

  Polygon cloud;
  EdgeMap edges = boundary_edges(g, cloud);
  std::vector<GridVertex> best;
  // A cell has at most four edges, so eight steps per cell never cut a loop short.
  loops = walk_loops(edges, std::uint64_t(g.rows) * std::uint64_t(g.cols) * 8, best);

  // A hole or a separate group of cells adds a loop, so only a single loop can describe the whole
  // shape. Otherwise the row staircase is tried, then the convex hull of the edge ends, then the
  // plain rectangle.
  if (loops == 1) {
    Polygon ring;
    ring.reserve(best.size());
    for (const GridVertex& v : best) ring.push_back(grid_point(v, g));
    Polygon outline = limit_polygon_vertices(std::move(ring), vertex_limit);
    if (outline.size() >= 3 && polygon_bounds(outline).valid) return outline;
  }
  Polygon stairs = limit_polygon_vertices(staircase(spans, g), vertex_limit);
  if (stairs.size() >= 3 && has_finite_point(stairs)) return stairs;
  if (cloud.size() >= 3) {
    Polygon h = limit_polygon_vertices(strict_convex_hull(std::move(cloud)), vertex_limit);
    if (h.size() >= 3 && has_finite_point(h)) {
      hull = true;
      return h;
    }
  }
  return rectangle;
}

PolygonSet block_collision_components(const VectorNestingSheet& set, std::size_t vertex_budget,
                                      std::size_t maximum, std::uint64_t& count, std::uint64_t& vertices) {
  count = 0;
  vertices = 0;
  const PolygonBounds b = placement_set_bounds(set);
  if (!b.valid || b.width() <= kOutlineEps || b.height() <= kOutlineEps) return {};
  struct Component {
    Polygon ring;
    double area = 0.0;
  };
  std::vector<Component> found;  // in ring order, so a stable sort keeps it among equal areas
  for (const Polygon& ring : placement_set_collision_polygons(set)) {
    Polygon clean = sanitize_polygon(ring);
    if (clean.size() < 3 || !polygon_bounds(clean).valid) continue;
    const double area = std::fabs(polygon_signed_area(clean));
    if (area <= kOutlineEps) continue;
    found.push_back({translate_polygon(clean, -b.min_x, -b.min_y), area});
  }
  if (found.empty()) return {};
  std::stable_sort(found.begin(), found.end(), [](const Component& x, const Component& y) {
    return std::fabs(x.area - y.area) > kOutlineEps && x.area > y.area;
  });
  // The list is cut here, which is why the largest come first. A maximum of 0 still keeps one
  // component.
  const std::size_t n = std::min(std::max<std::size_t>(maximum, 1), found.size());
  const std::size_t total = std::max(vertex_budget, 5 * n);
  PolygonSet out;
  std::size_t used = 0;
  for (std::size_t k = 0; k < n; ++k) {
    // Splits what is left evenly over the components still to come, so vertices one ring leaves
    // unused pass to the next. With a total of 90 and three rings the first may take 30; if it
    // uses 20, the second may take 70 / 2 = 35.
    const std::size_t share = (used < total ? total - used : 5) / (n - k);
    Polygon reduced = sanitize_polygon(limit_polygon_vertices(std::move(found[k].ring), std::max<std::size_t>(share, 5)));
    // A ring that collapses during thinning is dropped, so count can be less than n.
    if (reduced.size() < 3 || std::fabs(polygon_signed_area(reduced)) <= kOutlineEps) continue;
    used += reduced.size();
    out.push_back(std::move(reduced));
  }
  count = out.size();
  vertices = used;
  return out;
}

}  // namespace qor
