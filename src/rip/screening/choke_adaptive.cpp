#include "rip/screening/choke_adaptive.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <tuple>
#include <vector>

#include "rip/screening/choke_morphology.h"
#include "rip/screening/parallel_rows.h"
#include "rip/screening/plane_storage.h"

namespace qor {

namespace {

// The class byte of dot i while the spread runs: a band marks the halo in
// the class bytes of its own rows while the bands beside it read those rows'
// (unchanged) colour bits, so both sides go through relaxed atomics.
std::uint8_t class_bits(const ChokeContext& c, std::size_t i) {
  if (c.dot_class.empty()) return choke_dot_class(c, i);
  return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(c.dot_class[i])).load(std::memory_order_relaxed);
}

bool free_dot(const ChokeContext& c, std::size_t i) {
  return (class_bits(c, i) & (kDotOccupied | kDotWhiteSource)) == 0;
}

constexpr std::int32_t kNeighbourOffsets[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

// A seed: a colour dot that is not white-source and touches a dot that is
// neither colour nor white-source.
bool seed_dot(const ChokeContext& c, std::uint32_t x, std::uint32_t y) {
  const std::uint32_t w = c.width, h = c.height;
  const std::size_t i = static_cast<std::size_t>(y) * w + x;
  if ((class_bits(c, i) & (kDotOccupied | kDotWhiteSource)) != kDotOccupied) return false;
  for (const auto& d : kNeighbourOffsets) {
    const std::int64_t xx = std::int64_t{x} + d[0], yy = std::int64_t{y} + d[1];
    if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
    if (free_dot(c, static_cast<std::size_t>(yy) * w + static_cast<std::size_t>(xx))) return true;
  }
  return false;
}

// (distance, seed, dot), smallest first.
using SpreadEntry = std::tuple<float, std::uint32_t, std::uint32_t>;

// Relaxes the free neighbours of dot p (settled at distance d from seed s)
// within rows [first_row, end_row) of the plane: a neighbour that gets nearer,
// or as near from a lower seed, takes the new distance and seed and is handed
// to push(distance, seed, dot). `dist` and `seed` hold the dots from `base` on;
// dot numbers and seeds are plane indices.
template <class Push>
void relax_neighbours(const ChokeContext& c, const std::array<ChokeKernelEntry, 8>& steps, std::int64_t first_row,
                      std::int64_t end_row, std::size_t base, float d, std::uint32_t s, std::uint32_t p,
                      std::vector<float>& dist, std::vector<std::int32_t>& seed, Push&& push) {
  const std::int64_t w = c.width;
  const std::int64_t px = p % w, py = p / w;
  for (const ChokeKernelEntry& k : steps) {
    const std::int64_t qx = px + k.dx, qy = py + k.dy;
    if (qx < 0 || qy < first_row || qx >= w || qy >= end_row) continue;
    const std::size_t q = static_cast<std::size_t>(qy * w + qx);
    if (!free_dot(c, q)) continue;
    const std::size_t lq = q - base;
    const float nd = d + k.distance;
    const bool nearer = dist[lq] > nd + 1e-7f;
    const bool tie_lower = std::fabs(nd - dist[lq]) <= 1e-7f && s < static_cast<std::uint32_t>(seed[lq]);
    if (nearer || tie_lower) {
      dist[lq] = nd;
      seed[lq] = static_cast<std::int32_t>(s);
      push(nd, s, static_cast<std::uint32_t>(q));
    }
  }
}

// The propagation over the whole plane with one heap of (distance, seed,
// dot) entries, smallest first: the order the results are defined by.
// `dist` and `seed` hold the seeds at distance 0 and their own index, every
// other dot at infinity and -1; `heap` the seeds' entries.
void run_spread_heap(const ChokeContext& c, const std::array<ChokeKernelEntry, 8>& steps, float limit,
                     std::vector<float>& dist, std::vector<std::int32_t>& seed, std::vector<SpreadEntry>& heap) {
  const auto later = std::greater<SpreadEntry>();
  std::make_heap(heap.begin(), heap.end(), later);
  auto push = [&](float nd, std::uint32_t s, std::uint32_t q) {
    heap.emplace_back(nd, s, q);
    std::push_heap(heap.begin(), heap.end(), later);
  };
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const auto [d, s, p] = heap.back();
    heap.pop_back();
    if (d > dist[p] + 1e-7f || d > limit) continue;
    relax_neighbours(c, steps, 0, c.height, 0, d, s, p, dist, seed, push);
  }
}

// The same propagation in the same order without a heap. Every step is at
// least `min_step` long, so with buckets of half that width an entry only
// ever adds entries to later buckets: sorting a bucket once it is reached
// gives its entries in the heap's order, and all of them come before those
// of the next bucket. The seeds (all at distance 0, in index order) come
// first. Entries past the limit would be skipped when reached and are not
// kept; their distances and seeds are still written.
class SpreadBuckets {
 public:
  SpreadBuckets() = default;

