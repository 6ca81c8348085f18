// The arithmetic of AI mask prediction that needs no runtime: the model input
// and output conversions, the tile plan, the refinement zone, the blend
// weights and the GPU error classification.

#include "ai/background/mask_prediction.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ai/background/ai_inference.h"

namespace qor {
namespace {

TEST(ModelInputTest, AlignedCornersAndNormalisation) {
  // 2 x 1 image: black then red; scaled to 3 x 1 the middle is half red.
  const std::vector<std::uint8_t> rgba = {0, 0, 0, 255, 255, 0, 0, 255};
  const auto plain = preprocess_model_input(rgba, 2, 1, 3, 1, false);
  ASSERT_EQ(plain.size(), 9u);
  EXPECT_FLOAT_EQ(plain[0], 0.0f);
  EXPECT_FLOAT_EQ(plain[1], 0.5f);
  EXPECT_FLOAT_EQ(plain[2], 1.0f);
  EXPECT_FLOAT_EQ(plain[3 + 1], 0.0f);  // green plane

  const auto imagenet = preprocess_model_input(rgba, 2, 1, 3, 1, true);
  EXPECT_NEAR(imagenet[2], (1.0f - 0.485f) / 0.229f, 1e-5f);
  EXPECT_NEAR(imagenet[3], (0.0f - 0.456f) / 0.224f, 1e-5f);
  EXPECT_NEAR(imagenet[6], (0.0f - 0.406f) / 0.225f, 1e-5f);

  // One pixel fills every element of its plane; alpha is ignored.
  const auto single = preprocess_model_input({51, 102, 204, 0}, 1, 1, 4, 3, false);
  for (int i = 0; i < 12; ++i) {
    EXPECT_FLOAT_EQ(single[i], 0.2f);
    EXPECT_FLOAT_EQ(single[12 + i], 0.4f);
    EXPECT_FLOAT_EQ(single[24 + i], 0.8f);
  }
  // A mis-sized image gives the zero tensor.
  EXPECT_EQ(preprocess_model_input({1, 2, 3}, 1, 1, 2, 2, false), std::vector<float>(12, 0.0f));
}

TEST(ModelOutputTest, RangeRulesAndResize) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    std::vector<float> values;
    bool ben2;
    std::vector<float> expected;
  };
  const auto logistic = [](float v) { return 1.0f / (1.0f + std::exp(-v)); };
  const Case cases[] = {
      {"ben2 min-max stretch, non-finite 0", {2, 4, nan, 6}, true, {0.0f, 0.5f, 0.0f, 1.0f}},
      {"ben2 constant: all 0", {3, 3, 3, 3}, true, {0, 0, 0, 0}},
      {"probabilities clamped", {0.2f, 0.9f, inf, 0.0f}, false, {0.2f, 0.9f, 0.0f, 0.0f}},
      {"0..255 divided", {0, 51, 255, 102}, false, {0.0f, 0.2f, 1.0f, 0.4f}},
      {"a negative value: logistic everywhere", {-1, 0, 2, 100}, false, {logistic(-1), 0.5f, logistic(2), 1.0f}},
      {"above 255: logistic", {0, 300, 1, 2}, false, {0.5f, 1.0f, logistic(1), logistic(2)}},
  };
  for (const Case& c : cases) [&] {
    const auto out = postprocess_model_output(c.values.data(), c.values.size(), 2, 2, 2, 2, c.ben2);
    ASSERT_EQ(out.size(), 4u) << c.what;
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], c.expected[i], 1e-6f) << c.what << " " << i;
  }();
  // A 2 x 1 grid stretched to 3 x 2.
  const std::vector<float> grid = {0.0f, 1.0f};
  EXPECT_EQ(postprocess_model_output(grid.data(), 2, 2, 1, 3, 2, false),
            (std::vector<float>{0.0f, 0.5f, 1.0f, 0.0f, 0.5f, 1.0f}));
  EXPECT_EQ(postprocess_model_output(nullptr, 0, 2, 2, 2, 1, true), std::vector<float>(2, 0.0f));
}

