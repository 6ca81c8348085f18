// A row's processed image at print resolution: the 300 DPI rendering, the
// crop and trim, the export's refusals and default names, the suffix of saved
// print files, and the processed RIP source with failed effects refused.

#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "processed_row_fixture.h"

#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/preview_files.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "imaging/png/png_io.h"
#include "support/manual_preview_launcher.h"

#include <algorithm>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using gui::runtime::ProcessedImage;
using gui::runtime::RowEffect;
using gui::runtime::RuntimeFilePreviewMeta;

// Straight RGBA, transparent but for an opaque block `border` pixels inside each edge.
std::vector<std::uint8_t> bordered_rgba(std::uint32_t w, std::uint32_t h, std::uint32_t border) {
  // Starting from zeros makes a pixel transparent until the loops below write to it. The cast
  // comes before the products so that they are computed in std::size_t, not in 32 bits.
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4, 0);
  // `border` may not exceed `w` or `h`, since the unsigned subtraction would wrap. For 60 x 40
  // with a border of 10, y runs from 10 to 29 and x from 10 to 49, which leaves an opaque block of
  // 40 x 20. A border of 0 fills the whole image.
  for (std::uint32_t y = border; y < h - border; ++y) {
    for (std::uint32_t x = border; x < w - border; ++x) {
      std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      p[0] = 200;
      p[3] = 255;
    }
  }
  return rgba;
}

// Fixture with one file row, "file:1", and a service whose preview tasks go to the fixture's own
// launcher. The row starts without metadata; source() writes the PNG and registers it. `meta` and
// the stored metadata are separate copies, so a test must change the one that the call under test
// is given or looks up.
class PreviewExportTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    folder_ = make_temp_dir("preview_export");
    // Set before the service is built, so that anything reading the variable during construction
    // already sees the test's own folder.
    env_.set("ZELVO_CACHE_HOME", (folder_ / "cache").string());
    service = std::make_unique<RuntimeUnderTest>();
    service->workspace().set_task_launcher(launcher.launcher());
    // The text "Logo art" matters later: the default export name falls back to it when the
    // metadata has no path.
    auto r = preparation_row("file:1", "file", {}, "Logo art");
    service->preparation().push(r);
  }
  void TearDown() override {
    // The service is destroyed before the base fixture is taken down, in the reverse order of
    // SetUp().
    service.reset();
    RuntimeServiceTest::TearDown();
  }
  // The row's source: a PNG of w x h pixels for a physical size of 2 x 3 in.
  void source(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& rgba, const char* name = "Logo.png") {
    path_ = folder_ / name;
    std::string error;
    // The resolution follows from the fixed width of 2 in: 1200 px gives 600 DPI and 300 px gives
    // 150 DPI. A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(write_png_file(path_.string(), w, h, static_cast<float>(w) / 2.0f, rgba, &error)) << error;
    // Starting afresh drops the page, crop or other fields that an earlier step of the same test
    // may have set.
    meta = RuntimeFilePreviewMeta{};
    meta.valid = true;
    meta.path = path_.string();
    meta.width_px = w;
    meta.height_px = h;
    // Both axes take the resolution of the width. That agrees with the height of 3 in only when h
    // is 1.5 times w, as in 1200 x 1800, so tests that check sizes keep to that ratio.
    meta.dpi_x = meta.dpi_y = static_cast<float>(w) / 2.0f;
    meta.width_in = 2.0f;
    meta.height_in = 3.0f;
    // Replaces the stored entry as a whole, flags such as has_extra_channels included. Later edits
    // of `meta` do not reach the store.
    service->row_stores().edit_file_meta("file:1") = meta;
  }
  // Looks the row up at each call and dereferences the result unchecked, so "file:1" must still be
  // in the list.
  qtui::PreparationRow& row() { return *service->preparation().edit("file:1"); }
  qtui::CommandResult do_export() { return export_processed_preview_png(*service, "file:1", {}); }
  static fs::path processed_rip_sources() { return gui::runtime::processed_preview_cache_dir(false) / "rip_sources"; }

  ManualPreviewLauncher launcher;
  std::unique_ptr<RuntimeUnderTest> service;
  RuntimeFilePreviewMeta meta;
  fs::path folder_;
  fs::path path_;
};

