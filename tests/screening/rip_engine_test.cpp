/*
 * Checks the engine that turns 8-bit channel planes into maps of drop codes, from the repair of
 * its configuration to the finished dots. Two slow reference functions rebuild each dot from the
 * box average, the edge rule and the mask threshold, one in fixed point for strips and one in
 * float for whole planes, and the engine must match them byte for byte. Other tests compare the
 * engine with itself across thread counts, output forms and strip divisions. Scratch space is
 * reused between calls, so a result must not depend on what an earlier call left there.
 */
#include "rip/screening/resample.h"
#include "rip/screening/rip_engine.h"
#include "rip/screening/screen_rule.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace qor {
namespace {

// With this table a level equals its pixel value, which lets tests compute the expected level
// straight from the plane.
std::vector<float> identity() {
  std::vector<float> t(256);
  for (int i = 0; i < 256; ++i) t[static_cast<std::size_t>(i)] = static_cast<float>(i);
  return t;
}

// Six tables match the default channel count, so the engine has no missing table to fill in.
RipEngineConfig identity_config(std::uint32_t src = 300, std::uint32_t x = 720, std::uint32_t y = 1800) {
  RipEngineConfig c;
  c.src_dpi = src;
  c.x_dpi = x;
  c.y_dpi = y;
  c.linear_lut.assign(6, identity());
  return c;
}

// Soft shapes with hard edges: flat areas, ramps and empty background.
std::vector<std::uint8_t> artwork(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> p(std::size_t{w} * h, 0);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // Cells of 17 x 13 pixels, of which every third along a row or column is empty: x = 17, y =
      // 26 gives 1 + 2 = 3 and so 0. The borders give the edge rule something to act on.
      const bool inside = ((x / 17 + y / 13) % 3) != 0;
      // The ramp wraps at 256, which adds sharp steps inside a shape as well.
      p[std::size_t{y} * w + x] = inside ? static_cast<std::uint8_t>((x * 3 + y * 5 + rng() % 9) % 256) : 0;
    }
  return p;
}

// Per-dot reference of the fixed box strip path, straight from the formulas.
DropMap reference_strip(const RipEngine& e, const std::uint8_t* strip, std::uint32_t w, std::uint32_t n,
                        std::uint32_t r0, std::uint32_t sheet_rows, std::int32_t ch, const std::uint8_t* edge) {
  // Rows are averaged across first and the result is then averaged down. Both passes produce
  // integers, so swapping them could round differently and change a code.
  const auto& c = e.config();
  const std::uint32_t W = device_size(w, c.src_dpi, c.x_dpi);
  const std::uint32_t H = device_size(sheet_rows, c.src_dpi, c.y_dpi);
  const auto [d0, d1] = strip_device_rows(r0, n, sheet_rows, c.src_dpi, c.y_dpi);
  std::vector<std::uint32_t> T(256);
  for (int v = 0; v < 256; ++v) T[static_cast<std::size_t>(v)] = level_to_fixed(c.linear_lut[static_cast<std::size_t>(ch)][static_cast<std::size_t>(v)]);
  const auto xs = build_x_span_table_fixed(w, W, c.src_dpi, c.x_dpi);
  std::vector<std::uint32_t> rows(std::size_t{n} * W), mapped(w);
  for (std::uint32_t r = 0; r < n; ++r) {
    for (std::uint32_t i = 0; i < w; ++i) mapped[i] = T[strip[std::size_t{r} * w + i]];
    for (std::uint32_t x = 0; x < W; ++x)
      rows[std::size_t{r} * W + x] = static_cast<std::uint32_t>(apply_fixed_span(xs[x], mapped.data()));
  }
  // Device rows are counted from the top of the sheet, while the spans must index the strip, hence
  // both d0 and r0.
  const auto ys = build_y_span_table_fixed(n, d1 - d0, d0, c.src_dpi, c.y_dpi, r0);
  DropMap m;
  m.width = W;
  m.height = d1 - d0;
  m.allocate();
  for (std::uint32_t i = 0; i < d1 - d0; ++i) {
    // The nearest source row is found on the whole sheet and may fall just outside the strip, so
    // it is clamped to the rows held before being made relative. With r0 = 20 and n = 41 the clamp
    // is 20 to 60.
    const std::uint32_t sr = std::clamp(map_index(d0 + i, H, sheet_rows), r0, r0 + n - 1) - r0;
    for (std::uint32_t x = 0; x < W; ++x) {
      std::uint32_t level = static_cast<std::uint32_t>(apply_fixed_span(ys[i], rows.data() + x, W));
      const std::uint32_t sc = map_index(x, W, w);
      // On a coverage edge the nearest pixel's own level replaces the box average, which would
      // blur the border. The test sees only the strip's rows, so neighbours beyond its ends do not
      // count.
      if (edge && is_coverage_edge(edge, w, n, sc, sr)) level = T[strip[std::size_t{sr} * w + sc]];
      // The threshold is taken at the sheet's device row and not the strip's, so the screen runs
      // on unbroken from one strip to the next.
      m.bytes[std::size_t{i} * W + x] =
          screen_level_fixed(level, e.masks().threshold_at(ch, static_cast<std::int32_t>(x), static_cast<std::int32_t>(d0 + i)));
    }
  }
  return m;
}

