// The preview's runtime side beside the effect command: effects turned into
// preview pixels and their failures, thumbnails into the preview sheets with
// the sheet hash, file previews reaching their rows, and the row preview
// operations.

#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "processed_row_fixture.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "support/log_capture.h"
#include "support/preview_fixtures.h"
#include "support/text_file.h"


namespace qor::test {
namespace {
using gui::runtime::RowEffect;
using gui::runtime::RuntimeFilePreviewCompletion;
using qtui::PreparationRow;

// Fixture with a service and an empty preparation list. Tests add their own rows and, where
// needed, preview sheets, then call the operations directly and read the results from the rows,
// the sheets, the stores or the telemetry log.
class PreviewRowsTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    service = std::make_unique<RuntimeUnderTest>();
  }
  void TearDown() override {
    service.reset();
    RuntimeServiceTest::TearDown();
  }

  // Returns the row inside the list, not the local one that was pushed, so changes made through
  // the reference count. Tests with several rows use it at once and later go back through
  // edit_at().
  PreparationRow& add_row(const std::string& id, const std::string& kind = "file", const std::string& parent = {}) {
    PreparationRow row;
    row.id = id;
    row.kind = kind;
    row.parent_id = parent;
    service->preparation().push(row);
    return service->preparation().edit_at(service->preparation().size() - 1);
  }

  // Takes the ids by value so that they can be moved into the items. The items carry nothing else,
  // so a thumbnail width of 0 later means that none was applied.
  static qtui::PreviewSheet sheet_with_items(std::vector<std::string> source_ids) {
    qtui::PreviewSheet sheet;
    for (auto& id : source_ids) {
      qtui::PreviewSheetItem item;
      item.source_id = std::move(id);
      sheet.items.push_back(std::move(item));
    }
    return sheet;
  }

  // Collects the thumbnail events from the telemetry log in the order written. Each line is cut to
  // start at "event=", so whatever the logger puts before it does not affect the comparison.
  static std::vector<std::string> thumbnail_lines() {
    std::vector<std::string> lines;
    const std::string log = read_text(gui::runtime::runtime_perf_telemetry_log_path());
    std::size_t start = 0;
    while (start < log.size()) {
      const auto end = log.find('\n', start);
      // For a last line without a newline, `end` is npos and the count is huge; substr() stops at
      // the end of the text, and the check below then leaves the loop.
      const std::string line = log.substr(start, end - start);
      if (const auto at = line.find("event=preview_thumbnail_applied"); at != std::string::npos) {
        lines.push_back(line.substr(at));
      }
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return lines;
  }

  std::unique_ptr<RuntimeUnderTest> service;
};

TEST_F(PreviewRowsTest, ATransparencyEffectRunsOnlyForTheRowsSetsAndReportsItsFailures) {
  // One opaque black pixel and one opaque white: a black knockout clears the first.
  qtui::PreviewImage source = solid_preview_image(2, 1, 0xFFFFFFFFu);
  source.pixels[0] = 0xFF000000u;
  // Starts as true, so that the check for false further down shows that the call really wrote the
  // flag.
  bool failed = true;

  EXPECT_FALSE(qtui::preview_image_is_valid(
      gui::runtime::apply_preview_transparency_effect(*service, "r1", qtui::PreviewImage{}, &failed)));
  // No effect is set for r1 yet, so the pixels must come back as they went in.
  EXPECT_EQ(gui::runtime::apply_preview_transparency_effect(*service, "r1", source, &failed).words(), source.words());
  EXPECT_FALSE(failed);

  service->row_stores().set_effect(RowEffect::knockout, "r1", true);
  // The tolerance is small, so the black pixel is cleared while white, at the far end of the
  // range, is left alone.
  row_preview_effect_settings_mut(*service, "r1").image_processing.knockout_tolerance_pct = 5.0f;
  const auto knocked = gui::runtime::apply_preview_transparency_effect(*service, "r1", source, &failed);
  EXPECT_FALSE(failed);
  ASSERT_TRUE(qtui::preview_image_is_valid(knocked));
  // Only the alpha byte is checked here, because the colour under a transparent pixel does not
  // matter.
  EXPECT_EQ(knocked.words()[0] >> 24, 0u);
  EXPECT_EQ(knocked.words()[1], 0xFFFFFFFFu);

  // The noise halftone without its masks fails: the source stays, with the effect's text.
  {
    // lose_halftone_masks() has to run before the effect is applied. The text it returns is the
    // reason expected at the end of the warning.
    const std::string warning =
        "ProductGuiRuntimeMain: preview transparency effect failed for r1: " + lose_halftone_masks();
    service->row_stores().set_effect(RowEffect::halftone, "r1", true);
    use_noise_halftone(row_preview_effect_settings_mut(*service, "r1").image_processing);
    // Created right before the call, so the messages searched below do not include those of the
    // earlier steps.
    LogCapture capture;
    const auto result = gui::runtime::apply_preview_transparency_effect(*service, "r1", source, &failed);
    EXPECT_TRUE(failed);
    // The knockout is still on, yet the first pixel stays opaque black: a failure in one effect
    // returns the untouched source, not a half-processed image.
    EXPECT_EQ(result.words(), source.words());
    const auto messages = capture.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), warning), messages.end()) << warning;
  }
}

