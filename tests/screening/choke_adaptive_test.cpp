// The adaptive step of the choke context: which white survives and where the
// colour is spread, on scenes drawn straight in device dots (720 dpi source
// columns map one to one; a source row is 2.5 device rows at 1800 dpi).
#include "rip/screening/choke_adaptive.h"
#include "rip/screening/choke_context.h"
#include "rip/screening/choke_morphology.h"
#include "rip/screening/rip_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <tuple>
#include <vector>

namespace qor {
namespace {

struct Scene {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> colour, white, white_source, light;
  Scene(std::uint32_t width, std::uint32_t height)
      : w(width), h(height), colour(w * h, 0), white(w * h, 0), white_source(w * h, 0), light(w * h, 0) {}
  void fill(std::vector<std::uint8_t>& p, std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) p[y * w + x] = 255;
  }
  // Colour with white under it.
  void item(std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
    fill(colour, x0, x1, y0, y1);
    fill(white, x0, x1, y0, y1);
  }
};

struct Options {
  float amount = 2.0f;
  std::uint32_t min_width = 3;
  bool light_protection = false;
  std::uint32_t threads = 0;  // 0: the engine's own choice
};

// One engine per set of options: an engine loads and checks its screening
// masks when it is made, and the sweeps below build hundreds of contexts.
const RipEngine& engine_for(const Options& o) {
  static std::map<std::tuple<float, std::uint32_t, bool, std::uint32_t>, std::unique_ptr<RipEngine>> engines;
  std::unique_ptr<RipEngine>& engine = engines[{o.amount, o.min_width, o.light_protection, o.threads}];
  if (engine) return *engine;
  RipEngineConfig cfg;
  cfg.src_dpi = 720;
  cfg.x_dpi = 720;
  cfg.y_dpi = 1800;
  cfg.white_choke_enabled = true;
  cfg.white_choke_strategy = 2;
  cfg.choke_amount_px_at_300 = o.amount;
  cfg.adaptive_white_choke = 1;
  cfg.min_width_dots = static_cast<std::int32_t>(o.min_width);
  cfg.light_protection = o.light_protection;
  if (o.threads > 0) {
    cfg.performance.mode = ParallelMode::manual;
    cfg.performance.parallel_rows = TriState::enabled;
    cfg.performance.row_threads = o.threads;
  }
  engine = std::make_unique<RipEngine>(cfg);
  return *engine;
}

ChokeContext build(const Scene& s, const Options& o = {}) {
  return engine_for(o).build_choke_context(s.colour.data(), s.w, s.h, 0, s.h, s.white_source.data(), s.white.data(),
                                           o.light_protection ? s.light.data() : nullptr);
}

std::size_t at(const ChokeContext& c, std::uint32_t x, std::uint32_t y) { return std::size_t{y} * c.width + x; }

bool is_edge_colour_dot(const ChokeContext& c, std::int64_t i) {
  const std::int64_t x = i % c.width, y = i / c.width;
  if (!choke_occupied(c, static_cast<std::size_t>(i))) return false;
  for (std::int64_t dy = -1; dy <= 1; ++dy)
    for (std::int64_t dx = -1; dx <= 1; ++dx) {
      const std::int64_t xx = x + dx, yy = y + dy;
      if (xx < 0 || yy < 0 || xx >= c.width || yy >= c.height) continue;
      const std::size_t q = static_cast<std::size_t>(yy * c.width + xx);
      if (!choke_occupied(c, q) && !choke_white_source(c, q)) return true;
    }
  return false;
}

// The spread's start: every occupied dot spread, every colour dot on the
// edge of the occupied area its own seed, no halo yet.
void mark_seeds(ChokeContext& c) {
  for (std::size_t i = 0; i < c.plane_size(); ++i) set_choke_spread(c, i, choke_occupied(c, i));
  for (std::size_t i = 0; i < c.plane_size(); ++i)
    set_choke_seed(c, i,
                   is_edge_colour_dot(c, static_cast<std::int64_t>(i)) && !choke_white_source(c, i)
                       ? static_cast<std::int64_t>(i)
                       : -1);
}

// A context as built, copied member by member (the type allows moves only,
// so that the engine never copies one by mistake): the cases below start
// several spreads from one build instead of building it again for each.
ChokeContext copy_of(const ChokeContext& c) {
  // A member added to the context must be copied here too.
  static_assert(sizeof(ChokeContext) == 480);
  ChokeContext d;
  d.width = c.width;
  d.height = c.height;
  d.radius_in = c.radius_in;
  d.radius_px_x = c.radius_px_x;
  d.radius_px_y = c.radius_px_y;
  d.adaptive = c.adaptive;
  d.min_width_dots = c.min_width_dots;
  d.light_protection = c.light_protection;
  d.lightness_threshold = c.lightness_threshold;
  d.offset_min_dx = c.offset_min_dx;
  d.offset_max_dx = c.offset_max_dx;
  d.offset_min_dy = c.offset_min_dy;
  d.offset_max_dy = c.offset_max_dy;
  d.inner_x0 = c.inner_x0;
  d.inner_x1 = c.inner_x1;
  d.inner_y0 = c.inner_y0;
  d.inner_y1 = c.inner_y1;
  d.offsets = c.offsets;
  d.occupied = c.occupied;
  d.white_source = c.white_source;
  d.core_level = c.core_level;
  d.spread_mask = c.spread_mask;
  d.spread_reach = c.spread_reach;
  d.spread_reach_first = c.spread_reach_first;
  d.spread_reach_last = c.spread_reach_last;
  d.white_present = c.white_present;
  d.white_keep = c.white_keep;
  d.white_keep_first = c.white_keep_first;
  d.white_keep_last = c.white_keep_last;
  d.light = c.light;
  d.seed = c.seed;
  d.dot_class = c.dot_class;
  d.seed_chain = c.seed_chain;
  d.seed_far = c.seed_far;
  return d;
}

std::uint64_t fnv1a(std::uint64_t h, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The kept white, the spread and the seeds of a context, hashed.
std::uint64_t context_hash(const ChokeContext& c) {
  std::uint64_t h = 14695981039346656037ull;
  h = fnv1a(h, c.white_keep.data(), c.white_keep.size());
  const std::vector<std::uint8_t> spread = choke_dot_plane(c, ChokeDotPlane::spread_mask);
  h = fnv1a(h, spread.data(), spread.size());
  const std::vector<std::int32_t> seeds = choke_seed_plane(c);
  return fnv1a(h, seeds.data(), seeds.size() * sizeof(std::int32_t));
}

TEST(ChokeAdaptive, ThinTestWindows) {
  const WhiteRunWindows one = white_run_windows(720, 1800, 1);
  EXPECT_EQ(one.x, 3u);
  EXPECT_EQ(one.y, 6u);
  const WhiteRunWindows three = white_run_windows(720, 1800, 3);
  EXPECT_EQ(three.x, 8u);
  EXPECT_EQ(three.y, 18u);
  EXPECT_EQ(white_run_windows(0, 0, 1).x, 1u);

  Scene s(12, 4);
  s.fill(s.white, 2, 9, 0, 4);  // 7 wide, 10 device rows
  const ChokeContext c = build(s);
  EXPECT_EQ(white_run_length(c, 5, 3, false, 20), 7u);
  EXPECT_EQ(white_run_length(c, 5, 3, false, 3), 4u);  // stops once past the limit
  EXPECT_EQ(white_run_length(c, 2, 0, true, 30), 10u);
  EXPECT_EQ(white_run_length(c, 0, 0, false, 5), 1u);  // the dot itself only
}

TEST(ChokeAdaptive, ThinLineKeepsItsWhiteAndSpreadsItsColour) {
  Scene s(40, 40);  // 40 x 100 dots
  s.item(15, 20, 10, 30);  // 5 dots wide, device rows 25..75
  const ChokeContext c = build(s);
  ASSERT_TRUE(c.adaptive);
  ASSERT_EQ(c.white_keep.size(), c.plane_size());
  EXPECT_EQ(c.white_keep, choke_dot_plane(c, ChokeDotPlane::white_present));
  const std::uint32_t mid = 50;
  // 4 columns reach within the radius (5 / 720 in is past it), 12 rows.
  for (std::uint32_t x = 11; x < 15; ++x) EXPECT_TRUE(choke_spread(c, at(c, x, mid))) << x;
  for (std::uint32_t x = 20; x < 24; ++x) EXPECT_TRUE(choke_spread(c, at(c, x, mid))) << x;
  EXPECT_FALSE(choke_spread(c, at(c, 10, mid)));
  EXPECT_FALSE(choke_spread(c, at(c, 24, mid)));
  EXPECT_TRUE(choke_spread(c, at(c, 17, 25 - 12)));
  EXPECT_FALSE(choke_spread(c, at(c, 17, 25 - 13)));
  EXPECT_TRUE(choke_spread(c, at(c, 17, 75 + 11)));
  EXPECT_FALSE(choke_spread(c, at(c, 17, 75 + 12)));
  std::size_t halo = 0;
  for (std::size_t i = 0; i < c.plane_size(); ++i) {
    if (!choke_spread(c, i) || choke_occupied(c, i)) continue;
    ++halo;
    ASSERT_GE(choke_seed(c, i), 0) << i;
    EXPECT_TRUE(is_edge_colour_dot(c, choke_seed(c, i))) << i;
  }
  EXPECT_GT(halo, 2u * 4u * 50u);
  EXPECT_EQ(c.white_keep_first[mid], 15);
  EXPECT_EQ(c.white_keep_last[mid], 20);
  EXPECT_EQ(c.white_keep_first[0], 40);
}

// At a fine feed resolution a halo dot can lie more than a hundred rows from
// its seed: the chain codes reach it all the same.
TEST(ChokeAdaptive, SeedsHundredsOfRowsAwayAreReadThroughTheChain) {
  Scene s(12, 30);  // 12 x 1000 dots at 720 x 24000 dpi
  s.item(5, 7, 12, 14);  // a thin line, device rows 400..466
  RipEngineConfig cfg;
  cfg.src_dpi = 720;
  cfg.x_dpi = 720;
  cfg.y_dpi = 24000;
  cfg.white_choke_enabled = true;
  cfg.white_choke_strategy = 2;
  cfg.choke_amount_px_at_300 = 2.5f;  // 200 rows
  cfg.adaptive_white_choke = 1;
  cfg.min_width_dots = 3;
  const ChokeContext c =
      RipEngine(cfg).build_choke_context(s.colour.data(), s.w, s.h, 0, s.h, nullptr, s.white.data(), nullptr);
  ASSERT_TRUE(c.adaptive);
  ASSERT_EQ(c.seed_chain.size(), choke_seed_chain_stride(c.width) * c.height);
  EXPECT_TRUE(c.seed.empty());
  std::size_t halo = 0;
  std::int64_t farthest = 0;
  for (std::size_t i = 0; i < c.plane_size(); ++i) {
    if (!choke_spread(c, i) || choke_occupied(c, i)) continue;
    ++halo;
    const std::int64_t seed = choke_seed(c, i);
    ASSERT_GE(seed, 0) << i;
    EXPECT_TRUE(is_edge_colour_dot(c, seed)) << i;
    farthest = std::max<std::int64_t>(farthest, std::abs(seed / c.width - static_cast<std::int64_t>(i / c.width)));
  }
  EXPECT_GT(halo, 0u);
  EXPECT_GT(farthest, 127);
}

TEST(ChokeAdaptive, WideAreaLosesABandAndGetsNoHalo) {
  Scene s(60, 60);  // 60 x 150 dots
  s.item(10, 50, 10, 50);  // dots 10..50 x 25..125
  const ChokeContext c = build(s);
  // Kept: the area less 4 columns and 12 rows at each side.
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x) {
      const bool inner = x >= 14 && x < 46 && y >= 37 && y < 113;
      ASSERT_EQ(c.white_keep[at(c, x, y)], inner ? 255 : 0) << x << "," << y;
    }
  EXPECT_EQ(choke_dot_plane(c, ChokeDotPlane::spread_mask), choke_dot_plane(c, ChokeDotPlane::occupied));

  // Light colour keeps its white whatever the opening says.
  s.fill(s.light, 10, 50, 10, 50);
  Options light;
  light.light_protection = true;
  const ChokeContext lit = build(s, light);
  EXPECT_EQ(lit.white_keep, choke_dot_plane(lit, ChokeDotPlane::white_present));

  // A disk of the centre alone removes nothing.
  Options tiny;
  tiny.amount = 0.001f;
  const ChokeContext small = build(s, tiny);
  EXPECT_EQ(small.white_keep, choke_dot_plane(small, ChokeDotPlane::white_present));
  EXPECT_EQ(choke_dot_plane(small, ChokeDotPlane::spread_mask), choke_dot_plane(small, ChokeDotPlane::occupied));
}

TEST(ChokeAdaptive, WhiteSourceWhiteIsKeptAndNeverSpreadOrCrossed) {
  Scene s(60, 30);
  s.item(10, 14, 4, 26);             // a thin line: spreads
  s.fill(s.white_source, 16, 18, 0, 30);  // a white-source wall right of it
  s.fill(s.white, 16, 18, 0, 30);
  s.fill(s.white_source, 40, 43, 4, 26);  // a thin white-source line alone
  s.fill(s.white, 40, 43, 4, 26);
  const ChokeContext c = build(s);
  for (std::size_t i = 0; i < c.plane_size(); ++i) {
    if (!choke_white_source(c, i)) continue;
    EXPECT_EQ(c.white_keep[i], 255) << i;
    EXPECT_FALSE(choke_spread(c, i)) << i;
    EXPECT_EQ(choke_seed(c, i), -1) << i;
  }
  // The line spreads left, not across the wall.
  EXPECT_TRUE(choke_spread(c, at(c, 8, 30)));
  EXPECT_TRUE(choke_spread(c, at(c, 15, 30)));
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 18; x < c.width; ++x) ASSERT_EQ(choke_seed(c, at(c, x, y)), -1) << x << "," << y;
}

