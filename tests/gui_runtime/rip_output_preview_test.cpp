// The preview sheets of single-file and wizard-chart RIP jobs, the chart
// sizes of wizard requests, and the label redraw of the sheets on screen.

#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "runtime_service_fixture.h"

#include "core/fnv1a.h"
#include "gui/runtime/rip_jobs/wizard_print.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/rip_output_preview.h"
#include "gui/runtime/workspace/row_operations.h"
#include "nesting/vector/sheet_preview.h"
#include "nesting/sheet_annotations.h"
#include "support/preview_fixtures.h"
#include "support/png_fixtures.h"
#include "support/tiff_fixtures.h"

#include <optional>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using gui::runtime::RuntimeFilePreviewMeta;

// Checks how preview sheets are derived for a file row and for a wizard chart, and how their
// labels are redrawn once on screen. Each test starts from one service holding a single row,
// file:1, whose list entry carries the thumbnail and whose file meta, stored under the same id,
// carries pixels, dpi and inches. The builders read both along with the settings in force, so a
// test changes a setting or the meta and builds again. Chart tests write small image files to the
// fixture's folder instead of using the row. The label test puts built sheets into the workspace
// and refreshes them there.
class RipOutputPreviewTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    install();
    service = std::make_unique<RuntimeUnderTest>();
    // No detail decode starts: the row's thumbnail is what its preview shows.
    service->workspace().set_task_launcher([](gui::runtime::PreviewTask) { return std::future<void>{}; });
    // The numbers agree with each other: 1000 x 800 px at 100 dpi is 10 x 8 inches, and the 100 x
    // 80 thumbnail keeps that shape at a tenth of the pixels. The paths name no real file, so the
    // expectations rest on these values alone.
    auto r = preparation_row("file:1", "file", {}, "Poster.png");
    r.subtitle = "/in/Poster.png";
    r.thumbnail = solid_preview_image(100, 80, 0xFF336699u);
    service->preparation().push(r);
    RuntimeFilePreviewMeta meta;
    meta.valid = true;
    meta.path = "/in/Poster.png";
    meta.width_px = 1000;
    meta.height_px = 800;
    meta.dpi_x = meta.dpi_y = 100.0f;
    meta.width_in = 10.0f;
    meta.height_in = 8.0f;
    service->row_stores().edit_file_meta("file:1") = meta;
  }
  void TearDown() override {
    // The service goes first, so that it is destroyed while what the base fixture set up is still
    // in place.
    service.reset();
    RuntimeServiceTest::TearDown();
  }
  // Looks the row up anew on each call and dereferences the result unchecked, so file:1 must still
  // be in the list.
  const qtui::PreparationRow& row() { return *find_preparation_row(*service, "file:1"); }

  std::unique_ptr<RuntimeUnderTest> service;
  // Initialised when the fixture is constructed, which is before SetUp runs.
  fs::path dir_ = make_temp_dir("rip_output_preview");
};

