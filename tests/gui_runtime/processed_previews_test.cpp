// Processed previews of rows: which rows have one, the task body with real
// and failing effects, the thumbnail effect, the processed source, the hint
// canvas, and the pipeline with a launcher the test runs: one task per key,
// results in memory and on disk, dropped and failed results.

#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "processed_row_fixture.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/workspace/preview_effect_commands.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/preview_files.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/previews/processed_previews.h"
#include "gui/runtime/workspace/row_operations.h"
#include "support/log_capture.h"
#include "support/manual_preview_launcher.h"
#include "support/preview_fixtures.h"
#include "support/text_file.h"

#include <algorithm>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using gui::runtime::RowEffect;
using gui::runtime::RuntimeFilePreviewMeta;
using gui::runtime::TransparencyEffectJob;

// One row with a 24 x 24 thumbnail held in memory. Its path need not exist, because the effects
// here are applied to the image and not to the file. Most of these tests call the effect functions
// directly; queued work is covered by the pipeline fixture further down.
class ProcessedPreviewTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    service = std::make_unique<RuntimeUnderTest>();
    auto r = preparation_row("file:1", "file");
    r.thumbnail = flat_background_image();
    r.thumbnail_path = "/in/art.png";
    service->preparation().push(r);
    RuntimeFilePreviewMeta meta;
    meta.valid = true;
    meta.width_px = 24;
    meta.height_px = 24;
    service->row_stores().edit_file_meta("file:1") = meta;
  }
  void TearDown() override {
    service.reset();
    RuntimeServiceTest::TearDown();
  }
  // Builds the input of one background task. The task body takes no other argument, so image,
  // settings and the three switches all travel in the job. The flat-background mode is chosen
  // because it needs no model file.
  TransparencyEffectJob job(bool background, bool knockout, bool halftone) {
    TransparencyEffectJob j;
    j.row_id = "file:1";
    j.base = flat_background_image();
    j.effects = default_preview_effect_settings(*service);
    j.effects.background_removal.mode = BackgroundRemovalMode::flat_background;
    j.background = background;
    j.knockout = knockout;
    j.halftone = halftone;
    return j;
  }

  ManualPreviewLauncher launcher;
  std::unique_ptr<RuntimeUnderTest> service;
};

TEST_F(ProcessedPreviewTest, TheTaskBodyRemovesAFlatBackgroundAndReportsFailedEffects) {
  auto result = gui::runtime::apply_transparency_effect_async(job(true, false, false));
  ASSERT_TRUE(result.effects_ok);
  ASSERT_TRUE(qtui::preview_image_is_valid(result.image));
  const auto& words = result.image.words();
  // Pixels are packed as 0xAARRGGBB, so the top byte is the alpha. Index 12 * 24 + 12 = 300 is row
  // 12, column 12, which lies inside the square.
  EXPECT_EQ(words[0] >> 24, 0u);                 // background corner: transparent
  EXPECT_EQ(words[12 * 24 + 12], 0xFFFF0000u);  // the red square stays

  // No effect asked for gives the base; an invalid base gives nothing.
  const auto plain = gui::runtime::apply_transparency_effect_async(job(false, false, false));
  EXPECT_TRUE(plain.effects_ok);
  EXPECT_EQ(plain.image.words(), flat_background_image().pixels);
  auto invalid = job(true, false, false);
  // A stride of 4 cannot hold a row of 24 pixels, which makes the base invalid.
  invalid.base.stride = 4;
  EXPECT_EQ(gui::runtime::apply_transparency_effect_async(invalid).image.width, 0);

  // A failed halftone gives the base, flagged, with one warning.
  auto failing = job(true, true, true);
  use_noise_halftone(failing.effects.image_processing);
  // lose_halftone_masks() both makes the halftone fail and returns the reason that ends up in the
  // log, so it has to run before the job does.
  const std::string warning =
      "ProductGuiRuntimeMain: async preview transparency effect failed for file:1: " + lose_halftone_masks();
  LogCapture log;
  const auto failed = gui::runtime::apply_transparency_effect_async(failing);
  EXPECT_FALSE(failed.effects_ok);
  // Removal and knockout were asked for as well, yet the base comes back unchanged: when the
  // halftone fails, none of the effects is kept. A failed removal is handled differently, as the
  // next test shows.
  EXPECT_EQ(failed.image.words(), flat_background_image().pixels);
  const auto lines = log.messages();
  EXPECT_NE(std::find(lines.begin(), lines.end(), warning), lines.end()) << warning;
}