TEST_F(PreviewExportTest, TheRenderingIsAtMostThreeHundredDpiAndNeverEnlarges) {
  struct Case {
    std::uint32_t w, h, expected_w, expected_h;
    double dpi;
  };
  // The first source has 1200 px over 2 in, which is 600 DPI, and is halved to 600 x 900 at 300
  // DPI. The second has 150 DPI, already below the limit, and keeps both its pixels and its
  // resolution.
  for (const Case& c : {Case{1200, 1800, 600, 900, 300.0}, Case{300, 450, 300, 450, 150.0}}) {
    source(c.w, c.h, std::vector<std::uint8_t>(static_cast<std::size_t>(c.w) * c.h * 4, 255));
    const qtui::PreviewImage image = gui::runtime::export_preview_at_300_dpi(*service, "file:1", meta);
    EXPECT_EQ(image.width, static_cast<int>(c.expected_w)) << c.w;
    EXPECT_EQ(image.height, static_cast<int>(c.expected_h)) << c.w;
    EXPECT_DOUBLE_EQ(image.dpi, c.dpi) << c.w;
    // With no effect set and the crop flag off, this second route has to arrive at the same size
    // and resolution as the export rendering above.
    const ProcessedImage processed = processed_preview_image(*service, row(), meta, false);
    EXPECT_EQ(processed.width, c.expected_w);
    // Four bytes per pixel without row padding: 600 x 900 needs 2,160,000 bytes.
    EXPECT_EQ(processed.pixels.size(), std::size_t{c.expected_w} * c.expected_h * 4);
    EXPECT_DOUBLE_EQ(processed.dpi, c.dpi);
    EXPECT_TRUE(processed.message.empty());
  }
}

TEST_F(PreviewExportTest, TheTrimCutsExactlyTheTransparentBorder) {
  // A border of 10 on both sides takes 20 from each dimension, so 60 x 40 becomes 40 x 20.
  const auto trimmed = gui::runtime::processed_preview_for_export(bordered_rgba(60, 40, 10), 60, 40);
  EXPECT_TRUE(trimmed.trimmed);
  EXPECT_EQ(trimmed.width, 40u);
  EXPECT_EQ(trimmed.height, 20u);
  // Index 3 and each fourth byte after it are the alpha values. The block is opaque throughout, so
  // a lower value would mean that some of the border was left in.
  for (std::size_t i = 3; i < trimmed.pixels.size(); i += 4) ASSERT_EQ(trimmed.pixels[i], 255) << i;

  // Nothing to cut, nothing visible, or a short buffer: passed through.
  for (const auto& [rgba, w, h] : std::vector<std::tuple<std::vector<std::uint8_t>, std::uint32_t, std::uint32_t>>{
           {bordered_rgba(8, 8, 0), 8, 8}, {std::vector<std::uint8_t>(8 * 8 * 4, 0), 8, 8},
           {std::vector<std::uint8_t>(10, 0), 8, 8}}) {
    // The three inputs are a fully opaque image, a fully transparent one that has no visible box
    // to cut to, and 10 bytes where 8 x 8 pixels need 256.
    const auto kept = gui::runtime::processed_preview_for_export(rgba, w, h);
    EXPECT_FALSE(kept.trimmed);
    EXPECT_EQ(kept.width, w);
    EXPECT_EQ(kept.pixels, rgba);
  }

  // The processed image with the crop flag ends trimmed the same way.
  source(600, 900, bordered_rgba(600, 900, 10));
  // 600 px over 2 in is exactly 300 DPI, so nothing is scaled before the trim and the border is
  // still 10 px wide: 600 - 20 = 580 and 900 - 20 = 880.
  const ProcessedImage image = processed_preview_image(*service, row(), meta, true);
  EXPECT_TRUE(image.trimmed);
  EXPECT_EQ(image.width, 580u);
  EXPECT_EQ(image.height, 880u);
}

