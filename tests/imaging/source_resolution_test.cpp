/*
 * Pins the rules that turn an image's stored resolution into one usable value and pick the layout
 * resolution for a set of sources.
 */
#include "imaging/probe/source_resolution.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(SourceResolution, EffectiveAndLayoutDpi) {
  EXPECT_EQ(default_layout_dpi(), 300);
  // The larger positive axis wins; the third value counts only when neither axis is positive, and
  // 300 is the last resort.
  EXPECT_FLOAT_EQ(effective_image_dpi(300, 600, 0), 600);
  EXPECT_FLOAT_EQ(effective_image_dpi(0, 150, 0), 150);
  EXPECT_FLOAT_EQ(effective_image_dpi(-5, 150, 0), 150);
  EXPECT_FLOAT_EQ(effective_image_dpi(200, -1, 0), 200);
  EXPECT_FLOAT_EQ(effective_image_dpi(0, 0, 72), 72);
  EXPECT_FLOAT_EQ(effective_image_dpi(0, 0, 0), 300);
  EXPECT_FLOAT_EQ(effective_image_dpi(-1, -1, -72), 300);

  EXPECT_EQ(layout_dpi_for_sources({}), 300);
  EXPECT_EQ(layout_dpi_for_sources({300, 350}), 300);
  // One source above 350 is enough to raise the layout to 600, which is also the ceiling.
  EXPECT_EQ(layout_dpi_for_sources({300, 351}), 600);
  EXPECT_EQ(layout_dpi_for_sources({1200}), 600);
}

}  // namespace
}  // namespace qor
