// The preview effect command on a row: the action table, its refusals, the
// three kinds of invalidation and its results; the background hint commands
// and the hint-adjusted preview with its cache.

#include "gui/runtime/runtime_state.h"
#include "gui/runtime/update_operations.h"
#include "gui/runtime/update_runtime.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "support/hotfolder_fixtures.h"
#include "support/preview_fixtures.h"

#include <chrono>
#include <clocale>
#include <future>

namespace qor::test {
namespace {

using gui::runtime::HintCanvas;
using gui::runtime::RowEffect;
using qtui::CommandResult;
using qtui::PreparationRow;

// A crop no measurement gives: gone once the crop is measured again.
constexpr gui::runtime::ProcessedCropRecord kStaleEffectCrop{1, 1, 1, 1, 9, 9};

// Each test gets a fresh service with one usable row, r1, and calls the command on it directly.
// The helpers put the row, its canvas and the image caches into a known state, so a test can tell
// what a command cleared and what it left alone.
class PreviewEffectCommandTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    install();
    service = std::make_unique<RuntimeUnderTest>();
    add_row("r1");
    // Marked stale after the row is in place, so that preview_rebuilt later tells whether the
    // command under test rebuilt the preview.
    mark_preview_stale(*service);
  }
  void TearDown() override {
    // The service goes before the base fixture is torn down, so it does not outlive what that
    // fixture set up.
    service.reset();
    RuntimeServiceTest::TearDown();
  }

  // The last two arguments make rows the command refuses: one whose metadata is not valid and one
  // with extra channels. By default a row is accepted.
  void add_row(const std::string& id, bool valid = true, bool extra_channels = false) {
    PreparationRow row;
    row.id = id;
    row.kind = "file";
    service->preparation().push(row);
    gui::runtime::RuntimeFilePreviewMeta meta;
    meta.valid = valid;
    meta.has_extra_channels = extra_channels;
    meta.width_px = 400;
    meta.height_px = 400;
    meta.width_in = 4.0f;
    meta.height_in = 4.0f;
    service->row_stores().edit_file_meta(id) = meta;
  }

  CommandResult run(const std::string& id, const std::string& action) {
    qtui::MainWindowCommandRequest request;
    // The command reads its arguments by position: first the row id, then the action with its
    // value.
    request.arguments = {id, action};
    return apply_preview_effect_command(*service, request, qtui::make_ui_window_context(0));
  }

  // The row's thumbnail is the hint canvas: a 4 x 4 opaque grey image, or
  // one whose stride is too short to be valid.
  void set_canvas(const std::string& id, bool valid) {
    service->preparation().edit(id)->thumbnail = solid_preview_image(4, 4, 0xFF808080u);
    // Four pixels of four bytes need 16 bytes a row, so 12 cannot hold one.
    if (!valid) service->preparation().edit(id)->thumbnail.stride = 12;
  }
  // Builds the key under which the hint-adjusted preview of r1 is stored: the variant text, a line
  // break, and the number the processed-preview lookup gives for the row. It has to match the
  // format used by apply_background_hints_preview.
  std::string hint_key(const std::string& variant) {
    return variant + "\nhint_adjusted:" + std::to_string(find_processed_preview_cache(*service, "r1", true));
  }

  // Puts one entry into each of the two caches. The images do not matter, only whether they are
  // still there after a command.
  void fill_caches() {
    service->workspace().images().processed().store("k", solid_preview_image(1, 1, 0xFF000000u));
    service->workspace().images().store_hint_adjusted("h", solid_preview_image(1, 1, 0xFF000000u));
  }

  std::unique_ptr<RuntimeUnderTest> service;
};

// In these tests status 0 means applied or started, 1 an unsupported action or a refused hint, and
// 3 a row that is missing or not eligible.
void expect_result(const CommandResult& result, int status, const std::string& key, const std::string& message) {
  EXPECT_EQ(result.status, status);
  EXPECT_EQ(result.key, key);
  EXPECT_EQ(result.message, message);
}

