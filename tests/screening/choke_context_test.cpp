#include "rip/screening/choke_context.h"
#include "rip/screening/plane_storage.h"
#include "rip/screening/resample.h"
#include "rip/screening/rip_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor {
namespace {

RipEngineConfig context_choke_config(float amount, std::uint32_t src = 300, std::uint32_t x = 720,
                                     std::uint32_t y = 1800) {
  RipEngineConfig c;
  c.src_dpi = src;
  c.x_dpi = x;
  c.y_dpi = y;
  c.white_choke_enabled = true;
  c.white_choke_strategy = 2;
  c.choke_amount_px_at_300 = amount;
  return c;
}

std::size_t count_set(const std::vector<std::uint8_t>& p) {
  return static_cast<std::size_t>(std::count_if(p.begin(), p.end(), [](std::uint8_t v) { return v != 0; }));
}

TEST(ChokeContext, RadiiOffsetsAndInterior) {
  const std::uint32_t sw = 40, sh = 30;
  const std::vector<std::uint8_t> plane(sw * sh, 0);
  RipEngine e(context_choke_config(2.0f));
  const ChokeContext c = e.build_choke_context(plane.data(), sw, sh, 0, sh, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.width, 96u);
  EXPECT_EQ(c.height, 180u);
  EXPECT_NEAR(c.radius_in, 0.00666667f, 1e-7f);
  EXPECT_FLOAT_EQ(c.radius_px_x, 4.8f);
  EXPECT_FLOAT_EQ(c.radius_px_y, 12.0f);
  EXPECT_EQ(c.step_count(), 12u);
  ASSERT_EQ(c.offsets.size(), 48u);
  const std::int32_t g[12] = {1, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
  for (std::int32_t h = 1; h <= 12; ++h) {
    const std::int32_t want[4][2] = {{-g[h - 1], -h}, {g[h - 1], -h}, {-g[h - 1], h}, {g[h - 1], h}};
    for (const auto& d : want) {
      const auto it = std::find_if(c.offsets.begin(), c.offsets.end(),
                                   [&](const ChokeOffset& o) { return o.dx == d[0] && o.dy == d[1]; });
      ASSERT_NE(it, c.offsets.end()) << d[0] << "," << d[1];
      EXPECT_EQ(it->index_delta, std::int64_t{d[1]} * c.width + d[0]);
    }
  }
  EXPECT_EQ(c.offset_min_dx, -4);
  EXPECT_EQ(c.offset_max_dy, 12);
  EXPECT_EQ(c.inner_x0, 4);
  EXPECT_EQ(c.inner_x1, 96 - 4);
  EXPECT_EQ(c.inner_y0, 12);
  EXPECT_EQ(c.inner_y1, 180 - 12);

  // Below one dot on either axis there is nothing to spread.
  RipEngine thin(context_choke_config(0.3f, 300, 720, 720));
  const ChokeContext t = thin.build_choke_context(plane.data(), sw, sh, 0, sh, nullptr, nullptr, nullptr);
  EXPECT_EQ(t.step_count(), 0u);
  EXPECT_TRUE(t.offsets.empty());
  EXPECT_EQ(t.inner_x0, 0);
  EXPECT_EQ(t.inner_x1, static_cast<std::int32_t>(t.width));
  EXPECT_EQ(t.inner_y1, static_cast<std::int32_t>(t.height));
}

TEST(ChokeContext, CoreLevelsAndZeroAmountPlanes) {
  const std::uint32_t sw = 6, sh = 1;
  const std::vector<std::uint8_t> plane = {252, 253, 254, 255, 2, 3};
  const std::vector<std::uint8_t> white_source = {0, 0, 0, 0, 255, 0};
  RipEngine e(context_choke_config(0.0f, 300, 300, 300));
  const ChokeContext c = e.build_choke_context(plane.data(), sw, sh, 0, sh, white_source.data(), nullptr, nullptr);
  EXPECT_EQ(c.core_level, (std::vector<std::uint8_t>{0, 85, 170, 255, 255, 0}));
  // The production choke reads the white source through the core levels;
  // the planes only the adaptive mode reads stay uncomputed.
  EXPECT_TRUE(c.occupied.empty() && c.white_source.empty() && c.spread_mask.empty());
  EXPECT_TRUE(c.spread_reach.empty());
  EXPECT_TRUE(c.white_present.empty() && c.white_keep.empty() && c.seed.empty() && c.light.empty());
  EXPECT_FALSE(c.adaptive);

  // The adaptive mode needs a white plane; at radius 0 the white is kept as is.
  RipEngineConfig ac = context_choke_config(0.0f, 300, 300, 300);
  ac.adaptive_white_choke = 1;
  ac.min_width_dots = 0;
  ac.lightness_threshold = 140.0f;
  RipEngine a(ac);
  EXPECT_FALSE(a.build_choke_context(plane.data(), sw, sh, 0, sh, nullptr, nullptr, nullptr).adaptive);
  const std::vector<std::uint8_t> white = {0, 9, 0, 0, 0, 0};
  const ChokeContext k = a.build_choke_context(plane.data(), sw, sh, 0, sh, white_source.data(), white.data(), nullptr);
  EXPECT_TRUE(k.adaptive);
  EXPECT_EQ(k.min_width_dots, 1u);
  EXPECT_FLOAT_EQ(k.lightness_threshold, 100.0f);
  EXPECT_EQ(choke_dot_plane(k, ChokeDotPlane::white_present), (std::vector<std::uint8_t>{0, 255, 0, 0, 255, 0}));
  EXPECT_EQ(k.white_keep, choke_dot_plane(k, ChokeDotPlane::white_present));
  EXPECT_EQ(k.white_keep_first, (std::vector<std::int32_t>{1}));
  EXPECT_EQ(k.white_keep_last, (std::vector<std::int32_t>{5}));
  // White only under occupied colour here.
  EXPECT_EQ(choke_dot_plane(k, ChokeDotPlane::light), (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(choke_seed_plane(k), std::vector<std::int32_t>(6, -1));
}

TEST(ChokeContext, StripsTileTheImageRowsAndClampAtItsEnd) {
  RipEngine e(context_choke_config(2.0f));
  const std::uint32_t sw = 20, sh = 37;
  std::mt19937 rng(7);
  std::vector<std::uint8_t> plane(sw * sh);
  for (auto& v : plane) v = static_cast<std::uint8_t>(rng() % 4 == 0 ? 255 : 0);
  const ChokeContext whole = e.build_choke_context(plane.data(), sw, sh, 0, sh, nullptr, nullptr, nullptr);
  std::vector<std::uint8_t> joined;
  for (std::uint32_t r0 = 0; r0 < sh; r0 += 5) {
    const std::uint32_t n = std::min(5u, sh - r0);
    const ChokeContext part =
        e.build_choke_context(plane.data() + r0 * sw, sw, n, r0, sh, nullptr, nullptr, nullptr);
    ASSERT_EQ(part.core_level.size(), std::size_t{part.width} * part.height);
    joined.insert(joined.end(), part.core_level.begin(), part.core_level.end());
  }
  EXPECT_EQ(joined, whole.core_level);  // no device row lost or doubled

  // Source rows past the image's end add no device rows.
  const std::vector<std::uint8_t> tall(sw * 10, 255);
  const ChokeContext tail = e.build_choke_context(tall.data(), sw, 10, 32, sh, nullptr, nullptr, nullptr);
  EXPECT_EQ(tail.height, whole.height - 192u);  // device rows of source rows 32..36 only
  EXPECT_EQ(e.build_choke_context(tall.data(), sw, 10, sh, sh, nullptr, nullptr, nullptr).height, 0u);
  EXPECT_EQ(e.build_choke_context(nullptr, sw, 10, 0, sh, nullptr, nullptr, nullptr).width, 0u);
}

TEST(ChokeContext, SpreadReachAroundOneSourcePixel) {
  // 300 -> 600 x 1800 dpi: a source pixel is 2 x 6 dots; amount 0.5 spreads
  // one column and three rows along the diagonals.
  RipEngine e(context_choke_config(0.5f, 300, 600, 1800));
  const std::uint32_t sw = 8, sh = 6;
  std::vector<std::uint8_t> plane(sw * sh, 0);
  plane[3 * sw + 4] = 40;
  const ChokeContext c = e.build_choke_context(plane.data(), sw, sh, 0, sh, nullptr, nullptr, nullptr);
  ASSERT_EQ(c.spread_reach.size(), std::size_t{c.width} * c.height);
  EXPECT_EQ(count_set(c.spread_reach), 4u * 12u);
  for (std::uint32_t y = 0; y < c.height; ++y) {
    const bool inside = y >= 18 - 3 && y < 24 + 3;
    EXPECT_EQ(c.spread_reach_first[y], inside ? 7 : static_cast<std::int32_t>(c.width)) << y;
    EXPECT_EQ(c.spread_reach_last[y], inside ? 11 : 0) << y;
  }
}

// The spread reach as a whole plane: the box-filtered occupancy of every
// device row of the strip, then each set dot spread along every offset.
std::vector<std::uint8_t> plain_spread_reach(const ChokeContext& c, const std::vector<std::uint8_t>& plane,
                                             std::uint32_t sw, std::uint32_t rows, std::uint32_t first_row,
                                             std::uint32_t sheet_rows, const RipEngineConfig& cfg) {
  std::uint32_t levels[256];
  for (std::uint32_t v = 0; v < 256; ++v) levels[v] = v * 256u;
  const std::uint32_t w = c.width, h = c.height;
  const FixedRowResampler xr(build_x_span_table_fixed(sw, w, cfg.src_dpi, cfg.x_dpi));
  std::vector<std::uint32_t> horizontal(std::size_t{rows} * w);
  for (std::uint32_t r = 0; r < rows; ++r) xr.resample(plane.data() + std::size_t{r} * sw, levels, &horizontal[r * w]);
  const auto [y0, y1] = strip_device_rows(first_row, rows, sheet_rows, cfg.src_dpi, cfg.y_dpi);
  EXPECT_EQ(y1 - y0, h);
  const std::vector<FixedSpan> ys = build_y_span_table_fixed(rows, h, y0, cfg.src_dpi, cfg.y_dpi, first_row);
  std::vector<std::uint8_t> occupancy(std::size_t{w} * h);
  std::vector<std::uint64_t> acc(w);
  std::vector<std::uint32_t> row(w);
  for (std::uint32_t y = 0; y < h; ++y) {
    vertical_box_row_fixed(horizontal.data(), w, ys[y], acc.data(), row.data());
    for (std::uint32_t x = 0; x < w; ++x) occupancy[std::size_t{y} * w + x] = row[x] != 0 ? 255 : 0;
  }
  std::vector<std::uint8_t> reach = occupancy;
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x)
      for (const ChokeOffset& o : c.offsets) {
        const std::int64_t yy = y + o.dy, xx = x + o.dx;
        if (yy >= 0 && yy < h && xx >= 0 && xx < w && occupancy[yy * w + xx] != 0) reach[y * w + x] = 255;
      }
  return reach;
}

TEST(ChokeContext, SpreadReachEqualsTheWholePlaneDilation) {
  // Sparse specks, faint values that round away, a solid block and empty
  // rows; a strip inside the sheet, built on one and on several row threads.
  const std::uint32_t sw = 30, sheet_rows = 40, first_row = 7, rows = 19;
  std::mt19937 rng(17);
  std::vector<std::uint8_t> sheet(std::size_t{sw} * sheet_rows, 0);
  for (std::uint32_t y = 0; y < sheet_rows; ++y)
    for (std::uint32_t x = 0; x < sw; ++x) {
      const std::uint32_t r = rng() % 40;
      std::uint8_t v = r == 0 ? 255 : r == 1 ? 1 : 0;
      if (x >= 20 && x < 26 && y >= 15 && y < 18) v = 200;
      if (y >= 10 && y < 13) v = 0;
      sheet[std::size_t{y} * sw + x] = v;
    }
  const std::vector<std::uint8_t> strip(sheet.begin() + first_row * sw, sheet.begin() + (first_row + rows) * sw);
  for (const float amount : {0.5f, 2.0f}) {
    for (const std::uint32_t threads : {1u, 3u, 8u}) {
      RipEngineConfig cfg = context_choke_config(amount, 300, 600, 1800);
      cfg.performance.mode = ParallelMode::manual;
      cfg.performance.parallel_rows = TriState::enabled;
      cfg.performance.row_threads = threads;
      const ChokeContext c =
          RipEngine(cfg).build_choke_context(strip.data(), sw, rows, first_row, sheet_rows, nullptr, nullptr, nullptr);
      SCOPED_TRACE(testing::Message() << "amount " << amount << " threads " << threads);
      ASSERT_FALSE(c.offsets.empty());
      EXPECT_EQ(c.spread_reach, plain_spread_reach(c, strip, sw, rows, first_row, sheet_rows, cfg));
    }
  }
}

TEST(ChokeContext, RowThreadsDoNotChangeTheContext) {
  const std::uint32_t sw = 64, sh = 48;
  std::mt19937 rng(3);
  std::vector<std::uint8_t> plane(sw * sh), ws(sw * sh);
  for (std::size_t i = 0; i < plane.size(); ++i) {
    plane[i] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 250 + rng() % 6 : rng() % 4);
    ws[i] = rng() % 9 == 0 ? 255 : 0;
  }
  auto build = [&](std::uint32_t threads) {
    RipEngineConfig cfg = context_choke_config(2.0f);
    cfg.performance.mode = ParallelMode::manual;
    cfg.performance.parallel_rows = TriState::enabled;
    cfg.performance.row_threads = threads;
    return RipEngine(cfg).build_choke_context(plane.data(), sw, sh, 0, sh, ws.data(), nullptr, nullptr);
  };
  const ChokeContext one = build(1), four = build(4);
  EXPECT_EQ(one.core_level, four.core_level);
  EXPECT_EQ(one.white_source, four.white_source);
  EXPECT_EQ(one.spread_reach, four.spread_reach);
  EXPECT_EQ(one.spread_reach_first, four.spread_reach_first);
}

void expect_same_context(const ChokeContext& a, const ChokeContext& b) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.radius_in, b.radius_in);
  EXPECT_EQ(a.adaptive, b.adaptive);
  EXPECT_EQ(a.min_width_dots, b.min_width_dots);
  EXPECT_EQ(a.light_protection, b.light_protection);
  EXPECT_EQ(a.offsets.size(), b.offsets.size());
  EXPECT_EQ(a.inner_x1, b.inner_x1);
  EXPECT_EQ(a.inner_y1, b.inner_y1);
  EXPECT_EQ(a.occupied, b.occupied);
  EXPECT_EQ(a.white_source, b.white_source);
  EXPECT_EQ(a.core_level, b.core_level);
  EXPECT_EQ(a.spread_mask, b.spread_mask);
  EXPECT_EQ(a.spread_reach, b.spread_reach);
  EXPECT_EQ(a.spread_reach_first, b.spread_reach_first);
  EXPECT_EQ(a.spread_reach_last, b.spread_reach_last);
  EXPECT_EQ(a.white_present, b.white_present);
  EXPECT_EQ(a.white_keep, b.white_keep);
  EXPECT_EQ(a.white_keep_first, b.white_keep_first);
  EXPECT_EQ(a.white_keep_last, b.white_keep_last);
  EXPECT_EQ(a.light, b.light);
  EXPECT_EQ(a.seed, b.seed);
  EXPECT_EQ(a.dot_class, b.dot_class);
  EXPECT_EQ(a.seed_chain, b.seed_chain);
  EXPECT_EQ(a.seed_far, b.seed_far);
}

