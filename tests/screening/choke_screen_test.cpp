#include "rip/screening/choke_screen.h"
#include "rip/screening/mask_cache.h"
#include "rip/screening/resample.h"
#include "rip/screening/row_cache.h"
#include "rip/screening/rip_engine.h"
#include "rip/screening/screen_rule.h"

#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace qor {
namespace {

std::vector<float> identity_lut() {
  std::vector<float> t(256);
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<float>(i);
  return t;
}

RipEngineConfig choke_config(float amount, std::uint32_t src = 300, std::uint32_t x = 720, std::uint32_t y = 1800) {
  RipEngineConfig c;
  c.src_dpi = src;
  c.x_dpi = x;
  c.y_dpi = y;
  c.linear_lut.assign(6, identity_lut());
  c.white_choke_enabled = true;
  c.white_choke_strategy = 2;
  c.choke_amount_px_at_300 = amount;
  return c;
}

// Colour blobs with solid cores, soft rims and faint specks.
std::vector<std::uint8_t> blobs(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> p(std::size_t{w} * h, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const bool inside = ((x / 7 + y / 5) % 3) == 0;
      const std::uint32_t r = rng() % 16;
      p[std::size_t{y} * w + x] = static_cast<std::uint8_t>(inside ? (r < 10 ? 255 : 120 + r * 8) : (r == 0 ? 2 : 0));
    }
  return p;
}

std::size_t nonzero(const DropMap& m) {
  return static_cast<std::size_t>(std::count_if(m.bytes.begin(), m.bytes.end(), [](std::uint8_t v) { return v != 0; }));
}

// Random levels (a third zero, rows of a few levels so that neighbours tie,
// runs of equal rows as the device rows of one source row are, a few past
// full) screened through both row kernels, the whole range and split into
// uneven chunks, each with its own window as the row workers run them: every
// code must equal the plain per-dot reference and every row be built at most
// once per chunk.
void expect_row_kernels_match_reference(const ChokeContext& c, const MaskCache& masks) {
  const std::uint32_t w = c.width, h = c.height;
  std::mt19937 rng(5);
  std::vector<std::uint32_t> lx(std::size_t{w} * h);
  for (auto& v : lx) v = rng() % 3 == 0 ? 0 : rng() % 65281;
  // Rows of a few levels only, so that neighbours often tie.
  for (std::size_t i = lx.size() / 2; i < lx.size(); ++i) lx[i] = std::uint32_t{9000} * (rng() % 4 == 0 ? 1 : 0);
  // Runs of equal rows, as the device rows of one source row are, and a
  // few levels past full.
  for (std::uint32_t r = 1; r < h; r += 3) std::copy_n(lx.begin() + std::size_t{r - 1} * w, w, lx.begin() + std::size_t{r} * w);
  for (std::size_t i = 7; i < lx.size(); i += 97) lx[i] = 65535;
  std::vector<std::uint8_t> want(lx.size());
  screen_choked_plane_reference(lx.data(), c, masks, 1, 30, want.data());

  std::vector<float> lf(lx.size());
  for (std::size_t i = 0; i < lx.size(); ++i) lf[i] = static_cast<float>(lx[i]) / 256.0f;
  std::vector<std::uint8_t> want_float(lx.size());
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      const ChokeSampleFloat s = choke_sample_float_reference(lf.data(), masks, 1, w, h, 30, x, y, c);
      want_float[std::size_t{y} * w + x] = screen_level_float(s.level, s.threshold);
    }