// Per-dot reference of the float whole-plane box path.
DropMap reference_process(RipEngine& e, const std::uint8_t* plane, std::uint32_t w, std::uint32_t h, std::int32_t ch,
                          const std::uint8_t* edge) {
  const auto& c = e.config();
  const std::uint32_t W = device_size(w, c.src_dpi, c.x_dpi), H = device_size(h, c.src_dpi, c.y_dpi);
  // resample_row_box is not told the source width, so the table for w to W has to be in place
  // before the first row.
  e.ensure_x_resample_table(w, W);
  std::vector<float> rows(std::size_t{W} * h), row(W);
  for (std::uint32_t r = 0; r < h; ++r) e.resample_row_box(plane + std::size_t{r} * w, rows.data() + std::size_t{r} * W, W, ch);
  const auto& lut = c.linear_lut[static_cast<std::size_t>(ch)];
  DropMap m;
  m.width = W;
  m.height = H;
  m.allocate();
  for (std::uint32_t y = 0; y < H; ++y) {
    // The ratio is the number of source rows per device row, for example 300 / 1800 = 1/6.
    RipEngine::vertical_box_row(rows.data(), h, W, y, static_cast<float>(c.src_dpi) / static_cast<float>(c.y_dpi), 0.0f, row.data());
    const std::uint32_t sr = map_index(y, H, h);
    for (std::uint32_t x = 0; x < W; ++x) {
      const std::uint32_t sc = map_index(x, W, w);
      float level = row[x];
      if (edge && is_coverage_edge(edge, w, h, sc, sr)) level = std::clamp(lut[plane[std::size_t{sr} * w + sc]], 0.0f, 255.0f);
      // A whole plane starts at the top of the sheet, so y needs no offset here.
      m.bytes[std::size_t{y} * W + x] =
          screen_level_float(level, e.masks().threshold_at(ch, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)));
    }
  }
  return m;
}

std::size_t count_diff(const DropMap& a, const DropMap& b) {
  // Different sizes give the largest possible count, so they cannot pass for equal maps and the
  // loop cannot run past the shorter one.
  if (a.width != b.width || a.height != b.height) return SIZE_MAX;
  std::size_t n = 0;
  for (std::size_t i = 0; i < a.bytes.size(); ++i) n += a.bytes[i] != b.bytes[i];
  return n;
}

// Bad values are refused in the constructor, so no engine comes into being with them. The exact
// text is checked as well as the type.
TEST(RipEngineConfigCheck, ResolutionAndChannelErrors) {
  RipEngineConfig c;
  c.x_dpi = 0;
  try {
    RipEngine e(c);
    FAIL();
  } catch (const std::invalid_argument& ex) {
    EXPECT_STREQ(ex.what(), "RipEngine: src_dpi/x_dpi/y_dpi must be > 0");
  }
  RipEngineConfig z;
  z.n_channels = 0;
  try {
    RipEngine e(z);
    FAIL();
  } catch (const std::invalid_argument& ex) {
    EXPECT_STREQ(ex.what(), "RipEngine: n_channels must be > 0");
  }
}