TEST(ChokeAdaptive, NoHaloWithoutColourOrWithColourEverywhere) {
  Scene none(30, 20);
  none.fill(none.white, 10, 12, 0, 20);
  Scene all(30, 20);
  all.fill(all.colour, 0, 30, 0, 20);
  all.fill(all.white, 10, 12, 0, 20);
  for (const Scene* s : {&none, &all}) {
    const ChokeContext c = build(*s);
    EXPECT_EQ(choke_seed_plane(c), std::vector<std::int32_t>(c.plane_size(), -1));
    EXPECT_EQ(choke_dot_plane(c, ChokeDotPlane::spread_mask), choke_dot_plane(c, ChokeDotPlane::occupied));
  }
}

TEST(ChokeAdaptive, EqualDistancesGoToTheLowerSeed) {
  Scene s(30, 20);  // two colour columns with a free gap of 3 between
  s.fill(s.colour, 5, 10, 0, 20);
  s.fill(s.colour, 13, 18, 0, 20);
  const ChokeContext c = build(s);
  for (std::uint32_t y = 0; y < c.height; ++y) {
    EXPECT_EQ(choke_seed(c, at(c, 11, y)), static_cast<std::int32_t>(at(c, 9, y))) << y;
    EXPECT_EQ(choke_seed(c, at(c, 12, y)), static_cast<std::int32_t>(at(c, 13, y))) << y;
  }
  // Across rows: the dot halfway between two colour rows takes the upper one.
  for (std::uint32_t top_rows = 1; top_rows < 6; ++top_rows) {
    Scene v(10, 12);
    v.fill(v.colour, 0, 10, 0, top_rows);
    v.fill(v.colour, 0, 10, 7, 12);
    const ChokeContext r = build(v);
    std::uint32_t a = 0, b = 0;
    while (choke_occupied(r, at(r, 4, a + 1))) ++a;  // last upper colour row
    for (b = a + 1; !choke_occupied(r, at(r, 4, b)); ++b) {
    }
    if ((b - a) % 2 != 0) continue;
    const std::uint32_t midway = (a + b) / 2;
    EXPECT_EQ(choke_seed(r, at(r, 4, midway)), static_cast<std::int32_t>(at(r, 4, a))) << a << ".." << b;
    EXPECT_EQ(choke_seed(r, at(r, 4, midway + 1)), static_cast<std::int32_t>(at(r, 4, b)));
    return;
  }
  FAIL() << "no row gap of even height";
}

