/*
 * Draws sheet and item labels through StripCompositor and checks the resulting ink plane by plane.
 * A typical test places an item, lets apply_annotations adapt the sheet, hands that sheet to the
 * compositor and draws a strip, then compares pixels with the boxes from layout_sheet_annotations.
 * Some tests call the logo renderer directly or compose whole strips, to cover colour conversion,
 * overlap with artwork and the errors that stop a strip. Sizes are in inches and become dots at
 * kDpi.
 */
#include "rip/compose/annotation_draw.h"

#include "compose_fixtures.h"
#include "rip/compose/annotation_text.h"
#include "rip/compose/item_geometry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace qor {
namespace {

using test::place;
using test::sheet_of;

constexpr std::uint32_t kDpi = 120;
// Indexes into ComposedStrip::planes, with white after the four process inks.
enum Plane { kPlaneC = 0, kPlaneM = 1, kPlaneY = 2, kPlaneK = 3, kPlaneW = 4 };

std::string logo_dir_path(const char* hint) { return test::make_temp_dir(hint).string(); }

// Ink scaled by coverage, rounded to nearest: 106 at coverage 128 gives (13568 + 127) / 255 = 53.
// Coverage 255 returns the ink unchanged and 0 gives 0.
std::uint8_t scaled(std::uint8_t ink, std::uint8_t a) { return static_cast<std::uint8_t>((ink * a + 127) / 255); }

struct Box {
  std::int64_t left, top;
  std::uint32_t width, height;
  // Right and bottom edges are exclusive. The signed 64-bit left and top keep the sums correct for
  // a box that starts off the sheet.
  bool contains(std::int64_t x, std::int64_t y) const {
    return x >= left && x < left + width && y >= top && y < top + height;
  }
};

Box box_of(const SheetAnnotationItem& item) {
  return {device_position_px(item.x_in, kDpi), device_position_px(item.y_in, kDpi),
          device_extent_px(item.width_in, kDpi), device_extent_px(item.height_in, kDpi)};
}

StripCompositorConfig labelled_config(float width_in, const SheetAnnotationSettings& a) {
  StripCompositorConfig c = test::small_config(width_in, kDpi);
  c.annotations = a;
  return c;
}

// The annotations alone, drawn into one strip of the given rows.
ComposedStrip draw_rows(StripCompositor& comp, std::uint32_t y, std::uint32_t h) {
  // Starting from a fresh strip and skipping the artwork means that whatever ink is found belongs
  // to the labels.
  ComposedStrip strip = start_composed_strip(y, h, comp.config());
  comp.draw_sheet_annotations(strip);
  return strip;
}

// y is a sheet row, not a row of the strip, so it must lie within the rows that the strip covers.
std::uint8_t ink_at(const ComposedStrip& s, int plane, std::int64_t x, std::int64_t y) {
  return s.planes[plane][static_cast<std::size_t>(y - s.y0) * s.width + static_cast<std::size_t>(x)];
}

SheetAnnotationSettings all_labels() {
  SheetAnnotationSettings a;
  a.sheet_label_enabled = true;
  a.item_labels_enabled = true;
  return a;
}

TEST(AnnotationDraw, LabelInkStaysInsideTheBoxesWithItsOwnWhite) {
  struct Case {
    std::uint32_t colour;
    // 0x0E1218 is RGB 14, 18, 24. K is 255 - 24 = 231, C is (24 - 14) / 24 of 255 = 106, M is 6 /
    // 24 of 255 = 64, and Y is 0. White text has no colour ink at all and shows only in the white
    // plane.
    std::uint8_t c, m, y, k;
  } cases[] = {{0x0E1218, 106, 64, 0, 231}, {0xFFFFFF, 0, 0, 0, 0}};
  for (const Case& cs : cases) [&] {
    SheetAnnotationSettings a = all_labels();
    a.label_color_rgb = cs.colour;
    NestingSheet sheet = sheet_of({place("/art/Front.png", 2.0f, 0.0f, 3.0f, 1.0f)});
    // Must come before set_sheet and before used_length is read, since both need the sheet with
    // room made for its labels.
    apply_annotations(sheet, a, 10.0f, "Order 12", 0, 2, 0.0f);
    StripCompositor comp(labelled_config(10.0f, a));
    comp.set_sheet(sheet);
    const std::uint32_t rows = device_extent_px(sheet.used_length, kDpi);
    const ComposedStrip s = draw_rows(comp, 0, rows);
    const auto items = layout_sheet_annotations(sheet, a, 10.0f);
    ASSERT_EQ(items.size(), 4u);
    std::vector<std::uint64_t> inked(items.size(), 0);
    for (std::uint32_t y = 0; y < rows; ++y) {
      for (std::uint32_t x = 0; x < s.width; ++x) {
        const std::uint8_t w = ink_at(s, kPlaneW, x, y);
        // items.size() stands for "in no box"; such pixels must be empty in all five planes.
        std::size_t inside = items.size();
        for (std::size_t i = 0; i < items.size(); ++i) {
          if (box_of(items[i]).contains(x, y)) inside = i;
        }
        if (inside == items.size()) {
          for (int p = 0; p < 5; ++p) ASSERT_EQ(ink_at(s, p, x, y), 0) << "plane " << p << " at " << x << "," << y;
          continue;
        }
        if (w != 0) ++inked[inside];
        // The white plane doubles as the text's coverage, so every colour must equal its full ink
        // scaled by that white byte, soft edges included.
        ASSERT_EQ(ink_at(s, kPlaneC, x, y), scaled(cs.c, w));
        ASSERT_EQ(ink_at(s, kPlaneM, x, y), scaled(cs.m, w));
        ASSERT_EQ(ink_at(s, kPlaneY, x, y), scaled(cs.y, w));
        ASSERT_EQ(ink_at(s, kPlaneK, x, y), scaled(cs.k, w));
      }
    }
    // An empty box would pass the comparisons above, because zero coverage scales to zero ink;
    // this count rules that out.
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_GT(inked[i], 100u) << items[i].text;
  }();
}

TEST(AnnotationDraw, StripsAgreeWithOneWholeStrip) {
  const SheetAnnotationSettings a = all_labels();
  NestingSheet sheet = sheet_of({place("/art/Front.png", 2.0f, 0.0f, 3.0f, 1.0f)});
  apply_annotations(sheet, a, 10.0f, "", 0, 1, 0.0f);
  StripCompositor comp(labelled_config(10.0f, a));
  comp.set_sheet(sheet);
  const std::uint32_t rows = device_extent_px(sheet.used_length, kDpi);
  const ComposedStrip whole = draw_rows(comp, 0, rows);
  std::vector<std::vector<std::uint8_t>> stacked(5);
  // Strips of 17 rows cut through the labels, and the last one may be shorter. Planes are stored
  // row by row, so appending the strips rebuilds the whole plane.
  for (std::uint32_t y = 0; y < rows; y += 17) {
    const ComposedStrip part = draw_rows(comp, y, std::min(17u, rows - y));
    for (int p = 0; p < 5; ++p) stacked[p].insert(stacked[p].end(), part.planes[p].begin(), part.planes[p].end());
  }
  for (int p = 0; p < 5; ++p) EXPECT_EQ(stacked[p], whole.planes[p]) << p;
}

TEST(AnnotationDraw, LogoThenTextAfterHalfTheFontHeight) {
  const std::string dir = logo_dir_path("logo");
  const std::string logo = test::solid_png(dir + "/logo.png", 200, 100, 255, 0, 0);  // 2:1, red
  struct Case {
    float font_in;
    std::uint32_t font_px, gap;
  } cases[] = {{0.4f, 48, 24}, {0.03f, 5, 2}};
  for (const Case& cs : cases) [&] {
    SheetAnnotationSettings a;
    a.sheet_label_enabled = true;
    a.sheet_label_placement = "top";
    a.sheet_label_logo_path = logo;
    a.sheet_label_font_height_in = cs.font_in;
    NestingSheet sheet = sheet_of({place("/a.png", 1.0f, 0.0f, 2.0f, 1.0f)});
    apply_annotations(sheet, a, 10.0f, "Order 12", 0, 1, 0.0f);
    StripCompositor comp(labelled_config(10.0f, a));
    comp.set_sheet(sheet);
    const auto items = layout_sheet_annotations(sheet, a, 10.0f);
    ASSERT_EQ(items.size(), 1u);
    const Box box = box_of(items[0]);
    // 9 in by 0.7 in at 120 dpi.
    ASSERT_EQ(box.width, 1080u);
    ASSERT_EQ(box.height, 84u);

    // The logo alone: 168 x 84 at the box left.
    ComposedStrip logo_only = start_composed_strip(0, 100, comp.config());
    // The 2:1 logo fills the box height of 84, and the call returns the width it used, which is
    // where the text offset starts.
    EXPECT_EQ(render_sheet_annotation_logo(comp, logo_only, items[0], box.left, box.top, box.width, box.height), 168u);
    for (std::uint32_t y = 0; y < 100; ++y) {
      for (std::uint32_t x = 0; x < logo_only.width; ++x) {
        const bool in_logo = x >= box.left && x < box.left + 168 && y < 84;
        // Red converts to full magenta without cyan, which leaves the cyan plane free for checking
        // the text below.
        ASSERT_EQ(ink_at(logo_only, kPlaneM, x, y), in_logo ? 255 : 0) << x << "," << y;
        ASSERT_EQ(ink_at(logo_only, kPlaneC, x, y), 0);
      }
    }

    // Logo and text: the text is the mask drawn at the font's pixel size, gap after the logo.
    const ComposedStrip s = draw_rows(comp, 0, 100);
    const std::uint32_t lw = 168 + cs.gap;
    // The text gets what the logo and gap leave of the box: 1080 - 192 = 888 dots for the large
    // font, 1080 - 170 = 910 for the small one.
    const AnnotationTextMask mask =
        layout_annotation_text_box("Order 12", "Arial", cs.font_px, box.width - lw, box.height, true, false, false);
    ASSERT_FALSE(mask.empty());
    for (std::uint32_t y = 0; y < 100; ++y) {
      for (std::uint32_t x = 0; x < s.width; ++x) {
        // Signed, so that pixels left of the text give a negative column and read as 0 instead of
        // wrapping to a huge index.
        const std::int64_t j = static_cast<std::int64_t>(x) - box.left - lw;
        const std::uint8_t v = j >= 0 && j < mask.width && y < mask.height ? mask.pixels[y * mask.width + j] : 0;
        ASSERT_EQ(ink_at(s, kPlaneC, x, y), scaled(106, v)) << cs.font_in << " at " << x << "," << y;
      }
    }
  }();
}

TEST(AnnotationDraw, LogoColourForms) {
  const std::string dir = logo_dir_path("logoforms");
  test::PngFixture grey;
  grey.width = 4;
  grey.height = 2;
  grey.color = test::PngColor::gray;
  grey.data.assign(8, 100);
  test::write_png_fixture(dir + "/grey.png", grey);
  test::TiffFixture cmyk;
  cmyk.width = 4;
  cmyk.height = 2;
  cmyk.samples_per_pixel = 4;
  cmyk.photometric = 5;  // separated
  for (int i = 0; i < 8; ++i) cmyk.pixels.insert(cmyk.pixels.end(), {10, 20, 30, 40});
  test::write_tiff_fixture(dir + "/cmyk.tif", cmyk);
  // Left half transparent, right half opaque blue.
  test::write_item_png(dir + "/half.png", 4, 2, true, [](std::uint32_t x, std::uint32_t, std::uint8_t* p) {
    p[0] = 0;
    p[1] = 0;
    p[2] = 255;
    p[3] = x < 2 ? 0 : 255;
  });

  struct Case {
    const char* file;
    // Grey 100 becomes black 255 - 100 = 155, CMYK samples pass through unchanged, and blue
    // becomes full cyan and magenta. A transparent pixel leaves neither colour nor white.
    std::uint8_t left[4], right[4], left_w;
  } cases[] = {
      {"grey.png", {0, 0, 0, 155}, {0, 0, 0, 155}, 255},
      {"cmyk.tif", {10, 20, 30, 40}, {10, 20, 30, 40}, 255},
      {"half.png", {0, 0, 0, 0}, {255, 255, 0, 0}, 0},
  };
  for (const Case& cs : cases) [&] {
    SheetAnnotationSettings a;
    a.sheet_label_enabled = true;
    StripCompositor comp(labelled_config(2.0f, a));
    SheetAnnotationItem item;
    item.kind = 1;
    item.has_logo = true;
    item.logo_path = dir + "/" + cs.file;
    item.logo_height_in = 0.1f;  // 12 dots: a 24 x 12 logo
    ComposedStrip s = start_composed_strip(0, 12, comp.config());
    ASSERT_EQ(render_sheet_annotation_logo(comp, s, item, 0, 0, 100, 12), 24u) << cs.file;
    // The 4-pixel logo is enlarged to 24, so its halves meet at column 12; columns 3 and 20 keep
    // clear of any blending there.
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(ink_at(s, p, 3, 5), cs.left[p]) << cs.file << " plane " << p;
      EXPECT_EQ(ink_at(s, p, 20, 5), cs.right[p]) << cs.file << " plane " << p;
    }
    EXPECT_EQ(ink_at(s, kPlaneW, 3, 5), cs.left_w) << cs.file;
    EXPECT_EQ(ink_at(s, kPlaneW, 20, 5), 255) << cs.file;
    // Column 30 lies inside the 100-dot box but past the logo, and must stay blank.
    EXPECT_EQ(ink_at(s, kPlaneW, 30, 5), 0) << cs.file;
  }();
}

