/*
 * Checks the steps that turn placed items into sheet previews, then the box build that chains them
 * together. Small builder functions make images, placements, sources and requests, and the tests
 * feed these first to single steps (alignment, title, signature, preview composition, thumbnail
 * crop) and later to whole builds. A build nests the sources, aligns a copy of a sheet, annotates
 * it and composes a preview from it, so the later tests rely on rules pinned by the earlier ones.
 * The last test runs the vector preview step on hand-made sheets, where numbering and labels are
 * written back into the layout itself.
 */
#include "support/nest_build_checks.h"
#include "support/contour_layout_checks.h"
#include <gtest/gtest.h>

#include <cmath>

#include "nesting/vector/nest_build.h"
#include "nesting/vector/preview_image.h"
#include "nesting/vector/sheet_preview.h"
#include "nesting/sheet_annotations.h"

namespace qor {
namespace {

using qtui::PreviewImage;

// Sizes own and shared count 32-bit pixels, while stride counts bytes, so a tight 4-pixel row has
// stride 16. With shared at 0 the shared pointer stays null and the image relies on its own words.
PreviewImage image_with_words(int w, int h, std::size_t own, std::size_t shared, int stride) {
  PreviewImage img;
  img.width = w;
  img.height = h;
  img.stride = stride;
  img.pixels.assign(own, 0xFF000000u);
  if (shared) img.shared_pixels = std::make_shared<const std::vector<std::uint32_t>>(shared, 0xFF000000u);
  return img;
}

TEST(PreviewImage, ValidityRule) {
  struct Case {
    const char* what;
    PreviewImage img;
    bool valid;
  };
  // A 4 x 3 image with stride 16 needs 4 * 3 = 12 words. Once a shared buffer is set it is the one
  // measured: 11 shared words fail even though the image's own 12 would do.
  const Case cases[] = {
      {"own words", image_with_words(4, 3, 12, 0, 16), true},
      {"shared words", image_with_words(4, 3, 0, 12, 16), true},
      {"shared too short though own enough", image_with_words(4, 3, 12, 11, 16), false},
      {"stride one byte short", image_with_words(4, 3, 12, 0, 15), false},
      {"zero width", image_with_words(0, 3, 12, 0, 16), false},
      {"negative height", image_with_words(4, -3, 12, 0, 16), false},
      {"too few words", image_with_words(4, 3, 11, 0, 16), false},
  };
  for (const auto& c : cases) EXPECT_EQ(qtui::preview_image_is_valid(c.img), c.valid) << c.what;
  EXPECT_EQ(PreviewImage{}.format, "ui-preview-bgra");
}

// Copying an image copies the shared pointer but duplicates the owned words. The count of 2 is one
// reference for each image, as the helper keeps none of its own.
TEST(PreviewImage, CopiesShareOnlySharedPixels) {
  PreviewImage shared = image_with_words(2, 2, 0, 4, 8);
  PreviewImage copy = shared;
  EXPECT_EQ(copy.shared_pixels.get(), shared.shared_pixels.get());
  EXPECT_EQ(shared.shared_pixels.use_count(), 2);

  PreviewImage own = image_with_words(2, 2, 4, 0, 8);
  PreviewImage own_copy = own;
  EXPECT_NE(own_copy.pixels.data(), own.pixels.data());
  EXPECT_EQ(own_copy.pixels, own.pixels);
}

// The default source crop is the unit square in normalised coordinates, which means the whole
// source. A sheet that sets no crop must therefore show everything.
TEST(PreviewSheet, Defaults) {
  qtui::PreviewSheet sheet;
  EXPECT_TRUE(sheet.draw_item_frames);
  EXPECT_EQ(sheet.source_crop_x_norm, 0.0);
  EXPECT_EQ(sheet.source_crop_y_norm, 0.0);
  EXPECT_EQ(sheet.source_crop_w_norm, 1.0);
  EXPECT_EQ(sheet.source_crop_h_norm, 1.0);
  EXPECT_EQ(qtui::PreviewSheetLabel{}.color_rgb, 0x0E1218);
}

// The outline is a right triangle on three corners of the box: point 0 is the top left, point 1
// the right edge and point 2 the bottom right. Later checks read the moved box back through these
// indexes. The id doubles as the source id unless a test overrides it.
NestingPlacement placement(const std::string& id, float x, float y, float w, float h) {
  NestingPlacement p;
  p.id = id;
  p.source_id = id;
  p.x = x;
  p.y = y;
  p.width = w;
  p.height = h;
  p.outline = {{{x, y}, {x + w, y}, {x + w, y + h}}};
  return p;
}

TEST(SheetAlignment, PlacementModesAndWideContent) {
  NestingSheet sheet;
  // Together the two items span x from 1 to 7 and y from 2 to 7, a block 6 in wide whose inner
  // spacing of 4 in must survive any shift.
  sheet.placements = {placement("a", 1, 2, 2, 3), placement("b", 5, 4, 2, 3)};
  sheet.used_length = 7;
  JobSettings job;
  job.sheet_margin_left_in = 0.5f;
  job.sheet_margin_right_in = 0.25f;
  job.sheet_margin_top_in = 1.0f;
  job.sheet_margin_bottom_in = -2.0f;  // counts as 0
  struct Case {
    SheetPlacementMode mode;
    float x0;
  };
  // The modes are mirrored in x. AlignLeft puts the block against the high edge less the left
  // margin, 23 - 0.5 - 6 = 16.5, and AlignRight starts it at the right margin, 0.25. AlignCenter
  // halves the spare printable width: 0.25 + (22.25 - 6) / 2 = 8.375.
  for (const Case c : {Case{SheetPlacementMode::AlignLeft, 16.5f}, Case{SheetPlacementMode::AlignRight, 0.25f},
                       Case{SheetPlacementMode::AlignCenter, 8.375f}}) {
    job.sheet_placement_mode = c.mode;
    const NestingSheet out = align_sheet_placements(sheet, job, 23.0f);
    EXPECT_FLOAT_EQ(out.placements[0].x, c.x0);
    EXPECT_FLOAT_EQ(out.placements[1].x, c.x0 + 4.0f);
    EXPECT_FLOAT_EQ(out.placements[0].y, 1.0f);
    EXPECT_FLOAT_EQ(out.placements[0].outline[0][0].x, c.x0);
    EXPECT_FLOAT_EQ(out.placements[1].outline[0][2].y, 6.0f);
    // dy = -1: content reaches 6; the old length moved is 6 as well.
    EXPECT_FLOAT_EQ(out.used_length, 6.0f);
  }

  // At 25 in the item exceeds the 22.25 in printable width, and the AlignLeft sum would give 23 -
  // 0.5 - 25 = -2.5. Content that wide starts at the left margin instead, in both modes.
  NestingSheet wide;
  wide.placements = {placement("w", 3, 0, 25, 1)};
  for (const auto mode : {SheetPlacementMode::AlignLeft, SheetPlacementMode::AlignCenter}) {
    job.sheet_placement_mode = mode;
    EXPECT_FLOAT_EQ(align_sheet_placements(wide, job, 23.0f).placements[0].x, 0.5f);
  }

  // A grouped block keeps its outlines on the sheet while render frames hang
  // past both edges (frames from -0.7 to 23.05, artwork from 0.2 to 22.9):
  // moving the frames' start to the margin would push the artwork 0.7 in off
  // the film. The artwork stays on the printable width.
  NestingSheet hanging;
  hanging.placements = {placement("l", -0.7f, 0, 4, 2), placement("r", 19.05f, 0, 4, 2)};
  hanging.placements[0].outline = {{{0.2f, 0.5f}, {3.0f, 0.5f}, {3.0f, 1.5f}}};
  hanging.placements[1].outline = {{{20.0f, 0.5f}, {22.9f, 0.5f}, {22.9f, 1.5f}}};
  job.sheet_margin_left_in = 0.0f;
  job.sheet_margin_right_in = 0.0f;
  for (const auto mode : {SheetPlacementMode::AlignLeft, SheetPlacementMode::AlignCenter}) {
    job.sheet_placement_mode = mode;
    const NestingSheet out = align_sheet_placements(hanging, job, 23.0f);
    // The limits apply to the outlines and not to the frames, which span 23.75 in and cannot fit
    // on 23 in. The small tolerance absorbs float rounding after the shift.
    for (const NestingPlacement& p : out.placements) {
      for (const auto& q : p.outline[0]) {
        EXPECT_GE(q.x, -1e-5f) << p.id;
        EXPECT_LE(q.x, 23.0f + 1e-5f) << p.id;
      }
    }
    // The frames and outlines move together.
    EXPECT_FLOAT_EQ(out.placements[0].outline[0][0].x - out.placements[0].x, 0.9f);
  }

  // With no placements there are no bounds to align, so the sheet comes back with its length and
  // label as they were.
  NestingSheet empty;
  empty.used_length = 3;
  empty.label = "x";
  const NestingSheet same = align_sheet_placements(empty, job, 23.0f);
  EXPECT_EQ(same.used_length, 3.0f);
  EXPECT_EQ(same.label, "x");
}

// The sheet index counts from 0 but is shown from 1, and an empty title becomes "Nest". The size
// needs a usable length: at zero or NaN the title ends after the number.
TEST(SheetCaption, TitleAndSize) {
  NestingSheet sheet;
  sheet.used_length = 41.2f;
  EXPECT_EQ(nest_sheet_title("Shirts", 1, sheet, 23.0f, DisplayUnits::inches), "Shirts #2  23.0 x 41.2 in");
  EXPECT_EQ(nest_sheet_title("", 0, sheet, 23.0f, DisplayUnits::inches), "Nest #1  23.0 x 41.2 in");
  sheet.used_length = 0.0f;
  EXPECT_EQ(nest_sheet_title("", 2, sheet, 23.0f, DisplayUnits::inches), "Nest #3");
  sheet.used_length = NAN;
  EXPECT_EQ(nest_sheet_title("A", 0, sheet, 23.0f, DisplayUnits::inches), "A #1");
}

TEST(SheetSignature, TenThousandthsOfAnInch) {
  NestingSheet a;
  a.placements = {placement("a", 1.0f, 2.0f, 3.0f, 4.0f)};
  a.used_length = 6.0f;
  NestingSheet near = a;
  near.placements[0].x += 0.00004f;
  NestingSheet far = a;
  far.placements[0].x += 0.0001f;
  EXPECT_EQ(nest_sheet_content_signature(a), nest_sheet_content_signature(near));
  EXPECT_NE(nest_sheet_content_signature(a), nest_sheet_content_signature(far));
  NestingSheet rotated = a;
  rotated.placements[0].rotated = true;
  EXPECT_NE(nest_sheet_content_signature(a), nest_sheet_content_signature(rotated));
  NestingSheet relabelled = a;
  relabelled.label = "L";
  EXPECT_NE(nest_sheet_content_signature(a), nest_sheet_content_signature(relabelled));
}

// The title differs from the id so that a check can tell which of the two was used. The pixel size
// and crop keep their defaults until a test sets them.
NestSource source(const std::string& id, float w, float h, int copies = 1) {
  NestSource s;
  s.id = id;
  s.title = "T-" + id;
  s.path = "/in/" + id + ".png";
  s.width_in = w;
  s.height_in = h;
  s.copies = copies;
  return s;
}

TEST(SheetPreview, ItemsTakeTheirSource) {
  NestSource src = source("src", 4, 5);
  // The thumbnail is a tenth of the 100 x 200 px source on both axes, so the source crop has to be
  // scaled before it can index thumbnail pixels.
  src.thumbnail = image_with_words(10, 20, 200, 0, 40);
  src.source_width_px = 100;
  src.source_height_px = 200;
  src.crop_x_px = 15;
  src.crop_y_px = 10;
  src.crop_w_px = 50;
  src.crop_h_px = 100;

  NestingSheet sheet;
  NestingPlacement by_item = placement("src", 1, 1, 5, 4);  // found through the item id
  by_item.source_id = "unknown";
  // The placed box is 5 x 4 but holds a 4 x 5 source turned by a quarter, so the content size
  // expected below is the unrotated one.
  by_item.rotated = true;
  NestingPlacement orphan = placement("", 7, 1, 2, 3);
  orphan.source_id = "nothing";
  orphan.source_path = "/p/orphan.png";
  orphan.page_count = 0;
  // The middle placement has zero width and yields no item, which is why two items come out of
  // three placements and the orphan lands at index 1.
  sheet.placements = {by_item, placement("zero", 0, 0, 0, 1), orphan};
  sheet.used_length = 5;

  const auto preview = compose_nest_sheet_preview(sheet, "id", "cap", 23.0f, {src}, {}, false);
  EXPECT_EQ(preview.width_in, 23.0);
  EXPECT_EQ(preview.height_in, 5.0);
  EXPECT_TRUE(preview.draw_item_frames);
  EXPECT_EQ(preview.content_signature, nest_sheet_content_signature(sheet));
  ASSERT_EQ(preview.items.size(), 2u);
  const auto& item = preview.items[0];
  EXPECT_EQ(item.title, "T-src");
  EXPECT_EQ(item.image_path, "/in/src.png");
  EXPECT_EQ(item.thumbnail_width_px, 10);
  EXPECT_EQ(item.content_width_in, 4.0);
  EXPECT_EQ(item.content_height_in, 5.0);
  EXPECT_TRUE(item.outline.empty());
  // floor(15*10/100)=1, floor(10*20/200)=1, ceil(65*10/100)=7, ceil(110*20/200)=11
  EXPECT_EQ(item.thumbnail_crop_x_px, 1);
  // The crop size is the difference of the outward-rounded edges, 7 - 1 = 6 and 11 - 1 = 10.
  // Scaling the width alone would give 5 and cut off partly covered columns.
  EXPECT_EQ(item.thumbnail_crop_y_px, 1);
  EXPECT_EQ(item.thumbnail_crop_w_px, 6);
  EXPECT_EQ(item.thumbnail_crop_h_px, 10);

  // Without a matching source the item falls back on the placement: the source id serves as id and
  // title, the path is the placement's own, and a page count of 0 is raised to 1.
  const auto& lone = preview.items[1];
  EXPECT_EQ(lone.id, "nothing");
  EXPECT_EQ(lone.title, "nothing");
  EXPECT_EQ(lone.image_path, "/p/orphan.png");
  EXPECT_EQ(lone.page_count, 1);
  EXPECT_EQ(lone.content_width_in, 2.0);

  // A sheet width of 0 is replaced by 23 in. The last argument swaps item frames for outlines,
  // whose second point lies at the right edge, 1 + 5 = 6.
  const auto debug = compose_nest_sheet_preview(sheet, "id", "cap", 0.0f, {src}, {}, true);
  EXPECT_FALSE(debug.draw_item_frames);
  EXPECT_EQ(debug.width_in, 23.0);
  ASSERT_EQ(debug.items[0].outline.size(), 1u);
  EXPECT_DOUBLE_EQ(debug.items[0].outline[0][1].first, 6.0);
}

TEST(SheetPreview, ThumbnailCropEdgeCases) {
  NestSource src = source("s", 1, 1);
  qtui::PreviewSheetItem item;
  // One empty side makes the whole crop empty: the height of 100 is not kept next to a width of 0.
  src.crop_w_px = 0;
  src.crop_h_px = 100;
  thumbnail_crop_for_item(item, src);
  EXPECT_EQ(item.thumbnail_crop_w_px, 0);
  EXPECT_EQ(item.thumbnail_crop_h_px, 0);
  // Without a valid thumbnail the source crop is kept as it is.
  src.crop_x_px = 3;
  src.crop_y_px = 4;
  src.crop_w_px = 5;
  src.crop_h_px = 6;
  thumbnail_crop_for_item(item, src);
  EXPECT_EQ(item.thumbnail_crop_x_px, 3);
  EXPECT_EQ(item.thumbnail_crop_h_px, 6);
}

NestBuildRequest box_request_of(std::vector<NestSource> sources) {
  NestBuildRequest r;
  r.nest_id = "n1";
  r.title = "Shirts";
  r.sources = std::move(sources);
  return r;
}

// A failed build explains itself through its message, and the tests compare the full text, so
// rewording one breaks them.
TEST(BoxNestBuild, FailureMessages) {
  EXPECT_EQ(test::checked_box_build(box_request_of({})).message, "Nest has no source files.");

  NestBuildRequest margins = box_request_of({source("a", 2, 2)});
  // The two margins add up to exactly the 23 in sheet width. Zero printable width is already an
  // error, not just a negative one.
  margins.job_settings.sheet_margin_left_in = 11.5f;
  margins.job_settings.sheet_margin_right_in = 11.5f;
  EXPECT_EQ(test::checked_box_build(margins).message, "Sheet margins leave no printable width.");

  // One bad source fails the whole build even though the first is good, and no partial layout is
  // left. The message names the source by its title, not its id.
  for (const float bad : {0.0f, -1.0f, NAN, INFINITY}) {
    const auto r = test::checked_box_build(box_request_of({source("a", 2, 2), source("b", bad, 2)}));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.message, "Nest source has invalid print size: T-b");
    EXPECT_TRUE(r.layout.sheets.empty());
  }

