// The preview rebuild of the selection and the one background nesting
// preview: latest request wins, stale results are dropped, and the sheets on
// screen follow the selected row. The service's nest build hook holds each
// build until the test lets it finish; one test starts every task itself
// through the preview launcher, up to a deferred nest whose metadata arrives.

#include "gui/runtime/runtime_hooks.h"
#include "gui/runtime/runtime_snapshot_operations.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"
#include "runtime_service_fixture.h"

#include "gui/runtime/runtime_telemetry.h"
#include "gui/runtime/workspace/nest_operations.h"
#include "gui/runtime/workspace/previews/nesting_preview_operations.h"
#include "gui/runtime/workspace/previews/preview_operations.h"
#include "gui/runtime/workspace/row_operations.h"
#include "support/manual_preview_launcher.h"
#include "support/png_fixtures.h"
#include "support/text_file.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace qor::test {
namespace {
using gui::runtime::RowNestBuildRequest;
using gui::runtime::SteadyTime;
using namespace std::chrono_literals;

// Each build waits until the test has released as many builds as came
// before it; the answer is one sheet titled after the row, with a note.
class GatedNestBuilds {
 public:
  // The hook keeps a bare pointer to this object, so the gate must outlive the service that holds
  // the hook.
  gui::runtime::NestBuildHook hook() {
    return [this](const RowNestBuildRequest& build, NestBuildResult& result) { answer(build, result); };
  }
  // The count adds up over the whole test and is not tied to a build already waiting: after one
  // release, build 0 passes (1 > 0) and build 1 waits until the sum is 2. A release may therefore
  // come before its build reaches the gate.
  void release(std::size_t count = 1) {
    std::lock_guard lock(mutex_);
    released_ += count;
    changed_.notify_all();
  }
  // The rows of the builds entered so far, once `count` builds have been entered (or 10 s passed).
  std::vector<std::string> requested_rows(std::size_t count = 0) {
    // With the default count of 0 the condition already holds, so the call returns at once. After
    // a timeout the list is merely shorter, and the caller's comparison fails instead of the test
    // hanging.
    std::unique_lock lock(mutex_);
    (void)changed_.wait_for(lock, 10s, [&] { return requests_.size() >= count; });
    std::vector<std::string> rows;
    for (const auto& r : requests_) rows.push_back(r.row_id);
    return rows;
  }
  RowNestBuildRequest last_request() {
    std::lock_guard lock(mutex_);
    return requests_.empty() ? RowNestBuildRequest{} : requests_.back();
  }
  // Set both flags before the first build starts; the builds read them, and the tests write them
  // without the lock.
  bool gated = true;
  bool answer_ok = true;

 private:
  // Plays the nester for one build: records the request, reports a pass, waits its turn at the
  // gate, then fills in the answer. The lock is held from start to end except while waiting at the
  // gate, so a test that sees the request can count on the pass having been reported.
  void answer(const RowNestBuildRequest& build, NestBuildResult& result) {
    std::unique_lock lock(mutex_);
    // Taken before the push, so the first build is number 0 and needs one release.
    const std::size_t ordinal = requests_.size();
    requests_.push_back(build);
    // As the nester reports its passes, a pass under way.
    if (build.request.progress) build.request.progress(NestingProgress{5, 23});
    changed_.notify_all();
    // Waiting gives up the mutex, which lets release() and requested_rows() in meanwhile. A build
    // that is never released goes on after 10 s and answers as usual.
    if (gated) {
      (void)changed_.wait_for(lock, 10s, [&] { return released_ > ordinal; });
    }
    result = NestBuildResult{};
    result.ok = answer_ok;
    if (answer_ok) {
      qtui::PreviewSheet sheet;
      sheet.id = build.row_id + ":sheet:0";
      sheet.title = build.row_id + " sheet";
      sheet.items.resize(1);
      sheet.items[0].id = build.row_id + ":item";
      result.preview_sheets.push_back(sheet);
      // The blank second note must not reach the message ring: the tests expect "built nest:2" to
      // be the last message there.
      result.notes = {"built " + build.row_id, ""};
    }
  }