TEST_F(PreviewExportTest, TheExportRefusesWhatItCannotSaveAndOffersANameByTheEffects) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string key, message;
  };
  // The cases run in this order on one service, and each arrange step builds on the state the
  // previous one left, so they cannot be reordered freely. lose_halftone_masks() is evaluated
  // while this list is built, before the first case runs, and its result serves as the expected
  // message of the halftone case.
  const std::vector<Case> cases = {
      {"no metadata", [] {}, "product_gui_runtime.preview_export_meta_missing",
       "Processed preview source metadata is not available."},
      {"three copies",
       [&] {
         // Supplies the metadata missing in the first case; it stays in the store for the cases
         // that follow.
         source(30, 45, std::vector<std::uint8_t>(30 * 45 * 4, 255));
         row().quantity = 3;
       },
       "product_gui_runtime.preview_export_sheet_unsupported",
       "PNG export is available for a single selected file preview only."},
      {"a nest",
       [&] {
         // Back to one copy, so that the kind alone causes the refusal.
         row().quantity = 1;
         row().kind = "nest";
       },
       "product_gui_runtime.preview_export_sheet_unsupported",
       "PNG export is available for a single selected file preview only."},
      {"AI upscale busy",
       [&] {
         row().kind = "file";
         service->workspace().ai_upscales().begin("file:1", "");
       },
       "product_gui_runtime.preview_export_ai_loading", "Processed preview export is waiting for AI upscale."},
      {"a failing halftone",
       [&] {
         // Ends the upscale of the previous case; otherwise its waiting message would be reported
         // instead of the halftone failure.
         service->workspace().ai_upscales().clear_states();
         service->row_stores().set_effect(RowEffect::halftone, "file:1", true);
         use_noise_halftone(row_preview_effect_settings_mut(*service, "file:1").image_processing);
       },
       "product_gui_runtime.preview_export_image_missing", lose_halftone_masks()},
      {"spot channels",
       [&] {
         // The halftone stays on but moves to the grid pattern, so the failure of the previous
         // case no longer stands in the way of the channel check.
         row_preview_effect_settings_mut(*service, "file:1").image_processing.halftone_pattern = HalftonePattern::grid;
         // The flag goes into the store and not into `meta`, because the export is given a row id
         // and no metadata.
         service->row_stores().edit_file_meta("file:1").has_extra_channels = true;
       },
       "product_gui_runtime.preview_export_multichannel_unsupported",
       "Processed preview export is disabled for spot or extra-channel files."},
  };
  for (const Case& c : cases) {
    c.arrange();
    const auto result = do_export();
    EXPECT_EQ(result.status, 3) << c.what;
    EXPECT_EQ(result.key, c.key) << c.what;
    EXPECT_EQ(result.message, c.message) << c.what;
  }
  // An id that is not in the list has a key of its own, apart from the one for a row without
  // metadata.
  EXPECT_EQ(export_processed_preview_png(*service, "gone", {}).key,
            "product_gui_runtime.preview_export_target_missing");

  // Without a window system the chooser shows nothing: cancelled.
  service->row_stores().edit_file_meta("file:1").has_extra_channels = false;
  // All the refusals are now cleared, so the export gets as far as asking for a file. Cancelling
  // has status 5, which keeps it apart from the refusals with status 3.
  const auto cancelled = do_export();
  EXPECT_EQ(cancelled.status, 5);
  EXPECT_EQ(cancelled.key, "product_gui_runtime.preview_export_cancelled");
  EXPECT_EQ(cancelled.message, "Processed PNG export cancelled.");

  // Default names: the source's stem and the effects' label.
  struct Name {
    bool background, knockout, halftone, ai;
    int quantity;
    std::string expected;
  };
  // Background, knockout and halftone are joined in that fixed order. The AI label appears only
  // when none of them is on: knockout with AI gives "Logo-knockout.png". With no effect at all,
  // one copy is named a RIP source and two copies a copies preview.
  for (const Name& n : std::vector<Name>{{true, false, true, false, 1, "Logo-background-halftone.png"},
                                         {false, false, false, false, 1, "Logo-rip-source.png"},
                                         {true, true, true, true, 1, "Logo-background-knockout-halftone.png"},
                                         {false, true, false, true, 1, "Logo-knockout.png"},
                                         {false, false, false, true, 1, "Logo-ai-upscaled.png"},
                                         {false, false, false, false, 2, "Logo-copies-preview.png"}}) {
    // The halftone is still on from the refusal cases, and each name sets its own effects, so all
    // four are cleared first.
    service->row_stores().clear_effect(RowEffect::background_removal);
    service->row_stores().clear_effect(RowEffect::knockout);
    service->row_stores().clear_effect(RowEffect::halftone);
    service->row_stores().clear_effect(RowEffect::ai_upscale);
    if (n.background) service->row_stores().set_effect(RowEffect::background_removal, "file:1", true);
    if (n.knockout) service->row_stores().set_effect(RowEffect::knockout, "file:1", true);
    if (n.halftone) service->row_stores().set_effect(RowEffect::halftone, "file:1", true);
    if (n.ai) service->row_stores().set_effect(RowEffect::ai_upscale, "file:1", true);
    row().quantity = n.quantity;
    EXPECT_EQ(gui::runtime::processed_export_file_name(*service, row(), meta), n.expected);
  }
  // Without a path there is no stem, so the row's "Logo art" is used with its space turned into an
  // underscore. The quantity is still 2 from the last case, hence the copies label.
  meta.path.clear();
  EXPECT_EQ(gui::runtime::processed_export_file_name(*service, row(), meta), "Logo_art-copies-preview.png");
}

