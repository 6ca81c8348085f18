#include "nesting/contour/internal/polygon_clipping.h"

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace qor {

namespace {

constexpr double kScale = 1000.0;
constexpr double kCollinearTolerance = 1e-8;

// Clipper checks its range only when a path enters a Clipper object (the
// union relies on that check); the Minkowski sum adds coordinates and the
// offset casts doubles before it, so both would overflow first. Their paths
// beyond a quarter of the range are refused here, which keeps every sum and
// every offset point inside it.
constexpr ClipperLib::cInt kSafeRange = ClipperLib::hiRange / 4;

ClipperLib::Path to_native(const ClipperPath& path) {
  ClipperLib::Path out;
  out.reserve(path.size());
  for (const ClipperPoint& p : path) out.emplace_back(p.x, p.y);
  return out;
}

ClipperPath from_native(const ClipperLib::Path& path) {
  ClipperPath out;
  out.reserve(path.size());
  for (const ClipperLib::IntPoint& p : path) out.push_back({static_cast<std::int64_t>(p.X), static_cast<std::int64_t>(p.Y)});
  return out;
}

bool within_safe_range(const ClipperPath& path) {
  for (const ClipperPoint& p : path) {
    if (p.x > kSafeRange || p.x < -kSafeRange || p.y > kSafeRange || p.y < -kSafeRange) return false;
  }
  return true;
}

bool axis_parallel(const Polygon& ring) {
  const std::size_t n = ring.size();
  if (n < 2) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const PointD& a = ring[i];
    const PointD& b = ring[(i + 1) % n];
    const bool horizontal = std::fabs(b.x - a.x) > kCollinearTolerance;
    const bool vertical = std::fabs(b.y - a.y) > kCollinearTolerance;
    if (horizontal == vertical) return false;
  }
  return true;
}

// The union of the paths with its holes left out: the area they enclose.
bool filled_union(const ClipperLib::Paths& paths, ClipperLib::Paths& out) {
  ClipperLib::Clipper c;
  c.AddPaths(paths, ClipperLib::ptSubject, true);
  out.clear();
  if (!c.Execute(ClipperLib::ctUnion, out, ClipperLib::pftNonZero, ClipperLib::pftNonZero)) return false;
  out.erase(std::remove_if(out.begin(), out.end(), [](const ClipperLib::Path& p) { return !ClipperLib::Orientation(p); }),
            out.end());
  return true;
}

// Below this every sum of two points and every cross product of their
// differences fits a signed 64-bit integer.
constexpr ClipperLib::cInt kExactRange = ClipperLib::cInt{1} << 29;

ClipperLib::cInt cross(const ClipperLib::IntPoint& o, const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b) {
  return (a.X - o.X) * (b.Y - o.Y) - (a.Y - o.Y) * (b.X - o.X);
}

// Counter-clockwise hull of the points without collinear ones (monotone chain, exact).
ClipperLib::Path integer_hull(ClipperLib::Path points) {
  std::sort(points.begin(), points.end(), [](const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b) {
    return a.X != b.X ? a.X < b.X : a.Y < b.Y;
  });
  points.erase(std::unique(points.begin(), points.end()), points.end());
  if (points.size() < 3) return points;
  ClipperLib::Path hull(2 * points.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < points.size(); ++i) {
    while (k >= 2 && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  for (std::size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && cross(hull[k - 2], hull[k - 1], points[i]) <= 0) --k;
    hull[k++] = points[i];
  }
  hull.resize(k - 1);
  return hull;
}

// Twice the shoelace area.
ClipperLib::cInt doubled_area(const ClipperLib::Path& p) {
  ClipperLib::cInt sum = 0;
  for (std::size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) sum += p[j].X * p[i].Y - p[i].X * p[j].Y;
  return sum;
}

// A simple convex ring within the exact range: no turn against its
// orientation and the area of its own hull.
bool exact_convex(const ClipperLib::Path& p) {
  const std::size_t n = p.size();
  if (n < 3) return false;
  for (const ClipperLib::IntPoint& q : p) {
    if (q.X >= kExactRange || q.X <= -kExactRange || q.Y >= kExactRange || q.Y <= -kExactRange) return false;
  }
  const ClipperLib::cInt area = doubled_area(p);
  if (area == 0) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const ClipperLib::cInt turn = cross(p[(i + n - 1) % n], p[i], p[(i + 1) % n]);
    if ((area > 0 && turn < 0) || (area < 0 && turn > 0)) return false;
  }
  const ClipperLib::Path hull = integer_hull(p);
  return hull.size() >= 3 && doubled_area(hull) == (area > 0 ? area : -area);
}

bool in_exact_range(const ClipperLib::Path& p) {
  return std::all_of(p.begin(), p.end(), [](const ClipperLib::IntPoint& q) {
    return q.X < kExactRange && q.X > -kExactRange && q.Y < kExactRange && q.Y > -kExactRange;
  });
}

// q inside the counter-clockwise triangle a, b, c or on its edges.
bool in_triangle(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b, const ClipperLib::IntPoint& c,
                 const ClipperLib::IntPoint& q) {
  return cross(a, b, q) >= 0 && cross(b, c, q) >= 0 && cross(c, a, q) >= 0;
}

int turn_sign(const ClipperLib::IntPoint& o, const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b) {
  const ClipperLib::cInt c = cross(o, a, b);
  return (c > 0) - (c < 0);
}

// Segments p-q and r-s meet (touching counts).
bool segments_meet(const ClipperLib::IntPoint& p, const ClipperLib::IntPoint& q, const ClipperLib::IntPoint& r,
                   const ClipperLib::IntPoint& s) {
  const int d1 = turn_sign(r, s, p);
  const int d2 = turn_sign(r, s, q);
  const int d3 = turn_sign(p, q, r);
  const int d4 = turn_sign(p, q, s);
  if (d1 * d2 < 0 && d3 * d4 < 0) return true;
  const auto on = [](const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b, const ClipperLib::IntPoint& t) {
    return std::min(a.X, b.X) <= t.X && t.X <= std::max(a.X, b.X) && std::min(a.Y, b.Y) <= t.Y &&
           t.Y <= std::max(a.Y, b.Y);
  };
  return (d1 == 0 && on(r, s, p)) || (d2 == 0 && on(r, s, q)) || (d3 == 0 && on(p, q, r)) || (d4 == 0 && on(p, q, s));
}

// No two edges of the ring meet but neighbours at their shared point (the
// ring has no collinear points).
bool strictly_simple(const ClipperLib::Path& ring) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 2; j < n; ++j) {
      if (i == 0 && j == n - 1) continue;
      if (segments_meet(ring[i], ring[(i + 1) % n], ring[j], ring[(j + 1) % n])) return false;
    }
  }
  return true;
}