TEST_F(PreviewEffectCommandTest, AFlagThatDoesNotParseChangesNothingAndAValidOneAppliesAndReports) {
  fill_caches();
  expect_result(run("r1", "set_halftone_enabled:yes"), 1, "product_gui_runtime.preview_effect_setting_unsupported",
                "Unsupported preview effect setting.");
  EXPECT_TRUE(service->row_stores().halftone_rows().empty());
  // The action is parsed before anything is stored: a refused one does not even leave an empty
  // settings entry for the row.
  EXPECT_EQ(service->row_stores().row_effect_settings().count("r1"), 0u);
  EXPECT_EQ(service->workspace().images().processed().size(), 1u);
  EXPECT_FALSE(preview_rebuilt(*service));
  EXPECT_EQ(service->runtime_state().status_text(), "");

  service->row_stores().set_processed_crop("r1", kStaleEffectCrop);
  expect_result(run("r1", "set_halftone_enabled:on"), 0, "product_gui_runtime.preview_effect",
                "Halftone preview settings applied.");
  // An effect is recorded three times: in the set of rows, in the state's own flag and in the
  // processing settings. A change to the command has to keep all three in step.
  EXPECT_EQ(service->row_stores().halftone_rows(), (std::set<std::string>{"r1"}));
  const auto& state = service->row_stores().row_effect_settings().at("r1");
  EXPECT_TRUE(state.halftone_enabled);
  EXPECT_TRUE(state.image_processing.halftone_enabled);
  EXPECT_EQ(service->runtime_state().status_text(), "Halftone preview settings applied.");
  EXPECT_EQ(service->runtime_state().messages().back(), "Halftone preview settings applied.");
  // Not a hint: both caches go and the crop is recomputed before the rebuild.
  EXPECT_TRUE(service->workspace().images().processed().empty());
  EXPECT_TRUE(service->workspace().images().hint_adjusted().empty());
  EXPECT_EQ(service->row_stores().row_processed_crops().count("r1"), 0u);
  EXPECT_TRUE(preview_rebuilt(*service));

  EXPECT_EQ(run("r1", "set_halftone_enabled:off").status, 0);
  // Switching off takes the row out of the set again, not just its flag down.
  EXPECT_TRUE(service->row_stores().halftone_rows().empty());
}

