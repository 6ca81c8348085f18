// The processed crop: the operator's toggle with its refusals, the
// re-measurement that switches a crop off when no margins are left, auto
// crop, a crop that follows background removal, and the hint overlay.

#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "processed_row_fixture.h"

#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/preview_files.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "support/manual_preview_launcher.h"

#include <algorithm>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using gui::runtime::RuntimeFilePreviewMeta;

// W x H, transparent but for an opaque block `border` pixels inside each edge.
qtui::PreviewImage bordered_image(int w, int h, int border) {
  // The image starts with every pixel at zero, alpha included, and only the block is painted
  // opaque. The right and bottom edges given to the fill are exclusive: 40 x 30 with a border of
  // 10 paints columns 10 to 29 and rows 10 to 19, a block of 20 x 10.
  qtui::PreviewImage image = solid_preview_image(w, h, 0u);
  fill_preview_rect(image, border, border, w - border, h - border, 0xFF3060A0u);
  return image;
}

// Holds one row, file:1, whose metadata says 40 x 30 pixels. The tests mostly skip decoding and
// put a picture straight into the detail cache with show(), then toggle or re-measure the crop and
// look at the flag, the stored record and the row.
class ProcessedCropTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    folder_ = make_temp_dir("processed_crop");
    env_.set("ZELVO_CACHE_HOME", (folder_ / "cache").string());
    service = std::make_unique<RuntimeUnderTest>();
    service->workspace().set_task_launcher(launcher.launcher());
    source_ = folder_ / "art.png";
    ASSERT_TRUE(gui::runtime::write_preview_image_png(flat_background_image(), source_.string()));
    auto r = preparation_row("file:1", "file", {}, "Logo");
    r.thumbnail_path = source_.string();
    service->preparation().push(r);
    meta.valid = true;
    meta.path = source_.string();
    meta.width_px = 40;
    meta.height_px = 30;
    // 40 pixels at 10 dpi are 4 inches and 30 pixels are 3 inches, so the size fields agree with
    // each other and the cropped sizes come out as round numbers.
    meta.dpi_x = meta.dpi_y = 10.0f;
    meta.width_in = 4.0f;
    meta.height_in = 3.0f;
    // The store gets a copy. A test that changes the fixture's meta has to assign it here again,
    // or the service goes on with the old values.
    service->row_stores().edit_file_meta("file:1") = meta;
  }
  void TearDown() override {
    service.reset();
    RuntimeServiceTest::TearDown();
  }
  qtui::PreparationRow& row() { return *service->preparation().edit("file:1"); }
  // The detail preview the row shows.
  void show(const qtui::PreviewImage& image) {
    // The key is made from the row and meta as they are now, so change those first and call show()
    // afterwards. Clearing leaves this image as the only detail preview.
    service->workspace().images().detail().clear();
    service->workspace().images().detail().store(preview_cache_key(row(), meta), image);
  }
  bool flagged() { return row_preview_effect_settings(*service, "file:1").processed_crop_enabled; }

  ManualPreviewLauncher launcher;
  std::unique_ptr<RuntimeUnderTest> service;
  RuntimeFilePreviewMeta meta;
  fs::path folder_;
  fs::path source_;
};

TEST_F(ProcessedCropTest, TheToggleCropsToTheVisibleBoxAndSwitchesItOffAgain) {
  show(bordered_image(40, 30, 10));
  const auto on = toggle_processed_crop(*service, "file:1");
  EXPECT_EQ(on.status, 0);
  EXPECT_EQ(on.key, "product_gui_runtime.preview_crop");
  EXPECT_EQ(on.message, "Processed crop enabled.");
  EXPECT_TRUE(flagged());
  EXPECT_TRUE(row().crop_margin_detected);
  // The record holds the left, top, width and height of the visible box, then the size of the
  // image it was measured in.
  EXPECT_EQ(service->row_stores().row_processed_crops().at("file:1"), (gui::runtime::ProcessedCropRecord{10, 10, 20, 10, 40, 30}));
  // The printed size shrinks by the same share as the pixels: 20 of 40 columns leave 2 of 4
  // inches, 10 of 30 rows leave 1 of 3.
  const auto [w, h] = row_size_inches(*service, row());
  EXPECT_FLOAT_EQ(w, 4.0f * 20.0f / 40.0f);
  EXPECT_FLOAT_EQ(h, 3.0f * 10.0f / 30.0f);
  EXPECT_EQ(row().size_text, "2.00 x 1.00 in");

  const auto off = toggle_processed_crop(*service, "file:1");
  EXPECT_EQ(off.message, "Processed crop disabled.");
  EXPECT_FALSE(flagged());
  EXPECT_EQ(service->row_stores().row_processed_crops().count("file:1"), 0u);
  EXPECT_FALSE(row().crop_margin_detected);
  EXPECT_EQ(row().size_text, "4.00 x 3.00 in");
}