TEST(ChokeAdaptive, SceneHashIsFixedAndIndependentOfRowThreads) {
  Scene s(120, 80);
  s.item(10, 13, 5, 70);    // thin vertical line
  s.item(20, 90, 30, 33);   // thin horizontal line
  s.item(30, 110, 40, 75);  // wide area
  s.fill(s.light, 30, 60, 40, 75);
  s.fill(s.white_source, 95, 105, 5, 25);
  s.fill(s.white, 95, 105, 5, 25);
  std::mt19937 rng(9);
  for (std::uint32_t i = 0; i < 200; ++i) s.colour[rng() % s.colour.size()] = 255;
  auto hash = [&](std::uint32_t threads) {
    Options o;
    o.light_protection = true;
    o.threads = threads;
    return context_hash(build(s, o));
  };
  const std::uint64_t one = hash(1);
  EXPECT_EQ(hash(8), one);
  EXPECT_EQ(one, 15407698479631466588ull);
}

#if defined(__SANITIZE_THREAD__)
// The thread sanitizer looks for races, which the one-thread spread cannot
// have; every other build runs it too.
constexpr std::uint32_t kSpreadThreads[] = {4u};
#else
constexpr std::uint32_t kSpreadThreads[] = {1u, 4u};
#endif

// The banded spread against the one heap over the whole plane that defines
// it: bands down to one row (every dot near a band edge), row threads, and
// halo masks of every kind, on scenes of thin lines, blocks, white-source
// walls and scattered colour.
TEST(ChokeAdaptive, BandedSpreadMatchesTheWholePlaneHeap) {
  struct Case {
    std::uint32_t w, h, seed;
    float amount;
  };
  const Case cases[] = {{70, 40, 1, 2.0f}, {50, 64, 2, 1.0f}, {90, 30, 3, 2.5f}, {33, 80, 4, 0.6f}};
  for (const Case& k : cases) [&] {
    Scene s(k.w, k.h);
    std::mt19937 rng(k.seed);
    for (std::uint32_t i = 0; i < 6; ++i) {
      const std::uint32_t x = rng() % k.w, y = rng() % k.h;
      const auto dx = static_cast<std::uint32_t>(1 + rng() % 6), dy = static_cast<std::uint32_t>(1 + rng() % 20);
      s.item(x, std::min(k.w, x + dx), y, std::min(k.h, y + dy));
    }
    s.fill(s.white_source, k.w / 2, k.w / 2 + 2, 0, k.h / 2);
    s.fill(s.white, k.w / 2, k.w / 2 + 2, 0, k.h / 2);
    for (std::uint32_t i = 0; i < k.w * k.h / 8; ++i) s.colour[rng() % s.colour.size()] = 255;
    Options o;
    o.amount = k.amount;
    // The planes of the classification with the seeds marked and no halo yet:
    // built once, each spread below starting from a copy.
    const ChokeContext probe = [&] {
      ChokeContext c = build(s, o);
      mark_seeds(c);
      return c;
    }();
    std::vector<std::uint8_t> random_mask(probe.plane_size());
    for (auto& b : random_mask) b = rng() % 3 == 0 ? 255 : 0;
    const std::vector<std::vector<std::uint8_t>> masks = {std::vector<std::uint8_t>(probe.plane_size(), 255),
                                                          random_mask, {}};
    for (const auto& near_thin : masks) {
      ChokeContext ref = copy_of(probe);
      propagate_choke_seeds_reference(ref, near_thin, 720, 1800);
      for (const std::uint32_t band : {1u, 5u, 16u, 0u})
        for (const std::uint32_t threads : kSpreadThreads) {
          ChokeContext c = copy_of(probe);
          propagate_choke_seeds(c, near_thin, 720, 1800, threads, band);
          ASSERT_EQ(choke_seed_plane(c), choke_seed_plane(ref)) << k.seed << " band " << band << " threads " << threads;
          ASSERT_EQ(choke_dot_plane(c, ChokeDotPlane::spread_mask), choke_dot_plane(ref, ChokeDotPlane::spread_mask))
              << k.seed << " band " << band << " threads " << threads;
        }
    }
  }();
}

