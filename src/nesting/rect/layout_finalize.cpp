// Finalization of the kept layout: rows along the roll are centred across the
// sheet, their slack is shared between the copies, and every copy relaxes
// sideways towards the middle of the room its neighbours leave it. Only x
// changes. All arithmetic is float, in the order written, so results match
// across builds.

#include "nesting/rect/internal/layout_internal.h"
#include "nesting/rect/nesting_layout.h"

#include <algorithm>
#include <cmath>

namespace qor {

using layout_detail::effective_gap;

namespace {

constexpr float kFinalizeEps = 1e-6f;
constexpr int kRelaxPasses = 12;

struct PlacementRow {
  float top = 0.0f;
  float bottom = 0.0f;
  std::vector<std::size_t> members;
};

void spread_row(std::vector<NestingPlacement>& ps, PlacementRow& row, float W, float f) {
  auto& m = row.members;
  std::stable_sort(m.begin(), m.end(), [&](std::size_t a, std::size_t b) { return ps[a].x < ps[b].x; });

  float minx = ps[m.front()].x;
  float maxr = ps[m.front()].x + ps[m.front()].width;
  for (std::size_t i : m) {
    minx = std::min(minx, ps[i].x);
    maxr = std::max(maxr, ps[i].x + ps[i].width);
  }
  float shift = std::min(W - maxr, (W - maxr - minx) * 0.5f);
  shift = std::max(shift, -minx);
  if (std::fabs(shift) > kFinalizeEps) {
    for (std::size_t i : m) ps[i].x += shift;
  }

  float t = ps[m.front()].x + ps[m.front()].width;
  for (std::size_t i : m) t = std::max(t, ps[i].x + ps[i].width);
  const std::size_t n = m.size();
  float a = W - t - f;
  if (n >= 2 && a > kFinalizeEps) {
    for (std::size_t j = 0; j + 1 < n; ++j) {
      const float w = a / static_cast<float>(n - 1 - j);
      if (w <= kFinalizeEps) break;
      for (std::size_t k = j + 1; k < n; ++k) ps[m[k]].x += w;
      a = a - w;
    }
  }
}

bool relax_pass(std::vector<NestingPlacement>& ps, float W, float g) {
  bool moved = false;
  for (std::size_t k = 0; k < ps.size(); ++k) {
    auto& K = ps[k];
    const float wk = K.width;
    const float xk = K.x;
    if (wk <= kFinalizeEps || wk >= W - kFinalizeEps) {
      K.x = std::max(0.0f, std::min(xk, W - wk));
      continue;
    }
    float b = 0.0f;
    float r = W - wk;
    for (std::size_t i = 0; i < ps.size(); ++i) {
      if (i == k) continue;
      const auto& I = ps[i];
      const bool along = std::min(I.y + std::max(I.height, 0.0f), K.y + std::max(K.height, 0.0f)) - kFinalizeEps >
                         std::max(I.y, K.y);
      if (!along) continue;
      const bool left = I.x + I.width <= xk + kFinalizeEps ||
                        (I.x + kFinalizeEps < xk + wk && I.x + I.width * 0.5f <= xk + wk * 0.5f);
      if (left) {
        b = std::max(b, I.x + I.width + g);
      } else {
        r = std::min(r, I.x - wk - g);
      }
    }
    if (r >= b + kFinalizeEps) {
      float target = ((r + b) * 0.5f - xk) * 0.55f + xk;
      target = std::min(target, r);
      target = std::max(target, b);
      if (std::fabs(target - xk) > 1e-4f) {
        K.x = target;
        moved = true;
      }
    }
  }
  return moved;
}

}  // namespace

void NestingLayout::finalize(NestingLayoutResult& result) const {
  const float W = sheet_w;
  const float g = effective_gap(gap);
  const float f = std::max(1e-4f, g);
  if (!(W > kFinalizeEps)) return;
  // Told before each sheet and each relaxation pass, as the last step of a
  // nest that reports its passes: for many copies the spreading takes seconds.
  const auto finishing = [this] {
    if (progress) progress(NestingProgress{kNestingLayoutPasses, kNestingLayoutPasses, true});
  };
  finishing();
  for (auto& sheet : result.sheets) {
    if (sheet.placements.empty()) continue;
    finishing();
    std::vector<NestingPlacement> ps = sheet.placements;
    // Order-keeping: the tolerant comparator is not a strict weak order.
    std::stable_sort(ps.begin(), ps.end(), placement_position_less);

    std::vector<PlacementRow> rows;
    for (std::size_t i = 0; i < ps.size(); ++i) {
      const float top = ps[i].y;
      const float bottom = ps[i].y + ps[i].height;
      if (!rows.empty() && top <= rows.back().bottom + kFinalizeEps) {
        auto& row = rows.back();
        row.top = std::min(row.top, top);
        row.bottom = std::max(row.bottom, bottom);
        row.members.push_back(i);
      } else {
        rows.push_back(PlacementRow{top, bottom, {i}});
      }
    }
    for (auto& row : rows) spread_row(ps, row, W, f);

    for (int pass = 0; pass < kRelaxPasses; ++pass) {
      if (pass > 0) finishing();
      if (!relax_pass(ps, W, g)) break;
    }

    sheet.placements = std::move(ps);
    float used = 0.0f;
    for (const auto& p : sheet.placements) used = std::max(used, p.y + p.height);
    sheet.used_length = used;
  }
}

}  // namespace qor
