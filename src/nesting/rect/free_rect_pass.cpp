// The free-rectangle packing pass: fills one sheet completely, through its
// maximal free rectangles, before the next one opens.

#include "nesting/rect/internal/layout_internal.h"
#include "nesting/rect/nesting_layout.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace qor {

using layout_detail::effective_gap;
using layout_detail::item_area;
using layout_detail::kFitTolerance;
using layout_detail::placement_from;

namespace {

constexpr float kContainTolerance = 1e-4f;
constexpr float kPositionTolerance = 1e-6f;

bool contains(const FreeRect& outer, const FreeRect& inner) {
  return inner.x + kContainTolerance >= outer.x && inner.y + kContainTolerance >= outer.y &&
         outer.x + outer.width + kContainTolerance >= inner.x + inner.width &&
         outer.y + outer.height + kContainTolerance >= inner.y + inner.height;
}

// A placement of the copy into the choice's free rectangle; a copy that
// overhangs within the fit tolerance is clipped to the rectangle.
void place(OpenSheet& sheet, const NestingLayout::WorkItem& item, const FreeRectChoice& c, float gap) {
  const float pw = c.rotated ? item.height : item.width;
  const float ph = c.rotated ? item.width : item.height;
  auto p = placement_from(item, c.rect.x, c.rect.y, std::min(c.rect.width, pw), std::min(c.rect.height, ph),
                          c.rotated);
  sheet.used_length = std::max(sheet.used_length, p.y + p.height);
  const float placed_w = p.width;
  const float placed_h = p.height;
  sheet.placements.push_back(std::move(p));
  NestingLayout::split_free_rects(sheet, c, placed_w, placed_h, gap);
}

bool same_size(const NestingLayout::WorkItem& a, const NestingLayout::WorkItem& b) {
  return a.width == b.width && a.height == b.height;
}

// Walks the list once, placing every copy above the area threshold that finds
// room, and takes the placed copies out of it (the rest keep their order).
// Returns whether anything was placed. A copy that finds no room tells the
// same of the copies of its size right after it (nothing has been placed in
// between), so they are passed over at once: a long run of one design costs
// no more once the sheet is full than a single copy.
bool place_walk(OpenSheet& sheet, std::vector<NestingLayout::WorkItem>& remaining, float threshold,
                bool use_threshold, int heuristic, float gap) {
  std::vector<char> taken;
  std::size_t placed = 0;
  for (std::size_t i = 0; i < remaining.size();) {
    const auto& item = remaining[i];
    if (use_threshold && item_area(item) <= threshold) {
      ++i;
      continue;
    }
    FreeRectChoice c;
    if (NestingLayout::choose_free_rect(sheet.free_rects, item.width, item.height, heuristic, c)) {
      place(sheet, item, c, gap);
      if (taken.empty()) taken.assign(remaining.size(), 0);
      taken[i] = 1;
      ++placed;
      ++i;
    } else {
      std::size_t next = i + 1;
      while (next < remaining.size() && same_size(remaining[next], item)) ++next;
      i = next;
    }
  }
  if (placed == 0) return false;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < remaining.size(); ++i) {
    if (taken[i]) continue;
    if (kept != i) remaining[kept] = std::move(remaining[i]);
    ++kept;
  }
  remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(kept), remaining.end());
  return true;
}

// A tall copy alone in its band of the roll lies flat at the left edge instead;
// the rows after it then close up.
void turn_lone_tall_placements(OpenSheet& sheet, float sheet_w, float gap) {
  auto& ps = sheet.placements;
  bool turned = false;
  for (std::size_t q = 0; q < ps.size(); ++q) {
    auto& Q = ps[q];
    if (!(Q.height > Q.width && sheet_w >= Q.height)) continue;
    bool shares_band = false;
    for (std::size_t r = 0; r < ps.size() && !shares_band; ++r) {
      if (r == q) continue;
      const auto& R = ps[r];
      shares_band = std::min(R.y + R.height, Q.y + Q.height) > std::max(R.y, Q.y);
    }
    if (!shares_band) {
      Q.rotated = !Q.rotated;
      std::swap(Q.width, Q.height);
      Q.x = 0.0f;
      turned = true;
    }
  }
  if (turned) compact_sheet_placements(sheet, gap);
}

void sort_by_area(std::vector<NestingLayout::WorkItem>& items, bool largest_first) {
  const auto before = [&](const NestingLayout::WorkItem& a, const NestingLayout::WorkItem& b) {
    return largest_first ? item_area(a) > item_area(b) : item_area(a) < item_area(b);
  };
  // A list already in order stays as it is; copies of one design always are.
  if (std::is_sorted(items.begin(), items.end(), before)) return;
  std::stable_sort(items.begin(), items.end(), before);
}

}  // namespace

std::vector<FreeRect> prune_free_rects(const std::vector<FreeRect>& rects) {
  std::vector<FreeRect> out;
  out.reserve(rects.size());
  for (std::size_t a = 0; a < rects.size(); ++a) {
    bool contained = false;
    for (std::size_t b = 0; b < rects.size() && !contained; ++b) {
      contained = b != a && contains(rects[b], rects[a]);
    }
    if (!contained) out.push_back(rects[a]);
  }
  return out;
}