// The build holds its seeds as chain codes: they read as the seeds of the
// spread over seeds held whole, and the tiled spread writing chain codes,
// tiles down to one row and two columns, gives them and the halo too.
TEST(ChokeAdaptive, ChainCodedSeedsReadAsTheSpreadOverWholeSeeds) {
  for (const float amount : {0.5f, 0.8f, 2.0f}) {
    Scene s(60, 40);
    std::mt19937 rng(11);
    for (std::uint32_t i = 0; i < 8; ++i) {
      const std::uint32_t x = rng() % s.w, y = rng() % s.h;
      const auto dx = static_cast<std::uint32_t>(1 + rng() % 5), dy = static_cast<std::uint32_t>(1 + rng() % 12);
      s.item(x, std::min(s.w, x + dx), y, std::min(s.h, y + dy));
    }
    for (std::uint32_t i = 0; i < s.w * s.h / 10; ++i) s.colour[rng() % s.colour.size()] = 255;
    Options o;
    o.amount = amount;
    const ChokeContext built = build(s, o);
    ASSERT_EQ(built.seed_chain.size(), choke_seed_chain_stride(built.width) * built.height) << amount;
    EXPECT_TRUE(built.seed.empty());
    // The built context is deterministic (held to the same bytes on any row
    // threads elsewhere): each context below starts from a copy of it rather
    // than building it again.
    ChokeContext ref = copy_of(built);
    mark_seeds(ref);
    ASSERT_TRUE(ref.seed_chain.empty());
    ASSERT_EQ(ref.seed.size(), ref.plane_size());
    const std::vector<std::uint8_t> near_thin(built.plane_size(), 255);
    propagate_choke_seeds_reference(ref, near_thin, 720, 1800);
    std::size_t halo = 0;
    for (std::size_t i = 0; i < ref.plane_size(); ++i) halo += choke_spread(ref, i) && !choke_occupied(ref, i);
    EXPECT_GT(halo, 0u) << amount;
    EXPECT_EQ(choke_seed_plane(built), choke_seed_plane(ref)) << amount;
    for (const std::uint32_t band : {1u, 3u, 0u})
      for (const std::uint32_t columns : {2u, 6u, 0u}) {
        ChokeContext chained = copy_of(built);
        for (std::size_t i = 0; i < chained.plane_size(); ++i) set_choke_spread(chained, i, choke_occupied(chained, i));
        propagate_choke_seeds(chained, near_thin, 720, 1800, 4, band, columns);
        ASSERT_FALSE(chained.seed_chain.empty());
        EXPECT_EQ(choke_seed_plane(chained), choke_seed_plane(ref)) << amount << " " << band << "x" << columns;
        EXPECT_EQ(choke_dot_plane(chained, ChokeDotPlane::spread_mask), choke_dot_plane(ref, ChokeDotPlane::spread_mask))
            << amount << " " << band << "x" << columns;
      }
  }
}