  // Neither 30 nor 200 in fits across 23 in, so turning the item does not help. The build fails,
  // but the layout still lists what could not be placed.
  const auto too_big = test::checked_box_build(box_request_of({source("big", 30, 200)}));
  EXPECT_FALSE(too_big.ok);
  EXPECT_EQ(too_big.message, "Nest has no placed items.");
  EXPECT_FALSE(too_big.layout.unplaced.empty());
}

TEST(BoxNestBuild, NegativeMarginsCountAsZero) {
  // With both margins at zero the item leaves 0.1 in of the 23 in width spare.
  NestBuildRequest r = box_request_of({source("a", 22.9f, 2)});
  r.job_settings.sheet_margin_left_in = -3.0f;
  r.job_settings.sheet_margin_right_in = -3.0f;
  const auto out = test::checked_box_build(r);
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_TRUE(out.layout.unplaced.empty());
}

TEST(BoxNestBuild, PreviewsTheFirstSheetsOnly) {
  // Two 20 in items cannot lie side by side on 23 in, and the five copies end up on a sheet each.
  // The preview limit of 3 cuts the previews but not the layout.
  NestBuildRequest r = box_request_of({source("tall", 20, 100, 5)});
  r.max_preview_sheets = 3;
  const auto out = test::checked_box_build(r);
  ASSERT_TRUE(out.ok) << out.message;
  EXPECT_TRUE(out.message.empty());
  EXPECT_TRUE(out.notes.empty());
  ASSERT_EQ(out.layout.sheets.size(), 5u);
  ASSERT_EQ(out.preview_sheets.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(out.preview_sheets[i].id, "nest:n1:sheet:" + std::to_string(i));
    // A rfind from position 0 that returns 0 is a starts-with test. It pins the title up to the
    // width and leaves the length open.
    EXPECT_EQ(out.preview_sheets[i].title.rfind("Shirts #" + std::to_string(i + 1) + "  23.0 x ", 0), 0u)
        << out.preview_sheets[i].title;
  }
  // The layout's own sheets stay as the nester left them; only the previews are aligned.
  const auto& item = out.preview_sheets[0].items.at(0);
  EXPECT_FLOAT_EQ(static_cast<float>(item.x_in), 1.5f);  // centred: (23 - 20) / 2

  // A limit of 0 is raised to 1, so a successful build still has a preview to show.
  r.max_preview_sheets = 0;
  EXPECT_EQ(test::checked_box_build(r).preview_sheets.size(), 1u);
}

TEST(BoxNestBuild, PreviewLabelsAreTheSheetAnnotations) {
  NestBuildRequest r = box_request_of({source("a", 4, 3, 2)});
  r.annotations.sheet_label_enabled = true;
  r.annotations.item_labels_enabled = true;
  const auto out = test::checked_box_build(r);
  ASSERT_TRUE(out.ok) << out.message;
  ASSERT_EQ(out.preview_sheets.size(), 1u);
  const auto& preview = out.preview_sheets[0];

  // The expected labels are rebuilt with the steps in the build's order: normalise the settings,
  // align, annotate, lay out. Annotating moves items and lengthens the sheet, so aligning
  // afterwards would give other positions.
  const JobSettings job = normalize_job_settings(r.job_settings);
  const float w = job.sheet_width_in;
  NestingSheet annotated = align_sheet_placements(out.layout.sheets[0], job, w);
  apply_annotations(annotated, r.annotations, w, "Shirts", 0, 1, std::max(job.nesting_gap_in, 0.0f));
  const auto expected = layout_sheet_annotations(annotated, r.annotations, w);
  ASSERT_EQ(expected.size(), 6u);  // two captions for each copy, two sheet labels
  ASSERT_EQ(preview.labels.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& got = preview.labels[i];
    const auto& want = expected[i];
    EXPECT_EQ(got.text, want.text);
    EXPECT_EQ(got.logo_path, want.logo_path);
    EXPECT_DOUBLE_EQ(got.x_in, want.x_in);
    EXPECT_DOUBLE_EQ(got.y_in, want.y_in);
    EXPECT_DOUBLE_EQ(got.width_in, want.width_in);
    EXPECT_DOUBLE_EQ(got.height_in, want.height_in);
    EXPECT_DOUBLE_EQ(got.font_height_in, want.font_height_in);
    EXPECT_DOUBLE_EQ(got.logo_height_in, want.logo_height_in);
    EXPECT_EQ(got.color_rgb, static_cast<std::int32_t>(want.color_rgb));
    EXPECT_EQ(got.font_family, want.font_family);
    EXPECT_EQ(got.bold, want.bold);
    EXPECT_EQ(got.italic, want.italic);
    EXPECT_EQ(got.underline, want.underline);
    EXPECT_EQ(got.has_logo, want.has_logo);
  }
  // The four item captions come first, at indexes 0 to 3, so index 4 is the first of the two sheet
  // labels.
  EXPECT_EQ(preview.labels[4].text, "Shirts");
  // The preview height is the length after annotating, so it covers the bands and captions as well
  // as the items.
  EXPECT_DOUBLE_EQ(preview.height_in, annotated.used_length);
  // The items moved below the top band and their captions.
  EXPECT_GE(preview.items.at(0).y_in, 0.74 + 0.605 - 1e-4);

  // Default settings turn the annotations off, and the same request then gives no labels.
  r.annotations = SheetAnnotationSettings{};
  EXPECT_TRUE(test::checked_box_build(r).preview_sheets.at(0).labels.empty());
}

TEST(BoxNestBuild, CopiesBelowOneNestOnce) {
  // Zero and negative counts are raised to 1, so a listed source is not silently left out of the
  // nest.
  for (const int copies : {0, -3, 1}) {
    const auto out = test::checked_box_build(box_request_of({source("a", 2, 2, copies)}));
    ASSERT_TRUE(out.ok);
    std::size_t placed = 0;
    for (const auto& s : out.layout.sheets) placed += s.placements.size();
    EXPECT_EQ(placed, 1u) << copies;
  }
}

// The nester's passes reach the build's progress hook, ending with all done;
// a cancel asked for during the nest stops it as a cancelled build.
TEST(BoxNestBuild, ReportsTheNestsPassesAndStopsOnCancel) {
  NestBuildRequest r = box_request_of({source("a", 1, 1, 200)});
  std::vector<NestingProgress> seen;
  // The hook holds a reference to the list, so the list must outlive the build that calls it.
  r.progress = [&seen](const NestingProgress& p) { seen.push_back(p); };
  const auto out = test::checked_box_build(r);
  ASSERT_TRUE(out.ok) << out.message;
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front().done, 0);
  EXPECT_EQ(seen.back().done, seen.back().passes);

