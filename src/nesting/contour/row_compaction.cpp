/*
 * Tightens a filled sheet in two passes: one slides the parts of short rows to the left, the other
 * shifts whole rows towards the bin's min_y edge. Both group the placements by their lower bound,
 * try positions in coarse steps, bisect between a refused and an accepted one, and refresh the
 * sheet extent once if something moved. Rows store indices into the sheet's placements, so these
 * must not be reordered or erased while a pass runs.
 */
#include "nesting/contour/internal/row_compaction.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qor {

namespace {

constexpr double kRowCompactEps = GEOMETRY_EPSILON;
// Moves of this much or less are not worth making.
constexpr double kMinGain = 0.002;

}  // namespace

// Placements join the nearest row within the radius, which is 0.15 for a tolerance of 0.1 and
// never below 0.05. A row's key is the lower bound of its first member and is not averaged here,
// so the grouping depends on placement order.
std::vector<PlacementRow> group_placements_into_rows(const WorkerSheet& sheet, double tolerance) {
  const double r = std::max(1.5 * tolerance, 0.05);
  std::vector<PlacementRow> rows;
  for (std::size_t i = 0; i < sheet.placements.size(); ++i) {
    const PolygonBounds& b = effective_bounds(sheet.placements[i]);
    // Without valid bounds a placement belongs to no row, so neither pass moves it.
    if (!b.valid) continue;
    // The pointer leads into the vector and push_back may invalidate it, hence the fresh lookup
    // for each placement.
    PlacementRow* nearest = nearest_row(rows, b.min_y, r);
    if (nearest == nullptr) {
      rows.push_back({b.min_y, {i}});
    } else {
      nearest->indices.push_back(i);
    }
  }
  // lift_rows relies on this order to settle the rows from the min_y edge outwards.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const PlacementRow& a, const PlacementRow& b) { return a.key_y < b.key_y; });
  return rows;
}

// Finds the first accepted position from the left. If that sample is already at give_up_at or
// beyond, the gain is too small and nothing is reported.
LeftmostPosition sweep_leftmost_position(double from, double to, double part_size, double give_up_at,
                                         const std::function<bool(double, PolygonBounds&)>& accepted) {
  // A size of 2.4 gives steps of 0.05; the limits apply below 0.48 and above 5.76.
  const double step = std::clamp(part_size / 48.0, 0.01, 0.12);
  bool have_refused = false;
  double refused = 0.0;
  for (double a = from; a <= to + kRowCompactEps; a += step) {
    PolygonBounds frame;
    if (!accepted(a, frame)) {
      have_refused = true;
      refused = a;
      continue;
    }
    if (a >= give_up_at) return {};
    LeftmostPosition best{true, a, frame};
    // The last refusal is the sample just before this one, so the pair brackets the edge of the
    // free space. Ten halvings narrow a step of 0.12 to about 0.0001, and best holds only
    // positions that were accepted. If the very first sample was free there is no bracket and it
    // is used as it is.
    if (have_refused && refused < a - kMinGain) {
      double lo = refused;
      double hi = a;
      for (int k = 0; k < 10; ++k) {
        const double mid = 0.5 * (lo + hi);
        PolygonBounds mid_frame;
        if (accepted(mid, mid_frame)) {
          hi = mid;
          best = {true, mid, mid_frame};
        } else {
          lo = mid;
        }
      }
    }
    return best;
  }
  return {};
}

