#include "rip/screening/choke_context.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/memory_advice.h"
#include "rip/screening/byte_rows.h"
#include "rip/screening/choke_adaptive.h"
#include "rip/screening/level_row_window.h"
#include "rip/screening/parallel_rows.h"
#include "rip/screening/plane_storage.h"
#include "rip/screening/resample.h"
#include "rip/screening/rip_engine.h"
#include "rip/screening/rip_parallel.h"

namespace qor {

namespace {

std::int32_t ray_extent(float r) {
  return r >= 1.0f ? std::max<std::int32_t>(1, static_cast<std::int32_t>(std::floor(r + 1e-6f))) : 0;
}

// 0 for v <= 252, then 85, 170, 255: how solid an almost-full pixel is.
std::uint8_t core(std::uint32_t v) { return v <= 252 ? 0 : static_cast<std::uint8_t>((v * 255u - 64259u) / 3u); }

// The spread reach of the production choke: the source occupancy
// box-filtered to the device rows [y0, y0 + height) and turned into a 0/255
// mask (a dot is set when its covered source share is non-zero after
// rounding), then dilated along the spread offsets. Each row worker keeps the
// mask rows its rows reach in a small ring, so no mask plane is stored.
void build_spread_reach(ChokeContext& c, std::vector<std::uint8_t>& reach, const std::uint8_t* plane,
                        std::uint32_t source_width, std::uint32_t rows, std::uint32_t first_row, std::uint32_t y0,
                        const RipEngineConfig& config, std::uint32_t threads) {
  std::uint32_t levels[256];
  for (std::uint32_t v = 0; v < 256; ++v) levels[v] = v * 256u;
  const std::uint32_t w = c.width, h = c.height;
  const FixedRowResampler xr(build_x_span_table_fixed(source_width, w, config.src_dpi, config.x_dpi));
  const std::vector<FixedSpan> yspans =
      build_y_span_table_fixed(rows, h, y0, config.src_dpi, config.y_dpi, first_row);
  const auto above = static_cast<std::uint32_t>(std::max(0, -c.offset_min_dy));
  const auto below = static_cast<std::uint32_t>(std::max(0, c.offset_max_dy));
  const std::uint32_t ring = above + below + 1;
  // Every element is written below; a plane kept from the last strip is not
  // cleared first.
  reach.resize(static_cast<std::size_t>(w) * h);
  // Each worker's rows, sized once for all its blocks; every ring row a block
  // reads is built in that block.
  struct WorkerRows {
    std::vector<std::uint32_t> source_rows, row, lo, hi;
    std::vector<std::uint64_t> acc;
    std::vector<std::uint8_t> mask;
  };
  std::vector<WorkerRows> workers(std::max<std::uint32_t>(threads, 1));
  parallel_for_row_blocks(h, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t worker) {
    WorkerRows& own = workers[worker];
    if (own.row.size() != w) {
      own.row.resize(w);
      own.acc.resize(w);
      own.mask.resize(static_cast<std::size_t>(ring) * w);
      own.lo.resize(ring);
      own.hi.resize(ring);
    }
    std::vector<std::uint32_t>& row = own.row;
    std::vector<std::uint64_t>& acc = own.acc;
    LevelRowWindow window{own.source_rows, w};
    std::vector<std::uint8_t>& mask = own.mask;
    // Set columns [lo, hi) of each ring row (lo == hi: an empty row).
    std::vector<std::uint32_t>& lo = own.lo;
    std::vector<std::uint32_t>& hi = own.hi;
    auto resample = [&](std::uint32_t r, std::uint32_t* dst) {
      xr.resample(plane + static_cast<std::size_t>(r) * source_width, levels, dst);
    };
    // A device row inside one source row has exactly that row's levels, so
    // the rows that share it share their mask row: it is built once.
    std::int64_t single_row = -1;
    std::uint32_t single_slot = 0;
    auto build_mask_row = [&](std::uint32_t y) {
      const std::uint32_t k = y % ring;
      std::uint8_t* m = mask.data() + static_cast<std::size_t>(k) * w;
      const FixedSpan& ys = yspans[y];
      const bool single = ys.span != 0 && ys.first == ys.last;
      if (single && single_row == static_cast<std::int64_t>(ys.first)) {
        if (single_slot != k) {
          std::memcpy(m, mask.data() + static_cast<std::size_t>(single_slot) * w, w);
          lo[k] = lo[single_slot];
          hi[k] = hi[single_slot];
          single_slot = k;
        }
        return;
      }
      single_row = single ? static_cast<std::int64_t>(ys.first) : -1;
      single_slot = k;
      if (ys.span == 0) {
        vertical_box_row_fixed(nullptr, w, ys, acc.data(), row.data());
      } else {
        window.hold(ys.first, ys.last, resample);
        vertical_box_row_fixed(window.data.data(), w, shifted_span(ys, window.first), acc.data(), row.data());
      }
      std::uint32_t a = w, b = 0;
      for (std::uint32_t x = 0; x < w; ++x) {
        const bool set = row[x] != 0;
        m[x] = set ? 255 : 0;
        if (set) {
          a = std::min(a, x);
          b = x + 1;
        }
      }
      lo[k] = a < b ? a : 0;
      hi[k] = a < b ? b : 0;
    };
    std::uint32_t next = first > above ? first - above : 0;
    for (std::uint32_t y = first; y < end; ++y) {
      const std::uint32_t need = std::min<std::uint32_t>(h - 1, y + below);
      for (; next <= need; ++next) build_mask_row(next);
      std::uint8_t* out = reach.data() + static_cast<std::size_t>(y) * w;
      std::memcpy(out, mask.data() + static_cast<std::size_t>(y % ring) * w, w);
      for (const ChokeOffset& o : c.offsets) {
        const std::int64_t yy = static_cast<std::int64_t>(y) + o.dy;
        if (yy < 0 || yy >= h) continue;
        const std::uint32_t k = static_cast<std::uint32_t>(yy) % ring;
        if (lo[k] == hi[k]) continue;
        const std::uint8_t* in = mask.data() + static_cast<std::size_t>(k) * w;
        // Only the set columns of the source row can add to the output.
        const std::int64_t x0 = std::max<std::int64_t>({0, -o.dx, static_cast<std::int64_t>(lo[k]) - o.dx});
        const std::int64_t x1 = std::min<std::int64_t>({w, w - o.dx, static_cast<std::int64_t>(hi[k]) - o.dx});
        if (x0 < x1)
          combine_byte_rows(out + x0, in + x0 + o.dx, static_cast<std::size_t>(x1 - x0),
                            [](auto a, auto b) { return a | b; });
      }
    }
  });
}

// Clears every field of `c`, keeping the storage of its planes.
void reset_keeping_storage(ChokeContext& c) {
  ChokeContext fresh;
  auto take = [](auto& to, auto& from) {
    from.clear();
    to = std::move(from);
  };
  take(fresh.offsets, c.offsets);
  take(fresh.occupied, c.occupied);
  take(fresh.white_source, c.white_source);
  take(fresh.core_level, c.core_level);
  take(fresh.spread_mask, c.spread_mask);
  take(fresh.spread_reach, c.spread_reach);
  take(fresh.spread_reach_first, c.spread_reach_first);
  take(fresh.spread_reach_last, c.spread_reach_last);
  take(fresh.white_present, c.white_present);
  take(fresh.white_keep, c.white_keep);
  take(fresh.white_keep_first, c.white_keep_first);
  take(fresh.white_keep_last, c.white_keep_last);
  take(fresh.light, c.light);
  take(fresh.seed, c.seed);
  take(fresh.dot_class, c.dot_class);
  take(fresh.seed_chain, c.seed_chain);
  take(fresh.seed_far, c.seed_far);
  c = std::move(fresh);
}

// Moves a plane of the last build into the scratch unless the scratch holds
// a larger one: its size is kept, so growing it again costs no clearing.
void keep_plane(std::vector<std::uint8_t>& plane, std::vector<std::uint8_t>& kept) {
  if (plane.size() >= kept.size()) kept = std::move(plane);
  plane.clear();
}

}  // namespace