TEST(RipEngineConfigCheck, TablesAreCompletedAndRepaired) {
  {
    RipEngine e{RipEngineConfig{}};
    const auto& l = e.config().linear_lut;
    ASSERT_EQ(l.size(), 6u);
    EXPECT_FLOAT_EQ(l[0][255], 220.0f);
    EXPECT_FLOAT_EQ(l[3][255], 150.0f);
    EXPECT_FLOAT_EQ(l[4][200], 200.0f);
    // The default curve is a power law up to a channel's own maximum: 190 * (128 / 255)^1.4 is
    // about 72.4.
    EXPECT_FLOAT_EQ(l[2][128], 190.0f * std::pow(128.0f / 255.0f, 1.4f));
  }
  RipEngineConfig c = identity_config();
  // A table of the wrong length is replaced as a whole, whereas single bad entries are repaired in
  // place: 300 is cut to 255, and -4 and NaN become 0.
  c.linear_lut[2].resize(255);
  c.linear_lut[1][10] = 300.0f;
  c.linear_lut[1][11] = -4.0f;
  c.linear_lut[1][12] = std::nanf("");
  // The capture has to exist before the engine, because the warning is logged during construction.
  test::LogCapture log;
  RipEngine e(c);
  const auto warn = log.starting_with("RipEngine: linear_lut");
  // Just one warning has this prefix, so the entries repaired in channel 1 do not add another.
  ASSERT_EQ(warn.size(), 1u);
  EXPECT_EQ(warn[0], "RipEngine: linear_lut channel 2 has 255 values; replacing with identity 256-entry LUT");
  EXPECT_EQ(e.config().linear_lut[2], identity());
  EXPECT_EQ(e.config().linear_lut[1][10], 255.0f);
  EXPECT_EQ(e.config().linear_lut[1][11], 0.0f);
  EXPECT_EQ(e.config().linear_lut[1][12], 0.0f);
}

// The count is the smallest of 6, 9 and 12 that covers both the channels and the requested number.
// Five channels with 8 requested therefore get 9, and a request of 1 still gets 6.
TEST(RipEngineConfigCheck, MaskCountFollowsChannels) {
  struct Case {
    std::uint32_t channels, requested;
    std::int32_t want;
  } cases[] = {{6, 6, 6}, {7, 6, 9}, {10, 6, 12}, {5, 8, 9}, {1, 1, 6}};
  for (const Case& k : cases) {
    RipEngineConfig c;
    c.n_channels = k.channels;
    c.mask_params.n_masks = k.requested;
    RipEngine e(c);
    EXPECT_EQ(e.masks().n_masks(), k.want) << k.channels;
  }
  RipEngineConfig c;
  // Thirteen channels exceed the largest of those sets, and the error must name the mask file that
  // would be needed.
  c.n_channels = 13;
  try {
    RipEngine e(c);
    FAIL();
  } catch (const std::runtime_error& ex) {
    EXPECT_NE(std::string(ex.what()).find("bnmask_v5_1024x1024_m13_sg15.bin"), std::string::npos);
  }
}

// Without a code list white goes by position, here channels 4 and 5 of six, and an index past the
// last channel is not white. With a list the code decides: channel 0 is white because its code is
// 4.
TEST(RipEngineConfigCheck, WhiteChannels) {
  RipEngineConfig c;
  RipEngine six(c);
  EXPECT_FALSE(six.is_white_channel(3));
  EXPECT_TRUE(six.is_white_channel(4));
  EXPECT_TRUE(six.is_white_channel(5));
  EXPECT_FALSE(six.is_white_channel(6));
  c.n_channels = 4;
  EXPECT_FALSE(RipEngine(c).is_white_channel(3));
  c.n_channels = 3;
  c.channel_codes = {4, 0};
  RipEngine coded(c);
  EXPECT_TRUE(coded.is_white_channel(0));
  EXPECT_FALSE(coded.is_white_channel(1));
  EXPECT_FALSE(coded.is_white_channel(2));  // beyond the code list
}

