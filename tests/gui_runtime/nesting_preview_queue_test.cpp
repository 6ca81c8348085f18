/*
 * Drives a NestingPreviewQueue through scripted sequences on one thread, with invented times and a
 * hand-filled promise in place of a real nest build, so nothing sleeps or depends on timing. A
 * table of cases feeds its steps to a small driver, which checks what the queue hands out along
 * the way; the state left at the end is compared with the case. The path of a preview is request,
 * start_if_idle, start, then take_finished, and the generation given out with the request decides
 * whether its result still counts. A second test looks at the queue between the steps instead.
 */
#include "gui/runtime/workspace/previews/nesting_preview_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qor::gui::runtime {
namespace {

using std::chrono::milliseconds;

// One step of a sequence: "request", "defer", "supersede", "start" (the
// request start_if_idle hands out at `ms`, started as a task; `expect` is its
// row or "" for none), "take" (start_if_idle taken but not started), "give_up"
// (of the request last taken), "finish" (the running task's result arrives),
// "collect" (take_finished; `expect` is "newest", "stale" or "" for none).
struct Step {
  const char* op;
  const char* row = "";
  // Milliseconds from a common base, not from the previous step. Only "request", "start" and
  // "take" pass the time on to the queue; on the other steps it has no effect.
  int ms = 0;
  // Left empty it is still checked: "start" and "take" must then hand out nothing, and "collect"
  // must find no finished task.
  const char* expect = "";
};

struct Case {
  const char* what;
  std::vector<Step> steps;
  // Afterwards: the waiting request's row ("" for none), the progress row
  // ("" for none shown), whether a task runs and whether it was asked to stop.
  const char* waiting;
  // Can outlast both the request and the task: the first case ends with nothing waiting and no
  // task, yet still shows "a" after its result was collected.
  const char* progress;
  bool busy;
  bool stop_asked;
};

// Plays the part of the queue's owner and of its worker. One run holds one queue, and the steps
// must come in an order the promise allows: a second "finish" without a "start" between them
// throws std::future_error.
class NestingPreviewQueueRun {
 public:
  void apply(const Step& step, const std::string& what) {
    const std::string op = step.op;
    const SteadyTime now = SteadyTime{} + std::chrono::hours(1) + milliseconds(step.ms);
    if (op == "request") {
      const PendingNestingPreview& pending = queue.request(step.row, step.row, 1, 8, now);
      EXPECT_EQ(pending.row_id, step.row) << what;
    } else if (op == "defer") {
      queue.defer(step.row);
    } else if (op == "supersede") {
      queue.supersede();
    } else if (op == "start" || op == "take") {
      // Overwritten even when nothing is handed out, so a "give_up" must follow a "take" that
      // succeeded. Later requests leave it alone, which lets the last case give up "a" while "b"
      // waits.
      taken = queue.start_if_idle(now);
      EXPECT_EQ(taken ? taken->row_id : std::string(), step.expect) << what << ": " << op << " at " << step.ms;
      if (taken && op == "start") start(*taken);
    } else if (op == "give_up") {
      ASSERT_TRUE(taken.has_value()) << what;
      queue.give_up(*taken);
    } else if (op == "finish") {
      RuntimeNestingPreviewCompletion completion;
      completion.generation = running_generation;
      completion.row_id = running_row;
      result.set_value(std::move(completion));
    } else if (op == "collect") {
      std::optional<NestingPreviewTaskSlot> finished = queue.take_finished();
      std::string answer;
      if (finished) {
        // The result is set on this same thread, so a slot handed out before "finish" would make
        // get() block forever.
        const RuntimeNestingPreviewCompletion completion = finished->result.get();
        answer = queue.is_newest(completion.generation) ? "newest" : "stale";
      }
      EXPECT_EQ(answer, step.expect) << what << ": collect";
    } else {
      // Without this a misspelt step would do nothing and its case might still pass.
      FAIL() << "unknown step " << op;
    }
  }

  NestingPreviewQueue queue;

 private:
  void start(const PendingNestingPreview& pending) {
    // A promise gives out its future once, so each task needs a new one; get_future() below would
    // throw on the second task otherwise.
    result = {};
    running_generation = pending.generation;
    running_row = pending.row_id;
    NestingPreviewTaskSlot slot;
    slot.scheduled.generation = pending.generation;
    slot.scheduled.request.row_id = pending.row_id;
    // Nothing in the driver reacts to this flag: a task asked to stop still ends by its own
    // "finish" step, as in the second deferral case.
    slot.cancel = std::make_shared<std::atomic<bool>>(false);
    slot.result = result.get_future();
    queue.start(std::move(slot));
  }