  void run(const ChokeContext& c, const std::array<ChokeKernelEntry, 8>& steps, float limit, std::size_t base,
           std::size_t count, const std::vector<std::uint32_t>& seeds, std::vector<float>& dist,
           std::vector<std::int32_t>& seed) {
    float min_step = steps[0].distance, max_step = steps[0].distance;
    for (const ChokeKernelEntry& k : steps) {
      min_step = std::min(min_step, k.distance);
      max_step = std::max(max_step, k.distance);
    }
    const double per_bucket = 2.0 / static_cast<double>(min_step);
    const auto last = static_cast<std::size_t>(static_cast<double>(limit) * per_bucket) + 1;
    // An entry adds entries at most one longest step further, a few buckets
    // on: a ring of that many buckets holds all that are not yet reached.
    const std::size_t ring =
        std::min(last + 1, static_cast<std::size_t>(std::ceil(static_cast<double>(max_step) * per_bucket)) + 3);
    if (buckets_.size() != ring) buckets_.assign(ring, {});
    const std::uint32_t w = c.width;
    const std::int64_t first_row = static_cast<std::int64_t>(base / w);
    const std::int64_t end_row = first_row + static_cast<std::int64_t>(count / w);
    auto push = [&](float nd, std::uint32_t s, std::uint32_t q) {
      if (nd <= limit)
        buckets_[std::min(last, static_cast<std::size_t>(static_cast<double>(nd) * per_bucket)) % ring].emplace_back(
            nd, s, q);
    };
    auto settle = [&](float d, std::uint32_t s, std::uint32_t p) {
      if (d > dist[p - base] + 1e-7f || d > limit) return;
      relax_neighbours(c, steps, first_row, end_row, base, d, s, p, dist, seed, push);
    };
    for (const std::uint32_t p : seeds) settle(0.0f, p, p);
    for (std::size_t b = 0; b <= last; ++b) {
      std::vector<SpreadEntry>& bucket = buckets_[b % ring];
      std::sort(bucket.begin(), bucket.end());
      for (std::size_t i = 0; i < bucket.size(); ++i) {
        const auto [d, s, p] = bucket[i];
        settle(d, s, p);
      }
      bucket.clear();
    }
  }