TEST(ModelOutputTest, HalfFloatsAndStatistics) {
  struct Case {
    std::uint16_t half;
    float value;
  };
  const Case cases[] = {{0x0000, 0.0f}, {0x3C00, 1.0f},     {0xC000, -2.0f},
                        {0x3800, 0.5f}, {0x0001, 5.9604645e-8f}, {0x03FF, 6.097555e-5f},
                        {0x7BFF, 65504.0f}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(half_to_float(c.half), c.value) << std::hex << c.half;
  EXPECT_TRUE(std::isinf(half_to_float(0x7C00)) && half_to_float(0x7C00) > 0);
  EXPECT_TRUE(std::isinf(half_to_float(0xFC00)) && half_to_float(0xFC00) < 0);
  EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
  EXPECT_TRUE(std::signbit(half_to_float(0x8000)));

  const float values[] = {1.0f, std::numeric_limits<float>::infinity(), -3.0f, std::nanf(""), 5.0f};
  const MaskStats s = mask_statistics(values, 5);
  EXPECT_EQ(s.finite, 3u);
  EXPECT_EQ(s.nonfinite, 2u);
  EXPECT_EQ(s.min, -3.0f);
  EXPECT_EQ(s.max, 5.0f);
  EXPECT_DOUBLE_EQ(s.mean, 1.0);
  const MaskStats none = mask_statistics(values + 1, 1);
  EXPECT_EQ(none.finite, 0u);
  EXPECT_EQ(none.min, 0.0f);
  EXPECT_EQ(none.mean, 0.0);
}

TEST(RefinementTilesTest, PlansAndOrigins) {
  const TilePlan big = plan_refinement_tiles(3000, 2000, 1024, 1024);
  EXPECT_TRUE(big.tiled);
  EXPECT_EQ(big.tile_width, 1024u);
  EXPECT_EQ(big.tile_height, 1024u);
  EXPECT_EQ(big.overlap_x, 128u);
  EXPECT_EQ(big.overlap_y, 128u);
  EXPECT_EQ(big.x_origins, (std::vector<std::uint32_t>{0, 896, 1792, 1976}));
  EXPECT_EQ(big.y_origins, (std::vector<std::uint32_t>{0, 896, 976}));

  const TilePlan small = plan_refinement_tiles(100, 80, 32, 32);
  EXPECT_TRUE(small.tiled);
  EXPECT_EQ(small.overlap_x, 8u);
  EXPECT_EQ(small.x_origins, (std::vector<std::uint32_t>{0, 24, 48, 68}));
  EXPECT_EQ(small.y_origins, (std::vector<std::uint32_t>{0, 24, 48}));

  // Tiles grow until at most 16 cover the image.
  const TilePlan wide = plan_refinement_tiles(10000, 10000, 1024, 1024);
  EXPECT_TRUE(wide.tiled);
  EXPECT_LE(wide.x_origins.size() * wide.y_origins.size(), 16u);
  EXPECT_GT(wide.tile_width, 1024u);
  EXPECT_EQ(wide.x_origins.back() + wide.tile_width, 10000u);

  for (const auto& [w, h] : {std::pair{1024u, 1024u}, std::pair{500u, 300u}, std::pair{0u, 5000u}}) {
    const TilePlan none = plan_refinement_tiles(w, h, 1024, 1024);
    EXPECT_FALSE(none.tiled) << w << "x" << h;
    EXPECT_TRUE(none.x_origins.empty());
  }
  EXPECT_EQ(tile_origins(0, 10, 2), std::vector<std::uint32_t>{});
  EXPECT_EQ(tile_origins(10, 10, 2), std::vector<std::uint32_t>{0});
  EXPECT_EQ(tile_origins(10, 4, 4), (std::vector<std::uint32_t>{0, 4, 6}));  // overlap not below the tile: step = tile
  EXPECT_EQ(tile_origins(5, 2, 1), (std::vector<std::uint32_t>{0, 1, 2, 3}));  // step 1
}

TEST(RefinementZoneTest, EdgesAreFoundAndDilated) {
  BackgroundRemovalSettings s;  // band 0.35..0.65, threshold 0.5
  // A sharp 0 -> 1 edge between columns 3 and 4 of an 8 x 3 mask.
  std::vector<float> sharp(24, 0.0f);
  for (int y = 0; y < 3; ++y)
    for (int x = 4; x < 8; ++x) sharp[y * 8 + x] = 1.0f;
  const auto edge = build_refinement_zone(sharp, 8, 3, s, 0);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 8; ++x) EXPECT_EQ(edge[y * 8 + x], (x == 3 || x == 4) ? 1 : 0) << x << "," << y;
  }
  const auto dilated = build_refinement_zone(sharp, 8, 3, s, 1);
  EXPECT_EQ(std::count(dilated.begin(), dilated.end(), 1), 4 * 3);  // columns 2..5

  // A step below 0.01 is no edge, even inside the band; a uniform mask has none.
  std::vector<float> faint(24, 0.5f);
  faint[5] = 0.505f;
  EXPECT_EQ(build_refinement_zone(faint, 8, 3, s, 4), std::vector<std::uint8_t>(24, 0));
  EXPECT_EQ(build_refinement_zone(std::vector<float>(24, 1.0f), 8, 3, s, 4), std::vector<std::uint8_t>(24, 0));
  // A soft step inside the band counts although both sides are below the threshold.
  std::vector<float> soft(24, 0.36f);
  soft[0] = 0.40f;
  EXPECT_EQ(build_refinement_zone(soft, 8, 3, s, 0)[0], 1);
  EXPECT_TRUE(build_refinement_zone(std::vector<float>(5), 8, 3, s, 1).size() == 24);

  std::vector<std::uint8_t> dot(25, 0);
  dot[12] = 1;  // the centre of 5 x 5
  const auto square = dilate_mask(dot, 5, 5, 1);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(square[y * 5 + x], (std::abs(x - 2) <= 1 && std::abs(y - 2) <= 1) ? 1 : 0);
  EXPECT_EQ(dilate_mask(dot, 5, 5, 0), dot);
  EXPECT_TRUE(dilate_mask(dot, 4, 5, 1).empty());
}

