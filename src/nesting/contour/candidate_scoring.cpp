/*
 * Ranks possible positions for a part on a sheet, and rates how tightly a whole sheet is filled,
 * with lower values being better. score_candidate turns one position into measures taken from
 * bounding boxes, and candidate_better_than compares two such results key by key. The row helpers
 * relate a position to the parts already placed, while repeated_compactness_score groups those
 * parts into rows and combines their gaps into one adjustment. The functions only read the sheet
 * and keep no state between calls.
 */
#include "nesting/contour/internal/candidate_scoring.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qor {

namespace {

constexpr double kScoreEps = GEOMETRY_EPSILON;

// -1 when a is lower by at least the tolerance, +1 when higher, 0 on a tie.
int compare_lower(double a, double b) {
  if (std::fabs(a - b) < kScoreEps) return 0;
  return a < b ? -1 : 1;
}

double overlap_area(const PolygonBounds& a, const PolygonBounds& b) {
  const double w = std::min(a.max_x, b.max_x) - std::max(a.min_x, b.min_x);
  const double h = std::min(a.max_y, b.max_y) - std::max(a.min_y, b.min_y);
  // Boxes that merely touch, or overlap by no more than the tolerance in one direction, count as
  // separate.
  return w > kScoreEps && h > kScoreEps ? w * h : 0.0;
}

}  // namespace

// Each key decides only if the earlier ones tie within the tolerance: with equal extents, a width
// of 40 beats 50. The candidate's own valid flag is not consulted, so the caller has to check it.
bool candidate_better_than(const CandidateScore& candidate, const CandidateScore& best, bool compactness) {
  if (!best.valid) return true;
  if (compactness) {
    if (const int c = compare_lower(candidate.score, best.score)) return c < 0;
  }
  if (const int c = compare_lower(candidate.extent, best.extent)) return c < 0;
  if (const int c = compare_lower(candidate.width, best.width)) return c < 0;
  if (const int c = compare_lower(candidate.weighted_extent, best.weighted_extent)) return c < 0;
  if (const int c = compare_lower(candidate.y, best.y)) return c < 0;
  // The last key is compared exactly and strictly, so an identical candidate does not replace the
  // current best.
  return candidate.x < best.x;
}

bool cached_position_better(double x, double y, bool have_best, double best_x, double best_y) {
  if (!have_best) return true;
  if (std::fabs(y - best_y) < kScoreEps) return x < best_x;
  return y < best_y;
}

double row_alignment_distance(const WorkerSheet& sheet, const PolygonBounds& footprint, double spacing) {
  if (sheet.placements.empty() || !footprint.valid) return 0.0;
  // Infinity stands for "no usable neighbour yet" and becomes 0 at the end, so a sheet without
  // valid bounds adds no penalty.
  double d = std::numeric_limits<double>::infinity();
  for (const WorkerPlacement& p : sheet.placements) {
    const PolygonBounds& b = effective_bounds(p);
    if (!b.valid) continue;
    // A top edge is aligned if it matches a neighbour's top or sits one spacing below its bottom.
    // With a neighbour from 0 to 50 and spacing 2, a top at 52 gives 0, while 30 gives min(30, 22)
    // = 22.
    if (std::isfinite(b.min_y)) d = std::min(d, std::fabs(footprint.min_y - b.min_y));
    if (std::isfinite(b.max_y + spacing)) d = std::min(d, std::fabs(footprint.min_y - (b.max_y + spacing)));
  }
  return std::isfinite(d) ? d : 0.0;
}

double row_straddle_depth(const WorkerSheet& sheet, const PolygonBounds& footprint) {
  if (sheet.placements.empty() || !footprint.valid) return 0.0;
  double depth = 0.0;
  const double top = footprint.min_y;
  for (const WorkerPlacement& p : sheet.placements) {
    const PolygonBounds& b = effective_bounds(p);
    if (!b.valid) continue;
    // Measures how far the top edge cuts into a neighbour's height, taken to the nearer edge. For
    // a neighbour from 0 to 50, a top at 30 gives min(20, 30) = 20. Horizontal position plays no
    // part.
    if (b.min_y + kScoreEps < top && top < b.max_y - kScoreEps) depth = std::max(depth, std::min(b.max_y - top, top - b.min_y));
  }
  return depth;
}

std::vector<SheetRow> group_sheet_rows(const WorkerSheet& sheet, double spacing) {
  // Spacing 2 gives a tolerance of 3, and the floor of 0.05 keeps rows from splitting on tiny
  // differences when spacing is zero.
  const double t = std::max(1.5 * spacing, 0.05);
  std::vector<SheetRow> rows;
  for (const WorkerPlacement& p : sheet.placements) {
    const PolygonBounds& b = effective_bounds(p);
    if (!b.valid) continue;
    // The pointer refers into rows, so it must not be kept across a push_back, which may
    // reallocate.
    SheetRow* nearest = nearest_row(rows, b.min_y, t);
    if (nearest == nullptr) {
      // The first part fixes key_y for good. Later parts only widen the row, so the grouping can
      // depend on placement order.
      rows.push_back({b.min_y, b.min_x, b.max_x, 1});
    } else {
      nearest->min_x = std::min(nearest->min_x, b.min_x);
      nearest->max_x = std::max(nearest->max_x, b.max_x);
      ++nearest->count;
    }
  }
  // repeated_compactness_score relies on this order when it takes rows.back() as the last row.
  std::stable_sort(rows.begin(), rows.end(), [](const SheetRow& a, const SheetRow& b) { return a.key_y < b.key_y; });
  return rows;
}

