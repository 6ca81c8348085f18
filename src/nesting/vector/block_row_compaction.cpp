/*
 * Moves parts up a sheet, towards smaller y, a whole row at a time so that the spacing within a
 * row stays as it was. compact_rows_upward groups the placements into rows and visits them from
 * the top; each row rises only as far as row_shift_fits allows against the rows already settled.
 * That order matters, because later rows are tested against final positions.
 */
#include "nesting/vector/internal/block_row_compaction.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qor {
namespace {

constexpr double kCompactEps = GEOMETRY_EPSILON;
constexpr double kKeyTol = 1e-6;
constexpr int kBisections = 42;
constexpr double kSmallestMove = 1e-5;

struct CompactionRow {
  std::vector<std::size_t> members;
  PolygonBounds bounds;
};

PolygonBounds row_bounds(const VectorNestingSheet& set, const std::vector<std::size_t>& members) {
  PolygonBounds b;
  for (std::size_t i : members) b = union_bounds(b, placement_bounds(set.placements[i]));
  return b;
}

std::vector<CompactionRow> rows_of(const VectorNestingSheet& set) {
  const std::size_t n = set.placements.size();
  std::vector<PolygonBounds> boxes(n);
  for (std::size_t i = 0; i < n; ++i) boxes[i] = placement_bounds(set.placements[i]);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const PolygonBounds &ba = boxes[a], &bb = boxes[b];
    if (ba.valid && bb.valid) {
      if (std::fabs(ba.min_y - bb.min_y) > kKeyTol) return ba.min_y < bb.min_y;
      if (std::fabs(ba.min_x - bb.min_x) > kKeyTol) return ba.min_x < bb.min_x;
    }
    return a < b;
  });
  std::vector<CompactionRow> rows;
  for (std::size_t i : order) {
    const PolygonBounds& b = boxes[i];
    // Parts without a box of positive size neither move nor block.
    if (!b.valid || b.width() <= kCompactEps || b.height() <= kCompactEps) continue;
    // An index equal to rows.size() means that no existing row matches, so a new one is opened.
    // The pointer is taken after that, since adding a row may move the others in memory.
    const std::size_t r = best_matching_row(rows, b);
    if (r == rows.size()) rows.emplace_back();
    CompactionRow* best = &rows[r];
    best->members.push_back(i);
    best->bounds = union_bounds(best->bounds, b);
  }
  if (rows.size() >= 2) {
    std::stable_sort(rows.begin(), rows.end(), [](const CompactionRow& a, const CompactionRow& b) {
      if (std::fabs(a.bounds.min_y - b.bounds.min_y) > kKeyTol) return a.bounds.min_y < b.bounds.min_y;
      return a.bounds.min_x < b.bounds.min_x;
    });
  }
  return rows;
}

}  // namespace

// Tests the members against the sheet limits and the settled parts, not against each other, as
// they all share one shift. An index outside the placements fails the test.
bool row_shift_fits(const VectorNestingSheet& set, const std::vector<std::size_t>& row,
                    const std::vector<std::size_t>& settled, double sheet_w, double max_length, double shift,
                    double gap, double side_allowance) {
  std::vector<PlacedBox> placed;
  placed.reserve(settled.size());
  for (std::size_t i : settled) {
    if (i >= set.placements.size()) return false;
    placed.push_back({&set.placements[i], placement_bounds(set.placements[i])});
  }
  for (std::size_t i : row) {
    if (i >= set.placements.size()) return false;
    const VectorNestingPlacement& p = set.placements[i];
    const PolygonBounds b = moved_bounds(placement_sheet_box(p, side_allowance), 0.0, shift);
    // The comparisons are negated so that a NaN coordinate also fails.
    if (!b.valid || !(b.min_x >= -kCompactEps) || !(b.min_y >= -kCompactEps) || !(b.max_x <= sheet_w + kCompactEps) ||
        !(b.max_y <= max_length + kCompactEps)) {
      return false;
    }
    if (moved_copy_conflicts(p, 0.0, shift, placed, gap)) return false;
  }
  return true;
}

std::size_t compact_rows_upward(VectorNestingSheet& set, double sheet_w, double max_length, double gap,
                                double side_allowance) {
  if (set.placements.size() < 2) return 0;
  std::vector<CompactionRow> rows = rows_of(set);
  std::vector<std::size_t> settled;
  bool has_previous = false;
  double previous_top = 0.0;
  std::size_t moved = 0;
  for (CompactionRow& row : rows) {
    row.bounds = row_bounds(set, row.members);
    const double top = row.bounds.min_y;
    double target = -top;
    // The aim is to bring the row's top level with the previous row's top, not beyond it: with
    // tops at 2 and 12 the target is -10. The min below rules out a downward move.
    if (has_previous) target = std::max(previous_top - top, -top);
    double shift = std::min(target, 0.0);
    if (shift < -kCompactEps && !row_shift_fits(set, row.members, settled, sheet_w, max_length, shift, gap, side_allowance)) {
      // The full move failed, so the interval between 0 and it is halved repeatedly. lo takes only
      // shifts that passed, so the final value is a tested one or 0. For plain boxes with a
      // previous bottom at 8, a gap of 0.5 and a top at 12, it closes in on -3.5.
      double lo = 0.0, hi = shift;
      for (int i = 0; i < kBisections; ++i) {
        const double mid = (lo + hi) / 2.0;
        (row_shift_fits(set, row.members, settled, sheet_w, max_length, mid, gap, side_allowance) ? lo : hi) = mid;
      }
      shift = lo;
    }
    if (shift < -kSmallestMove) {
      for (std::size_t i : row.members) translate_placement(set.placements[i], 0.0, shift);
      ++moved;
      row.bounds = row_bounds(set, row.members);
    }
    // Rows that did not move are settled too, because they still block the ones after them.
    settled.insert(settled.end(), row.members.begin(), row.members.end());
    previous_top = row.bounds.min_y;
    has_previous = true;
  }
  if (moved > 0) set.used_length = placement_set_length(set);
  return moved;
}

}  // namespace qor
