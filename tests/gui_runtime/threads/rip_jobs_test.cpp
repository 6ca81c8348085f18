// The RIP queue, the completion poll and cancelling, on the real service
// with stand-in runners.

#include "gui/runtime/hotfolder/hotfolder_runtime.h"
#include "gui/runtime/rip_jobs/rip_jobs.h"
#include "gui/runtime/rip_jobs/rip_outputs.h"
#include "gui/runtime/runtime_snapshot_operations.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/settings_in_force.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/row_stores.h"
#include "rip_jobs_fixture.h"

#include "core/file_paths.h"

#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/rip_jobs/rip_output_operations.h"
#include "gui/runtime/rip_jobs/tcp_send/printer_send_operations.h"
#include "gui/runtime/side_effects.h"
#include "gui/runtime/workspace/previews/metadata_probe.h"
#include "gui/runtime/workspace/source_identity_records.h"
#include "support/scoped_env.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// The largest 64-bit count, which the pixel estimate is expected to return in place of a product
// that would wrap around.
constexpr std::uint64_t kSaturated = std::numeric_limits<std::uint64_t>::max();

// Matches only at the beginning of a message: rfind with position 0 can succeed nowhere else, so a
// text that merely contains the words is left out. Matches keep the order of the log, and tests
// compare the whole vector to catch a message that was posted twice.
std::vector<std::string> messages_with(const gui::runtime::RuntimeAreas& areas, const std::string& start) {
  std::vector<std::string> found;
  for (const auto& message : areas.runtime_state().messages()) {
    if (message.rfind(start, 0) == 0) found.push_back(message);
  }
  return found;
}

// Builds a bare row for tests that put queue rows into the runtime state by hand, past the queue.
// Fields other than these three keep their defaults.
qtui::QueueRow queue_row(std::string id, std::string title, std::string status = {}) {
  qtui::QueueRow row;
  row.id = std::move(id);
  row.title = std::move(title);
  row.status = std::move(status);
  return row;
}

// Every status line the service published, in order.
// Subscribed for its own life only: the service may still publish while it
// is torn down, after a log declared below it is gone.
struct StatusLog {
  // The callback captures this, so the log must stay at one address for as long as it is
  // subscribed; that is why copying is deleted below. Declare it after the service, so that it is
  // destroyed first and unsubscribes while the service still exists.
  explicit StatusLog(gui::runtime::RuntimeAreas& areas) : service_(areas) {
    id_ = areas.runtime_state().subscribe([this](const rt::ProductGuiRuntimeEvent& event) {
      // An event that carries a notice is skipped even when its kind is status, so lines holds
      // plain status texts only.
      if (event.kind == rt::kRuntimeEventStatus && !event.has_notice) lines.push_back(event.text);
    });
  }
  ~StatusLog() { service_.runtime_state().unsubscribe(id_); }
  StatusLog(const StatusLog&) = delete;
  StatusLog& operator=(const StatusLog&) = delete;
  std::vector<std::string> lines;

 private:
  gui::runtime::RuntimeAreas& service_;
  std::uint64_t id_ = 0;
};

// Each side is inches times dots per inch, rounded up, and the two sides are multiplied: 20 x 720
// = 14,400 and 40 x 1800 = 72,000 give 1,036,800,000. Sizes that are zero, negative or not finite
// give 0, and so does a zero resolution. A negative resolution, or a product beyond 64 bits such
// as the 1e12 inch case, gives the largest value instead.
TEST(RipJobLoadTest, DevicePixelsSaturateInsteadOfOverflowing) {
  const PrintMode mode{"", "", 720, 1800, 6, 2};
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double width;
    double height;
    PrintMode mode;
    std::uint64_t pixels;
  };
  const Case cases[] = {
      {20, 40, mode, 1'036'800'000ull},
      {0.001, 0.001, mode, 1ull * 2},  // ceil(0.72) x ceil(1.8)
      {nan, 40, mode, 0},
      {20, inf, mode, 0},
      {0, 40, mode, 0},
      {-1, 40, mode, 0},
      {20, 40, PrintMode{"", "", 0, 1800, 6, 2}, 0},
      {1e12, 1e12, mode, kSaturated},
      {20, 40, PrintMode{"", "", -720, 1800, 6, 2}, kSaturated},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rt::estimate_device_pixel_count(c.width, c.height, c.mode), c.pixels) << c.width << " x " << c.height;
  }
}