TEST_F(PreviewRowsTest, AThumbnailReachesTheItemsShowingItOnceAndMixesIntoTheSheetHash) {
  PreparationRow& row = add_row("r1");
  row.thumbnail = solid_preview_image(2, 3, 0xFF336699u);
  row.thumbnail_pixels = row.thumbnail.pixels;

  // With no sheet there is no item to update, so the call returns false and writes no event.
  EXPECT_FALSE(apply_preview_thumbnail(*service, row));  // no preview sheets
  EXPECT_TRUE(thumbnail_lines().empty());

  // The first sheet shows r1 beside another row and the second does not show it at all. That lets
  // the checks tell the matching item from its neighbour and from an unrelated sheet.
  service->workspace().add_sheet(sheet_with_items({"other", "r1"}));
  qtui::PreviewSheet unrelated = sheet_with_items({"other"});
  unrelated.content_signature = 99;
  service->workspace().add_sheet(std::move(unrelated));
  ASSERT_TRUE(apply_preview_thumbnail(*service, service->preparation().rows()[0]));
  const auto& sheet = service->workspace().sheets()[0];
  // A pinned value: any change to what goes into the sheet hash, or to how it is mixed, shows up
  // here.
  EXPECT_EQ(sheet.content_signature, 0x6d060b0af9b0852dULL);
  // A sheet that does not show the row keeps its signature, so it does not look changed.
  EXPECT_EQ(service->workspace().sheets()[1].content_signature, 99u);
  EXPECT_EQ(sheet.items[1].thumbnail_image.words(), row.thumbnail.words());
  EXPECT_EQ(sheet.items[1].thumbnail_width_px, 2);
  EXPECT_EQ(sheet.items[1].thumbnail_height_px, 3);
  EXPECT_EQ(sheet.items[0].thumbnail_image.width, 0);
  // updated_items counts the items that took the thumbnail, while sheets counts both sheets,
  // including the one without the row.
  EXPECT_EQ(thumbnail_lines(),
            (std::vector<std::string>{"event=preview_thumbnail_applied row=r1 updated_items=1 sheets=2"}));

  // The item already holds this thumbnail, so the second call returns false. It writes no event
  // and does not mix the hash again; otherwise the signature would change although the picture is
  // the same.
  EXPECT_FALSE(apply_preview_thumbnail(*service, service->preparation().rows()[0]));
  EXPECT_EQ(thumbnail_lines().size(), 1u);
  EXPECT_EQ(sheet.content_signature, 0x6d060b0af9b0852dULL);

  // A broken thumbnail is not applied at all.
  service->preparation().edit_at(0).thumbnail.stride = 4;
  // Two pixels of 4 bytes need a stride of at least 8, so the 4 set above makes the image invalid.
  EXPECT_FALSE(apply_preview_thumbnail(*service, service->preparation().rows()[0]));
}