// A run builds each strip's context into the last one's storage: nothing of
// an earlier, larger or other-mode build may show through.
TEST(ChokeContext, RebuildIntoAUsedContextEqualsAFreshBuild) {
  const std::uint32_t sw = 30, sh = 40;
  std::mt19937 rng(11);
  std::vector<std::uint8_t> plane(sw * sh), ws(sw * sh), white(sw * sh), light(sw * sh);
  for (std::size_t i = 0; i < plane.size(); ++i) {
    plane[i] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 250 + rng() % 6 : rng() % 4);
    ws[i] = rng() % 7 == 0 ? 255 : 0;
    white[i] = rng() % 2 == 0 ? 200 : 0;
    light[i] = rng() % 5 == 0 ? 255 : 0;
  }
  RipEngineConfig adaptive_cfg = context_choke_config(0.0f);
  adaptive_cfg.adaptive_white_choke = 1;
  adaptive_cfg.light_protection = true;
  const RipEngine production(context_choke_config(2.0f)), adaptive(adaptive_cfg),
      small(context_choke_config(0.3f, 300, 720, 720));
  struct Build {
    const RipEngine* engine;
    std::uint32_t first_row, rows;
  };
  const Build builds[] = {{&production, 0, sh}, {&adaptive, 5, 12}, {&small, 0, sh}, {&production, 30, 10},
                          {&adaptive, 0, sh}, {&production, 2, 3}};
  ChokeContext reused;
  ChokeBuildScratch scratch;
  for (const Build& b : builds) {
    const std::size_t at = std::size_t{b.first_row} * sw;
    b.engine->build_choke_context(reused, scratch, plane.data() + at, sw, b.rows, b.first_row, sh, ws.data() + at,
                                  white.data() + at, light.data() + at);
    const ChokeContext fresh = b.engine->build_choke_context(plane.data() + at, sw, b.rows, b.first_row, sh,
                                                             ws.data() + at, white.data() + at, light.data() + at);
    SCOPED_TRACE(testing::Message() << "rows " << b.first_row << "+" << b.rows);
    expect_same_context(reused, fresh);
  }
  production.build_choke_context(reused, scratch, nullptr, sw, 4, 0, sh, nullptr, nullptr, nullptr);
  expect_same_context(reused, ChokeContext{});
}