TEST_F(PreviewEffectCommandTest, BackgroundAndKnockoutActionsSetTheirFieldsNormalised) {
  using gui::runtime::PreviewEffectState;
  // Looks the entry up on every call, so no reference is held across the clear_effect further
  // down. It throws when the row has no settings.
  const auto state = [&]() -> const PreviewEffectState& { return service->row_stores().row_effect_settings().at("r1"); };

  // Choosing a model also switches background removal on, for the settings, the state and the set
  // of rows. Without a bar in the value the model path stays empty.
  ASSERT_EQ(run("r1", "set_background_ai_model:ai_ben2_base").status, 0);
  EXPECT_EQ(state().background_removal.mode, BackgroundRemovalMode::ai_ben2_base);
  EXPECT_EQ(state().background_removal.ai_model_path, "");
  EXPECT_TRUE(state().background_removal.enabled);
  EXPECT_TRUE(state().background_removal_enabled);
  EXPECT_EQ(service->row_stores().background_removal_rows().count("r1"), 1u);

  // The part before the bar picks the mode and the part after it is the model path.
  ASSERT_EQ(run("r1", "set_background_ai_model:auto|m.onnx").status, 0);
  EXPECT_EQ(state().background_removal.mode, BackgroundRemovalMode::automatic);
  EXPECT_EQ(state().background_removal.ai_model_path, "m.onnx");

  // The action carries a percentage and the settings a fraction, so 80 is stored as 0.8. For 50
  // the 0.5 lies below the lower bound and is raised to 0.75.
  ASSERT_EQ(run("r1", "set_background_min_opacity:80").status, 0);
  EXPECT_FLOAT_EQ(state().background_removal.min_opacity, 0.8f);
  ASSERT_EQ(run("r1", "set_background_min_opacity:50").status, 0);
  EXPECT_FLOAT_EQ(state().background_removal.min_opacity, 0.75f);  // held within 0.75..1
  ASSERT_EQ(run("r1", "set_background_min_opacity:80").status, 0);
  // The snapshot reports the values of the row being shown, and turns the fraction back into a
  // percentage: 0.8 becomes 80 again.
  service->workspace().single_row().show("r1");
  EXPECT_FLOAT_EQ(service->snapshot().background_min_opacity_pct, 80.0f);

  // Takes the row out of the background set first, so the count further down shows that picking a
  // manual colour puts it back.
  service->row_stores().clear_effect(RowEffect::background_removal);
  expect_result(run("r1", "set_background_manual_rgb:ff0000"), 0, "product_gui_runtime.preview_effect",
                "Background removal preview settings applied.");
  EXPECT_EQ(state().background_removal.mode, BackgroundRemovalMode::manual_color);
  EXPECT_TRUE(state().background_removal.has_manual_color);
  // The six hex digits are split into bytes with red first.
  EXPECT_EQ(state().background_removal.manual_color, (std::array<std::uint8_t, 3>{255, 0, 0}));
  EXPECT_EQ(service->row_stores().background_removal_rows().count("r1"), 1u);

  ASSERT_EQ(run("r1", "set_background_edge_choke:3").status, 0);
  EXPECT_EQ(state().background_removal.edge_choke_px, 3);
  ASSERT_EQ(run("r1", "set_background_alpha_mode:hard").status, 0);
  EXPECT_EQ(state().background_removal.alpha_mode, BackgroundEdgeMode::hard_binary);
  // This value contains a colon itself, and the action must still be accepted. Only the status is
  // checked here.
  ASSERT_EQ(run("r1", "set_background_device:gpu:1").status, 0);
  ASSERT_EQ(run("r1", "set_background_enabled:0").status, 0);
  EXPECT_FALSE(state().background_removal_enabled);
  // The state's flag and the set of rows are both undone, the reverse of what choosing a model
  // did.
  EXPECT_EQ(service->row_stores().background_removal_rows().count("r1"), 0u);

  // A colour with a leading # is an unsupported setting, as in the parser itself. The same colour
  // without it is accepted next.
  EXPECT_EQ(run("r1", "set_knockout_color_rgb:#00ff00").status, 1);
  expect_result(run("r1", "set_knockout_color_rgb:00ff00"), 0, "product_gui_runtime.preview_effect",
                "Color knockout preview settings applied.");
  EXPECT_EQ(state().image_processing.knockout_color_rgb, 0x00FF00u);
  // The number parses, so the command succeeds, but normalising raises the cell from 1 to 2
  // pixels. Status 0 does not promise that the value was stored as sent.
  ASSERT_EQ(run("r1", "set_halftone_cell_px:1").status, 0);
  EXPECT_FLOAT_EQ(state().image_processing.halftone_cell_px, 2.0f);  // normalised
  ASSERT_EQ(run("r1", "set_halftone_pattern:").status, 0);
  // An empty pattern name is accepted and gives the grid, unlike an empty number, which the
  // parsers refuse.
  EXPECT_EQ(state().image_processing.halftone_pattern, HalftonePattern::grid);
  // The set_halftone_ beginning is not enough; the full name has to be known. An empty action is
  // refused in the same way.
  EXPECT_EQ(run("r1", "set_halftone_bogus:1").status, 1);
  EXPECT_EQ(run("r1", "").status, 1);
}

