#include "rip/screening/choke_adaptive.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <queue>
#include <tuple>
#include <vector>

#include "rip/screening/choke_morphology.h"
#include "rip/screening/parallel_rows.h"

namespace qor {

namespace {

bool free_dot(const ChokeContext& c, std::size_t i) { return c.occupied[i] == 0 && c.white_source[i] == 0; }

// Seeds: colour dots that are not white-source and touch a dot that is
// neither colour nor white-source. Returns how many.
std::uint64_t mark_seeds(ChokeContext& c, std::uint32_t threads) {
  const std::uint32_t w = c.width, h = c.height;
  std::vector<std::uint64_t> counts(std::max<std::uint32_t>(1, std::min(threads, h)), 0);
  const auto steps = choke_neighbour_steps(1, 1);
  parallel_for_rows(h, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t worker) {
    std::uint64_t n = 0;
    for (std::uint32_t y = first; y < end; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * w + x;
        if (c.occupied[i] == 0 || c.white_source[i] != 0) continue;
        for (const ChokeKernelEntry& s : steps) {
          const std::int64_t xx = std::int64_t{x} + s.dx, yy = std::int64_t{y} + s.dy;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          if (free_dot(c, static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(xx))) {
            c.seed[i] = static_cast<std::int32_t>(i);
            ++n;
            break;
          }
        }
      }
    }
    counts[worker] = n;
  });
  std::uint64_t total = 0;
  for (std::uint64_t n : counts) total += n;
  return total;
}

// Chamfer distance from the nearest seed along free dots, each free dot
// taking the seed it is reached from (the lower index between equals).
std::vector<float> propagate_seeds(ChokeContext& c, std::uint32_t x_dpi, std::uint32_t y_dpi) {
  const std::uint32_t w = c.width, h = c.height;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  const auto steps = choke_neighbour_steps(x_dpi, y_dpi);
  const float limit = choke_reach_limit(c.radius_in, x_dpi, y_dpi);
  std::vector<float> dist(n, std::numeric_limits<float>::infinity());
  // (distance, seed, dot), smallest first.
  using Entry = std::tuple<float, std::uint32_t, std::uint32_t>;
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
  for (std::size_t i = 0; i < n; ++i) {
    if (c.seed[i] == static_cast<std::int32_t>(i)) {
      dist[i] = 0.0f;
      heap.emplace(0.0f, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i));
    }
  }
  while (!heap.empty()) {
    const auto [d, s, p] = heap.top();
    heap.pop();
    if (d > dist[p] + 1e-7f || d > limit) continue;
    const std::int64_t px = p % w, py = p / w;
    for (const ChokeKernelEntry& k : steps) {
      const std::int64_t qx = px + k.dx, qy = py + k.dy;
      if (qx < 0 || qy < 0 || qx >= w || qy >= h) continue;
      const std::size_t q = static_cast<std::size_t>(qy) * w + static_cast<std::size_t>(qx);
      if (!free_dot(c, q)) continue;
      const float nd = d + k.distance;
      const bool nearer = dist[q] > nd + 1e-7f;
      const bool tie_lower = std::fabs(nd - dist[q]) <= 1e-7f && s < static_cast<std::uint32_t>(c.seed[q]);
      if (nearer || tie_lower) {
        dist[q] = nd;
        c.seed[q] = static_cast<std::int32_t>(s);
        heap.emplace(nd, s, static_cast<std::uint32_t>(q));
      }
    }
  }
  return dist;
}

}  // namespace

WhiteRunWindows white_run_windows(std::uint32_t x_dpi, std::uint32_t y_dpi, std::uint32_t min_width_dots) {
  const double md = min_width_dots;
  auto window = [&](std::uint32_t dpi) {
    return static_cast<std::uint32_t>(std::max(1.0, std::ceil(std::max(1.0, static_cast<double>(dpi)) * md / 300.0)));
  };
  return {window(x_dpi), window(y_dpi)};
}

std::uint32_t white_run_length(const ChokeContext& c, std::uint32_t x, std::uint32_t y, bool vertical,
                               std::uint32_t limit) {
  const std::int64_t w = c.width, h = c.height;
  std::uint32_t count = 1;
  for (const int dir : {-1, 1}) {
    std::int64_t xx = x, yy = y;
    for (std::uint32_t step = 0; step < limit; ++step) {
      (vertical ? yy : xx) += dir;
      if (xx < 0 || yy < 0 || xx >= w || yy >= h) break;
      if (c.white_present[static_cast<std::size_t>(yy * w + xx)] == 0) break;
      if (++count > limit) return count;
    }
  }
  return count;
}