// The adaptive strips of a run, built one after another into one context
// and scratch (the class bytes, the kept white and the seed chain of each
// strip filled over the last one's on the row threads), on one row thread
// and on several: every build equals a fresh one on one thread. The planes
// span several fill chunks; a shorter strip between two tall ones reuses
// the larger storage.
TEST(ChokeContext, AdaptiveStripsRebuiltOnRowThreadsEqualFreshOneThreadBuilds) {
  const std::uint32_t sw = 300, sh = 160;
  std::mt19937 rng(17);
  std::vector<std::uint8_t> plane(sw * sh, 0), white(sw * sh, 0), ws(sw * sh, 0);
  // Blocks of colour over white, thin white bars, white-source patches and
  // grain, so each step of the analysis has work.
  for (std::uint32_t y = 0; y < sh; ++y)
    for (std::uint32_t x = 0; x < sw; ++x) {
      const std::size_t i = std::size_t{y} * sw + x;
      const bool block = (x / 37 + y / 23) % 3 == 0, bar = x % 29 == 0 || y % 31 == 0;
      if (block || bar) white[i] = 255;
      if (block || rng() % 11 == 0) plane[i] = static_cast<std::uint8_t>(3 + rng() % 253);
      if (x / 50 == 4 && y / 40 == 1) ws[i] = white[i] = 255;
    }
  auto engine = [](std::uint32_t threads) {
    RipEngineConfig cfg = context_choke_config(2.0f);
    cfg.adaptive_white_choke = 1;
    cfg.performance.mode = ParallelMode::manual;
    cfg.performance.parallel_rows = TriState::enabled;
    cfg.performance.row_threads = threads;
    return std::make_unique<RipEngine>(cfg);
  };
  const auto one = engine(1);
  const std::pair<std::uint32_t, std::uint32_t> strips[] = {{0, sh}, {40, 50}, {0, sh}, {100, 60}};
  // The fresh one-thread build of each strip, made once for both thread counts.
  std::map<std::pair<std::uint32_t, std::uint32_t>, ChokeContext> fresh_builds;
  for (const auto& strip : strips) {
    const std::size_t at = std::size_t{strip.first} * sw;
    if (fresh_builds.count(strip) == 0)
      fresh_builds.emplace(strip, one->build_choke_context(plane.data() + at, sw, strip.second, strip.first, sh,
                                                           ws.data() + at, white.data() + at, nullptr));
  }
#if defined(__SANITIZE_THREAD__)
  // The thread sanitizer looks for races, which the rebuild on one row thread
  // cannot have; every other build runs it too.
  const std::uint32_t thread_counts[] = {4u};
#else
  const std::uint32_t thread_counts[] = {1u, 4u};
#endif
  for (const std::uint32_t threads : thread_counts) {
    const auto e = engine(threads);
    ChokeContext reused;
    ChokeBuildScratch scratch;
    for (const auto& [first_row, rows] : strips) {
      const std::size_t at = std::size_t{first_row} * sw;
      e->build_choke_context(reused, scratch, plane.data() + at, sw, rows, first_row, sh, ws.data() + at,
                             white.data() + at, nullptr);
      const ChokeContext& fresh = fresh_builds.at({first_row, rows});
      SCOPED_TRACE(testing::Message() << "threads " << threads << " rows " << first_row << "+" << rows);
      if (rows == sh) {
        EXPECT_GT(fresh.plane_size(), std::size_t{2} << 18);
      }
      EXPECT_GT(count_set(choke_dot_plane(fresh, ChokeDotPlane::spread_mask)),
                count_set(choke_dot_plane(fresh, ChokeDotPlane::occupied)));
      expect_same_context(reused, fresh);
    }
  }
}