TEST_F(PreviewEffectCommandTest, NumbersAreReadInTheCLocale) {
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  const auto result = run("r1", "set_halftone_cell_px:8.5");
  // Restored before the first check on the result: an ASSERT that fails returns from the test and
  // would leave the German locale to the tests after it.
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_EQ(result.status, 0);
  EXPECT_FLOAT_EQ(service->row_stores().row_effect_settings().at("r1").image_processing.halftone_cell_px, 8.5f);
}

TEST_F(PreviewEffectCommandTest, MissingRowsAndRowsWithoutPrintableMetadataAreRefused) {
  // An unknown row has its own key and message, apart from those for rows that exist but cannot be
  // previewed.
  expect_result(run("nope", "set_halftone_enabled:on"), 3, "product_gui_runtime.preview_effect_target_missing",
                "Preview effect target row is missing.");
  add_row("spot", true, true);
  // Metadata that is not valid gives the same key and text as extra channels, so a caller cannot
  // tell the two apart by the result.
  add_row("pending", false);
  for (const char* id : {"spot", "pending"}) {
    // The refused row loses the derived previews it had.
    service->row_stores().set_effect(RowEffect::halftone, id, true);
    service->row_stores().set_effect(RowEffect::ai_upscale, id, true);
    service->row_stores().set_processed_crop(id, kStaleEffectCrop);
    expect_result(run(id, "set_halftone_enabled:on"), 3, "product_gui_runtime.preview_effect_multichannel_unsupported",
                  "Preview effects are disabled for spot or extra-channel files.");
    EXPECT_EQ(service->row_stores().ai_upscale_rows().count(id), 0u) << id;
    EXPECT_EQ(service->row_stores().row_processed_crops().count(id), 0u) << id;
  }
  // Both rows were in this set before the command and asked for halftone again. The refusal takes
  // them out, so it does more than return early.
  EXPECT_TRUE(service->row_stores().halftone_rows().empty());
  EXPECT_FALSE(preview_rebuilt(*service));
}

TEST_F(PreviewEffectCommandTest, HintActionsInvalidateLessAndARealtimeBatchNothing) {
  // Hints are drawn on the row's thumbnail; without this image the batches below would be refused.
  set_canvas("r1", true);
  fill_caches();
  service->runtime_state().set_status_text("before");
  service->row_stores().set_processed_crop("r1", kStaleEffectCrop);
  // A keep stroke with one point in the middle of the canvas. Each use appends the final flag: 0
  // for a realtime batch, 1 for a finished one.
  const std::string batch = "add_background_hint_batch:keep:8:0.5,0.5";

  // A realtime batch answers with a key of its own and an empty message, and leaves the status
  // text as it was. The preview is still rebuilt.
  expect_result(run("r1", batch + ":0"), 0, "product_gui_runtime.preview_effect.realtime_hint", "");
  EXPECT_EQ(service->runtime_state().status_text(), "before");
  EXPECT_EQ(service->row_stores().row_processed_crops().at("r1"), kStaleEffectCrop);  // not measured again
  EXPECT_EQ(service->workspace().images().processed().size(), 1u);
  // The stroke raised the revision, so the hint command itself dropped the
  // hint-adjusted previews (they must show it); nothing else was cleared.
  EXPECT_TRUE(service->workspace().images().hint_adjusted().empty());
  EXPECT_TRUE(preview_rebuilt(*service));
  // The reference is read again after later commands, so the row's entry has to stay in place for
  // the rest of the test.
  const auto& state = service->row_stores().row_effect_settings().at("r1");
  EXPECT_EQ(state.hint_revision, 1u);
  EXPECT_TRUE(state.background_removal_enabled);
  // The mask has one byte for each pixel of the canvas, 4 * 4 = 16.
  EXPECT_EQ(state.background_removal.hint_mask.size(), 16u);

  // The first batch emptied this cache, so it needs a new entry to show that the finished batch
  // clears it too.
  service->workspace().images().store_hint_adjusted("h", {});
  expect_result(run("r1", batch + ":1"), 0, "product_gui_runtime.preview_effect",
                "Background removal preview settings applied.");
  EXPECT_EQ(service->runtime_state().status_text(), "Background removal preview settings applied.");
  // The new measurement may find a crop or none. Either will do, as long as the old record is
  // gone.
  const auto* crop = service->row_stores().processed_crop("r1");
  EXPECT_TRUE(crop == nullptr || *crop != kStaleEffectCrop);  // measured again
  // Hints are laid over the processed image afterwards, so a stroke leaves that image valid and
  // only the hint-adjusted copies go.
  EXPECT_EQ(service->workspace().images().processed().size(), 1u);
  EXPECT_TRUE(service->workspace().images().hint_adjusted().empty());

  // Clearing raises the revision even when the mask is already empty.
  service->workspace().images().store_hint_adjusted("h", {});
  ASSERT_EQ(run("r1", "clear_background_hints").status, 0);
  ASSERT_EQ(run("r1", "clear_background_hints").status, 0);
  // One for the realtime batch, one for the finished batch and one for each of the two clears: 1 +
  // 1 + 2 = 4.
  EXPECT_EQ(state.hint_revision, 4u);
  EXPECT_TRUE(state.background_removal.hint_mask.empty());
  EXPECT_EQ(service->workspace().images().processed().size(), 1u);
  EXPECT_TRUE(service->workspace().images().hint_adjusted().empty());

  ASSERT_EQ(run("r1", "refresh_background_hints").status, 0);
  // The refresh is the exception among the hint actions here: it drops the processed images as
  // well, so they are made anew.
  EXPECT_TRUE(service->workspace().images().processed().empty());

  // A hint the hint code refuses is unsupported and rebuilds nothing.
  mark_preview_stale(*service);
  set_canvas("r1", false);
  // The action itself is well formed and worked above; only the canvas makes it fail. The caller
  // sees the same status as for an unknown action.
  EXPECT_EQ(run("r1", batch + ":1").status, 1);
  EXPECT_FALSE(preview_rebuilt(*service));
}

