// The AI-upscaled preview of a 500 x 400 px file row at 100 dpi, with the
// stand-in upscaler (nearest neighbour, x4) named by QOR_RIP_REALESRGAN_EXE:
// runs, the cache, turning off while a run goes on, refusals, the cache file
// that cannot be shown, and the hint masks that follow the shown image.

#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "runtime_service_fixture.h"

#include "ai_upscale/stand_in.h"
#include "gui/runtime/workspace/preview_effect_operations.h"
#include "gui/runtime/workspace/previews/metadata_probe.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/previews/processed_preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "support/png_fixtures.h"
#include "support/text_file.h"

#include <algorithm>
#include <chrono>
#include <regex>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using gui::runtime::PreviewTask;
using gui::runtime::RowEffect;
using gui::runtime::RuntimeFilePreviewMeta;
using gui::runtime::RuntimeThumbnailPreview;

class AiUpscalePreviewTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    reset_stand_in_env(env_, {});
    env_.set("QOR_RIP_REALESRGAN_EXE", copy_stand_in(dir_ / "prog", true).string());
    PngFixture png;
    png.width = 500;
    // 500 x 400 px at 100 dpi prints at 5 x 4 inches. The shape is not square, so swapped sides
    // would show in the tests.
    png.height = 400;
    png.data = noise_rgba(500, 400, 3);
    // PNG stores pixels per metre: 3937 x 0.0254 is 99.9998, which is why the tests compare the
    // resolution with a tolerance.
    png.phys = PngPhys{3937, 3937, 1};  // 100 dpi
    write_png_fixture(art_.string(), png);

    service = std::make_unique<RuntimeUnderTest>();
    auto r = preparation_row("file:1", "file", {}, "art.png");
    r.thumbnail_path = r.subtitle = art_.string();
    service->preparation().push(r);
    RuntimeFilePreviewMeta meta = gui::runtime::probe_preview_metadata(art_.string(), 0, {});
    ASSERT_TRUE(meta.valid);
    // The metadata is stored by hand under the id of the row pushed above; without a valid entry
    // the toggle refuses the row as a missing target.
    service->row_stores().edit_file_meta("file:1") = meta;
  }
  void TearDown() override {
    // The runtime goes first, while the environment and folders of the base fixture are still in
    // place.
    service.reset();
    RuntimeServiceTest::TearDown();
  }

  qtui::CommandResult toggle() { return toggle_ai_upscale_preview_for_row(*service, "file:1", {}); }
  // Polls until the row's task is collected (at most a minute).
  void collect() {
    // The limit keeps a run that hangs from blocking the whole test program.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    const auto& upscales = service->workspace().ai_upscales();
    while (upscales.has_task("file:1") && std::chrono::steady_clock::now() < deadline) {
      (void)upscales.result_within("file:1", std::chrono::milliseconds(100));
      // Waiting alone does not free the slot; this call takes the finished result, updates the row
      // and removes the task, which ends the loop.
      apply_ai_upscale_completion(*service);
    }
    // A failed ASSERT leaves only this helper: the calling test records the failure and goes on
    // with its next line.
    ASSERT_FALSE(upscales.has_task("file:1")) << "the upscale did not finish";
  }
  std::string last_message() const {
    const auto ring = service->runtime_state().messages();
    return ring.empty() ? std::string() : ring.back();
  }
  bool ring_holds(const std::string& line) const {
    const auto ring = service->runtime_state().messages();
    return std::find(ring.begin(), ring.end(), line) != ring.end();
  }
  // The row is looked up and used without a check, so call this only while "file:1" is in the
  // preparation list.
  double dpi() { return row_effective_dpi(*service, *find_preparation_row(*service, "file:1")); }
  gui::runtime::AiUpscalePreviewState state() { return ai_upscale_preview_state_for_row(*service, "file:1"); }

  // Members are initialised in the order of their declaration, so the folder must stand before the
  // path built from it.
  fs::path dir_ = make_temp_dir("ai_preview");
  fs::path art_ = dir_ / "art.png";
  std::unique_ptr<RuntimeUnderTest> service;
};