// Behind a white-source wall a dot is reached only around it, and none of
// its neighbours nearer to its seed need have that seed: such dots are
// listed with their seeds, and every seed still reads as the spread over
// seeds held whole gives it.
TEST(ChokeAdaptive, DotsReachedAroundWhiteSourceWallsReadTheirListedSeeds) {
  std::size_t listed = 0;
  for (std::uint32_t k = 0; k < 12; ++k) {
    Scene s(48, 24);
    std::mt19937 rng(40 + k);
    for (std::uint32_t i = 0; i < 12; ++i) {
      const std::uint32_t x = rng() % s.w, y = rng() % s.h;
      const std::uint32_t x1 = std::min(s.w, x + 1 + static_cast<std::uint32_t>(rng() % 2));
      const std::uint32_t y1 = std::min(s.h, y + 1 + static_cast<std::uint32_t>(rng() % 3));
      s.fill(s.white_source, x, x1, y, y1);
      s.fill(s.white, x, x1, y, y1);
    }
    for (std::uint32_t i = 0; i < 8; ++i) s.colour[rng() % s.colour.size()] = 255;
    const ChokeContext built = build(s);
    ChokeContext ref = copy_of(built);
    mark_seeds(ref);
    propagate_choke_seeds_reference(ref, {}, 720, 1800);
    EXPECT_EQ(choke_seed_plane(built), choke_seed_plane(ref)) << k;
    for (const ChokeContext::FarSeed& f : built.seed_far) {
      ASSERT_GE(f.seed, 0) << k;
      EXPECT_TRUE(is_edge_colour_dot(built, f.seed)) << k;
    }
    listed += built.seed_far.size();
  }
  EXPECT_GT(listed, 0u);
}