  // Guards the release count and the request list, which the test and the builds both touch.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t released_ = 0;
  std::vector<RowNestBuildRequest> requests_;
};

// Gives each test a service with a gated nest build, a clock that the test moves by hand, and two
// box nests of two files each. The usual course is: select a row, which queues a request; move the
// clock past its due time; poll to start the build; let it finish; poll again to show the result.
class NestingPreviewTest : public RuntimeServiceTest {
 protected:
  void SetUp() override {
    RuntimeServiceTest::SetUp();
    service = std::make_unique<RuntimeUnderTest>();
    service->hooks().nest_build_hook = builds->hook();
    // The hook reads the fixture's field at each call, so adding to `now` moves the service's time
    // at once.
    service->hooks().steady_clock_now = [this] { return now; };
    // The list then holds nest:1 at index 0 with its files at 1 and 2, and nest:2 at index 3 with
    // its files at 4 and 5.
    add_nest("nest:1", "A", 2);
    add_nest("nest:2", "B", 2);
  }
  void TearDown() override {
    // Opens the gate for builds still held there, so that none has to sit out its 10 s while the
    // service is being destroyed. The service goes before the base class tears down what lies
    // under it.
    builds->release(1000);
    service.reset();
    RuntimeServiceTest::TearDown();
  }
  // The id must begin with "nest:", whose five characters are cut off to name the children:
  // "nest:9" gives "nestfile:9:file:0", "nestfile:9:file:1" and so on. The nest is pushed ahead of
  // its files.
  void add_nest(const std::string& id, const std::string& title, int files) {
    auto nest = preparation_row(id, "nest", {}, title);
    nest.nest_mode = "box";
    service->preparation().push(nest);
    for (int i = 0; i < files; ++i) {
      service->preparation().push(
          preparation_row("nestfile:" + id.substr(5) + ":file:" + std::to_string(i), "nest_file", id,
                          "f" + std::to_string(i) + ".png"));
    }
  }
  // An empty id selects nothing; it does not select a row with an empty name.
  void select(const std::string& id) {
    set_preparation_selection(*service, id.empty() ? std::vector<std::string>{} : std::vector<std::string>{id});
  }
  // One poll both takes in a finished build and starts a waiting request that is due.
  void poll() { apply_nesting_preview_completion(*service); }
  // Lets the running build finish and waits for its result.
  void finish_running_build() {
    // The result is only awaited here and stays in the slot until the next poll() applies it. A
    // failed ASSERT leaves this helper but not the test that called it.
    builds->release();
    ASSERT_TRUE(service->workspace().nesting().has_task());
    ASSERT_TRUE(service->workspace().nesting().result_within(10s));
  }
  bool cancel_raised() const {
    return service->workspace().nesting().stop_asked();
  }
  std::vector<std::string> ring() const { return service->runtime_state().messages(); }
  std::string log_text() const { return read_text(gui::runtime::runtime_perf_telemetry_log_path()); }