TEST_F(PreviewEffectCommandTest, TheExecutorsEffectActionRunsTheCommandForItsRowAndText) {
  // The plan carries the row id and the action text. This test goes through the executor, where
  // the others call the command directly, and expects the same result and the same effect on the
  // row.
  const auto plan = gui::runtime::make_row_side_effect_plan("r1", "set_knockout_enabled:1",
                                                            gui::runtime::ProductGuiSideEffectAction::preview_effect_command);
  expect_result(service->execute_main_command(plan, qtui::make_ui_window_context(0)), 0,
                "product_gui_runtime.preview_effect", "Color knockout preview settings applied.");
  EXPECT_EQ(service->row_stores().knockout_rows(), (std::set<std::string>{"r1"}));
}

// The install starts on the update client's task; with the update service
// unreachable its metadata check fails and the poll reports that.
TEST_F(PreviewEffectCommandTest, TheAiPackInstallGoesToTheUpdateClient) {
  // Status 0 says only that the install has begun; success or failure is known later, through the
  // poll.
  expect_result(run("r1", "install_background_ai_pack"), 0, "product_gui_runtime.background_ai_pack_install",
                "AI pack install started.");
  // Pending lasts until a poll has taken the result, not just until the task ends. That is why
  // finished and pending are asked separately.
  ASSERT_TRUE(service->updates().ai_pack_install_pending());
  // The task runs on its own, so the test waits for it, for at most 60 seconds, before polling.
  ASSERT_TRUE(wait_until([&] {
    return service->updates().ai_pack_install_finished();
  }, std::chrono::seconds(60)));
  poll_background_ai_pack_install(*service);
  EXPECT_FALSE(service->updates().ai_pack_install_pending());
  EXPECT_EQ(service->runtime_state().notice.code, "product_gui_runtime.background_ai_pack_install_failed");
  const auto messages = service->runtime_state().messages();
  ASSERT_FALSE(messages.empty());
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the message. The reason after it depends on how the connection failed and is not compared.
  EXPECT_EQ(messages.back().rfind("[ERROR] Background removal AI pack install failed: ", 0), 0u) << messages.back();
  EXPECT_FALSE(preview_rebuilt(*service));
}