 private:
  std::vector<std::vector<SpreadEntry>> buckets_;
};

// The halo marks of rows [y0, y1) from the distances and seeds of the dots
// from `base` on: the free dots within the cut that have a seed and lie in
// the near-thin mask get their spread set. The mask is `near_thin` or, with
// `near_in_class`, the kDotNearThin bits of the class bytes, which are
// cleared; with neither there are no marks.
void mark_halo_rows(ChokeContext& c, const std::uint8_t* near_thin, bool near_in_class, float cut, std::uint32_t y0,
                    std::uint32_t y1, std::size_t base, const std::vector<float>& dist,
                    const std::vector<std::int32_t>& seed) {
  if (near_thin == nullptr && !near_in_class) return;
  for (std::size_t i = std::size_t{y0} * c.width, e = std::size_t{y1} * c.width; i < e; ++i) {
    if (near_in_class) {
      std::atomic_ref<std::uint8_t> bits(c.dot_class[i]);
      const std::uint8_t b = bits.load(std::memory_order_relaxed);
      if ((b & kDotNearThin) == 0) continue;
      const bool halo = dist[i - base] <= cut && seed[i - base] != -1;
      bits.store(static_cast<std::uint8_t>((b & ~kDotNearThin) | (halo ? kDotSpread : 0)), std::memory_order_relaxed);
      continue;
    }
    if (!free_dot(c, i) || near_thin[i] == 0 || dist[i - base] > cut || seed[i - base] == -1) continue;
    if (c.dot_class.empty()) {
      c.spread_mask[i] = 255;
    } else {
      std::atomic_ref<std::uint8_t> bits(c.dot_class[i]);
      bits.store(static_cast<std::uint8_t>(bits.load(std::memory_order_relaxed) | kDotSpread),
                 std::memory_order_relaxed);
    }
  }
}

const std::uint8_t* whole_plane_or_null(const ChokeContext& c, const std::vector<std::uint8_t>& near_thin) {
  return near_thin.size() == c.plane_size() ? near_thin.data() : nullptr;
}

// Writes the seeds of rows [y0, y1) from the band's seeds (dots from `base`
// on) into the context.
void store_seed_rows(ChokeContext& c, std::uint32_t y0, std::uint32_t y1, std::size_t base,
                     const std::vector<std::int32_t>& seed) {
  const std::uint32_t w = c.width;
  if (!c.seed_byte.empty()) {
    const std::int32_t span = 2 * c.seed_box_rx + 1;
    const std::int32_t centre = c.seed_box_ry * span + c.seed_box_rx;
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::size_t row = std::size_t{y} * w;
      std::uint8_t* out = c.seed_byte.data() + row;
      const std::int32_t* in = seed.data() + (row - base);
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::int32_t s = in[x];
        if (s < 0) {
          out[x] = kNoSeedByte;
          continue;
        }
        const auto sy = static_cast<std::uint32_t>(s) / w, sx = static_cast<std::uint32_t>(s) - sy * w;
        const std::int32_t dx = static_cast<std::int32_t>(sx) - static_cast<std::int32_t>(x);
        const std::int32_t dy = static_cast<std::int32_t>(sy) - static_cast<std::int32_t>(y);
        out[x] = static_cast<std::uint8_t>(centre + dy * span + dx);
      }
    }
    return;
  }
  if (c.seed_code.empty()) {
    std::copy(seed.begin() + static_cast<std::ptrdiff_t>(std::size_t{y0} * w - base),
              seed.begin() + static_cast<std::ptrdiff_t>(std::size_t{y1} * w - base),
              c.seed.begin() + static_cast<std::ptrdiff_t>(std::size_t{y0} * w));
    return;
  }
  for (std::uint32_t y = y0; y < y1; ++y) {
    const std::size_t row = std::size_t{y} * w;
    std::uint16_t* out = c.seed_code.data() + row;
    const std::int32_t* in = seed.data() + (row - base);
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::int32_t s = in[x];
      if (s < 0) {
        out[x] = kNoSeedCode;
        continue;
      }
      const auto sy = static_cast<std::uint32_t>(s) / w, sx = static_cast<std::uint32_t>(s) - sy * w;
      const auto dx = static_cast<std::int8_t>(static_cast<std::int64_t>(sx) - x);
      const auto dy = static_cast<std::int8_t>(static_cast<std::int64_t>(sy) - y);
      out[x] = static_cast<std::uint16_t>(static_cast<std::uint8_t>(dx) |
                                          static_cast<std::uint16_t>(static_cast<std::uint8_t>(dy)) << 8);
    }
  }
}

