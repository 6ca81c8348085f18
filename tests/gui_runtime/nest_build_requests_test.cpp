// The nest build a preparation row stands for: its sources, their rasters,
// crops and content keys, and the build without sources.

#include "crop_rect_compare.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "runtime_service_fixture.h"

#include "core/fnv1a.h"
#include "gui/runtime/workspace/previews/nest_build_requests.h"
#include "gui/runtime/workspace/previews/preview_operations.h"

#include <array>

namespace qor::test {
namespace {
using gui::runtime::RowNestBuildRequest;
using gui::runtime::RuntimeFilePreviewMeta;
using qtui::PreparationRow;
using qtui::PreviewImage;

// Takes one 32-bit word per pixel, row by row, alpha in the top byte and then red, green and blue.
// The stride is in bytes, hence four times the width. The word count is not checked here, so the
// caller has to pass exactly w * h words.
PreviewImage words_image(std::int32_t w, std::int32_t h, std::vector<std::uint32_t> words) {
  PreviewImage i;
  i.width = w;
  i.height = h;
  i.stride = 4 * w;
  i.pixels = std::move(words);
  return i;
}

// The print size stays 4 x 2 in whatever pixel size is asked for, so the tests can tell a size
// reduced by a crop from one left alone. Neither a detected nor an active crop is set; tests that
// need one add it before storing the metadata.
RuntimeFilePreviewMeta valid_meta(std::uint32_t w, std::uint32_t h) {
  RuntimeFilePreviewMeta meta;
  meta.valid = true;
  meta.width_px = w;
  meta.height_px = h;
  meta.width_in = 4.0f;
  meta.height_in = 2.0f;
  return meta;
}

class NestRequestTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    // Built only after the base fixture is set up, and released in TearDown before the base is
    // torn down, so the service never outlives what the base provides.
    service = std::make_unique<RuntimeUnderTest>();
  }
  void TearDown() override {
    service.reset();
    RuntimeServiceTest::TearDown();
  }
  // The title carries the file name with two dots and the subtitle the full path: captions are
  // taken from the first, the source path from the second. Mode and quantity decide whether the
  // row yields a source at all.
  PreparationRow file(std::string id, std::string mode, std::int32_t quantity) {
    auto r = preparation_row(std::move(id), "file", {}, "Logo.final.png");
    r.subtitle = "/art/Logo.final.png";
    r.nest_mode = std::move(mode);
    r.quantity = quantity;
    return r;
  }
  // The row's AI-upscaled image, the raster a row offers while no processed preview is ready.
  void cache_image(const std::string& row_id, PreviewImage image) {
    gui::runtime::PreviewCacheEntry entry;
    entry.ready = true;
    entry.image = std::move(image);
    // Publishing again under the same row id replaces the earlier raster, which the key test uses
    // to change a row's pixels without touching the row.
    service->workspace().images().publish_upscaled(row_id, std::move(entry));
  }

  std::unique_ptr<RuntimeUnderTest> service;
};