// Searches along x only and leaves the sheet unchanged. The results are written only on success,
// and out_x and out_y are translations of the part, not corners: with a lower bound of -0.5 at the
// origin, a left edge at 2 needs a translation of 2.5.
bool slide_placement_left(const WorkerSheet& sheet, const std::vector<PreparedPlacementPart>& parts, std::size_t i,
                          const PolygonBounds& bin_bounds, double gap, double start_x, double& out_x, double& out_y,
                          PolygonBounds& out_frame) {
  if (i >= sheet.placements.size()) return false;
  const WorkerPlacement& current = sheet.placements[i];
  if (current.part_index >= parts.size()) return false;
  const PolygonBounds& cur = effective_bounds(current);
  if (!cur.valid) return false;
  const PreparedPlacementPart& part = parts[current.part_index];
  const double x0 = cur.min_x;
  const double y0 = cur.min_y;
  const PolygonBounds frame0 = render_frame_bounds(part, 0.0, 0.0);
  const PolygonBounds eff0 = effective_part_bounds(part, 0.0, 0.0);
  if (!frame0.valid || !eff0.valid) return false;
  const double w = eff0.width();
  const double h = eff0.height();
  // The range runs from the given start, or the bin edge if that lies further right, up to the
  // present position, so a part is never pushed to the right.
  const double o = std::max(start_x, bin_bounds.min_x);
  const double t = std::min(bin_bounds.max_x - w, x0);
  if (o - kRowCompactEps > t) return false;
  const double ty = y0 - eff0.min_y;

  const auto free_at = [&](double ox, PolygonBounds& frame) {
    const double tx = ox - eff0.min_x;
    frame = render_frame_bounds(part, tx, ty);
    if (!frame.valid) return false;
    if (!bounds_inside(effective_part_bounds(part, tx, ty), bin_bounds)) return false;
    const PolygonBounds outline = translated_outline_bounds(part, tx, ty);
    if (!outline.valid) return false;
    // The part itself is left out, otherwise its old position would block every short move.
    return !sheet_collides_except(sheet, translate_polygons(part.rotated_polygons, tx, ty), outline, gap, i);
  };

  const LeftmostPosition at = sweep_leftmost_position(o, t, std::max(w, h), x0 - kMinGain, free_at);
  if (!at.found) return false;
  out_x = at.x - eff0.min_x;
  out_y = ty;
  out_frame = at.frame;
  return true;
}

// Short means at least two parts but fewer than the fullest row: with rows of 6, 6 and 3 only the
// last is handled, and with equal rows nothing moves.
std::size_t left_compact_short_rows(WorkerSheet& sheet, const std::vector<PreparedPlacementPart>& parts,
                                    const PolygonBounds& bin_bounds, double spacing) {
  if (sheet.placements.size() < 2 || !bin_bounds.valid) return 0;
  const std::vector<PlacementRow> rows = group_placements_into_rows(sheet, spacing);
  std::size_t full = 0;
  for (const PlacementRow& row : rows) full = std::max(full, row.indices.size());
  std::size_t moves = 0;
  for (const PlacementRow& row : rows) {
    if (row.indices.size() < 2 || row.indices.size() >= full) continue;
    std::vector<std::size_t> order = row.indices;
    // Left to right, so that each part can use the space its predecessor has just freed.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return effective_bounds(sheet.placements[a]).min_x < effective_bounds(sheet.placements[b]).min_x;
    });
    double cursor = bin_bounds.min_x;
    for (std::size_t index : order) {
      double x = 0.0;
      double y = 0.0;
      PolygonBounds frame;
      WorkerPlacement& placement = sheet.placements[index];
      if (slide_placement_left(sheet, parts, index, bin_bounds, spacing, cursor, x, y, frame) &&
          placement.part_index < parts.size()) {
        placement = make_worker_placement(parts[placement.part_index], placement.part_index, x, y);
        ++moves;
        const PolygonBounds& moved = effective_bounds(placement);
        // The cursor is the left edge of the part, not its right edge. It only keeps the order
        // within the row; the distance between neighbours comes from the collision test, which
        // lets outlines interlock.
        cursor = std::max(cursor, moved.valid ? moved.min_x : frame.min_x);
      } else if (effective_bounds(placement).valid) {
        // A part that stays put still limits how far left the next one may start.
        cursor = std::max(cursor, effective_bounds(placement).min_x);
      }
    }
  }
  if (moves > 0) refresh_sheet_extent(sheet, parts);
  return moves;
}

// Tests the row as one rigid block against the bin and the earlier rows. Its members are not
// tested against each other, since a common shift keeps their distances.
bool row_shift_feasible(const WorkerSheet& sheet, const PlacementRow& row, const std::vector<std::size_t>& earlier,
                        const PolygonBounds& bin_bounds, double gap, double dy) {
  if (!bin_bounds.valid) return false;
  for (std::size_t index : row.indices) {
    if (index >= sheet.placements.size()) return false;
    const WorkerPlacement& p = sheet.placements[index];
    if (!bounds_inside(moved_bounds(effective_bounds(p), 0.0, dy), bin_bounds)) return false;
    if (!p.outline_bounds.valid) return false;
    const PolygonBounds outline = moved_bounds(p.outline_bounds, 0.0, dy);
    const PolygonSet polygons = translate_polygons(p.polygons, 0.0, dy);
    for (std::size_t e : earlier) {
      if (e >= sheet.placements.size()) return false;
      const WorkerPlacement& other = sheet.placements[e];
      if (placement_collides(other.polygons, other.outline_bounds, polygons, outline, gap)) return false;
    }
  }
  return true;
}