  // Declared before the service, so it is destroyed after it even if TearDown did not run to its
  // end.
  std::shared_ptr<GatedNestBuilds> builds = std::make_shared<GatedNestBuilds>();
  // Installed by the tests that start every task themselves; outlives the service.
  ManualPreviewLauncher launcher;
  std::unique_ptr<RuntimeUnderTest> service;
  // Stands still unless a test adds to it, which makes due times and logged durations exact.
  SteadyTime now = SteadyTime{} + 1h;
};

TEST_F(NestingPreviewTest, ANewerSelectionCancelsTheRunningBuildAndItsResultIsDropped) {
  select("nest:1");
  ASSERT_TRUE(service->workspace().nesting().waiting().has_value());
  EXPECT_EQ(service->workspace().nesting().waiting()->due_at, now + 1ms);  // an idle worker waits a moment
  EXPECT_TRUE(service->workspace().nesting().progress_shown());
  EXPECT_EQ(service->workspace().title(), "A");
  poll();  // not due yet
  EXPECT_FALSE(service->workspace().nesting().has_task());
  now += 1ms;
  poll();
  ASSERT_TRUE(service->workspace().nesting().has_task());
  EXPECT_FALSE(service->workspace().nesting().waiting().has_value());
  EXPECT_FALSE(cancel_raised());

  select("nest:2");
  // Selecting another row only asks the old build to stop; the task keeps the slot until it has
  // ended and been polled.
  EXPECT_TRUE(cancel_raised());
  ASSERT_TRUE(service->workspace().nesting().waiting().has_value());
  EXPECT_EQ(service->workspace().nesting().waiting()->row_id, "nest:2");
  // With a build already running there is no extra moment to wait, so the request is due as soon
  // as it is queued.
  EXPECT_EQ(service->workspace().nesting().waiting()->due_at, service->workspace().nesting().waiting()->queued_at);
  poll();  // A still runs: B waits
  // Waiting for one entry lets the build's own thread reach the hook before the list is compared.
  EXPECT_EQ(builds->requested_rows(1), (std::vector<std::string>{"nest:1"}));

  const auto ring_before = ring();
  finish_running_build();
  poll();
  // A's result is not shown and its note is not pushed; B starts at once.
  EXPECT_TRUE(service->workspace().sheets().empty());
  EXPECT_EQ(service->workspace().title(), "B");
  EXPECT_EQ(ring(), ring_before);
  // The poll that dropped A's result also started B, without the clock having moved.
  EXPECT_EQ(builds->requested_rows(2), (std::vector<std::string>{"nest:1", "nest:2"}));
  EXPECT_TRUE(service->workspace().nesting().progress_shown());

  // This second release brings the sum to 2, which lets build number 1 through.
  finish_running_build();
  poll();
  ASSERT_EQ(service->workspace().sheets().size(), 1u);
  EXPECT_EQ(service->workspace().sheets()[0].title, "nest:2 sheet");
  // The hook leaves this key unset; the service fills it with the id of the sheet's item when it
  // takes the result.
  EXPECT_EQ(service->workspace().sheets()[0].source_anchor_key, "nest:2:item");
  // Until now the title was the row's own, "B"; the arriving sheet replaces it.
  EXPECT_EQ(service->workspace().title(), "nest:2 sheet");
  EXPECT_EQ(ring().back(), "built nest:2");
  EXPECT_FALSE(service->workspace().nesting().progress_shown());
  EXPECT_TRUE(service->workspace().nesting().progress_row_id().empty());
  EXPECT_FALSE(service->workspace().nesting().has_task());
}

TEST_F(NestingPreviewTest, TwoSchedulesBeforeAPollStartOneTask) {
  const auto& rows = service->preparation().rows();
  // There is room for one waiting request, so the second call replaces the first. Index 3 is
  // nest:2, and its limit of 3 sheets, not the 8 of nest:1, must reach the build.
  schedule_nesting_preview(*service, rows[0], true, 8);
  schedule_nesting_preview(*service, rows[3], false, 3);
  now += 1ms;
  poll();
  ASSERT_EQ(builds->requested_rows(1), (std::vector<std::string>{"nest:2"}));
  const RowNestBuildRequest request = builds->last_request();
  EXPECT_EQ(request.request.max_preview_sheets, 3u);
  ASSERT_TRUE(static_cast<bool>(request.request.cancel));  // reads the slot's flag
  EXPECT_FALSE(request.request.cancel());
  // The request was copied before the stop was asked for, yet its cancel function sees it, because
  // it looks at the flag when called and not when the request was made.
  service->workspace().nesting().ask_task_to_stop();
  EXPECT_TRUE(request.request.cancel());
  finish_running_build();
  poll();
  // The first poll empties the slot; a second one finds nothing queued, so nest:1 is not built
  // late.
  poll();
  EXPECT_FALSE(service->workspace().nesting().has_task());
  EXPECT_EQ(builds->requested_rows().size(), 1u);
}

TEST_F(NestingPreviewTest, SelectingNothingClearsThePreviewAndTheBusyState) {
  select("nest:1");
  now += 1ms;
  poll();
  select("nest:2");
  // Puts sheets on screen by hand, so that clearing the selection has something to remove.
  service->workspace().show_sheets(std::vector<qtui::PreviewSheet>(2));
  select("");
  EXPECT_TRUE(service->workspace().sheets().empty());
  EXPECT_TRUE(service->workspace().title().empty());
  EXPECT_FALSE(service->workspace().nesting().progress_shown());
  EXPECT_FALSE(service->workspace().nesting().waiting().has_value());
  EXPECT_TRUE(service->workspace().shown_row_id().empty());
  // nest:1 is still building here, asked to stop since nest:2 was selected; the empty selection
  // does not take that back.
  EXPECT_TRUE(cancel_raised());
  EXPECT_FALSE(build_main_window_snapshot(*service).nesting_recalculating);
  // The cancelled build's end changes nothing either.
  finish_running_build();
  poll();
  EXPECT_TRUE(service->workspace().sheets().empty());
  EXPECT_FALSE(service->workspace().nesting().progress_shown());
}

TEST_F(NestingPreviewTest, ALargeNestWaitsForItsFilePreviewsAndSaysSo) {
  // With 25 files the nest is held back while a file preview is pending; the two-file nests of the
  // other tests are queued at once.
  add_nest("nest:9", "Big", 25);
  service->workspace().file_previews().push({"nestfile:9:file:4", "/in/4.png", 0, false});
  select("nest:9");
  // A deferred nest is kept apart from the waiting request: it has no due time, but it already
  // counts as busy on screen.
  EXPECT_EQ(service->workspace().nesting().deferred_row_id(), "nest:9");
  EXPECT_FALSE(service->workspace().nesting().waiting().has_value());
  EXPECT_TRUE(service->workspace().nesting().progress_shown());
  EXPECT_TRUE(build_main_window_snapshot(*service).nesting_recalculating);
  const std::string log = log_text();
  EXPECT_NE(log.find("event=nesting_preview_deferred child_count=25 pending_children=1 worker_busy=0 row=nest:9"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("event=rebuild_preview ms=0 result=async_deferred row_kind=nest selected=nest:9 sheets=0"),
            std::string::npos)
      << log;

  // Once nothing is pending, the rebuild schedules it and its start is logged.
  service->workspace().file_previews().clear();
  rebuild_preview_from_selection(*service);
  EXPECT_TRUE(service->workspace().nesting().deferred_row_id().empty());
  ASSERT_TRUE(service->workspace().nesting().waiting().has_value());
  now += 1ms;
  poll();
  EXPECT_NE(log_text().find("event=nesting_preview_scheduled delay_ms=1 child_count=25 max_sheets=8 worker_busy=0 "
                            "row=nest:9"),
            std::string::npos);
  EXPECT_NE(log_text().find("event=nesting_preview_task_start wait_ms=1 sources=25 max_preview_sheets=8 vector=0 "
                            "row=nest:9"),
            std::string::npos);
  // The clock moves while the build is still held at the gate, so its end is read 300 ms after its
  // start. The 1 ms it had waited before that makes the total of 301.
  now += 300ms;
  finish_running_build();
  poll();
  EXPECT_NE(log_text().find("event=nesting_preview_task_done worker_ms=300 total_ms=301 requested_sources=25 "
                            "requested_max_preview_sheets=8 result_sheets=1 ok=1 current=1 cancelled=0 row=nest:9"),
            std::string::npos);
}

TEST_F(NestingPreviewTest, ADeferredNestIsScheduledWhenItsMetadataArrivesAndItsTaskGoesThroughTheLauncher) {
  // The build's answer is expected straight after launcher.run, with no release in between, so the
  // gate must be open.
  builds->gated = false;
  service->workspace().set_task_launcher(launcher.launcher());
  service->workspace().set_hardware_threads([] { return 4u; });  // two file-preview tasks at once
  add_nest("nest:9", "Big", 25);
  service->preparation().edit_each([](const qtui::PreparationRow& row) { return row.parent_id == "nest:9"; },
                                   [](qtui::PreparationRow& row) { row.thumbnail_path = "/in/" + row.id + ".png"; });
  service->row_stores().edit_file_meta("nestfile:9:file:0").valid = true;  // known, without a thumbnail yet
  enqueue_file_preview(*service, *find_preparation_row(*service, "nestfile:9:file:4"), false);
  ASSERT_EQ(launcher.tasks.size(), 1u);

  // The rebuild asks for the missing thumbnail and waits for the metadata.
  select("nest:9");
  // File 0 has its metadata and lacks only a thumbnail ("t"); file 4 still waits for its metadata
  // ("m"). The metadata alone holds the nest back, as the steps below show: the nest is scheduled
  // though only task 0 has been run.
  EXPECT_EQ(file_preview_requests(*service),
            (std::map<std::string, std::string>{{"nestfile:9:file:0", "t"}, {"nestfile:9:file:4", "m"}}));
  EXPECT_EQ(service->workspace().nesting().deferred_row_id(), "nest:9");
  // Passing time does not start a deferred nest, unlike a queued one.
  now += 1ms;
  poll();
  EXPECT_FALSE(service->workspace().nesting().has_task());

  launcher.run(0);  // the metadata arrives
  // Applying the completion schedules the nest by itself, with no new selection or rebuild by the
  // test.
  apply_file_preview_completions(*service);
  EXPECT_TRUE(service->workspace().nesting().deferred_row_id().empty());
  ASSERT_TRUE(service->workspace().nesting().waiting().has_value());
  EXPECT_EQ(service->workspace().nesting().waiting()->row_id, "nest:9");
  EXPECT_TRUE(service->workspace().nesting().progress_shown());

  // The build waits in the launcher until it is run; until then the worker is busy.
  const std::size_t started = launcher.tasks.size();
  now += 1ms;
  poll();
  ASSERT_EQ(launcher.tasks.size(), started + 1);
  ASSERT_TRUE(service->workspace().nesting().has_task());
  EXPECT_TRUE(service->workspace().nesting().busy());
  // Polling while the task has not run must neither drop it nor start a second one.
  poll();
  EXPECT_TRUE(builds->requested_rows().empty());
  // The task count taken before the launch is the index of the nest build, whatever file-preview
  // tasks were launched ahead of it.
  launcher.run(started);
  poll();
  EXPECT_EQ(builds->requested_rows(), (std::vector<std::string>{"nest:9"}));
  ASSERT_EQ(service->workspace().sheets().size(), 1u);
  EXPECT_EQ(service->workspace().sheets()[0].title, "nest:9 sheet");
  EXPECT_FALSE(service->workspace().nesting().progress_shown());
}

TEST_F(NestingPreviewTest, ABuildUnderWayShowsTheNestersPassesInItsBusyText) {
  select("nest:1");
  now += 1ms;
  poll();
  // Waits until the hook has been entered; by then it has reported pass 5 of 23, which the busy
  // text below must show.
  ASSERT_EQ(builds->requested_rows(1), (std::vector<std::string>{"nest:1"}));
  const auto busy = build_main_window_snapshot(*service);
  EXPECT_TRUE(busy.nesting_recalculating);
  EXPECT_NE(busy.nesting_recalculating_text.find(" 5/23"), std::string::npos) << busy.nesting_recalculating_text;
  finish_running_build();
  poll();
  EXPECT_FALSE(build_main_window_snapshot(*service).nesting_recalculating);
}

TEST_F(NestingPreviewTest, VectorCopiesGoToTheTaskBoxCopiesAndSingleCopiesBuildAtOnce) {
  builds->gated = false;
  auto copies = preparation_row("file:3", "file", {}, "Logo");
  copies.quantity = 3;
  service->preparation().push(copies);
  // One row of three copies goes through each case; `task` tells whether selecting it queues a
  // background build or shows `sheet` before the selection returns.
  struct Case {
    const char* mode;
    std::string editing;  // the copy edited alone
    bool task;
    std::string sheet;
  };
  for (const auto& c : std::vector<Case>{{"vector", "", true, ""},
                                         {"vector_grouped", "", true, ""},
                                         {"box", "", false, "file:3:sheet:0"},
                                         {"vector", "file:3", false, "file:3:single"}}) {
    service->preparation().edit("file:3")->nest_mode = c.mode;
    // Set before the selection, since the rebuild that the selection sets off depends on it.
    service->runtime_state().selection_extra_id = c.editing;
    select("file:3");
    EXPECT_EQ(service->workspace().nesting().waiting().has_value(), c.task) << c.mode << c.editing;
    if (!c.task) {
      ASSERT_EQ(service->workspace().sheets().size(), 1u) << c.mode;
      // The id "file:3:sheet:0" is the form the hook gives its sheets, so the box copies went
      // through the hook within the call; "file:3:single" is not, so the single copy was drawn
      // another way.
      EXPECT_EQ(service->workspace().sheets()[0].id, c.sheet);
      EXPECT_FALSE(service->workspace().nesting().progress_shown());
    }
    // Drops the waiting request and the sheets, so the next case starts from an empty preview.
    select("");
  }
}

TEST_F(NestingPreviewTest, TheSameRowKeepsItsSheetsUntilTheNewOnesArriveAnotherRowClearsThem) {
  builds->gated = false;
  select("nest:1");
  now += 1ms;
  poll();
  ASSERT_TRUE(service->workspace().nesting().result_within(10s));
  poll();
  ASSERT_EQ(service->workspace().sheets().size(), 1u);
  // Rebuilding the same row queues a new build but leaves the old sheet on screen, so the preview
  // does not go blank in between.
  rebuild_preview_from_selection(*service);
  EXPECT_EQ(service->workspace().sheets().size(), 1u);
  EXPECT_TRUE(service->workspace().nesting().waiting().has_value());
  select("nest:2");
  EXPECT_TRUE(service->workspace().sheets().empty());
}

TEST_F(NestingPreviewTest, ASynchronousPreviewWithoutSheetsSaysItIsUnavailable) {
  builds->gated = false;
  // The hook now answers with a failure and no sheets. Box copies build during the selection
  // itself, so the title is settled without a poll.
  builds->answer_ok = false;
  auto copies = preparation_row("file:3", "file", {}, "Logo");
  copies.quantity = 3;
  copies.nest_mode = "box";
  service->preparation().push(copies);
  select("file:3");
  EXPECT_TRUE(service->workspace().sheets().empty());
  EXPECT_EQ(service->workspace().title(), "Logo preview unavailable");
}

TEST_F(NestingPreviewTest, ARemovedRowsRequestIsDroppedAndTheBusyStateEnds) {
  select("nest:1");
  // Takes out only the row of nest:1, straight from the list, while its request is still waiting.
  // The poll then finds the request due but its row gone.
  service->preparation().erase_at(0);
  now += 1ms;
  poll();
  EXPECT_FALSE(service->workspace().nesting().has_task());
  EXPECT_FALSE(service->workspace().nesting().waiting().has_value());
  EXPECT_FALSE(service->workspace().nesting().progress_shown());
}

// A nest that leaves the list by a road that draws nothing again (the hot
// folder's removal of a vanished source): the next poll stops its build and
// takes it off the preview; the build's late result shows nothing.
TEST_F(NestingPreviewTest, ANestRemovedWithoutARedrawLeavesThePreviewAtTheNextPoll) {
  // While its build runs.
  select("nest:1");
  now += 1ms;
  poll();
  ASSERT_TRUE(service->workspace().nesting().has_task());
  ASSERT_TRUE(remove_preparation_row(*service, "nest:1", "external source removal", false));
  // No poll() is needed here: building the snapshot does the poll's work, and raises the stop flag
  // on the running build.
  const auto during = build_main_window_snapshot(*service);
  EXPECT_FALSE(during.nesting_recalculating);
  EXPECT_TRUE(cancel_raised());
  EXPECT_TRUE(during.preview_sheets.empty());
  EXPECT_TRUE(during.preview_title.empty());
  finish_running_build();
  const auto after = build_main_window_snapshot(*service);
  EXPECT_TRUE(after.preview_sheets.empty());
  EXPECT_FALSE(after.nesting_recalculating);
  const auto lines = ring();
  // The whole ring is searched, as other messages may have followed.
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "built nest:1") == lines.end());