TEST_F(AiUpscalePreviewTest, ARunThenOffThenTheCacheWithoutATask) {
  const double before = dpi();
  EXPECT_NEAR(before, 100.0, 0.01);
  auto result = toggle();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.key, "product_gui_runtime.preview_ai");
  EXPECT_EQ(result.message, "AI upscale preview started.");
  EXPECT_TRUE(state().busy);
  // The row is marked as upscaled as soon as the run starts, before there is an image to show.
  EXPECT_EQ(service->row_stores().ai_upscale_rows().count("file:1"), 1u);
  EXPECT_FALSE(qtui::preview_image_is_valid(find_cached_preview(*service, "file:1")));  // not while busy

  collect();
  const std::string cache = state().cache_path;
  // The file name is built from 16 lower-case hexadecimal digits, and the path is kept to show
  // that later loads use the same file.
  EXPECT_TRUE(std::regex_match(cache, std::regex(".*/ai_upscale_cache/upscale_[0-9a-f]{16}\\.png")))
      << cache;
  EXPECT_TRUE(ring_holds("[OK] AI upscale preview completed: " + cache));
  EXPECT_EQ(service->runtime_state().status_text(), "AI upscale preview completed.");
  const qtui::PreviewImage shown = find_cached_preview(*service, "file:1");
  EXPECT_EQ(shown.width, 2000);
  EXPECT_EQ(shown.height, 1600);
  // The print size stays 5 x 4 inches while the pixels grow fourfold: 2000 px over 5 inches is 400
  // dpi.
  EXPECT_NEAR(dpi(), 4 * before, 1e-4 * before);
  EXPECT_TRUE(state().enabled);
  EXPECT_FALSE(state().busy);

  result = toggle();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.message, "AI-upscaled preview disabled.");
  EXPECT_FALSE(qtui::preview_image_is_valid(find_cached_preview(*service, "file:1")));
  EXPECT_EQ(service->row_stores().ai_upscale_rows().count("file:1"), 0u);
  // Turning off must also take back the resolution, or the row would be judged by pixels that are
  // no longer shown.
  EXPECT_NEAR(dpi(), before, 1e-4 * before);

  result = toggle();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.message, "AI-upscaled preview loaded from cache.");
  EXPECT_TRUE(ring_holds("[OK] AI upscale preview loaded from cache: " + cache));
  // A cache hit is finished within the toggle itself, so there is nothing to collect and the image
  // is ready at once.
  EXPECT_TRUE(service->workspace().ai_upscales().no_tasks());
  EXPECT_TRUE(state().enabled);
  EXPECT_EQ(find_cached_preview(*service, "file:1").width, 2000);

  // A cache file that cannot be shown gives the decoder's text instead of a
  // load: here a text chunk with a wrong checksum before the end. The cache
  // check of the toggle reads the file through the same damage checks, so it
  // upscales anew instead; the cache-hit body meets such a file only when it
  // is damaged after the check.
  std::string bytes = read_text(cache);
  // The last 12 bytes of a PNG are its end chunk: 4 for the length, 4 for the type, 4 for the
  // checksum. The inserted chunk has 4 bytes each for length, type, data and checksum, and the
  // explicit 16 is needed because the text contains zero bytes.
  bytes.insert(bytes.size() - 12, std::string("\0\0\0\4tEXta\0bc\0\0\0\0", 16));
  write_text(cache, bytes);
  const auto unshown = gui::runtime::run_ai_upscale_preview_task(
      art_.string(), cache, {}, 500, 400, "realesrgan-x4plus-anime", 4, 1, true, nullptr);
  EXPECT_FALSE(unshown.ok);
  EXPECT_EQ(unshown.message, "damaged PNG: a checksum does not match");
  EXPECT_FALSE(qtui::preview_image_is_valid(unshown.image));
  (void)toggle();
  EXPECT_FALSE(qtui::preview_image_is_valid(find_cached_preview(*service, "file:1")));
  // The toggle before this one only turned the preview off. This one finds the damaged cache file
  // and reports a started run, not a load from the cache.
  result = toggle();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.message, "AI upscale preview started.");
  collect();
  EXPECT_TRUE(state().enabled);
  EXPECT_EQ(find_cached_preview(*service, "file:1").width, 2000);
}