// Convex pieces that tile a simple ring exactly: ear clipping, then triangles
// joined across every diagonal whose removal leaves the piece convex
// (Hertel-Mehlhorn). Empty when the ring is out of the exact range or not
// simple enough for the clipping to come out exact; the caller then sums edge
// quads instead. Pieces are counter-clockwise.
std::vector<ClipperLib::Path> convex_pieces(const ClipperLib::Path& input) {
  if (input.size() < 3 || !in_exact_range(input)) return {};
  ClipperLib::Path ring = input;
  ring.erase(std::unique(ring.begin(), ring.end()), ring.end());
  while (ring.size() > 1 && ring.back() == ring.front()) ring.pop_back();
  const ClipperLib::cInt area = doubled_area(ring);
  if (area == 0) return {};
  if (area < 0) std::reverse(ring.begin(), ring.end());
  // Collinear points split no piece: drop them. A spike (the ring turning
  // back on itself) sweeps area of its own in the sum: no tiling then.
  for (bool dropped = true; dropped && ring.size() > 3;) {
    dropped = false;
    for (std::size_t i = 0; i < ring.size() && ring.size() > 3; ++i) {
      const std::size_t n = ring.size();
      const ClipperLib::IntPoint& a = ring[(i + n - 1) % n];
      const ClipperLib::IntPoint& b = ring[i];
      const ClipperLib::IntPoint& c = ring[(i + 1) % n];
      if (cross(a, b, c) != 0) continue;
      if ((b.X - a.X) * (c.X - b.X) + (b.Y - a.Y) * (c.Y - b.Y) < 0) return {};
      ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
      dropped = true;
    }
  }
  const std::size_t n = ring.size();
  if (n < 3 || !strictly_simple(ring)) return {};

  using Piece = std::vector<std::size_t>;  // indices into ring, counter-clockwise
  std::vector<Piece> pieces;
  std::vector<std::size_t> open(n);
  for (std::size_t i = 0; i < n; ++i) open[i] = i;
  while (open.size() > 3) {
    const std::size_t m = open.size();
    bool clipped = false;
    for (std::size_t k = 0; k < m && !clipped; ++k) {
      const std::size_t a = open[(k + m - 1) % m];
      const std::size_t b = open[k];
      const std::size_t c = open[(k + 1) % m];
      if (cross(ring[a], ring[b], ring[c]) <= 0) continue;
      bool ear = true;
      for (std::size_t j : open) {
        if (j == a || j == b || j == c) continue;
        if (in_triangle(ring[a], ring[b], ring[c], ring[j])) {
          ear = false;
          break;
        }
      }
      if (!ear) continue;
      pieces.push_back({a, b, c});
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(k));
      clipped = true;
    }
    if (!clipped) return {};
  }
  if (cross(ring[open[0]], ring[open[1]], ring[open[2]]) <= 0) return {};
  pieces.push_back(open);

  // The triangles must tile the ring: their areas add up to its own.
  ClipperLib::cInt sum = 0;
  for (const Piece& t : pieces) sum += cross(ring[t[0]], ring[t[1]], ring[t[2]]);
  if (sum != (area < 0 ? -area : area)) return {};

  const auto convex_piece = [&ring](const Piece& p) {
    const std::size_t m = p.size();
    for (std::size_t i = 0; i < m; ++i) {
      if (cross(ring[p[(i + m - 1) % m]], ring[p[i]], ring[p[(i + 1) % m]]) < 0) return false;
    }
    return true;
  };
  for (bool joined = true; joined;) {
    joined = false;
    for (std::size_t x = 0; x < pieces.size() && !joined; ++x) {
      for (std::size_t y = x + 1; y < pieces.size() && !joined; ++y) {
        const Piece& p = pieces[x];
        const Piece& q = pieces[y];
        // A diagonal u -> v of p runs v -> u in q.
        for (std::size_t i = 0; i < p.size() && !joined; ++i) {
          const std::size_t u = p[i];
          const std::size_t v = p[(i + 1) % p.size()];
          const auto at = std::find(q.begin(), q.end(), v);
          if (at == q.end() || q[(static_cast<std::size_t>(at - q.begin()) + 1) % q.size()] != u) continue;
          // p from v round to u, then q's points strictly between u and v.
          Piece merged;
          for (std::size_t k = 0; k < p.size(); ++k) merged.push_back(p[(i + 1 + k) % p.size()]);
          const std::size_t start = (static_cast<std::size_t>(at - q.begin()) + 2) % q.size();
          for (std::size_t k = 0; k + 2 < q.size(); ++k) merged.push_back(q[(start + k) % q.size()]);
          if (!convex_piece(merged)) continue;
          pieces[x] = std::move(merged);
          pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(y));
          joined = true;
        }
      }
    }
  }
  std::vector<ClipperLib::Path> out;
  out.reserve(pieces.size());
  for (const Piece& p : pieces) {
    ClipperLib::Path path;
    path.reserve(p.size());
    for (std::size_t i : p) path.push_back(ring[i]);
    out.push_back(std::move(path));
  }
  return out;
}