  // After its sheets came.
  select("nest:2");
  now += 1ms;
  poll();
  finish_running_build();
  poll();
  ASSERT_EQ(service->workspace().sheets().size(), 1u);
  ASSERT_TRUE(remove_preparation_row(*service, "nest:2", "external source removal", false));
  const auto gone = build_main_window_snapshot(*service);
  EXPECT_TRUE(gone.preview_sheets.empty());
  EXPECT_TRUE(gone.preview_title.empty());
  EXPECT_TRUE(service->workspace().shown_row_id().empty());
  // One build for each nest: the two removals and the snapshots after them started no further one.
  EXPECT_EQ(builds->requested_rows().size(), 2u);  // nothing built again
}

// The real box build, with no hook.
class RealNestPreviewTest : public RuntimeServiceTest {};

TEST_F(RealNestPreviewTest, ANestOfThreeImagesEndsWithSheetsNamingThem) {
  const auto dir = make_temp_dir("nest_preview_pngs");
  RuntimeUnderTest service;
  auto nest = preparation_row("nest:1", "nest", {}, "Three");
  nest.nest_mode = "box";
  service.preparation().push(nest);
  std::vector<std::string> paths;
  for (const char* name : {"a.png", "b.png", "c.png"}) {
    const std::string path = (dir / name).string();
    PngFixture png;
    png.width = png.height = 8;
    png.data = noise_rgba(8, 8);
    write_png_fixture(path, png);
    auto file = preparation_row(std::string("nestfile:1:") + name, "nest_file", "nest:1", name);
    // The subtitle carries the file's path, which the finished sheets must name again.
    file.subtitle = path;
    service.preparation().push(file);
    paths.push_back(path);
  }
  SteadyTime now = SteadyTime{} + 1h;
  service.hooks().steady_clock_now = [&] { return now; };
  set_preparation_selection(service, {"nest:1"});
  now += 1ms;
  apply_nesting_preview_completion(service);
  ASSERT_TRUE(service.workspace().nesting().has_task());
  // This waits in real time; the service's own clock stands still meanwhile.
  ASSERT_TRUE(service.workspace().nesting().result_within(10s));
  apply_nesting_preview_completion(service);
  EXPECT_FALSE(service.workspace().nesting().progress_shown());
  ASSERT_FALSE(service.workspace().sheets().empty()) << service.workspace().title();
  std::vector<std::string> shown;
  for (const auto& sheet : service.workspace().sheets()) {
    for (const auto& item : sheet.items) shown.push_back(item.image_path);
  }
  // The nester may place the images in whatever order it likes. The paths were made in name order,
  // so sorting the shown ones is enough to check that each image appears exactly once.
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, paths);
  EXPECT_EQ(find_preparation_row(service, "nest:1")->copies_text.substr(0, 7), "3 files");
}

}  // namespace
}  // namespace qor::test