TEST_F(AiUpscalePreviewTest, AFailingUpscalerLeavesThePreviewOffWithItsMessage) {
  env_.set("ZELVO_TEST_UPSCALER_FAIL", "exit:3");
  EXPECT_EQ(toggle().message, "AI upscale preview started.");
  collect();
  const auto s = state();
  EXPECT_FALSE(s.enabled);
  EXPECT_FALSE(s.busy);
  // The checks below compare with this text, so an empty one would make them say little.
  ASSERT_FALSE(s.message.empty());
  EXPECT_EQ(last_message(), "[WARN] " + s.message);
  EXPECT_EQ(service->runtime_state().status_text(), s.message);
  EXPECT_EQ(service->row_stores().ai_upscale_rows().count("file:1"), 0u);
  EXPECT_FALSE(qtui::preview_image_is_valid(find_cached_preview(*service, "file:1")));
}

TEST_F(AiUpscalePreviewTest, TurningOffWhileRunningCancelsAndTheLateResultIsDropped) {
  std::vector<PreviewTask> tasks;
  // The launcher only stores the task and returns a future with no state. Nothing runs until the
  // test calls the task, so the run stays unfinished for as long as the test needs.
  service->workspace().set_task_launcher([&tasks](PreviewTask task) {
    tasks.push_back(std::move(task));
    return std::future<void>{};
  });
  ASSERT_EQ(toggle().message, "AI upscale preview started.");
  ASSERT_EQ(tasks.size(), 1u);
  ASSERT_FALSE(service->workspace().ai_upscales().stop_asked("file:1"));

  auto result = toggle();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.message, "AI upscale preview cancelled.");
  // Cancelling only asks the task to stop. Its slot stays taken until the task has ended and its
  // completion is collected.
  EXPECT_TRUE(service->workspace().ai_upscales().stop_asked("file:1"));
  ASSERT_TRUE(service->workspace().ai_upscales().has_task("file:1"));  // still running

  result = toggle();
  // With the old task still in its slot a new run is refused, although the state already shows the
  // preview as off and not busy.
  EXPECT_EQ(result.status, 3);
  EXPECT_EQ(result.key, "product_gui_runtime.preview_ai_busy");
  EXPECT_EQ(result.message, "AI upscale is still finishing for this print.");
  EXPECT_FALSE(state().busy);

  // The size is taken before the late result arrives, to show that dropping it writes no message.
  const std::size_t ring = service->runtime_state().messages().size();
  tasks[0]();  // ends at once on its cancel flag
  apply_ai_upscale_completion(*service);
  EXPECT_TRUE(service->workspace().ai_upscales().no_tasks());
  EXPECT_FALSE(state().enabled);
  EXPECT_TRUE(state().message.empty());
  EXPECT_EQ(service->runtime_state().messages().size(), ring);

  // A completion whose row went is dropped with its slot.
  ASSERT_EQ(toggle().message, "AI upscale preview started.");
  // With the list cleared, the completion finds no row to apply itself to.
  service->preparation().clear();
  tasks[1]();
  apply_ai_upscale_completion(*service);
  EXPECT_TRUE(service->workspace().ai_upscales().no_tasks());
  // The state still reads busy, as the start left it: the completion was dropped, not applied,
  // while its slot was freed.
  EXPECT_TRUE(state().busy);
}