TEST_F(NestRequestTest, NestsAndFileCopiesBecomeSourcesOtherRowsNone) {
  auto nest = preparation_row("nest:5", "nest", {}, "Team");
  nest.nest_mode = "box";
  // The copies of nest:5 stand in the order file:2, file:1 with a copy of another nest between
  // them. The sources must keep that list order, unsorted, and leave the nest:6 copy out.
  service->preparation().assign({nest, preparation_row("nestfile:5:file:2", "nest_file", "nest:5", "b.png"),
                               preparation_row("nestfile:6:file:9", "nest_file", "nest:6", "x.png"),
                               preparation_row("nestfile:5:file:1", "nest_file", "nest:5", "a.png")});
  service->settings().update_rip_settings([&](RipSettings& s) {
    s.display_units = "mm";
    s.sheet_annotations.sheet_label_placement = "top";
  });

  const RowNestBuildRequest n = make_row_nest_build_request(*service, nest, false, 3);
  EXPECT_EQ(n.row_id, "nest:5");
  EXPECT_EQ(n.row_title, "Team");
  EXPECT_FALSE(n.vector);
  // A measured time, so only its lower bound can be checked.
  EXPECT_GE(n.prepare_ms, 0);
  // The nest id is the row id without its "nest:" prefix; a file row, further down, keeps its
  // whole id.
  EXPECT_EQ(n.request.nest_id, "5");
  EXPECT_EQ(n.request.title, "Team");
  EXPECT_EQ(n.request.units, DisplayUnits::millimeters);
  EXPECT_EQ(n.request.max_preview_sheets, 3u);
  EXPECT_EQ(n.request.annotations.sheet_label_placement, "top");
  ASSERT_EQ(n.request.sources.size(), 2u);
  EXPECT_EQ(n.request.sources[0].id, "nestfile:5:file:2");
  EXPECT_EQ(n.request.sources[1].id, "nestfile:5:file:1");

  // A vector file in three copies: one source, the row id as nest id, the caption as title.
  const auto copies = file("file:3", "vector", 3);
  const RowNestBuildRequest f = make_row_nest_build_request(*service, copies, false, 8);
  EXPECT_TRUE(f.vector);
  EXPECT_FALSE(f.request.grouped);
  EXPECT_EQ(f.request.nest_id, "file:3");
  // Only the last extension is dropped, so the inner dot of "Logo.final.png" survives.
  EXPECT_EQ(f.request.title, "Logo.final");
  ASSERT_EQ(f.request.sources.size(), 1u);
  EXPECT_EQ(f.request.sources[0].copies, 3);
  EXPECT_EQ(f.request.sources[0].path, "/art/Logo.final.png");

  // One copy, or the copy being edited alone: nothing to nest, and the build says so.
  struct Case {
    PreparationRow row;
    bool vector;
    const char* mode;
  };
  // This is what marks file:8 as edited alone: it has four copies and would otherwise give a
  // source. The other cases have a single copy or, for nest:empty, no file rows.
  service->runtime_state().selection_extra_id = "file:8";
  for (const auto& c : std::vector<Case>{{file("file:7", "vector_grouped", 1), true, "grouped"},
                                         {file("file:8", "vector", 4), true, "mixed"},
                                         {file("file:9", "box", 1), false, ""},
                                         {preparation_row("nest:empty", "nest"), false, ""}}) {
    RowNestBuildRequest r = make_row_nest_build_request(*service, c.row, true, 8);
    EXPECT_TRUE(r.request.sources.empty()) << c.row.id;
    // Replaces the measured time with a known one, so the result can show where it ends up: a
    // vector build reports the 7 as request_ms, any other leaves it at 0.
    r.prepare_ms = 7;
    const NestBuildResult result = gui::runtime::build_nest_for_request(std::move(r));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.message, "No nestable source files are available.");
    EXPECT_EQ(result.stats.vector_mode, c.vector) << c.row.id;
    EXPECT_EQ(result.stats.mode, c.mode) << c.row.id;
    EXPECT_EQ(result.stats.request_ms, c.vector ? 7u : 0u) << c.row.id;
  }
}

TEST_F(NestRequestTest, CaptionsComeFromTheTitleThenThePath) {
  auto r = preparation_row("file:1", "file", {}, "Logo.final.png");
  EXPECT_EQ(gui::runtime::caption_text_for_row(r), "Logo.final");
  r.title = "";
  r.subtitle = "/art/x/badge.svg";
  EXPECT_EQ(gui::runtime::caption_text_for_row(r), "badge");
  r.subtitle = "";
  // A title of a lone dot has no extension to strip and must come back whole, not as an empty
  // caption.
  r.title = ".";
  EXPECT_EQ(gui::runtime::caption_text_for_row(r), ".");
}

TEST_F(NestRequestTest, RastersAreStraightRgbaWithTheRowsCropAndAKey) {
  auto row = file("file:1", "box", 2);
  service->row_stores().edit_file_meta("file:1") = valid_meta(4, 2);
  // Alpha 200 with premultiplied red 100, then a fully transparent pixel.
  cache_image("file:1", words_image(2, 1, {0xC8640000u, 0x00FFFFFFu}));

  // The last two arguments ask for rasters and for a vector source, in that order.
  const NestSource s = make_nest_source_for_row(*service, row, true, false);
  // Red is divided by alpha again: 100 * 255 / 200 = 127.5, rounded to 128. The transparent
  // pixel's white has no meaning without alpha and becomes zero.
  EXPECT_EQ(s.rgba, (std::vector<std::uint8_t>{128, 0, 0, 200, 0, 0, 0, 0}));
  EXPECT_EQ(s.rgba_width, 2u);
  EXPECT_EQ(s.rgba_height, 1u);
  // With no crop on the row the raster's crop is the whole raster, not an empty rectangle.
  EXPECT_EQ(s.rgba_crop, (std::array<std::uint32_t, 4>{0, 0, 2, 1}));
  EXPECT_NE(s.rgba_signature, 0u);

  // Without rasters neither pixels nor key are made.
  const NestSource bare = make_nest_source_for_row(*service, row, false, false);
  EXPECT_TRUE(bare.rgba.empty());
  EXPECT_EQ(bare.rgba_signature, 0u);

  // The key follows what the build reads: another row id or another raster changes it.
  auto other = row;
  other.id = "file:2";
  service->row_stores().edit_file_meta("file:2") = valid_meta(4, 2);
  // Same pixels, metadata and path as file:1, so the row id alone has to make the key differ.
  cache_image("file:2", words_image(2, 1, {0xC8640000u, 0x00FFFFFFu}));
  EXPECT_NE(make_nest_source_for_row(*service, other, true, false).rgba_signature, s.rgba_signature);
  // The same two words as a column instead of a row: a key over the pixel values alone would not
  // notice, so the dimensions must count too.
  cache_image("file:1", words_image(1, 2, {0xC8640000u, 0x00FFFFFFu}));
  EXPECT_NE(make_nest_source_for_row(*service, row, true, false).rgba_signature, s.rgba_signature);
}

