// Position search of the vector nester: edge-derived coordinates first (where
// the copy would touch a sheet edge or a placed part), then a coarse grid over
// the used stretch of the sheet unless the edges already gave a position the
// grid cannot beat. Positions that cannot win are never collision-tested.
#include "nesting/vector_nesting/vector_nesting.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qor {
namespace {

// kTol decides when two lengths, angles or coordinates count as equal, while the finer kEps
// absorbs rounding at sheet limits and in overlap lengths.
constexpr double kTol = 1e-7;
constexpr double kEps = 1e-9;

// Negative when the intervals are apart: 0..4 and 3..9 give 1, 0..4 and 6..9 give -2. Callers must
// test the sign before using it as a length.
double overlap_len(double a0, double a1, double b0, double b1) { return std::min(a1, b1) - std::max(a0, b0); }

// The grid values 0 .. t with at most n steps (t itself appended).
std::vector<double> grid_values(double t, double step, std::uint64_t n) {
  std::vector<double> out;
  // A negative range means that the copy does not fit, and the empty list then leaves the grid
  // without positions.
  if (t < -kEps) return out;
  if (t <= kEps) {
    out.push_back(0.0);
    return out;
  }
  // Floating point on purpose: a tiny step must not overflow an integer.
  if (std::floor(t / step) + 2.0 > static_cast<double>(n)) step = t / static_cast<double>(n - 1);
  // n must be at least 2 because of the division above. With t = 10, step = 1 and n = 5 the step
  // widens to 2.5 and gives 0, 2.5, 5, 7.5, 10. With step = 4 and n = 50 it stays, giving 0, 4, 8
  // and then the appended 10.
  for (std::uint64_t i = 0; i < n; ++i) {
    const double v = static_cast<double>(i) * step;
    if (v > t + kEps) break;
    out.push_back(std::min(v, t));
  }
  if (out.empty() || std::fabs(out.back() - t) > kTol) out.push_back(t);
  return out;
}

}  // namespace

// Measures how far an angle is from the nearest multiple of 90 degrees: 100 leaves a remainder of
// 10, and min(10, 80) gives 10; 85 gives 5.
double quarter_turn_distance(double angle) {
  const double d = std::fmod(normalize_angle_degrees(angle), 90.0);
  return std::min(d, 90.0 - d);
}

// Values outside 0..limit are clamped, not dropped: with limit 50, 63 becomes 50 and -4 becomes 0.
// Results near either end snap to it, and near duplicates are left out. A negative limit, meaning
// no room, adds nothing.
void add_candidate_coordinate(std::vector<double>& list, double value, double limit, double tolerance) {
  if (!std::isfinite(value) || !std::isfinite(limit) || limit < -kEps) return;
  const double lim = limit <= tolerance ? 0.0 : limit;
  double c = std::max(std::min(value, lim), 0.0);
  if (std::fabs(c) <= tolerance) {
    c = 0.0;
  } else if (std::fabs(c - lim) <= tolerance) {
    c = lim;
  }
  for (double v : list) {
    if (std::fabs(v - c) <= tolerance) return;
  }
  list.push_back(c);
}

// Compares with the last kept value, not the direct neighbour, so a chain of close values does not
// collapse into one. With tolerance 1 the values 0, 0.8, 1.6 leave 0 and 1.6.
void sort_unique_coordinates(std::vector<double>& list, double tolerance) {
  std::sort(list.begin(), list.end());
  std::vector<double> kept;
  kept.reserve(list.size());
  for (double v : list) {
    if (kept.empty() || v > kept.back() + tolerance) kept.push_back(v);
  }
  list = std::move(kept);
}

