/*
 * Checks the arithmetic that places an item on the sheet: angles, crops, the mapping from output
 * dots to source pixels, resampling ranges, and weighted averages. Expected values are worked by
 * hand from small sizes, mostly at edges such as clamping, a single source pixel or zero alpha.
 * The last test instead compares two ways of averaging over many generated inputs. Mapping calls
 * build on one another: a crop rectangle goes into item_rotation_mapping, and both go into
 * mapped_source_index.
 */
#include "rip/compose/item_geometry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qor {
namespace {

NestingPlacement placement(double angle, bool rotated = false, CropRect crop = {}) {
  NestingPlacement p;
  p.rotation_deg = angle;
  p.rotated = rotated;
  p.crop = crop;
  return p;
}

TEST(ItemGeometry, NormalizesAngles) {
  EXPECT_DOUBLE_EQ(normalize_degrees(-90.0), 270.0);
  EXPECT_DOUBLE_EQ(normalize_degrees(720.0), 0.0);
  // An angle just short of a full turn becomes 0, and values that are not finite do too, so later
  // steps need not handle them.
  EXPECT_DOUBLE_EQ(normalize_degrees(359.9999999999), 0.0);
  EXPECT_DOUBLE_EQ(normalize_degrees(std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_DOUBLE_EQ(normalize_degrees(std::numeric_limits<double>::infinity()), 0.0);
}

TEST(ItemGeometry, RotationFromFlagAndAngleSnaps) {
  // The flag means a quarter turn only while the angle is 0; an explicit angle such as 180 wins
  // over it.
  EXPECT_DOUBLE_EQ(placement_rotation_deg(placement(0.0, true)), 90.0);
  EXPECT_DOUBLE_EQ(placement_rotation_deg(placement(180.0, true)), 180.0);
  const SourceCropRect crop{0, 0, 10, 10};
  // Tiny errors in the angle are snapped away, so a nominal quarter turn gets exactly 90 and a
  // nominal 0 counts as unrotated.
  const ItemRotationMapping near90 = item_rotation_mapping(placement(90.0000005), crop);
  EXPECT_TRUE(near90.rotated);
  EXPECT_DOUBLE_EQ(near90.angle_deg, 90.0);
  EXPECT_FALSE(item_rotation_mapping(placement(0.0000005), crop).rotated);
  EXPECT_TRUE(placement_is_unrotated(placement(0.0000005)));
  EXPECT_FALSE(placement_is_unrotated(placement(0.0, true)));
}

TEST(ItemGeometry, QuarterTurnMapsCropCornersAndRejectsOutside) {
  const SourceCropRect crop{0, 0, 300, 200};
  const ItemRotationMapping m = item_rotation_mapping(placement(90.0), crop);
  EXPECT_EQ(m.width, 200u);
  EXPECT_EQ(m.height, 300u);
  // Dot (0, 0) sits over crop column 0 of the last crop row.
  EXPECT_EQ(mapped_source_index(m, crop, 300, 200, 0, 0), 199 * 300 + 0);
  // The opposite corner: the last dot lands on the last column of crop row 0.
  EXPECT_EQ(mapped_source_index(m, crop, 300, 200, 199, 299), 0 * 300 + 299);

  // A 45-degree box has corners outside the crop.
  const SourceCropRect sq{0, 0, 100, 100};
  const ItemRotationMapping m45 = item_rotation_mapping(placement(45.0), sq);
  // The turned square needs a box about 141 dots wide, and its corners have no source pixel; -1
  // marks them. The centre must still map to one.
  EXPECT_EQ(mapped_source_index(m45, sq, 100, 100, 0, 0), -1);
  EXPECT_GE(mapped_source_index(m45, sq, 100, 100, m45.width / 2, m45.height / 2), 0);
}

TEST(ItemGeometry, CropRequests) {
  struct Case {
    CropRect req;
    std::uint32_t x0, y0, w, h;
  } cases[] = {
      {{10, 10, 0, 50}, 0, 0, 1000, 800},     // width 0: no crop
      {{990, 0, 50, 50}, 990, 0, 10, 50},     // clipped at the right edge
      {{5000, 5000, 10, 10}, 999, 799, 1, 1}, // start clamped inside
      {{100, 200, 300, 400}, 100, 200, 300, 400},
  };
  for (const Case& c : cases) {
    const SourceCropRect r = item_crop_rect(placement(0.0, false, c.req), 1000, 800);
    EXPECT_EQ(r.x0, c.x0);
    EXPECT_EQ(r.y0, c.y0);
    EXPECT_EQ(r.width, c.w);
    EXPECT_EQ(r.height, c.h);
  }
  const SourceCropRect identity{7, 9, 20, 30};
  const ItemRotationMapping m = item_rotation_mapping(placement(0.0), identity);
  // The index counts in the full image, not in the crop, so the crop's origin is added: row 9 of
  // 100 columns plus 7 is 907.
  EXPECT_EQ(mapped_source_index(m, identity, 100, 100, 0, 0), 9 * 100 + 7);
}

TEST(ItemGeometry, TapsBoxesAndExtents) {
  // The centre of dot 0 falls at 2 / 4 * 0.5 - 0.5 = -0.25, before the first pixel, so it is
  // clamped to position 0 with no blend.
  const LinearTaps t = linear_source_taps(0, 4, 2);
  EXPECT_EQ(t.i0, 0u);
  EXPECT_EQ(t.i1, 1u);
  EXPECT_FLOAT_EQ(t.frac, 0.0f);
  const LinearTaps mid = linear_source_taps(1, 2, 4);  // s = 2 * 1.5 - 0.5 = 2.5
  EXPECT_EQ(mid.i0, 2u);
  EXPECT_EQ(mid.i1, 3u);
  EXPECT_FLOAT_EQ(mid.frac, 0.5f);
  // With one source pixel there is no right neighbour, so both taps must stay on index 0.
  const LinearTaps one = linear_source_taps(3, 10, 1);
  EXPECT_EQ(one.i0, 0u);
  EXPECT_EQ(one.i1, 0u);

  // Dot 1 of 3 covers 3.33 to 6.67 of 10 pixels; the start rounds down and the end up, giving [3,
  // 7). Neighbouring ranges may overlap: pixel 6 is also in the next one.
  BoxRange b = box_source_range(1, 3, 10);
  EXPECT_EQ(b.first, 3u);
  EXPECT_EQ(b.end, 7u);
  b = box_source_range(2, 3, 10);
  EXPECT_EQ(b.first, 6u);
  EXPECT_EQ(b.end, 10u);
  // When enlarging, a dot covers less than a pixel, yet its range must still hold one.
  b = box_source_range(5, 10, 1);
  EXPECT_EQ(b.first, 0u);
  EXPECT_EQ(b.end, 1u);

  // An extent is at least one dot, even for zero or negative sizes, so an item does not vanish.
  EXPECT_EQ(device_extent_px(0.00001f, 300), 1u);
  EXPECT_EQ(device_extent_px(1.0f, 300), 300u);
  EXPECT_EQ(device_extent_px(0.0f, 300), 1u);
  EXPECT_EQ(device_extent_px(-2.0f, 300), 1u);
  // 0.5 * 301 is 150.5, which rounds up.
  EXPECT_EQ(device_position_px(0.5f, 301), 151);
  EXPECT_EQ(fixed_fraction(0.0f), 0u);
  EXPECT_EQ(fixed_fraction(1.0f), 65536u);
  EXPECT_EQ(fixed_fraction(0.5f), 32768u);
}

TEST(ItemGeometry, LinearLightTableAndAverages) {
  const auto& table = linear_light_table();
  EXPECT_EQ(table[0], 0u);
  EXPECT_EQ(table[255], 65536u);
  // Strictly rising entries keep the 256 levels distinct, which the round trip below depends on.
  for (int i = 1; i < 256; ++i) EXPECT_GT(table[i], table[i - 1]);
  for (int i = 1; i < 255; ++i) EXPECT_EQ(linear_light_inverse(table[i]), i);

  // Four weights of 2^30 add up to 2^32, the total that stands for 1. Half black and half white
  // then averages to 188 in linear light, against 128 for the plain mean further down.
  const std::uint64_t q = 1ull << 30;
  const std::uint64_t equal[4] = {q, q, q, q};
  const std::uint8_t black_white[4] = {0, 255, 0, 255};
  EXPECT_EQ(linear_light_average4(black_white, equal), 188);

  const std::uint8_t opaque[4] = {255, 255, 255, 255};
  const std::uint8_t none[4] = {0, 0, 0, 0};
  // With no opaque pixel the weights sum to zero, and the result is defined as 0.
  EXPECT_EQ(alpha_weighted_average4(black_white, none, equal, false), 0);
  const std::uint8_t values[4] = {200, 10, 20, 30};
  const std::uint8_t one_opaque[4] = {255, 0, 0, 0};
  // Transparent pixels carry no weight, so the lone opaque value comes through undiluted.
  EXPECT_EQ(alpha_weighted_average4(values, one_opaque, equal, false), 200);
  EXPECT_EQ(alpha_weighted_average4(values, one_opaque, equal, true), 200);
  EXPECT_EQ(alpha_weighted_average4(black_white, opaque, equal, true), 188);
  EXPECT_EQ(alpha_weighted_average4(black_white, opaque, equal, false), 128);
}

// The compositor skips the alpha weighting when all four alphas agree; the
// two means must then be equal for every input.
TEST(ItemGeometry, EqualAlphasLeaveThePlainMean) {
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    // The fixed seed makes a failure repeatable. Unsigned overflow wraps by definition, and the
    // shift drops the low bits, which repeat soonest in such a generator.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int i = 0; i < 20000; ++i) {
    // The remainder runs from 0 to 65536 inclusive, so both ends of the fraction range can occur.
    const std::uint64_t fx = next() % 65537;
    const std::uint64_t fy = next() % 65537;
    // These are bilinear weights, whose sum is 65536 * 65536 = 2^32 for any fx and fy. They need
    // 64 bits, since one weight alone can reach 2^32.
    const std::uint64_t w[4] = {(65536 - fx) * (65536 - fy), fx * (65536 - fy), (65536 - fx) * fy, fx * fy};
    std::uint8_t v[4];
    for (auto& x : v) x = static_cast<std::uint8_t>(next());
    // Alpha runs from 1 to 255. Zero is kept out because four zero alphas give 0, not the plain
    // mean.
    const std::uint8_t a = static_cast<std::uint8_t>(1 + next() % 255);
    const std::uint8_t alphas[4] = {a, a, a, a};
    // Starting at 2^31, half of the weight total, makes the shift by 32 round to nearest.
    std::uint64_t sum = 1ull << 31;
    for (int k = 0; k < 4; ++k) sum += w[k] * v[k];
    ASSERT_EQ(alpha_weighted_average4(v, alphas, w, false), std::min<std::uint64_t>(sum >> 32, 255));
    ASSERT_EQ(alpha_weighted_average4(v, alphas, w, true), linear_light_average4(v, w));
  }
}

}  // namespace
}  // namespace qor