// Visits each pair once, so the cost grows with the square of the part count. Overlapping boxes do
// not mean overlapping parts: interlocked outlines share box area too.
double pairwise_bounds_overlap_sum(const WorkerSheet& sheet) {
  double sum = 0.0;
  const auto& ps = sheet.placements;
  for (std::size_t i = 0; i < ps.size(); ++i) {
    if (!ps[i].outline_bounds.valid) continue;
    for (std::size_t j = i + 1; j < ps.size(); ++j) {
      if (ps[j].outline_bounds.valid) sum += overlap_area(ps[i].outline_bounds, ps[j].outline_bounds);
    }
  }
  return sum;
}

RepeatedCompactness repeated_compactness_score(const WorkerSheet& sheet, const PolygonBounds& bin_bounds,
                                               double bin_area, double bin_width, double spacing) {
  RepeatedCompactness c;
  // Both divisors and the sheet must be usable, otherwise the default result is returned.
  if (bin_area <= kScoreEps || bin_width <= kScoreEps || sheet.placements.empty()) return c;
  const double placed = sheet.placed_area;
  const double w = bin_width;
  c.empty_strip = std::max(std::max(sheet.used_length, 0.0) * w - placed, 0.0);
  if (sheet.outline_bounds.valid) c.envelope_empty = std::max(sheet.outline_bounds.area() - placed, 0.0);
  const std::vector<SheetRow> rows = group_sheet_rows(sheet, spacing);
  for (const SheetRow& row : rows) {
    if (bin_bounds.valid && std::isfinite(row.min_x)) c.row_left_gap += std::max(row.min_x - bin_bounds.min_x, 0.0);
    if (std::isfinite(row.min_x) && std::isfinite(row.max_x)) {
      c.row_slack += std::max(w - std::max(row.max_x - row.min_x, 0.0), 0.0);
    }
  }
  c.rows = rows.size();
  // With a single row there is no earlier row to compare with, so its slack is counted only in
  // row_slack.
  if (rows.size() >= 2 && std::isfinite(rows.back().min_x) && std::isfinite(rows.back().max_x)) {
    c.sparse_last_row_slack = std::max(w - std::max(rows.back().max_x - rows.back().min_x, 0.0), 0.0);
  }
  c.interlock = pairwise_bounds_overlap_sum(sheet);
  // Empty space and left gaps raise the value, and interlocking lowers it up to a cap. Box overlap
  // of 10% of the bin subtracts 0.003, while 20% would give 0.006 and is held at 0.004.
  c.adjustment = (0.03 * c.envelope_empty + 0.015 * c.empty_strip) / bin_area +
                 0.02 * c.row_left_gap * w / bin_area - std::min(0.03 * c.interlock / bin_area, 0.004);
  return c;
}

CandidateScore score_candidate(const WorkerSheet& sheet, const PreparedPlacementPart& part, double x, double y,
                               const PolygonBounds& frame, const CandidateSearch& search) {
  const PolygonBounds outline = translated_outline_bounds(part, x, y);
  // Every placed outline lies inside the sheet's outline bounds, so their
  // union with the candidate is the envelope of all of them.
  const PolygonBounds envelope = union_bounds(sheet.outline_bounds, outline);
  if (!envelope.valid) return {};
  const PolygonBounds footprint = candidate_footprint_bounds(part, outline, frame);
  if (!footprint.valid) return {};
  // Width and extent include the footprint, whereas the empty area in the score uses the outline
  // envelope alone.
  const PolygonBounds u = union_bounds(envelope, footprint);

  CandidateScore s;
  s.valid = true;
  s.x = x;
  s.y = y;
  s.width = u.width();
  s.weighted_extent = u.height() * search.extent_height_weight + u.width();
  s.extent = std::max(u.max_y, 0.0);
  // Without compactness these fields keep their defaults, so the results must be compared with the
  // same flag.
  if (search.compactness) {
    const double w = search.bin_width;
    const double area = sheet.placed_area + part.area;
    const double strip = s.extent * w;
    s.alignment = row_alignment_distance(sheet, footprint, search.spacing);
    s.straddle = row_straddle_depth(sheet, footprint);
    const double left = std::max(footprint.min_x - search.bin_bounds.min_x, 0.0);
    const double top = std::max(footprint.min_y - search.bin_bounds.min_y, 0.0);
    // At bin width 100, once the strip exceeds the part area, one more unit of extent costs 150 +
    // 100 = 250. One unit of misalignment costs 400 and one of straddling 1000, so a longer strip
    // can win over a broken row.
    s.score = 0.5 * std::max(envelope.area() - area, 0.0) + 1.5 * std::max(strip - area, 0.0) + strip +
              4.0 * w * s.alignment + 10.0 * w * s.straddle + 0.05 * w * left + 0.02 * w * top + 0.01 * u.width();
  }
  return s;
}

}  // namespace qor
