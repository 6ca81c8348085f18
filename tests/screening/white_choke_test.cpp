/*
 * Pins the arithmetic and the decisions behind the white choke: how an amount scales with
 * resolution, how it becomes a radius and a step count, and which strategy or choke applies to a
 * channel. It also runs the engine on a flat white plane with and without a keep mask and compares
 * the dots one by one.
 */
#include "rip/screening/choke_context.h"
#include "rip/screening/rip_engine.h"
#include "rip/screening/white_choke.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace qor {
namespace {

TEST(WhiteChoke, AmountsRadiiAndStrategy) {
  EXPECT_FLOAT_EQ(choke_amount_at_dpi(300, 2.0f), 2.0f);
  // Amounts are given at 300 dpi, so 2 becomes 2 * 1200 / 300 = 8. Zero resolution or a negative
  // amount gives 0.
  EXPECT_FLOAT_EQ(choke_amount_at_dpi(1200, 2.0f), 8.0f);
  EXPECT_EQ(choke_amount_at_dpi(0, 2.0f), 0.0f);
  EXPECT_EQ(choke_amount_at_dpi(300, -1.0f), 0.0f);
  // Positive amounts round up, so 0.2 still chokes by one dot.
  const std::pair<float, std::uint32_t> radii[] = {{2.0f, 2}, {2.01f, 3}, {1.0f, 1}, {0.2f, 1}, {0.0f, 0}, {-3.0f, 0}};
  for (const auto& [x, want] : radii) EXPECT_EQ(choke_radius_dots(x), want) << x;
  EXPECT_STREQ(white_choke_strategy_name(2), "production");
  EXPECT_STREQ(white_choke_strategy_name(1), "legacy_same_grid_distance_mask");
  EXPECT_STREQ(white_choke_strategy_name(7), "baseline");
  setenv("QOR_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE", "1", 1);
  // With false passed, the variable is ignored and 2 comes back. It is unset afterwards because
  // the environment is shared by the whole process.
  EXPECT_EQ(white_choke_strategy_from_env(false), 2);
  unsetenv("QOR_WHITE_CHOKE_STRATEGY_DEBUG_OVERRIDE");
  EXPECT_EQ(default_white_choke_strategy(), 2);
}

TEST(WhiteChoke, StepCount) {
  ChokeContext c;
  c.radius_px_x = 4.8f;
  c.radius_px_y = 12.0f;
  EXPECT_EQ(c.step_count(), 12u);
  // 0.3 * 720 / 300 = 0.72. A horizontal radius under one dot gives no steps, even though the
  // vertical radius is still 12.
  c.radius_px_x = 0.72f;  // amount 0.3 at 720 dpi
  EXPECT_EQ(c.step_count(), 0u);
}

// A white channel under the adaptive choke prints nothing where the
// context drops the white; a context of another size is ignored.
TEST(WhiteChoke, AdaptiveKeepClearsDroppedWhite) {
  RipEngineConfig cfg;
  // Equal source and output resolutions keep the drop map at w x h, so dot i belongs to pixel i of
  // the keep mask.
  cfg.src_dpi = cfg.x_dpi = cfg.y_dpi = 300;
  cfg.white_choke_enabled = true;
  cfg.choke_amount_px_at_300 = 2.0f;
  cfg.adaptive_white_choke = 1;
  RipEngine e(cfg);
  RipEngine::ProcessScratch s;
  const std::uint32_t w = 40, h = 30;
  std::vector<std::uint8_t> white(w * h, 200);
  ChokeContext ctx;
  ctx.width = w;
  ctx.height = h;
  ctx.adaptive = true;
  ctx.white_keep.assign(w * h, 255);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < 10; ++x) ctx.white_keep[y * w + x] = 0;
  EXPECT_TRUE(e.use_adaptive_white_choke(4, &ctx));
  EXPECT_FALSE(e.use_adaptive_white_choke(0, &ctx));
  const DropMap plain = e.process_strip(white.data(), w, h, 0, h, 4, nullptr, nullptr, &s);
  const DropMap kept = e.process_strip(white.data(), w, h, 0, h, 4, nullptr, &ctx, &s);
  // The float path may decide exact ties differently, so it is compared with itself.
  const DropMap plain_whole = e.process(white.data(), w, h, 4, nullptr, nullptr, &s);
  const DropMap whole = e.process(white.data(), w, h, 4, nullptr, &ctx, &s);
  for (std::uint32_t i = 0; i < w * h; ++i) {
    ASSERT_EQ(kept.bytes[i], ctx.white_keep[i] ? plain.bytes[i] : 0) << i;
    ASSERT_EQ(whole.bytes[i], ctx.white_keep[i] ? plain_whole.bytes[i] : 0) << i;
  }
  ChokeContext other;
  other.width = w;
  other.height = h - 1;
  other.adaptive = true;
  // All zeros would blank the plane if this context were used, so a match with the plain result
  // shows that it was not.
  other.white_keep.assign(w * (h - 1), 0);
  const DropMap ignored = e.process_strip(white.data(), w, h, 0, h, 4, nullptr, &other, &s);
  EXPECT_EQ(ignored.bytes, plain.bytes);
}

TEST(WhiteChoke, DeviceDomainChokeNeedsAnEdgePlane) {
  RipEngineConfig cfg;
  cfg.white_choke_enabled = true;
  cfg.choke_amount_px_at_300 = 2.0f;
  cfg.white_choke_strategy = 2;
  RipEngine e(cfg);
  // One byte is enough: the cases vary only the channel and whether the pointer is null.
  const std::uint8_t edge = 0;
  EXPECT_TRUE(e.use_device_domain_choke(0, &edge));
  EXPECT_FALSE(e.use_device_domain_choke(0, nullptr));
  EXPECT_FALSE(e.use_device_domain_choke(4, &edge));  // white channel
  EXPECT_FALSE(e.use_device_domain_choke(6, &edge));
}

}  // namespace
}  // namespace qor