TEST(NestRequestHash, TheSeededHashOfNothingIsItsStartValue) {
  EXPECT_EQ(fnv1a_hash_seeded(""), 0x14650fb0739d0383ull);
}

TEST_F(NestRequestTest, AVectorSourceIsTrimmedToItsContentABoxSourceIsNot) {
  auto row = file("file:1", "vector", 2);
  auto meta = valid_meta(400, 200);
  meta.detected_crop = {100, 50, 200, 100};  // transparent margins, no auto crop
  service->row_stores().edit_file_meta("file:1") = meta;

  const NestSource vector = make_nest_source_for_row(*service, row, false, true);
  EXPECT_EQ((std::array{vector.crop_x_px, vector.crop_y_px, vector.crop_w_px, vector.crop_h_px}),
            (std::array<std::uint32_t, 4>{100, 50, 200, 100}));
  // The print size shrinks with the trim: 200 of 400 px across 4 in leaves 2 in, and 100 of 200 px
  // across 2 in leaves 1 in.
  EXPECT_FLOAT_EQ(vector.width_in, 2.0f);
  EXPECT_FLOAT_EQ(vector.height_in, 1.0f);

  const NestSource box = make_nest_source_for_row(*service, row, false, false);
  // A crop width of zero stands for no crop, and the full print size is kept.
  EXPECT_EQ(box.crop_w_px, 0u);
  EXPECT_FLOAT_EQ(box.width_in, 4.0f);
  EXPECT_FLOAT_EQ(box.height_in, 2.0f);

  // An auto-crop box is already in the print size: the crop applies, the size stays.
  meta.active_crop = {100, 50, 200, 100};
  service->row_stores().edit_file_meta("file:1") = meta;
  const NestSource cropped = make_nest_source_for_row(*service, row, false, true);
  EXPECT_EQ(cropped.crop_w_px, 200u);
  EXPECT_FLOAT_EQ(cropped.width_in, 4.0f);
}

TEST_F(NestRequestTest, AProcessedCropOfAnotherSizeLandsInsideTheRaster) {
  auto row = file("file:1", "vector", 2);
  service->row_stores().edit_file_meta("file:1") = valid_meta(2000, 2000);
  // The last two numbers are the size of the image the crop was measured in, 1000 x 1000. It
  // differs from both the file's 2000 px and the raster's 500 px, so mixing up any two of the
  // three shows.
  service->row_stores().set_processed_crop("file:1", {200, 200, 600, 600, 1000, 1000});
  cache_image("file:1", words_image(500, 500, std::vector<std::uint32_t>(500 * 500, 0xFF000000u)));

  for (const bool vector : {false, true}) {
    const NestSource s = make_nest_source_for_row(*service, row, true, vector);
    EXPECT_EQ(s.source_width_px, 1000u);
    EXPECT_EQ((std::array{s.crop_x_px, s.crop_y_px, s.crop_w_px, s.crop_h_px}),
              (std::array<std::uint32_t, 4>{200, 200, 600, 600}));
    // Scaled by 500 / 1000, 200 becomes 100 and 600 becomes 300. Unscaled, the crop would run to
    // 800, past the raster's edge.
    EXPECT_EQ(s.rgba_crop, (std::array<std::uint32_t, 4>{100, 100, 300, 300})) << vector;
  }
}

TEST_F(NestRequestTest, TheActiveCropIsMappedOntoTheRaster) {
  // A box source on purpose: it ignores a detected crop but must still honour an active one.
  auto row = file("file:1", "box", 2);
  auto meta = valid_meta(400, 200);
  meta.active_crop = {100, 50, 200, 100};
  service->row_stores().edit_file_meta("file:1") = meta;
  cache_image("file:1", words_image(40, 20, std::vector<std::uint32_t>(40 * 20, 0xFF000000u)));
  // The raster is a tenth of the file in both directions, so 100, 50, 200, 100 becomes 10, 5, 20,
  // 10.
  EXPECT_EQ(make_nest_source_for_row(*service, row, true, false).rgba_crop,
            (std::array<std::uint32_t, 4>{10, 5, 20, 10}));
}

}  // namespace
}  // namespace qor::test