TEST_F(PreviewRowsTest, ANestAppliesTheThumbnailsOfItsFiles) {
  add_row("nest:1", "nest");
  // The two files differ in height, 1 and 2, so the checks below show which thumbnail reached
  // which item.
  add_row("nestfile:1:a", "nest_file", "nest:1").thumbnail = solid_preview_image(1, 1, 0xFF000000u);
  add_row("nestfile:1:b", "nest_file", "nest:1").thumbnail = solid_preview_image(1, 2, 0xFF000000u);
  add_row("plain").thumbnail = solid_preview_image(1, 1, 0xFF000000u);
  service->workspace().add_sheet(sheet_with_items({"nestfile:1:a", "nestfile:1:b", "plain"}));

  apply_row_thumbnails_to_preview(*service, "plain");  // a box-mode file row needs no nesting preview
  EXPECT_EQ(service->workspace().sheets()[0].items[2].thumbnail_image.width, 0);
  // Given the nest's id, the call reaches the rows that name it as their parent; the nest row
  // itself has no thumbnail.
  apply_row_thumbnails_to_preview(*service, "nest:1");
  EXPECT_EQ(service->workspace().sheets()[0].items[0].thumbnail_image.height, 1);
  EXPECT_EQ(service->workspace().sheets()[0].items[1].thumbnail_image.height, 2);
  // Index 3 is "plain", the fourth row added.
  service->preparation().edit_at(3).nest_mode = "vector";  // printed in several copies: a nest build
  service->preparation().edit_at(3).quantity = 2;
  // The same call that left the item alone before now fills it, since the row's mode and quantity
  // have changed.
  apply_row_thumbnails_to_preview(*service, "plain");
  EXPECT_EQ(service->workspace().sheets()[0].items[2].thumbnail_image.width, 1);
}