// Sums the lengths along which component box sides face each other at exactly the gap. With gap 2,
// a placed box of x 0..10, y 0..5 and a moved one of x 12..20, y 3..9 meet at 12 = 10 + 2 and
// share y 3..5, which adds 2. The boxes come unmoved; x and y shift them here.
double contact_length_score(const std::vector<PlacedShapeGeometry>& placed, double gap,
                            const std::vector<PolygonBounds>& boxes, double x, double y) {
  double sum = 0.0;
  for (const PlacedShapeGeometry& g : placed) {
    for (const PolygonBounds& b : boxes) {
      if (!b.valid) continue;
      const PolygonBounds q{b.min_x + x, b.min_y + y, b.max_x + x, b.max_y + y, true};
      for (const PolygonBounds& r : g.component_bounds) {
        if (!r.valid) continue;
        const double vo = overlap_len(r.min_y, r.max_y, q.min_y, q.max_y);
        // The 1e-6 is wider than kTol, so a coordinate that was snapped or merged within kTol
        // still counts as contact.
        if (vo > kEps &&
            (std::fabs(q.min_x - (r.max_x + gap)) <= 1e-6 || std::fabs(q.max_x + gap - r.min_x) <= 1e-6)) {
          sum += vo;
        }
        const double ho = overlap_len(r.min_x, r.max_x, q.min_x, q.max_x);
        if (ho > kEps &&
            (std::fabs(q.min_y - (r.max_y + gap)) <= 1e-6 || std::fabs(q.max_y + gap - r.min_y) <= 1e-6)) {
          sum += ho;
        }
      }
    }
  }
  return sum;
}

// Compares a new candidate a with the best so far, b, criterion by criterion. Length and width
// first count only beyond their coarse tolerances, so a slightly longer layout can win through
// width, more box overlap, more contact or an angle nearer a quarter turn.
bool VectorNesting::is_better_candidate(const CoarseTolerances& coarse, const VectorNestingCandidate& a,
                                        const VectorNestingCandidate& b) {
  if (!b.found) return true;
  const double dl = std::fabs(a.length - b.length);
  if (dl > coarse.length && dl > kTol) return a.length < b.length;
  const double dw = std::fabs(a.width - b.width);
  if (dw > coarse.width && dw > kTol) return a.width < b.width;
  if (std::fabs(a.box_overlap - b.box_overlap) > kTol) return a.box_overlap > b.box_overlap;
  if (std::fabs(a.contact - b.contact) > kTol) return a.contact > b.contact;
  const double qa = quarter_turn_distance(a.angle), qb = quarter_turn_distance(b.angle);
  if (std::fabs(qa - qb) > kTol) return qa < qb;
  // The small differences passed over above now break the tie, followed by lower y, lower x and
  // the smaller angle, which keeps the choice independent of chance.
  if (dl > kTol) return a.length < b.length;
  if (dw > kTol) return a.width < b.width;
  if (std::fabs(a.y - b.y) > kTol) return a.y < b.y;
  if (std::fabs(a.x - b.x) > kTol) return a.x < b.x;
  return a.angle < b.angle;
}