// The same 1,036,800,000 pixels weigh 3.75 as a sheet job and 3.0 as a single image. The weight is
// what the queue's concurrency decision can draw on, so a change of these figures can also change
// how many jobs run together in the limit test that follows.
TEST_F(RipJobsTest, LoadsWeighSheetJobsAboveSingleImagesOfTheSameSize) {
  RuntimeUnderTest service;
  auto sheet = sheet_request(service, "nest:1", "T", base("a"), 1, 40.0f);
  sheet.sheet_width_in = 20.0f;
  sheet.job_settings.print_mode = PrintMode{"", "", 720, 1800, 6, 2};
  const RipJobLoad one = rt::rip_job_load_for_request(sheet);
  EXPECT_EQ(one.pixels, 1'036'800'000ull);
  EXPECT_DOUBLE_EQ(one.weight, 3.75);

  // Two more copies of the first sheet triple the pixels but add only 0.7 to the weight, so the
  // weight does not grow in proportion to the pixels.
  sheet.sheets.resize(3, sheet.sheets.front());
  const RipJobLoad three = rt::rip_job_load_for_request(sheet);
  EXPECT_EQ(three.pixels, 3 * 1'036'800'000ull);
  EXPECT_DOUBLE_EQ(three.weight, 3.75 + 0.7);

  // One of three sheets now has a length that is not a number. Its pixels count as 0 and the other
  // two still add up, so a single bad sheet does not spoil the sum.
  sheet.sheets.front().used_length = std::nanf("");  // adds nothing
  EXPECT_EQ(rt::rip_job_load_for_request(sheet).pixels, 2 * 1'036'800'000ull);
  // A request with an empty sheet list is still counted as one sheet, so code that uses the sheet
  // count never meets a zero here.
  sheet.sheets.clear();
  EXPECT_EQ(rt::rip_job_load_for_request(sheet).sheets, 1u);

  // A single image takes its size from the item fields and has no sheet list. With the same 20 x
  // 40 inches and the same print mode, the pixel count equals that of the one-sheet job, which
  // leaves the kind of job as the difference between the weights.
  rt::RuntimeRipJobRequest single;
  single.single_image = true;
  single.item_width_in = 20.0f;
  single.item_height_in = 40.0f;
  single.job_settings = sheet.job_settings;
  const RipJobLoad image = rt::rip_job_load_for_request(single);
  EXPECT_EQ(image.pixels, 1'036'800'000ull);
  EXPECT_DOUBLE_EQ(image.weight, 3.0);
}

// Three equal jobs are offered and the split between running and waiting is read while the workers
// are held. With 16 threads two run, an environment limit of 1 brings that down to one, and a
// thread count of 0 still lets one run, so the queue cannot come to a standstill.
TEST_F(RipJobsTest, TheLimitComesFromThreadsLoadAndEnvironment) {
  struct Case {
    const char* env;  // QOR_RIP_MAX_CONCURRENT_JOBS, or null
    std::uint32_t threads;
    std::size_t running;
  };
  const Case cases[] = {{nullptr, 16, 2}, {"1", 16, 1}, {nullptr, 0, 1}};
  for (const Case& c : cases) {
    ScopedEnv env;
    if (c.env != nullptr) {
      env.set("QOR_RIP_MAX_CONCURRENT_JOBS", c.env);
    } else {
      // Passing nullopt, rather than skipping the call, keeps a limit set in the surrounding shell
      // from deciding the cases that are meant to run without one.
      env.set("QOR_RIP_MAX_CONCURRENT_JOBS", std::nullopt);
    }
    // The gate has to be closed before any job starts. A worker that finished early could free its
    // place and change the counts below.
    script->close_gate();
    RuntimeUnderTest service;
    service.rip_jobs().set_hardware_threads([&] { return c.threads; });
    std::vector<rt::RuntimeRipJobRequest> requests;
    for (int i = 0; i < 3; ++i) {
      auto request = sheet_request(service, "file:" + std::to_string(i), "T", base("limit" + std::to_string(i)), 1,
                                   40.0f);
      // Together with the length of 40 and the print mode, this is the sheet that weighs 3.75 in
      // the load test, so the limit is tried with jobs of a known, heavy load.
      request.sheet_width_in = 20.0f;
      request.job_settings.print_mode = PrintMode{"", "", 720, 1800, 6, 2};
      requests.push_back(std::move(request));
    }
    hand_to_guard(service, std::move(requests));
    collect_pre_rip_guard_completion(service);
    EXPECT_EQ(service.rip_jobs().running().size(), c.running) << c.threads;
    // What does not run must wait: with two running, 3 - 2 = 1 is left. Checking both counts shows
    // that no request was lost between the guard and the queue.
    EXPECT_EQ(service.rip_jobs().waiting().size(), 3 - c.running) << c.threads;
    // The held workers must be let go before the service is polled until idle, since their jobs
    // cannot finish behind a closed gate.
    script->open_gate();
    EXPECT_TRUE(run_until_idle(service));
  }
}

// Follows one batch from the guard through the queue to the end. The batch is larger than the
// limit, so the rows show both states at once, and the last job can start only through the poll
// that collects a finished one.
TEST_F(RipJobsTest, ThreeRequestsWithALimitOfTwoStartTwoAndQueueOne) {
  ScopedEnv env;
  env.set("QOR_RIP_MAX_CONCURRENT_JOBS", "2");
  script->close_gate();
  RuntimeUnderTest service;
  service.rip_jobs().set_hardware_threads([] { return 16u; });  // two workers whatever cores this machine has
  StatusLog status(service);
  std::vector<rt::RuntimeRipJobRequest> requests;
  for (int i = 0; i < 3; ++i) {
    add_row(service, "file:" + std::to_string(10 + i), "file", {}, "Row " + std::to_string(i));
    requests.push_back(sheet_request(service, "file:" + std::to_string(10 + i), "Job " + std::to_string(i),
                                     base("three" + std::to_string(i))));
  }
  // The id file:99 belongs to no row and no request. It must outlast the queueing, which shows
  // that only the ids of queued jobs are taken out of the selection and that the selection is not
  // simply emptied.
  service.runtime_state().selected_preparation_ids = {"file:10", "file:11", "file:12", "file:99"};
  hand_to_guard(service, std::move(requests));
  collect_pre_rip_guard_completion(service);
  // Collecting the guard's answer has to give up both the hold and the stored requests. If either
  // stayed behind, the batch could block a later one or be queued a second time.
  EXPECT_FALSE(service.rip_jobs().guard_held());
  EXPECT_TRUE(service.rip_jobs().guard_requests().empty());

  const auto& rows = service.runtime_state().queue_rows;
  ASSERT_EQ(rows.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(rows[i].status, "running");
    EXPECT_EQ(rows[i].detail, "Starting RIP...");
    EXPECT_TRUE(rows[i].in_progress);
  }
  // A waiting job already has a queue row with in_progress set, and its preparation row is held
  // like those of the running jobs. The held set therefore names all three files although only two
  // workers are busy.
  EXPECT_EQ(rows[2].status, "queued");
  EXPECT_EQ(rows[2].detail, "Waiting for available RIP worker...");
  EXPECT_EQ(rows[2].title, "Job 2");
  EXPECT_EQ(rows[2].progress_percent, 0);
  EXPECT_TRUE(rows[2].in_progress);
  EXPECT_EQ(service.rip_jobs().running().count(rows[0].id), 1u);
  EXPECT_EQ(service.rip_jobs().running().at(rows[0].id).title, "Job 0");
  EXPECT_EQ(service.rip_jobs().ripping_rows(), (std::set<std::string>{"file:10", "file:11", "file:12"}));
  EXPECT_EQ(service.runtime_state().selected_preparation_ids, std::set<std::string>{"file:99"});
  ASSERT_GE(status.lines.size(), 2u);
  // Dispatching reports the full worker pool first, and the line for the whole batch comes after
  // it. The waiting line is therefore the last but one, while the status text ends on the summary.
  EXPECT_EQ(status.lines[status.lines.size() - 2], "RIP queue waiting for available worker (2/2 running).");
  EXPECT_EQ(service.runtime_state().status_text(), "RIP jobs queued.");

  // The third starts on the first freed worker, within the same poll.
  script->open_gate();
  // Both workers must have reached the runner before one result is awaited. The wait that follows
  // makes sure at least one future is ready, so the single poll below has a completion to collect
  // and a place to refill.
  ASSERT_TRUE(script->wait_started(2));
  (void)service.rip_jobs().running().begin()->second.result.wait_for(std::chrono::seconds(30));
  apply_rip_completion(service);
  // One call both removes the finished job and starts the waiting one. Without that dispatch
  // inside the poll, the third job would still be waiting here.
  EXPECT_EQ(service.rip_jobs().waiting().size(), 0u);
  EXPECT_TRUE(run_until_idle(service));
  EXPECT_TRUE(service.rip_outputs().records().empty());  // neither sent nor saved: nothing registered
  EXPECT_TRUE(service.runtime_state().queue_rows.empty());
  EXPECT_TRUE(service.rip_jobs().ripping_rows().empty());
  EXPECT_EQ(messages_with(service, "[OK] RIP completed: ").size(), 3u);
}

// The closing line depends on how many jobs were queued: one gives the singular, where the batch
// of three above gives "RIP jobs queued." A job that starts at once still counts as queued and not
// as something else.
TEST_F(RipJobsTest, OneRequestThatStartsAtOnceIsOneQueuedJob) {
  RuntimeUnderTest service;
  hand_to_guard(service, {sheet_request(service, "file:1", "Solo", base("solo"))});
  collect_pre_rip_guard_completion(service);
  EXPECT_EQ(service.runtime_state().status_text(), "RIP job queued.");
  ASSERT_EQ(service.runtime_state().queue_rows.size(), 1u);
  EXPECT_EQ(service.runtime_state().queue_rows[0].status, "running");
  EXPECT_TRUE(run_until_idle(service));
}

// Queueing a nest takes its files out of the selection as well, and clears the three remembered
// selection ids that point to the nest or its files. An unrelated file stays selected. The set of
// held rows gets only the nest's own id, so code that asks about a nest's file has to go by its
// parent.
TEST_F(RipJobsTest, AQueuedNestLeavesTheSelectionWithItsFiles) {
  RuntimeUnderTest service;
  script->close_gate();
  add_row(service, "nest:5", "nest", {}, "Gang");
  add_row(service, "nestfile:5:file:1", "nest_file", "nest:5");
  add_row(service, "nestfile:5:file:2", "nest_file", "nest:5");
  add_row(service, "file:3", "file");
  auto& state = service.runtime_state();
  state.selected_preparation_ids = {"nest:5", "nestfile:5:file:1", "nestfile:5:file:2", "file:3"};
  state.selection_first_nest_id = "nest:5";
  state.selection_first_id = "nestfile:5:file:2";
  state.selection_extra_id = "nestfile:5:file:1";
  queue_rip_job(service, sheet_request(service, "nest:5", "Gang", base("gang")));
  EXPECT_EQ(state.selected_preparation_ids, std::set<std::string>{"file:3"});
  EXPECT_TRUE(state.selection_first_nest_id.empty());
  EXPECT_TRUE(state.selection_first_id.empty());
  EXPECT_TRUE(state.selection_extra_id.empty());
  EXPECT_EQ(service.rip_jobs().ripping_rows(), std::set<std::string>{"nest:5"});
  // The held set must not gain an empty entry, which would otherwise count as a ripping row that
  // no completion could release.
  mark_rip_job_rows(service, "");  // nothing for an empty id
  EXPECT_EQ(service.rip_jobs().ripping_rows().size(), 1u);
  script->open_gate();
  // Queueing alone starts nothing; the job stays in the waiting list until a dispatch. The gate is
  // opened first, so the worker started here can run through.
  dispatch_rip_queue(service);
  EXPECT_TRUE(run_until_idle(service));
}

// The guard's answer is applied when it is collected, not when the requests are handed over. A
// failed update check lets the job through with one warning, an optional update lets it through
// without a word, and a mandatory one drops the requests and prompts the operator instead.
TEST_F(RipJobsTest, TheGuardDecidesWhetherRequestsAreQueued) {
  struct Case {
    UpdateGuardState state;
    bool allowed;
    std::string error;
    std::size_t queued;
    std::string warning;
  };
  const Case cases[] = {
      {UpdateGuardState::check_unavailable, true, "x", 1, "[WARN] Update check unavailable: x"},
      {UpdateGuardState::check_unavailable, true, "", 1, "[WARN] Update check unavailable: unknown error"},
      {UpdateGuardState::optional_update_available, true, "", 1, ""},
      {UpdateGuardState::mandatory_update_required, false, "", 0, ""},
  };
  for (const Case& c : cases) {
    update->prompts.clear();
    RuntimeUnderTest service;
    // A failed row from earlier must outlast each outcome and stay in front, so the expected count
    // is 1 + queued: two rows when the job is allowed and just the old one when it is blocked.
    service.runtime_state().queue_rows.push_back(queue_row("queue:old", "Failed earlier", "failed"));
    rt::PreRipPolicyGuardResult guard;
    guard.allowed = c.allowed;
    guard.guard.state = c.state;
    guard.guard.check.error = c.error;
    // The last argument is the window handle that was current when the rip was asked for. The
    // blocked case expects the same 0x77 as the parent of the prompt, so the handle has to travel
    // with the requests until the answer is collected.
    hand_to_guard(service, {sheet_request(service, "file:1", "T", base("guard"))}, guard, 0x77);
    collect_pre_rip_guard_completion(service);
    EXPECT_EQ(service.runtime_state().queue_rows.size(), 1 + c.queued) << c.error;
    EXPECT_EQ(service.runtime_state().queue_rows.front().id, "queue:old");
    EXPECT_EQ(messages_with(service, "[WARN] Update check").size(), c.warning.empty() ? 0u : 1u);
    if (!c.warning.empty()) {
      EXPECT_EQ(messages_with(service, "[WARN] Update check")[0], c.warning);
    }
    if (c.state == UpdateGuardState::mandatory_update_required) {
      EXPECT_EQ(update->prompts, std::vector<std::string>{"RIP"});
      EXPECT_EQ(update->parents, std::vector<std::uintptr_t>{0x77});
      EXPECT_TRUE(service.rip_jobs().waiting().empty());
      EXPECT_TRUE(service.rip_jobs().running().empty());
      // Since preparation rows are held only for jobs that were really queued, a blocked batch
      // leaves nothing to release.
      EXPECT_TRUE(service.rip_jobs().ripping_rows().empty());
    } else {
      EXPECT_TRUE(update->prompts.empty());
    }
    EXPECT_TRUE(run_until_idle(service));
  }
}

// Planning covers the whole batch before anything is queued. The first request is fine, but the
// empty base path of the second fails the plan, so neither gets a row, a place in the queue or a
// held preparation row. The notice explains the failure and the status line repeats its text.
TEST_F(RipJobsTest, AnOutputPathThatCannotBePlannedDropsTheBatch) {
  RuntimeUnderTest service;
  auto good = sheet_request(service, "file:1", "A", base("a"));
  auto bad = sheet_request(service, "file:2", "B", "");
  hand_to_guard(service, {good, bad});
  collect_pre_rip_guard_completion(service);
  EXPECT_TRUE(service.runtime_state().queue_rows.empty());
  EXPECT_TRUE(service.rip_jobs().waiting().empty());
  EXPECT_TRUE(service.rip_jobs().running().empty());
  EXPECT_TRUE(service.rip_jobs().ripping_rows().empty());
  const auto& notice = service.runtime_state().notice;
  EXPECT_EQ(notice.code, "product_gui_runtime.rip_output_collision_failed");
  EXPECT_EQ(notice.title, "RIP output path failed");
  EXPECT_EQ(notice.message, "Internal error: sheet RIP job has empty output base path.");
  EXPECT_EQ(service.runtime_state().status_text(), notice.message);
}

// Finding returns the first row with the id, while removing takes out each row that has it: the
// two rows named queue:2 both go and one of three is left. Ids are compared whole, so the bare
// prefix "queue:" finds nothing, and removing an empty or unknown id returns false.
TEST_F(RipJobsTest, QueueRowsAreFoundAndRemovedById) {
  RuntimeUnderTest service;
  auto& rows = service.runtime_state().queue_rows;
  rows = {queue_row("queue:2", "A"), queue_row("queue:4", "B"), queue_row("queue:2", "C")};
  ASSERT_NE(find_queue_row(service.runtime_state(), "queue:2"), nullptr);
  EXPECT_EQ(find_queue_row(service.runtime_state(), "queue:2")->title, "A");
  EXPECT_EQ(find_queue_row(service.runtime_state(), "queue:"), nullptr);
  EXPECT_FALSE(remove_queue_row(service.runtime_state(), ""));
  EXPECT_FALSE(remove_queue_row(service.runtime_state(), "queue:9"));
  EXPECT_TRUE(remove_queue_row(service.runtime_state(), "queue:2"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, "queue:4");
}

// A row passes when its stored metadata is marked valid, even if it has no path, as file:3 shows.
// Otherwise its path is needed and must be readable. A nest is judged by its files, and one bad
// file fails it: nest:4 has a valid file and one without a path. A nest without files passes.
TEST_F(RipJobsTest, SourceMetadataMustBeReadable) {
  RuntimeUnderTest service;
  add_row(service, "file:1", "file", {}, "No path");
  add_row(service, "file:2", "file", {}, "Unreadable");
  // The row just added is the last one, so it is reached by size() - 1. Adding another row between
  // these two lines would give the missing path to the wrong row.
  service.preparation().edit_at(service.preparation().size() - 1).subtitle = (out_ / "missing.png").string();
  add_row(service, "file:3", "file", {}, "Known");
  service.row_stores().edit_file_meta("file:3").valid = true;
  add_row(service, "nest:4", "nest");
  add_row(service, "nestfile:4:file:3", "nest_file", "nest:4");
  service.row_stores().edit_file_meta("nestfile:4:file:3").valid = true;
  add_row(service, "nestfile:4:file:5", "nest_file", "nest:4");
  add_row(service, "nest:6", "nest");
  // The same probe is run here to get its reason, so the expected message follows the wording of
  // the probe and the test pins only the sentence around it.
  const std::string missing_reason = rt::probe_preview_metadata((out_ / "missing.png").string(), 0, {}).error;
  EXPECT_FALSE(missing_reason.empty());
  struct Case {
    std::string id;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {"file:1", false, "Selected source has no file path."},
      {"file:2", false, "Could not read selected source metadata: Unreadable (" + missing_reason + ")."},
      {"file:3", true, ""},
      {"nest:4", false, "Selected source has no file path."},
      {"nest:6", true, ""},
      {"file:404", false, "Selected source is missing."},
  };
  for (const Case& c : cases) {
    // Starting from a leftover text shows that a successful check clears the error, since those
    // cases expect an empty string.
    std::string error = "stale";
    EXPECT_EQ(validate_rip_source_metadata(service, c.id, error), c.ok) << c.id;
    EXPECT_EQ(error, c.error) << c.id;
  }
}

// The result is a code: 0 when the source may be ripped, 1 without metadata, 2 when the file is
// gone and 3 when its content differs from the recorded identity. Code 1 gives the row id as the
// reason here, while 2 and 3 give the title with the explanation in brackets.
TEST_F(RipJobsTest, SourceValidityJudgesTheRecordedIdentity) {
  RuntimeUnderTest service;
  const fs::path art = out_ / "art.png";
  write_text(art, "PNG bytes");
  add_row(service, "file:1", "file", {}, "Art");
  service.row_stores().edit_file_meta("file:1").identity = rt::source_identity_for_path(art.string());
  add_row(service, "file:2", "file");  // no metadata
  add_row(service, "file:3", "file");
  // Merely asking for the editable metadata creates the record. A record without an identity
  // offers nothing to compare with, so the source passes with 0, unlike file:2, which has no
  // record at all.
  service.row_stores().edit_file_meta("file:3");  // metadata without an identity
  std::string reason;
  EXPECT_EQ(check_rip_source_validity(service, service.preparation().rows()[0], reason), 0);
  EXPECT_EQ(reason, "");
  EXPECT_EQ(check_rip_source_validity(service, service.preparation().rows()[1], reason), 1);
  EXPECT_EQ(reason, "file:2");
  EXPECT_EQ(check_rip_source_validity(service, service.preparation().rows()[2], reason), 0);

  // The new text differs in length as well as in content, so the change can be seen even if both
  // writes carry the same file time.
  write_text(art, "other bytes, longer");
  EXPECT_EQ(check_rip_source_validity(service, service.preparation().rows()[0], reason), 3);
  EXPECT_EQ(reason, "Art (Source content changed at the same path.)");
  fs::remove(art);
  EXPECT_EQ(check_rip_source_validity(service, service.preparation().rows()[0], reason), 2);
  EXPECT_EQ(reason, "Art (Source path no longer exists.)");
}

// A running job whose worker is a promise the test fulfils.
struct ManualJob {
  // Setting the value is what makes the job look finished to the poll. A promise destroyed without
  // a value leaves a broken_promise error in the future, so a test should fulfil it before it
  // ends.
  std::promise<rt::RuntimeRipJobCompletion> result;
  // Points into the service's own set of running jobs. Use it only until the completion has been
  // applied, because the job is taken out of that set then.
  rt::ActiveRipJob* job = nullptr;
};

// Puts a job straight into the running state, with no guard, queue or thread, so a test decides
// when progress and the result arrive. It has to set up by hand what a real start leaves behind:
// the running job, its queue row and the held preparation row. The completion clears up all three.
ManualJob add_manual_job(gui::runtime::RuntimeAreas& areas, const std::string& queue_id, const std::string& row_id,
                         const std::string& title) {
  ManualJob manual;
  rt::ActiveRipJob job;
  job.queue_row_id = queue_id;
  job.row_id = row_id;
  job.title = title;
  job.cancel = std::make_shared<std::atomic<bool>>(false);
  job.progress = std::make_shared<std::atomic<int>>(0);
  job.status_mutex = std::make_shared<std::mutex>();
  job.status = std::make_shared<std::string>("Starting RIP...");
  // The future must be taken while the promise is at hand, and only once, since a second
  // get_future throws. Moving the promise out with the returned struct afterwards keeps the two
  // connected.
  job.result = manual.result.get_future();
  manual.job = &areas.rip_jobs().add_running(std::move(job));
  qtui::QueueRow row;
  row.id = queue_id;
  row.title = title;
  row.status = "running";
  row.detail = "Starting RIP...";
  row.in_progress = true;
  areas.runtime_state().queue_rows.push_back(row);
  areas.rip_jobs().hold_row(row_id);
  return manual;
}

// Fills in only the ids and the title, which have to match those given to add_manual_job. With
// neither ok nor cancelled set, the completion counts as a failure, even when its error is empty,
// so tests of a success must set ok themselves.
rt::RuntimeRipJobCompletion completion_of(const std::string& queue_id, const std::string& row_id,
                                          const std::string& title) {
  rt::RuntimeRipJobCompletion done;
  done.job_number = 7;
  done.queue_row_id = queue_id;
  done.row_id = row_id;
  done.title = title;
  return done;
}

// The row follows each change, but the log gets a line only when the five percent step or the text
// changes. 35 and 37 both fall into step 7, so 37 reaches the row without a line, and 40 begins
// step 8 and is logged.
TEST_F(RipJobsTest, ProgressReachesTheRowAndTheRingOncePerFivePercent) {
  RuntimeUnderTest service;
  auto manual = add_manual_job(service, "queue:2", "file:1", "T");
  const auto revision = service.runtime_state().rows_revision;
  auto report = [&](int pct, const std::string& text) {
    manual.job->progress->store(pct);
    // The text is shared with the polling side, so it is written under the job's mutex, as a real
    // worker would have to do. The percentage is atomic and needs no lock.
    std::lock_guard lock(*manual.job->status_mutex);
    *manual.job->status = text;
  };
  report(35, "Sheet 1/2 Writing");
  apply_rip_completion(service);
  report(37, "Sheet 1/2 Writing");
  apply_rip_completion(service);
  const auto& row = service.runtime_state().queue_rows[0];
  EXPECT_EQ(row.progress_percent, 37);
  EXPECT_EQ(row.detail, "Sheet 1/2 Writing");
  report(40, "Sheet 1/2 Writing");
  apply_rip_completion(service);
  apply_rip_completion(service);  // nothing new: nothing logged, no change counted
  EXPECT_EQ(messages_with(service, "[PROGRESS] "),
            (std::vector<std::string>{"[PROGRESS] RIP progress T: 35% - Sheet 1/2 Writing",
                                      "[PROGRESS] RIP progress T: 40% - Sheet 1/2 Writing"}));
  // Three polls changed the row, at 35, 37 and 40 percent. The fourth found nothing new and must
  // not raise the revision, or each idle poll would make the rows look changed.
  EXPECT_EQ(service.runtime_state().rows_revision, revision + 3);
  report(40, "Sheet 2/2 Writing");  // a new text in the same step is logged
  apply_rip_completion(service);
  EXPECT_EQ(messages_with(service, "[PROGRESS] ").size(), 3u);
  // The promise is destroyed before the service, because it was declared later. Giving it a value
  // now keeps a broken promise out of the job that is still running.
  manual.result.set_value(completion_of("queue:2", "file:1", "T"));
}

// A cancelled job ends without a trace in the queue: its row goes and no failed row or notice
// takes its place. The preparation row is released but not removed, since removal belongs to a
// completed job, and no output is registered.
TEST_F(RipJobsTest, ACancelledJobLeavesNoRowAndKeepsItsPreparationRow) {
  RuntimeUnderTest service;
  add_row(service, "file:1", "file", {}, "Logo");
  auto manual = add_manual_job(service, "queue:2", "file:1", "T");
  auto done = completion_of("queue:2", "file:1", "T");
  done.cancelled = true;
  done.error = "RIP cancelled";
  manual.result.set_value(done);
  apply_rip_completion(service);
  EXPECT_TRUE(service.runtime_state().queue_rows.empty());
  EXPECT_TRUE(service.rip_jobs().running().empty());
  EXPECT_TRUE(service.rip_jobs().ripping_rows().empty());
  EXPECT_EQ(messages_with(service, "[INFO] RIP cancelled: "), std::vector<std::string>{"[INFO] RIP cancelled: T"});
  EXPECT_EQ(service.runtime_state().status_text(), "RIP cancelled.");
  ASSERT_EQ(service.preparation().size(), 1u);
  EXPECT_TRUE(service.rip_outputs().records().empty());
}

// Runs once with an error text and once without. An empty error falls back to "RIP failed." in the
// status line, the row and the notice, while the log names the job's title instead, so none of
// them ends in an empty reason.
TEST_F(RipJobsTest, AFailedJobKeepsItsRowAsFailedAndPostsANotice) {
  for (const std::string error : {"boom", ""}) {
    RuntimeUnderTest service;
    add_row(service, "file:1", "file", {}, "Logo");
    auto manual = add_manual_job(service, "queue:2", "file:1", "T");
    auto done = completion_of("queue:2", "file:1", "T");
    done.error = error;
    manual.result.set_value(done);
    // Sets the line that queueing would have left, so the check after the poll proves that the
    // failure replaced it.
    service.runtime_state().set_status_text("RIP job queued.");
    apply_rip_completion(service);
    EXPECT_EQ(service.runtime_state().status_text(), error.empty() ? "RIP failed." : "RIP failed: " + error);
    ASSERT_EQ(service.runtime_state().queue_rows.size(), 1u);
    const auto& row = service.runtime_state().queue_rows[0];
    // The failed row is kept for the operator to see, with its progress back at 0 and no longer in
    // progress. The job itself has left the running set and its preparation row is free again.
    EXPECT_EQ(row.status, "failed");
    EXPECT_EQ(row.detail, error.empty() ? "RIP failed." : error);
    EXPECT_EQ(row.progress_percent, 0);
    EXPECT_FALSE(row.in_progress);
    EXPECT_EQ(messages_with(service, "[WARN] RIP failed: "),
              std::vector<std::string>{"[WARN] RIP failed: " + (error.empty() ? std::string("T") : error)});
    const auto& notice = service.runtime_state().notice;
    EXPECT_EQ(notice.code, "product_gui_runtime.rip_failed");
    EXPECT_EQ(notice.title, "RIP failed");
    EXPECT_EQ(notice.message, error.empty() ? "RIP failed." : error);
    EXPECT_TRUE(service.rip_jobs().ripping_rows().empty());
    EXPECT_EQ(service.preparation().size(), 1u);
  }
}

// A sheet job that ended early and kept its finished sheets names them in
// the message log and the status line, and a failed one in its queue row.
TEST_F(RipJobsTest, AJobThatEndedEarlyNamesTheSheetsItKept) {
  for (const bool cancelled : {false, true}) {
    RuntimeUnderTest service;
    add_row(service, "file:1", "file", {}, "Logo");
    auto manual = add_manual_job(service, "queue:2", "file:1", "T");
    auto done = completion_of("queue:2", "file:1", "T");
    done.cancelled = cancelled;
    done.error = cancelled ? "RIP cancelled" : "boom";
    done.sendable = false;  // ripped to a folder, where the sheets stay
    // The sheets kept need not be consecutive: 1 and 3 of 4 were finished. The log lists exactly
    // these paths in normalized form, so the expected text is built with the same normalization.
    done.kept_output_paths = {base("T_S1.prt"), base("T_S3.prt")};
    done.sheets_account = "sheets written: 1, 3 of 4; not written: 2, 4";
    manual.result.set_value(done);
    apply_rip_completion(service);
    // The status line gives the account in place of the error: for the failed job "boom" appears
    // in the row's detail and not here.
    EXPECT_EQ(service.runtime_state().status_text(),
              (cancelled ? "RIP cancelled: " : "RIP failed: ") + done.sheets_account);
    EXPECT_EQ(messages_with(service, "[INFO] RIP of T kept"),
              std::vector<std::string>{"[INFO] RIP of T kept its finished sheets: " + done.sheets_account + " (" +
                                       normalize_path_text(base("T_S1.prt")) + ", " +
                                       normalize_path_text(base("T_S3.prt")) + ")"});
    if (cancelled) {
      EXPECT_TRUE(service.runtime_state().queue_rows.empty());
    } else {
      ASSERT_EQ(service.runtime_state().queue_rows.size(), 1u);
      EXPECT_EQ(service.runtime_state().queue_rows[0].detail, "boom (" + done.sheets_account + ")");
    }
  }
  // One that wrote no sheet says so, not that it kept any.
  RuntimeUnderTest service;
  add_row(service, "file:1", "file", {}, "Logo");
  auto manual = add_manual_job(service, "queue:2", "file:1", "T");
  auto done = completion_of("queue:2", "file:1", "T");
  done.error = "boom";
  done.sendable = false;
  // No kept paths are set this time, which is what turns the message into "kept no sheet" and
  // leaves out the list in brackets.
  done.sheets_account = "sheets written: none of 4; not written: 1, 2, 3, 4";
  manual.result.set_value(done);
  apply_rip_completion(service);
  EXPECT_EQ(messages_with(service, "[INFO] RIP of T kept"),
            std::vector<std::string>{"[INFO] RIP of T kept no sheet: " + done.sheets_account});
}

// Checks what a completed job leaves behind and in which order it is done. An output row is
// registered when the job can be sent or was saved to a folder, and the automatic send happens
// only for one that can be sent. In each case the queue row, the held row and the ripped nest are
// gone afterwards.
TEST_F(RipJobsTest, ASuccessInTheOrderOfItsStages) {
  struct Case {
    bool sendable;
    bool save_to_folder;
    bool auto_send;
    bool registered;
    bool output_selected = true;  // an earlier output is what the preview shows
  };
  const Case cases[] = {
      {false, false, false, false},
      {true, false, true, true},
      {false, true, true, true},  // saved to a folder: registered, but only a printer job sends
      {true, false, false, true},
      // Nothing but the ripped nest was in the preview: it is redrawn without it.
      {true, false, false, true, false},
  };
  // Each case runs in a lambda called on the spot. A failing ASSERT returns from the lambda only,
  // so the cases after it still run.
  for (const Case& c : cases) [&] {
    std::filesystem::remove(hotfolder_runtime_state_path());  // no outputs of the last case
    // The trace log is a file that outlives the service. Without removing it, the stage lines of
    // earlier cases would be counted again below.
    std::filesystem::remove(rt::runtime_perf_telemetry_log_path());
    // The automatic send stays running until the case has looked at it.
    send_gate->close_gate();
    RuntimeUnderTest service;
    // Declared after the service and so destroyed before it: the gate is open by the time the
    // service is torn down, even when an ASSERT leaves the case early with a send still held.
    struct OpenAtEnd {
      StandInGate& gate;
      ~OpenAtEnd() { gate.open_gate(); }
    } open_at_end{*send_gate};
    // Puts the previews into a known stale state first, so that preview_rebuilt can tell a redraw
    // made by this case from one made before it.
    mark_preview_stale(service);
    add_row(service, "nest:1", "nest", {}, "Gang");
    add_row(service, "nestfile:1:file:2", "nest_file", "nest:1");
    add_row(service, "file:3", "file");
    if (c.output_selected) {
      service.runtime_state().current_output_id = "ripout:old";
      service.runtime_state().selected_output_ids = {"ripout:old"};
    }
    // The title is left empty on purpose, to show further down that the hot-folder record falls
    // back to the row id as its label.
    auto manual = add_manual_job(service, "queue:2", "nest:1", "");
    auto done = completion_of("queue:2", "nest:1", "");
    done.ok = true;
    // Real print files: the registration copies them into the output's folder.
    const auto ripped = make_temp_dir("ripped");
    write_text(ripped / "gang_S1.prt", "PRT:1");
    write_text(ripped / "gang_S2.prt", "PRT:2");
    done.message = (ripped / "gang_S1.prt").string() + " and 1 more file(s)";
    done.output_paths = {(ripped / "gang_S1.prt").string(), (ripped / "gang_S2.prt").string()};
    done.preview_sheets.resize(2);
    done.sendable = c.sendable;
    done.save_to_folder = c.save_to_folder;
    // A job that cannot be sent never asks for the automatic send here. The third case wants it
    // but saves to a folder, so it arrives with auto_send false.
    done.auto_send = c.auto_send && c.sendable;
    // Comes back as deconflict_applied on each stored hot-folder output, which the loop below
    // checks.
    done.output_path_changed = true;
    manual.result.set_value(done);
    apply_rip_completion(service);
    // The previews answer the finished job in the poll, not inside its completion.
    EXPECT_FALSE(preview_rebuilt(service));

    EXPECT_TRUE(service.runtime_state().queue_rows.empty());
    EXPECT_TRUE(service.rip_jobs().running().empty());
    EXPECT_TRUE(service.rip_jobs().ripping_rows().empty());
    // Removing the nest has to take its file row along, or that row would be left pointing to a
    // parent that no longer exists. The unrelated file stays.
    ASSERT_EQ(service.preparation().size(), 1u);  // the nest went with its file
    EXPECT_EQ(service.preparation().rows()[0].id, "file:3");
    EXPECT_EQ(messages_with(service, "[OK] RIP completed: "),
              std::vector<std::string>{"[OK] RIP completed: " + done.message});
    // The automatic send comes last and shows that it started; files left
    // in a folder without an output row are named by the status line.
    const std::string status = c.auto_send && c.sendable ? "Sending RIP output to printer..."
                               : c.registered            ? "RIP completed."
                                                         : "RIP completed: " + done.message;
    EXPECT_EQ(service.runtime_state().status_text(), status);
    // The window words the line itself from the files, as data.
    EXPECT_EQ(service.rip_jobs().folder_output().first_file,
              c.registered ? "" : normalize_path_text(done.output_paths[0]));
    EXPECT_EQ(service.rip_jobs().folder_output().file_count, c.registered ? 0 : 2);
    // This call does more than read a count: it also brings stale previews up to date. It has to
    // stay ahead of the second preview_rebuilt check below, which looks for that redraw.
    EXPECT_EQ(build_main_window_snapshot(service).folder_output.file_count, c.registered ? 0 : 2);
    // The hot-folder side keeps the job's print files, and saves them.
    const auto& resolved = service.hotfolder().store().recent_resolved_outputs;
    // Goes over the list in memory and then the one loaded back from disk. Equal results show that
    // the completion saved the state and did not just change it for this run.
    for (const auto& kept : {std::vector<HotFolderResolvedOutput>(resolved.begin(), resolved.end()),
                             load_hotfolder_runtime_state().recent_resolved_outputs}) {
      ASSERT_EQ(kept.size(), 2u);
      for (std::size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i].output_path, done.output_paths[i]);
        EXPECT_EQ(kept[i].source_label, "nest:1");  // the row id stands in for an empty title
        EXPECT_TRUE(kept[i].deconflict_applied);
      }
    }

    ASSERT_EQ(service.rip_outputs().records().empty(), !c.registered);
    const auto apply_done = rip_trace_lines("event=rip_completion_apply_done");
    ASSERT_EQ(apply_done.size(), 1u);
    EXPECT_EQ(apply_done[0].rfind("event=rip_completion_apply_done ms=", 0), 0u);
    EXPECT_NE(apply_done[0].find(c.registered ? " registered=1" : " registered=0"), std::string::npos);
    std::vector<std::string> stages;
    for (const auto& line : rip_trace_lines("event=rip_completion_stage")) {
      // Everything from " ms=" on is cut off, because the measured time differs between runs and
      // only the names and order of the stages are compared.
      stages.push_back(line.substr(0, line.find(" ms=")));
    }
    std::vector<std::string> expected;
    // Registration comes first, while the preparation row and the queue row are still there; both
    // are removed only after the outputs have been recorded. A job without an output row skips
    // this stage and keeps the order of the other three.
    if (c.registered) expected.push_back("event=rip_completion_stage stage=register_ready_outputs");
    for (const char* stage : {"record_hotfolder_targets", "remove_preparation_row", "remove_queue_row"}) {
      expected.push_back(std::string("event=rip_completion_stage stage=") + stage);
    }
    EXPECT_EQ(stages, expected);
    // Redrawn by the poll above (build_main_window_snapshot).
    EXPECT_EQ(preview_rebuilt(service), !c.registered || !c.output_selected);
    std::string output_id;
    if (c.registered) {
      // A group of the job's two files, numbered from the row counter.
      output_id = service.rip_outputs().records().begin()->first;
      for (const auto& [id, record] : service.rip_outputs().records()) {
        // The two files have records of their own that name the group as parent. The record
        // without a parent is the group, whichever place its id takes in the map.
        if (record.record_parent_id.empty()) output_id = id;
      }
      EXPECT_EQ(service.rip_outputs().records().at(output_id).child_ids.size(), 2u);
      EXPECT_EQ(service.runtime_state().current_output_id, c.output_selected ? "ripout:old" : "");
    } else {
      EXPECT_TRUE(service.runtime_state().current_output_id.empty());
      EXPECT_TRUE(service.runtime_state().selected_output_ids.empty());
    }
    // The automatic send was queued and started at once: nothing waits,
    // the running send holds the new output alone and its rows show it.
    EXPECT_TRUE(service.rip_outputs().send_queue().empty());
    if (c.auto_send && c.sendable) {
      EXPECT_EQ(messages_with(service, "[INFO] TCP/IP auto-send"),
                std::vector<std::string>{"[INFO] TCP/IP auto-send queued."});
      EXPECT_TRUE(service.rip_outputs().send_in_slot());
      ASSERT_EQ(service.rip_outputs().send().items.size(), 1u);
      EXPECT_EQ(service.rip_outputs().send().items[0].id, output_id);
      // The kept copies in the output's folder go out.
      EXPECT_EQ(service.rip_outputs().send().items[0].files,
                service.rip_outputs().records().at(output_id).output_paths);
      // The group and both file rows must change to "Sending" together, so the item carries three
      // ids although it sends two files.
      for (const auto& id : service.rip_outputs().send().items[0].output_ids) {
        ASSERT_NE(service.rip_outputs().find_row(id), nullptr) << id;
        EXPECT_EQ(service.rip_outputs().find_row(id)->status, "Sending") << id;
      }
      EXPECT_EQ(service.rip_outputs().send().items[0].output_ids.size(), 3u);  // the group and its two files
      EXPECT_TRUE(send_gate->wait_started(1));
    } else {
      EXPECT_TRUE(messages_with(service, "[INFO] TCP/IP auto-send").empty());
      EXPECT_FALSE(service.rip_outputs().send_in_slot());
    }
  }();
}

// The completion must not depend on the queue row. With the row cleared beforehand, the output is
// still registered and the preparation row still removed. A single file makes one record, without
// the group that two files get.
TEST_F(RipJobsTest, AJobWhoseQueueRowWentStillCompletes) {
  RuntimeUnderTest service;
  add_row(service, "file:1", "file");
  auto manual = add_manual_job(service, "queue:2", "file:1", "T");
  service.runtime_state().queue_rows.clear();
  auto done = completion_of("queue:2", "file:1", "T");
  done.ok = true;
  done.sendable = true;
  done.output_paths = {"/out/a.prt"};
  manual.result.set_value(done);
  apply_rip_completion(service);
  EXPECT_EQ(service.rip_outputs().records().size(), 1u);
  EXPECT_TRUE(service.preparation().empty());
}

// Calls the start directly, past the guard and the queue, to check what it does to the queue row:
// it makes one when there is none and takes over one that exists.
TEST_F(RipJobsTest, StartingAWorkerShowsItsRowRunning) {
  script->close_gate();
  RuntimeUnderTest service;
  // A request whose queue row was never made gets one; the title falls back to the row id.
  auto request = sheet_request(service, "file:8", "", base("start"));
  const std::string queue_id = request.queue_row_id;
  // Leaves the mark of an earlier folder job, so that the next two checks show the start clearing
  // it, both the files and the list of sources left out.
  service.rip_jobs().note_folder_output({"/out/earlier.prt", 1, {"a.png"}});
  start_rip_worker_task(service, request);
  EXPECT_TRUE(service.rip_jobs().folder_output().empty());  // the status line no longer names the earlier files
  EXPECT_TRUE(service.rip_jobs().folder_output().left_out.empty());
  ASSERT_EQ(service.runtime_state().queue_rows.size(), 1u);
  // A copy and not a reference, because the row list is replaced as a whole further down and the
  // variable is used again after that.
  auto row = service.runtime_state().queue_rows[0];
  EXPECT_EQ(row.id, queue_id);
  EXPECT_EQ(row.title, "file:8");
  EXPECT_EQ(row.job_number, request.job_number);
  EXPECT_EQ(row.status, "running");
  EXPECT_EQ(service.runtime_state().status_text(), "Ripping file:8...");
  EXPECT_EQ(service.rip_jobs().ripping_rows(), std::set<std::string>{"file:8"});
  const auto& job = service.rip_jobs().running().at(queue_id);
  // No percentage equals -1, so it stands for "nothing logged yet" until the first report.
  EXPECT_EQ(job.last_logged_progress, -1);
  EXPECT_EQ(job.load.weight, request.load.weight);
  script->open_gate();
  EXPECT_TRUE(run_until_idle(service));

  // A row that exists is taken over, its selected and ready flags cleared.
  auto again = sheet_request(service, "file:8", "Again", base("again"));
  // The title, flags and progress of this row all differ from what a fresh one would have. The
  // start keeps the title "Shown", preferring it to the request's "Again", but clears both flags
  // and sets the 60 percent back to 0.
  qtui::QueueRow existing;
  existing.id = again.queue_row_id;
  existing.title = "Shown";
  existing.selected = true;
  existing.sendable = true;
  existing.progress_percent = 60;
  service.runtime_state().queue_rows = {existing};
  start_rip_worker_task(service, again);
  row = service.runtime_state().queue_rows[0];
  EXPECT_EQ(service.runtime_state().queue_rows.size(), 1u);
  EXPECT_FALSE(row.selected);
  EXPECT_FALSE(row.sendable);
  // The gate is already open, so the worker may be done by now. The row still reads as in
  // progress, because a result takes effect only when the service is polled, which happens in
  // run_until_idle.
  EXPECT_TRUE(row.in_progress);
  EXPECT_EQ(row.progress_percent, 0);
  EXPECT_EQ(service.runtime_state().status_text(), "Ripping Shown...");
  EXPECT_TRUE(run_until_idle(service));
}

// Having nothing to cancel is a normal outcome with status 0, unlike the selective cancel below,
// which answers 3 when its target is missing.
TEST_F(RipJobsTest, CancellingWithNothingToCancelIsOk) {
  RuntimeUnderTest service;
  const auto result = cancel_active_rip(service);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.key, "product_gui_runtime.cancel_rip");
  EXPECT_EQ(result.message, "No active RIP job to cancel.");
  EXPECT_EQ(service.runtime_state().status_text(), "No active RIP job to cancel.");
}

// With a limit of one, one job runs and two wait. The waiting ones vanish at once with their rows
// and held files. The running one is only asked to stop, so its row stays as "cancelling" until
// the worker's completion is collected.
TEST_F(RipJobsTest, CancelAllDropsTheWaitingAndAsksTheRunning) {
  ScopedEnv env;
  env.set("QOR_RIP_MAX_CONCURRENT_JOBS", "1");
  script->close_gate();
  RuntimeUnderTest service;
  std::vector<rt::RuntimeRipJobRequest> requests;
  for (int i = 0; i < 3; ++i) {
    add_row(service, "file:" + std::to_string(i), "file");
    requests.push_back(sheet_request(service, "file:" + std::to_string(i), "J" + std::to_string(i),
                                     base("all" + std::to_string(i))));
  }
  // The planned path has to be read before the requests are moved into the guard, as the vector
  // must not be relied on after that.
  const std::string running_plan = rt::planned_rip_outputs(requests[0]).front();
  hand_to_guard(service, std::move(requests));
  collect_pre_rip_guard_completion(service);
  // Makes sure the worker is held at the gate before the cancel, so the test covers a job that is
  // really running and not one about to start.
  ASSERT_TRUE(script->wait_started(1));
  ASSERT_EQ(service.runtime_state().queue_rows.size(), 3u);

  const auto result = cancel_active_rip(service);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.key, "product_gui_runtime.cancel_rip");
  EXPECT_EQ(result.message, "RIP cancellation requested.");
  // The result reaches the status line and the message log.
  EXPECT_EQ(service.runtime_state().status_text(), "RIP cancellation requested.");
  EXPECT_EQ(messages_with(service, "[INFO] RIP cancel"),
            std::vector<std::string>{"[INFO] RIP cancel requested by user."});
  EXPECT_EQ(messages_with(service, "RIP cancellation requested."),
            std::vector<std::string>{"RIP cancellation requested."});
  EXPECT_TRUE(service.rip_jobs().waiting().empty());
  ASSERT_EQ(service.runtime_state().queue_rows.size(), 1u);
  const auto& row = service.runtime_state().queue_rows[0];
  EXPECT_EQ(row.status, "cancelling");
  EXPECT_EQ(row.detail, "Cancelling RIP...");
  EXPECT_FALSE(row.in_progress);
  EXPECT_EQ(service.rip_jobs().ripping_rows(), std::set<std::string>{"file:0"});

  // The worker sees its flag at the gate; its completion ends the job.
  EXPECT_TRUE(run_until_idle(service));
  // The gate was never opened: the cancel flag alone let the worker go. It wrote no sheet, so the
  // planned file does not exist, and all three preparation rows are still there to be ripped
  // again.
  EXPECT_TRUE(service.runtime_state().queue_rows.empty());
  EXPECT_EQ(messages_with(service, "[INFO] RIP cancelled: "), std::vector<std::string>{"[INFO] RIP cancelled: J0"});
  EXPECT_EQ(service.runtime_state().status_text(), "RIP cancelled.");
  EXPECT_TRUE(service.rip_jobs().ripping_rows().empty());
  EXPECT_FALSE(fs::exists(running_plan));
  EXPECT_EQ(service.preparation().size(), 3u);
}

// The operator's cancel lands after the runner has written every sheet and
// returned: the job completed, keeps its files, reads completed, and a
// printer-bound one waits in RIP Output for the operator's send.
TEST_F(RipJobsTest, ACancelAfterEverySheetIsWrittenLeavesTheJobCompleted) {
  for (const bool to_printer : {false, true}) {
    RuntimeUnderTest service;
    // Automatic sending is switched on, so the empty send queue at the end is the work of the
    // cancel and not of a setting that was off.
    service.settings().update_rip_settings([&](RipSettings& s) { s.output_tcp_auto_send = true; });
    add_row(service, "file:1", "file", {}, "Logo");
    auto request = sheet_request(service, "file:1", "T", base(to_printer ? "late_tcp" : "late_folder"), 2);
    request.send_to_printer = to_printer;
    const auto planned = rt::planned_rip_outputs(request);
    // The runner returns into a gate, where the cancel reaches the job.
    auto returned = std::make_shared<StandInGate>();
    returned->gate_open = false;
    rt::RipJobRunners runners = rt::rip_job_runners();
    // Wraps the sheet runner that is installed at this point. The capture copies it before the
    // assignment takes place, so inner is the earlier runner and the wrapper does not call itself.
    runners.sheet = [inner = runners.sheet, returned](auto&&... args) {
      // The sheets are written before the wait begins. This order is the point of the test:
      // waiting first would make it an ordinary cancel with nothing on disk.
      auto written = inner(args...);
      std::unique_lock lock(returned->mutex);
      ++returned->started;
      returned->changed.notify_all();
      // The wait ends after a minute at the latest, so a test that fails before opening the gate
      // does not leave the worker blocked for good.
      returned->changed.wait_for(lock, std::chrono::minutes(1), [&] { return returned->gate_open; });
      return written;
    };
    rt::install_rip_job_runners(runners);
    hand_to_guard(service, {request});
    collect_pre_rip_guard_completion(service);
    ASSERT_TRUE(returned->wait_started(1));
    EXPECT_EQ(cancel_active_rip(service).message, "RIP cancellation requested.");
    returned->open_gate();
    ASSERT_TRUE(run_until_idle(service));
    // The runners are shared by the whole process, so the fixture's own ones are put back here.
    // Otherwise the second case would wrap the wrapper of the first and stop at its gate as well.
    install_scripted_runners(script);

    EXPECT_TRUE(service.runtime_state().queue_rows.empty()) << to_printer;
    EXPECT_TRUE(messages_with(service, "[INFO] RIP cancelled: ").empty()) << to_printer;
    EXPECT_EQ(messages_with(service, "[OK] RIP completed: ").size(), 1u) << to_printer;
    const std::string kept = "[INFO] RIP of T had finished when the cancel arrived; its print files are kept";
    EXPECT_EQ(messages_with(service, "[INFO] RIP of T had finished"),
              std::vector<std::string>{kept + (to_printer ? " and are not sent to the printer until you send them."
                                                          : ".")})
        << to_printer;
    EXPECT_TRUE(service.rip_outputs().send_queue().empty()) << to_printer;
    EXPECT_FALSE(service.rip_outputs().send_in_slot()) << to_printer;
    if (to_printer) {
      EXPECT_EQ(service.runtime_state().status_text(), "RIP completed.");
      ASSERT_EQ(service.rip_outputs().records().size(), 3u);  // a group and its two sheets
      // The group is the first record in the map, and its output_paths names both sheets. Reading
      // the files shows that the print data itself was kept and not only the record.
      const auto& group = service.rip_outputs().records().begin()->second;
      ASSERT_EQ(group.output_paths.size(), 2u);
      for (const auto& path : group.output_paths) EXPECT_EQ(read_text(path), "PRT") << path;
    } else {
      // A folder job without an output row names its files in the status line. They are expected
      // at the paths planned before the start, so the late cancel neither moved nor removed them.
      EXPECT_EQ(service.runtime_state().status_text().rfind("RIP completed: ", 0), 0u)
          << service.runtime_state().status_text();
      for (const auto& path : planned) EXPECT_EQ(read_text(path), "PRT") << path;
    }
    EXPECT_TRUE(service.preparation().empty()) << to_printer;
  }
}

// Covers the selective cancel with two running jobs, two waiting ones, one output being sent and
// one queued for sending. The steps build on each other: each cancel leaves the state the next one
// starts from, so their order matters.
TEST_F(RipJobsTest, CancellingSelectedJobs) {
  ScopedEnv env;
  env.set("QOR_RIP_MAX_CONCURRENT_JOBS", "2");
  script->close_gate();
  RuntimeUnderTest service;
  service.rip_jobs().set_hardware_threads([] { return 16u; });  // two workers whatever cores this machine has
  std::vector<rt::RuntimeRipJobRequest> requests;
  for (int i = 0; i < 4; ++i) {
    requests.push_back(sheet_request(service, "file:" + std::to_string(i), "J" + std::to_string(i),
                                     base("sel" + std::to_string(i))));
  }
  // The ids are noted before the requests are moved away. As jobs start in the order given, ids[0]
  // and ids[1] are running and ids[2] and ids[3] are waiting.
  std::vector<std::string> ids;
  for (const auto& request : requests) ids.push_back(request.queue_row_id);
  hand_to_guard(service, std::move(requests));
  collect_pre_rip_guard_completion(service);
  ASSERT_EQ(service.rip_jobs().running().size(), 2u);

  // One output being sent (held at the gate) and one queued behind it.
  send_gate->close_gate();
  std::vector<std::string> sends;
  for (const std::string name : {"sending", "waiting"}) {
    write_text(base(name + ".prt"), "PRT");
    sends.push_back(register_rip_output_group(service, name, {base(name + ".prt")}, {}, "ready", true, false, 90));
  }
  enqueue_rip_output_for_print(service, {sends[0]}, 0);
  ASSERT_TRUE(send_gate->wait_started(1));
  queue_rip_output_send(service, {sends[1]}, false);
  ASSERT_EQ(service.rip_outputs().send_queue().size(), 1u);
  // Returns a copy taken under the lock, because the sending side shares this state and may use it
  // at the same time.
  const auto cancelled_sends = [&] {
    const std::lock_guard lock(service.rip_outputs().send().cancel_state->mutex);
    return service.rip_outputs().send().cancel_state->cancelled_ids;
  };

  auto empty = cancel_selected_rip_jobs(service, {});
  EXPECT_EQ(empty.status, 3);
  EXPECT_EQ(empty.key, "product_gui_runtime.cancel_rip_selection_empty");
  EXPECT_EQ(empty.message, "No RIP job selected for cancellation.");

  // An id that matches neither a job nor a send is refused as a whole, and the two checks after it
  // show that the sends were left alone.
  auto gone = cancel_selected_rip_jobs(service, {"queue:999"});
  EXPECT_EQ(gone.status, 3);
  EXPECT_EQ(gone.key, "product_gui_runtime.cancel_rip_target_missing");
  EXPECT_EQ(gone.message, "Selected RIP job is no longer active.");
  EXPECT_TRUE(cancelled_sends().empty());
  EXPECT_EQ(service.rip_outputs().send_queue().size(), 1u);

  // A send being cancelled wins over the running job selected with it, and
  // the queued send is asked as well as the running one.
  auto send = cancel_selected_rip_jobs(service, {sends[0], sends[1], ids[0]});
  EXPECT_EQ(send.status, 0);
  EXPECT_EQ(send.key, "product_gui_runtime.cancel_output_send");
  EXPECT_EQ(send.message, "RIP output send cancellation requested.");
  EXPECT_EQ(service.runtime_state().status_text(), send.message);
  EXPECT_EQ(service.runtime_state().messages().back(), send.message);  // the pane's line, and so the log's
  EXPECT_FALSE(service.rip_jobs().running().at(ids[0]).cancel->load());
  EXPECT_EQ(cancelled_sends(), std::set<std::string>{sends[0]});
  EXPECT_TRUE(service.rip_outputs().send_queue().empty());
  ASSERT_NE(service.rip_outputs().find_row(sends[0]), nullptr);
  EXPECT_EQ(service.rip_outputs().find_row(sends[0])->status, "Cancelling send");
  ASSERT_NE(service.rip_outputs().find_row(sends[1]), nullptr);
  EXPECT_EQ(service.rip_outputs().find_row(sends[1])->status, "Ready");

  // One waiting job goes at once; the dispatch that follows still shows
  // the job left waiting.
  StatusLog status(service);
  auto waiting = cancel_selected_rip_jobs(service, {ids[3]});
  EXPECT_EQ(waiting.status, 0);
  EXPECT_EQ(waiting.key, "product_gui_runtime.cancel_rip");
  EXPECT_EQ(waiting.message, "RIP cancellation requested.");
  EXPECT_EQ(status.lines, (std::vector<std::string>{"Cancelling RIP...",
                                                    "RIP queue waiting for available worker (2/2 running).",
                                                    "RIP cancellation requested."}));
  EXPECT_EQ(find_queue_row(service.runtime_state(), ids[3]), nullptr);
  EXPECT_EQ(service.rip_jobs().waiting().size(), 1u);

  // The two running jobs and the last waiting one.
  find_queue_row(service.runtime_state(), ids[0])->selected = true;
  // More than one job is cancelled in this call, which gives the plural message. The waiting job
  // goes at once and both running ones get their flag set, and their rows change before either
  // worker has answered.
  auto both = cancel_selected_rip_jobs(service, {ids[0], ids[1], ids[2]});
  EXPECT_EQ(both.key, "product_gui_runtime.cancel_rip");
  EXPECT_EQ(both.message, "Selected RIP cancellations requested.");
  EXPECT_EQ(service.runtime_state().status_text(), "Selected RIP cancellations requested.");
  EXPECT_EQ(messages_with(service, "Selected RIP cancellations requested."),
            std::vector<std::string>{"Selected RIP cancellations requested."});
  EXPECT_TRUE(service.rip_jobs().waiting().empty());
  for (const auto& id : {ids[0], ids[1]}) {
    EXPECT_TRUE(service.rip_jobs().running().at(id).cancel->load());
    EXPECT_EQ(find_queue_row(service.runtime_state(), id)->status, "cancelling");
    EXPECT_EQ(find_queue_row(service.runtime_state(), id)->detail, "Cancelling RIP...");
    EXPECT_FALSE(find_queue_row(service.runtime_state(), id)->in_progress);
    EXPECT_FALSE(find_queue_row(service.runtime_state(), id)->selected);
  }
  // The workers see their flags at the gate, before any sheet is written.
  EXPECT_TRUE(run_until_idle(service));
  // Only the two jobs that were running report a cancellation here. The two dropped while waiting
  // never had a worker, so no completion logs a line for them.
  EXPECT_EQ(messages_with(service, "[INFO] RIP cancelled: ").size(), 2u);
  EXPECT_TRUE(messages_with(service, "[OK] RIP completed: ").empty());
  // The job was cancelled and removed earlier, so its id, though once real, is answered like an
  // unknown one.
  auto finished = cancel_selected_rip_jobs(service, {ids[2]});
  EXPECT_EQ(finished.key, "product_gui_runtime.cancel_rip_target_missing");
}

// Takes the way of the window's command, from the side effect plan to the selective cancel. The
// job is queued without a dispatch, so it is certain to be waiting, and the plan names it by its
// queue row id and not by its preparation row.
TEST_F(RipJobsTest, TheQueueCancelActionReachesTheSelectiveCancel) {
  RuntimeUnderTest service;
  queue_rip_job(service, sheet_request(service, "file:1", "T", base("exec")));
  rt::ProductGuiSideEffectPlan plan = rt::make_side_effect_plan();
  plan.action = rt::ProductGuiSideEffectAction::cancel_outputs;
  plan.row_ids = {service.rip_jobs().waiting().front().queue_row_id};
  const auto result = service.execute_main_command(plan, qtui::UiWindowContext{});
  EXPECT_EQ(result.key, "product_gui_runtime.cancel_rip");
  EXPECT_TRUE(service.rip_jobs().waiting().empty());
  EXPECT_TRUE(service.runtime_state().queue_rows.empty());
}

}  // namespace
}  // namespace qor::test