// The window's thumbnail effect and the background task apply one rule: a
// removal that fails leaves the pixels as they were to knockout and halftone,
// and the result says the removal is missing.
TEST_F(ProcessedPreviewTest, AFailedRemovalLeavesThePixelsToTheOtherEffectsInTheWindowAndInTheTask) {
  const auto no_model = make_temp_dir("no_model");
  // Knockout alone gives the reference picture. Both blocks below must match it pixel for pixel,
  // although they ask for a removal too.
  auto knockout_only = job(false, true, false);
  knockout_only.effects.image_processing.knockout_color_rgb = 0xFFFFFF;  // the white background goes
  const auto knocked = gui::runtime::apply_transparency_effect_async(knockout_only);
  // These checks guard the reference itself: if the knockout had done nothing, or had erased the
  // square, the comparisons below would say little.
  ASSERT_TRUE(knocked.effects_ok);
  ASSERT_TRUE(qtui::preview_image_is_valid(knocked.image));
  ASSERT_EQ(knocked.image.words()[0] >> 24, 0u);
  ASSERT_EQ(knocked.image.words()[12 * 24 + 12], 0xFFFF0000u);

  const std::string missing = "AI background removal model file is missing.";
  {
    SCOPED_TRACE("the background task");
    auto asked = knockout_only;
    asked.background = true;
    remove_with_missing_model(asked.effects.background_removal, no_model);
    LogCapture log;
    const auto result = gui::runtime::apply_transparency_effect_async(asked);
    // The result is marked as failed and still carries a picture. A caller must look at both,
    // since a valid image alone does not mean that all effects were applied.
    EXPECT_FALSE(result.effects_ok);
    EXPECT_EQ(result.failure, missing);
    EXPECT_EQ(result.image.words(), knocked.image.words());
    const std::string warning = "ProductGuiRuntimeMain: async preview background removal failed for file:1: " + missing;
    const auto lines = log.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), warning), lines.end()) << warning;
  }
  {
    SCOPED_TRACE("the window's thumbnail effect");
    auto& state = row_preview_effect_settings_mut(*service, "file:1");
    // This path takes no job: it reads the settings and effect sets of the row from the service,
    // so the same wishes have to be entered there.
    state.image_processing.knockout_color_rgb = 0xFFFFFF;
    remove_with_missing_model(state.background_removal, no_model);
    service->row_stores().set_effect(RowEffect::background_removal, "file:1", true);
    service->row_stores().set_effect(RowEffect::knockout, "file:1", true);
    bool failed = false;
    std::string failure;
    LogCapture log;
    const auto result =
        gui::runtime::apply_preview_transparency_effect(*service, "file:1", flat_background_image(), &failed, &failure);
    EXPECT_TRUE(failed);
    EXPECT_EQ(failure, missing);
    EXPECT_EQ(result.words(), knocked.image.words());
    // The wording is that of the task without "async", so a log line tells which of the two paths
    // failed.
    const std::string warning = "ProductGuiRuntimeMain: preview background removal failed for file:1: " + missing;
    const auto lines = log.messages();
    EXPECT_NE(std::find(lines.begin(), lines.end(), warning), lines.end()) << warning;
  }
}