// Which half-turn a direction lies in, counting from straight down
// (exclusive): 0 for (-90, 90] degrees, 1 for (90, 270].
int direction_half(const ClipperLib::IntPoint& d) { return d.X > 0 || (d.X == 0 && d.Y > 0) ? 0 : 1; }

// Direction a turns before direction b, counter-clockwise from straight down.
bool turns_before(const ClipperLib::IntPoint& a, const ClipperLib::IntPoint& b) {
  const int ha = direction_half(a);
  const int hb = direction_half(b);
  if (ha != hb) return ha < hb;
  return a.X * b.Y - a.Y * b.X > 0;
}

// The sum of two convex rings as integer_hull gives them (counter-clockwise
// from the lowest-leftmost point, no collinear points): their edges merged by
// direction from the sum of their first points. The same ring integer_hull
// makes of all point sums, in linear time and without a sort.
ClipperLib::Path convex_sum(const ClipperLib::Path& p, const ClipperLib::Path& q) {
  const std::size_t n = p.size();
  const std::size_t m = q.size();
  if (n < 3 || m < 3) {
    ClipperLib::Path sums;
    for (const ClipperLib::IntPoint& a : q) {
      for (const ClipperLib::IntPoint& u : p) sums.emplace_back(a.X + u.X, a.Y + u.Y);
    }
    return integer_hull(std::move(sums));
  }
  ClipperLib::Path out;
  out.reserve(n + m);
  ClipperLib::IntPoint at(p[0].X + q[0].X, p[0].Y + q[0].Y);
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < n || j < m) {
    out.push_back(at);
    const ClipperLib::IntPoint ep = i < n ? ClipperLib::IntPoint(p[(i + 1) % n].X - p[i].X, p[(i + 1) % n].Y - p[i].Y)
                                          : ClipperLib::IntPoint(0, 0);
    const ClipperLib::IntPoint eq = j < m ? ClipperLib::IntPoint(q[(j + 1) % m].X - q[j].X, q[(j + 1) % m].Y - q[j].Y)
                                          : ClipperLib::IntPoint(0, 0);
    const bool take_p = i < n && (j >= m || !turns_before(eq, ep));
    const bool take_q = j < m && (i >= n || !turns_before(ep, eq));
    if (take_p) {
      at.X += ep.X;
      at.Y += ep.Y;
      ++i;
    }
    if (take_q) {
      at.X += eq.X;
      at.Y += eq.Y;
      ++j;
    }
  }
  return out;
}

}  // namespace