TEST_F(PreviewEffectCommandTest, HintCommandsNeedACanvasAndSwitchTheBackgroundPreviewOn) {
  // The row has no thumbnail yet, so there is no canvas to draw on. The text is the action's value
  // without its name: mode, size, x, y and flag.
  EXPECT_FALSE(add_background_hint(*service, "r1", "keep:4:0.5:0.5:1"));
  EXPECT_EQ(service->row_stores().background_removal_rows().count("r1"), 0u);
  // The canvas is checked before any state is made, so a refused hint neither switches the effect
  // on nor creates settings.
  EXPECT_EQ(service->row_stores().row_effect_settings().count("r1"), 0u);
  EXPECT_FALSE(add_background_hint(*service, "missing", "keep:4:0.5:0.5:1"));

  // A thumbnail that is no valid image gives no canvas either.
  set_canvas("r1", false);
  EXPECT_FALSE(add_background_hint(*service, "r1", "keep:4:0.5:0.5:1"));
  EXPECT_EQ(service->row_stores().background_removal_rows().count("r1"), 0u);

  set_canvas("r1", true);
  service->workspace().images().store_hint_adjusted("h", {});
  // The point 0, 0 is the top left corner, so the stroke marks the first byte of the mask with 2,
  // the value for remove. The closing 0 is the flag that reports a change.
  ASSERT_TRUE(add_background_hint(*service, "r1", "remove:1:0:0:0"));
  const auto& state = service->row_stores().row_effect_settings().at("r1");
  EXPECT_TRUE(state.background_removal_enabled);
  EXPECT_TRUE(state.background_removal.enabled);
  EXPECT_EQ(service->row_stores().background_removal_rows().count("r1"), 1u);
  EXPECT_EQ(state.hint_revision, 1u);
  EXPECT_EQ(state.background_removal.hint_mask[0], 2);
  // A single hint without its flag reports no change: the cache stays.
  EXPECT_EQ(service->workspace().images().hint_adjusted().size(), 1u);
  // The same kind of hint with its flag set to 1, now at the opposite corner, does clear the
  // hint-adjusted previews.
  ASSERT_TRUE(add_background_hint(*service, "r1", "keep:1:1:1:1"));
  EXPECT_TRUE(service->workspace().images().hint_adjusted().empty());

  // A realtime batch still raised the revision, so a batch clears the cache.
  service->workspace().images().store_hint_adjusted("h", {});
  ASSERT_TRUE(add_background_hint_batch(*service, "r1", "keep:2:0.5,0.5:0"));
  EXPECT_TRUE(service->workspace().images().hint_adjusted().empty());
  // Two single hints and one batch make three. The first hint counted although its flag was 0.
  EXPECT_EQ(state.hint_revision, 3u);
}

// Gives r1 a 2 x 1 mask and two images of that size, with the left pixel to keep and the right one
// to remove. Both images are half transparent or less, so a kept pixel differs visibly from both
// inputs.
class HintPreviewTest : public PreviewEffectCommandTest {
 protected:
  void SetUp() override {
    PreviewEffectCommandTest::SetUp();
    service->row_stores().set_effect(RowEffect::background_removal, "r1", true);
    // The mask is written straight into the settings and not through a hint command, so no canvas
    // is needed and the revision is not raised.
    auto& br = row_preview_effect_settings_mut(*service, "r1").background_removal;
    br.hint_mask_width = 2;
    br.hint_mask_height = 1;
    br.hint_mask = {1, 2};
    source = solid_preview_image(2, 1, 0x80402010u);
    processed = solid_preview_image(2, 1, 0x40101010u, 0, true);
  }
  qtui::PreviewImage source;
  qtui::PreviewImage processed;
};

