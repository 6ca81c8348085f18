// The RIP jobs area on its own: the guard's slot hands over only a finished
// check, waiting requests leave in their order, the area never goes with a
// worker still waiting for a cancel nobody sent, and the selection becomes
// requests over nothing but the record it is handed.

#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_requests.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace qor::test {
namespace {

namespace rt = gui::runtime;

// The row id is made from the queue id, so "queue:1" gives "file:queue:1". It only has to differ
// between requests; the tests follow them by queue_row_id.
rt::RuntimeRipJobRequest request_for(const std::string& queue_row_id) {
  rt::RuntimeRipJobRequest request;
  request.queue_row_id = queue_row_id;
  request.row_id = "file:" + queue_row_id;
  return request;
}

std::vector<std::string> queue_ids(const std::vector<rt::RuntimeRipJobRequest>& requests) {
  std::vector<std::string> ids;
  for (const auto& request : requests) ids.push_back(request.queue_row_id);
  return ids;
}

// Copies the waiting requests into a vector so that both overloads give the same kind of list to
// compare, in the same order.
std::vector<std::string> queue_ids(const rt::RipJobs::Waiting& requests) {
  return queue_ids(std::vector<rt::RuntimeRipJobRequest>(requests.begin(), requests.end()));
}

// A job whose worker runs until its cancel flag is set or the limit passes,
// and says which of the two ended it.
rt::ActiveRipJob job_waiting_for_cancel(const std::string& queue_row_id, std::shared_ptr<std::atomic<bool>> saw) {
  rt::ActiveRipJob job;
  job.queue_row_id = queue_row_id;
  // The flag is shared between the job and its worker, so it stays alive for the worker even if
  // the job's own handle goes first.
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  // std::launch::async forces a thread of its own; a deferred task would not run until somebody
  // asked for the result. The destructor of such a future waits for the worker, so dropping an
  // uncancelled job would block until the limit.
  job.result = std::async(std::launch::async, [cancel = job.cancel, saw] {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!cancel->load() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    // Stored as the last step before the return, so a test may read it as final once the job has
    // been dropped. False means that the limit ended the loop.
    saw->store(cancel->load());
    return rt::RuntimeRipJobCompletion{};
  });
  return job;
}

TEST(RipJobsAreaTest, TheGuardHandsOverOnlyAFinishedCheckWithEveryJoinedRequest) {
  rt::RipJobs jobs;
  EXPECT_FALSE(jobs.guard_held());
  // The deadline is already reached, so this does not wait: an empty slot counts as finished at
  // once, while the same call during a running check gives false.
  EXPECT_TRUE(jobs.wait_for_guard(std::chrono::steady_clock::now()));

  // The promise stands in for the check, which lets the test decide exactly when it finishes.
  std::promise<rt::PreRipPolicyGuardResult> check;
  jobs.begin_guard({request_for("queue:1")}, 0x51, check.get_future());
  // Requests that arrive during a check share its result and are lined up behind the ones that
  // began it.
  jobs.join_guard({request_for("queue:2"), request_for("queue:3")});
  EXPECT_TRUE(jobs.guard_held());
  EXPECT_TRUE(jobs.guard_running());
  EXPECT_FALSE(jobs.wait_for_guard(std::chrono::steady_clock::now()));

  // A running check is not handed over, and the slot keeps it.
  EXPECT_FALSE(jobs.take_finished_guard().result.valid());
  EXPECT_EQ(queue_ids(jobs.guard_requests()), (std::vector<std::string>{"queue:1", "queue:2", "queue:3"}));

  // A refusal is a finished check like any other. The guard hands it over with its requests and
  // leaves the verdict to whoever takes it.
  rt::PreRipPolicyGuardResult refused;
  refused.allowed = false;
  check.set_value(refused);
  EXPECT_TRUE(jobs.guard_finished());
  rt::PreRipGuardTask taken = jobs.take_finished_guard();
  // Taking the task empties the slot: its requests are now found in the task only, so they cannot
  // be handed over twice.
  EXPECT_FALSE(jobs.guard_held());
  EXPECT_TRUE(jobs.guard_requests().empty());
  EXPECT_EQ(taken.native_window, 0x51u);
  EXPECT_EQ(queue_ids(taken.requests), (std::vector<std::string>{"queue:1", "queue:2", "queue:3"}));
  ASSERT_TRUE(taken.result.valid());
  EXPECT_FALSE(taken.result.get().allowed);

  // A check that threw is waited for and dropped with its requests.
  std::promise<rt::PreRipPolicyGuardResult> broken;
  jobs.begin_guard({request_for("queue:4")}, 0, broken.get_future());
  // The exception has to be set before discard_guard, which waits for the check. On a promise
  // never fulfilled, this one thread would wait forever.
  broken.set_exception(std::make_exception_ptr(std::runtime_error("no update service")));
  jobs.discard_guard();
  EXPECT_FALSE(jobs.guard_held());
  EXPECT_TRUE(jobs.guard_requests().empty());
}

TEST(RipJobsAreaTest, WaitingRequestsLeaveOldestFirstAndTheRestKeepTheirOrder) {
  rt::RipJobs jobs;
  for (const char* id : {"queue:1", "queue:2", "queue:3", "queue:4", "queue:5"}) jobs.enqueue(request_for(id));

  // The condition names queue:4 before queue:2, yet the result is 2, 4: the order comes from the
  // queue and not from the condition.
  const auto picked = jobs.take_waiting_if(
      [](const rt::RuntimeRipJobRequest& r) { return r.queue_row_id == "queue:4" || r.queue_row_id == "queue:2"; });
  EXPECT_EQ(queue_ids(picked), (std::vector<std::string>{"queue:2", "queue:4"}));
  EXPECT_EQ(queue_ids(jobs.waiting()), (std::vector<std::string>{"queue:1", "queue:3", "queue:5"}));

  // After queue:2 and queue:4 have left, the oldest is queue:1, and take_all_waiting gets the
  // remaining 3 and 5.
  EXPECT_EQ(jobs.take_next().queue_row_id, "queue:1");
  EXPECT_EQ(queue_ids(jobs.take_all_waiting()), (std::vector<std::string>{"queue:3", "queue:5"}));
  EXPECT_TRUE(jobs.waiting().empty());
  EXPECT_TRUE(jobs.idle());
}

TEST(RipJobsAreaTest, ACancelReachesOnlyItsJobAndAJobIsKeptByItsQueueRow) {
  rt::RipJobs jobs;
  auto saw_first = std::make_shared<std::atomic<bool>>(false);
  auto saw_second = std::make_shared<std::atomic<bool>>(false);
  // The reference is compared by address after a second job has been added, so adding a job must
  // not move those already kept.
  rt::ActiveRipJob& first = jobs.add_running(job_waiting_for_cancel("queue:1", saw_first));
  jobs.add_running(job_waiting_for_cancel("queue:2", saw_second));
  EXPECT_EQ(jobs.running_job("queue:1"), &first);
  EXPECT_EQ(jobs.running_job("queue:9"), nullptr);
  EXPECT_EQ(jobs.running_ids(), (std::vector<std::string>{"queue:1", "queue:2"}));
  EXPECT_FALSE(jobs.idle());

  EXPECT_FALSE(jobs.cancel("queue:9"));
  EXPECT_TRUE(jobs.cancel("queue:1"));
  // Cancelling only sets the flag. The job stays in the running map until it is dropped.
  EXPECT_TRUE(jobs.running().at("queue:1").cancel->load());
  EXPECT_FALSE(jobs.running().at("queue:2").cancel->load());
  // Dropping waits for the worker to end, so the cancel has to come first; without it this line
  // would last until the worker's 30-second limit. Afterwards saw_first is final.
  jobs.drop_running("queue:1");
  EXPECT_TRUE(saw_first->load());
  EXPECT_EQ(jobs.running_ids(), (std::vector<std::string>{"queue:2"}));

  // The order matters here as well: flags first, then the drop that waits for the workers.
  jobs.cancel_all();
  jobs.drop_all_running();
  EXPECT_TRUE(saw_second->load());
  EXPECT_TRUE(jobs.idle());
}

TEST(RipJobsAreaTest, GoingAwayCancelsTheWorkersItWaitsFor) {
  auto saw = std::make_shared<std::atomic<bool>>(false);
  {
    // Held in an optional so that reset() destroys the area at a chosen point. No cancel is sent
    // before it, so the flag can only be set by the destruction itself.
    std::optional<rt::RipJobs> jobs(std::in_place);
    jobs->add_running(job_waiting_for_cancel("queue:1", saw));
    jobs.reset();
  }
  // Merely waiting would end as well, but after 30 seconds and with false stored, so this value
  // tells a cancelled worker from one that ran out.
  EXPECT_TRUE(saw->load()) << "the worker ran out its limit: nobody set its cancel flag";
}


// Two cards on a 4 in sheet, the second 5 in square: the first rips, the
// second is left out and named, and takes no job number; a card without
// file metadata asks no door that builds a layout or prepares a processed
// source.
TEST(RipJobsAreaTest, TheSelectionBecomesRequestsOverTheRecordItIsHanded) {
  const std::filesystem::path art = make_temp_dir("selection");
  std::vector<qtui::PreparationRow> rows(2);
  rows[0].id = "file:1";
  rows[0].title = "Logo";
  rows[1].id = "file:2";
  rows[1].title = "Banner";
  for (auto& row : rows) {
    row.kind = "file";
    // The subtitle carries the path of the source file. The images are never written, which works
    // because the source check below approves everything.
    row.subtitle = (art / (row.title + ".png")).string();
  }
  // Numbers are handed out in steps of two: the job takes 40 and its queue row becomes queue:41.
  // Next is then 42; a number taken for the refused card as well would leave 44.
  std::uint64_t next_number = 40;
  // The callbacks that must not be used here write their name into this list, so any call to them
  // is seen at the end.
  std::vector<std::string> asked;
  rt::RipSelectionInputs in;
  in.selected_ids = {"file:1", "file:2"};
  in.rows = [&]() -> const std::vector<qtui::PreparationRow>& { return rows; };
  in.find_row = [&](const std::string& id) -> const qtui::PreparationRow* {
    for (const auto& row : rows) {
      if (row.id == id) return &row;
    }
    return nullptr;
  };
  // This check and the next one let every card pass, so size is the only reason left for refusing
  // one.
  in.validate_metadata = [](const std::string&, std::string&) { return true; };
  in.check_sources = [](const qtui::PreparationRow&, std::string&, std::string&) { return true; };
  in.job_settings = [](const qtui::PreparationRow&) {
    JobSettings settings;
    settings.sheet_width_in = 4.0f;
    return settings;
  };
  // The 2 x 1 in card fits the 4 in sheet. The other measures 5 in both ways, so turning it does
  // not help.
  in.size_inches = [](const qtui::PreparationRow& row) {
    return row.id == "file:2" ? std::pair{5.0f, 5.0f} : std::pair{2.0f, 1.0f};
  };
  // Null stands for a card without file metadata, the case in which the recording callbacks must
  // stay unused.
  in.file_meta = [](const qtui::PreparationRow&) -> const rt::RuntimeFilePreviewMeta* { return nullptr; };
  in.upscaled = [&](const std::string& id) {
    asked.push_back("upscaled " + id);
    return false;
  };
  in.processed_source = [&](const qtui::PreparationRow& row, const rt::RuntimeFilePreviewMeta&) {
    asked.push_back("processed_source " + row.id);
    return rt::ResolvedRipSource{};
  };
  in.output_preview = [](const qtui::PreparationRow&) { return std::vector<qtui::PreviewSheet>(1); };
  in.preview_thumbnails = [](std::vector<qtui::PreviewSheet>&, bool) { return std::vector<NestSource>{}; };
  in.nest_layout = [&](const qtui::PreparationRow& row) {
    asked.push_back("nest_layout " + row.id);
    return NestBuildResult{};
  };
  in.resolve_layout_sources = [&](std::vector<NestingSheet>&, std::string&) {
    asked.push_back("resolve_layout_sources");
    return true;
  };
  in.take_job_number = [&] {
    const std::uint64_t taken = next_number;
    next_number += 2;
    return taken;
  };

  rt::RipJobs jobs;
  // An old problem is planted so that the checks show it being replaced by the new refusal, and
  // later cleared.
  jobs.set_problem("the last RIP's problem");
  rt::RipSelectionOutcome outcome = jobs.requests_from_selection({}, in);
  ASSERT_TRUE(outcome.ok) << outcome.message;
  ASSERT_EQ(outcome.requests.size(), 1u);
  const rt::RuntimeRipJobRequest& logo = outcome.requests[0];
  EXPECT_EQ(logo.row_id, "file:1");
  EXPECT_EQ(logo.job_number, 40u);
  EXPECT_EQ(logo.queue_row_id, "queue:41");
  EXPECT_EQ(logo.source_path(), rows[0].subtitle);
  EXPECT_EQ(std::filesystem::path(logo.output_path).parent_path(), art);
  EXPECT_EQ(logo.preview_sheets.size(), 1u);
  EXPECT_EQ(next_number, 42u);
  const std::string refused = "Not ripped: Banner (5.00 x 5.00 in, too wide for the 4.00 in sheet in every orientation).";
  EXPECT_EQ(outcome.status_text, refused);
  EXPECT_EQ(outcome.log_lines, std::vector<std::string>{"[WARN] " + refused});
  EXPECT_EQ(jobs.problem(), refused);
  // Checked before back() is called. The entry is the bare reason, without the "Not ripped: " in
  // front and the full stop after it.
  ASSERT_FALSE(logo.left_out.empty());
  EXPECT_EQ(logo.left_out.back(), "Banner (5.00 x 5.00 in, too wide for the 4.00 in sheet in every orientation)");
  // GoogleTest evaluates the streamed part only when the check fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(asked.empty()) << asked.front();

  // Nothing selected: a plain failure, and the problem of the last RIP is gone.
  in.selected_ids.clear();
  outcome = jobs.requests_from_selection({}, in);
  EXPECT_FALSE(outcome.ok);
  EXPECT_FALSE(outcome.notice);
  // This failure is identified by a key, which is compared here instead of a wording.
  EXPECT_EQ(outcome.key, "product_gui_runtime.rip_selection_empty");
  EXPECT_TRUE(outcome.requests.empty());
  EXPECT_TRUE(jobs.problem().empty());
}

}  // namespace
}  // namespace qor::test
