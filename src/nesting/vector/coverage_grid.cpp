/*
 * Works on row-major grids of covered and empty cells, and on polygons laid over the same print
 * rectangle. A grid can be labelled into components, freed of small ones, dilated or eroded, and
 * then turned into a polygon, either by walking the border between covered and empty cells or by a
 * convex hull of cell corners. Corners stay integers until a loop or hull is chosen; then they are
 * scaled to print units and cleaned. The reverse question, whether a polygon covers the covered
 * cells, goes through an index of polygon edges per lattice row, with a bulk row test and a point
 * test that share their arithmetic.
 */
#include "nesting/geometry/polygon_predicates.h"
#include "nesting/vector/internal/coverage_proxy.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace qor {
namespace {

// The product is formed in size_t: where that has 64 bits, 70000 by 70000 does not wrap as it
// would in 32. A zero width or height matches only an empty grid.
bool grid_fits(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height) {
  return grid.size() == static_cast<std::size_t>(width) * height;
}

PointD corner_inches(std::int64_t x, std::int64_t y, std::uint32_t width, std::uint32_t height, double pw, double ph) {
  return {static_cast<double>(x) * pw / width, static_cast<double>(y) * ph / height};
}

// Twice the shoelace area of a loop of lattice corners, exact in integers.
std::int64_t loop_area2(const CoverageLoop& loop) {
  std::int64_t sum = 0;
  const std::size_t n = loop.size();
  for (std::size_t i = 0; i < n; ++i) {
    const CoverageCorner& a = loop[i];
    const CoverageCorner& b = loop[(i + 1) % n];
    // The sign follows the winding, so callers that want a size take the absolute value. The unit
    // cell (0,0), (1,0), (1,1), (0,1) adds 0 + 1 + 1 + 0 = 2.
    sum += static_cast<std::int64_t>(a.x) * b.y - static_cast<std::int64_t>(b.x) * a.y;
  }
  return sum;
}

// One pass of a separable square filter along rows (step 1) or columns.
// dilate: covered when any cell of the window is; erode: only when the whole
// window lies inside the grid and is covered.
void filter_lines(const CoverageGrid& in, CoverageGrid& out, std::uint32_t lines, std::uint32_t length,
                  std::size_t line_stride, std::size_t step, std::uint32_t radius, bool dilate) {
  for (std::uint32_t l = 0; l < lines; ++l) {
    // Cells of a line lie step apart and lines start line_stride apart, so (width, 1) walks rows
    // and (1, width) walks columns.
    const std::size_t base = l * line_stride;
    // Running count of covered cells in the window [i - r, i + r].
    std::int64_t count = 0;
    const std::int64_t r = radius;
    const std::int64_t len = length;
    // Preloads cells 0 to r - 1 only, because the main loop adds cell i + r itself before it
    // judges cell i. The min keeps the read inside a line shorter than the radius.
    for (std::int64_t i = 0; i < std::min<std::int64_t>(r, len); ++i) count += in[base + i * step] ? 1 : 0;
    for (std::int64_t i = 0; i < len; ++i) {
      const std::int64_t enter = i + r;
      const std::int64_t leave = i - r - 1;
      // Each step adds one cell and drops one, so the cost of a line does not grow with the
      // radius. Both range tests clip the window at the ends of the line.
      if (enter < len) count += in[base + enter * step] ? 1 : 0;
      if (leave >= 0) count -= in[base + leave * step] ? 1 : 0;
      bool covered;
      if (dilate) {
        covered = count > 0;
      } else {
        // With r = 1 and length 5, cells 0 and 4 always become empty, and cell 2 stays covered
        // only when cells 1 to 3 are, a count of 3.
        covered = i - r >= 0 && i + r < len && count == 2 * r + 1;
      }
      out[base + i * step] = covered ? 1 : 0;
    }
  }
}

// Two line passes give the full square window of side 2 * radius + 1, since "any" and "all" over a
// square can be taken over rows first and columns second. The column pass must therefore read the
// result of the row pass, not the input. A zero radius or a grid of the wrong size returns the
// input unchanged.
CoverageGrid square_filter(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height, std::uint32_t radius,
                           bool dilate) {
  if (radius == 0 || !grid_fits(grid, width, height)) return grid;
  CoverageGrid rows(grid.size());
  filter_lines(grid, rows, height, width, width, 1, radius, dilate);
  CoverageGrid out(grid.size());
  filter_lines(rows, out, width, height, 1, width, radius, dilate);
  return out;
}

// Containment of many lattice points in one ring with the boundary counted
// as inside: the same arithmetic as point_in_polygon with flag 1, but each
// query row only visits the edges whose y range reaches it (1e-9 widened),
// which are the only edges that can hold the point or flip the count.
class LatticeContainment {
 public:
  // Builds one edge list per query row, packed into a single array: edges_[offsets_[k]] up to
  // edges_[offsets_[k + 1] - 1] belong to row k, and edge e runs from ring_[e] to the next vertex.
  // With fewer than three vertices offsets_ stays empty, so a query must test the ring size before
  // it reads a slice.
  LatticeContainment(const Polygon& ring, std::uint32_t height, double ph) : ring_(sanitize_polygon(ring)) {
    // Query rows: 2k is the grid line k, 2k + 1 the centre line of cell row k.
    ys_.resize(2 * static_cast<std::size_t>(height) + 1);
    for (std::size_t k = 0; k < ys_.size(); ++k) {
      // k / 2 is an integer division: k = 5 gives 2 + 0.5, which for ph = 10 and height 4 is y =
      // 6.25, the middle of cell row 2.
      const double r = static_cast<double>(k / 2) + ((k & 1) ? 0.5 : 0.0);
      ys_[k] = r * ph / height;
    }
    const std::size_t n = ring_.size();
    if (n < 3) return;
    std::vector<std::pair<std::size_t, std::size_t>> spans(n);
    std::vector<std::size_t> counts(ys_.size() + 1, 0);
    for (std::size_t e = 0; e < n; ++e) {
      const PointD& a = ring_[e];
      const PointD& b = ring_[(e + 1) % n];
      // The widening matches the epsilon of the boundary test. Without it, an edge that ends a
      // hair short of a row would be absent from that row's list although it still holds points
      // there.
      const double lo = std::min(a.y, b.y) - GEOMETRY_EPSILON;
      const double hi = std::max(a.y, b.y) + GEOMETRY_EPSILON;
      // The bisections rely on ys_ rising. The range is half open, so an edge that lies between
      // two rows gets first == last and enters no list.
      const auto first = static_cast<std::size_t>(std::lower_bound(ys_.begin(), ys_.end(), lo) - ys_.begin());
      const auto last = static_cast<std::size_t>(std::upper_bound(ys_.begin(), ys_.end(), hi) - ys_.begin());
      spans[e] = {first, last};
      // Counting one slot ahead lets the running sum below yield start offsets: row counts 2, 0, 3
      // become offsets 0, 2, 2, 5.
      for (std::size_t k = first; k < last; ++k) ++counts[k + 1];
    }
    for (std::size_t k = 1; k < counts.size(); ++k) counts[k] += counts[k - 1];
    offsets_ = counts;
    edges_.resize(offsets_.back());
    // Next free slot of each row. Edges are placed by rising number, so a row's list keeps the
    // order of the ring.
    std::vector<std::size_t> fill(offsets_.begin(), offsets_.end() - 1);
    for (std::size_t e = 0; e < n; ++e) {
      for (std::size_t k = spans[e].first; k < spans[e].second; ++k) edges_[fill[k]++] = e;
    }
  }