  // Whole range and split into uneven chunks, each with its own window, as
  // the row workers run them; every row built at most once per chunk.
  for (const std::uint32_t split : {0u, 1u, 37u, h - 5}) {
    std::vector<std::uint8_t> got(lx.size(), 9), got_float(lx.size(), 9);
    for (const auto& [first, end] : {std::pair{0u, split}, std::pair{split, h}}) {
      std::vector<std::uint32_t> built(h, 0);
      std::vector<std::uint16_t> window;
      rip_kernel_screen_fixed_rows(
          first, end, c, masks, 1, 30, window,
          [&](std::uint32_t r, std::uint16_t* out) {
            ++built[r];
            for (std::uint32_t x = 0; x < w; ++x) out[x] = static_cast<std::uint16_t>(lx[std::size_t{r} * w + x]);
          },
          [&](std::uint32_t r, const std::uint8_t* codes) { std::memcpy(got.data() + std::size_t{r} * w, codes, w); });
      EXPECT_LE(*std::max_element(built.begin(), built.end()), 1u);
      std::vector<float> float_window;
      rip_kernel_screen_rows(
          first, end, c, masks, 1, 30, float_window,
          [&](std::uint32_t r, float* out) { std::memcpy(out, lf.data() + std::size_t{r} * w, w * sizeof(float)); },
          [&](std::uint32_t r, const std::uint8_t* codes) {
            std::memcpy(got_float.data() + std::size_t{r} * w, codes, w);
          });
    }
    EXPECT_EQ(got, want) << "split " << split;
    EXPECT_EQ(got_float, want_float) << "split " << split;
  }
}

TEST(ChokeScreen, RowKernelsEqualThePlainReference) {
  RipEngine e(choke_config(2.0f));
  const std::uint32_t sw = 24, sh = 14;
  const std::vector<std::uint8_t> occ = blobs(sw, sh, 3);
  std::vector<std::uint8_t> ws(occ.size(), 0);
  ws[5 * sw + 9] = 255;
  // The context as built (white source folded into the core levels) and one
  // that also holds a white-source plane, as a caller may hand in.
  ChokeContext as_built = e.build_choke_context(occ.data(), sw, sh, 0, sh, ws.data(), nullptr, nullptr);
  ChokeContext marked = e.build_choke_context(occ.data(), sw, sh, 0, sh, ws.data(), nullptr, nullptr);
  marked.white_source.assign(marked.plane_size(), 0);
  for (std::size_t i = 0; i < marked.white_source.size(); i += 5) marked.white_source[i] = 255;
  for (const ChokeContext* context : {&as_built, &marked}) {
    SCOPED_TRACE(context == &as_built ? "as built" : "marked");
    expect_row_kernels_match_reference(*context, e.masks());
  }
}

// The kept white clears the codes of the dots it does not keep, whatever
// its set bytes hold and wherever a row ends within sixteen dots.
TEST(ChokeScreen, KeptWhiteClearsExactlyTheDotsItDoesNotKeep) {
  std::mt19937 rng(31);
  for (std::uint32_t width = 0; width <= 67; ++width) {
    std::vector<std::uint8_t> keep(width), codes(width);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t r = rng();
      keep[x] = r % 3 == 0 ? 0 : static_cast<std::uint8_t>(1 + (r >> 8) % 255);
      codes[x] = static_cast<std::uint8_t>(r >> 16);
    }
    std::vector<std::uint8_t> want = codes;
    for (std::uint32_t x = 0; x < width; ++x)
      if (keep[x] == 0) want[x] = 0;
    // A byte past the row stays untouched.
    codes.push_back(0xA5);
    want.push_back(0xA5);
    row_detail::apply_keep(keep.data(), width, codes.data());
    EXPECT_EQ(codes, want) << "width " << width;
  }
}

