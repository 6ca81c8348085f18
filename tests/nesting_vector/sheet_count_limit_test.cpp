// A nest build lays every sheet its designs need, up to the sheets any build
// lays (kNestMaxSheets), however few of them it previews: in both vector
// modes as in the box build, whether the designs are copies of one source or
// different sources. A preview of fewer sheets than the layout never leaves
// out a design its RIP prints.
#include "nesting/vector/nest_build.h"
#include "nesting_vector/inked_design.h"
#include "support/nest_build_checks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qor {
namespace {

// A solid design of `w_in` x `h_in` at 100 pixels to the inch.
NestSource solid(const std::string& id, float w_in, float h_in, int copies, std::uint64_t signature) {
  NestSource s = test::inked_rows_design(id, static_cast<std::uint32_t>(w_in * 100.0f + 0.5f),
                                         static_cast<std::uint32_t>(h_in * 100.0f + 0.5f), 0, signature);
  s.copies = copies;
  return s;
}

struct LimitCase {
  const char* name;
  std::vector<NestSource> sources;
  float sheet_w;
  float max_length;
  std::uint64_t max_sheets;  // previewed
};

TEST(SheetCountLimit, VectorBuildsLayEverySheetAndPreviewTheFirst) {
  const std::vector<LimitCase> cases = {
      {"two designs, one sheet", {solid("A", 4.0f, 2.0f, 1, 0x5c01), solid("B", 4.0f, 2.0f, 1, 0x5c02)}, 4.2f, 2.2f, 1},
      {"copies of one design, one sheet", {solid("C", 4.0f, 2.0f, 3, 0x5c03)}, 4.2f, 2.2f, 1},
      {"five designs, two sheets",
       {solid("D1", 1.9f, 2.0f, 1, 0x5c11), solid("D2", 1.9f, 2.0f, 1, 0x5c12), solid("D3", 1.9f, 2.0f, 1, 0x5c13),
        solid("D4", 1.9f, 2.0f, 1, 0x5c14), solid("D5", 1.9f, 2.0f, 1, 0x5c15)},
       4.2f, 3.0f, 2},
      // B does not fit beside or below A on the one sheet; the small C does.
      {"a later design fits the first sheet",
       {solid("A", 4.0f, 1.5f, 1, 0x5c21), solid("B", 4.0f, 1.5f, 1, 0x5c22), solid("C", 4.0f, 0.4f, 1, 0x5c23)},
       4.2f, 3.0f, 1},
  };
  for (const bool grouped : {false, true}) {
    for (const LimitCase& c : cases) {
      SCOPED_TRACE(std::string(grouped ? "grouped, " : "mixed, ") + c.name);
      NestBuildRequest request;
      request.nest_id = std::string("sheet-limit ") + c.name + (grouped ? " g" : " m");
      request.title = c.name;
      request.grouped = grouped;
      request.max_preview_sheets = c.max_sheets;
      request.job_settings.sheet_width_in = c.sheet_w;
      request.job_settings.max_length_in = c.max_length;
      request.job_settings.nesting_gap_in = 0.1f;
      request.job_settings.sheet_margin_left_in = 0.0f;
      request.job_settings.sheet_margin_right_in = 0.0f;
      request.job_settings.sheet_margin_top_in = 0.0f;
      request.job_settings.sheet_margin_bottom_in = 0.0f;
      request.sources = c.sources;
      const NestBuildResult result = test::checked_vector_build(request);
      ASSERT_TRUE(result.ok) << result.message;
      EXPECT_GT(result.layout.sheets.size(), c.max_sheets);
      EXPECT_TRUE(result.layout.unplaced.empty()) << result.layout.unplaced.front().reason;
      std::size_t items = 0;
      for (const NestSource& s : c.sources) items += static_cast<std::size_t>(s.copies);
      std::size_t placed = 0;
      for (const NestingSheet& sheet : result.layout.sheets) placed += sheet.placements.size();
      EXPECT_EQ(placed, items);
      // The preview shows the first sheets of the layout, each with its designs.
      ASSERT_EQ(result.preview_sheets.size(), c.max_sheets);
      for (std::size_t i = 0; i < c.max_sheets; ++i) {
        EXPECT_EQ(result.preview_sheets[i].items.size(), result.layout.sheets[i].placements.size()) << i;
      }
    }
  }
}

}  // namespace
}  // namespace qor
