// Crop rectangles and their placement on images of other sizes.

#include "crop_rect_compare.h"
#include "gui/runtime/workspace/row_stores.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/workspace/previews/crop_geometry.h"
#include "gui/runtime/workspace/previews/preview_operations.h"

#include <limits>

namespace qor::test {
namespace {

using gui::runtime::clamp_crop_rect;
using gui::runtime::crop_rect_fits;
using gui::runtime::crop_rect_to_source_fractions;
using gui::runtime::map_crop_rect_to_target;

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

TEST(CropGeometry, ClampCutsToTheImageOrGivesTheWholeImage) {
  struct Case {
    const char* name;
    std::uint32_t w, h;
    CropRect in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"inside", 100, 50, {10, 5, 20, 10}, {10, 5, 20, 10}},
           {"past the right and bottom", 100, 50, {90, 40, 30, 30}, {90, 40, 10, 10}},
           {"starts beyond the image", 100, 50, {100, 0, 5, 5}, {0, 0, 100, 50}},
           {"starts below the image", 100, 50, {0, 60, 5, 5}, {0, 0, 100, 50}},
           {"zero size", 100, 50, {10, 10, 0, 5}, {0, 0, 100, 50}},
           {"end past 2^32", 100, 50, {10, 10, kMax, kMax}, {10, 10, 90, 40}},
           {"zero image", 0, 50, {1, 1, 5, 5}, {}},
       }) {
    EXPECT_EQ(clamp_crop_rect(c.w, c.h, c.in), c.out) << c.name;
  }
}

TEST(CropGeometry, MappingRoundsTheStartDownAndTheEndUpWithinTheTarget) {
  const CropRect r{10, 10, 20, 20};
  EXPECT_EQ(map_crop_rect_to_target(r, 100, 100, 50, 50), (CropRect{5, 5, 10, 10}));
  EXPECT_EQ(map_crop_rect_to_target(r, 100, 100, 33, 33), (CropRect{3, 3, 7, 7}));
  EXPECT_EQ(map_crop_rect_to_target(r, 100, 100, 1000, 500), (CropRect{100, 50, 200, 100}));
  // A rectangle running off its source stays within the target.
  EXPECT_EQ(map_crop_rect_to_target({90, 0, 50, 10}, 100, 100, 10, 10), (CropRect{9, 0, 1, 1}));
  EXPECT_EQ(map_crop_rect_to_target({0, 0, 0, 5}, 100, 100, 10, 10), CropRect{});
  EXPECT_EQ(map_crop_rect_to_target(r, 0, 100, 10, 10), CropRect{});
  EXPECT_EQ(map_crop_rect_to_target(r, 100, 100, 10, 0), CropRect{});
  // Starting at or past the source's end leaves nothing.
  EXPECT_EQ(map_crop_rect_to_target({200, 0, 5, 5}, 100, 100, 10, 10), CropRect{});
  // Edges that land on a target pixel stay there: the scale is applied as
  // x * target / source, with no rounded factor in between.
  EXPECT_EQ(map_crop_rect_to_target({0, 0, 11, 11}, 22, 22, 1556, 1556), (CropRect{0, 0, 778, 778}));
  // A start on a pixel is not pulled below it either (21 of 28 -> 300 is 225).
  EXPECT_EQ(map_crop_rect_to_target({21, 0, 7, 30}, 28, 30, 300, 1000), (CropRect{225, 0, 75, 1000}));
}

TEST(CropGeometry, ARectangleFitsWhenItLeavesAMargin) {
  EXPECT_FALSE(crop_rect_fits({0, 0, 100, 80}, 100, 80));
  EXPECT_FALSE(crop_rect_fits({0, 0, 500, 500}, 100, 80));  // cut to the whole image
  EXPECT_FALSE(crop_rect_fits({}, 100, 80));
  EXPECT_FALSE(crop_rect_fits({1, 1, 5, 5}, 0, 80));
  for (const CropRect r : {CropRect{1, 0, 99, 80}, CropRect{0, 1, 100, 79}, CropRect{0, 0, 99, 80},
                           CropRect{0, 0, 100, 79}}) {
    EXPECT_TRUE(crop_rect_fits(r, 100, 80)) << r;
  }
}

TEST(CropGeometry, SourceFractionsAnchorTheSheetOnTheRow) {
  const auto row = preparation_row("file:7", "file");
  qtui::PreviewSheet sheet;
  crop_rect_to_source_fractions(sheet, row, 0, 100, {1, 1, 5, 5});
  EXPECT_TRUE(sheet.source_anchor_key.empty());
  crop_rect_to_source_fractions(sheet, row, 200, 100, {50, 25, 100, 500});
  EXPECT_EQ(sheet.source_anchor_key, "file:7");
  EXPECT_TRUE(sheet.source_anchor_mapping);
  EXPECT_DOUBLE_EQ(sheet.source_crop_x_norm, 0.25);
  EXPECT_DOUBLE_EQ(sheet.source_crop_y_norm, 0.25);
  EXPECT_DOUBLE_EQ(sheet.source_crop_w_norm, 0.5);
  EXPECT_DOUBLE_EQ(sheet.source_crop_h_norm, 0.75);
}

class FitCropTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    service = std::make_unique<RuntimeUnderTest>();
    meta.valid = true;
    meta.width_in = meta.height_in = 1.0f;
    meta.width_px = 400;
    meta.height_px = 200;
  }
  void TearDown() override {
    service.reset();
    RuntimeServiceTest::TearDown();
  }
  std::unique_ptr<RuntimeUnderTest> service;
  qtui::PreparationRow row = preparation_row("file:1", "file");
  gui::runtime::RuntimeFilePreviewMeta meta;
};

TEST_F(FitCropTest, TheProcessedCropWinsThenTheActiveCropThenTheWholeImage) {
  // Nothing known: the whole image, or nothing for a zero size.
  EXPECT_EQ(fit_crop_to_target(*service, row, 40, 20, nullptr), (CropRect{0, 0, 40, 20}));
  EXPECT_EQ(fit_crop_to_target(*service, row, 0, 20, nullptr), CropRect{});

  meta.active_crop = {100, 50, 200, 100};
  EXPECT_EQ(fit_crop_to_target(*service, row, 40, 20, &meta), (CropRect{10, 5, 20, 10}));
  meta.valid = false;  // metadata that is not valid is not read
  EXPECT_EQ(fit_crop_to_target(*service, row, 40, 20, &meta), (CropRect{0, 0, 40, 20}));
  meta.valid = true;

  // The processed crop at its own size is only cut; at another it is mapped.
  service->row_stores().set_processed_crop("file:1", {900, 0, 200, 100, 1000, 500});
  EXPECT_EQ(fit_crop_to_target(*service, row, 1000, 500, &meta), (CropRect{900, 0, 100, 100}));
  EXPECT_EQ(fit_crop_to_target(*service, row, 100, 50, &meta), (CropRect{90, 0, 10, 10}));
  // One without a source size is not used.
  service->row_stores().set_processed_crop("file:1", {0, 0, 10, 10, 0, 500});
  EXPECT_EQ(fit_crop_to_target(*service, row, 40, 20, &meta), (CropRect{10, 5, 20, 10}));
}

}  // namespace
}  // namespace qor::test