// The first row stays as the anchor. Every later row is shifted as a block until it meets the bin
// edge or a row already settled, and the count of shifted rows is returned.
std::size_t lift_rows(WorkerSheet& sheet, const std::vector<PreparedPlacementPart>& parts,
                      const PolygonBounds& bin_bounds, double spacing) {
  if (sheet.placements.size() < 2 || !bin_bounds.valid) return 0;
  const std::vector<PlacementRow> rows = group_placements_into_rows(sheet, spacing);
  if (rows.size() < 2) return 0;
  std::vector<std::size_t> earlier;
  std::size_t moved_rows = 0;
  bool first = true;
  for (const PlacementRow& row : rows) {
    if (row.indices.empty()) continue;
    if (first) {
      first = false;
      earlier.insert(earlier.end(), row.indices.begin(), row.indices.end());
      continue;
    }
    // Taken from the members rather than the row key, because they may lie apart by up to the
    // grouping radius and the lowest one reaches the bin edge first.
    double m = std::numeric_limits<double>::infinity();
    for (std::size_t index : row.indices) {
      if (index >= sheet.placements.size()) continue;
      const PolygonBounds& b = effective_bounds(sheet.placements[index]);
      if (b.valid) m = std::min(m, b.min_y);
    }
    double kept = 0.0;
    // Negative when there is room: a bin edge at 0 and a row at 3.2 give -3.2, walked in steps of
    // 0.1.
    const double diff = bin_bounds.min_y - m;
    if (std::isfinite(m) && diff < -kMinGain) {
      const double b = std::clamp(-diff / 32.0, 0.01, 0.1);
      // A row closer to the edge than a single step is skipped: 0.005 away, the smallest step of
      // 0.01 would overshoot.
      if (!(-b < diff - kRowCompactEps)) {
        bool have_feasible = false;
        // The loop needs no limit on k: the shift is capped at diff, and both a refusal and a
        // feasible full shift end it.
        for (int k = 1;; ++k) {
          const double shift = std::max(-b * k, diff);
          if (row_shift_feasible(sheet, row, earlier, bin_bounds, spacing, shift)) {
            kept = shift;
            have_feasible = true;
            if (std::fabs(shift - diff) <= kRowCompactEps) break;
            continue;
          }
          // Sixteen halvings between the last feasible shift and the refused one. A row refused at
          // its first step has no feasible end to start from and stays in place.
          if (have_feasible && kept < -kMinGain) {
            double ok = kept;
            double bad = shift;
            for (int j = 0; j < 16; ++j) {
              const double mid = 0.5 * (ok + bad);
              if (row_shift_feasible(sheet, row, earlier, bin_bounds, spacing, mid)) {
                ok = mid;
              } else {
                bad = mid;
              }
            }
            kept = ok;
          } else {
            kept = 0.0;
          }
          break;
        }
      }
    }
    if (kept < -kMinGain) {
      for (std::size_t index : row.indices) {
        if (index < sheet.placements.size()) move_worker_placement(sheet.placements[index], 0.0, kept);
      }
      ++moved_rows;
    }
    // Added whether it moved or not; the indices read the live placements, so the next row is
    // tested against the final position.
    earlier.insert(earlier.end(), row.indices.begin(), row.indices.end());
  }
  if (moved_rows > 0) refresh_sheet_extent(sheet, parts);
  return moved_rows;
}

// Shifts the offset together with all stored geometry, so that later collision and bounds tests
// see the same position. A shift within the epsilon on both axes changes nothing.
void move_worker_placement(WorkerPlacement& placement, double dx, double dy) {
  if (std::fabs(dx) <= kRowCompactEps && std::fabs(dy) <= kRowCompactEps) return;
  placement.x += dx;
  placement.y += dy;
  placement.outline = translate_polygon(placement.outline, dx, dy);
  placement.polygons = translate_polygons(placement.polygons, dx, dy);
  placement.outline_bounds = moved_bounds(placement.outline_bounds, dx, dy);
  placement.frame_bounds = moved_bounds(placement.frame_bounds, dx, dy);
}

}  // namespace qor