  // p.y must be ys_[row].
  bool contains(PointD p, std::size_t row) const {
    const std::size_t n = ring_.size();
    if (n < 3 || !std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    const std::size_t begin = offsets_[row], end = offsets_[row + 1];
    // The boundary is settled first, because the parity count below gives no reliable answer for a
    // point that lies on an edge.
    for (std::size_t q = begin; q < end; ++q) {
      const std::size_t e = edges_[q];
      if (point_on_segment(p, ring_[e], ring_[(e + 1) % n], GEOMETRY_EPSILON)) return true;
    }
    bool inside = false;
    for (std::size_t q = begin; q < end; ++q) {
      const PointD& sj = ring_[edges_[q]];
      const PointD& si = ring_[(edges_[q] + 1) % n];
      // A vertex exactly on the row counts as not above it. A ring that passes through the row at
      // a vertex therefore flips once, not twice, and one that only touches it flips twice or not
      // at all. The unequal sides also rule out a zero divisor.
      if ((si.y > p.y) != (sj.y > p.y) && p.x < (sj.x - si.x) * (p.y - si.y) / (sj.y - si.y) + si.x) inside = !inside;
    }
    return inside;
  }

  double row_y(std::size_t row) const { return ys_[row]; }

  // contains(xs[i], row) for every i, in one pass over the row's edges: the
  // crossings sorted once answer the even-odd count of all points, and each
  // edge marks the run of points it holds. xs must not decrease.
  void contains_row(std::size_t row, const std::vector<double>& xs, std::vector<char>& inside) const {
    const std::size_t count = xs.size();
    inside.assign(count, 0);
    const std::size_t n = ring_.size();
    const double y = ys_[row];
    if (n < 3 || !std::isfinite(y)) return;
    const std::size_t begin = offsets_[row], end = offsets_[row + 1];
    crossings_.clear();
    // Difference array: an edge adds 1 where its run of points starts and takes 1 off just past
    // its end. The extra slot receives the end of runs that reach the last point.
    held_.assign(count + 1, 0);
    for (std::size_t q = begin; q < end; ++q) {
      const PointD& sj = ring_[edges_[q]];
      const PointD& si = ring_[(edges_[q] + 1) % n];
      // Keep this expression in step with the one in contains, operand order included, so that
      // both tests round alike.
      if ((si.y > y) != (sj.y > y)) crossings_.push_back((sj.x - si.x) * (y - si.y) / (sj.y - si.y) + si.x);
      mark_held(sj, si, y, xs);
    }
    std::sort(crossings_.begin(), crossings_.end());
    std::size_t at_or_left = 0;  // crossings with x <= xs[i]
    int held = 0;
    for (std::size_t i = 0; i < count; ++i) {
      // Must come before the skip below; a skipped point still carries run starts and ends that
      // later sums need.
      held += held_[i];
      const double x = xs[i];
      if (!std::isfinite(x)) continue;
      while (at_or_left < crossings_.size() && crossings_[at_or_left] <= x) ++at_or_left;
      // contains flips once for each crossing strictly to the right of the point, which is the
      // total less at_or_left. With crossings at 1 and 4, x = 2 leaves one and is inside, while x
      // = 4 leaves none.
      inside[i] = (held > 0 || ((crossings_.size() - at_or_left) & 1)) ? 1 : 0;
    }
  }

 private:
  // Marks in held_ the points of the row that point_on_segment(p, a, b) puts
  // on the edge. Each of its tests is a monotone function of p.x along the
  // row (every rounding step is), so the points it holds are one run of
  // indices, found by bisection with the same arithmetic.
  void mark_held(const PointD& a, const PointD& b, double y, const std::vector<double>& xs) const {
    const double t = GEOMETRY_EPSILON;
    if (!(std::min(a.y, b.y) - t <= y && y <= std::max(a.y, b.y) + t)) return;
    const double lo_x = std::min(a.x, b.x) - t, hi_x = std::max(a.x, b.x) + t;
    // Cuts the row down to the x range of the edge before the cross product is looked at. The
    // predicates hold on a leading run of xs, as partition_point demands, only because xs does not
    // decrease.
    auto first = static_cast<std::size_t>(
        std::partition_point(xs.begin(), xs.end(), [&](double x) { return !(lo_x <= x); }) - xs.begin());
    auto last = static_cast<std::size_t>(
        std::partition_point(xs.begin() + static_cast<std::ptrdiff_t>(first), xs.end(),
                             [&](double x) { return x <= hi_x; }) -
        xs.begin());
    if (first >= last) return;
    const double dx = b.x - a.x, dy = b.y - a.y;
    // The part of the cross product that is fixed along the row. Only dy * (x - a.x) varies, so
    // the sign of dy tells which way the product moves.
    const double dy_term = dx * (y - a.y);
    auto cross_at = [&](double x) { return dy_term - dy * (x - a.x); };
    const auto from = xs.begin() + static_cast<std::ptrdiff_t>(first);
    const auto to = xs.begin() + static_cast<std::ptrdiff_t>(last);
    // For an edge from (0,0) to (2,2) at y = 1 the product is 2 - 2x: x = 0 gives 2 and lies
    // before the run, x = 1 gives 0 and is held, x = 2 gives -2 and lies past it.
    if (dy > 0.0) {  // the cross product falls along the row
      first = static_cast<std::size_t>(
          std::partition_point(from, to, [&](double x) { return cross_at(x) > t; }) - xs.begin());
      last = static_cast<std::size_t>(
          std::partition_point(xs.begin() + static_cast<std::ptrdiff_t>(first), to,
                               [&](double x) { return !(cross_at(x) < -t); }) -
          xs.begin());
    } else if (dy < 0.0) {  // it rises
      first = static_cast<std::size_t>(
          std::partition_point(from, to, [&](double x) { return cross_at(x) < -t; }) - xs.begin());
      last = static_cast<std::size_t>(
          std::partition_point(xs.begin() + static_cast<std::ptrdiff_t>(first), to,
                               [&](double x) { return !(cross_at(x) > t); }) -
          xs.begin());
    } else if (std::fabs(cross_at(xs[first])) > t) {
      // A horizontal edge has the same product at every x, so the x range found above is kept
      // whole or dropped whole.
      return;
    }
    if (first >= last) return;
    ++held_[first];
    --held_[last];
  }

 public:

 private:
  // Sanitized copy of the caller's polygon. The numbers in edges_ index this ring and may not fit
  // the original.
  Polygon ring_;
  std::vector<double> ys_;
  std::vector<std::size_t> offsets_;
  std::vector<std::size_t> edges_;
  // Scratch of contains_row.
  mutable std::vector<double> crossings_;
  // Both buffers are written by a const method, so one object must not run contains_row on two
  // threads at once.
  mutable std::vector<int> held_;
};

}  // namespace

// Flood fills from each unlabelled covered cell in scan order. Only side neighbours connect, so
// cells that meet at a corner alone do not join. Labels start at 1, 0 marks an empty cell, and
// components[label - 1] describes a label. A size mismatch returns false with zero labels, no
// components and a zero count.
bool label_coverage_components(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height,
                               std::vector<std::uint32_t>& labels, std::vector<CoverageComponent>& components,
                               std::uint64_t& covered) {
  const std::size_t n = static_cast<std::size_t>(width) * height;
  labels.assign(n, 0);
  components.clear();
  covered = 0;
  if (grid.size() != n) return false;
  std::vector<std::size_t> queue;
  for (std::size_t idx = 0; idx < n; ++idx) {
    if (!grid[idx]) continue;
    // Counted before the label test, so cells already reached by an earlier fill are included.
    ++covered;
    if (labels[idx]) continue;
    const auto label = static_cast<std::uint32_t>(components.size() + 1);
    queue.clear();
    labels[idx] = label;
    queue.push_back(idx);
    std::size_t head = 0;
    // A cell is labelled when it is queued, not when it is taken out, so it cannot enter the queue
    // twice.
    auto visit = [&](std::size_t next) {
      if (grid[next] && !labels[next]) {
        labels[next] = label;
        queue.push_back(next);
      }
    };
    while (head < queue.size()) {
      const std::size_t c = queue[head++];
      const std::size_t x = c % width;
      const std::size_t y = c / width;
      // The tests on x keep the fill from wrapping between rows: at width 4, cell 3 ends row 0 and
      // must not reach cell 4.
      if (x + 1 < width) visit(c + 1);
      if (x > 0) visit(c - 1);
      if (y + 1 < height) visit(c + width);
      if (y > 0) visit(c - width);
    }
    // The queue is never shortened during a fill, so head has passed each cell of the component
    // once and equals its size.
    components.push_back({label, static_cast<std::uint64_t>(head)});
  }
  return true;
}

// Drops components of at most speck_cells cells, unless that would leave nothing, in which case
// the input comes back whole. With a limit of 2, sizes 1, 2 and 5 leave the 5, while sizes 1 and 2
// alone are both kept.
CoverageGrid remove_coverage_specks(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t speck_cells) {
  if (speck_cells == 0 || !grid_fits(grid, width, height)) return grid;
  std::vector<std::uint32_t> labels;
  std::vector<CoverageComponent> components;
  std::uint64_t covered = 0;
  if (!label_coverage_components(grid, width, height, labels, components, covered) || components.empty()) return grid;
  // Indexed by label, hence one slot more than there are components.
  std::vector<char> removed(components.size() + 1, 0);
  bool any = false;
  for (const CoverageComponent& c : components) {
    if (c.cells <= speck_cells) removed[c.label] = any = true;
  }
  if (!any) return grid;
  CoverageGrid out = grid;
  bool left = false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (!out[i]) continue;
    if (removed[labels[i]]) {
      out[i] = 0;
    } else {
      left = true;
    }
  }
  return left ? out : grid;
}