// A plane filled over kept storage on row threads: cut to its size, every
// element the value, whatever the storage held before.
TEST(ChokeContext, PlaneFilledOnRowThreadsOverKeptStorage) {
  const std::size_t chunk = std::size_t{256} << 10;
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, chunk - 1, chunk, 3 * chunk + 17}) {
    for (const std::size_t kept : {n, n + 5, 4 * chunk}) {
      if (kept < n) continue;
      std::vector<std::uint8_t> plane(kept, 0x5a);
      assign_plane(plane, n, std::uint8_t{0x11}, 4);
      SCOPED_TRACE(testing::Message() << "n " << n << " kept " << kept);
      EXPECT_EQ(plane.size(), n);
      EXPECT_EQ(count_set(plane), n);
      EXPECT_EQ(std::count(plane.begin(), plane.end(), std::uint8_t{0x11}), static_cast<std::ptrdiff_t>(n));
    }
  }
}

// The first strip of a run is mostly short: a scratch sized for the tallest
// strip beforehand lends its planes to every build, so no later build grows
// (and clears) them, and each build still equals a fresh one.
TEST(ChokeContext, ScratchSizedForTheTallestStripIsNeverGrown) {
  const std::uint32_t sw = 30, sh = 40;
  std::mt19937 rng(5);
  std::vector<std::uint8_t> plane(sw * sh), ws(sw * sh);
  for (std::size_t i = 0; i < plane.size(); ++i) {
    plane[i] = static_cast<std::uint8_t>(rng() % 3 == 0 ? 250 + rng() % 6 : rng() % 4);
    ws[i] = rng() % 7 == 0 ? 255 : 0;
  }
  const RipEngine production(context_choke_config(2.0f));
  const std::uint32_t tallest = device_size(sh, 300, 1800);
  ChokeBuildScratch scratch;
  production.size_choke_build_scratch(scratch, sw, tallest);
  ASSERT_EQ(scratch.core_level.size(), std::size_t{device_size(sw, 300, 720)} * tallest);
  ASSERT_EQ(scratch.spread_reach.size(), scratch.core_level.size());
  const std::uint8_t* core = scratch.core_level.data();
  const std::uint8_t* reach = scratch.spread_reach.data();
  ChokeContext reused;
  const std::pair<std::uint32_t, std::uint32_t> builds[] = {{36, 4}, {0, sh}, {10, 20}, {0, sh}};
  for (const auto& [first_row, rows] : builds) {
    const std::size_t at = std::size_t{first_row} * sw;
    production.build_choke_context(reused, scratch, plane.data() + at, sw, rows, first_row, sh, ws.data() + at,
                                   nullptr, nullptr);
    SCOPED_TRACE(testing::Message() << "rows " << first_row << "+" << rows);
    expect_same_context(reused, production.build_choke_context(plane.data() + at, sw, rows, first_row, sh,
                                                               ws.data() + at, nullptr, nullptr));
    EXPECT_EQ(reused.core_level.data(), core);
    EXPECT_EQ(reused.spread_reach.data(), reach);
  }

  // An adaptive build clears its planes whole and keeps no reach: nothing is sized.
  RipEngineConfig adaptive_cfg = context_choke_config(2.0f);
  adaptive_cfg.adaptive_white_choke = 1;
  ChokeBuildScratch untouched;
  RipEngine(adaptive_cfg).size_choke_build_scratch(untouched, sw, tallest);
  EXPECT_TRUE(untouched.core_level.empty());
  EXPECT_TRUE(untouched.spread_reach.empty());
}