bool placement_position_less(const NestingPlacement& a, const NestingPlacement& b) {
  if (std::fabs(a.y - b.y) <= kPositionTolerance) return a.x < b.x;
  return a.y < b.y;
}

void compact_sheet_placements(OpenSheet& sheet, float gap) {
  auto& ps = sheet.placements;
  if (ps.size() < 2) return;
  const float f = effective_gap(gap);
  std::vector<std::size_t> order(ps.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Order-keeping sort: the tolerant comparator is not a strict weak order, and a
  // merge sort stays inside the range whatever the comparator answers.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return placement_position_less(ps[a], ps[b]); });
  for (std::size_t v = 0; v < order.size(); ++v) {
    auto& P = ps[order[v]];
    float c = 0.0f;
    for (std::size_t u = 0; u < v; ++u) {
      const auto& R = ps[order[u]];
      if (P.x + kPositionTolerance < R.x + std::max(R.width, 0.0f) + f &&
          R.x + kPositionTolerance < P.x + std::max(P.width, 0.0f) + f) {
        c = std::max(c, R.y + R.height + f);
      }
    }
    P.y = std::min(P.y, c);
    if (P.y < 0.0f) P.y = 0.0f;
  }
}

bool NestingLayout::choose_free_rect(const std::vector<FreeRect>& free_rects, float w, float h, int heuristic,
                                     FreeRectChoice& out) {
  using Key = std::array<float, 6>;
  bool found = false;
  Key best{};
  for (const auto& F : free_rects) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool rotated = turn == 1;
      const float pw = rotated ? h : w;
      const float ph = rotated ? w : h;
      if (!(pw <= F.width + kFitTolerance && ph <= F.height + kFitTolerance)) continue;
      const Key key = {
          F.y,
          F.x,
          (!rotated && w >= F.width - kFitTolerance) ? 0.0f : 1.0f,
          heuristic == 1 ? ph : pw,
          std::min(std::max(F.height - ph, 0.0f), std::max(F.width - pw, 0.0f)),
          F.width * F.height - pw * ph,
      };
      if (!found || std::lexicographical_compare(key.begin(), key.end(), best.begin(), best.end())) {
        best = key;
        out.rect = F;
        out.rotated = rotated;
        found = true;
      }
    }
  }
  return found;
}

void NestingLayout::split_free_rects(OpenSheet& sheet, const FreeRectChoice& choice, float placed_width,
                                     float placed_height, float gap) {
  const float g = effective_gap(gap);
  const FreeRect& c = choice.rect;
  const FreeRect U{c.x, c.y, std::min(placed_width + g, c.width), std::min(placed_height + g, c.height)};
  std::vector<FreeRect> next;
  next.reserve(sheet.free_rects.size() + 4);
  for (const auto& R : sheet.free_rects) {
    const bool apart = U.x >= R.x + R.width || R.x >= U.x + U.width || U.y >= R.y + R.height || R.y >= U.y + U.height;
    if (apart) {
      next.push_back(R);
      continue;
    }
    if (R.y < U.y && U.y < R.y + R.height) next.push_back({R.x, R.y, R.width, U.y - R.y});
    if (R.y + R.height > U.y + U.height) {
      next.push_back({R.x, U.y + U.height, R.width, R.y + R.height - (U.y + U.height)});
    }
    if (R.x < U.x && U.x < R.x + R.width) next.push_back({R.x, R.y, U.x - R.x, R.height});
    if (R.x + R.width > U.x + U.width) {
      next.push_back({U.x + U.width, R.y, R.x + R.width - (U.x + U.width), R.height});
    }
  }
  sheet.free_rects = prune_free_rects(next);
}

NestingLayoutResult NestingLayout::pack_with_heuristic(const std::vector<WorkItem>& items, int heuristic) const {
  std::vector<WorkItem> remaining = items;

  std::vector<float> areas;
  areas.reserve(remaining.size());
  for (const auto& item : remaining) areas.push_back(item_area(item));
  std::sort(areas.begin(), areas.end());
  const float median = areas.empty() ? 0.0f : areas[areas.size() / 2];
  const float threshold = std::max(3.0f, 0.35f * median);

  NestingLayoutResult result;
  while (!remaining.empty()) {
    if (static_cast<std::int64_t>(result.sheets.size()) >= max_sheets) break;
    OpenSheet sheet(sheet_w, max_length);

    sort_by_area(remaining, true);
    place_walk(sheet, remaining, threshold, true, heuristic, gap);

    sort_by_area(remaining, false);
    for (int sweep = 0; sweep < 3; ++sweep) {
      if (!place_walk(sheet, remaining, threshold, false, heuristic, gap)) break;
    }

    turn_lone_tall_placements(sheet, sheet_w, gap);

    sheet.used_length = 0.0f;
    for (const auto& p : sheet.placements) sheet.used_length = std::max(sheet.used_length, p.y + p.height);
    if (sheet.placements.empty()) break;

    NestingSheet done;
    done.placements = std::move(sheet.placements);
    done.used_length = sheet.used_length;
    result.sheets.push_back(std::move(done));
  }

  result.score = nesting_layout_score(result.sheets);
  const bool limit = !remaining.empty() && static_cast<std::int64_t>(result.sheets.size()) >= max_sheets;
  result.add_unplaced_from_pass(remaining, PassOutcome{*this, limit, sheet_w, max_length, max_sheets});
  return result;
}

}  // namespace qor