// The adaptive choke on a plane wider than a mask tile, so that rows cross
// tile seams: as built (class bytes, chain-coded seeds), with the spread bit
// cleared on some occupied dots (the spread mask decides first), and in the
// form of separate planes a caller may hand in.
TEST(ChokeScreen, AdaptiveRowKernelsEqualThePlainReferenceAcrossTileSeams) {
  RipEngineConfig cfg = choke_config(2.0f);
  cfg.adaptive_white_choke = 1;
  cfg.min_width_dots = 3;
  RipEngine e(cfg);
  const std::uint32_t sw = 460, sh = 12;
  std::vector<std::uint8_t> occ = blobs(sw, sh, 11), white(occ.size(), 0);
  // Thin colour lines on white, which the choke keeps and spreads a halo from.
  for (std::uint32_t y = 0; y < sh; ++y)
    for (std::uint32_t x = 0; x < sw; ++x) {
      const std::size_t i = std::size_t{y} * sw + x;
      if (x % 53 == 0) occ[i] = 255;
      if (occ[i] > 2) white[i] = 255;
    }
  ChokeContext as_built = e.build_choke_context(occ.data(), sw, sh, 0, sh, nullptr, white.data(), nullptr);
  ASSERT_TRUE(as_built.adaptive);
  ASSERT_EQ(as_built.dot_class.size(), as_built.plane_size());
  ASSERT_GT(as_built.width, static_cast<std::uint32_t>(e.masks().tile_w()));
  std::size_t halo = 0;
  for (std::size_t i = 0; i < as_built.plane_size(); ++i) halo += choke_spread(as_built, i) && !choke_occupied(as_built, i);
  ASSERT_GT(halo, 100u);

  ChokeContext unspread = e.build_choke_context(occ.data(), sw, sh, 0, sh, nullptr, white.data(), nullptr);
  for (std::size_t i = 0; i < unspread.plane_size(); i += 7)
    if (choke_occupied(unspread, i)) set_choke_spread(unspread, i, false);

  ChokeContext planes = e.build_choke_context(occ.data(), sw, sh, 0, sh, nullptr, white.data(), nullptr);
  planes.occupied = choke_dot_plane(planes, ChokeDotPlane::occupied);
  planes.spread_mask = choke_dot_plane(planes, ChokeDotPlane::spread_mask);
  planes.seed = choke_seed_plane(planes);
  planes.dot_class.clear();
  planes.seed_chain.clear();
  planes.seed_far.clear();

  for (const auto& [name, context] : {std::pair{"as built", &as_built}, std::pair{"unspread", &unspread},
                                      std::pair{"planes", &planes}}) {
    SCOPED_TRACE(name);
    expect_row_kernels_match_reference(*context, e.masks());
  }
}

TEST(ChokeScreen, ProcessAppliesAFittingContextAndLogsIt) {
  RipEngineConfig cfg = choke_config(2.0f);
  RipEngine e(cfg);
  const std::uint32_t sw = 20, sh = 12;
  const std::vector<std::uint8_t> plane = blobs(sw, sh, 8);
  const ChokeContext fitting = e.build_choke_context(plane.data(), sw, sh, 0, sh, nullptr, nullptr, nullptr);
  const ChokeContext other = e.build_choke_context(plane.data(), sw, sh - 1, 0, sh, nullptr, nullptr, nullptr);
  cfg.white_choke_enabled = false;
  RipEngine plain(cfg);
  const DropMap unchoked = plain.process(plane.data(), sw, sh, 0, plane.data(), nullptr, nullptr);

  const std::string line =
      "RipEngine ch=0 applying device-domain choke pre-threshold amount_px@300=2 radius_in=0.00666667 "
      "radius_px_x=4.8 radius_px_y=12";
  DropMap with_context, own_context;
  {
    test::LogCapture log;
    with_context = e.process(plane.data(), sw, sh, 0, plane.data(), &fitting, nullptr);
    EXPECT_EQ(log.starting_with(line), std::vector<std::string>{line});
  }
  EXPECT_GT(nonzero(with_context), nonzero(unchoked));
  {
    test::LogCapture log;
    const DropMap ignored = e.process(plane.data(), sw, sh, 0, plane.data(), &other, nullptr);
    EXPECT_TRUE(log.starting_with("RipEngine ch=0 applying").empty());
    EXPECT_EQ(ignored.bytes, unchoked.bytes);
  }
  {
    // No context given: the call builds its own from the edge plane.
    test::LogCapture log;
    own_context = e.process(plane.data(), sw, sh, 0, plane.data(), nullptr, nullptr);
    EXPECT_EQ(log.starting_with(line).size(), 1u);
  }
  EXPECT_EQ(own_context.bytes, with_context.bytes);
  // Without an edge plane the channel is not choked.
  EXPECT_EQ(nonzero(e.process(plane.data(), sw, sh, 0, nullptr, nullptr, nullptr)),
            nonzero(plain.process(plane.data(), sw, sh, 0, nullptr, nullptr, nullptr)));
}