void use_choke_seed_chain(ChokeContext& c, std::uint32_t threads) {
  std::vector<std::int32_t>().swap(c.seed);
  c.seed_far.clear();
  assign_plane(c.seed_chain, choke_seed_chain_stride(c.width) * c.height, kSeedChainNone, threads);
}

std::int64_t choke_far_seed(const ChokeContext& c, std::uint64_t i) {
  const auto it = std::lower_bound(c.seed_far.begin(), c.seed_far.end(), i,
                                   [](const ChokeContext::FarSeed& f, std::uint64_t dot) { return f.dot < dot; });
  return it != c.seed_far.end() && it->dot == i ? it->seed : -1;
}

void set_choke_seed(ChokeContext& c, std::uint64_t i, std::int64_t s) {
  if (!c.seed_chain.empty()) {
    std::vector<std::int32_t> whole = choke_seed_plane(c);
    std::vector<std::uint8_t>().swap(c.seed_chain);
    c.seed_far.clear();
    c.seed = std::move(whole);
  }
  if (i < c.seed.size()) c.seed[i] = static_cast<std::int32_t>(s);
}

void set_choke_spread(ChokeContext& c, std::uint64_t i, bool set) {
  std::vector<std::uint8_t>& plane = c.dot_class.empty() ? c.spread_mask : c.dot_class;
  if (i >= plane.size()) return;
  if (c.dot_class.empty())
    plane[i] = set ? 255 : 0;
  else
    plane[i] = static_cast<std::uint8_t>(set ? plane[i] | kDotSpread : plane[i] & ~kDotSpread);
}