TEST_F(ProcessedPreviewTest, OnlyPrintableRowsInAnEffectSetHaveProcessedPreviewsAndThumbnails) {
  const auto thumb = flat_background_image().pixels;
  EXPECT_FALSE(processed_preview_ready(*service, "file:1"));
  EXPECT_EQ(row_preview_image(*service, *find_preparation_row(*service, "file:1")).words(), thumb);

  service->row_stores().set_effect(RowEffect::background_removal, "file:1", true);
  row_preview_effect_settings_mut(*service, "file:1").background_removal.mode = BackgroundRemovalMode::flat_background;
  EXPECT_TRUE(processed_preview_ready(*service, "file:1"));
  const auto processed = row_preview_image(*service, *find_preparation_row(*service, "file:1"));
  ASSERT_TRUE(qtui::preview_image_is_valid(processed));
  EXPECT_EQ(processed.words()[0] >> 24, 0u);

  // Spot or extra channels, metadata not valid, or no row: never processed.
  service->row_stores().edit_file_meta("file:1").has_extra_channels = true;
  // The row is still in the effect set. Each obstacle is tried alone, with the one before taken
  // back first.
  EXPECT_FALSE(processed_preview_ready(*service, "file:1"));
  EXPECT_EQ(row_preview_image(*service, *find_preparation_row(*service, "file:1")).words(), thumb);
  service->row_stores().edit_file_meta("file:1").has_extra_channels = false;
  service->row_stores().edit_file_meta("file:1").valid = false;
  EXPECT_FALSE(processed_preview_ready(*service, "file:1"));
  service->row_stores().set_effect(RowEffect::background_removal, "file:2", true);
  EXPECT_FALSE(processed_preview_ready(*service, "file:2"));

  // A row without a valid thumbnail has no preview image at all.
  qtui::PreparationRow bare = preparation_row("file:3", "file");
  EXPECT_EQ(row_preview_image(*service, bare).format, "ui-preview-bgra");
  EXPECT_EQ(row_preview_image(*service, bare).width, 0);
}

TEST_F(ProcessedPreviewTest, TheProcessedCropIsWantedForEveryRowUnderAutoCrop) {
  EXPECT_FALSE(processed_crop_wanted(*service, "file:1"));
  row_preview_effect_settings_mut(*service, "file:1").processed_crop_enabled = true;
  EXPECT_TRUE(processed_crop_wanted(*service, "file:1"));
  EXPECT_FALSE(processed_crop_wanted(*service, "file:2"));
  ImageProcessingSettings auto_crop = service->settings().image_processing();
  auto_crop.auto_crop_enabled = true;
  service->settings().replace_image_processing(auto_crop);
  // file:2 has no settings of its own and not even a row, so it follows the shared settings, where
  // auto crop is now on.
  EXPECT_TRUE(processed_crop_wanted(*service, "file:2"));
  row_preview_effect_settings_mut(*service, "file:1").image_processing.auto_crop_enabled = true;
  row_preview_effect_settings_mut(*service, "file:1").processed_crop_enabled = false;
  EXPECT_TRUE(processed_crop_wanted(*service, "file:1"));
}

TEST_F(ProcessedPreviewTest, TheProcessedSourceIsTheUpscaledOutputOnceItExists) {
  RuntimeFilePreviewMeta meta;
  meta.page = 2;
  // The meta has no path and a page count of 0, so the path comes from the row and the count is
  // raised to 1. The page index is passed on as it is.
  meta.page_count = 0;
  const qtui::PreparationRow& row = *find_preparation_row(*service, "file:1");
  auto source = processed_source_for_row(*service, row, meta);
  EXPECT_EQ(source.path, "/in/art.png");
  EXPECT_EQ(source.page_index, 2);
  EXPECT_EQ(source.page_count, 1);
  EXPECT_FALSE(source.ai_upscale_requested);

  const fs::path output = make_temp_dir("upscaled") / "up.png";
  service->workspace().ai_upscales().begin("file:1", output.string());
  // The file exists while the run is still busy. Its presence alone must not be enough: until the
  // run has finished, the original stays the source.
  write_text(output, "x");
  source = processed_source_for_row(*service, row, meta);
  EXPECT_TRUE(source.ai_upscale_requested);
  EXPECT_TRUE(source.ai_upscale_busy);
  EXPECT_FALSE(source.uses_ai_output);
  show_ai_upscaled(service->workspace(), "file:1", output.string());
  source = processed_source_for_row(*service, row, meta);
  EXPECT_EQ(source.path, output.string());
  // The upscaled output is one picture, so page 2 of the original no longer applies and the index
  // goes back to 0.
  EXPECT_EQ(source.page_index, 0);
  EXPECT_TRUE(source.uses_ai_output);
  fs::remove(output);
  // The state still says finished, but the file is looked for again on this call, so a deleted
  // output leads back to the original.
  EXPECT_EQ(processed_source_for_row(*service, row, meta).path, "/in/art.png");
}