TEST_F(AiUpscalePreviewTest, RefusalsSayWhyAndKeepThePreviewOff) {
  struct Case {
    const char* name;
    std::function<void(RuntimeFilePreviewMeta&)> change;
    const char* key;
    const char* message;
  };
  // Each case spoils one property of otherwise good metadata, so its key names the check that
  // refused it. In the last one 20000 x 20000 px would become 80000 x 80000 at four times the
  // size, 6.4 billion pixels; its text is left open and must only not be empty.
  const Case cases[] = {
      {"no valid metadata", [](RuntimeFilePreviewMeta& m) { m.valid = false; },
       "product_gui_runtime.preview_ai_target_missing", "AI upscale target row is missing or has no metadata."},
      {"a PDF page", [](RuntimeFilePreviewMeta& m) { m.source_format = 3; },
       "product_gui_runtime.preview_ai_unavailable", "AI upscale preview is unavailable."},
      {"no pixel size", [](RuntimeFilePreviewMeta& m) { m.width_px = 0; },
       "product_gui_runtime.preview_ai_unavailable", "Missing source pixels or print size."},
      {"an unreadable source", [](RuntimeFilePreviewMeta& m) { m.path = "/nonexistent/art.png"; },
       "product_gui_runtime.preview_ai_source_identity", "cannot read source file identity"},
      {"too many output pixels", [](RuntimeFilePreviewMeta& m) { m.width_px = m.height_px = 20000; },
       "product_gui_runtime.preview_ai_output_size", nullptr},
  };
  const RuntimeFilePreviewMeta original = service->row_stores().row_file_meta().at("file:1");
  for (const Case& c : cases) {
    // Clearing the states keeps a message of the case before from passing for this one's.
    service->workspace().ai_upscales().clear_states();
    // Starting from the saved original keeps the changes from adding up over the cases.
    RuntimeFilePreviewMeta meta = original;
    c.change(meta);
    service->row_stores().edit_file_meta("file:1") = meta;
    const auto result = toggle();
    EXPECT_EQ(result.status, 3) << c.name;
    EXPECT_EQ(result.key, c.key) << c.name;
    if (c.message != nullptr) {
      EXPECT_EQ(result.message, c.message) << c.name;
    } else {
      EXPECT_FALSE(result.message.empty()) << c.name;
    }
    EXPECT_FALSE(state().enabled || state().busy) << c.name;
    EXPECT_TRUE(service->workspace().ai_upscales().no_tasks()) << c.name;
    // The state is compared only for valid metadata; a missing target reports its reason through
    // the result alone.
    if (meta.valid) {
      EXPECT_EQ(state().message, result.message) << c.name;
    }
  }
  // An id without a row gives the same key as a row without valid metadata.
  EXPECT_EQ(toggle_ai_upscale_preview_for_row(*service, "file:9", {}).key,
            "product_gui_runtime.preview_ai_target_missing");
}

