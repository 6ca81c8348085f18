#include "gui/runtime/workspace/previews/workspace_previews.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace qor::gui::runtime {
namespace {

// A task that runs until it is asked to stop (or a time limit passes, so a
// fault fails the test instead of hanging it); `stopped` says whether the ask came.
struct StoppableTask {
  SharedFlag cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stopped = std::make_shared<std::atomic<bool>>(false);

  template <typename Result>
  std::future<Result> start() {
    return std::async(std::launch::async, [cancel = cancel, stopped = stopped] {
      const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!cancel->load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
      stopped->store(cancel->load());
      return Result{};
    });
  }
  bool ended_by_ask() const { return stopped->load(); }
};

qtui::PreviewImage pixel() {
  qtui::PreviewImage image;
  image.width = 1;
  image.height = 1;
  image.stride = 4;
  image.pixels = {0xFF102030u};
  return image;
}

// The teardown's steps: the running tasks are asked to stop before their
// slots wait for them, and the nesting preview's task, which stays in its
// slot until the area goes, has been asked too.
TEST(WorkspacePreviewsTest, TheTeardownAsksEveryTaskToStopBeforeItsSlotWaitsForIt) {
  StoppableTask upscale;
  StoppableTask nesting;
  {
    WorkspacePreviews previews;
    auto& slot = previews.ai_upscale_tasks()["file:1"];
    slot.cancel = upscale.cancel;
    slot.result = upscale.start<RuntimeAiUpscaleCompletion>();
    NestingPreviewTaskSlot nesting_slot;
    nesting_slot.cancel = nesting.cancel;
    nesting_slot.result = nesting.start<RuntimeNestingPreviewCompletion>();
    previews.nesting().start(std::move(nesting_slot));

    previews.cancel_tasks();
    previews.end_tasks();
    EXPECT_TRUE(previews.ai_upscale_tasks().empty());
    EXPECT_TRUE(upscale.ended_by_ask());
    previews.drop_caches();
  }
  EXPECT_TRUE(nesting.ended_by_ask());
}

// Turning the AI-upscaled previews off at the teardown: a preview that is on
// or busy goes off under a new generation (so a late result is dropped) and
// loses its image and file; one already off is left as it was; the image
// cache empties with it.
TEST(WorkspacePreviewsTest, CancellingTurnsTheLiveUpscaledPreviewsOffUnderANewGeneration) {
  WorkspacePreviews previews;
  auto& on = previews.ai_upscale_states()["file:1"];
  on = {true, false, 4, "/cache/one.png", "", pixel()};
  auto& busy = previews.ai_upscale_states()["file:2"];
  busy = {false, true, 7, "", "", {}};
  auto& off = previews.ai_upscale_states()["file:3"];
  off = {false, false, 2, "/cache/three.png", "refused", pixel()};
  PreviewCacheEntry upscaled;
  upscaled.ready = true;
  previews.images().publish_upscaled("file:1", upscaled);

  previews.cancel_tasks();

  const auto& states = previews.ai_upscale_states();
  EXPECT_FALSE(states.at("file:1").enabled);
  EXPECT_EQ(states.at("file:1").generation, 5u);
  EXPECT_TRUE(states.at("file:1").cache_path.empty());
  EXPECT_FALSE(qtui::preview_image_is_valid(states.at("file:1").image));
  EXPECT_FALSE(states.at("file:2").busy);
  EXPECT_EQ(states.at("file:2").generation, 8u);
  EXPECT_EQ(states.at("file:3").generation, 2u);
  EXPECT_EQ(states.at("file:3").cache_path, "/cache/three.png");
  EXPECT_TRUE(qtui::preview_image_is_valid(states.at("file:3").image));
  EXPECT_TRUE(previews.images().upscaled().empty());

  previews.single_row() = {"file:1", true};
  previews.images().keep_missed_ink("key", {1u});
  previews.drop_caches();
  EXPECT_TRUE(previews.ai_upscale_states().empty());
  EXPECT_TRUE(previews.images().missed_ink_empty());
  EXPECT_TRUE(previews.single_row().id.empty());
  EXPECT_FALSE(previews.single_row().shown);
}

}  // namespace
}  // namespace qor::gui::runtime