// The banded spread (see propagate_choke_seeds) with the near-thin mask
// given as a plane pointer or held in the class bytes.
void propagate_seeds(ChokeContext& c, const std::uint8_t* near_thin, bool near_in_class, std::uint32_t x_dpi,
                     std::uint32_t y_dpi, std::uint32_t threads, std::uint32_t band_rows);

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
      if (!choke_white_present(c, static_cast<std::size_t>(yy * w + xx))) break;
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

  // Opening of the white: A lies deeper than the radius inside its area, B is
  // what is left once features narrower than the disk (and the square) go,
  // grown back to its outline. The work planes are released as soon as the
  // next step no longer needs them: at most three are held at once.
  MaskBounds bounds;
  // After the classification, `eroded` holds the thin white that was kept
  // (and is not white-source): each dot is classified from its own bytes
  // only, so its mark replaces its eroded byte (0 outside the white).
  std::vector<std::uint8_t> eroded;
  std::vector<std::uint64_t> thin_counts;
  {
    std::vector<std::uint8_t> opened;
    {
      std::vector<std::uint8_t> white = choke_dot_plane(c, ChokeDotPlane::white_present);
      bounds = mask_bounds(white.data(), w, h, true);
      choke_erode_mask(white, eroded, disk, w, h, threads, &bounds);
    }
    {
      std::vector<std::uint8_t> t;
      if (choke_square_half(c.min_width_dots) > 0) {
        const std::vector<ChokeKernelEntry> square = choke_square_kernel(c.min_width_dots);
        std::vector<std::uint8_t> work;
        choke_erode_mask(eroded, work, square, w, h, threads);
        choke_dilate_mask(work, t, square, w, h, threads);
      } else {
        t = eroded;
      }
      choke_dilate_mask(t, opened, disk, w, h, threads);
    }

    // White classification over the bounding rows.
    assign_plane(c.white_keep, n, std::uint8_t{0});
    const WhiteRunWindows windows = white_run_windows(x_dpi, y_dpi, c.min_width_dots);
    const std::uint32_t wx = windows.x, wy = windows.y;
    const bool light_test = c.dot_class.empty() ? c.light.size() == n : c.light_protection;
    if (bounds.found) {
      const auto rows = static_cast<std::uint32_t>(bounds.y1 - bounds.y0);
      thin_counts.assign(std::max<std::uint32_t>(1, std::min(threads, rows)), 0);
      parallel_for_rows(rows, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t worker) {
        std::uint64_t count = 0;
        for (std::uint32_t r = first; r < end; ++r) {
          const auto y = static_cast<std::uint32_t>(bounds.y0) + r;
          for (auto x = static_cast<std::uint32_t>(bounds.row_first[y]);
               x < static_cast<std::uint32_t>(bounds.row_last[y]); ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * w + x;
            const std::uint8_t bits = choke_dot_class(c, i);
            if ((bits & kDotWhitePresent) == 0) continue;
            const bool f = (bits & kDotWhiteSource) != 0;
            bool keep = f, mark = false;
            if (light_test && (bits & kDotLight) != 0) {
              keep = true;
            } else if (eroded[i] != 0 && opened[i] != 0) {
              keep = true;
            } else if (opened[i] == 0) {
              const bool thin = white_run_length(c, x, y, false, wx) <= wx || white_run_length(c, x, y, true, wy) <= wy;
              if (thin) {
                keep = true;
                mark = !f;
              }
            }
            if (keep) c.white_keep[i] = 255;
            eroded[i] = mark ? 255 : 0;
            count += mark ? 1 : 0;
          }
        }
        thin_counts[worker] = count;
      });
    }
  }
  mask_row_extents(c.white_keep, w, h, c.white_keep_first, c.white_keep_last);

  // How far a seed can lie from its dot: the spread's margin of rows, and
  // the same along the columns (the reach limit is symmetric in the axes).
  const std::uint32_t reach_x = choke_spread_margin_rows(c.radius_in, y_dpi, x_dpi);
  const std::uint32_t reach_y = choke_spread_margin_rows(c.radius_in, x_dpi, y_dpi);
  const bool coded = choke_seed_code_fits(reach_x, reach_y);
  const bool one_byte = choke_seed_byte_fits(reach_x, reach_y);
  auto no_seeds = [&] {
    if (one_byte)
      use_choke_seed_bytes(c, reach_x, reach_y);
    else if (coded)
      assign_plane(c.seed_code, n, kNoSeedCode);
    else
      assign_plane(c.seed, n, std::int32_t{-1});
  };
  const bool spread = colour_dots != 0 && colour_dots != n;

  // Near-thin: the surroundings, within the radius, of thin white kept. The
  // spread reads it only at free dots: it is held there in their class bytes
  // until the halo is marked. The dilation runs in bands of rows with the
  // rows the disk reaches above and below, so that no second whole plane is
  // held.
  std::uint64_t thin = 0;
  for (const std::uint64_t k : thin_counts) thin += k;
  bool near_in_class = false;
  if (thin > 0 && spread) {
    std::int32_t reach = 0;
    for (const ChokeKernelEntry& k : disk) reach = std::max(reach, std::abs(k.dy));
    const auto margin = static_cast<std::uint32_t>(reach);
    const std::uint32_t band = std::max<std::uint32_t>(256, 8 * margin);
    std::vector<std::uint8_t> in, out;
    for (std::uint32_t y0 = 0; y0 < h; y0 += band) {
      const std::uint32_t y1 = std::min(h, y0 + band);
      const std::uint32_t r0 = y0 > margin ? y0 - margin : 0, r1 = std::min(h, y1 + margin);
      in.assign(eroded.begin() + static_cast<std::ptrdiff_t>(std::size_t{r0} * w),
                eroded.begin() + static_cast<std::ptrdiff_t>(std::size_t{r1} * w));
      choke_dilate_mask(in, out, disk, w, r1 - r0, threads);
      const std::size_t from = std::size_t{y0 - r0} * w;
      parallel_for_row_blocks(y1 - y0, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
        for (std::size_t k = std::size_t{first} * w, e = std::size_t{end} * w; k < e; ++k) {
          const std::size_t i = std::size_t{y0} * w + k;
          if (out[from + k] != 0 && free_dot(c, i)) c.dot_class[i] |= kDotNearThin;
        }
      });
    }
    near_in_class = true;
  }
  eroded = std::vector<std::uint8_t>();

  // The spread halo.
  no_seeds();
  if (!spread) return;
  propagate_seeds(c, nullptr, near_in_class, x_dpi, y_dpi, threads, 0);
}