TEST_F(AiUpscalePreviewTest, ExtraChannelsAreRefusedAndResetTheRowsDerivedPreviews) {
  std::vector<PreviewTask> tasks;
  service->workspace().set_task_launcher([&tasks](PreviewTask task) {
    tasks.push_back(std::move(task));
    return std::future<void>{};
  });
  // The run is started while the file still counts as an ordinary one, so the refusal below meets
  // a task in progress.
  ASSERT_EQ(toggle().message, "AI upscale preview started.");
  ASSERT_FALSE(service->workspace().ai_upscales().stop_asked("file:1"));
  service->row_stores().set_effect(RowEffect::background_removal, "file:1", true);
  service->row_stores().set_effect(RowEffect::halftone, "file:1", true);
  service->row_stores().set_effect(RowEffect::knockout, "file:1", true);
  service->row_stores().set_processed_crop("file:1", {1, 1, 10, 10, 500, 400});
  row_preview_effect_settings_mut(*service, "file:1").processed_crop_enabled = true;
  // The flag is raised only after the start, with the other effects and the crop already set, so
  // the toggle has something to reset.
  service->row_stores().edit_file_meta("file:1").has_extra_channels = true;

  const auto result = toggle();
  EXPECT_EQ(result.status, 3);
  // A toggle during a run would normally cancel it. The refusal appears instead, so the extra
  // channels are checked before the choice between on and off.
  EXPECT_EQ(result.key, "product_gui_runtime.preview_ai_multichannel_unsupported");
  EXPECT_EQ(result.message, "AI upscale preview is disabled for spot or extra-channel files.");
  EXPECT_TRUE(service->row_stores().background_removal_rows().empty());
  EXPECT_TRUE(service->row_stores().halftone_rows().empty());
  EXPECT_TRUE(service->row_stores().knockout_rows().empty());
  EXPECT_TRUE(service->row_stores().ai_upscale_rows().empty());
  EXPECT_TRUE(service->row_stores().row_processed_crops().empty());
  // The crop is kept in two places, the stored rectangle and this switch, and both must be
  // cleared.
  EXPECT_FALSE(row_preview_effect_settings(*service, "file:1").processed_crop_enabled);
  EXPECT_FALSE(state().enabled || state().busy);
  EXPECT_TRUE(service->workspace().ai_upscales().stop_asked("file:1"));

  // The generation stayed, so the cancelled run still ends the state with its message.
  tasks[0]();
  apply_ai_upscale_completion(*service);
  // Here the late result does reach the state, unlike after a cancel by the user, where it is
  // dropped without a message.
  EXPECT_EQ(state().message, "AI upscale cancelled.");
  EXPECT_EQ(last_message(), "[WARN] AI upscale cancelled.");
}

TEST_F(AiUpscalePreviewTest, HintMasksPaintedEarlierCoverTheSameAreaAtTheUpscaledSize) {
  auto& effects = row_preview_effect_settings_mut(*service, "file:1");
  effects.background_removal.hint_mask_width = 500;
  effects.background_removal.hint_mask_height = 400;
  effects.background_removal.hint_mask.assign(500 * 400, 0);
  // The mask is stored row by row, so pixel (x, y) is at y * 500 + x. The painted area covers x
  // from 50 to 149 and y from 100 to 199.
  for (std::size_t y = 100; y < 200; ++y) {
    for (std::size_t x = 50; x < 150; ++x) effects.background_removal.hint_mask[y * 500 + x] = 1;
  }
  // Copied as a value, because the reference to the settings would show the later number as well.
  const std::uint64_t revision = effects.hint_revision;

  ASSERT_EQ(toggle().message, "AI upscale preview started.");
  collect();
  ASSERT_TRUE(state().enabled);
  // The settings are fetched again after the run, so the checks do not rest on a reference taken
  // before it.
  const auto& hints = row_preview_effect_settings_mut(*service, "file:1");
  ASSERT_EQ(hints.background_removal.hint_mask_width, 2000u);
  ASSERT_EQ(hints.background_removal.hint_mask_height, 1600u);
  EXPECT_GT(hints.hint_revision, revision);
  // The row length is now 2000, the width of the upscaled image.
  const auto at = [&](std::size_t x, std::size_t y) { return hints.background_removal.hint_mask[y * 2000 + x]; };
  // Each source pixel covers a 4 x 4 block, so the area becomes x from 200 to 599 and y from 400
  // to 799. The first two points are its opposite corners and must be painted; the other three lie
  // one pixel outside its right, left and lower edges.
  EXPECT_EQ(at(200, 400), 1);
  EXPECT_EQ(at(599, 799), 1);
  EXPECT_EQ(at(600, 400), 0);
  EXPECT_EQ(at(199, 400), 0);
  EXPECT_EQ(at(200, 800), 0);
}

}  // namespace
}  // namespace qor::test