TEST_F(ProcessedPreviewTest, TheHintCanvasTakesTheUpscaledPreviewElseTheDetailPreviewElseTheThumbnail) {
  const qtui::PreparationRow& row = *find_preparation_row(*service, "file:1");
  // The launcher only collects tasks. The first canvas asks for a detail preview that does not
  // arrive, which is why the thumbnail is used.
  service->workspace().set_task_launcher(launcher.launcher());
  auto canvas = apply_background_hints_to_preview(*service, row);
  ASSERT_TRUE(canvas.valid);
  EXPECT_EQ(canvas.width, 24u);
  EXPECT_EQ((canvas.visible_rect), (gui::runtime::PixelRect{0, 0, 24, 24}));
  EXPECT_EQ(canvas.pixels.size(), 24u * 24u * 4u);
  EXPECT_EQ(canvas.pixels[0], 255);

  gui::runtime::PreviewCacheEntry ai;
  ai.ready = true;
  ai.image = solid_preview_image(6, 4, 0xFF102030u);
  service->workspace().images().publish_upscaled("file:1", std::move(ai));
  canvas = apply_background_hints_to_preview(*service, row);
  EXPECT_EQ(canvas.width, 6u);
  EXPECT_EQ(canvas.height, 4u);
  // The colour was 0xFF102030 and the first byte is 0x10, so the canvas stores red first and does
  // not begin with the alpha.
  EXPECT_EQ(canvas.pixels[0], 0x10);

  service->workspace().images().clear_upscaled();
  service->workspace().images().detail().store(
      preview_cache_key(row, service->row_stores().row_file_meta().at("file:1")),
      solid_preview_image(5, 3, 0xFF405060u));
  canvas = apply_background_hints_to_preview(*service, row);
  EXPECT_EQ(canvas.width, 5u);
  EXPECT_EQ(canvas.pixels[0], 0x40);
  EXPECT_EQ(launcher.tasks.size(), 1u);  // the first canvas asked for the detail preview

  qtui::PreparationRow bare = preparation_row("file:3", "file");
  EXPECT_FALSE(apply_background_hints_to_preview(*service, bare).valid);
}

TEST_F(ProcessedPreviewTest, BackgroundOptionsOfPreviewWorkAreForcedOnOrTheDefaults) {
  BackgroundRemovalSettings settings;
  settings.tolerance = 500.0f;
  settings.ai_model_path = "m";
  // The second argument sets enabled, and the tolerance of 500 is cut down to 120 on the way.
  const auto on = gui::runtime::preview_background_removal_options(settings, true);
  EXPECT_TRUE(on.enabled);
  EXPECT_EQ(on.tolerance, 120.0f);
  EXPECT_EQ(on.ai_model_path, "m");
  // Switched off, the given settings are dropped altogether: 18 is the default tolerance and not a
  // limited form of the 500 passed in.
  const auto off = gui::runtime::preview_background_removal_options(settings, false);
  EXPECT_FALSE(off.enabled);
  EXPECT_EQ(off.tolerance, 18.0f);
  EXPECT_EQ(off.ai_model_path, "");
}

// A flat-background PNG as the row's source, its detail preview decoded by
// the real decoder, and every preview task run when the test says.
class ProcessedPipelineTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    folder_ = make_temp_dir("processed_pipeline");
    env_.set("ZELVO_CACHE_HOME", (folder_ / "cache").string());
    source_ = folder_ / "art.png";
    ASSERT_TRUE(gui::runtime::write_preview_image_png(flat_background_image(), source_.string()));
    meta.valid = true;
    meta.path = source_.string();
    meta.width_px = 24;
    meta.height_px = 24;
    service = make_service(launcher);
  }
  void TearDown() override {
    service.reset();
    RuntimeServiceTest::TearDown();
  }
  // The launcher is a parameter so that a test can start a second service with tasks of its own,
  // as after a restart. The cache folder stays the same, being set once for the fixture.
  std::unique_ptr<RuntimeUnderTest> make_service(ManualPreviewLauncher& tasks) {
    auto s = std::make_unique<RuntimeUnderTest>();
    s->workspace().set_task_launcher(tasks.launcher());
    auto r = preparation_row("file:1", "file");
    r.thumbnail = flat_background_image();
    r.thumbnail_path = source_.string();
    s->preparation().push(r);
    s->row_stores().edit_file_meta("file:1") = meta;
    s->row_stores().set_effect(RowEffect::background_removal, "file:1", true);
    row_preview_effect_settings_mut(*s, "file:1").background_removal.mode = BackgroundRemovalMode::flat_background;
    return s;
  }
  const qtui::PreparationRow& row() { return *find_preparation_row(*service, "file:1"); }
  qtui::PreviewImage refresh() { return processed_detail_preview_for_row(*service, row(), meta); }
  // Decodes the detail preview, then asks for the processed one: the
  // processed task is the launcher's second.
  void start_processed_task() {
    // The first request has no detail preview to work on, so it only queues the decode. Running
    // that task is not enough: its result is taken over by apply_detail_preview_completions. The
    // second request then returns the plain picture and queues the processed task.
    refresh();
    ASSERT_EQ(launcher.tasks.size(), 1u);
    launcher.run(0);
    apply_detail_preview_completions(*service);
    const auto plain = refresh();
    ASSERT_TRUE(qtui::preview_image_is_valid(plain));
    EXPECT_EQ(plain.words()[0] >> 24, 255u);  // the plain preview while the task runs
    // The launcher keeps the tasks it has run in its list, so the processed task is found at index
    // 1.
    ASSERT_EQ(launcher.tasks.size(), 2u);
  }
  std::string cache_file() { return processed_preview_cache_file(*service, "file:1", meta, false); }

  ManualPreviewLauncher launcher;
  std::unique_ptr<RuntimeUnderTest> service;
  RuntimeFilePreviewMeta meta;
  fs::path folder_;
  fs::path source_;
};