// Returns 0 for a refused, cancelled or not better position, 1 for a new best and 2 for a new best
// at the length floor. The checks run from cheap to costly: limits, score, then collision.
std::int32_t VectorNesting::evaluate_position(VectorNestingSearchState& s, double x, double y) {
  const VectorNesting& n = s.nester;
  if (n.cancel_requested()) return 0;
  ++s.stats.evaluations;
  const VectorNestingVariant& v = *s.variant;
  auto refuse = [&] {
    ++s.stats.bounds_rejections;
    return 0;
  };
  // When set, the variant's rectangle is left out of the sheet limits and of length and width, and
  // the real bounds alone decide.
  const bool ro = v.rect_overhangs;
  if (!ro && (v.rect_w > n.sheet_w + kEps || v.rect_h > n.max_length + kEps)) return refuse();
  double rx = x + v.rect_offset_x, ry = y + v.rect_offset_y;
  if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(rx + v.rect_w) || !std::isfinite(ry + v.rect_h)) {
    return refuse();
  }
  // A rectangle sticking out is pushed back onto the sheet instead of being refused. With sheet_w
  // = 100, rx = 95 and rect_w = 10, x drops by 5. The position tested can thus differ from the one
  // asked for.
  if (!ro) {
    if (rx < -kEps) {
      x -= rx;
    } else if (rx + v.rect_w > n.sheet_w + kEps) {
      x += n.sheet_w - (rx + v.rect_w);
    }
    if (ry < -kEps) {
      y -= ry;
    } else if (ry + v.rect_h > n.max_length + kEps) {
      y += n.max_length - (ry + v.rect_h);
    }
  }
  PolygonBounds b;
  if (v.bounds.valid) b = {v.bounds.min_x + x, v.bounds.min_y + y, v.bounds.max_x + x, v.bounds.max_y + y, true};
  // Checked after the push, which looked at the rectangle alone and may leave the bounds outside
  // the sheet.
  if (!b.valid || b.min_x < -kEps || b.min_y < -kEps || b.max_x > n.sheet_w + kEps || b.max_y > n.max_length + kEps) {
    return refuse();
  }
  rx = x + v.rect_offset_x;
  ry = y + v.rect_offset_y;
  const double rx1 = rx + v.rect_w, ry1 = ry + v.rect_h;
  if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(rx1) || !std::isfinite(ry1)) return refuse();
  if (!ro && (rx < -kEps || ry < -kEps || rx1 > n.sheet_w + kEps || ry1 > n.max_length + kEps)) return refuse();

  VectorNestingCandidate c;
  c.found = true;
  c.sheet_index = s.sheet_index;
  c.bounds = b;
  // These hold the corner of the moved box, not the shift x, y that was applied to the variant.
  c.x = b.min_x;
  c.y = b.min_y;
  c.angle = v.angle;
  c.rect_x = rx;
  c.rect_y = ry;
  c.rect_w = v.rect_w;
  c.rect_h = v.rect_h;
  // The used length is a lower limit: on a sheet used up to 80, a copy ending at 60 still scores
  // 80, so filling free room costs no length.
  c.length = ro ? std::max(b.max_y, s.sheet.used_length) : std::max({b.max_y, ry1, s.sheet.used_length});
  c.width = ro ? std::max(b.max_x, s.max_right) : std::max({b.max_x, rx1, s.max_right});
  // Component boxes can overlap although the rings do not, as when a corner sits in another part's
  // notch. More overlap therefore means tighter interlocking and ranks higher; real collisions are
  // sorted out below.
  double overlap = 0.0;
  for (const PlacedShapeGeometry& g : s.placed) {
    for (const PolygonBounds& vb : v.component_bounds) {
      if (!vb.valid) continue;
      const PolygonBounds q{vb.min_x + x, vb.min_y + y, vb.max_x + x, vb.max_y + y, true};
      for (const PolygonBounds& r : g.component_bounds) {
        if (!r.valid) continue;
        const double ow = overlap_len(r.min_x, r.max_x, q.min_x, q.max_x);
        const double oh = overlap_len(r.min_y, r.max_y, q.min_y, q.max_y);
        if (ow > kEps && oh > kEps) overlap += ow * oh;
      }
    }
  }
  c.box_overlap = overlap;
  c.contact = contact_length_score(s.placed, n.gap, v.component_bounds, x, y);
  // Has to come before the collision test, which would otherwise run for positions that cannot
  // replace the best.
  if (!is_better_candidate(s.coarse, c, s.best)) return 0;

  CandidateGeometry geometry;
  if (!is_valid_candidate_placement(n, s.stats, s.sheet, b, v.component_bounds, v.orientations, x, y, v, geometry)) {
    return 0;
  }
  c.component_bounds = translate_bounds_list(v.component_bounds, x, y);
  c.orientations = v.orientations;
  // If box tests cleared all placements, the rings were never moved, so they are made here.
  // Otherwise this call does nothing.
  materialize_candidate_geometry(v, x, y, geometry, s.stats);
  c.polygons = std::move(geometry.polygons);
  c.preview = std::move(geometry.preview);
  c.holes = std::move(geometry.holes);
  if (!c.polygons.empty()) c.outline = c.polygons.front();
  s.best = std::move(c);
  // Reads s.best because c has been moved from.
  return s.best.length <= s.length_floor + kTol ? 2 : 1;
}

