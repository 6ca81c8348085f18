#include "rip/screening/choke_morphology.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "rip/screening/parallel_rows.h"
#include "rip/screening/plane_storage.h"
#include "rip/screening/simd.h"

namespace qor {

namespace {

constexpr std::int32_t kNeighbours[8][2] = {{-1, -1}, {0, -1}, {1, -1}, {-1, 0}, {1, 0}, {-1, 1}, {0, 1}, {1, 1}};

float dpi_of(std::uint32_t dpi) { return static_cast<float>(dpi == 0 ? 1 : dpi); }

// Prefix counts of set bytes of the input rows that a range of output rows
// reads, each row counted once: a ring of rows for the runs' span of dy.
// Row d's counts are padded, so that p[x] for x in [-pad, width + pad] is
// the count of set bytes in columns [0, clamp(x, 0, width)): a window
// clipped to the plane is then p[b] - p[a] without tests.
class PrefixRows {
 public:
  PrefixRows(const std::vector<std::uint8_t>& in, std::uint32_t width, const std::vector<KernelRowRun>& runs)
      : in_(in), width_(width) {
    std::int32_t lo = runs.front().dy, hi = runs.front().dy;
    for (const KernelRowRun& r : runs) {
      lo = std::min(lo, r.dy);
      hi = std::max(hi, r.dy);
      pad_ = std::max({pad_, static_cast<std::int64_t>(std::abs(r.x_first)) + 1,
                       static_cast<std::int64_t>(std::abs(r.x_last)) + 1});
    }
    span_ = static_cast<std::size_t>(hi - lo) + 1;
    stride_ = static_cast<std::size_t>(width) + 1 + 2 * static_cast<std::size_t>(pad_);
    counts_.resize(span_ * stride_);
    held_.assign(span_, -1);
  }

  // Counts of input row d (inside the plane), indexed from column 0.
  const std::int32_t* row(std::int64_t d) {
    const std::size_t slot = static_cast<std::size_t>(d) % span_;
    std::int32_t* p = counts_.data() + slot * stride_ + pad_;
    if (held_[slot] != d) {
      held_[slot] = d;
      const std::uint8_t* src = in_.data() + static_cast<std::size_t>(d) * width_;
      for (std::int64_t x = -pad_; x <= 0; ++x) p[x] = 0;
      for (std::uint32_t x = 0; x < width_; ++x) p[x + 1] = p[x] + (src[x] != 0 ? 1 : 0);
      for (std::int64_t x = width_ + 1; x <= width_ + pad_; ++x) p[x] = p[width_];
    }
    return p;
  }

 private:
  const std::vector<std::uint8_t>& in_;
  std::uint32_t width_;
  std::int64_t pad_ = 1;
  std::size_t span_ = 1, stride_ = 0;
  std::vector<std::int32_t> counts_;
  std::vector<std::int64_t> held_;
};

// What a row of ByteRunRows holds per column x of an input row: for
// erosion, how many set bytes run from x to the right; for dilation, how far
// the next set byte at or right of x lies. Both stop at 255, so a window of
// up to 255 columns is tested with one byte compare per dot, 16 at a time.
enum class ByteRun { set_run, next_set };

// Windows up to this many columns go through ByteRunRows.
constexpr std::int32_t kByteRunLongest = 255;

template <ByteRun Kind>
class ByteRunRows {
 public:
  ByteRunRows(const std::vector<std::uint8_t>& in, std::uint32_t width, const std::vector<KernelRowRun>& runs)
      : in_(in), width_(width) {
    std::int32_t lo = runs.front().dy, hi = runs.front().dy;
    for (const KernelRowRun& r : runs) {
      lo = std::min(lo, r.dy);
      hi = std::max(hi, r.dy);
    }
    span_ = static_cast<std::size_t>(hi - lo) + 1;
    // A byte past the row tells whether it holds a set byte.
    stride_ = static_cast<std::size_t>(width) + 1;
    rows_.resize(span_ * stride_);
    held_.assign(span_, -1);
  }