TEST_F(RipOutputPreviewTest, AFileRowGetsOneSheetLaidOutLikeItsPrint) {
  service->settings().update_rip_settings([](RipSettings& s) {
    s.sheet_annotations.sheet_label_enabled = true;
    s.sheet_annotations.sheet_label_placement = "both";
  });
  auto sheets = gui::runtime::build_rip_output_preview(*service, row());
  ASSERT_EQ(sheets.size(), 1u);
  const qtui::PreviewSheet& s = sheets[0];
  EXPECT_EQ(s.id, "file:1:rip-output-preview");
  EXPECT_EQ(s.title, "Poster.png");
  EXPECT_DOUBLE_EQ(s.width_in, 10.0);
  EXPECT_FALSE(s.draw_item_frames);
  EXPECT_EQ(s.source_anchor_key, "file:1");
  EXPECT_TRUE(s.source_anchor_mapping);
  EXPECT_EQ((std::array{s.source_crop_x_norm, s.source_crop_y_norm, s.source_crop_w_norm, s.source_crop_h_norm}),
            (std::array{0.0, 0.0, 1.0, 1.0}));
  // The XOR comes before the multiplication, which wraps in 64 bits. The cache lookup runs again
  // here, after the build, so it has to give the same value both times.
  const std::uint64_t expected =
      (find_processed_preview_cache(*service, "file:1", true) ^ fnv1a_hash_seeded("file:1")) *
      0x100000001b3ull;
  EXPECT_EQ(s.content_signature, expected);
  // The band height is taken from the settings rather than written out. It must be above zero, or
  // the height check below would also pass for a sheet without bands.
  const float top = sheet_label_band(service->settings().rip_settings().sheet_annotations);
  EXPECT_GT(top, 0.0f);
  // Placement "both" adds one band above and one below the 8 inch image.
  EXPECT_FLOAT_EQ(static_cast<float>(s.height_in), 8.0f + 2 * top);
  ASSERT_EQ(s.items.size(), 1u);
  const qtui::PreviewSheetItem& item = s.items[0];
  EXPECT_EQ(item.id, "file:1");
  EXPECT_EQ(item.image_path, "/in/Poster.png");
  EXPECT_FLOAT_EQ(static_cast<float>(item.y_in), top);
  EXPECT_DOUBLE_EQ(item.height_in, 8.0);
  // Without an active crop the item covers the whole 100 x 80 thumbnail.
  EXPECT_EQ(item.thumbnail_width_px, 100);
  EXPECT_EQ(item.thumbnail_crop_w_px, 100);
  EXPECT_EQ(item.thumbnail_crop_h_px, 80);
  EXPECT_FALSE(s.labels.empty());

  service->settings().update_rip_settings([](RipSettings& s) {
    s.sheet_annotations.sheet_label_enabled = false;
    s.sheet_annotations.item_labels_enabled = false;
  });
  // This assignment replaces the vector that s and item refer into, so from here on the sheet is
  // read through sheets[0].
  sheets = gui::runtime::build_rip_output_preview(*service, row());
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_DOUBLE_EQ(sheets[0].height_in, 8.0);
  EXPECT_DOUBLE_EQ(sheets[0].items[0].x_in, 0.0);
  EXPECT_DOUBLE_EQ(sheets[0].items[0].y_in, 0.0);
  EXPECT_TRUE(sheets[0].labels.empty());

  // A crop of the row shows as fractions of the thumbnail.
  service->row_stores().edit_file_meta("file:1").active_crop = {100, 200, 500, 400};
  // The crop is x, y, width and height in source pixels: 100 / 1000 = 0.1, 200 / 800 = 0.25, 500 /
  // 1000 = 0.5 and 400 / 800 = 0.5. The comparison is exact, so a fraction rounded to float would
  // fail at 0.1.
  sheets = gui::runtime::build_rip_output_preview(*service, row());
  EXPECT_EQ((std::array{sheets[0].source_crop_x_norm, sheets[0].source_crop_y_norm, sheets[0].source_crop_w_norm,
                        sheets[0].source_crop_h_norm}),
            (std::array{0.1, 0.25, 0.5, 0.5}));

  // No size, no sheet.
  service->row_stores().edit_file_meta("file:1").width_in = 0.0f;
  // Pixels and dpi stay in the meta, so the empty result also shows that the size is not worked
  // out again from them.
  service->row_stores().edit_file_meta("file:1").height_in = 0.0f;
  EXPECT_TRUE(gui::runtime::build_rip_output_preview(*service, row()).empty());
}

TEST_F(RipOutputPreviewTest, AWizardChartGetsOneUnlabelledSheetOfItsPage) {
  const fs::path chart = dir_ / "c.tif";
  TiffFixture tiff;
  tiff.width = 30;
  tiff.height = 15;
  write_tiff_fixture(chart.string(), tiff);
  const auto sheets =
      gui::runtime::build_wizard_rip_output_preview(chart.string(), "T", 0, 0, 10.0, 5.0);
  ASSERT_EQ(sheets.size(), 1u);
  const qtui::PreviewSheet& s = sheets[0];
  EXPECT_EQ(s.id, "T:wizard-rip-output-preview");
  EXPECT_EQ(s.source_anchor_key, "T");
  EXPECT_FALSE(s.draw_item_frames);
  // Title and path both enter the signature, so the same title with another chart file gives a
  // different value.
  EXPECT_EQ(s.content_signature,
            (fnv1a_hash_seeded("T") ^ fnv1a_hash_seeded(chart.string())) * 0x100000001b3ull);
  EXPECT_TRUE(s.labels.empty());
  ASSERT_EQ(s.items.size(), 1u);
  // Both integers passed in are 0, yet the item reports one page.
  EXPECT_EQ(s.items[0].page_count, 1);
  // The thumbnail keeps the file's own 30 x 15 pixels; the 10 x 5 inches passed in do not affect
  // it.
  EXPECT_EQ(s.items[0].thumbnail_width_px, 30);
  EXPECT_EQ(s.items[0].thumbnail_crop_h_px, 15);
  // One missing dimension is enough for no sheet: the width is 0 while the height is still 5.
  EXPECT_TRUE(gui::runtime::build_wizard_rip_output_preview(chart.string(), "T", 0, 1, 0.0, 5.0).empty());
}