// Everything of one side that does not depend on the other side.
class MinkowskiOperand {
 public:
  bool usable = false;  // at least 3 points, all within the safe range
  ClipperLib::Path path;  // negated for the moving side
  PointD first{};  // the ring's first point: the moving side's shift
  bool convex = false;  // exact_convex of path
  ClipperLib::Path hull;  // integer_hull of path when convex
  std::vector<ClipperLib::Path> piece_hulls;  // integer_hull of each convex piece; empty without a tiling
  bool pieces_in_sum_range = false;  // every piece point keeps a sum of two exact
};

namespace {

// The sum of the two rings from their convex pieces: each pair of pieces sums
// to the hull of its point sums, and their union is the whole sum. Far fewer
// and simpler paths than the edge quads, so the union costs much less. False
// when a ring has no exact convex tiling.
bool piecewise_minkowski_sum(const MinkowskiOperand& pattern, const MinkowskiOperand& path,
                             std::vector<ClipperLib::Paths>& stage) {
  if (pattern.piece_hulls.empty() || path.piece_hulls.empty()) return false;
  if (!pattern.pieces_in_sum_range || !path.pieces_in_sum_range) return false;
  stage.clear();
  stage.reserve(path.piece_hulls.size());
  for (const ClipperLib::Path& q : path.piece_hulls) {
    ClipperLib::Paths row;
    row.reserve(pattern.piece_hulls.size());
    for (const ClipperLib::Path& p : pattern.piece_hulls) {
      ClipperLib::Path hull = convex_sum(p, q);
      if (hull.size() >= 3) row.push_back(std::move(hull));
    }
    ClipperLib::Paths strip;
    if (!filled_union(row, strip)) return false;
    stage.push_back(std::move(strip));
  }
  return true;
}

// The quads of each path edge joined into one strip per edge.
bool quad_strips(const ClipperLib::Path& pattern, const ClipperLib::Path& path, std::vector<ClipperLib::Paths>& stage) {
  const std::size_t n = pattern.size();
  const std::size_t m = path.size();
  stage.clear();
  stage.reserve(m);
  ClipperLib::Paths quads(n, ClipperLib::Path(4));
  for (std::size_t i = 0; i < m; ++i) {
    const ClipperLib::IntPoint& p = path[i];
    const ClipperLib::IntPoint& q = path[(i + 1) % m];
    for (std::size_t j = 0; j < n; ++j) {
      const ClipperLib::IntPoint& u = pattern[j];
      const ClipperLib::IntPoint& v = pattern[(j + 1) % n];
      ClipperLib::Path& quad = quads[j];
      quad[0] = {p.X + u.X, p.Y + u.Y};
      quad[1] = {q.X + u.X, q.Y + u.Y};
      quad[2] = {q.X + v.X, q.Y + v.Y};
      quad[3] = {p.X + v.X, p.Y + v.Y};
      if (!ClipperLib::Orientation(quad)) ClipperLib::ReversePath(quad);
    }
    ClipperLib::Paths strip;
    if (!filled_union(quads, strip)) return false;
    stage.push_back(std::move(strip));
  }
  return true;
}

// The outer rings of the Minkowski sum of the closed pattern along the closed
// path: the rings of Clipper's MinkowskiSum, that is of the union of one quad
// per edge pair, less the holes. One union of all n x m quads spends nearly
// all its time on the crossings of quads deep inside the sum, so the quads of
// each path edge are joined first and the joined strips then pairwise, each
// stage dropping its holes. A hole of a part lies inside that part's outer
// ring, so filling it early never moves an outer ring of the whole.
bool outer_minkowski_sum(const MinkowskiOperand& pattern, const MinkowskiOperand& path, ClipperLib::Paths& out) {
  if (pattern.convex && path.convex) {
    // The sum of two convex rings is the hull of the sums of their points,
    // which is also what the union of their quads comes to.
    out.assign(1, convex_sum(pattern.hull, path.hull));
    return out.front().size() >= 3;
  }
  std::vector<ClipperLib::Paths> stage;
  if (!piecewise_minkowski_sum(pattern, path, stage) && !quad_strips(pattern.path, path.path, stage)) return false;
  while (stage.size() > 1) {
    std::vector<ClipperLib::Paths> next;
    next.reserve((stage.size() + 1) / 2);
    for (std::size_t k = 0; k + 1 < stage.size(); k += 2) {
      ClipperLib::Paths both = std::move(stage[k]);
      both.insert(both.end(), stage[k + 1].begin(), stage[k + 1].end());
      ClipperLib::Paths joined;
      if (!filled_union(both, joined)) return false;
      next.push_back(std::move(joined));
    }
    if (stage.size() % 2 == 1) next.push_back(std::move(stage.back()));
    stage = std::move(next);
  }
  out = stage.empty() ? ClipperLib::Paths{} : std::move(stage.front());
  return true;
}

}  // namespace