  // The row for input row d (inside the plane); row[width] is 1 when the
  // input row has a set byte, else 0.
  const std::uint8_t* row(std::int64_t d) {
    const std::size_t slot = static_cast<std::size_t>(d) % span_;
    std::uint8_t* r = rows_.data() + slot * stride_;
    if (held_[slot] != d) {
      held_[slot] = d;
      const std::uint8_t* src = in_.data() + static_cast<std::size_t>(d) * width_;
      unsigned run = Kind == ByteRun::set_run ? 0 : 255;
      bool any = false;
      for (std::uint32_t x = width_; x-- > 0;) {
        const bool set = src[x] != 0;
        any |= set;
        if constexpr (Kind == ByteRun::set_run)
          run = set ? std::min(run + 1, 255u) : 0;
        else
          run = set ? 0 : std::min(run + 1, 255u);
        r[x] = static_cast<std::uint8_t>(run);
      }
      r[width_] = any ? 1 : 0;
    }
    return r;
  }

 private:
  const std::vector<std::uint8_t>& in_;
  std::uint32_t width_;
  std::size_t span_ = 1, stride_ = 0;
  std::vector<std::uint8_t> rows_;
  std::vector<std::int64_t> held_;
};

// The widest window for_each_run_row may give a run: joined runs span at
// most from the runs' leftmost x_first to their rightmost x_last.
std::int32_t widest_joined_window(const std::vector<KernelRowRun>& runs) {
  std::int32_t lo = runs.front().x_first, hi = runs.front().x_last;
  for (const KernelRowRun& r : runs) {
    lo = std::min(lo, r.x_first);
    hi = std::max(hi, r.x_last);
  }
  return hi - lo + 1;
}

// Per row of the plane, the first row of the stretch of equal rows it
// belongs to.
std::vector<std::uint32_t> equal_row_starts(const std::vector<std::uint8_t>& in, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t threads) {
  std::vector<std::uint32_t> start(height, 0);
  parallel_for_row_blocks(height, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
    for (std::uint32_t y = std::max<std::uint32_t>(first, 1); y < end; ++y) {
      const std::uint8_t* row = in.data() + static_cast<std::size_t>(y) * width;
      start[y] = std::memcmp(row, row - width, width) == 0 ? 1 : 0;
    }
  });
  for (std::uint32_t y = 0; y < height; ++y) start[y] = y > 0 && start[y] != 0 ? start[y - 1] : y;
  return start;
}

// For each output row of the plane, on the row threads: per run, the row of
// `Rows` (prefix counts or byte runs) for its input row, or nullptr when that
// row lies outside the plane. Runs of
// neighbouring dys that read equal rows (the device rows of one source row
// are equal) and whose windows overlap or touch go as one run over the
// joined window: for erosion and for dilation alike that window gives what
// the runs give one by one.
template <class Rows, class PerRun>
void for_each_run_row(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out, std::uint32_t width,
                      std::uint32_t height, const std::vector<KernelRowRun>& runs, std::uint32_t threads,
                      PerRun&& per_run) {
  const std::vector<std::uint32_t> equal = equal_row_starts(in, width, height, threads);
  parallel_for_rows(height, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
    Rows prefix(in, width, runs);
    auto inside = [&](std::int64_t d) { return d >= 0 && d < static_cast<std::int64_t>(height); };
    for (std::uint32_t y = first; y < end; ++y) {
      std::uint8_t* o = out.data() + static_cast<std::size_t>(y) * width;
      for (std::size_t k = 0; k < runs.size();) {
        const std::int64_t d = static_cast<std::int64_t>(y) + runs[k].dy;
        if (!inside(d)) {
          per_run(o, runs[k], nullptr);
          ++k;
          continue;
        }
        KernelRowRun joined = runs[k];
        std::size_t j = k + 1;
        for (; j < runs.size(); ++j) {
          const std::int64_t e = static_cast<std::int64_t>(y) + runs[j].dy;
          if (!inside(e) || equal[static_cast<std::size_t>(e)] != equal[static_cast<std::size_t>(d)]) break;
          if (runs[j].x_first > joined.x_last + 1 || runs[j].x_last + 1 < joined.x_first) break;
          joined.x_first = std::min(joined.x_first, runs[j].x_first);
          joined.x_last = std::max(joined.x_last, runs[j].x_last);
        }
        joined.count = joined.x_last - joined.x_first + 1;
        per_run(o, joined, prefix.row(equal[static_cast<std::size_t>(d)]));
        k = j;
      }
    }
  });
}