// Dots of each kind a scene must have, so that it shows what it is for.
struct AtLeast {
  std::size_t thin = 0, band = 0, halo = 0;
};

// The context built for the scene against the analysis over the whole plane
// at once, with the per-entry morphology and the one heap: the kept white,
// the seeds and the halo.
void expect_whole_plane_analysis(const Scene& s, const Options& o, const AtLeast& least, std::uint64_t pinned) {
  const ChokeContext built = build(s, o);
  ASSERT_TRUE(built.adaptive);
  // The built planes are pinned, and in every build but the thread
  // sanitizer's they are the analysis over the whole plane below too. Under
  // the thread sanitizer these cases are there for the threaded build alone:
  // that analysis, and the one-thread build that stood for it, run on one
  // thread, instrumented too, and took most of that run's minutes.
  EXPECT_EQ(context_hash(built), pinned);
#if defined(__SANITIZE_THREAD__)
  static_cast<void>(least);
  return;
#endif
  const std::uint32_t w = built.width, h = built.height;

  // The opening and the classification of the white over the whole plane.
  const std::vector<ChokeKernelEntry> disk = choke_disk_kernel(built.radius_in, 720, 1800);
  const std::vector<ChokeKernelEntry> square = choke_square_kernel(built.min_width_dots);
  const std::vector<std::uint8_t> white = choke_dot_plane(built, ChokeDotPlane::white_present);
  std::vector<std::uint8_t> eroded, opened, work, grown;
  choke_erode_mask_generic(white, eroded, disk, w, h, 1);
  choke_erode_mask_generic(eroded, work, square, w, h, 1);
  choke_dilate_mask_generic(work, grown, square, w, h, 1);
  choke_dilate_mask_generic(grown, opened, disk, w, h, 1);
  const WhiteRunWindows windows = white_run_windows(720, 1800, built.min_width_dots);
  std::vector<std::uint8_t> keep(built.plane_size(), 0), thin(built.plane_size(), 0);
  std::size_t thin_dots = 0, band_dots = 0;
  const std::vector<std::uint8_t> light = choke_dot_plane(built, ChokeDotPlane::light);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = at(built, x, y);
      if (white[i] == 0) continue;
      const bool source = choke_white_source(built, i);
      bool kept = source;
      if (!light.empty() && light[i] != 0) {
        kept = true;
      } else if (eroded[i] != 0 && opened[i] != 0) {
        kept = true;
      } else if (opened[i] == 0) {
        if (white_run_length(built, x, y, false, windows.x) <= windows.x ||
            white_run_length(built, x, y, true, windows.y) <= windows.y) {
          kept = true;
          if (!source) {
            thin[i] = 255;
            ++thin_dots;
          }
        }
      } else {
        ++band_dots;
      }
      keep[i] = kept ? 255 : 0;
    }
  EXPECT_GT(thin_dots, least.thin);
  EXPECT_GT(band_dots, least.band);
  EXPECT_EQ(built.white_keep, keep);

  // The spread from the colour edges over the whole plane with one heap.
  std::vector<std::uint8_t> near_thin;
  choke_dilate_mask_generic(thin, near_thin, disk, w, h, 1);
  ChokeContext ref = copy_of(built);
  mark_seeds(ref);
  propagate_choke_seeds_reference(ref, near_thin, 720, 1800);
  std::size_t halo = 0;
  for (std::size_t i = 0; i < ref.plane_size(); ++i) halo += choke_spread(ref, i) && !choke_occupied(ref, i);
  EXPECT_GT(halo, least.halo);
  EXPECT_EQ(choke_seed_plane(built), choke_seed_plane(ref));
  EXPECT_EQ(choke_dot_plane(built, ChokeDotPlane::spread_mask), choke_dot_plane(ref, ChokeDotPlane::spread_mask));
}