// Growth stops at the grid edge; the grid keeps its size.
CoverageGrid dilate_coverage(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height,
                             std::uint32_t radius) {
  return square_filter(grid, width, height, radius, true);
}

// Cells outside the grid count as empty, so even a full grid loses a band of radius cells along
// its edge.
CoverageGrid erode_coverage(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height, std::uint32_t radius) {
  return square_filter(grid, width, height, radius, false);
}

// Emits each cell side between covered and empty as a directed edge, then chains the edges into
// closed loops. Outer borders and holes come out with opposite winding. Loops keep a corner for
// each unit edge, straight runs included. When it returns false, loops is empty.
bool trace_coverage_boundary_loops(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height,
                                   std::vector<CoverageLoop>& loops) {
  loops.clear();
  if (!grid_fits(grid, width, height) || grid.empty()) return false;
  // A row has one more corner than cells. At width 3 the stride is 4, so corner (1, 2) has number
  // 9, and 9 % 4 and 9 / 4 give it back.
  const std::size_t stride = static_cast<std::size_t>(width) + 1;
  auto corner = [&](std::size_t x, std::size_t y) { return y * stride + x; };
  // Takes signed coordinates so that the callers below can ask for column or row -1; outside
  // counts as empty, which closes loops along the grid edge.
  auto covered = [&](std::int64_t x, std::int64_t y) {
    return x >= 0 && y >= 0 && x < width && y < height && grid[static_cast<std::size_t>(y) * width + x] != 0;
  };
  struct Edge {
    std::size_t from, to;
  };
  std::vector<Edge> edges;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if (!grid[y * width + x]) continue;
      const auto sx = static_cast<std::int64_t>(x), sy = static_cast<std::int64_t>(y);
      // The four sides run round the cell in one direction. Two covered neighbours both skip their
      // shared side, so what remains is the border of the whole region.
      if (!covered(sx, sy - 1)) edges.push_back({corner(x, y), corner(x + 1, y)});
      if (!covered(sx + 1, sy)) edges.push_back({corner(x + 1, y), corner(x + 1, y + 1)});
      if (!covered(sx, sy + 1)) edges.push_back({corner(x + 1, y + 1), corner(x, y + 1)});
      if (!covered(sx - 1, sy)) edges.push_back({corner(x, y + 1), corner(x, y)});
    }
  }
  // Edges leaving each corner, in emission order (a flat table in place of a
  // map: corners are lattice points).
  std::vector<std::size_t> start(stride * (static_cast<std::size_t>(height) + 1) + 1, 0);
  // After the sums, start[c] to start[c + 1] - 1 is the range in leaving for corner c. A corner
  // where two covered cells meet only diagonally has two edges leaving it.
  for (const Edge& e : edges) ++start[e.from + 1];
  for (std::size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
  std::vector<std::size_t> leaving(edges.size());
  {
    std::vector<std::size_t> fill(start.begin(), start.end() - 1);
    for (std::size_t e = 0; e < edges.size(); ++e) leaving[fill[edges[e].from]++] = e;
  }
  std::vector<char> taken(edges.size(), 0);
  CoverageLoop loop;
  for (std::size_t first_edge = 0; first_edge < edges.size(); ++first_edge) {
    if (taken[first_edge]) continue;
    loop.clear();
    const std::size_t first = edges[first_edge].from;
    std::size_t cur = first_edge;
    while (true) {
      // A loop cannot have more corners than there are edges, so this bounds the walk.
      if (loop.size() >= edges.size()) {
        loops.clear();
        return false;
      }
      const std::size_t from = edges[cur].from;
      loop.push_back({static_cast<std::int32_t>(from % stride), static_cast<std::int32_t>(from / stride)});
      taken[cur] = 1;
      const std::size_t to = edges[cur].to;
      // The loop ends on its first return to the start corner. If that corner has another untaken
      // edge, a later loop picks it up.
      if (to == first) break;
      std::size_t next = edges.size();
      // Where two ways lead out, the first untaken edge in emission order is followed, so equal
      // grids give equal loops.
      for (std::size_t q = start[to]; q < start[to + 1]; ++q) {
        if (!taken[leaving[q]]) {
          next = leaving[q];
          break;
        }
      }
      if (next == edges.size()) {
        loops.clear();
        return false;
      }
      cur = next;
    }
    if (loop.size() >= 3) loops.push_back(loop);
  }
  return !loops.empty();
}