  std::optional<PendingNestingPreview> taken;
  std::promise<RuntimeNestingPreviewCompletion> result;
  std::uint64_t running_generation = 0;
  std::string running_row;
};

// One task at a time, the newest request waiting, the results of superseded
// requests told apart from the newest.
TEST(NestingPreviewQueueTest, OneTaskAtATimeTheNewestRequestWaitsAndStaleResultsAreToldApart) {
  // In the third case "b" is requested at 1 ms while "a" runs. The start at 1 ms yields nothing,
  // but after the collect the same time yields "b", without the extra millisecond an idle queue
  // asks for. The stop was asked of "a", so it no longer shows once "b" runs.
  const std::vector<Case> cases = {
      {"an idle worker lets a request wait a millisecond",
       {{"request", "a", 0}, {"start", "", 0, ""}, {"start", "", 1, "a"}, {"finish"}, {"collect", "", 1, "newest"}},
       "", "a", false, false},
      {"a newer request replaces the waiting one",
       {{"request", "a", 0}, {"request", "b", 0}, {"start", "", 1, "b"}, {"start", "", 2, ""}},
       "", "b", true, false},
      {"a request while a task runs asks it to stop and waits, due at once, until the task is collected",
       {{"request", "a", 0},
        {"start", "", 1, "a"},
        {"request", "b", 1},
        {"start", "", 1, ""},
        {"collect", "", 1, ""},
        {"finish"},
        {"collect", "", 1, "stale"},
        {"start", "", 1, "b"}},
       "", "b", true, false},
      {"a request after the task finished does not stop it, and its result is stale",
       {{"request", "a", 0}, {"start", "", 1, "a"}, {"finish"}, {"request", "b", 1}, {"collect", "", 1, "stale"}},
       "b", "b", false, false},
      {"a deferral drops the waiting request and shows the row",
       {{"request", "a", 0}, {"defer", "b", 0}, {"start", "", 9, ""}},
       "", "b", false, false},
      {"a deferral stops the running task; the request after it is due at once",
       {{"request", "a", 0}, {"start", "", 1, "a"}, {"defer", "a", 2}, {"request", "a", 2}, {"start", "", 2, ""},
        {"finish"}, {"collect", "", 2, "stale"}, {"start", "", 2, "a"}},
       "", "a", true, false},
      {"a supersession stops the task, drops the request and ends the progress",
       {{"request", "a", 0}, {"start", "", 1, "a"}, {"request", "b", 1}, {"supersede"}},
       "", "", true, true},
      {"the result of a task running at a supersession is stale",
       {{"request", "a", 0}, {"start", "", 1, "a"}, {"supersede"}, {"finish"}, {"collect", "", 1, "stale"}},
       "", "", false, false},
      {"a taken request given up ends the progress when it is the newest",
       {{"request", "a", 0}, {"take", "", 1, "a"}, {"give_up"}},
       "", "", false, false},
      {"a taken request given up after a newer one leaves that one's progress",
       {{"request", "a", 0}, {"take", "", 1, "a"}, {"request", "b", 1}, {"give_up"}},
       "b", "b", false, false},
  };
  for (const Case& c : cases) {
    // A new run for each case, so no generation, task or deferred row carries over.
    NestingPreviewQueueRun run;
    for (const Step& step : c.steps) run.apply(step, c.what);
    const NestingPreviewQueue& queue = run.queue;
    EXPECT_EQ(queue.waiting() ? queue.waiting()->row_id : std::string(), c.waiting) << c.what;
    EXPECT_EQ(queue.progress_shown() ? queue.progress_row_id() : std::string(), c.progress) << c.what;
    EXPECT_EQ(queue.busy(), c.busy) << c.what;
    EXPECT_EQ(queue.stop_asked(), c.stop_asked) << c.what;
  }
}

// A due request is taken only once; the deferred row is cleared by the next
// request and by a supersession, and a collected slot leaves no task.
TEST(NestingPreviewQueueTest, TheDeferredRowAndTheTaskSlotFollowTheRequests) {
  NestingPreviewQueueRun run;
  run.apply({"defer", "nest:1", 0}, "defer");
  EXPECT_EQ(run.queue.deferred_row_id(), "nest:1");
  run.apply({"request", "nest:1", 0}, "request");
  EXPECT_TRUE(run.queue.deferred_row_id().empty());
  // Copied, because the start below takes the request out of the queue.
  const PendingNestingPreview waiting = *run.queue.waiting();
  EXPECT_EQ(waiting.due_at - waiting.queued_at, milliseconds(1));
  run.apply({"start", "", 1, "nest:1"}, "start");
  EXPECT_TRUE(run.queue.has_task());
  // A zero wait only polls. It answers false until "finish" fills the promise, then true, and
  // leaves the result in place for the "collect" that follows.
  EXPECT_FALSE(run.queue.result_within(milliseconds(0)));
  run.apply({"finish"}, "finish");
  EXPECT_TRUE(run.queue.result_within(milliseconds(0)));
  run.apply({"collect", "", 1, "newest"}, "collect");
  EXPECT_FALSE(run.queue.has_task());
  run.apply({"defer", "nest:2", 1}, "defer again");
  run.apply({"supersede"}, "supersede");
  EXPECT_TRUE(run.queue.deferred_row_id().empty());
  EXPECT_FALSE(run.queue.progress_shown());
}

}  // namespace
}  // namespace qor::gui::runtime