TEST(AnnotationDraw, LabelsOverAnItemNeverLowerAByte) {
  const std::string dir = logo_dir_path("over");
  const std::string png = test::solid_png(dir + "/dark.png", 8, 8, 40, 60, 200);
  SheetAnnotationSettings on;
  on.sheet_label_enabled = true;
  on.sheet_label_placement = "top";
  // The item is placed without making room, so the label box lies over it.
  const NestingSheet sheet = sheet_of({place(png, 0.2f, 0.0f, 3.0f, 1.0f)});
  // Both compositors get the same sheet and differ only in their label settings, so a difference
  // between the strips comes from the label.
  StripCompositor plain(test::small_config(4.0f, kDpi));
  plain.set_sheet(sheet);
  StripCompositor labelled(labelled_config(4.0f, on));
  labelled.set_sheet(sheet);
  const ComposedStrip a = plain.compose_strip(0, 120);
  const ComposedStrip b = labelled.compose_strip(0, 120);
  bool raised = false;
  for (int p = 0; p < 5; ++p) {
    for (std::size_t i = 0; i < a.planes[p].size(); ++i) {
      ASSERT_GE(b.planes[p][i], a.planes[p][i]) << p << " " << i;
      raised |= b.planes[p][i] > a.planes[p][i];
    }
  }
  // Without this the test would also pass if no label had been drawn.
  EXPECT_TRUE(raised);
}