// Keeps the loop of largest absolute area and drops holes and smaller parts, so the result need
// not cover the whole grid; callers check that themselves. Returns an empty polygon when there is
// no loop or the cleaned ring is not simple.
Polygon trace_coverage_outline(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height,
                               double print_width, double print_height) {
  std::vector<CoverageLoop> loops;
  if (!trace_coverage_boundary_loops(grid, width, height, loops) || loops.empty()) return {};
  std::size_t best = 0;
  std::int64_t best_area = -1;
  for (std::size_t i = 0; i < loops.size(); ++i) {
    const std::int64_t a = std::llabs(loop_area2(loops[i]));
    // The strict test keeps the first of equal loops, and the start value of -1 lets the first
    // loop win at once.
    if (a > best_area) {
      best_area = a;
      best = i;
    }
  }
  const CoverageLoop& loop = loops[best];
  if (loop.size() < 3) return {};
  Polygon ring;
  ring.reserve(loop.size());
  for (const CoverageCorner& c : loop) ring.push_back(corner_inches(c.x, c.y, width, height, print_width, print_height));
  // Removes the corners along straight runs: a block of 3 by 2 cells is traced with 10 corners and
  // needs 4.
  ring = clean_polygon_ring(ring, 1e-10);
  if (ring.size() < 3 || !is_simple_polygon(ring)) return {};
  return ring;
}