std::vector<std::uint8_t> choke_dot_plane(const ChokeContext& c, ChokeDotPlane which) {
  if (c.dot_class.empty()) {
    switch (which) {
      case ChokeDotPlane::occupied: return c.occupied;
      case ChokeDotPlane::white_source: return c.white_source;
      case ChokeDotPlane::white_present: return c.white_present;
      case ChokeDotPlane::light: return c.light;
      case ChokeDotPlane::core_level: return c.core_level;
      case ChokeDotPlane::spread_mask: return c.spread_mask;
    }
    return {};
  }
  // The light plane exists only with light protection.
  if (which == ChokeDotPlane::light && !c.light_protection) return {};
  std::vector<std::uint8_t> out(c.dot_class.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::uint8_t bits = c.dot_class[i];
    switch (which) {
      case ChokeDotPlane::occupied: out[i] = (bits & kDotOccupied) != 0 ? 255 : 0; break;
      case ChokeDotPlane::white_source: out[i] = (bits & kDotWhiteSource) != 0 ? 255 : 0; break;
      case ChokeDotPlane::white_present: out[i] = (bits & kDotWhitePresent) != 0 ? 255 : 0; break;
      case ChokeDotPlane::light: out[i] = (bits & kDotLight) != 0 ? 255 : 0; break;
      case ChokeDotPlane::core_level: out[i] = static_cast<std::uint8_t>(((bits >> kDotCoreShift) & 3u) * 85u); break;
      case ChokeDotPlane::spread_mask: out[i] = (bits & kDotSpread) != 0 ? 255 : 0; break;
    }
  }
  return out;
}

std::vector<std::int32_t> choke_seed_plane(const ChokeContext& c) {
  if (c.seed_chain.empty()) return c.seed;
  std::vector<std::int32_t> out(c.plane_size());
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x)
      out[std::size_t{y} * c.width + x] = static_cast<std::int32_t>(choke_chain_seed(c, x, y));
  return out;
}

