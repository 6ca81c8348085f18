/*
 * Checks how much room sheet labels and captions take on a nesting sheet, and which text boxes are
 * then laid out in that room. Where a test uses both steps, apply_annotations comes first and
 * changes the sheet in place (item positions, used length, label and numbering), and
 * layout_sheet_annotations then reads that sheet with the same settings and width. The layout step
 * called alone works on the positions as they stand. Lengths are in inches, with y growing from
 * the top of the sheet.
 */
#include "nesting/sheet_annotations.h"

#include "compose_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qor {
namespace {

using test::place;
using test::sheet_of;

constexpr float kTol = 1e-4f;

SheetAnnotationSettings sheet_labels(const char* placement) {
  SheetAnnotationSettings s;
  s.sheet_label_enabled = true;
  s.sheet_label_placement = placement;
  return s;
}

SheetAnnotationSettings captions(const char* placement) {
  SheetAnnotationSettings s;
  s.item_labels_enabled = true;
  s.item_label_placement = placement;
  return s;
}

TEST(SheetAnnotationLayout, BandHeightsAndClamps) {
  // The text line is 1.35 times the font height: 0.4 gives 0.54, and 0.2 of clearance makes the
  // band 0.74. A 0.7 logo is taller than the text, so it sets the height and the band grows to
  // 0.9.
  SheetAnnotationSettings s = sheet_labels("both");
  EXPECT_NEAR(sheet_label_band_height(s), 0.54f, kTol);
  EXPECT_NEAR(sheet_label_band(s), 0.74f, kTol);
  s.sheet_label_logo_path = "/logo.png";  // logo on by default, 0.7 in
  EXPECT_NEAR(sheet_label_band_height(s), 0.7f, kTol);
  EXPECT_NEAR(sheet_label_band(s), 0.9f, kTol);
  s.sheet_label_logo_enabled = false;
  EXPECT_NEAR(sheet_label_band_height(s), 0.54f, kTol);

  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FLOAT_EQ(clamp_label_font_height(50.0f), 10.0f);
  EXPECT_FLOAT_EQ(clamp_label_font_height(-1.0f), 0.01f);
  // NaN does not go to either end of the range but to a fixed value of its own, 0.25 here and 0.35
  // for the logo, whereas -1 goes to the lower limit.
  EXPECT_FLOAT_EQ(clamp_label_font_height(nan), 0.25f);
  EXPECT_FLOAT_EQ(clamp_label_logo_height(nan), 0.35f);
  EXPECT_FLOAT_EQ(clamp_label_logo_height(20.0f), 10.0f);

  SheetAnnotationSettings c = captions("both");
  EXPECT_NEAR(caption_line_height(c), 0.405f, kTol);
  c.item_label_offset_in = nan;  // counts 0
  EXPECT_NEAR(caption_band(c), 0.405f, kTol);
  // The margin is held to 0.45 of the sheet width, so the two margins together leave at least a
  // tenth of it for text: 20 on a 10 in sheet becomes 4.5.
  c.label_edge_margin_in = 20.0f;
  EXPECT_NEAR(label_edge_margin(c, 10.0f), 4.5f, kTol);
  EXPECT_NEAR(label_edge_margin(c, 0.0f), 0.45f * 23.0f, kTol);  // no width: 23 in
}

TEST(SheetAnnotationLayout, SheetLabelBandsMoveItemsAndTheirRings) {
  NestingPlacement p = place("/a.png", 1.0f, 0.0f, 2.0f, 1.0f);
  p.outline = {{{1.0f, 0.0f}, {3.0f, 0.0f}, {3.0f, 1.0f}}};
  p.placement_polygons = {{{1.0f, 0.5f}}};
  NestingSheet sheet = sheet_of({p, place("/b.png", 4.0f, 2.0f, 1.0f, 1.0f)});
  // The top band shifts the items by 0.74 together with their outlines and placement polygons,
  // which hold sheet coordinates and would otherwise part from the item. Only y moves. The used
  // length is the lowest item bottom, 3.0, plus one band at each end: 4.48.
  apply_annotations(sheet, sheet_labels("both"), 23.0f, "", 0, 1, 0.0f);
  EXPECT_NEAR(sheet.placements[0].y, 0.74f, kTol);
  EXPECT_NEAR(sheet.placements[1].y, 2.74f, kTol);
  EXPECT_NEAR(sheet.placements[0].outline[0][2].y, 1.74f, kTol);
  EXPECT_NEAR(sheet.placements[0].placement_polygons[0][0].y, 1.24f, kTol);
  EXPECT_FLOAT_EQ(sheet.placements[0].outline[0][2].x, 3.0f);
  EXPECT_NEAR(sheet.used_length, 3.0f + 0.74f + 0.74f, kTol);

  // A top band only, then a bottom band only.
  NestingSheet top = sheet_of({place("/a.png", 0.0f, 0.0f, 1.0f, 1.0f)});
  apply_annotations(top, sheet_labels("top"), 23.0f, "", 0, 1, 0.0f);
  EXPECT_NEAR(top.placements[0].y, 0.74f, kTol);
  EXPECT_NEAR(top.used_length, 1.74f, kTol);
  NestingSheet bottom = sheet_of({place("/a.png", 0.0f, 0.0f, 1.0f, 1.0f)});
  apply_annotations(bottom, sheet_labels("bottom"), 23.0f, "", 0, 1, 0.0f);
  EXPECT_FLOAT_EQ(bottom.placements[0].y, 0.0f);
  EXPECT_NEAR(bottom.used_length, 1.74f, kTol);
}

TEST(SheetAnnotationLayout, EverythingOffMovesNothing) {
  NestingSheet sheet = sheet_of({place("/a.png", 1.0f, 0.5f, 2.0f, 1.0f), place("/b.png", 4.0f, 0.0f, 1.0f, 3.0f)});
  sheet.used_length = 1.0f;  // shorter than the items
  // Even with nothing enabled, the used length is raised to the lowest item bottom, here 0 + 3.0
  // from the second item.
  apply_annotations(sheet, SheetAnnotationSettings{}, 23.0f, "", 0, 1, 0.5f);
  EXPECT_FLOAT_EQ(sheet.placements[0].y, 0.5f);
  EXPECT_FLOAT_EQ(sheet.placements[1].y, 0.0f);
  EXPECT_FLOAT_EQ(sheet.used_length, 3.0f);
  EXPECT_TRUE(layout_sheet_annotations(sheet, SheetAnnotationSettings{}, 23.0f).empty());
}

TEST(SheetAnnotationLayout, LabelTextsAndCounter) {
  // The sheet number counts from 0 but is shown from 1, so number 1 with count 5 reads "2 of 5". A
  // count of 1 gives no counter even when it is switched on.
  struct Case {
    const char* label;
    std::int32_t number, count;
    bool counter;
    const char* expected;
  } cases[] = {
      {"Order 12", 1, 5, true, "Order 12  2 of 5"},
      {"Order 12", 0, 1, true, "Order 12"},
      {"Order 12", 1, 5, false, "Order 12"},
  };
  // The body is a lambda called once per case, so a failed ASSERT_EQ leaves only that case and the
  // others still run.
  for (const Case& c : cases) [&] {
    NestingSheet sheet = sheet_of({place("/a.png", 0, 0, 1, 1), place("/b.png", 2, 0, 1, 1)});
    SheetAnnotationSettings s = sheet_labels("both");
    s.sheet_label_counter_enabled = c.counter;
    apply_annotations(sheet, s, 23.0f, c.label, c.number, c.count, 0.0f);
    const auto items = layout_sheet_annotations(sheet, s, 23.0f);
    ASSERT_EQ(items.size(), 2u);
    for (const auto& item : items) EXPECT_EQ(item.text, c.expected);
  }();

  // With an empty label argument, a single item names the sheet by its file name without the last
  // extension, and two items give the general name instead.
  NestingSheet one = sheet_of({place("/art/work/Logo.final.png", 0, 0, 1, 1)});
  apply_annotations(one, SheetAnnotationSettings{}, 23.0f, "", 0, 1, 0.0f);
  EXPECT_EQ(one.label, "Logo.final");
  NestingSheet two = sheet_of({place("/a.png", 0, 0, 1, 1), place("/b.png", 2, 0, 1, 1)});
  apply_annotations(two, SheetAnnotationSettings{}, 23.0f, "", 3, 4, 0.0f);
  EXPECT_EQ(two.label, "Nest");
  EXPECT_EQ(two.sheet_number, 3);
  EXPECT_EQ(two.sheet_count, 4);
  NestingSheet kept = two;
  apply_annotations(kept, SheetAnnotationSettings{}, 23.0f, "", 0, 1, 0.0f);  // an existing label stays
  EXPECT_EQ(kept.label, "Nest");
}

TEST(SheetAnnotationLayout, CaptionTexts) {
  // A dot starts an extension only inside the last path component and not at its beginning, so
  // ".hidden" stays whole and the dot in "a.b/" does not count.
  const std::pair<const char*, const char*> cases[] = {
      {"/art/Logo.final.png", "Logo.final"}, {"Logo", "Logo"},      {"/art/.hidden", ".hidden"},
      {"", ""},                              {"/art/", ""},         {"a.b/c", "c"},
  };
  for (const auto& [path, stem] : cases) EXPECT_EQ(caption_text_from_path(path), stem) << path;

  NestingPlacement p = place("/art/source.png", 0, 0, 1, 1);
  p.id = "id-1";
  p.source_id = "src-1";
  // Each clear() below uncovers the next choice: label, source path, source id, then id. A label
  // loses its extension just as a path does.
  EXPECT_EQ(placement_caption_text(p), "source");
  p.label = "Shirt.front";
  EXPECT_EQ(placement_caption_text(p), "Shirt");
  p.label.clear();
  p.source_path.clear();
  EXPECT_EQ(placement_caption_text(p), "src-1");
  p.source_id.clear();
  EXPECT_EQ(placement_caption_text(p), "id-1");
}

TEST(SheetAnnotationLayout, CaptionSpans) {
  const SheetAnnotationSettings s = captions("both");  // edge margin 0.5
  // The label area runs from 0.5 to 22.5. An item from 0.2 to 3.2 keeps the part from 0.5 on,
  // which is 2.7 wide.
  const struct Case {
    float x, w, left, width;
  } cases[] = {
      {0.2f, 3.0f, 0.5f, 2.7f},    // cut to the label area
      {22.6f, 0.3f, 22.6f, 0.3f},  // outside the label area: its own width
      {-1.0f, 0.4f, 0.0f, 0.0f},   // left of the sheet entirely: nothing left
      {5.0f, 0.0f, 5.0f, 0.0f},    // no width
  };
  for (const Case& c : cases) {
    const CaptionSpan span = caption_span(place("/a.png", c.x, 0, c.w, 1), s, 23.0f, "a");
    EXPECT_NEAR(span.left, c.left, kTol) << c.x;
    EXPECT_NEAR(span.width, c.width, kTol) << c.x;
  }
  EXPECT_FLOAT_EQ(caption_span(place("/a.png", 2, 0, 3, 1), s, 23.0f, "").width, 0.0f);
}

TEST(SheetAnnotationLayout, CaptionRowsClearEachOtherByTheGap) {
  const SheetAnnotationSettings s = captions("both");  // band 0.405 + 0.2
  const float band = 0.605f;
  NestingSheet sheet = sheet_of({place("/a.png", 1.0f, 0.0f, 2.0f, 2.0f), place("/b.png", 4.0f, 0.0f, 2.0f, 2.0f),
                                 place("/c.png", 1.0f, 2.1f, 2.0f, 2.0f), place("/z.png", 8.0f, 1.0f, 0.0f, 1.0f)});
  apply_annotations(sheet, s, 23.0f, "", 0, 1, 0.5f);
  // The first row makes room for its captions above; the second row moves
  // until its captions above clear the first row's captions below by the gap.
  EXPECT_NEAR(sheet.placements[0].y, band, kTol);
  EXPECT_NEAR(sheet.placements[1].y, band, kTol);
  const float first_bottom = band + 2.0f + band;
  // The first row with its captions ends at 0.605 + 2 + 0.605 = 3.21, so the third item lands at
  // 3.21 + 0.5 + 0.605 = 4.315.
  EXPECT_NEAR(sheet.placements[2].y, first_bottom + 0.5f + band, kTol);
  EXPECT_FLOAT_EQ(sheet.placements[3].y, 1.0f);  // zero width: never moved
  EXPECT_NEAR(sheet.used_length, sheet.placements[2].y + 2.0f + band, kTol);

  const auto items = layout_sheet_annotations(sheet, s, 23.0f);
  ASSERT_EQ(items.size(), 6u);  // above and below for each item with a width
  EXPECT_EQ(items[0].text, "a");
  EXPECT_NEAR(items[0].y_in, 0.0f, kTol);
  // Boxes come in sheet order, above before below, so 0 and 1 belong to the first item and 4 sits
  // above the third. The 0.2 offset lies between item and caption.
  EXPECT_NEAR(items[1].y_in, band + 2.0f + 0.2f, kTol);
  EXPECT_NEAR(items[4].y_in - items[1].y_in - items[1].height_in, 0.5f, kTol);  // captions apart by the gap
  for (const auto& item : items) {
    EXPECT_EQ(item.kind, 0);
    EXPECT_NEAR(item.height_in, 0.405f, kTol);
    EXPECT_NEAR(item.font_height_in, 0.3f, kTol);
    EXPECT_FALSE(item.has_logo);
    EXPECT_EQ(item.color_rgb, 0x0E1218u);
    EXPECT_TRUE(item.bold);
  }
}

TEST(SheetAnnotationLayout, CaptionsNearTheTopAreClampedAndLabelsComeLast) {
  SheetAnnotationSettings s = captions("top");
  s.sheet_label_enabled = true;
  s.sheet_label_logo_path = "/logo.png";
  NestingSheet sheet = sheet_of({place("/a.png", 2.0f, 0.1f, 3.0f, 1.0f)});
  sheet.used_length = 5.0f;
  // Without apply_annotations no room has been made: the caption would start at 0.1 - 0.605, so it
  // is held at the sheet's top edge.
  const auto items = layout_sheet_annotations(sheet, s, 10.0f);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].kind, 0);
  EXPECT_FLOAT_EQ(items[0].y_in, 0.0f);
  for (int i = 1; i < 3; ++i) {
    EXPECT_EQ(items[i].kind, 1);
    EXPECT_EQ(items[i].text, "a");  // the only item names the sheet
    EXPECT_NEAR(items[i].x_in, 0.5f, kTol);
    EXPECT_NEAR(items[i].width_in, 9.0f, kTol);
    EXPECT_NEAR(items[i].height_in, 0.7f, kTol);
    EXPECT_NEAR(items[i].font_height_in, 0.4f, kTol);
    EXPECT_TRUE(items[i].has_logo);
    EXPECT_NEAR(items[i].logo_height_in, 0.7f, kTol);
    EXPECT_EQ(items[i].logo_path, "/logo.png");
  }
  EXPECT_FLOAT_EQ(items[1].y_in, 0.0f);
  // The bottom label ends at the used length: 5.0 - 0.7 = 4.3.
  EXPECT_NEAR(items[2].y_in, 4.3f, kTol);
}

}  // namespace
}  // namespace qor