// Monotone chain over the corners of the covered cells of all components: a forward pass builds
// one side of the hull, a backward pass the other. Without covered cells the result is empty.
Polygon coverage_convex_hull(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height, double print_width,
                             double print_height) {
  if (!grid_fits(grid, width, height)) return {};
  // Marking corners on the lattice and reading them column by column gives
  // them sorted by x, then y, without repeats.
  const std::size_t rows = static_cast<std::size_t>(height) + 1;
  std::vector<char> mark((static_cast<std::size_t>(width) + 1) * rows, 0);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if (!grid[y * width + x]) continue;
      // Stored column by column: at height 2, rows is 3 and corner (1, 2) sits at 5, read back as
      // 5 / 3 and 5 % 3.
      mark[x * rows + y] = mark[(x + 1) * rows + y] = mark[x * rows + y + 1] = mark[(x + 1) * rows + y + 1] = 1;
    }
  }
  std::vector<CoverageCorner> pts;
  for (std::size_t i = 0; i < mark.size(); ++i) {
    if (mark[i]) pts.push_back({static_cast<std::int32_t>(i / rows), static_cast<std::int32_t>(i % rows)});
  }
  if (pts.size() < 3) return {};
  auto turn = [](const CoverageCorner& o, const CoverageCorner& a, const CoverageCorner& b) {
    return static_cast<std::int64_t>(a.x - o.x) * (b.y - o.y) - static_cast<std::int64_t>(a.y - o.y) * (b.x - o.x);
  };
  std::vector<CoverageCorner> hull;
  // A turn of zero also pops, so points in the middle of a straight side are left out. Integer
  // products make that decision exact.
  for (const CoverageCorner& p : pts) {
    while (hull.size() >= 2 && turn(hull[hull.size() - 2], hull.back(), p) <= 0) hull.pop_back();
    hull.push_back(p);
  }
  // Keeps the backward pass from popping into the finished first side. That pass starts at the
  // last point but one, since the last already ends the first side.
  const std::size_t lower = hull.size() + 1;
  for (std::size_t i = pts.size() - 1; i-- > 0;) {
    while (hull.size() >= lower && turn(hull[hull.size() - 2], hull.back(), pts[i]) <= 0) hull.pop_back();
    hull.push_back(pts[i]);
  }
  hull.pop_back();  // the first point again
  if (hull.size() < 3) return {};
  Polygon ring;
  ring.reserve(hull.size());
  for (const CoverageCorner& c : hull) ring.push_back(corner_inches(c.x, c.y, width, height, print_width, print_height));
  return clean_polygon_ring(ring, 1e-10);
}