  bool cancel = false;
  // The first progress report sets the flag that the cancel hook reads, so the request to stop
  // arrives while the nest is running, not before it starts.
  r.progress = [&cancel](const NestingProgress&) { cancel = true; };
  r.cancel = [&cancel] { return cancel; };
  const auto cancelled = build_box_nest(r);
  EXPECT_FALSE(cancelled.ok);
  EXPECT_TRUE(cancelled.stats.cancelled);
  // A cancelled build is not ok yet carries no message. A caller has to look at the cancelled flag
  // to tell it from a failure.
  EXPECT_TRUE(cancelled.message.empty());
  EXPECT_TRUE(cancelled.preview_sheets.empty());
}

}  // namespace
}  // namespace qor

namespace qor {
namespace {

TEST(VectorPreviewStep, NumbersAndLabelsTheLayoutSheets) {
  NestBuildRequest r;
  r.nest_id = "v";
  r.title = "";
  r.max_preview_sheets = 2;
  r.annotations.item_labels_enabled = true;
  NestBuildResult result;
  for (int i = 0; i < 3; ++i) {
    NestingSheet s;
    // Both items keep the default position, which is fine here because this step takes the
    // placements as given and does not nest.
    NestingPlacement a, b;
    a.id = "a" + std::to_string(i);
    a.width = a.height = 1;
    b = a;
    b.id = "b" + std::to_string(i);
    s.placements = {a, b};
    s.used_length = 2;
    result.layout.sheets.push_back(s);
  }
  render_vector_nest_sheets(result, r, 23.0f);
  ASSERT_EQ(result.preview_sheets.size(), 2u);
  EXPECT_EQ(result.preview_sheets[1].id, "nest:v:vector-sheet:1");
  // The length is still 2.0 although item labels were requested: this step adds no caption space
  // to the sheet.
  EXPECT_EQ(result.preview_sheets[1].title, "Nest #2  23.0 x 2.0 in");
  EXPECT_FALSE(result.preview_sheets[0].draw_item_frames);
  // The sheet number stored in the layout counts from 0, unlike the title. The count of 3 covers
  // all sheets of the layout, not just the two previewed.
  EXPECT_EQ(result.layout.sheets[1].sheet_number, 1);
  EXPECT_EQ(result.layout.sheets[1].sheet_count, 3);
  EXPECT_EQ(result.layout.sheets[0].label, "Nest");
  EXPECT_EQ(result.layout.sheets[2].sheet_count, 0);  // beyond the previews: untouched
  EXPECT_EQ(result.stats.preview_sheet_count, 2u);
  EXPECT_EQ(result.preview_sheets[0].content_signature, nest_sheet_content_signature(result.layout.sheets[0]));
  // The flag can hold back item labels that the request enables. With true the request's own
  // setting goes through.
  EXPECT_FALSE(sheet_annotation_options_from_request(r, false).item_labels_enabled);
  EXPECT_TRUE(sheet_annotation_options_from_request(r, true).item_labels_enabled);
}

}  // namespace
}  // namespace qor