void propagate_choke_seeds_reference(ChokeContext& c, const std::vector<std::uint8_t>& near_thin,
                                     std::uint32_t x_dpi, std::uint32_t y_dpi) {
  const std::size_t n = c.plane_size();
  const auto steps = choke_neighbour_steps(x_dpi, y_dpi);
  std::vector<float> dist(n, std::numeric_limits<float>::infinity());
  std::vector<std::int32_t> seed = choke_seed_plane(c);
  std::vector<SpreadEntry> heap;
  for (std::size_t i = 0; i < n; ++i) {
    if (seed[i] == static_cast<std::int32_t>(i)) {
      dist[i] = 0.0f;
      heap.emplace_back(0.0f, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i));
    }
  }
  run_spread_heap(c, steps, choke_reach_limit(c.radius_in, x_dpi, y_dpi), dist, seed, heap);
  for (std::size_t i = 0; i < n; ++i) set_choke_seed(c, i, seed[i]);
  mark_halo_rows(c, whole_plane_or_null(c, near_thin), false, c.radius_in + 1e-6f, 0, c.height, 0, dist, seed);
}

std::uint32_t choke_spread_margin_rows(float radius_in, std::uint32_t x_dpi, std::uint32_t y_dpi) {
  // A path no longer than the limit crosses at most limit x y_dpi rows (no
  // step that changes the row is shorter than one row); one step past the
  // limit is still written, and a row more covers the rounding.
  const double rows = std::ceil(static_cast<double>(choke_reach_limit(radius_in, x_dpi, y_dpi)) *
                                std::max<std::uint32_t>(1, y_dpi));
  return static_cast<std::uint32_t>(rows) + 2;
}