TEST(OutputFileSuffix, IsTheExtensionWithItsCaseElsePrt) {
  EXPECT_EQ(gui::runtime::output_file_suffix("/x/a.prn"), u"prn");
  EXPECT_EQ(gui::runtime::output_file_suffix("/x/a.PRN"), u"PRN");
  EXPECT_EQ(gui::runtime::output_file_suffix("/x/a"), u"prt");
  // The suffix starts after the last dot, so a doubled dot does not end up in it.
  EXPECT_EQ(gui::runtime::output_file_suffix("/x/a..prt"), u"prt");
}

TEST_F(PreviewExportTest, TheRipSourceIsThePlainFileTheUpscaledOneOrAProcessedPng) {
  // No effect: the plain source with its page and crop.
  source(24, 24, std::vector<std::uint8_t>(24 * 24 * 4, 255));
  // These go into the fixture's copy, which is passed to the call directly; the store is left as
  // it was.
  meta.page = 1;
  meta.page_count = 3;
  meta.active_crop = {1, 2, 3, 4};
  auto plain = prepare_processed_rip_source(*service, row(), meta);
  EXPECT_EQ(plain.error, "");
  EXPECT_EQ(plain.source_path, path_.string());
  EXPECT_EQ(plain.page, 1);
  EXPECT_EQ(plain.page_count, 3);
  // The third value of the crop is its width, so the 3 shows that the crop came through unchanged.
  EXPECT_EQ(plain.crop.width, 3u);

  RuntimeFilePreviewMeta no_path;
  no_path.valid = true;
  // Metadata marked valid is not enough: the path is checked as well.
  EXPECT_EQ(prepare_processed_rip_source(*service, row(), no_path).error, "Selected RIP item has no source path.");

  // The AI upscale of the row: running, or finished without its file.
  service->workspace().ai_upscales().begin("file:1", "");
  EXPECT_EQ(prepare_processed_rip_source(*service, row(), meta).error, "RIP is waiting for AI upscale to finish.");
  // Marks the upscale as finished with a path where no file was written, so the call must look for
  // the file and not rely on the state.
  show_ai_upscaled(service->workspace(), "file:1", (folder_ / "missing.png").string());
  EXPECT_EQ(prepare_processed_rip_source(*service, row(), meta).error, "AI upscale output is not available for RIP.");
  // Without this the missing upscale would be reported before the halftone is tried.
  service->workspace().ai_upscales().clear_states();

  // A halftone whose effect fails refuses the job with the effect's text.
  service->row_stores().set_effect(RowEffect::halftone, "file:1", true);
  use_noise_halftone(row_preview_effect_settings_mut(*service, "file:1").image_processing);
  EXPECT_EQ(prepare_processed_rip_source(*service, row(), meta).error, lose_halftone_masks());
  // A refused job leaves nothing behind, not even the folder for processed sources.
  EXPECT_FALSE(fs::exists(processed_rip_sources()));
}

