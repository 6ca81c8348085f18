/*
 * Pins down what is recorded for a copy that cannot be placed, and how a result is scored and
 * moved. The reason tests build a layout from sheet width, maximum length, gap and sheet count,
 * then compare message text, so a change of wording or of check order shows up here. The result
 * tests feed work items into an empty result and read back its unplaced records. The score and
 * move tests run no packing; they fill the sheet list by hand.
 */
#include "nesting/rect/nesting_layout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace qor {
namespace {

NestingLayout::WorkItem record_work(float w, float h, std::string id = "a") {
  NestingLayout::WorkItem item;
  item.id = id;
  item.source_id = id;
  item.source_path = "/p/" + id;
  item.width = w;
  item.height = h;
  item.page_index = 2;
  item.page_count = 3;
  item.crop = CropRect{1, 2, 3, 4};
  item.label = "L";
  return item;
}

TEST(NestingReason, TextsOnSheetSettings) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float W, L;
    std::int32_t max_sheets;
    float w, h;
    const char* reason;
  };
  // The order of the checks matters as much as the texts. The row with a 0 x 0 sheet and height -1
  // is wrong on both counts and must report the item size first. 25 x 150 is also too long, yet
  // the width text wins because 25 and 150 both exceed 20. With 10 x 150 one side fits the width,
  // so the general text is used. 20.004 on a width of 20 is within tolerance and gets past the
  // size checks.
  const Case cases[] = {
      {20, 100, 40, 25, 150,
       "too wide for sheet width in both orientations (item 25.00x150.00 in, sheet 20.00x100.00 in)"},
      {20, 100, 40, 10, 150,
       "does not fit sheet constraints in any orientation (item 10.00x150.00 in, sheet 20.00x100.00 in)"},
      {20, 10, 40, 15, 12,
       "too high for max sheet length in both orientations (item 15.00x12.00 in, sheet 20.00x10.00 in)"},
      {20, 100, 40, nan, 5, "invalid size (width/height must be positive)"},
      {20, 100, 40, 0, 5, "invalid size (width/height must be positive)"},
      {0, 0, 0, 5, -1, "invalid size (width/height must be positive)"},
      {20, 0, 40, 5, 5, "invalid sheet constraints (width/max length must be positive)"},
      {std::numeric_limits<float>::infinity(), 10, 40, 5, 5,
       "invalid sheet constraints (width/max length must be positive)"},
      {20, 100, 0, 5, 5, "invalid sheet constraints (max_sheets must be positive)"},
      {20, 100, 40, 20.004f, 50, "no free rectangle available within sheet constraints"},
      {20, 100, 40, 50, 20.004f, "no free rectangle available within sheet constraints"},
  };
  for (const auto& c : cases) {
    NestingLayout layout(c.W, c.L, 0.5f, c.max_sheets);
    EXPECT_EQ(layout.describe_unplaced_reason(record_work(c.w, c.h)), c.reason) << c.w << "x" << c.h;
  }
}

TEST(NestingReason, SizeTextIsCutAt95Characters) {
  NestingLayout layout(1e37f, 1e37f, 0.0f, 40);
  const auto reason = layout.describe_unplaced_reason(record_work(3e38f, 3e38f));
  const std::string prefix = "too wide for sheet width in both orientations ";
  ASSERT_EQ(reason.compare(0, prefix.size(), prefix), 0);
  // Printed with two decimals, 3e38 takes 39 digits plus ".00", so 42 characters. "(item " + 42 +
  // "x" + 42 makes 91, and the cut at 95 falls right after " in,", before the sheet size.
  EXPECT_EQ(reason.size(), prefix.size() + 95);
}

TEST(NestingReason, SheetLimitText) {
  EXPECT_EQ(nesting_sheet_limit_reason(40), "sheet count limit reached (max 40 sheets)");
  EXPECT_EQ(nesting_sheet_limit_reason(1), "sheet count limit reached (max 1 sheets)");
}