bool set_at(const std::vector<std::uint8_t>& in, std::uint32_t width, std::uint32_t height, std::int64_t x,
            std::int64_t y) {
  return x >= 0 && y >= 0 && x < width && y < height && in[static_cast<std::size_t>(y) * width + x] != 0;
}

}  // namespace

std::array<ChokeKernelEntry, 8> choke_neighbour_steps(std::uint32_t x_dpi, std::uint32_t y_dpi) {
  std::array<ChokeKernelEntry, 8> steps;
  for (int k = 0; k < 8; ++k) {
    const float ax = static_cast<float>(std::abs(kNeighbours[k][0])) / dpi_of(x_dpi);
    const float ay = static_cast<float>(std::abs(kNeighbours[k][1])) / dpi_of(y_dpi);
    steps[k] = {kNeighbours[k][0], kNeighbours[k][1], std::sqrt(ax * ax + ay * ay)};
  }
  return steps;
}

float choke_reach_limit(float radius_in, std::uint32_t x_dpi, std::uint32_t y_dpi) {
  float s_max = 0.0f;
  for (const ChokeKernelEntry& s : choke_neighbour_steps(x_dpi, y_dpi)) s_max = std::max(s_max, s.distance);
  return radius_in + s_max + 1e-6f;
}

std::vector<ChokeKernelEntry> choke_disk_kernel(float radius_in, std::uint32_t x_dpi, std::uint32_t y_dpi) {
  const float xd = dpi_of(x_dpi), yd = dpi_of(y_dpi);
  const float limit = choke_reach_limit(radius_in, x_dpi, y_dpi);
  const auto rx = static_cast<std::int32_t>(std::ceil(limit * xd)) + 1;
  const auto ry = static_cast<std::int32_t>(std::ceil(limit * yd)) + 1;
  const float diag = std::sqrt((1.0f / xd) * (1.0f / xd) + (1.0f / yd) * (1.0f / yd));
  std::vector<ChokeKernelEntry> kept;
  for (std::int32_t dy = -ry; dy <= ry; ++dy) {
    for (std::int32_t dx = -rx; dx <= rx; ++dx) {
      const std::int32_t ax = std::abs(dx), ay = std::abs(dy), m = std::min(ax, ay);
      const float d = static_cast<float>(ax - m) / xd + static_cast<float>(m) * diag + static_cast<float>(ay - m) / yd;
      if (d <= limit) kept.push_back({dx, dy, d});
    }
  }
  // Nearest first; distances within 1e-7 of each other count as equal and go
  // by dy, then dx. Grouping the exact order into chains of such neighbours
  // keeps the comparison a strict order for the sort.
  std::sort(kept.begin(), kept.end(), [](const ChokeKernelEntry& a, const ChokeKernelEntry& b) {
    if (a.distance != b.distance) return a.distance < b.distance;
    return a.dy != b.dy ? a.dy < b.dy : a.dx < b.dx;
  });
  for (std::size_t g = 0; g < kept.size();) {
    std::size_t e = g + 1;
    while (e < kept.size() && std::fabs(kept[e].distance - kept[e - 1].distance) <= 1e-7f) ++e;
    std::sort(kept.begin() + static_cast<std::ptrdiff_t>(g), kept.begin() + static_cast<std::ptrdiff_t>(e),
              [](const ChokeKernelEntry& a, const ChokeKernelEntry& b) {
                return a.dy != b.dy ? a.dy < b.dy : a.dx < b.dx;
              });
    g = e;
  }
  const float cut = radius_in + 1e-6f;
  const auto end = std::find_if(kept.begin(), kept.end(), [&](const ChokeKernelEntry& k) { return k.distance > cut; });
  kept.erase(end, kept.end());
  return kept;
}

