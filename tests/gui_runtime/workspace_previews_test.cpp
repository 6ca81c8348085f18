#include "gui/runtime/workspace/previews/workspace_previews.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

RuntimeAiUpscaleCompletion completion(std::uint64_t generation, std::string output, qtui::PreviewImage image) {
  RuntimeAiUpscaleCompletion done;
  done.generation = generation;
  done.ok = true;
  done.output_path = std::move(output);
  done.image = std::move(image);
  return done;
}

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
    AiUpscalePreviewTaskSlot slot;
    slot.cancel = upscale.cancel;
    slot.result = upscale.start<RuntimeAiUpscaleCompletion>();
    previews.ai_upscales().start("file:1", std::move(slot));
    NestingPreviewTaskSlot nesting_slot;
    nesting_slot.cancel = nesting.cancel;
    nesting_slot.result = nesting.start<RuntimeNestingPreviewCompletion>();
    previews.nesting().start(std::move(nesting_slot));

    previews.cancel_tasks();
    previews.end_tasks();
    EXPECT_TRUE(previews.ai_upscales().no_tasks());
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
  AiUpscalePreviews& upscales = previews.ai_upscales();
  for (int run = 0; run < 3; ++run) upscales.begin("file:1", "");
  ASSERT_NE(upscales.finish("file:1", completion(upscales.begin("file:1", ""), "/cache/one.png", pixel()), ""), nullptr);
  for (int run = 0; run < 7; ++run) upscales.begin("file:2", "");
  upscales.begin("file:3", "");
  ASSERT_NE(upscales.finish("file:3", completion(upscales.begin("file:3", ""), "/cache/three.png", {}), "refused"),
            nullptr);
  PreviewCacheEntry upscaled;
  upscaled.ready = true;
  previews.images().publish_upscaled("file:1", upscaled);

  previews.cancel_tasks();

  const auto& states = previews.ai_upscales().states();
  EXPECT_FALSE(states.at("file:1").enabled);
  EXPECT_EQ(states.at("file:1").generation, 5u);
  EXPECT_TRUE(states.at("file:1").cache_path.empty());
  EXPECT_FALSE(qtui::preview_image_is_valid(states.at("file:1").image));
  EXPECT_FALSE(states.at("file:2").busy);
  EXPECT_EQ(states.at("file:2").generation, 8u);
  EXPECT_EQ(states.at("file:3").generation, 2u);
  EXPECT_EQ(states.at("file:3").cache_path, "/cache/three.png");
  EXPECT_EQ(states.at("file:3").message, "refused");
  EXPECT_TRUE(previews.images().upscaled().empty());

  previews.single_row().show("file:1");
  previews.images().keep_missed_ink("key", {1u});
  previews.drop_caches();
  EXPECT_TRUE(previews.ai_upscales().states().empty());
  EXPECT_TRUE(previews.images().missed_ink_empty());
  EXPECT_TRUE(previews.single_row().id().empty());
  EXPECT_FALSE(previews.single_row().shown());
}

// A result counts only for the generation the row is at: a later toggle or
// teardown makes it stale. Turning off asks a running task to stop and keeps
// its slot until its result is taken; a finished one is dropped at once.
// A refused file keeps the generation, so the run still going ends the state.
TEST(WorkspacePreviewsTest, AnUpscaleResultCountsOnlyForTheRowsGenerationAndItsTaskStaysUntilTaken) {
  AiUpscalePreviews upscales;
  std::promise<RuntimeAiUpscaleCompletion> running;
  const auto start = [&](const std::string& row, std::uint64_t generation, std::future<RuntimeAiUpscaleCompletion> f) {
    AiUpscalePreviewTaskSlot slot;
    slot.generation = generation;
    slot.cancel = std::make_shared<std::atomic<bool>>(false);
    slot.result = std::move(f);
    upscales.start(row, std::move(slot));
  };

  const std::uint64_t first = upscales.begin("a", "/cache/a1.png");
  start("a", first, running.get_future());
  EXPECT_TRUE(upscales.find("a")->busy && upscales.find("a")->enabled);
  EXPECT_FALSE(upscales.drop_finished_task("a"));  // still running: the slot stays
  EXPECT_TRUE(upscales.turn_off("a"));              // a run was going
  EXPECT_TRUE(upscales.stop_asked("a"));
  EXPECT_TRUE(upscales.has_task("a"));
  EXPECT_EQ(upscales.find("a")->generation, first + 1);
  EXPECT_TRUE(upscales.take_finished().empty());

  running.set_value(completion(first, "/cache/a1.png", pixel()));
  std::vector<FinishedAiUpscale> taken = upscales.take_finished();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].row_id, "a");
  EXPECT_FALSE(upscales.has_task("a"));
  EXPECT_EQ(upscales.finish("a", std::move(taken[0].completion), "failed"), nullptr);  // stale
  EXPECT_FALSE(upscales.find("a")->enabled);
  EXPECT_TRUE(upscales.find("a")->cache_path.empty());

  // A task that never ran answers its slot's generation with the broken promise.
  const std::uint64_t second = upscales.begin("a", "/cache/a2.png");
  {
    std::promise<RuntimeAiUpscaleCompletion> broken;
    start("a", second, broken.get_future());
  }
  taken = upscales.take_finished();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].completion.generation, second);
  const std::string why = taken[0].completion.message;
  EXPECT_FALSE(why.empty());
  const AiUpscalePreviewState* failed = upscales.finish("a", std::move(taken[0].completion), "failed");
  ASSERT_NE(failed, nullptr);
  EXPECT_FALSE(failed->enabled || failed->busy);
  EXPECT_EQ(failed->message, why);

  // A refused file: off with the generation kept, its run asked to stop, and
  // that run's result still ends the state with its text.
  const std::uint64_t third = upscales.begin("b", "/cache/b.png");
  std::promise<RuntimeAiUpscaleCompletion> b_run;
  start("b", third, b_run.get_future());
  EXPECT_TRUE(upscales.reset("b"));
  EXPECT_FALSE(upscales.reset("none"));
  EXPECT_TRUE(upscales.stop_asked("b"));
  EXPECT_EQ(upscales.find("b")->generation, third);
  RuntimeAiUpscaleCompletion cancelled;
  cancelled.generation = third;
  cancelled.message = "AI upscale cancelled.";
  b_run.set_value(std::move(cancelled));
  taken = upscales.take_finished();
  ASSERT_EQ(taken.size(), 1u);
  ASSERT_NE(upscales.finish("b", std::move(taken[0].completion), "failed"), nullptr);
  EXPECT_EQ(upscales.find("b")->message, "AI upscale cancelled.");

  // A finished task not yet taken is dropped by a new toggle.
  std::promise<RuntimeAiUpscaleCompletion> done;
  done.set_value({});
  start("b", third, done.get_future());
  EXPECT_TRUE(upscales.drop_finished_task("b"));
  EXPECT_FALSE(upscales.has_task("b"));
}