TEST(ChokeContext, MaskRowExtents) {
  const std::vector<std::uint8_t> p = {0, 0, 0, 0,  //
                                       0, 9, 0, 9,  //
                                       9, 0, 0, 0};
  std::vector<std::int32_t> first, last;
  mask_row_extents(p, 4, 3, first, last);
  EXPECT_EQ(first, (std::vector<std::int32_t>{4, 1, 0}));
  EXPECT_EQ(last, (std::vector<std::int32_t>{0, 4, 1}));
  mask_row_extents(p, 4, 4, first, last);  // plane too small: every row empty
  EXPECT_EQ(first, std::vector<std::int32_t>(4, 4));

  // Rows longer than the eight-byte steps, set at and around their ends,
  // split between threads: the same as a byte-by-byte scan.
  const std::uint32_t w = 37, h = 40;
  std::vector<std::uint8_t> wide(std::size_t{w} * h, 0);
  for (std::uint32_t y = 1; y < h; ++y) {
    wide[std::size_t{y} * w + (y * 7) % w] = 1;
    if (y % 3 == 0) wide[std::size_t{y} * w + (y * 11 + 5) % w] = 200;
  }
  wide[std::size_t{5} * w] = wide[std::size_t{5} * w + w - 1] = 9;
  std::vector<std::int32_t> want_first(h, w), want_last(h, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      if (wide[std::size_t{y} * w + x] != 0) {
        want_first[y] = std::min<std::int32_t>(want_first[y], static_cast<std::int32_t>(x));
        want_last[y] = static_cast<std::int32_t>(x + 1);
      }
  for (const std::uint32_t threads : {1u, 3u}) {
    mask_row_extents(wide, w, h, first, last, threads);
    EXPECT_EQ(first, want_first) << threads;
    EXPECT_EQ(last, want_last) << threads;
  }
}

}  // namespace
}  // namespace qor