std::int64_t to_clipper_coordinate(double v) {
  if (!std::isfinite(v)) return 0;
  const double scaled = std::floor(v * kScale + 0.5);
  // 2^63 is exact as a double; anything at or past it does not fit.
  constexpr double kLimit = 9223372036854775808.0;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (scaled >= kLimit) return kMax;
  if (scaled <= -kLimit) return -kMax;  // not INT64_MIN: Clipper negates coordinates in its range check
  return static_cast<std::int64_t>(scaled);
}

ClipperPath to_clipper_path(const Polygon& ring) {
  ClipperPath path;
  path.reserve(ring.size());
  for (const PointD& p : ring) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) continue;
    path.push_back({to_clipper_coordinate(p.x), to_clipper_coordinate(p.y)});
  }
  if (path.size() >= 2 && path.back() == path.front()) path.pop_back();
  return path;
}

Polygon from_clipper_path(const ClipperPath& path) {
  Polygon ring;
  ring.reserve(path.size());
  for (const ClipperPoint& p : path) ring.push_back({static_cast<double>(p.x) / kScale, static_cast<double>(p.y) / kScale});
  return sanitize_polygon(ring);
}

Polygon orient_polygon_ccw(Polygon ring) {
  if (ring.size() >= 3 && polygon_signed_area(ring) < 0.0) std::reverse(ring.begin(), ring.end());
  return ring;
}

Polygon remove_collinear_points(const Polygon& ring) {
  Polygon s = sanitize_polygon(ring);
  const std::size_t n = s.size();
  if (n <= 3) return s;
  Polygon kept;
  kept.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const PointD& prev = s[(i + n - 1) % n];
    const PointD& cur = s[i];
    const PointD& next = s[(i + 1) % n];
    const double cross = (next.y - prev.y) * (cur.x - prev.x) - (cur.y - prev.y) * (next.x - prev.x);
    if (std::fabs(cross) > kCollinearTolerance) kept.push_back(cur);
  }
  return kept.size() >= 3 ? kept : s;
}