void build_adaptive_choke(ChokeContext& c, std::uint64_t colour_dots, std::uint32_t x_dpi, std::uint32_t y_dpi,
                          std::uint32_t threads) {
  const std::uint32_t w = c.width, h = c.height;
  const std::size_t n = static_cast<std::size_t>(w) * h;
  const std::vector<ChokeKernelEntry> disk = choke_disk_kernel(c.radius_in, x_dpi, y_dpi);
  const std::vector<std::uint8_t>& white = c.white_present;

  // Opening of the white: A lies deeper than the radius inside its area, B is
  // what is left once features narrower than the disk (and the square) go,
  // grown back to its outline.
  const MaskBounds bounds = mask_bounds(white.data(), w, h, true);
  std::vector<std::uint8_t> eroded, opened;
  choke_erode_mask(white, eroded, disk, w, h, threads, &bounds);
  {
    std::vector<std::uint8_t> t, work;
    if (choke_square_half(c.min_width_dots) > 0) {
      const std::vector<ChokeKernelEntry> square = choke_square_kernel(c.min_width_dots);
      choke_erode_mask(eroded, work, square, w, h, threads);
      choke_dilate_mask(work, t, square, w, h, threads);
    } else {
      t = eroded;
    }
    choke_dilate_mask(t, opened, disk, w, h, threads);
  }

  // White classification over the bounding rows.
  const WhiteRunWindows windows = white_run_windows(x_dpi, y_dpi, c.min_width_dots);
  const std::uint32_t wx = windows.x, wy = windows.y;
  const bool light_test = c.light.size() == n;
  std::vector<std::vector<std::uint64_t>> thin_lists;
  if (bounds.found) {
    const auto rows = static_cast<std::uint32_t>(bounds.y1 - bounds.y0);
    thin_lists.resize(std::max<std::uint32_t>(1, std::min(threads, rows)));
    parallel_for_rows(rows, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t worker) {
      std::vector<std::uint64_t>& list = thin_lists[worker];
      for (std::uint32_t r = first; r < end; ++r) {
        const auto y = static_cast<std::uint32_t>(bounds.y0) + r;
        for (auto x = static_cast<std::uint32_t>(bounds.row_first[y]);
             x < static_cast<std::uint32_t>(bounds.row_last[y]); ++x) {
          const std::size_t i = static_cast<std::size_t>(y) * w + x;
          if (white[i] == 0) continue;
          const bool f = c.white_source[i] != 0;
          bool keep = f;
          if (light_test && c.light[i] != 0) {
            keep = true;
          } else if (eroded[i] != 0 && opened[i] != 0) {
            keep = true;
          } else if (opened[i] == 0) {
            const bool thin = white_run_length(c, x, y, false, wx) <= wx || white_run_length(c, x, y, true, wy) <= wy;
            if (thin) {
              keep = true;
              if (!f) list.push_back(i);
            }
          }
          if (keep) c.white_keep[i] = 255;
        }
      }
    });
  }
  mask_row_extents(c.white_keep, w, h, c.white_keep_first, c.white_keep_last);

  // Near-thin: the surroundings, within the radius, of thin white kept.
  std::vector<std::uint8_t> near_thin;
  std::uint64_t thin = 0;
  for (const auto& list : thin_lists) thin += list.size();
  if (thin > 0) {
    std::vector<std::uint8_t> mark(n, 0);
    for (const auto& list : thin_lists)
      for (std::uint64_t i : list) mark[i] = 255;
    thin_lists.clear();
    choke_dilate_mask(mark, near_thin, disk, w, h, threads);
  }

  // The spread halo.
  if (colour_dots == 0 || colour_dots == n) return;
  if (mark_seeds(c, threads) == 0) return;
  const std::vector<float> dist = propagate_seeds(c, x_dpi, y_dpi);
  if (near_thin.size() != n) return;
  const float cut = c.radius_in + 1e-6f;
  for (std::size_t i = 0; i < n; ++i) {
    if (free_dot(c, i) && near_thin[i] != 0 && dist[i] <= cut && c.seed[i] != -1) c.spread_mask[i] = 255;
  }
}

}  // namespace qor