// Tests the four corners and the centre of each covered cell, boundary included, a row at a time.
// A grid with no covered cell gives false, not a vacuous true.
bool polygon_covers_coverage(const Polygon& polygon, const CoverageGrid& grid, std::uint32_t width,
                             std::uint32_t height, double print_width, double print_height) {
  if (polygon.size() < 3 || width == 0 || height == 0 || !grid_fits(grid, width, height)) return false;
  const LatticeContainment ring(polygon, height, print_height);
  // The same lattice x as the cell-by-cell check, made by the same arithmetic.
  std::vector<double> corner_xs(static_cast<std::size_t>(width) + 1), centre_xs(width);
  for (std::size_t x = 0; x <= width; ++x) corner_xs[x] = static_cast<double>(x) * print_width / width;
  for (std::size_t x = 0; x < width; ++x) centre_xs[x] = (static_cast<double>(x) + 0.5) * print_width / width;
  // contains_row needs x values that do not decrease. A negative print width makes them fall, and
  // then the cell-by-cell check takes over, which needs no order.
  if (!std::is_sorted(corner_xs.begin(), corner_xs.end()) || !std::is_sorted(centre_xs.begin(), centre_xs.end())) {
    return polygon_covers_coverage_by_cells(polygon, grid, width, height, print_width, print_height);
  }
  std::vector<char> top, mid, bottom;
  std::size_t top_line = SIZE_MAX;  // the grid line held in top
  bool any = false;
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* cells = grid.data() + y * width;
    if (std::find_if(cells, cells + width, [](std::uint8_t c) { return c != 0; }) == cells + width) continue;
    any = true;
    if (top_line != 2 * y) ring.contains_row(2 * y, corner_xs, top);
    ring.contains_row(2 * y + 1, centre_xs, mid);
    ring.contains_row(2 * y + 2, corner_xs, bottom);
    for (std::size_t x = 0; x < width; ++x) {
      if (cells[x] && !(top[x] && top[x + 1] && bottom[x] && bottom[x + 1] && mid[x])) return false;
    }
    top.swap(bottom);
    top_line = 2 * y + 2;
  }
  return any;
}