TEST_F(PreviewRowsTest, AFilePreviewSetsThePixelSizeTextOnlyWhileNoneIsShown) {
  // An id without a row gives false and needs no valid completion.
  EXPECT_FALSE(update_row_size_text(*service, "missing", {}));
  add_row("r1");
  RuntimeFilePreviewCompletion thumbnail;
  thumbnail.is_thumbnail = true;
  thumbnail.thumbnail.image = solid_preview_image(1200, 800, 0xFF000000u, 0, true);
  thumbnail.thumbnail.has_transparency = true;
  // The box is smaller than the 1200 x 800 image, which is what sets crop_margin_detected below.
  thumbnail.thumbnail.content_box = {1, 2, 3, 4};

  struct Case {
    std::string before, after;
  };
  // An empty text and "Loading..." count as placeholders and are replaced by the pixel size. A
  // size in inches is kept, though the thumbnail and the flags are still taken over.
  for (const Case& c : std::initializer_list<Case>{
           {"", "1200 x 800 px"}, {"Loading...", "1200 x 800 px"}, {"4.00 x 2.00 in", "4.00 x 2.00 in"}}) {
    auto& row = service->preparation().edit_at(0);
    row.size_text = c.before;
    EXPECT_TRUE(update_row_size_text(*service, "r1", thumbnail)) << c.before;
    EXPECT_EQ(row.size_text, c.after) << c.before;
    EXPECT_EQ(row.source_width_px, 1200);
    EXPECT_EQ(row.thumbnail.shared_pixels, thumbnail.thumbnail.image.shared_pixels);
    EXPECT_EQ(row.thumbnail_pixels_shared, thumbnail.thumbnail.image.shared_pixels);
    EXPECT_TRUE(row.has_alpha);
    EXPECT_TRUE(row.crop_margin_detected);
  }

  auto& row = service->preparation().edit_at(0);
  // Left at its defaults: not a thumbnail, metadata not valid and no error text. Without a reason
  // to show, the row says "Unknown size" and gets no warning.
  RuntimeFilePreviewCompletion unreadable;  // a metadata task that could not read the file
  row.size_text = "Loading...";
  EXPECT_TRUE(update_row_size_text(*service, "r1", unreadable));
  EXPECT_EQ(row.size_text, "Unknown size");
  EXPECT_FALSE(row.warning);

  // A refusal the reader explained shows on the row: its text, the badge.
  unreadable.meta.error = "PNG signature mismatch";
  row.size_text = "Loading...";
  EXPECT_TRUE(update_row_size_text(*service, "r1", unreadable));
  EXPECT_EQ(row.size_text, "PNG signature mismatch");
  EXPECT_TRUE(row.warning);
  EXPECT_EQ(row.detail_text, "PNG signature mismatch");
  // Both are cleared so that the thumbnail failure below has to set them itself.
  row.warning = false;
  row.detail_text.clear();
  RuntimeFilePreviewCompletion undecodable;  // the thumbnail decode of a truncated file
  undecodable.is_thumbnail = true;
  undecodable.thumbnail.error = "PNG read failed";
  EXPECT_TRUE(update_row_size_text(*service, "r1", undecodable));
  // The size text is no longer a placeholder, so the earlier message stays there while the detail
  // text takes the new error.
  EXPECT_EQ(row.size_text, "PNG signature mismatch");
  EXPECT_TRUE(row.warning);
  EXPECT_EQ(row.detail_text, "PNG read failed");

  RuntimeFilePreviewCompletion meta;
  meta.meta.valid = true;
  meta.meta.width_px = 10;
  // Stored before the metadata arrives. The completion carries no such path, so the check below
  // shows that taking over new metadata does not wipe the one already kept.
  service->row_stores().edit_file_meta("r1").identity.normalized_path = "/pinned";
  EXPECT_TRUE(update_row_size_text(*service, "r1", meta));
  EXPECT_EQ(service->row_stores().row_file_meta().at("r1").width_px, 10u);
  EXPECT_EQ(service->row_stores().row_file_meta().at("r1").identity.normalized_path, "/pinned");
}

// A file whose header reads but whose pixels do not: the card shows why it
// cannot be read, not a size, a resolution or "does not fit" for it.
TEST_F(PreviewRowsTest, AnUnreadableRowShowsOnlyItsReadError) {
  PreparationRow& added = add_row("r1");
  added.title = "big.png";
  added.subtitle = "/in/big.png";
  auto& meta = service->row_stores().edit_file_meta("r1");
  meta.valid = true;
  meta.path = "/in/big.png";
  meta.width_px = 30000;
  meta.height_px = 30000;
  // 30000 px at 300 DPI make the 100 in set on the next line.
  meta.dpi_x = meta.dpi_y = 300.0f;
  meta.width_in = meta.height_in = 100.0f;
  apply_file_preview_meta(*service, service->preparation().edit_at(0), meta, true);
  // Fatal, because the oversize check at the end means something only if the flag was set before
  // the failure.
  ASSERT_TRUE(service->preparation().rows()[0].oversize);  // a readable 100 in square does not fit

  RuntimeFilePreviewCompletion undecodable;
  undecodable.is_thumbnail = true;
  undecodable.thumbnail.error = "libpng decode failed: /in/big.png (Read Error)";
  ASSERT_TRUE(update_row_size_text(*service, "r1", undecodable));
  // The checks read the snapshot and not the row in the list, since the snapshot holds what is to
  // be shown.
  const qtui::MainWindowSnapshot snapshot = service->snapshot();
  ASSERT_EQ(snapshot.preparation_rows.size(), 1u);
  const PreparationRow& shown = snapshot.preparation_rows[0];
  EXPECT_TRUE(shown.warning);
  EXPECT_EQ(shown.detail_text, undecodable.thumbnail.error);
  EXPECT_EQ(shown.size_text, undecodable.thumbnail.error);
  // The metadata is still valid and would give both a verdict on the fit and 300 DPI; the read
  // error takes precedence over them.
  EXPECT_FALSE(shown.oversize);
  EXPECT_EQ(shown.dpi_text, "");
}