// Returns the message of the runtime_error thrown while composing, or a marker if there was none.
// Setup stays outside the try, so an error there fails the test instead of passing for a drawing
// error.
std::string compose_failure(const StripCompositorConfig& config, const NestingSheet& sheet) {
  StripCompositor comp(config);
  comp.set_sheet(sheet);
  try {
    (void)comp.compose_strip(0, 200);
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no exception>";
}

TEST(AnnotationDraw, LabelsThatCannotBeDrawnStopTheStrip) {
  const std::string prefix = "Sheet annotation text rasterization failed: ";
  const std::string dir = logo_dir_path("undrawable");
  SheetAnnotationSettings captions;
  captions.item_labels_enabled = true;
  const std::string long_name = test::solid_png(dir + "/A very long file name for a small item.png", 4, 4, 0, 0, 0);
  // 0.3 in is only 36 dots wide, far too little for the long file name used as its caption.
  NestingPlacement narrow = place(long_name, 1.0f, 0.5f, 0.3f, 0.5f);
  EXPECT_EQ(compose_failure(labelled_config(4.0f, captions), sheet_of({narrow})),
            prefix + "label text exceeds its drawable area");
  NestingPlacement blank = place(test::solid_png(dir + "/a.png", 4, 4, 0, 0, 0), 1.0f, 0.5f, 2.0f, 0.5f);
  // Spaces leave no pixels in the mask, and that counts as an error, not as an empty label.
  blank.label = "   ";
  EXPECT_EQ(compose_failure(labelled_config(4.0f, captions), sheet_of({blank})),
            prefix + "GDI produced an empty text mask");

  SheetAnnotationSettings logo;
  logo.sheet_label_enabled = true;
  logo.sheet_label_logo_path = logo_dir_path("nologo") + "/missing.png";
  // The item lies below the strip; only the label is drawn in it.
  const std::string what = compose_failure(labelled_config(4.0f, logo), sheet_of({place("/a.png", 0, 3, 1, 1)}));
  // rfind from position 0 tests for a prefix; the size check after it requires some reason text to
  // follow.
  EXPECT_EQ(what.rfind("Sheet annotation logo rendering failed: ", 0), 0u) << what;
  EXPECT_GT(what.size(), std::string("Sheet annotation logo rendering failed: ").size());
}

TEST(AnnotationDraw, LogoUnderABrokenOutputProfileFailsClosed) {
  const std::string dir = logo_dir_path("logoicc");
  SheetAnnotationSettings a;
  a.sheet_label_enabled = true;
  a.sheet_label_logo_path = test::solid_png(dir + "/logo.png", 4, 2, 255, 0, 0);
  StripCompositor comp(labelled_config(4.0f, a));
  // The item starts at 3 in, row 360, below the 200 rows composed, so its nonexistent file is not
  // what raises the error.
  comp.set_sheet(sheet_of({place("/a.png", 0, 3, 1, 1)}));  // below the strip
  IccSettings icc;
  icc.enabled = true;
  icc.output_profile = dir + "/missing.icc";
  comp.set_icc_settings(icc);
  // Written out here because compose_failure builds its own compositor and offers no way to give
  // it ICC settings.
  try {
    (void)comp.compose_strip(0, 200);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    const std::string what = e.what();
    EXPECT_EQ(what.rfind("ICC/profile conversion failed: RGB->CMYK ICC conversion failed for sheet logo: ", 0), 0u)
        << what;
  }
}

}  // namespace
}  // namespace qor