// Asks for the same five points as the row version, one call each. The x expressions must stay
// equal to those there, or the two could differ on points near an edge.
bool polygon_covers_coverage_by_cells(const Polygon& polygon, const CoverageGrid& grid, std::uint32_t width,
                                      std::uint32_t height, double print_width, double print_height) {
  if (polygon.size() < 3 || width == 0 || height == 0 || !grid_fits(grid, width, height)) return false;
  const LatticeContainment ring(polygon, height, print_height);
  bool any = false;
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      if (!grid[y * width + x]) continue;
      any = true;
      const double x0 = static_cast<double>(x) * print_width / width;
      const double x1 = static_cast<double>(x + 1) * print_width / width;
      const double xc = (static_cast<double>(x) + 0.5) * print_width / width;
      const std::size_t top = 2 * y, mid = 2 * y + 1, bottom = 2 * y + 2;
      if (!ring.contains({x0, ring.row_y(top)}, top) || !ring.contains({x1, ring.row_y(top)}, top) ||
          !ring.contains({x1, ring.row_y(bottom)}, bottom) || !ring.contains({x0, ring.row_y(bottom)}, bottom) ||
          !ring.contains({xc, ring.row_y(mid)}, mid)) {
        return false;
      }
    }
  }
  return any;
}

// Drops non-finite points and near repeats, including a last point that closes the ring, then
// removes points on straight runs until a pass changes nothing. Fewer than three points may be
// left, which callers must test.
Polygon clean_polygon_ring(const Polygon& polygon, double tolerance) {
  const double t = tolerance;
  Polygon out;
  out.reserve(polygon.size());
  auto near = [&](const PointD& a, const PointD& b) { return std::hypot(a.x - b.x, a.y - b.y) <= t; };
  for (const PointD& p : polygon) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    if (!out.empty() && near(out.back(), p)) continue;
    out.push_back(p);
  }
  if (out.size() >= 2 && near(out.back(), out.front())) out.pop_back();
  while (out.size() >= 3) {
    const std::size_t n = out.size();
    Polygon kept;
    kept.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Neighbours come from the ring as it stood at the start of the pass, even if they are being
      // dropped too; the next pass judges the survivors against their new neighbours.
      const PointD& prev = out[(i + n - 1) % n];
      const PointD& p = out[i];
      const PointD& next = out[(i + 1) % n];
      const double cross = (p.x - prev.x) * (next.y - prev.y) - (p.y - prev.y) * (next.x - prev.x);
      // A zero cross product alone would also remove the tip of a spike. For (0,0), (3,0), (1,0)
      // the product is 0, but 3 lies beyond the range 0 to 1, so the tip stays.
      const bool between = p.x >= std::min(prev.x, next.x) - t && p.x <= std::max(prev.x, next.x) + t &&
                           p.y >= std::min(prev.y, next.y) - t && p.y <= std::max(prev.y, next.y) + t;
      if (!(std::fabs(cross) <= t && between)) kept.push_back(p);
    }
    if (kept.size() == n) break;
    out = std::move(kept);
  }
  return out;
}

}  // namespace qor