std::int32_t choke_square_half(std::uint32_t min_width_dots) {
  return min_width_dots > 1 ? static_cast<std::int32_t>(min_width_dots / 2) : 0;
}

std::vector<ChokeKernelEntry> choke_square_kernel(std::uint32_t min_width_dots) {
  const std::int32_t h = choke_square_half(min_width_dots);
  std::vector<ChokeKernelEntry> k;
  for (std::int32_t dy = -h; dy <= h; ++dy)
    for (std::int32_t dx = -h; dx <= h; ++dx) k.push_back({dx, dy, 0.0f});
  return k;
}

std::vector<KernelRowRun> kernel_row_runs(const std::vector<ChokeKernelEntry>& kernel) {
  std::vector<KernelRowRun> runs;
  for (const ChokeKernelEntry& e : kernel) {
    auto it = std::find_if(runs.begin(), runs.end(), [&](const KernelRowRun& r) { return r.dy == e.dy; });
    if (it == runs.end()) {
      runs.push_back({e.dy, e.dx, e.dx, 1});
    } else {
      it->x_first = std::min(it->x_first, e.dx);
      it->x_last = std::max(it->x_last, e.dx);
      ++it->count;
    }
  }
  std::sort(runs.begin(), runs.end(), [](const KernelRowRun& a, const KernelRowRun& b) { return a.dy < b.dy; });
  for (const KernelRowRun& r : runs)
    if (r.count != r.x_last - r.x_first + 1) return {};
  return runs;
}

MaskBounds mask_bounds(const std::uint8_t* mask, std::uint32_t width, std::uint32_t height, bool with_rows) {
  MaskBounds b;
  if (with_rows) {
    b.row_first.assign(height, static_cast<std::int32_t>(width));
    b.row_last.assign(height, 0);
  }
  std::int32_t x0 = static_cast<std::int32_t>(width), x1 = 0;
  for (std::uint32_t y = 0; y < height && width > 0; ++y) {
    const std::uint8_t* row = mask + static_cast<std::size_t>(y) * width;
    std::uint32_t a = 0;
    while (a < width && row[a] == 0) ++a;
    if (a == width) continue;
    std::uint32_t e = width;
    while (row[e - 1] == 0) --e;
    if (!b.found) b.y0 = static_cast<std::int32_t>(y);
    b.found = true;
    b.y1 = static_cast<std::int32_t>(y) + 1;
    x0 = std::min(x0, static_cast<std::int32_t>(a));
    x1 = std::max(x1, static_cast<std::int32_t>(e));
    if (with_rows) {
      b.row_first[y] = static_cast<std::int32_t>(a);
      b.row_last[y] = static_cast<std::int32_t>(e);
    }
  }
  if (b.found) {
    b.x0 = x0;
    b.x1 = x1;
  }
  return b;
}