// Photo-like designs (soft-toned rectangles and ovals with white under
// them, a thin white line with colour on it, light colour and white-source
// white) over a plane of several analysis tiles: the kept white, the seeds
// and the halo are those of the analysis over the whole plane at once, with
// the per-entry morphology and the one heap.
TEST(ChokeAdaptive, PhotoLikeDesignsBuildAsTheWholePlaneAnalysis) {
  Scene s(620, 260);  // 620 x 650 dots
  std::mt19937 rng(23);
  for (std::uint32_t y = 0; y < s.h; ++y)
    for (std::uint32_t x = 0; x < s.w; ++x) {
      const std::uint32_t cx = x % 200, cy = y % 130, design = x / 200 + y / 130;
      bool inside = cx < 185 && cy < 118;
      if (inside && design % 2 == 1) {
        const double u = (cx - 92.0) / 92.0, v = (cy - 59.0) / 59.0;
        inside = u * u + v * v <= 1.0;
      }
      if (!inside) continue;
      const std::size_t i = std::size_t{y} * s.w + x;
      s.colour[i] = static_cast<std::uint8_t>(std::clamp<int>(120 + (cx * 7 + cy * 3) % 130 + rng() % 8, 3, 255));
      s.white[i] = 255;
    }
  s.item(420, 422, 20, 240);                // a thin line: keeps its white, spreads a halo
  s.fill(s.light, 0, 180, 0, 118);          // light colour over the first design
  s.fill(s.white_source, 590, 620, 150, 200);  // at the plane's edge, where the band is
  s.fill(s.white, 590, 620, 150, 200);
  Options o;
  o.light_protection = true;
  o.threads = 4;
  expect_whole_plane_analysis(s, o, {100, 1000, 100}, 16695220086343191659ull);
}