TEST_F(HintPreviewTest, MasksOfTheRightSizeAdjustTheProcessedPreviewThroughTheCache) {
  const auto adjusted = apply_background_hints_preview(*service, "r1", source, processed, "variant");
  // The kept pixel takes the source colour freed of its alpha, 0x40 * 255 / 128 giving 0x80, at
  // full alpha. The removed pixel is 0, and nothing of the processed image is left.
  EXPECT_EQ(adjusted.words(), (std::vector<std::uint32_t>{0xFF804020u, 0u}));
  ASSERT_EQ(service->workspace().images().hint_adjusted().count(hint_key("variant")), 1u);

  // The cached image is what comes back, whatever the inputs now hold.
  const auto again = apply_background_hints_preview(*service, "r1", source, solid_preview_image(2, 1, 0u), "variant");
  // The same pixel buffer comes back although the processed image passed in is now blank. The
  // pixels are not part of the key, so the variant text must differ whenever the processed image
  // does.
  EXPECT_EQ(again.shared_pixels, adjusted.shared_pixels);

  // Unchanged: a mask of another size, another row, a mismatch of the two images.
  auto& br = row_preview_effect_settings_mut(*service, "r1").background_removal;
  // A 1 x 2 mask has two bytes just like the 2 x 1 one, so comparing byte counts would let it
  // through. Width and height have to match one by one.
  br.hint_mask_width = 1;
  br.hint_mask_height = 2;
  for (const auto& result :
       {apply_background_hints_preview(*service, "r1", source, processed, "other"),
        apply_background_hints_preview(*service, "r2", source, processed, "other"),
        apply_background_hints_preview(*service, "r1", solid_preview_image(1, 2, 0u), processed, "other")}) {
    // With nothing to apply, the processed image is handed back sharing its pixels, not copied.
    EXPECT_EQ(result.shared_pixels, processed.shared_pixels);
  }
  // The three unchanged results were not stored; the one entry is still that of the first call.
  EXPECT_EQ(service->workspace().images().hint_adjusted().size(), 1u);
}

TEST_F(HintPreviewTest, TheSixtySixthImageEmptiesTheCacheAndIsStoredAlone) {
  auto& images = service->workspace().images();
  // Fills the cache to exactly its limit of 65 images, which it still holds without dropping one.
  for (int i = 0; i < 65; ++i) images.store_hint_adjusted("old" + std::to_string(i), solid_preview_image(1, 1, 0u));
  ASSERT_EQ(images.hint_adjusted().size(), 65u);
  (void)apply_background_hints_preview(*service, "r1", source, processed, "new");
  // Going past the limit empties the whole cache and does not evict single entries, so the newest
  // image is the only one left.
  ASSERT_EQ(service->workspace().images().hint_adjusted().size(), 1u);
  EXPECT_EQ(service->workspace().images().hint_adjusted().begin()->first, hint_key("new"));

  // By bytes: with a 40-byte limit, 4 + 4 words held and 3 new ones pass it.
  std::map<std::string, qtui::PreviewImage> cache;
  // The last two arguments are the limits on the number of images and on their bytes. Four words
  // of four bytes take 16 here, and 32 together with the next image, which is still within 40.
  gui::runtime::store_hint_adjusted_image(cache, "a", solid_preview_image(2, 2, 0u), 65, 40);
  gui::runtime::store_hint_adjusted_image(cache, "b", solid_preview_image(1, 4, 0u), 65, 40);
  EXPECT_EQ(cache.size(), 2u);
  // Three words add 12 bytes, and 32 + 12 = 44 passes 40, so the first two images go before this
  // one is stored. The count of three is far from 65, which shows that the byte limit acts by
  // itself.
  gui::runtime::store_hint_adjusted_image(cache, "c", solid_preview_image(3, 1, 0u), 65, 40);
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.count("c"), 1u);
}

}  // namespace
}  // namespace qor::test
