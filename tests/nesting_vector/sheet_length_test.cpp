// No sheet of a nest build runs past the job's maximum length, whatever the
// transparent margins of the designs' frames: what does not fit is unplaced
// with its reason.
#include "nesting/vector/nest_build.h"
#include "support/nest_build_checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qor {
namespace {

// `w_px` x `h_px` at 100 pixels to the inch, opaque from row `ink_from` down.
NestSource inked_rows(const std::string& id, std::uint32_t w_px, std::uint32_t h_px, std::uint32_t ink_from,
                      std::uint64_t signature) {
  NestSource s;
  s.id = id;
  s.title = id;
  s.path = "/art/" + id + ".png";
  s.width_in = static_cast<float>(w_px) / 100.0f;
  s.height_in = static_cast<float>(h_px) / 100.0f;
  s.source_width_px = w_px;
  s.source_height_px = h_px;
  s.rgba.assign(static_cast<std::size_t>(w_px) * h_px * 4, 0);
  for (std::uint32_t y = ink_from; y < h_px; ++y) {
    for (std::uint32_t x = 0; x < w_px; ++x) s.rgba[(static_cast<std::size_t>(y) * w_px + x) * 4 + 3] = 255;
  }
  s.rgba_width = w_px;
  s.rgba_height = h_px;
  s.rgba_signature = signature;
  return s;
}

TEST(NestSheetLength, NoSheetRunsPastTheMaximumLength) {
  // A: 4 x 4 in with ink only in its bottom 3 in; B: a solid 4 x 1 in.
  NestBuildRequest request;
  request.nest_id = "length";
  request.title = "length";
  request.job_settings.sheet_width_in = 4.0f;
  request.job_settings.max_length_in = 4.2f;
  request.job_settings.nesting_gap_in = 0.0f;
  request.max_preview_sheets = 4;
  request.sources = {inked_rows("A", 400, 400, 100, 0x7a01), inked_rows("B", 400, 100, 0, 0x7a02)};
  struct Case {
    bool grouped;
    float top;
    float bottom;
  };
  for (const Case& c : {Case{false, 0.0f, 0.0f}, Case{true, 0.0f, 0.0f}, Case{false, 0.1f, 0.1f},
                        Case{true, 0.1f, 0.05f}}) {
    SCOPED_TRACE(std::string(c.grouped ? "grouped" : "mixed") + " margins " + std::to_string(c.top) + " " +
                 std::to_string(c.bottom));
    NestBuildRequest r = request;
    r.nest_id += std::to_string(c.top) + std::to_string(c.bottom);
    r.grouped = c.grouped;
    r.job_settings.sheet_margin_top_in = c.top;
    r.job_settings.sheet_margin_bottom_in = c.bottom;
    const NestBuildResult result = test::checked_vector_build(r);
    ASSERT_TRUE(result.ok) << result.message;
    std::size_t placed = 0;
    for (const NestingSheet& sheet : result.layout.sheets) {
      EXPECT_LE(sheet.used_length, 4.2f + 1e-4f);
      for (const NestingPlacement& p : sheet.placements) {
        ++placed;
        EXPECT_GE(p.y, -1e-4f) << p.id;
        EXPECT_LE(p.y + p.height, 4.2f + 1e-4f) << p.id;
      }
    }
    EXPECT_EQ(placed + result.layout.unplaced.size(), 2u);
    for (const NestingUnplacedItem& u : result.layout.unplaced) EXPECT_FALSE(u.reason.empty()) << u.id;
  }
}

}  // namespace
}  // namespace qor