void choke_erode_mask(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                      const std::vector<ChokeKernelEntry>& kernel, std::uint32_t width, std::uint32_t height,
                      std::uint32_t threads, const MaskBounds* bounds) {
  const std::vector<KernelRowRun> runs = kernel_row_runs(kernel);
  if (runs.empty()) {
    choke_erode_mask_generic(in, out, kernel, width, height, threads, bounds);
    return;
  }
  assign_plane(out, static_cast<std::size_t>(width) * height, std::uint8_t{255});
  const auto w = static_cast<std::int64_t>(width);
  // Set only where the whole window lies inside the plane and is set.
  const auto window_inside = [w](const KernelRowRun& run) {
    const std::int64_t xa = std::clamp<std::int64_t>(-run.x_first, 0, w);
    return std::pair<std::int64_t, std::int64_t>{xa, std::clamp<std::int64_t>(w - run.x_last, xa, w)};
  };
  if (widest_joined_window(runs) <= kByteRunLongest) {
    for_each_run_row<ByteRunRows<ByteRun::set_run>>(
        in, out, width, height, runs, threads, [&](std::uint8_t* o, const KernelRowRun& run, const std::uint8_t* r) {
          if (r == nullptr) {
            std::fill(o, o + width, std::uint8_t{0});
            return;
          }
          const auto [xa, xb] = window_inside(run);
          std::fill(o, o + xa, std::uint8_t{0});
          std::fill(o + xb, o + width, std::uint8_t{0});
          const auto len = static_cast<std::uint8_t>(run.x_last - run.x_first + 1);
          const std::uint8_t* from = r + run.x_first;  // read at x + x_first, inside the row for x in [xa, xb)
          std::int64_t x = xa;
          for (v16u8 runs16, kept; x + 16 <= xb; x += 16) {
            vector_load(runs16, from + x);
            vector_load(kept, o + x);
            kept &= reinterpret_cast<v16u8>(runs16 >= len);
            vector_store(o + x, kept);
          }
          for (; x < xb; ++x)
            if (from[x] < len) o[x] = 0;
        });
    return;
  }
  for_each_run_row<PrefixRows>(in, out, width, height, runs, threads,
                               [&](std::uint8_t* o, const KernelRowRun& run, const std::int32_t* p) {
                                 if (p == nullptr) {
                                   std::fill(o, o + width, std::uint8_t{0});
                                   return;
                                 }
                                 const auto [xa, xb] = window_inside(run);
                                 std::fill(o, o + xa, std::uint8_t{0});
                                 std::fill(o + xb, o + width, std::uint8_t{0});
                                 const std::int32_t len = run.x_last - run.x_first + 1;
                                 const std::int32_t* hi = p + run.x_last + 1;
                                 const std::int32_t* lo = p + run.x_first;
                                 for (std::int64_t x = xa; x < xb; ++x)
                                   if (hi[x] - lo[x] != len) o[x] = 0;
                               });
}

void choke_dilate_mask(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                       const std::vector<ChokeKernelEntry>& kernel, std::uint32_t width, std::uint32_t height,
                       std::uint32_t threads) {
  const std::vector<KernelRowRun> runs = kernel_row_runs(kernel);
  if (runs.empty()) {
    choke_dilate_mask_generic(in, out, kernel, width, height, threads);
    return;
  }
  assign_plane(out, static_cast<std::size_t>(width) * height, std::uint8_t{0});
  if (widest_joined_window(runs) <= kByteRunLongest) {
    const auto w = static_cast<std::int64_t>(width);
    for_each_run_row<ByteRunRows<ByteRun::next_set>>(
        in, out, width, height, runs, threads, [&](std::uint8_t* o, const KernelRowRun& run, const std::uint8_t* r) {
          if (r == nullptr || r[width] == 0) return;
          const std::int64_t xf = run.x_first, xl = run.x_last;
          // Columns whose window starts left of the plane: clipped to start at 0.
          const std::int64_t xa = std::clamp<std::int64_t>(-xf, 0, w);
          for (std::int64_t x = 0; x < xa; ++x)
            if (x + xl >= 0 && r[0] <= x + xl) o[x] = 255;
          // Then windows starting inside the plane, up to those starting past it.
          const std::int64_t xb = std::clamp<std::int64_t>(w - xf, xa, w);
          const auto len = static_cast<std::uint8_t>(xl - xf + 1);
          const std::uint8_t* from = r + xf;
          std::int64_t x = xa;
          for (v16u8 next16, set; x + 16 <= xb; x += 16) {
            vector_load(next16, from + x);
            vector_load(set, o + x);
            set |= reinterpret_cast<v16u8>(next16 < len);
            vector_store(o + x, set);
          }
          for (; x < xb; ++x)
            if (from[x] < len) o[x] = 255;
        });
    return;
  }
  for_each_run_row<PrefixRows>(in, out, width, height, runs, threads,
                               [&](std::uint8_t* o, const KernelRowRun& run, const std::int32_t* p) {
                                 if (p == nullptr || p[width] == 0) return;
                                 const std::int32_t* hi = p + run.x_last + 1;
                                 const std::int32_t* lo = p + run.x_first;
                                 for (std::uint32_t x = 0; x < width; ++x)
                                   if (hi[x] != lo[x]) o[x] = 255;
                               });
}