TEST_F(PreviewExportTest, RealBackgroundRemovalGivesATransparentThreeHundredDpiPngTheLayoutPointsAt) {
  // Two red squares on white: their box still holds background.
  qtui::PreviewImage art = solid_preview_image(24, 24, 0xFFFFFFFFu);
  fill_preview_rect(art, 4, 4, 8, 8, 0xFFFF0000u);
  fill_preview_rect(art, 16, 16, 20, 20, 0xFFFF0000u);
  path_ = folder_ / "Logo.png";
  ASSERT_TRUE(gui::runtime::write_preview_image_png(art, path_.string()));
  meta.valid = true;
  // The metadata is filled in by hand because source() assumes 2 x 3 in. Here 24 px at 96 DPI make
  // 0.25 in.
  meta.path = path_.string();
  meta.width_px = meta.height_px = 24;
  meta.dpi_x = meta.dpi_y = 96.0f;
  meta.width_in = meta.height_in = 0.25f;
  service->row_stores().edit_file_meta("file:1") = meta;
  service->row_stores().set_effect(RowEffect::background_removal, "file:1", true);
  row_preview_effect_settings_mut(*service, "file:1").background_removal.mode = BackgroundRemovalMode::flat_background;

  const auto resolved = prepare_processed_rip_source(*service, row(), meta);
  // Fatal, because the checks below open the file this path names.
  ASSERT_EQ(resolved.error, "");
  EXPECT_EQ(fs::path(resolved.source_path).parent_path(), processed_rip_sources());
  // rfind() with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(fs::path(resolved.source_path).filename().string().rfind("rip_source_", 0), 0u);
  // The result is a new PNG with a single image, hence page 0 of 1.
  EXPECT_EQ(resolved.page, 0);
  EXPECT_EQ(resolved.page_count, 1);
  const qtui::PreviewImage written = gui::runtime::load_preview_image_file(resolved.source_path);
  ASSERT_TRUE(qtui::preview_image_is_valid(written));
  EXPECT_EQ(written.width, 24);
  // PNG stores its resolution as whole pixels per metre. 300 DPI becomes 11811, which reads back
  // as about 299.9994, so an exact comparison would fail. The 24 px are not enlarged to match.
  EXPECT_NEAR(written.dpi, 300.0, 0.1);
  EXPECT_EQ(written.words()[0] >> 24, 0u);                // background: transparent
  // The index is y x 24 + x, so this is x = 16, y = 4: the rows of the first square and the
  // columns of the second. Cutting the image to the box around the art would leave it white.
  EXPECT_EQ(written.words()[4 * 24 + 16] >> 24, 0u);      // also between the squares
  EXPECT_EQ(written.words()[5 * 24 + 5], 0xFFFF0000u);    // the art stays

  // The layout of a job reads the same file.
  std::vector<NestingSheet> sheets(1);
  sheets[0].placements.resize(1);
  // The id ties the placement to the row and its effects, while the path still names the original
  // file until the call replaces it.
  sheets[0].placements[0].id = "file:1";
  sheets[0].placements[0].source_path = path_.string();
  std::string error;
  ASSERT_TRUE(resolve_rip_layout_source(*service, sheets, error)) << error;
  // The path is the same one the direct call returned, so both routes have to agree on the name of
  // the processed file.
  EXPECT_EQ(sheets[0].placements[0].source_path, resolved.source_path);
}

}  // namespace
}  // namespace qor::test