TEST(ChokeScreen, StripPathsTakeOrBuildTheContext) {
  for (const std::int32_t resampling : {0, 1}) {
    RipEngineConfig cfg = choke_config(2.0f);
    cfg.color_resampling = resampling;
    RipEngine e(cfg);
    cfg.white_choke_enabled = false;
    RipEngine plain(cfg);
    const std::uint32_t sw = 22, sh = 40, r0 = 9, n = 17;
    const std::vector<std::uint8_t> sheet = blobs(sw, sh, 21);
    const std::uint8_t* strip = sheet.data() + std::size_t{r0} * sw;
    const ChokeContext fitting = e.build_choke_context(strip, sw, n, r0, sh, nullptr, nullptr, nullptr);
    const ChokeContext other = e.build_choke_context(strip, sw, n - 1, r0, sh, nullptr, nullptr, nullptr);
    const DropMap unchoked = plain.process_strip(strip, sw, n, r0, sh, 1, strip, nullptr, nullptr);
    const DropMap given = e.process_strip(strip, sw, n, r0, sh, 1, strip, &fitting, nullptr);
    EXPECT_GT(nonzero(given), nonzero(unchoked)) << resampling;
    // (The strip path logs its choke at DEBUG, which the logger never emits.)
    const DropMap own = e.process_strip(strip, sw, n, r0, sh, 1, strip, nullptr, nullptr);
    EXPECT_EQ(own.bytes, given.bytes) << resampling;
    const DropMap ignored = e.process_strip(strip, sw, n, r0, sh, 1, strip, &other, nullptr);
    EXPECT_EQ(ignored.bytes, unchoked.bytes) << resampling;

    // Row threads and the row sink give the same codes.
    cfg.white_choke_enabled = true;
    cfg.performance.mode = ParallelMode::manual;
    cfg.performance.row_threads = 4;
    RipEngine threaded(cfg);
    DropMap sunk;
    sunk.width = given.width;
    sunk.height = given.height;
    sunk.allocate();
    threaded.process_strip_rows(strip, sw, n, r0, sh, 1, strip, &fitting, nullptr,
                                [&](std::uint32_t i, const std::uint8_t* codes) {
                                  std::memcpy(sunk.bytes.data() + std::size_t{i} * sunk.width, codes, sunk.width);
                                });
    EXPECT_EQ(sunk.bytes, given.bytes) << resampling;
  }
}

TEST(ChokeScreen, OpaqueRectangleGainsARingOfOneColumnAndThreeRows) {
  // 300 -> 720 x 1800 dpi: 5 source columns are 12 dots and a source row is
  // 6 dots, so a rectangle on multiples of 5 columns has dot-aligned edges.
  RipEngine e(choke_config(0.5f));
  const std::uint32_t sw = 30, sh = 16, x0 = 10, x1 = 20, y0 = 5, y1 = 9;
  std::vector<std::uint8_t> plane(std::size_t{sw} * sh, 0);
  for (std::uint32_t y = y0; y < y1; ++y)
    for (std::uint32_t x = x0; x < x1; ++x) plane[std::size_t{y} * sw + x] = 255;
  const std::size_t w = 24, h = 24;  // (x1 - x0) * 2.4 and (y1 - y0) * 6 dots
  const ChokeContext c = e.build_choke_context(plane.data(), sw, sh, 0, sh, nullptr, nullptr, nullptr);
  const DropMap whole = e.process(plane.data(), sw, sh, 0, plane.data(), &c, nullptr);
  const DropMap strip = e.process_strip(plane.data(), sw, sh, 0, sh, 0, plane.data(), &c, nullptr);
  EXPECT_EQ(nonzero(whole), (w + 2) * (h + 6));
  EXPECT_EQ(strip.bytes, whole.bytes);
  EXPECT_EQ(whole.bytes[std::size_t{(y0 * 6) - 3} * whole.width + (x0 * 12 / 5) - 1], 3);
  EXPECT_EQ(whole.bytes[std::size_t{(y0 * 6) - 4} * whole.width + (x0 * 12 / 5)], 0);

  RipEngineConfig off = choke_config(0.5f);
  off.white_choke_enabled = false;
  RipEngine plain(off);
  EXPECT_EQ(nonzero(plain.process_strip(plane.data(), sw, sh, 0, sh, 0, plane.data(), nullptr, nullptr)), w * h);
}

}  // namespace
}  // namespace qor