// Tries the variants in turn against one shared best, so a good early variant lets later ones be
// pruned. Cancellation returns an empty candidate and discards what was found so far.
VectorNestingCandidate VectorNesting::find_position(VectorNestingStats& stats,
                                                    const std::vector<VectorNestingVariant>& variants,
                                                    const VectorNestingSheet& sheet,
                                                    std::uint64_t sheet_index) const {
  if (cancel_requested()) return {};
  VectorNestingCandidate best;
  ++stats.position_searches;

  // The edge budget is held between 64 and 4096: 10 becomes 64 and 100000 becomes 4096. A
  // max_candidates of 0 stays 0 and leaves both phases without evaluations.
  const std::uint64_t budget = max_candidates == 0 ? 0 : std::clamp<std::uint64_t>(max_candidates, 64, 4096);
  const std::size_t cap = max_candidates == 0 ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(budget, 512));
  // The root of max_candidates is shared among the variants as grid values per axis: 10000 with 4
  // variants gives 100 / 4 = 25. The minimum of 2 is what grid_values needs for its division.
  const double per_variant = std::sqrt(static_cast<double>(std::max<std::uint64_t>(1, max_candidates))) /
                             static_cast<double>(std::max<std::size_t>(1, variants.size()));
  const std::uint64_t grid_count = std::max<std::uint64_t>(2, static_cast<std::uint64_t>(per_variant));
  double max_right = 0.0;
  std::vector<PlacedShapeGeometry> placed;
  placed.reserve(sheet.placements.size());
  for (const VectorNestingPlacement& p : sheet.placements) {
    if (p.bounds.valid) max_right = std::max(max_right, p.bounds.max_x);
    // One entry is made per placement, even without rings, because the coordinate loop below pairs
    // placed[k] with placement k.
    PlacedShapeGeometry g;
    if (!p.polygons.empty()) {
      g.polygons = p.polygons;
    } else if (!p.outline.empty()) {
      g.polygons.push_back(p.outline);
    }
    g.component_bounds = p.component_bounds.empty() ? polygon_bounds_list(g.polygons) : p.component_bounds;
    placed.push_back(std::move(g));
  }
  const CoarseTolerances coarse;
  const double inf = std::numeric_limits<double>::infinity();

  for (const VectorNestingVariant& v : variants) {
    if (cancel_requested()) return {};
    const double vd = quarter_turn_distance(v.angle);
    const double bd = best.found ? quarter_turn_distance(best.angle) : 0.0;
    const double h = v.bounds.height(), w = v.bounds.width();
    // No position of this variant can end shorter than its own height or the length already used.
    const double floor_len = std::max(h, sheet.used_length);
    double threshold = inf;
    if (best.found) {
      threshold = best.length;
      // A variant further from a quarter turn has to be shorter by more than the coarse tolerance,
      // since within it the better angle could prevail.
      if (vd > bd + kTol) threshold -= coarse.length + kTol;
    }
    if (best.found) {
      // Drops a variant that at best ties on length with a worse angle, one whose floor is above
      // the threshold, and, on an empty sheet, one no shorter and no smaller in angle than a best
      // already at the origin.
      const bool pruned =
          (std::fabs(floor_len - best.length) <= kTol && vd > bd + kTol) || floor_len - kTol > threshold ||
          (sheet.placements.empty() && floor_len + kTol >= best.length && best.x <= kTol && best.y <= kTol &&
           v.angle + kTol >= best.angle);
      if (pruned) {
        ++stats.variants_pruned;
        continue;
      }
    }
    const double x_max = sheet_w - w;
    const double y_max = max_length - h;
    // A copy at y ends at h + y, so with a threshold of 120 and h = 50 rows above 70 are useless.
    // A negative limit leaves no row at all.
    const double y_limit = best.found ? std::min(y_max, threshold - h) : y_max;
    if (y_limit < -kEps) {
      ++stats.variants_pruned;
      continue;
    }

    std::vector<double> xs, ys;
    auto add_x = [&](double value) { add_candidate_coordinate(xs, value, x_max, kTol); };
    auto add_y = [&](double value) { add_candidate_coordinate(ys, value, y_max, kTol); };
    add_x(0.0);
    add_x(x_max);
    add_y(0.0);
    add_y(y_max);
    add_y(sheet.used_length);
    add_y(sheet.used_length + gap);
    const double ox = v.rect_offset_x, oy = v.rect_offset_y, rw = v.rect_w, rh = v.rect_h;
    for (std::size_t k = 0; k < sheet.placements.size(); ++k) {
      const VectorNestingPlacement& p = sheet.placements[k];
      const PlacedShapeGeometry& g = placed[k];
      add_x(p.bounds.max_x + gap);
      add_x(p.bounds.min_x - w - gap);
      add_y(p.bounds.max_y + gap);
      add_y(p.bounds.min_y - h - gap);
      // The same contacts for the rectangles, plus flush alignment on both sides. Subtracting ox
      // turns a rectangle position into a shift: rect_x 10, rect_w 20, gap 2 and ox 3 give 29,
      // which puts the rectangle at 32.
      if (p.rect_w > kEps && p.rect_h > kEps && rw > kEps && rh > kEps) {
        add_x(p.rect_x + p.rect_w + gap - ox);
        add_x(p.rect_x - rw - gap - ox);
        add_x(p.rect_x - ox);
        add_x(p.rect_x + p.rect_w - rw - ox);
        add_y(p.rect_y + p.rect_h + gap - oy);
        add_y(p.rect_y - rh - gap - oy);
        add_y(p.rect_y - oy);
        add_y(p.rect_y + p.rect_h - rh - oy);
      }
      for (const PolygonBounds& pb : g.component_bounds) {
        if (cancel_requested()) return {};
        if (!pb.valid) continue;
        // Both lists full: nothing more can be added, so stop walking.
        if (xs.size() >= cap && ys.size() >= cap) break;
        for (const PolygonBounds& vb : v.component_bounds) {
          if (!vb.valid) continue;
          // Right of the placed box, left of it, left sides flush, right sides flush. For a placed
          // box 10..30, gap 2 and a variant box 1..6 the shifts are 31, 2, 9 and 24.
          for (double value : {pb.max_x + gap - vb.min_x, pb.min_x - gap - vb.max_x, pb.min_x - vb.min_x,
                               pb.max_x - vb.max_x}) {
            if (xs.size() < cap) add_x(value);
          }
          for (double value : {pb.max_y + gap - vb.min_y, pb.min_y - gap - vb.max_y, pb.min_y - vb.min_y,
                               pb.max_y - vb.max_y}) {
            if (ys.size() < cap) add_y(value);
          }
        }
      }
      for (const Polygon& ring : g.polygons) {
        if (cancel_requested()) return {};
        if (xs.size() >= cap && ys.size() >= cap) break;
        // Lines up corners of both shapes, flush and one gap to either side, which reaches notches
        // that the boxes do not show. The cap is checked before each insertion because the number
        // of corner pairs can be huge.
        for (const PointD& pt : ring) {
          if (xs.size() >= cap && ys.size() >= cap) break;
          for (const Polygon& vring : v.polygons) {
            for (const PointD& vt : vring) {
              if (xs.size() < cap) {
                add_x(pt.x - vt.x);
                if (xs.size() < cap) add_x(pt.x + gap - vt.x);
                if (xs.size() < cap) add_x(pt.x - gap - vt.x);
              }
              if (ys.size() < cap) {
                add_y(pt.y - vt.y);
                if (ys.size() < cap) add_y(pt.y + gap - vt.y);
                if (ys.size() < cap) add_y(pt.y - gap - vt.y);
              }
            }
          }
        }
      }
    }
    // Ascending order is required: the edge phase leaves its row loop at the first y that is too
    // high.
    sort_unique_coordinates(xs, kTol);
    sort_unique_coordinates(ys, kTol);

    // best and stats are shared with the state, so an improvement found by evaluate_position takes
    // effect in the loop conditions at once.
    VectorNestingSearchState state{*this, stats, &v, sheet, sheet_index, max_right, placed, coarse, best, floor_len};

    // Edge phase.
    std::uint64_t evals = 0;
    bool any_valid = false, at_floor = false, edge_done = false;
    for (double y : ys) {
      if (cancel_requested()) return {};
      if (y > y_limit + kEps) break;
      const double len = std::max(h + y, sheet.used_length);
      // Later rows are no shorter, so the phase can stop here. A variant with a better angle may
      // go on past the best length, because a small loss can be outweighed.
      if (best.found && ((vd >= bd - kTol && len > best.length + kTol) ||
                         (std::fabs(len - best.length) <= kTol && vd > bd + kTol))) {
        break;
      }
      for (double x : xs) {
        if (cancel_requested()) return {};
        // Running out of budget ends the edge phase for this variant, not just the row; the best
        // found so far remains.
        if (++evals > budget) {
          edge_done = true;
          break;
        }
        ++stats.edge_evaluations;
        const std::int32_t r = evaluate_position(state, x, y);
        if (r != 0) any_valid = true;
        if (r == 2) at_floor = true;
      }
      if (edge_done) break;
    }

    // Grid decision.
    auto width_test = [&] {
      // Width matters only once the best length has reached this variant's floor. The estimate
      // places the rectangle beside the used width: max_right 30, gap 2 and rw 20 give 52, and
      // with a step of 1 a best width of 53 is close enough to skip the grid.
      if (!best.found || best.length > floor_len + kTol) return false;
      const double step = std::max({gap, placement_step, 0.05});
      const double m = std::min(sheet_w, rw + (max_right > kEps ? max_right + gap : 0.0));
      return step + m >= best.width;
    };
    const bool decide_by_width =
        at_floor || (best.found && floor_len + kTol >= best.length && v.angle + kTol >= best.angle);
    if (decide_by_width && width_test()) {
      ++stats.grid_skips;
      continue;
    }

    // Grid phase.
    double y_top = sheet.placements.empty() ? 0.0 : std::min(std::max(sheet.used_length + gap, 0.0), y_max);
    // After an improvement in the edge phase, rows above the best y are not worth sampling.
    if (any_valid) y_top = std::min(y_top, best.y);
    const std::vector<double> rows = grid_values(y_top, placement_step, grid_count);
    const std::vector<double> cols = grid_values(x_max, placement_step, grid_count);
    std::uint64_t gevals = 0;
    bool grid_done = false;
    for (double y : rows) {
      if (cancel_requested()) return {};
      if (y > y_limit + kEps) break;
      const double len = std::max(h + y, sheet.used_length);
      // As in the edge phase, but at equal length and angle a row above the best y is also given
      // up.
      if (best.found &&
          ((vd >= bd - kTol && len > best.length + kTol) ||
           (std::fabs(len - best.length) <= kTol &&
            (vd > bd + kTol || (std::fabs(vd - bd) <= kTol && y > best.y + kTol))))) {
        break;
      }
      bool row_valid = false;
      for (double x : cols) {
        if (cancel_requested()) return {};
        // The grid has its own count, limited by max_candidates and not by the edge budget.
        // Reaching it ends this variant's grid, and the next variant still gets its turn.
        if (++gevals > max_candidates) {
          grid_done = true;
          break;
        }
        // With length, angle and y all tied, a larger x loses the tie, so the rest of the row is
        // skipped.
        if (best.found && std::fabs(len - best.length) <= kTol && std::fabs(vd - bd) <= kTol &&
            std::fabs(y - best.y) <= kTol && x > best.x + kTol) {
          break;
        }
        ++stats.grid_evaluations;
        if (evaluate_position(state, x, y) != 0) row_valid = true;
      }
      if (grid_done) break;
      // Tested after a row that improved the best, since the width may now be close enough to end
      // the grid early.
      if (row_valid && width_test()) break;
    }
  }
  return best;
}

}  // namespace qor