TEST_F(ProcessedCropTest, TheToggleRefusesWhatItCannotCrop) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string key, message;
  };
  // The cases share one service and run in order, each building on what the one before left. The
  // busy case puts the quantity back to 1, the next one clears the upscale state, and the
  // spot-channel case runs while the image is still missing, which shows that the channel refusal
  // is decided before the image refusal. Moving a case can change which refusal is met first.
  const std::vector<Case> cases = {
      {"fully transparent", [&] { show(solid_preview_image(40, 30, 0u)); }, "product_gui_runtime.preview_crop_no_margins",
       "Processed crop found no transparent margins."},
      {"no visible margin", [&] { show(solid_preview_image(40, 30, 0xFF000000u)); },
       "product_gui_runtime.preview_crop_no_margins", "Processed crop found no transparent margins."},
      {"three copies",
       [&] {
         show(bordered_image(40, 30, 10));
         row().quantity = 3;
       },
       "product_gui_runtime.preview_crop_sheet_unsupported",
       "Processed crop is available for a single selected file preview only."},
      {"AI upscale busy",
       [&] {
         row().quantity = 1;
         service->workspace().ai_upscales().begin("file:1", "");
       },
       "product_gui_runtime.preview_crop_ai_loading", "Processed crop is waiting for AI upscale."},
      {"no image",
       [&] {
         service->workspace().ai_upscales().clear_states();
         service->workspace().images().detail().clear();
         // With the detail preview cleared too, the row has no picture left in memory. The PNG on
         // disk does not count, as this test runs no task to decode it.
         row().thumbnail = {};
       },
       "product_gui_runtime.preview_crop_image_missing", "Processed preview image is not available for crop."},
      {"spot channels", [&] { service->row_stores().edit_file_meta("file:1").has_extra_channels = true; },
       "product_gui_runtime.preview_crop_multichannel_unsupported",
       "Processed crop is disabled for spot or extra-channel files."},
      {"no metadata", [&] { service->row_stores().clear_file_meta(); }, "product_gui_runtime.preview_crop_target_missing",
       "Processed crop target row is missing or has no metadata."},
  };
  for (const Case& c : cases) {
    c.arrange();
    const auto result = toggle_processed_crop(*service, "file:1");
    EXPECT_EQ(result.status, 3) << c.what;
    EXPECT_EQ(result.key, c.key) << c.what;
    EXPECT_EQ(result.message, c.message) << c.what;
    EXPECT_FALSE(flagged()) << c.what;
    EXPECT_EQ(service->row_stores().row_processed_crops().count("file:1"), 0u) << c.what;
  }
  EXPECT_EQ(toggle_processed_crop(*service, "gone").key, "product_gui_runtime.preview_crop_target_missing");

  // The file in single-copy edit crops like a single file.
  service->row_stores().edit_file_meta("file:1") = meta;
  show(bordered_image(40, 30, 10));
  row().quantity = 3;
  // The quantity is still 3, which was refused above; naming the row here is what lifts that
  // refusal.
  service->runtime_state().selection_extra_id = "file:1";
  EXPECT_EQ(toggle_processed_crop(*service, "file:1").message, "Processed crop enabled.");
}

