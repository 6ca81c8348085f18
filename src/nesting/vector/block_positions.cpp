#include "nesting/vector/internal/block_positions.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace qor {
namespace {

constexpr double kPositionEps = GEOMETRY_EPSILON;
constexpr double kPositionKeyTol = 1e-6;
constexpr int kThresholdBisections = 200;

void add(std::vector<double>& list, double v) {
  if (std::isfinite(v)) list.push_back(v);
}

// The four offsets that put an edge of `moving` (min, max) on or beside an
// edge of `fixed`, spaced by the gap.
void add_edge_offsets(std::vector<double>& list, double fixed_min, double fixed_max, double moving_min,
                      double moving_max, double gap) {
  add(list, fixed_min - moving_min);
  add(list, gap + fixed_max - moving_min);
  add(list, fixed_min - gap - moving_max);
  add(list, fixed_max - moving_max);
}

std::vector<double> inside(const std::vector<double>& sorted, double lo_edge, double hi_edge, double limit) {
  std::vector<double> out;
  for (double v : sorted) {
    if (lo_edge + v >= -kPositionEps && hi_edge + v <= limit + kPositionEps) out.push_back(v);
  }
  return out;
}

bool key_less(double a, double b, bool& decided) {
  decided = std::fabs(a - b) > kPositionKeyTol;
  return decided && a < b;
}

// Offsets paired with their distance from the preferred one, nearest first.
std::vector<std::pair<double, double>> by_distance(const std::vector<double>& offsets, double preferred) {
  std::vector<std::pair<double, double>> out;
  out.reserve(offsets.size());
  for (double v : offsets) out.emplace_back(std::fabs(v - preferred), v);
  std::sort(out.begin(), out.end());
  return out;
}

// Pairs whose distance sum is at most t. Floating addition is monotone in
// each operand, so the column bound only falls as the row distance grows.
std::size_t pairs_within(const std::vector<std::pair<double, double>>& ys,
                         const std::vector<std::pair<double, double>>& xs, double t) {
  std::size_t count = 0;
  std::size_t cols = xs.size();
  for (const auto& y : ys) {
    while (cols > 0 && y.first + xs[cols - 1].first > t) --cols;
    if (cols == 0) break;
    count += cols;
  }
  return count;
}

// The position search's leading candidates: every candidate whose score is
// more than 1e-6 above the limit-th smallest score comes after at least
// `limit` others, so only scores up to that threshold plus 1e-6 are sorted.
// At most two offsets of one list share a distance, so that set is at most
// the limit plus twice the list length.
std::vector<BlockCandidate> leading_by_score(const BlockSearchFrame& frame, const BlockOffsets& offsets,
                                             std::size_t limit) {
  const auto ys = by_distance(offsets.ys, frame.preferred_dy);
  const auto xs = by_distance(offsets.xs, frame.preferred_dx);
  double lo = 0.0;
  double hi = ys.back().first + xs.back().first;
  if (pairs_within(ys, xs, lo) < limit) {
    for (int i = 0; i < kThresholdBisections && lo < hi; ++i) {
      const double mid = lo + (hi - lo) / 2;
      if (mid <= lo || mid >= hi) break;
      (pairs_within(ys, xs, mid) >= limit ? hi : lo) = mid;
    }
  } else {
    hi = lo;
  }
  const double bound = hi + kPositionKeyTol;
  std::vector<BlockCandidate> out;
  std::size_t cols = xs.size();
  for (const auto& y : ys) {
    while (cols > 0 && y.first + xs[cols - 1].first > bound) --cols;
    for (std::size_t c = 0; c < cols; ++c) out.push_back(make_block_candidate(frame, xs[c].second, y.second));
  }
  std::sort(out.begin(), out.end(), [](const BlockCandidate& a, const BlockCandidate& b) {
    return block_candidate_before(BlockSearch::position, a, b);
  });
  if (out.size() > limit) out.resize(limit);
  return out;
}

template <typename Accept>
bool first_fitting(const BlockSearchFrame& frame, const VectorNestingSheet& target,
                   const VectorNestingSheet& incoming, Accept&& accept) {
  const BlockOffsets offsets = block_candidate_offsets(frame, target, incoming);
  for (const BlockCandidate& c : leading_block_candidates(frame, offsets, frame.candidate_cap())) {
    if (block_fits_at(target, incoming, frame.sheet_w, frame.max_length, c.dx, c.dy, frame.gap,
                      frame.side_allowance)) {
      accept(c);
      return true;
    }
  }
  return false;
}

bool usable_incoming(const PolygonBounds& b) { return b.valid && b.width() > kPositionEps && b.height() > kPositionEps; }

// The frame's sheet-side fields for an incoming set.
void set_sheet_sides(BlockSearchFrame& frame, const VectorNestingSheet& incoming, double side_allowance) {
  frame.side_allowance = side_allowance;
  frame.on_sheet = placement_set_sheet_box(incoming, side_allowance);
}

bool merge_into_block(BlockSearch kind, VectorNestingSheet& target, const VectorNestingSheet& incoming,
                      double sheet_w, double max_length, double gap, double side_allowance) {
  BlockSearchFrame frame;
  frame.kind = kind;
  frame.incoming = placement_set_bounds(incoming);
  frame.sheet_w = sheet_w;
  frame.max_length = max_length;
  frame.gap = gap;
  set_sheet_sides(frame, incoming, side_allowance);
  if (!usable_incoming(frame.incoming) || target.placements.empty() || incoming.placements.empty()) return false;
  frame.length = placement_set_length(target);
  if (!(frame.length > kPositionEps)) return false;
  if (kind == BlockSearch::fill && frame.incoming.height() > frame.length + kPositionEps) return false;
  return first_fitting(frame, target, incoming,
                       [&](const BlockCandidate& c) { append_placement_set(target, incoming, c.dx, c.dy); });
}

}  // namespace