TEST_F(ProcessedPipelineTest, OneTaskPerKeyWhoseResultLandsInMemoryAndOnDiskForTheNextRun) {
  start_processed_task();
  refresh();
  EXPECT_EQ(launcher.tasks.size(), 2u);  // the same key: no second task
  EXPECT_EQ(service->workspace().processed_tasks().size(), 1u);

  // Running the task only computes the picture; refresh_processed_crops is the step that collects
  // it and drops the pending entry. The stale mark is set in between so that preview_rebuilt can
  // show that the arrival caused a rebuild.
  launcher.run(1);
  mark_preview_stale(*service);
  refresh_processed_crops(*service);
  EXPECT_TRUE(service->workspace().processed_tasks().empty());
  EXPECT_EQ(service->workspace().images().processed().size(), 1u);
  EXPECT_TRUE(preview_rebuilt(*service));
  ASSERT_FALSE(cache_file().empty());
  EXPECT_EQ(fs::path(cache_file()).parent_path(), gui::runtime::processed_preview_cache_dir(false));
  EXPECT_TRUE(fs::exists(cache_file()));

  // The real classical removal made the flat background transparent.
  const auto processed = refresh();
  ASSERT_TRUE(qtui::preview_image_is_valid(processed));
  EXPECT_EQ(processed.words()[0] >> 24, 0u);
  EXPECT_EQ(processed.words()[12 * 24 + 12], 0xFFFF0000u);
  EXPECT_EQ(build_effect_preview_image(*service, row(), meta, {}).words(), processed.words());
  EXPECT_EQ(launcher.tasks.size(), 2u);

  // The next run finds it on disk, with neither a task nor a decode of its own.
  ManualPreviewLauncher next_tasks;
  // Destroying the first service takes its memory caches with it, so a processed picture found
  // next can only come from disk.
  service.reset();
  service = make_service(next_tasks);
  const auto from_disk = build_effect_preview_image(*service, row(), meta, {});
  ASSERT_TRUE(qtui::preview_image_is_valid(from_disk));
  EXPECT_EQ(from_disk.words()[0] >> 24, 0u);
  EXPECT_TRUE(service->workspace().images().processed().empty());  // the lookup keeps nothing
  // The detail preview is planted so that refresh() has no reason to queue a decode. Unlike the
  // lookup above, refresh() keeps the picture it reads from disk in memory.
  service->workspace().images().detail().store(preview_cache_key(row(), meta), flat_background_image());
  EXPECT_EQ(refresh().words()[0] >> 24, 0u);
  EXPECT_EQ(service->workspace().images().processed().size(), 1u);
  EXPECT_TRUE(next_tasks.tasks.empty());

  // A row without an effect shows its plain preview and names no cache file.
  service->row_stores().clear_effect(RowEffect::background_removal);
  EXPECT_EQ(refresh().words()[0] >> 24, 255u);
  EXPECT_TRUE(cache_file().empty());
  const auto fallback = solid_preview_image(2, 2, 0xFF00FF00u);
  EXPECT_EQ(build_effect_preview_image(*service, row(), meta, fallback).words(), fallback.pixels);
  EXPECT_TRUE(next_tasks.tasks.empty());
}