void build_choke_offsets(ChokeContext& c) {
  c.offsets.clear();
  const std::uint32_t n = c.step_count();
  const std::int32_t cx = ray_extent(c.radius_px_x), cy = ray_extent(c.radius_px_y);
  for (std::uint32_t i = 1; i <= n && cx > 0 && cy > 0; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n);
    const std::int32_t g = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(cx * t)));
    const std::int32_t h = std::max<std::int32_t>(1, static_cast<std::int32_t>(std::lround(cy * t)));
    const std::int32_t cand[4][2] = {{-g, -h}, {g, -h}, {-g, h}, {g, h}};
    for (const auto& d : cand) {
      const bool seen = std::any_of(c.offsets.begin(), c.offsets.end(),
                                    [&](const ChokeOffset& o) { return o.dx == d[0] && o.dy == d[1]; });
      if (!seen)
        c.offsets.push_back({d[0], d[1], static_cast<std::int64_t>(d[1]) * c.width + d[0]});
    }
  }
  c.offset_min_dx = c.offset_max_dx = c.offset_min_dy = c.offset_max_dy = 0;
  if (!c.offsets.empty()) {
    c.offset_min_dx = c.offset_max_dx = c.offsets[0].dx;
    c.offset_min_dy = c.offset_max_dy = c.offsets[0].dy;
    for (const ChokeOffset& o : c.offsets) {
      c.offset_min_dx = std::min(c.offset_min_dx, o.dx);
      c.offset_max_dx = std::max(c.offset_max_dx, o.dx);
      c.offset_min_dy = std::min(c.offset_min_dy, o.dy);
      c.offset_max_dy = std::max(c.offset_max_dy, o.dy);
    }
  }
  auto interior = [](std::int32_t min_d, std::int32_t max_d, std::uint32_t size, std::int32_t& lo, std::int32_t& hi) {
    const std::int64_t n64 = size;
    lo = static_cast<std::int32_t>(std::clamp<std::int64_t>(-static_cast<std::int64_t>(min_d), 0, n64));
    hi = static_cast<std::int32_t>(std::max<std::int64_t>(lo, std::min<std::int64_t>(n64 - max_d, n64)));
  };
  interior(c.offset_min_dx, c.offset_max_dx, c.width, c.inner_x0, c.inner_x1);
  interior(c.offset_min_dy, c.offset_max_dy, c.height, c.inner_y0, c.inner_y1);
}

void mask_row_extents(const std::vector<std::uint8_t>& plane, std::uint32_t w, std::uint32_t h,
                      std::vector<std::int32_t>& first, std::vector<std::int32_t>& last, std::uint32_t threads) {
  first.assign(h, static_cast<std::int32_t>(w));
  last.assign(h, 0);
  if (w == 0 || h == 0 || plane.size() < static_cast<std::size_t>(w) * h) return;
  // Eight bytes at a time from either end: most rows of a strip are empty
  // or set only in their middle, and the whole plane is read.
  auto word = [](const std::uint8_t* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
  };
  parallel_for_row_blocks(h, threads, [&](std::uint32_t begin, std::uint32_t end, std::uint32_t) {
    for (std::uint32_t y = begin; y < end; ++y) {
      const std::uint8_t* row = plane.data() + static_cast<std::size_t>(y) * w;
      std::uint32_t a = 0;
      while (a + 8 <= w && word(row + a) == 0) a += 8;
      while (a < w && row[a] == 0) ++a;
      if (a == w) continue;
      std::uint32_t b = w;
      while (b >= a + 8 && word(row + b - 8) == 0) b -= 8;
      while (row[b - 1] == 0) --b;
      first[y] = static_cast<std::int32_t>(a);
      last[y] = static_cast<std::int32_t>(b);
    }
  });
}

void RipEngine::size_choke_build_scratch(ChokeBuildScratch& scratch, std::uint32_t source_width,
                                         std::uint32_t device_rows) const {
  const RipEngineConfig& cfg = config_;
  // An adaptive build clears its planes whole and keeps no spread reach.
  if (cfg.adaptive_white_choke == 1 || source_width == 0 || device_rows == 0) return;
  ChokeContext shape;
  shape.radius_in = cfg.choke_amount_px_at_300 > 0.0f ? cfg.choke_amount_px_at_300 / 300.0f : 0.0f;
  shape.radius_px_x = static_cast<float>(cfg.x_dpi) * shape.radius_in;
  shape.radius_px_y = static_cast<float>(cfg.y_dpi) * shape.radius_in;
  const std::size_t n = std::size_t{device_size(source_width, cfg.src_dpi, cfg.x_dpi)} * device_rows;
  // Fresh planes are advised before their first touch (the clearing below).
  auto size = [n](std::vector<std::uint8_t>& plane) {
    if (plane.size() >= n) return;
    if (plane.capacity() < n) {
      std::vector<std::uint8_t> fresh;
      fresh.reserve(n);
      advise_huge_pages(fresh.data(), n);
      plane = std::move(fresh);
    }
    plane.resize(n);
  };
  size(scratch.core_level);
  if (shape.radius_in > 0.0f && shape.step_count() > 0) size(scratch.spread_reach);
}

ChokeContext RipEngine::build_choke_context(const std::uint8_t* plane, std::uint32_t source_width, std::uint32_t rows,
                                            std::uint32_t first_row, std::uint32_t source_height,
                                            const std::uint8_t* white_source_mask, const std::uint8_t* white_plane,
                                            const std::uint8_t* light_mask) const {
  ChokeContext c;
  ChokeBuildScratch scratch;
  build_choke_context(c, scratch, plane, source_width, rows, first_row, source_height, white_source_mask, white_plane,
                      light_mask);
  return c;
}