TEST(RipEngineProcess, ArgumentErrorsAndGeometry) {
  RipEngine e(identity_config());
  RipEngine::ProcessScratch s;
  const std::uint8_t px[4] = {100, 100, 100, 100};
  // Turns each call into a string so that a refusal and a success are compared in the same way.
  // Other exception types pass through and fail the test.
  auto msg = [](auto&& f) {
    try {
      f();
    } catch (const std::invalid_argument& ex) {
      return std::string(ex.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(msg([&] { e.process(px, 1, 1, 6, nullptr, nullptr, &s); }), "RipEngine::process: channel out of range");
  EXPECT_EQ(msg([&] { e.process(nullptr, 1, 1, 0, nullptr, nullptr, &s); }), "RipEngine::process: invalid source buffer");
  EXPECT_EQ(msg([&] { e.process_strip(px, 1, 1, 0, 1, -1, nullptr, nullptr, &s); }),
            "RipEngine::process_strip: channel out of range");
  EXPECT_EQ(msg([&] { e.process_strip(px, 0, 1, 0, 1, 0, nullptr, nullptr, &s); }),
            "RipEngine::process_strip: invalid source strip");
  // Rows 3 and 4 do not fit a sheet of 4 rows, since 3 + 2 = 5. Starting at row 2 ends exactly at
  // 4 and is accepted, while starting at row 4 is already past the end.
  EXPECT_EQ(msg([&] { e.process_strip(px, 1, 2, 3, 4, 0, nullptr, nullptr, &s); }),
            "RipEngine::process_strip: strip source bounds are invalid");
  EXPECT_EQ(msg([&] { e.process_strip(px, 1, 2, 2, 4, 0, nullptr, nullptr, &s); }), "no error");
  EXPECT_EQ(msg([&] { e.process_strip(px, 1, 1, 4, 4, 0, nullptr, nullptr, &s); }),
            "RipEngine::process_strip: strip source bounds are invalid");

  const DropMap one = e.process(px, 1, 1, 0, nullptr, nullptr, &s);
  EXPECT_EQ(one.width, 2u);
  EXPECT_EQ(one.height, 6u);
  std::vector<std::uint8_t> strip(100 * 64, 10);
  // The map covers the strip alone: 100 * 720 / 300 = 240 dots wide, with source rows 128 to 192
  // becoming device rows 768 to 1152.
  const DropMap m = e.process_strip(strip.data(), 100, 64, 128, 1000, 0, nullptr, nullptr, &s);
  EXPECT_EQ(m.width, 240u);
  EXPECT_EQ(m.height, 1152u - 768u);
  // Downsampling along the feed: a one-row strip may cover no device row.
  RipEngine low(identity_config(300, 300, 100));
  // One source row is a third of a device row and rounds to none. That is a valid result with a
  // width and no bytes, not an error.
  const DropMap empty = low.process_strip(strip.data(), 100, 1, 0, 1000, 0, nullptr, nullptr, &s);
  EXPECT_EQ(empty.width, 100u);
  EXPECT_EQ(empty.height, 0u);
  EXPECT_TRUE(empty.bytes.empty());
}

// Radix-2 FFT in place.
void fft(std::vector<std::complex<double>>& a) {
  // The length must be a power of two, because both loops below halve or double their way through
  // it.
  const std::size_t n = a.size();
  // Puts the elements into bit-reversed order, as the in-place passes need. j is counted up from
  // its top bit, so for n = 8 index 1 trades places with 4 and 3 with 6. The i < j test swaps each
  // pair once, since a second swap would undo the first.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t len = 2; len <= n; len <<= 1) {
    const double ang = -2.0 * M_PI / static_cast<double>(len);
    const std::complex<double> wl(std::cos(ang), std::sin(ang));
    for (std::size_t i = 0; i < n; i += len) {
      std::complex<double> w(1.0);
      // Joins two half-length transforms into one. The factor w is stepped by multiplication
      // instead of calling cos and sin for each k.
      for (std::size_t k = 0; k < len / 2; ++k, w *= wl) {
        const auto u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Mean power at radial frequencies up to `cutoff` cycles per dot of a
// periodic n x n pattern, relative to white noise of the same density.
double low_frequency_power(const std::vector<std::uint8_t>& bits, std::size_t n, double cutoff) {
  double mean = 0;
  for (auto b : bits) mean += b;
  mean /= static_cast<double>(bits.size());
  std::vector<std::vector<std::complex<double>>> rows(n, std::vector<std::complex<double>>(n));
  for (std::size_t y = 0; y < n; ++y) {
    // The mean is taken off first, so the power measured is that of the variation and not of the
    // grey level itself.
    for (std::size_t x = 0; x < n; ++x) rows[y][x] = bits[y * n + x] - mean;
    fft(rows[y]);
  }
  double sum = 0;
  std::size_t count = 0;
  std::vector<std::complex<double>> col(n);
  for (std::size_t x = 0; x < n; ++x) {
    for (std::size_t y = 0; y < n; ++y) col[y] = rows[y][x];
    fft(col);
    // Bins above n / 2 stand for negative frequencies, so they are folded back: for n = 1024, bin
    // 1023 counts as 1/1024.
    const double fx = static_cast<double>(x <= n / 2 ? x : n - x) / static_cast<double>(n);
    for (std::size_t y = 0; y < n; ++y) {
      const double fy = static_cast<double>(y <= n / 2 ? y : n - y) / static_cast<double>(n);
      const double r = std::sqrt(fx * fx + fy * fy);
      if (r > 0 && r <= cutoff) {
        // Dividing the squared magnitude by n * n makes the expected value for white noise equal
        // to its variance.
        sum += std::norm(col[y]) / static_cast<double>(n * n);
        ++count;
      }
    }
  }
  // For dots that are 0 or 1 the variance is mean * (1 - mean), so white noise comes out near 1.
  // The pattern must hold both values, or this divides by zero.
  return (sum / static_cast<double>(count)) / (mean * (1 - mean));
}

TEST(RipEngineScreening, FlatGreyIsExactAndBlue) {
  RipEngine e(identity_config());
  RipEngine::ProcessScratch s;
  // 500 x 200 source -> 1200 x 1200 device dots; the first 1024 x 1024 are one tile.
  std::vector<std::uint8_t> plane(500 * 200, 128);
  const DropMap m = e.process_strip(plane.data(), 500, 200, 0, 200, 0, nullptr, nullptr, &s);
  ASSERT_GE(m.width, 1024u);
  ASSERT_GE(m.height, 1024u);
  std::size_t twos = 0, ones = 0, others = 0;
  // A flag per dot, set where the code is 2, so that the spectrum shows how the larger of the two
  // codes is spread.
  std::vector<std::uint8_t> bits(1024 * 1024);
  for (std::size_t y = 0; y < 1024; ++y)
    for (std::size_t x = 0; x < 1024; ++x) {
      const std::uint8_t c = m.bytes[y * m.width + x];
      twos += c == 2;
      ones += c == 1;
      others += c != 1 && c != 2;
      bits[y * 1024 + x] = c == 2;
    }
  // Level 128 mixes just two neighbouring codes. Of 1048576 dots, 129/256 or 528384 get code 2 and
  // the other 520192 get code 1. The count can be exact because the square holds one whole tile.
  EXPECT_EQ(twos, std::size_t{1024} * 1024 * 129 / 256);
  EXPECT_EQ(ones, std::size_t{1024} * 1024 * 127 / 256);
  EXPECT_EQ(others, 0u);

  // The cutoff of 1/16 cycle per dot keeps structure that repeats every 16 dots or more, the
  // coarse grain a blue-noise screen should lack.
  const double blue = low_frequency_power(bits, 1024, 1.0 / 16);
  std::mt19937 rng(1);
  std::vector<std::uint8_t> white(bits.size());
  // Random dots of the same density serve as the control.
  for (auto& b : white) b = (rng() % 256) < 129;
  const double noise = low_frequency_power(white, 1024, 1.0 / 16);
  // Confirms that the control measures near 1, without which the relative limit on the next line
  // would mean little. The screen must then stay below a twentieth of it.
  EXPECT_GT(noise, 0.8);
  EXPECT_LT(blue, 0.05 * noise) << "blue " << blue << " white " << noise;
}

TEST(RipEngineScreening, StripMatchesPerDotReference) {
  struct Case {
    // The ratios cover enlarging, a vertical factor that is not whole, equal resolution, and
    // reduction in one or both directions.
    std::uint32_t src, x, y;
  } cases[] = {{300, 720, 1800}, {300, 360, 400}, {300, 300, 300}, {600, 300, 900}, {600, 300, 200}};
  for (const Case& k : cases) {
    RipEngineConfig c = identity_config(k.src, k.x, k.y);
    // Channel 1 gets a curve, so a path that skipped the table or used another channel's would
    // show.
    for (int v = 0; v < 256; ++v) c.linear_lut[1][static_cast<std::size_t>(v)] = 255.0f * std::pow(v / 255.0f, 1.3f);
    RipEngine e(c);
    RipEngine::ProcessScratch s;
    // The strip lies inside the sheet with rows above and below it, so a confusion of strip and
    // sheet rows cannot go unnoticed.
    const std::uint32_t w = 131, sheet = 90, r0 = 20, n = 41;
    const auto plane = artwork(w, sheet, 3);
    const auto occupancy = artwork(w, sheet, 4);
    const std::uint8_t* strip = plane.data() + std::size_t{r0} * w;
    const std::uint8_t* edge = occupancy.data() + std::size_t{r0} * w;
    for (std::int32_t ch : {0, 1, 4}) {
      // White channel 4 gets no coverage plane. The engine is then expected to find edges in the
      // strip itself, which is why the reference is handed the strip for that channel.
      const DropMap fast = e.process_strip(strip, w, n, r0, sheet, ch, ch == 4 ? nullptr : edge, nullptr, &s);
      const DropMap ref = reference_strip(e, strip, w, n, r0, sheet, ch, ch == 4 ? strip : edge);
      EXPECT_EQ(count_diff(fast, ref), 0u) << k.src << "/" << k.x << "/" << k.y << " ch " << ch;
    }
    // A colour channel without a coverage plane has no edge rule at all, so its reference gets
    // null.
    const DropMap bare = e.process_strip(strip, w, n, r0, sheet, 0, nullptr, nullptr, &s);
    EXPECT_EQ(count_diff(bare, reference_strip(e, strip, w, n, r0, sheet, 0, nullptr)), 0u);
  }
}

TEST(RipEngineScreening, ThreadCountDoesNotChangeCodes) {
  RipEngine e(identity_config());
  RipEngine::ProcessScratch s;
  const std::uint32_t w = 400, rows = 120;
  const auto plane = artwork(w, rows, 8);
  setenv("QOR_RIP_PARALLEL_ROWS", "off", 1);
  const DropMap one = e.process_strip(plane.data(), w, rows, 0, rows, 0, plane.data(), nullptr, &s);
  setenv("QOR_RIP_PARALLEL_ROWS", "force", 1);
  // Seven divides neither the 120 source rows nor the 720 device rows, so the shares are uneven
  // and their borders fall at odd places.
  setenv("QOR_RIP_ROW_THREADS", "7", 1);
  const DropMap many = e.process_strip(plane.data(), w, rows, 0, rows, 0, plane.data(), nullptr, &s);
  unsetenv("QOR_RIP_PARALLEL_ROWS");
  unsetenv("QOR_RIP_ROW_THREADS");
  EXPECT_EQ(count_diff(one, many), 0u);
}

TEST(RipEngineScreening, RowSinkGetsEveryRowOnceAsTheDropMapHoldsIt) {
  struct Case {
    // The cases pair colour and white channels with both resampling settings, so each way of
    // producing rows is run through the sink.
    std::int32_t colour_resampling, white_resampling, channel;
    const char* threads;
  } cases[] = {{0, 0, 1, "1"}, {0, 0, 1, "5"}, {0, 0, 4, "3"}, {1, 0, 0, "4"}, {0, 1, 4, "6"}};
  const std::uint32_t w = 97, sheet = 160, r0 = 30, n = 57;
  const auto plane = artwork(w, sheet, 11);
  const auto occupancy = artwork(w, sheet, 12);
  const std::uint8_t* strip = plane.data() + std::size_t{r0} * w;
  const std::uint8_t* edge = occupancy.data() + std::size_t{r0} * w;
  for (const Case& k : cases) [&] {
    RipEngineConfig c = identity_config(300, 720, 1800);
    c.color_resampling = k.colour_resampling;
    c.white_resampling = k.white_resampling;
    RipEngine e(c);
    RipEngine::ProcessScratch s;
    setenv("QOR_RIP_PARALLEL_ROWS", "force", 1);
    setenv("QOR_RIP_ROW_THREADS", k.threads, 1);
    // This map is the expected result. It is made under the same forced thread count as the sink
    // call that follows.
    const DropMap want = e.process_strip(strip, w, n, r0, sheet, k.channel, edge, nullptr, &s);
    std::vector<std::uint8_t> got(want.bytes.size(), 0);
    std::vector<int> seen(want.height, 0);
    std::mutex m;
    const std::uint32_t rows = e.process_strip_rows(strip, w, n, r0, sheet, k.channel, edge, nullptr, &s,
                                                    [&](std::uint32_t row, const std::uint8_t* codes) {
                                                      // Workers deliver rows at the same time and in no
                                                      // fixed order, so the shared counters and bytes are
                                                      // guarded. The row number, not the order of arrival,
                                                      // decides where the codes go.
                                                      std::lock_guard<std::mutex> lock(m);
                                                      ASSERT_LT(row, want.height);
                                                      ++seen[row];
                                                      // The codes are copied within the call, so the test
                                                      // does not rely on the pointer afterwards.
                                                      std::copy(codes, codes + want.width,
                                                                got.begin() + std::ptrdiff_t{row} * want.width);
                                                    });
    unsetenv("QOR_RIP_PARALLEL_ROWS");
    unsetenv("QOR_RIP_ROW_THREADS");
    // The returned number of rows must match the map's height, and the counters show that none
    // came twice or was left out.
    EXPECT_EQ(rows, want.height) << k.channel << " threads " << k.threads;
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int v) { return v == 1; }))
        << k.channel << " threads " << k.threads;
    EXPECT_TRUE(got == want.bytes) << k.channel << " threads " << k.threads;
  }();
}

TEST(RipEngineScreening, AdjacentStripsWithHaloEqualOneStrip) {
  RipEngine e(identity_config());
  RipEngine::ProcessScratch s;
  // The edge rule looks at neighbouring rows, so each strip carries 4 source rows beyond the part
  // it keeps. Without them the rows at the join would lack a neighbour and could get other codes.
  const std::uint32_t w = 150, sheet = 200, halo = 4;
  const auto plane = artwork(w, sheet, 5);
  const auto occupancy = artwork(w, sheet, 6);
  const DropMap whole = e.process_strip(plane.data(), w, sheet, 0, sheet, 1, occupancy.data(), nullptr, &s);
  // Strip A keeps source rows [0, 100), strip B [100, 200); each reads a halo.
  const DropMap a = e.process_strip(plane.data(), w, 100 + halo, 0, sheet, 1, occupancy.data(), nullptr, &s);
  const std::uint32_t b0 = 100 - halo;
  const DropMap b = e.process_strip(plane.data() + std::size_t{b0} * w, w, sheet - b0, b0, sheet, 1,
                                    occupancy.data() + std::size_t{b0} * w, nullptr, &s);
  // The join is at source row 100, which is device row 600. Strip B begins at source row 96 and so
  // at device row 576, which means its first 24 device rows are halo and are skipped.
  const std::uint32_t split = 600, b_first = strip_device_rows(b0, sheet - b0, sheet, 300, 1800).first;
  const std::size_t W = whole.width;
  ASSERT_EQ(a.width, W);
  for (std::uint32_t y = 0; y < whole.height; ++y) {
    const std::uint8_t* want = whole.bytes.data() + y * W;
    const std::uint8_t* got = y < split ? a.bytes.data() + y * W : b.bytes.data() + (y - b_first) * W;
    ASSERT_TRUE(std::equal(want, want + W, got)) << "device row " << y;
  }
}

TEST(RipEngineScreening, HardColourAndWhiteNearestPaths) {
  // Equal vertical resolution makes device row y the same as source row y, so only the columns
  // need map_index. They are doubled from 300 to 600.
  RipEngineConfig c = identity_config(300, 600, 300);
  c.color_resampling = 1;
  c.white_resampling = 1;
  RipEngine e(c);
  RipEngine::ProcessScratch s;
  const std::uint32_t w = 70, rows = 30;
  const auto plane = artwork(w, rows, 2);
  for (std::int32_t ch : {0, 5}) {
    // The coverage plane is passed on purpose. Nearest sampling already uses the single pixel's
    // level, so the codes must be the same as without it.
    const DropMap m = e.process_strip(plane.data(), w, rows, 0, rows, ch, plane.data(), nullptr, &s);
    ASSERT_EQ(m.height, rows);
    for (std::uint32_t y = 0; y < rows; ++y)
      for (std::uint32_t x = 0; x < m.width; ++x) {
        const float level = static_cast<float>(plane[y * w + map_index(x, m.width, w)]);
        ASSERT_EQ(m.bytes[y * m.width + x],
                  screen_level_float(level, e.masks().threshold_at(ch, static_cast<std::int32_t>(x), static_cast<std::int32_t>(y))))
            << ch << " " << x << "," << y;
      }
    // The whole-plane call gets no coverage plane and must still give the same map as the strip
    // call.
    const DropMap full = e.process(plane.data(), w, rows, ch, nullptr, nullptr, &s);
    EXPECT_EQ(count_diff(full, m), 0u) << ch;
  }
}

// process averages in float, so it is held against the float reference and not the fixed-point one
// used for strips.
TEST(RipEngineScreening, WholePlaneMatchesPerDotReference) {
  struct Case {
    std::uint32_t src, x, y;
  } cases[] = {{300, 720, 1800}, {600, 300, 200}, {300, 400, 450}};
  for (const Case& k : cases) {
    RipEngine e(identity_config(k.src, k.x, k.y));
    RipEngine::ProcessScratch s;
    const std::uint32_t w = 97, h = 61;
    const auto plane = artwork(w, h, 12);
    const auto occupancy = artwork(w, h, 13);
    for (std::int32_t ch : {0, 4}) {
      // As with strips, white falls back to its own plane for edges when none is given, so the
      // reference is passed that plane.
      const std::uint8_t* edge = ch == 4 ? plane.data() : occupancy.data();
      const DropMap fast = e.process(plane.data(), w, h, ch, ch == 4 ? nullptr : edge, nullptr, &s);
      const DropMap ref = reference_process(e, plane.data(), w, h, ch, edge);
      EXPECT_EQ(count_diff(fast, ref), 0u) << k.y << " ch " << ch;
    }
  }
}

TEST(RipEngineScreening, WholePlaneLogsProgressAndDone) {
  RipEngine e(identity_config(300, 300, 1800));
  RipEngine::ProcessScratch s;
  std::vector<std::uint8_t> plane(4 * 700, 50);  // 4200 device rows
  // The lines are logged at info level, so the threshold has to let them through before the
  // capture can see them.
  Logger::instance().set_global_min_level(LogLevel::info);
  test::LogCapture log;
  e.process(plane.data(), 4, 700, 2, nullptr, nullptr, &s);
  const auto lines = log.starting_with("RipEngine ch=2");
  // Exactly two lines carry this prefix, one at the start with source and device sizes and one at
  // the end, with 700 * 6 = 4200 device rows in between.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "RipEngine ch=2 src=4x700 dev=4x4200");
  EXPECT_EQ(lines[1], "RipEngine ch=2 done.");
}

}  // namespace
}  // namespace qor