void choke_erode_mask_generic(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                              const std::vector<ChokeKernelEntry>& kernel, std::uint32_t width, std::uint32_t height,
                              std::uint32_t threads, const MaskBounds* bounds) {
  assign_plane(out, static_cast<std::size_t>(width) * height, std::uint8_t{0});
  const MaskBounds own = bounds != nullptr ? MaskBounds{} : mask_bounds(in.data(), width, height, false);
  const MaskBounds& b = bounds != nullptr ? *bounds : own;
  if (!b.found) return;
  const auto rows = static_cast<std::uint32_t>(b.y1 - b.y0);
  parallel_for_rows(rows, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
    for (std::uint32_t r = first; r < end; ++r) {
      const std::int64_t y = b.y0 + static_cast<std::int64_t>(r);
      for (std::int64_t x = b.x0; x < b.x1; ++x) {
        const std::size_t i = static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x);
        if (in[i] == 0) continue;
        bool all = true;
        for (const ChokeKernelEntry& k : kernel) {
          if (!set_at(in, width, height, x + k.dx, y + k.dy)) {
            all = false;
            break;
          }
        }
        if (all) out[i] = 255;
      }
    }
  });
}

void choke_dilate_mask_generic(const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out,
                               const std::vector<ChokeKernelEntry>& kernel, std::uint32_t width,
                               std::uint32_t height, std::uint32_t threads) {
  assign_plane(out, static_cast<std::size_t>(width) * height, std::uint8_t{0});
  const MaskBounds b = mask_bounds(in.data(), width, height, true);
  if (!b.found) return;
  std::int32_t a = 0, below = 0;
  for (const ChokeKernelEntry& k : kernel) {
    if (k.dy >= 0) a = std::max(a, k.dy);
    if (k.dy < 0) below = std::max(below, -k.dy);
  }
  const std::int64_t r0 = std::max<std::int64_t>(0, b.y0 - a);
  const std::int64_t r1 = std::min<std::int64_t>(height, static_cast<std::int64_t>(b.y1) + below);
  if (r1 <= r0) return;
  parallel_for_rows(static_cast<std::uint32_t>(r1 - r0), threads,
                    [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
                      for (std::uint32_t r = first; r < end; ++r) {
                        const std::int64_t y = r0 + r;
                        std::uint8_t* o = out.data() + static_cast<std::size_t>(y) * width;
                        for (const ChokeKernelEntry& k : kernel) {
                          const std::int64_t d = y + k.dy;
                          if (d < 0 || d >= height || b.row_first[static_cast<std::size_t>(d)] == static_cast<std::int32_t>(width))
                            continue;
                          const std::uint8_t* src = in.data() + static_cast<std::size_t>(d) * width;
                          const std::int64_t x0 = std::max<std::int64_t>(0, b.row_first[static_cast<std::size_t>(d)] - k.dx);
                          const std::int64_t x1 =
                              std::min<std::int64_t>(width, b.row_last[static_cast<std::size_t>(d)] - k.dx);
                          for (std::int64_t x = x0; x < x1; ++x)
                            if (src[x + k.dx] != 0) o[x] = 255;
                        }
                      }
                    });
}

}  // namespace qor