TEST_F(PreviewRowsTest, ABrokenThumbnailAsksForANewPreviewOnlyWithValidMetadata) {
  PreparationRow& row = add_row("r1");
  row.thumbnail = solid_preview_image(4, 4, 0xFF000000u);
  row.thumbnail_path = "/in/r1.png";
  // Tasks are kept from running: only the request matters here.
  service->workspace().set_task_launcher([](gui::runtime::PreviewTask) { return std::future<void>{}; });
  const auto requested = [&] { return service->workspace().file_previews().running().count("r1") != 0; };
  // The thumbnail is still intact at this point, so this call must not start anything either.
  ensure_row_preview(*service, service->preparation().rows()[0]);
  // Four pixels of 4 bytes need a stride of 16, so 12 makes the thumbnail invalid.
  service->preparation().edit_at(0).thumbnail.stride = 12;  // below 4 x width
  ensure_row_preview(*service, service->preparation().rows()[0]);
  EXPECT_FALSE(requested());  // no metadata
  // An entry now exists but is marked as not valid, which must count the same as having none.
  service->row_stores().edit_file_meta("r1").valid = false;
  ensure_row_preview(*service, service->preparation().rows()[0]);
  EXPECT_FALSE(requested());
  service->row_stores().edit_file_meta("r1").valid = true;
  ensure_row_preview(*service, service->preparation().rows()[0]);
  ASSERT_TRUE(requested());
  // What is requested is a new thumbnail, not another reading of the metadata.
  EXPECT_TRUE(service->workspace().file_previews().running().at("r1").is_thumbnail);
}

TEST_F(PreviewRowsTest, ResettingTheProcessedCropRestoresTheMetadataSize) {
  add_row("r1");
  auto& meta = service->row_stores().edit_file_meta("r1");
  meta.valid = true;
  meta.width_px = 400;
  meta.height_px = 200;
  meta.dpi_x = meta.dpi_y = 100.0f;
  meta.width_in = 4.0f;
  meta.height_in = 2.0f;
  // The crop starts at 0, 0 and takes 200 x 100 px out of 400 x 200, half in each direction.
  service->row_stores().set_processed_crop("r1", {0, 0, 200, 100, 400, 200});
  // 4 x 200 / 400 = 2 in and 2 x 100 / 200 = 1 in. The next check shows that a row without a
  // stored crop keeps its size.
  EXPECT_EQ(scale_row_size_by_processed_crop(*service, "r1", 4.0f, 2.0f), (std::pair<float, float>{2.0f, 1.0f}));
  EXPECT_EQ(scale_row_size_by_processed_crop(*service, "r2", 4.0f, 2.0f), (std::pair<float, float>{4.0f, 2.0f}));

  // Set by hand so that the reset has something to clear.
  service->preparation().edit_at(0).crop_margin_detected = true;
  reset_processed_crop(*service, "r1");
  const auto& row = service->preparation().rows()[0];
  EXPECT_EQ(service->row_stores().row_processed_crops().count("r1"), 0u);
  EXPECT_FALSE(row.crop_margin_detected);
  // The texts come from the full metadata again: 400 px at 100 DPI are 4 in and 200 px are 2 in.
  EXPECT_EQ(row.size_text, "4.00 x 2.00 in");
  EXPECT_EQ(row.dpi_text, "100 dpi");
  reset_processed_crop(*service, "gone");  // only drops what is there
}

}  // namespace
}  // namespace qor::test