// A state and its task follow the row's new id, replacing what that id had;
// a removed row loses its state, and its running task is asked to stop and
// stays until taken while a finished one goes with it.
TEST(WorkspacePreviewsTest, UpscaleStatesAndTasksFollowTheirRowAndGoWithIt) {
  AiUpscalePreviews upscales;
  std::promise<RuntimeAiUpscaleCompletion> running;
  std::promise<RuntimeAiUpscaleCompletion> finished;
  finished.set_value({});
  const auto start = [&](const std::string& row, std::future<RuntimeAiUpscaleCompletion> f) {
    AiUpscalePreviewTaskSlot slot;
    slot.cancel = std::make_shared<std::atomic<bool>>(false);
    slot.result = std::move(f);
    upscales.start(row, std::move(slot));
  };
  upscales.begin("file:1", "/one.png");
  start("file:1", running.get_future());
  upscales.begin("nestfile:1", "/old.png");
  upscales.begin("file:2", "/two.png");
  start("file:2", finished.get_future());

  upscales.rename_row("file:1", "nestfile:1");
  EXPECT_EQ(upscales.find("file:1"), nullptr);
  EXPECT_FALSE(upscales.has_task("file:1"));
  ASSERT_NE(upscales.find("nestfile:1"), nullptr);
  EXPECT_EQ(upscales.find("nestfile:1")->cache_path, "/one.png");
  EXPECT_TRUE(upscales.has_task("nestfile:1"));

  upscales.drop_row("nestfile:1");
  upscales.drop_row("file:2");
  EXPECT_EQ(upscales.find("nestfile:1"), nullptr);
  EXPECT_EQ(upscales.find("file:2"), nullptr);
  EXPECT_TRUE(upscales.has_task("nestfile:1"));
  EXPECT_TRUE(upscales.stop_asked("nestfile:1"));
  EXPECT_FALSE(upscales.has_task("file:2"));
  running.set_value({});
}

// Only a decode whose result has arrived is taken; one follows its row's new
// id with its row id text, so its image is stored for the row as it now is.
TEST(WorkspacePreviewsTest, DetailDecodesAreTakenWhenFinishedAndFollowTheirRow) {
  DetailDecodes decodes;
  std::promise<RuntimeThumbnailPreview> a_done;
  std::promise<RuntimeThumbnailPreview> b_done;
  const auto start = [&](const std::string& row, std::future<RuntimeThumbnailPreview> f) {
    DetailPreviewTaskSlot slot;
    slot.row_id = row;
    slot.cache_key = "key of " + row;
    slot.result = std::move(f);
    decodes.start(std::move(slot));
  };
  start("file:1", a_done.get_future());
  start("file:2", b_done.get_future());
  EXPECT_TRUE(decodes.requested("file:1"));
  EXPECT_TRUE(decodes.take_finished().empty());

  decodes.rename_row("file:1", "nestfile:1:file:1");
  EXPECT_FALSE(decodes.requested("file:1"));
  ASSERT_NE(decodes.find("nestfile:1:file:1"), nullptr);
  EXPECT_EQ(decodes.find("nestfile:1:file:1")->row_id, "nestfile:1:file:1");

  a_done.set_value({});
  std::vector<DetailPreviewTaskSlot> taken = decodes.take_finished();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].row_id, "nestfile:1:file:1");
  EXPECT_EQ(taken[0].cache_key, "key of file:1");
  EXPECT_EQ(decodes.size(), 1u);
  EXPECT_TRUE(decodes.requested("file:2"));
  decodes.clear();
  EXPECT_TRUE(decodes.empty());
  b_done.set_value({});
}