void propagate_choke_seeds(ChokeContext& c, const std::vector<std::uint8_t>& near_thin, std::uint32_t x_dpi,
                           std::uint32_t y_dpi, std::uint32_t threads, std::uint32_t band_rows) {
  propagate_seeds(c, whole_plane_or_null(c, near_thin), false, x_dpi, y_dpi, threads, band_rows);
}

namespace {

void propagate_seeds(ChokeContext& c, const std::uint8_t* near_thin, bool near_in_class, std::uint32_t x_dpi,
                     std::uint32_t y_dpi, std::uint32_t threads, std::uint32_t band_rows) {
  const std::uint32_t w = c.width, h = c.height;
  if (w == 0 || h == 0) return;
  const auto steps = choke_neighbour_steps(x_dpi, y_dpi);
  const float limit = choke_reach_limit(c.radius_in, x_dpi, y_dpi);
  const float cut = c.radius_in + 1e-6f;
  const std::uint32_t margin = choke_spread_margin_rows(c.radius_in, x_dpi, y_dpi);
  // Dots further apart than the limit never meet, so each band of rows is
  // settled by its own heap over the band and the rows its paths reach
  // above and below: the same distances and seeds as one heap over the
  // plane, with small planes that stay in cache, on all row threads.
  if (band_rows == 0) band_rows = std::max<std::uint32_t>(64, 2 * margin);
  const std::uint32_t bands = (h + band_rows - 1) / band_rows;
  struct BandRows {
    std::vector<float> dist;
    std::vector<std::int32_t> seed;
    std::vector<std::uint32_t> seeds;
    SpreadBuckets buckets;
  };
  std::vector<BandRows> workers(std::max<std::uint32_t>(1, std::min(threads, bands)));
  // The seeds are recomputed per band: the seed plane's rows of the
  // neighbouring bands change while this band runs.
  parallel_for_row_blocks(bands, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t worker) {
    BandRows& own = workers[worker];
    for (std::uint32_t b = first; b < end; ++b) {
      const std::uint32_t y0 = b * band_rows, y1 = std::min(h, y0 + band_rows);
      const std::uint32_t r0 = y0 > margin ? y0 - margin : 0, r1 = std::min<std::uint32_t>(h, y1 + margin);
      const std::size_t base = std::size_t{r0} * w, count = std::size_t{r1 - r0} * w;
      assign_plane(own.dist, count, std::numeric_limits<float>::infinity());
      assign_plane(own.seed, count, std::int32_t{-1});
      own.seeds.clear();
      for (std::uint32_t y = r0; y < r1; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
          if (!seed_dot(c, x, y)) continue;
          const std::size_t i = std::size_t{y} * w + x;
          own.dist[i - base] = 0.0f;
          own.seed[i - base] = static_cast<std::int32_t>(i);
          own.seeds.push_back(static_cast<std::uint32_t>(i));
        }
      if (!own.seeds.empty()) own.buckets.run(c, steps, limit, base, count, own.seeds, own.dist, own.seed);
      store_seed_rows(c, y0, y1, base, own.seed);
      mark_halo_rows(c, near_thin, near_in_class, cut, y0, y1, base, own.dist, own.seed);
    }
  });
}

}  // namespace

}  // namespace qor