TEST_F(ProcessedPipelineTest, AResultWhoseRowWentIsDropped) {
  start_processed_task();
  // The row goes while its task is under way, and the task is still run to the end. Its result has
  // no row to belong to and must neither be kept nor cause a rebuild.
  service->preparation().clear();
  launcher.run(1);
  mark_preview_stale(*service);
  refresh_processed_crops(*service);
  EXPECT_TRUE(service->workspace().processed_tasks().empty());
  EXPECT_TRUE(service->workspace().images().processed().empty());
  EXPECT_FALSE(preview_rebuilt(*service));
}

// A failed effect shows the same picture in the detail preview as on the
// card (a failed removal still shows the knockout, a failed halftone the plain
// image), kept in memory so that refreshes start no new task until the
// effects change, and never written to the disk cache.
TEST_F(ProcessedPipelineTest, AFailedEffectShowsAsOnTheCardIsNotRetriedByRefreshesAndIsNotWritten) {
  const auto no_model = make_temp_dir("no_model");
  struct Case {
    const char* name;
    bool removal_fails;  // else the halftone fails
    std::string warning_part;
  };
  for (const Case& c : {Case{"removal without its model, knockout on", true, "background removal failed"},
                        Case{"halftone without its masks", false, "transparency effect failed"}}) {
    SCOPED_TRACE(c.name);
    // Each case starts with an empty task list and a new service, since start_processed_task
    // counts tasks from zero and a picture kept from the case before would get in the way.
    launcher.clear();
    service.reset();
    service = make_service(launcher);
    auto& state = row_preview_effect_settings_mut(*service, "file:1");
    if (c.removal_fails) {
      remove_with_missing_model(state.background_removal, no_model);
      state.image_processing.knockout_color_rgb = 0xFFFFFF;  // the white background goes
      service->row_stores().set_effect(RowEffect::knockout, "file:1", true);
    } else {
      // make_service put the row in the removal set; that has to go so that the halftone is the
      // only effect.
      service->row_stores().clear_effect(RowEffect::background_removal);
      service->row_stores().set_effect(RowEffect::halftone, "file:1", true);
      use_noise_halftone(state.image_processing);
      (void)lose_halftone_masks();
    }
    // The card's picture: the row's effects applied to its thumbnail.
    const auto card = gui::runtime::apply_preview_transparency_effect(*service, "file:1", flat_background_image());
    ASSERT_TRUE(qtui::preview_image_is_valid(card));
    // The corner shows what survived: transparent where the knockout still ran, opaque where the
    // failed halftone left the plain picture.
    EXPECT_EQ(card.words()[0] >> 24, c.removal_fails ? 0u : 255u);

    start_processed_task();
    const std::string file = cache_file();
    // The row does have a cache name, so a file missing later means the result was held back, not
    // that there was nowhere to write it.
    ASSERT_FALSE(file.empty());
    LogCapture log;
    launcher.run(1);
    refresh_processed_crops(*service);
    const auto lines = log.messages();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(c.warning_part) != std::string::npos; }));
    EXPECT_TRUE(service->workspace().processed_tasks().empty());
    EXPECT_FALSE(fs::exists(file));
    // The refreshes must find the failed result in memory. If it were not kept, a refresh would
    // queue a task that fails again, and the count below would pass 2.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(refresh().words(), card.words());
    EXPECT_EQ(launcher.tasks.size(), 2u);

    // An effect change clears the memory cache: the next refresh tries again.
    service->workspace().images().processed().clear();
    refresh();
    // The detail preview is still cached, so the third task is the processed one again and not a
    // decode.
    EXPECT_EQ(launcher.tasks.size(), 3u);
  }

  // A task the launcher dropped unrun has no picture: nothing is kept.
  launcher.clear();
  // The second case left its third task waiting. With that task gone, the poll has to drop the
  // pending entry too, or the key would go on counting as busy.
  refresh_processed_crops(*service);
  EXPECT_TRUE(service->workspace().processed_tasks().empty());
  EXPECT_TRUE(service->workspace().images().processed().empty());
}

}  // namespace
}  // namespace qor::test