// The single-file preview's row follows its own rename and removal only.
TEST(WorkspacePreviewsTest, TheSingleFileRowFollowsItsOwnRenameAndRemovalOnly) {
  struct Case {
    const char* name;
    void (*change)(SinglePreviewRow&);
    const char* id;
    bool shown;
  };
  const Case cases[] = {
      {"its rename", [](SinglePreviewRow& r) { r.rename_row("file:1", "nestfile:2:file:1"); }, "nestfile:2:file:1", true},
      {"another's rename", [](SinglePreviewRow& r) { r.rename_row("file:9", "file:1x"); }, "file:1", true},
      {"its removal", [](SinglePreviewRow& r) { r.drop_row("file:1"); }, "", false},
      {"another's removal", [](SinglePreviewRow& r) { r.drop_row("file:9"); }, "file:1", true},
      {"cleared", [](SinglePreviewRow& r) { r.clear(); }, "", false},
  };
  for (const Case& c : cases) {
    SinglePreviewRow row;
    row.show("file:1");
    c.change(row);
    EXPECT_EQ(row.id(), c.id) << c.name;
    EXPECT_EQ(row.shown(), c.shown) << c.name;
  }
}

// The shown sheets' doors: captions made from the title they started from
// (a title that was the first caption loses its " #1..." for the base and
// follows the new first caption; another title stays), items updated with
// only the sheets they changed signed anew, and sheets kept only for their row.
TEST(WorkspacePreviewsTest, SheetCaptionsItemsAndTheirRowFollowTheirRules) {
  const auto titled = [](std::string title, std::vector<std::string> items) {
    qtui::PreviewSheet sheet;
    sheet.title = std::move(title);
    for (auto& id : items) {
      qtui::PreviewSheetItem item;
      item.id = std::move(id);
      sheet.items.push_back(std::move(item));
    }
    sheet.content_signature = 7;
    return sheet;
  };
  const auto caption = [](const std::string& base, std::size_t i, const qtui::PreviewSheet& sheet) {
    return base + " #" + std::to_string(i + 1) + " (" + std::to_string(sheet.items.size()) + ")";
  };
  struct Case {
    const char* title;
    const char* first_sheet_title;
    const char* title_after;
    const char* second_after;
  };
  const Case cases[] = {
      {"Nest #1 (9)", "Nest #1 (9)", "Nest #1 (1)", "Nest #2 (2)"},  // the title was the first caption
      {"Nest", "", "Nest", "Nest #2 (2)"},                           // a title of its own
      {"Nest #1 (9)", "other", "Nest #1 (9)", "Nest #1 (9) #2 (2)"},
  };
  for (const Case& c : cases) {
    WorkspacePreviews previews;
    previews.set_title(c.title);
    previews.show_sheets({titled(c.first_sheet_title, {"a"}), titled("", {"b", "a"})});
    previews.recaption_sheets(caption);
    EXPECT_EQ(previews.title(), c.title_after) << c.title << " / " << c.first_sheet_title;
    EXPECT_EQ(previews.sheets()[1].title, c.second_after) << c.title << " / " << c.first_sheet_title;
  }

  WorkspacePreviews previews;
  previews.show_sheets({titled("one", {"a", "b"}), titled("two", {"c"}), titled("three", {"a"})});
  const auto updated = previews.update_sheet_items(
      [](qtui::PreviewSheetItem& item) {
        if (item.id != "a") return false;
        item.title = "changed";
        return true;
      },
      [](std::uint64_t signature) { return signature * 10 + 1; });
  EXPECT_EQ(updated, 2u);
  EXPECT_EQ(previews.sheets()[0].content_signature, 71u);
  EXPECT_EQ(previews.sheets()[1].content_signature, 7u);
  EXPECT_EQ(previews.sheets()[2].content_signature, 71u);
  EXPECT_EQ(previews.sheets()[2].items[0].title, "changed");

  previews.relabel_sheets([](const qtui::PreviewSheet& sheet, std::size_t i) {
    qtui::PreviewSheetLabel label;
    label.text = sheet.title + std::to_string(i);
    return std::vector<qtui::PreviewSheetLabel>{label};
  });
  ASSERT_EQ(previews.sheets()[1].labels.size(), 1u);
  EXPECT_EQ(previews.sheets()[1].labels[0].text, "two1");

  previews.set_shown_row_id("nest:1");
  previews.keep_sheets_only_of("nest:1");
  EXPECT_EQ(previews.sheets().size(), 3u);
  previews.keep_sheets_only_of("nest:2");
  EXPECT_TRUE(previews.sheets().empty());
}

}  // namespace
}  // namespace qor::gui::runtime