std::shared_ptr<const MinkowskiOperand> make_minkowski_operand(const Polygon& rotated, bool moving) {
  auto operand = std::make_shared<MinkowskiOperand>();
  if (!rotated.empty()) operand->first = rotated.front();
  ClipperPath path = to_clipper_path(rotated);
  if (path.size() < 3 || !within_safe_range(path)) return operand;
  if (moving) {
    for (ClipperPoint& p : path) {
      p.x = -p.x;
      p.y = -p.y;
    }
  }
  operand->usable = true;
  operand->path = to_native(path);
  operand->convex = exact_convex(operand->path);
  if (operand->convex) operand->hull = integer_hull(operand->path);
  const std::vector<ClipperLib::Path> pieces = convex_pieces(operand->path);
  operand->pieces_in_sum_range = true;
  for (const ClipperLib::Path& piece : pieces) {
    for (const ClipperLib::IntPoint& p : piece) {
      if (p.X >= kExactRange / 2 || p.X <= -kExactRange / 2 || p.Y >= kExactRange / 2 || p.Y <= -kExactRange / 2) {
        operand->pieces_in_sum_range = false;
      }
    }
    operand->piece_hulls.push_back(integer_hull(piece));
  }
  return operand;
}

PolygonSet minkowski_difference_nfp(const Polygon& a, const Polygon& b) {
  return minkowski_difference_nfp(*make_minkowski_operand(a, false), *make_minkowski_operand(b, true));
}

PolygonSet minkowski_difference_nfp(const MinkowskiOperand& a, const MinkowskiOperand& b) {
  if (!a.usable || !b.usable) return {};
  ClipperLib::Paths solution;
  try {
    if (!outer_minkowski_sum(a, b, solution)) return {};
  } catch (const ClipperLib::clipperException&) {
    return {};
  }
  Polygon best;
  double best_area = -std::numeric_limits<double>::infinity();
  bool found = false;
  for (const ClipperLib::Path& path : solution) {
    Polygon ring = from_clipper_path(from_native(path));
    if (ring.size() < 3) continue;
    const double area = polygon_signed_area(ring);
    if (area > best_area) {
      best_area = area;
      best = std::move(ring);
      found = true;
    }
  }
  if (!found) return {};
  const PointD shift = b.first;
  for (PointD& p : best) {
    p.x += shift.x;
    p.y += shift.y;
  }
  return {std::move(best)};
}

Polygon offset_polygon(const Polygon& ring, double distance) {
  Polygon s = sanitize_polygon(ring);
  if (!(std::fabs(distance) > GEOMETRY_EPSILON)) return s;
  const ClipperPath path = to_clipper_path(s);
  if (path.size() < 3) return s;
  const double delta = distance * kScale;
  if (!within_safe_range(path) || !(std::fabs(delta) <= static_cast<double>(kSafeRange))) return s;

  ClipperLib::Paths solution;
  try {
    ClipperLib::ClipperOffset offset(2.0, 300.0);
    offset.AddPath(to_native(path), axis_parallel(s) ? ClipperLib::jtMiter : ClipperLib::jtSquare,
                   ClipperLib::etClosedPolygon);
    offset.Execute(solution, delta);
  } catch (const ClipperLib::clipperException&) {
    return s;
  }
  if (solution.empty()) return s;

  Polygon best;
  double best_area = -std::numeric_limits<double>::infinity();
  bool found = false;
  for (const ClipperLib::Path& native : solution) {
    Polygon candidate = orient_polygon_ccw(from_clipper_path(from_native(native)));
    if (candidate.size() < 3) continue;
    const double area = std::fabs(polygon_signed_area(candidate));
    if (area > best_area) {
      best_area = area;
      best = std::move(candidate);
      found = true;
    }
  }
  if (!found) return s;
  Polygon cleaned = orient_polygon_ccw(remove_collinear_points(best));
  return cleaned.size() >= 3 ? cleaned : s;
}