TEST(RefinementTilesTest, BlendWeightsFadeTowardsInnerTileEdges) {
  // A tile at x = 24 of width 32 in a 100-wide image, overlap 8.
  EXPECT_FLOAT_EQ(refinement_edge_weight(0, 32, 8, 24, 100), 0.0f);  // the inner border: the 0.02 floor applies
  EXPECT_FLOAT_EQ(refinement_edge_weight(4, 32, 8, 24, 100), 0.5f);
  EXPECT_FLOAT_EQ(refinement_edge_weight(16, 32, 8, 24, 100), 1.0f);
  EXPECT_FLOAT_EQ(refinement_edge_weight(31, 32, 8, 24, 100), 0.0f);
  EXPECT_FLOAT_EQ(refinement_edge_weight(0, 32, 8, 0, 100), 1.0f);    // at the image edge
  EXPECT_FLOAT_EQ(refinement_edge_weight(31, 32, 8, 68, 100), 1.0f);  // reaches the right edge
  EXPECT_FLOAT_EQ(refinement_edge_weight(0, 32, 0, 24, 100), 1.0f);   // no overlap
}

TEST(MaskPredictionTest, GpuErrorsAreRecognised) {
  for (const char* text : {"DirectML device removed", "WinML init", "Windows ML failed", "dml", "GPU hang",
                           "Not enough memory resources", "Out of memory", "ALLOC_FAILED"}) {
    EXPECT_TRUE(classify_onnx_gpu_error(text)) << text;
  }
  for (const char* text : {"", "invalid model", "AI model input must be a float RGB tensor."}) {
    EXPECT_FALSE(classify_onnx_gpu_error(text)) << text;
  }
}

}  // namespace
}  // namespace qor