void RipEngine::build_choke_context(ChokeContext& c, ChokeBuildScratch& scratch, const std::uint8_t* plane,
                                    std::uint32_t source_width, std::uint32_t rows, std::uint32_t first_row,
                                    std::uint32_t source_height, const std::uint8_t* white_source_mask,
                                    const std::uint8_t* white_plane, const std::uint8_t* light_mask) const {
  keep_plane(c.core_level, scratch.core_level);
  keep_plane(c.spread_reach, scratch.spread_reach);
  keep_plane(c.dot_class, scratch.dot_class);
  keep_plane(c.white_keep, scratch.white_keep);
  keep_plane(c.seed_chain, scratch.seed_chain);
  reset_keeping_storage(c);
  if (plane == nullptr || source_width == 0 || rows == 0 || source_height == 0) return;
  const RipEngineConfig& cfg = config_;
  c.width = device_size(source_width, cfg.src_dpi, cfg.x_dpi);
  const std::uint32_t total = device_size(source_height, cfg.src_dpi, cfg.y_dpi);
  const auto [y0, y1] = strip_device_rows(first_row, rows, source_height, cfg.src_dpi, cfg.y_dpi);
  c.height = y1 - y0;
  if (c.height == 0) return;

  c.radius_in = cfg.choke_amount_px_at_300 > 0.0f ? cfg.choke_amount_px_at_300 / 300.0f : 0.0f;
  c.radius_px_x = static_cast<float>(cfg.x_dpi) * c.radius_in;
  c.radius_px_y = static_cast<float>(cfg.y_dpi) * c.radius_in;
  build_choke_offsets(c);

  c.adaptive = cfg.adaptive_white_choke == 1 && white_plane != nullptr;
  if (c.adaptive) {
    c.min_width_dots = std::max<std::uint32_t>(1, static_cast<std::uint32_t>(cfg.min_width_dots));
    if (cfg.light_protection) {
      c.light_protection = true;
      c.lightness_threshold = std::clamp(cfg.lightness_threshold, 0.0f, 100.0f);
    }
  }

  const std::size_t n = static_cast<std::size_t>(c.width) * c.height;
  std::vector<std::uint32_t> cols(c.width);
  for (std::uint32_t x = 0; x < c.width; ++x) cols[x] = map_index(x, c.width, source_width);
  std::vector<std::uint32_t> src_rows(c.height);
  for (std::uint32_t y = 0; y < c.height; ++y) {
    const std::uint32_t r = std::clamp(map_index(y0 + y, total, source_height), first_row, first_row + rows - 1);
    src_rows[y] = r - first_row;
  }
  const std::uint32_t threads = rip_row_threads(c.height, c.width, cfg.performance);
  std::vector<std::uint64_t> counts(std::max<std::uint32_t>(1, std::min(threads, c.height)), 0);

  if (!c.adaptive) {
    // The production choke reads only the core levels (a white-source dot
    // counts as solid) and the spread reach. Every core level is written, so
    // the plane kept from the last build is reused as it is.
    c.core_level = std::move(scratch.core_level);
    c.core_level.resize(n);
    parallel_for_row_blocks(c.height, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
      for (std::uint32_t y = first; y < end; ++y) {
        std::uint8_t* out = c.core_level.data() + static_cast<std::size_t>(y) * c.width;
        // Device rows of one source row are equal.
        if (y > first && src_rows[y] == src_rows[y - 1]) {
          std::memcpy(out, out - c.width, c.width);
          continue;
        }
        const std::size_t row = static_cast<std::size_t>(src_rows[y]) * source_width;
        for (std::uint32_t x = 0; x < c.width; ++x) {
          const std::size_t s = row + cols[x];
          if (white_source_mask != nullptr && white_source_mask[s] != 0) {
            out[x] = 255;
            continue;
          }
          std::uint8_t level = core(plane[s]);
          if (white_plane != nullptr) level = std::max(level, core(white_plane[s]));
          out[x] = level;
        }
      }
    });
    if (c.radius_in <= 0.0f || c.offsets.empty()) return;
    c.spread_reach = std::move(scratch.spread_reach);
    build_spread_reach(c, c.spread_reach, plane, source_width, rows, first_row, y0, cfg, threads);
    mask_row_extents(c.spread_reach, c.width, c.height, c.spread_reach_first, c.spread_reach_last, threads);
    return;
  }

  // The classification of each dot in one byte, its spread mask starting as
  // the colour dots. white_keep and the seed chain are filled when the
  // analysis reaches them (build_adaptive_choke), nothing reading them
  // before: the planes of the last build come back whole, so each is filled
  // on the row threads rather than cleared on this one.
  // Every class byte is written below.
  c.dot_class = std::move(scratch.dot_class);
  c.white_keep = std::move(scratch.white_keep);
  c.seed_chain = std::move(scratch.seed_chain);
  std::vector<std::int32_t>().swap(c.seed);
  size_plane(c.dot_class, n, threads);

  // The class bits of source pixel s.
  auto classify = [&](std::size_t s) {
    const std::uint8_t b = plane[s];
    const bool f = white_source_mask != nullptr && white_source_mask[s] != 0;
    const std::uint8_t w = white_plane[s];
    const std::uint8_t level = f ? 255 : std::max(core(b), core(w));
    std::uint8_t bits = static_cast<std::uint8_t>((level / 85u) << kDotCoreShift);
    if (f || w != 0) bits |= kDotWhitePresent;
    if (c.light_protection) {
      const bool light = light_mask != nullptr ? light_mask[s] != 0 : (w != 0 && b <= 2);
      if (light) bits |= kDotLight;
    }
    if (b > 2) bits |= kDotOccupied | kDotSpread;
    if (f) bits |= kDotWhiteSource;
    return bits;
  };
  // With more device columns than source ones each source pixel of a row is
  // classified once and its bits copied to its dots.
  const bool by_source_pixel = c.width >= source_width;
  parallel_for_rows(c.height, threads, [&](std::uint32_t first, std::uint32_t end, std::uint32_t worker) {
    std::uint64_t count = 0, row_count = 0;
    std::vector<std::uint8_t> source_bits(by_source_pixel ? source_width : 0);
    for (std::uint32_t y = first; y < end; ++y) {
      const std::size_t row = static_cast<std::size_t>(src_rows[y]) * source_width;
      const std::size_t base = static_cast<std::size_t>(y) * c.width;
      // Device rows of one source row classify alike.
      if (y > first && src_rows[y] == src_rows[y - 1]) {
        std::memcpy(c.dot_class.data() + base, c.dot_class.data() + base - c.width, c.width);
        count += row_count;
        continue;
      }
      const std::uint64_t before = count;
      std::uint8_t* out = c.dot_class.data() + base;
      if (by_source_pixel) {
        for (std::uint32_t x = 0; x < source_width; ++x) source_bits[x] = classify(row + x);
        for (std::uint32_t x = 0; x < c.width; ++x) {
          const std::uint8_t bits = source_bits[cols[x]];
          out[x] = bits;
          // Colour that is not white-source.
          count += (bits & (kDotOccupied | kDotWhiteSource)) == kDotOccupied ? 1 : 0;
        }
      } else {
        for (std::uint32_t x = 0; x < c.width; ++x) {
          const std::uint8_t bits = classify(row + cols[x]);
          out[x] = bits;
          count += (bits & (kDotOccupied | kDotWhiteSource)) == kDotOccupied ? 1 : 0;
        }
      }
      row_count = count - before;
    }
    counts[worker] = count;
  });
  // Colour dots that are not white-source: the adaptive analysis sizes its
  // work by them.
  std::uint64_t colour_dots = 0;
  for (std::uint64_t k : counts) colour_dots += k;

  if (c.radius_in <= 0.0f) {
    use_choke_seed_chain(c);
    assign_plane(c.white_keep, n, std::uint8_t{0});
    for (std::size_t i = 0; i < n; ++i)
      if ((c.dot_class[i] & kDotWhitePresent) != 0) c.white_keep[i] = 255;
    mask_row_extents(c.white_keep, c.width, c.height, c.white_keep_first, c.white_keep_last);
    return;
  }
  build_adaptive_choke(c, colour_dots, cfg.x_dpi, cfg.y_dpi, threads);
}

}  // namespace qor