TEST(NestingResult, PassOutcomeGivesLimitTextOnlyToCopiesThatFit) {
  NestingLayout layout(20, 100, 0.5f, 40);
  NestingLayoutResult r;
  // The flag after the layout says that the pass hit the sheet limit. "turned" would be 19 wide
  // when rotated, which fits 20, but then 150 long against 100, so it keeps a size reason despite
  // the flag.
  r.add_unplaced_from_pass({record_work(5, 5, "fits"), record_work(25, 150, "huge"), record_work(150, 19, "turned")},
                           PassOutcome{layout, true, 20, 100, 40});
  ASSERT_EQ(r.unplaced.size(), 3u);
  EXPECT_EQ(r.unplaced[0].reason, "sheet count limit reached (max 40 sheets)");
  // rfind with position 0 can match at the start of the string alone, which makes this a prefix
  // test.
  EXPECT_EQ(r.unplaced[1].reason.rfind("too wide for sheet width", 0), 0u);
  EXPECT_EQ(r.unplaced[2].reason, "does not fit sheet constraints in any orientation "
                                  "(item 150.00x19.00 in, sheet 20.00x100.00 in)");

  NestingLayoutResult no_limit;
  no_limit.add_unplaced_from_pass({record_work(5, 5)}, PassOutcome{layout, false, 20, 100, 40});
  EXPECT_EQ(no_limit.unplaced[0].reason, "no free rectangle available within sheet constraints");
}

TEST(NestingResult, UnplacedRecordCopiesTheWorkItem) {
  NestingLayout layout(20, 100, 0.5f, 40);
  NestingLayoutResult r;
  // The 7 in the expected text comes from this argument, not from the 40 given to the layout.
  r.add_unplaced_over_sheet_limit({record_work(5, 6, "x_1")}, 7);
  ASSERT_EQ(r.unplaced.size(), 1u);
  const auto& u = r.unplaced[0];
  EXPECT_EQ(u.id, "x_1");
  EXPECT_EQ(u.source_id, "x_1");
  EXPECT_EQ(u.source_path, "/p/x_1");
  EXPECT_EQ(u.width, 5.0f);
  EXPECT_EQ(u.height, 6.0f);
  EXPECT_EQ(u.page_index, 2);
  EXPECT_EQ(u.page_count, 3);
  EXPECT_EQ(u.crop.width, 3u);
  EXPECT_EQ(u.label, "L");
  EXPECT_EQ(u.reason, "sheet count limit reached (max 7 sheets)");
}

TEST(NestingResult, ScoreRule) {
  auto sheets_of = [](std::vector<float> lengths) {
    std::vector<NestingSheet> sheets;
    for (float l : lengths) {
      NestingSheet s;
      s.used_length = l;
      sheets.push_back(s);
    }
    return sheets;
  };
  EXPECT_EQ(nesting_layout_score({}), 0);
  // A sheet counts 1000000 and the used lengths are summed before the fraction is cut: 10.6 + 12.7
  // = 23.3 gives 23, whereas cutting each length first would give 22.
  EXPECT_EQ(nesting_layout_score(sheets_of({10.6f, 12.7f})), 2000023);
  EXPECT_EQ(nesting_layout_score(sheets_of({4.5f})), 1000004);
  // Past the 32-bit range the score saturates instead of wrapping to a small value.
  EXPECT_EQ(nesting_layout_score(sheets_of({3e9f})), std::numeric_limits<std::int32_t>::max());
  // Here the sheet count alone overflows: 2200 x 1000000 is above 2147483647.
  EXPECT_EQ(nesting_layout_score(sheets_of(std::vector<float>(2200, 1.0f))), std::numeric_limits<std::int32_t>::max());
}

TEST(NestingResult, MoveAssign) {
  NestingLayoutResult a;
  a.sheets.resize(2);
  a.unplaced.resize(1);
  a.score = 2000010;
  NestingLayoutResult& self = a;
  // Source and target are the same object, and the contents must survive. Plain std::vector
  // self-move gives no such guarantee.
  a.move_assign(std::move(self));
  EXPECT_EQ(a.sheets.size(), 2u);
  EXPECT_EQ(a.unplaced.size(), 1u);
  EXPECT_EQ(a.score, 2000010);

  NestingLayoutResult b;
  b.sheets.resize(5);
  b = std::move(a);
  EXPECT_EQ(b.sheets.size(), 2u);
  EXPECT_EQ(b.unplaced.size(), 1u);
  EXPECT_EQ(b.score, 2000010);
  EXPECT_TRUE(a.sheets.empty());    // NOLINT(bugprone-use-after-move): moved-from state is specified
  EXPECT_TRUE(a.unplaced.empty());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace qor