TEST_F(ProcessedCropTest, AMeasurementWithoutMarginsSwitchesTheCropOffAndSaysWhyUnlessAutoCropAskedForIt) {
  show(bordered_image(40, 30, 10));
  ASSERT_EQ(toggle_processed_crop(*service, "file:1").status, 0);

  show(solid_preview_image(40, 30, 0xFF000000u));
  // The toggle is not used again. Only the picture changed, and the re-measurement has to find out
  // by itself that the visible box now fills the whole image.
  processed_crop_for_row(*service, "file:1");
  EXPECT_FALSE(flagged());
  EXPECT_EQ(service->row_stores().row_processed_crops().count("file:1"), 0u);
  const auto ring = service->runtime_state().messages();
  EXPECT_EQ(ring.back(), "[WARN] Processed crop disabled: Processed crop found no transparent margins.");
  EXPECT_EQ(service->runtime_state().status_text(),
            "Processed crop disabled: Processed crop found no transparent margins.");

  // Under auto crop every row is measured; one without margins loses its crop silently.
  row_preview_effect_settings_mut(*service, "file:1").image_processing.auto_crop_enabled = true;
  show(bordered_image(40, 30, 5));
  processed_crop_for_row(*service, "file:1");
  // Index 2 is the box width: 40 minus a border of 5 on both sides is 30. The crop comes back
  // although the flag was switched off above.
  EXPECT_EQ(service->row_stores().row_processed_crops().at("file:1")[2], 30u);
  const std::size_t messages = service->runtime_state().messages().size();
  show(solid_preview_image(40, 30, 0xFF000000u));
  processed_crop_for_row(*service, "file:1");
  EXPECT_EQ(service->row_stores().row_processed_crops().count("file:1"), 0u);
  EXPECT_EQ(service->runtime_state().messages().size(), messages);

  // Without auto crop or the flag nothing is measured, and an old crop goes.
  row_preview_effect_settings_mut(*service, "file:1").image_processing.auto_crop_enabled = false;
  // The record is planted by hand and the next image does have margins, so the crop can only
  // vanish because nothing asks for one.
  service->row_stores().set_processed_crop("file:1", {1, 1, 2, 2, 40, 30});
  show(bordered_image(40, 30, 5));
  processed_crop_for_row(*service, "file:1");
  EXPECT_EQ(service->row_stores().row_processed_crops().count("file:1"), 0u);
}

TEST_F(ProcessedCropTest, BackgroundRemovalOnAFlatBackgroundMakesACropAndSwitchingItOffTakesItAway) {
  meta.width_px = meta.height_px = 24;
  service->row_stores().edit_file_meta("file:1") = meta;
  row_preview_effect_settings_mut(*service, "file:1").image_processing.auto_crop_enabled = true;
  show(flat_background_image());
  // Goes through the command instead of setting fields, because the command itself must bring the
  // crop up to date when the removal is switched off.
  const auto command = [&](const std::string& action) {
    qtui::MainWindowCommandRequest request;
    request.arguments = {"file:1", action};
    return apply_preview_effect_command(*service, request, {});
  };
  row_preview_effect_settings_mut(*service, "file:1").background_removal.mode = BackgroundRemovalMode::flat_background;
  ASSERT_EQ(command("set_background_enabled:on").status, 0);
  // The processed preview comes from its task; the poll measures it.
  (void)processed_detail_preview_for_row(*service, row(), meta);
  // One task only: show() already supplied the detail preview, so no decode is queued.
  ASSERT_EQ(launcher.tasks.size(), 1u);
  launcher.run_all();
  refresh_processed_crops(*service);
  ASSERT_EQ(service->row_stores().row_processed_crops().count("file:1"), 1u);
  // The red square is what is left (the removal's clean-up may take its edge).
  const auto crop = service->row_stores().row_processed_crops().at("file:1");
  // The box may be smaller than the square but must stay within columns and rows 8 to 15, and it
  // must not be empty.
  EXPECT_GE(crop[0], 8u);
  EXPECT_GE(crop[1], 8u);
  EXPECT_LE(crop[0] + crop[2], 16u);
  EXPECT_LE(crop[1] + crop[3], 16u);
  EXPECT_GT(crop[2], 0u);
  EXPECT_EQ(crop[4], 24u);

  ASSERT_EQ(command("set_background_enabled:off").status, 0);
  // Auto crop is still on. The crop goes because the picture is the opaque original again, which
  // has no transparent margin, and no poll is needed for it.
  EXPECT_EQ(service->row_stores().row_processed_crops().count("file:1"), 0u);
}

TEST_F(ProcessedCropTest, TheHintOverlayIsPlacedOnTheItemOnlyForARowWithHints) {
  qtui::PreviewSheetItem item;
  item.id = "file:1";
  item.thumbnail_width_px = 40;
  item.thumbnail_height_px = 30;
  apply_preview_crop_geometry(*service, item);
  EXPECT_EQ(item.background_hint_overlay_signature, 0u);
  EXPECT_FALSE(item.reserved_shared);

  show(bordered_image(40, 30, 10));
  ASSERT_TRUE(add_background_hint(*service, "file:1", "remove:4:0.5:0.5:1"));
  ASSERT_NE(row_preview_effect_settings(*service, "file:1").hint_revision, 0u);
  // The same item is passed again, so the values that differ now were written by this call.
  apply_preview_crop_geometry(*service, item);
  EXPECT_NE(item.background_hint_overlay_signature, 0u);
  EXPECT_GT(item.reserved_a, 0);
  EXPECT_GT(item.reserved_b, 0);
  EXPECT_TRUE(qtui::preview_image_is_valid(item.background_hint_overlay_image));
}

}  // namespace
}  // namespace qor::test