BlockOffsets block_candidate_offsets(const BlockSearchFrame& frame, const VectorNestingSheet& target,
                                     const VectorNestingSheet& incoming) {
  const PolygonBounds& b = frame.incoming;
  const PolygonBounds& across = frame.across();
  const double gap = frame.gap;
  std::vector<double> xs, ys;
  add(xs, -across.min_x);
  add(xs, frame.sheet_w - across.max_x);
  add(ys, -b.min_y);
  switch (frame.kind) {
    case BlockSearch::position:
      add(xs, frame.preferred_dx);
      add(ys, frame.preferred_dy);
      add(ys, frame.max_length - b.max_y);
      break;
    case BlockSearch::attach:
      add(ys, frame.length - b.max_y);
      add(ys, frame.length + gap - b.min_y);
      break;
    case BlockSearch::fill:
      add(ys, frame.length - b.max_y);
      break;
  }
  const std::vector<PolygonBounds> target_boxes = placement_bounds_list(target);
  const std::vector<PolygonBounds> incoming_boxes = placement_bounds_list(incoming);
  for (const PolygonBounds& p : target_boxes) {
    add_edge_offsets(xs, p.min_x, p.max_x, b.min_x, b.max_x, gap);
    add_edge_offsets(ys, p.min_y, p.max_y, b.min_y, b.max_y, gap);
  }
  for (const PolygonBounds& p : target_boxes) {
    for (const PolygonBounds& q : incoming_boxes) {
      add_edge_offsets(xs, p.min_x, p.max_x, q.min_x, q.max_x, gap);
      add_edge_offsets(ys, p.min_y, p.max_y, q.min_y, q.max_y, gap);
    }
  }
  sort_unique_offsets(xs);
  sort_unique_offsets(ys);
  return {inside(xs, across.min_x, across.max_x, frame.sheet_w), inside(ys, b.min_y, b.max_y, frame.y_limit())};
}

BlockCandidate make_block_candidate(const BlockSearchFrame& frame, double dx, double dy) {
  BlockCandidate c;
  c.dx = dx;
  c.dy = dy;
  c.score = std::fabs(dy - frame.preferred_dy) + std::fabs(dx - frame.preferred_dx);
  c.bottom = dy + frame.incoming.max_y;
  c.right = dx + frame.incoming.max_x;
  c.grows = c.bottom > frame.length + kPositionEps;
  return c;
}

bool block_candidate_before(BlockSearch kind, const BlockCandidate& a, const BlockCandidate& b) {
  bool decided = false;
  bool less = false;
  if (kind == BlockSearch::position) {
    less = key_less(a.score, b.score, decided);
    if (decided) return less;
  }
  less = key_less(a.bottom, b.bottom, decided);
  if (decided) return less;
  if (kind == BlockSearch::attach && a.grows != b.grows) return !a.grows;
  less = key_less(a.dy, b.dy, decided);
  if (decided) return less;
  if (kind != BlockSearch::position) {
    less = key_less(a.right, b.right, decided);
    if (decided) return less;
  }
  return a.dx < b.dx;
}

std::vector<BlockCandidate> leading_block_candidates(const BlockSearchFrame& frame, const BlockOffsets& offsets,
                                                     std::size_t limit) {
  if (offsets.xs.empty() || offsets.ys.empty() || limit == 0) return {};
  // A non-finite preferred offset makes every score NaN, which never decides,
  // so that order is the row order below.
  if (frame.kind == BlockSearch::position && std::isfinite(frame.preferred_dx) && std::isfinite(frame.preferred_dy)) {
    return leading_by_score(frame, offsets, limit);
  }
  // The merge orders lead with bottom (dy plus a constant) and break its ties
  // by right (dx plus a constant). Neighbours in a merged list differ by more
  // than 0.0025, far beyond the 1e-6 of the keys, so the order is row by row,
  // dy ascending, and within a row dx ascending.
  std::vector<BlockCandidate> out;
  out.reserve(std::min(limit, offsets.xs.size() * offsets.ys.size()));
  for (double dy : offsets.ys) {
    for (double dx : offsets.xs) {
      if (out.size() == limit) return out;
      out.push_back(make_block_candidate(frame, dx, dy));
    }
  }
  return out;
}

BlockPosition block_candidate_positions(const VectorNestingSheet& target, const VectorNestingSheet& incoming,
                                        double sheet_w, double max_length, double preferred_dx, double preferred_dy,
                                        double gap, double side_allowance) {
  BlockSearchFrame frame;
  frame.kind = BlockSearch::position;
  frame.incoming = placement_set_bounds(incoming);
  frame.sheet_w = sheet_w;
  frame.max_length = max_length;
  frame.preferred_dx = preferred_dx;
  frame.preferred_dy = preferred_dy;
  frame.gap = gap;
  set_sheet_sides(frame, incoming, side_allowance);
  BlockPosition out;
  if (!usable_incoming(frame.incoming)) return out;
  first_fitting(frame, target, incoming, [&](const BlockCandidate& c) { out = {c.dx, c.dy, true}; });
  return out;
}

bool attach_to_block(VectorNestingSheet& target, const VectorNestingSheet& incoming, double sheet_w, double max_length,
                     double gap, double side_allowance) {
  return merge_into_block(BlockSearch::attach, target, incoming, sheet_w, max_length, gap, side_allowance);
}

bool fill_into_block(VectorNestingSheet& target, const VectorNestingSheet& incoming, double sheet_w, double max_length,
                     double gap, double side_allowance) {
  return merge_into_block(BlockSearch::fill, target, incoming, sheet_w, max_length, gap, side_allowance);
}

}  // namespace qor