PolygonSet union_polygons(const PolygonSet& rings) {
  ClipperLib::Paths subject;
  for (const Polygon& ring : rings) {
    const ClipperPath path = to_clipper_path(ring);
    if (path.size() < 3) continue;
    subject.push_back(to_native(path));
  }
  if (subject.empty()) return {};

  ClipperLib::Paths solution;
  try {
    ClipperLib::Clipper clipper;
    clipper.AddPaths(subject, ClipperLib::ptSubject, true);
    if (!clipper.Execute(ClipperLib::ctUnion, solution, ClipperLib::pftNonZero, ClipperLib::pftNonZero)) return {};
  } catch (const ClipperLib::clipperException&) {
    return {};
  }
  ClipperLib::CleanPolygons(solution, 0.1);

  PolygonSet out;
  for (const ClipperLib::Path& native : solution) {
    Polygon ring = from_clipper_path(from_native(native));
    if (ring.size() >= 3 && std::fabs(polygon_signed_area(ring)) > GEOMETRY_EPSILON) out.push_back(std::move(ring));
  }
  return out;
}

double clipper_path_area(const ClipperPath& path) { return std::fabs(ClipperLib::Area(to_native(path))); }

ClipperPath clean_clipper_path(const ClipperPath& path, double distance) {
  ClipperLib::Path native = to_native(path);
  ClipperLib::CleanPolygon(native, distance);
  return from_native(native);
}

namespace {

bool difference_of_union_native(const std::vector<ClipperPath>& subject, const ClipperLib::Paths& clip_native,
                                double clean_distance, std::vector<ClipperPath>& out) {
  out.clear();
  ClipperLib::Paths subject_native;
  for (const ClipperPath& p : subject) subject_native.push_back(to_native(p));
  ClipperLib::Paths united;
  ClipperLib::Paths difference;
  try {
    ClipperLib::Clipper join;
    join.AddPaths(clip_native, ClipperLib::ptSubject, true);
    if (!join.Execute(ClipperLib::ctUnion, united, ClipperLib::pftNonZero, ClipperLib::pftNonZero)) return false;
    ClipperLib::Clipper cut;
    cut.AddPaths(united, ClipperLib::ptClip, true);
    cut.AddPaths(subject_native, ClipperLib::ptSubject, true);
    if (!cut.Execute(ClipperLib::ctDifference, difference, ClipperLib::pftNonZero, ClipperLib::pftNonZero)) {
      return false;
    }
  } catch (const ClipperLib::clipperException&) {
    return false;
  }
  ClipperLib::CleanPolygons(difference, clean_distance);
  for (const ClipperLib::Path& p : difference) out.push_back(from_native(p));
  return true;
}

}  // namespace

bool clipper_difference_of_union(const std::vector<ClipperPath>& subject, const std::vector<ClipperPath>& clips,
                                 double clean_distance, std::vector<ClipperPath>& out) {
  ClipperLib::Paths clip_native;
  clip_native.reserve(clips.size());
  for (const ClipperPath& p : clips) clip_native.push_back(to_native(p));
  return difference_of_union_native(subject, clip_native, clean_distance, out);
}

struct ClipperClipPaths::Paths {
  ClipperLib::Paths paths;
};

ClipperClipPaths::ClipperClipPaths() : paths_(std::make_unique<Paths>()) {}
ClipperClipPaths::~ClipperClipPaths() = default;

double ClipperClipPaths::add_cleaned(const Polygon& ring, double dx, double dy, double clean_distance) {
  ClipperLib::Path path;
  path.reserve(ring.size());
  for (const PointD& p : ring) {
    const double x = p.x + dx;
    const double y = p.y + dy;
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    path.emplace_back(to_clipper_coordinate(x), to_clipper_coordinate(y));
  }
  if (path.size() >= 2 && path.back() == path.front()) path.pop_back();
  if (path.size() < 3) return -1.0;
  ClipperLib::CleanPolygon(path, clean_distance);
  const double area = path.size() > 2 ? std::fabs(ClipperLib::Area(path)) : 0.0;
  paths_->paths.push_back(std::move(path));
  return area;
}

void ClipperClipPaths::drop_last() {
  if (!paths_->paths.empty()) paths_->paths.pop_back();
}

bool ClipperClipPaths::empty() const { return paths_->paths.empty(); }

bool clipper_difference_of_union(const std::vector<ClipperPath>& subject, const ClipperClipPaths& clips,
                                 double clean_distance, std::vector<ClipperPath>& out) {
  return difference_of_union_native(subject, clips.paths_->paths, clean_distance, out);
}

}  // namespace qor