// Designs much larger than an analysis tile, with wide empty areas: tiles
// wholly inside white or wholly away from any colour edge come out as the
// analysis over the whole plane too.
TEST(ChokeAdaptive, DesignsOverManyTilesBuildAsTheWholePlaneAnalysis) {
  Scene s(1400, 1000);  // 1400 x 2500 dots
  std::mt19937 rng(5);
  auto design = [&](std::uint32_t x0, std::uint32_t x1, std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y)
      for (std::uint32_t x = x0; x < x1; ++x) {
        const std::size_t i = std::size_t{y} * s.w + x;
        s.colour[i] = static_cast<std::uint8_t>(std::clamp<int>(100 + (x * 5 + y * 11) % 150 + rng() % 8, 3, 255));
        s.white[i] = 255;
      }
  };
  design(20, 640, 10, 470);
  design(20, 640, 520, 990);
  design(700, 800, 300, 700);
  s.item(1100, 1102, 100, 900);  // a thin line far from the designs
  const std::pair<float, std::uint64_t> amounts[] = {{0.5f, 6614784053690179121ull}, {2.0f, 14288094581756380125ull}};
  for (const auto& [amount, pinned] : amounts) {
    SCOPED_TRACE(amount);
    Options o;
    o.amount = amount;
    o.threads = 4;
    expect_whole_plane_analysis(s, o, {100, 1000, 100}, pinned);
  }
}

// A strip through the engine as the sheet RIP runs it (300 -> 720 x 1800 dpi,
// one context for the strip, then the colour and white channels screened
// with it): the context's planes and the drop codes are pinned, so a faster
// analysis must give the same bytes.
TEST(ChokeAdaptive, StripOutputIsPinned) {
  const std::uint32_t w = 240, rows = 96, first = 32, sheet = 160;
  std::vector<std::uint8_t> colour(w * rows, 0), white(w * rows, 0), white_source(w * rows, 0), light(w * rows, 0);
  std::mt19937 rng(102);
  for (std::uint32_t y = 0; y < rows; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::size_t i = std::size_t{y} * w + x;
      const bool block = (x / 37 + y / 23) % 3 == 0;
      const bool line = x % 29 == 0 || y % 17 == 0;
      if (block || line) {
        colour[i] = static_cast<std::uint8_t>(block ? 250 + rng() % 6 : 255);
        white[i] = 255;
      }
      if (x > 200 && y > 60) white_source[i] = white[i] = 255;
      if (block && x < 60) light[i] = 255;
      if (rng() % 97 == 0) colour[i] = static_cast<std::uint8_t>(rng());
    }
  RipEngineConfig cfg;
  cfg.white_choke_enabled = true;
  cfg.white_choke_strategy = 2;
  cfg.choke_amount_px_at_300 = 2.0f;
  cfg.adaptive_white_choke = 1;
  cfg.min_width_dots = 3;
  cfg.light_protection = true;
  std::vector<std::uint64_t> hashes;
  const std::uint8_t* const light_masks[] = {light.data(), nullptr};
  for (const std::uint8_t* light_mask : light_masks) {
    const RipEngine engine(cfg);
    const ChokeContext c = engine.build_choke_context(colour.data(), w, rows, first, sheet, white_source.data(),
                                                      white.data(), light_mask);
    ASSERT_TRUE(c.adaptive);
    // The scene has a halo and white that the choke removes.
    std::size_t halo = 0, removed = 0;
    for (std::size_t i = 0; i < c.plane_size(); ++i) {
      halo += choke_spread(c, i) && !choke_occupied(c, i) ? 1 : 0;
      removed += choke_white_present(c, i) && c.white_keep[i] == 0 ? 1 : 0;
    }
    EXPECT_GT(halo, 1000u);
    EXPECT_GT(removed, 1000u);
    std::uint64_t h = 14695981039346656037ull;
    h = fnv1a(h, c.white_keep.data(), c.white_keep.size());
    const std::vector<std::uint8_t> spread = choke_dot_plane(c, ChokeDotPlane::spread_mask);
    h = fnv1a(h, spread.data(), spread.size());
    const std::vector<std::int32_t> seeds = choke_seed_plane(c);
    h = fnv1a(h, seeds.data(), seeds.size() * sizeof(std::int32_t));
    for (const std::int32_t channel : {0, 4}) {
      const DropMap m = engine.process_strip(channel == 4 ? white.data() : colour.data(), w, rows, first, sheet,
                                             channel, colour.data(), &c, nullptr);
      h = fnv1a(h, m.bytes.data(), m.bytes.size());
    }
    hashes.push_back(h);
  }
  EXPECT_EQ(hashes, (std::vector<std::uint64_t>{14334996620750954933ull, 11151049895453107605ull}));
}

}  // namespace
}  // namespace qor