TEST_F(RipOutputPreviewTest, WizardChartSizesComeFromTheirResolution) {
  // The image input reads a PNG without pHYs at 96 dpi (a TIFF without
  // resolution at 300).
  struct Case {
    const char* name;
    bool png;
    std::optional<float> x_dpi;
    std::optional<float> y_dpi;
    float width_in;
    float height_in;
  };
  // Inches are pixels over dpi for a 3000 x 1500 image: 3000 / 300 = 10 and 1500 / 300 = 5, or
  // 3000 / 96 = 31.25 and 1500 / 96 = 15.625. With only x given, the height still comes out at 5.
  const Case cases[] = {
      {"300 dpi", false, 300.0f, 300.0f, 10.0f, 5.0f},
      {"no resolution", true, std::nullopt, std::nullopt, 31.25f, 15.625f},
      {"only x", false, 300.0f, std::nullopt, 10.0f, 5.0f},
  };
  // The body is a lambda called on the spot because a failing ASSERT returns from the enclosing
  // function; this way it ends one case and the others still run.
  for (const Case& c : cases) [&] {
    const fs::path chart = dir_ / (std::string(c.name) + (c.png ? ".png" : ".tif"));
    if (c.png) {
      PngFixture png;
      png.width = 3000;
      png.height = 1500;
      png.color = PngColor::rgb;
      // Three bytes per RGB pixel, filled with one grey value.
      png.data.assign(3000u * 1500u * 3u, 0x80);
      write_png_fixture(chart.string(), png);
    } else {
      TiffFixture tiff;
      tiff.width = 3000;
      tiff.height = 1500;
      tiff.x_resolution = c.x_dpi;
      tiff.y_resolution = c.y_dpi;
      tiff.resolution_unit = 2;  // inch
      write_tiff_fixture(chart.string(), tiff);
    }
    gui::runtime::RuntimeRipJobRequest request;
    request.title = "chart";
    fill_wizard_request_preview(service->runtime_state(), chart.string(), request);
    EXPECT_FLOAT_EQ(request.item_width_in, c.width_in) << c.name;
    EXPECT_FLOAT_EQ(request.item_height_in, c.height_in) << c.name;
    ASSERT_EQ(request.preview_sheets.size(), 1u) << c.name;
    EXPECT_EQ(request.preview_sheets[0].id, "chart:wizard-rip-output-preview") << c.name;
  }();

  // The width of 2 is a marker: a chart that cannot be read must leave the request as it was and
  // only log a warning.
  gui::runtime::RuntimeRipJobRequest untouched;
  untouched.item_width_in = 2.0f;
  const std::string missing = (dir_ / "missing.tif").string();
  fill_wizard_request_preview(service->runtime_state(), missing, untouched);
  EXPECT_FLOAT_EQ(untouched.item_width_in, 2.0f);
  EXPECT_TRUE(untouched.preview_sheets.empty());
  const auto ring = service->runtime_state().messages();
  ASSERT_FALSE(ring.empty());
  // rfind at position 0 tests for a prefix, which leaves the reason after the colon open.
  EXPECT_EQ(ring.back().rfind("[WARN] Linearization wizard preview metadata unavailable for '" + missing + "': ", 0),
            0u)
      << ring.back();
}

TEST_F(RipOutputPreviewTest, TheLabelRefreshFollowsTheSettingsAndFallsBackToATwentyThreeInchSheet) {
  const auto set_labels = [&](bool sheet, bool items) {
    service->settings().update_rip_settings([&](RipSettings& s) {
      s.sheet_annotations.sheet_label_enabled = sheet;
      s.sheet_annotations.item_labels_enabled = items;
    });
  };
  set_labels(true, true);
  service->workspace().show_sheets(gui::runtime::build_rip_output_preview(*service, row()));
  // Changes the width on a copy and shows that copy, so the old labels stay on the sheet until the
  // next refresh.
  const auto show_width = [&](double width_in) {
    std::vector<qtui::PreviewSheet> sheets = service->workspace().sheets();
    sheets[0].width_in = width_in;
    service->workspace().show_sheets(std::move(sheets));
  };
  // Labels must exist first, or finding none after the refresh would prove nothing.
  ASSERT_FALSE(service->workspace().sheets()[0].labels.empty());

  set_labels(false, false);
  refresh_sheet_label_overlay(*service);
  EXPECT_TRUE(service->workspace().sheets()[0].labels.empty());

  // Without a usable width the labels are laid out for 23 inches.
  set_labels(true, false);
  show_width(0.0);
  refresh_sheet_label_overlay(*service);
  // Taken by value, since the next show_width replaces the sheets in the workspace.
  qtui::PreviewSheet wide = service->workspace().sheets()[0];
  ASSERT_FALSE(wide.labels.empty());
  show_width(23.0);
  refresh_sheet_label_overlay(*service);
  ASSERT_EQ(service->workspace().sheets()[0].labels.size(), wide.labels.size());
  for (std::size_t i = 0; i < wide.labels.size(); ++i) {
    EXPECT_DOUBLE_EQ(service->workspace().sheets()[0].labels[i].x_in, wide.labels[i].x_in);
    EXPECT_EQ(service->workspace().sheets()[0].labels[i].text, wide.labels[i].text);
  }
  show_width(10.0);
  refresh_sheet_label_overlay(*service);
  const auto& narrow = service->workspace().sheets()[0].labels;
  ASSERT_EQ(narrow.size(), wide.labels.size());
  // One label that differs in position or width is enough. Without this check, a refresh that
  // ignored the sheet width would also pass the comparison of 0 with 23 inches.
  bool moved = false;
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    moved = moved || narrow[i].x_in != wide.labels[i].x_in || narrow[i].width_in != wide.labels[i].width_in;
  }
  EXPECT_TRUE(moved);
}

}  // namespace
}  // namespace qor::test
