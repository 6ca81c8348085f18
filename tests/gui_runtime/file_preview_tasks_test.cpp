#include "gui/runtime/workspace/previews/file_preview_tasks.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <utility>
#include <vector>

namespace qor::gui::runtime {
namespace {

FilePreviewRequest request(const std::string& row_id, bool thumbnail) { return {row_id, "/in/" + row_id, 0, thumbnail}; }

// Starts the next request under the limit with a result the test sets.
bool start_next(FilePreviewTasks& tasks, std::size_t limit, std::promise<RuntimeFilePreviewCompletion>& done) {
  std::optional<FilePreviewRequest> next = tasks.take_next(limit);
  if (!next) return false;
  FilePreviewTaskSlot slot;
  slot.row_id = next->row_id;
  slot.is_thumbnail = next->is_thumbnail;
  slot.result = done.get_future();
  tasks.start(std::move(slot));
  return true;
}

// The depth is reported on first passing the congested mark and each time it
// doubles; once the queue drains below the mark, passing it reports again.
TEST(FilePreviewTasksTest, TheQueueDepthIsReportedOnPassingTheMarkAndOnEachDoubling) {
  FilePreviewTasks tasks;
  std::vector<std::size_t> reported;
  const auto push_to = [&](std::size_t depth) {
    while (tasks.queue().size() < depth) {
      if (tasks.push(request("r" + std::to_string(tasks.queue().size() + 100 * reported.size()), true))) {
        reported.push_back(tasks.queue().size());
      }
    }
  };
  push_to(60);
  EXPECT_EQ(reported, (std::vector<std::size_t>{25, 50}));
  std::vector<std::promise<RuntimeFilePreviewCompletion>> results(40);
  for (std::size_t i = 0; i < 36; ++i) ASSERT_TRUE(start_next(tasks, 100, results[i]));  // 24 wait
  push_to(49);
  EXPECT_EQ(reported, (std::vector<std::size_t>{25, 50, 25}));
}

// One request per row, waiting or running; the limit holds the rest back;
// only a finished task is taken; a renamed row keeps its request and task.
TEST(FilePreviewTasksTest, RequestsAndTasksStayUnderTheirRowThroughRenamesUntilTaken) {
  FilePreviewTasks tasks;
  ASSERT_FALSE(tasks.push(request("a", false)));
  ASSERT_FALSE(tasks.push(request("b", true)));
  ASSERT_FALSE(tasks.push(request("c", false)));
  std::promise<RuntimeFilePreviewCompletion> a_done;
  std::promise<RuntimeFilePreviewCompletion> b_done;
  ASSERT_TRUE(start_next(tasks, 2, a_done));
  ASSERT_TRUE(start_next(tasks, 2, b_done));
  std::promise<RuntimeFilePreviewCompletion> unused;
  EXPECT_FALSE(start_next(tasks, 2, unused));  // the limit: "c" waits
  EXPECT_TRUE(tasks.requested("a") && tasks.requested("b") && tasks.requested("c"));
  EXPECT_TRUE(tasks.metadata_requested("a"));
  EXPECT_FALSE(tasks.metadata_requested("b"));  // a thumbnail
  EXPECT_TRUE(tasks.metadata_requested("c"));

  tasks.rename_rows({{"a", "nest:a"}, {"c", "nest:c"}});
  tasks.rename_row("b", "nest:b");
  for (const char* gone : {"a", "b", "c"}) EXPECT_FALSE(tasks.requested(gone)) << gone;
  EXPECT_TRUE(tasks.metadata_requested("nest:a"));
  EXPECT_TRUE(tasks.metadata_requested("nest:c"));
  ASSERT_EQ(tasks.running().count("nest:b"), 1u);
  EXPECT_EQ(tasks.running().at("nest:b").row_id, "nest:b");

  EXPECT_FALSE(tasks.has_finished());
  EXPECT_FALSE(tasks.take_finished().has_value());
  b_done.set_value({});
  ASSERT_TRUE(tasks.has_finished());
  const std::optional<FilePreviewTaskSlot> taken = tasks.take_finished();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->row_id, "nest:b");
  EXPECT_FALSE(tasks.requested("nest:b"));
  EXPECT_FALSE(tasks.idle());
  tasks.clear();
  EXPECT_TRUE(tasks.idle());
}

}  // namespace
}  // namespace qor::gui::runtime
