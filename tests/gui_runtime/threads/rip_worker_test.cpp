/*
 * Runs the RIP worker by calling it directly and checks the completion it returns, the progress
 * and status it shares, the trace lines it logs and the files left on disk. A case builds a
 * request, picks what stands in for the engine (the fixture's scripted runners or its own,
 * installed before the run), and passes the request through the shared handles. The planned output
 * names are worked out from the same request, so a case can compare what the worker reports with
 * what the plan promised. Most of the care goes into jobs that end early: which files stay, which
 * go, and how the completion tells them apart.
 */
#include "gui/runtime/rip_jobs/rip_worker.h"
#include "gui/runtime/settings_in_force.h"

#include "rip_jobs_fixture.h"

#include "core/file_paths.h"
#include "settings/print_modes.h"

#include <algorithm>
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// The handles a worker shares with whoever started it. They are shared pointers so that a runner
// can hold a copy of the cancel flag and set it from inside the job. Progress starts at -1, which
// neither a finished job (100) nor a failed one (0) leaves behind, so an untouched value shows.
// The cases read the status without taking the mutex, but only after the run has returned.
struct Shared {
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<int>> progress = std::make_shared<std::atomic<int>>(-1);
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::string> status = std::make_shared<std::string>("Starting RIP...");

  // Const although the run changes progress and status: only the pointers are copied, not what
  // they point to. The request is taken by value, so a case can still compare its own copy with
  // the completion.
  rt::RuntimeRipJobCompletion run(rt::RuntimeRipJobRequest request) const {
    return rt::run_runtime_rip_worker(std::move(request), cancel, progress, mutex, status);
  }
};

class RipWorkerTest : public RipJobsTest {};

TEST_F(RipWorkerTest, PlannedOutputsFollowTheSheetCount) {
  RuntimeUnderTest service;
  // The extension comes from the settings in force, so the expected names hold for whichever print
  // format they select.
  const std::string ext = print_file_extension(load_job_settings(service.settings().rip_settings()).target());
  struct Case {
    std::size_t sheets;
    std::string output_base;
    std::vector<std::string> planned;
  };
  // One sheet, or none, gives the bare base name; from several sheets on, each name gets a suffix
  // counted from 1, so three sheets of /out/job end in _S1, _S2 and _S3. An empty base plans
  // nothing, even with two sheets.
  const Case cases[] = {
      {1, "/out/job", {"/out/job" + ext}},
      {0, "/out/job", {"/out/job" + ext}},
      {3, "/out/job", {"/out/job_S1" + ext, "/out/job_S2" + ext, "/out/job_S3" + ext}},
      {2, "", {}},
  };
  for (const Case& c : cases) {
    const auto request = sheet_request(service, "nest:1", "T", c.output_base, c.sheets);
    EXPECT_EQ(rt::planned_rip_outputs(request), c.planned) << c.sheets << " " << c.output_base;
  }
  // A single image has no sheets or base name to derive from; its output path is the plan, taken
  // unchanged.
  rt::RuntimeRipJobRequest single;
  single.single_image = true;
  single.output_path = "/out/logo.prt";
  EXPECT_EQ(rt::planned_rip_outputs(single), std::vector<std::string>{"/out/logo.prt"});
}

TEST_F(RipWorkerTest, ASheetJobReportsItsOutputsProgressAndTraceLines) {
  RuntimeUnderTest service;
  auto request = sheet_request(service, "nest:3", "Gang T", base("gang"), 2);
  request.preview_sheets.resize(2);
  request.send_to_printer = true;
  request.rip_settings.output_tcp_auto_send = true;
  request.output_path_changed = true;
  const Shared shared;
  const auto done = shared.run(request);

  const auto planned = rt::planned_rip_outputs(request);
  ASSERT_EQ(planned.size(), 2u);
  EXPECT_TRUE(done.ok);
  EXPECT_FALSE(done.cancelled);
  EXPECT_EQ(done.output_paths, planned);
  // The message names the first file and counts the others, so two outputs read "and 1 more
  // file(s)".
  EXPECT_EQ(done.message, normalize_path_text(planned[0]) + " and 1 more file(s)");
  EXPECT_EQ(done.job_number, request.job_number);
  EXPECT_EQ(done.queue_row_id, request.queue_row_id);
  EXPECT_EQ(done.row_id, "nest:3");
  EXPECT_EQ(done.preview_sheets.size(), 2u);
  EXPECT_TRUE(done.sendable);
  EXPECT_TRUE(done.auto_send);
  EXPECT_TRUE(done.output_path_changed);
  EXPECT_FALSE(done.save_to_folder);
  EXPECT_EQ(done.status_text, "ready");
  EXPECT_EQ(shared.progress->load(), 100);
  EXPECT_EQ(*shared.status, done.message);

  const std::string job = std::to_string(request.job_number);
  const auto start = rip_trace_lines("event=rip_worker_pipeline_start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0], "event=rip_worker_pipeline_start job=" + job + " mode=sheet sheets=2 title=Gang T");
  const auto pipeline = rip_trace_lines("event=rip_worker_pipeline_done");
  ASSERT_EQ(pipeline.size(), 1u);
  // The elapsed time differs from run to run, so the line is checked in two parts: the start up to
  // "ms=" (rfind at position 0 is a prefix test) and the fields after the time.
  EXPECT_EQ(pipeline[0].rfind("event=rip_worker_pipeline_done job=" + job + " mode=sheet ms=", 0), 0u);
  EXPECT_NE(pipeline[0].find(" outputs=2 bytes=6 title=Gang T"), std::string::npos) << pipeline[0];
  const auto worker = rip_trace_lines("event=rip_worker_done");
  ASSERT_EQ(worker.size(), 1u);
  EXPECT_EQ(worker[0].rfind("event=rip_worker_done job=" + job + " ok=1 total_ms=", 0), 0u);
  EXPECT_NE(worker[0].find(" outputs=2 bytes=6 tcp=1 auto_send=1 title=Gang T"), std::string::npos) << worker[0];
  // The runner's progress goes through the throttled relay.
  EXPECT_EQ(rip_trace_lines("event=rip_worker_progress").size(), 1u);
}

TEST_F(RipWorkerTest, ASingleImageRipsItsSourceAndKeepsThePlannedPath) {
  RuntimeUnderTest service;
  // Built by hand instead of through sheet_request: the job number is fixed at 4 and no title is
  // set, which is why the start line below ends in an empty "title=". It still counts one sheet.
  rt::RuntimeRipJobRequest request;
  request.job_number = 4;
  request.single_image = true;
  request.source_paths = {"/art/logo.png"};
  request.output_path = base("logo.prt");
  rt::RipJobRunners runners;
  runners.single = [&](const std::string& source, const std::string& output, auto&&...) {
    script->single_sources.push_back(source);
    write_text(output, "PRT");
    return std::string();  // "nothing to rip" still means the planned file
  };
  rt::install_rip_job_runners(runners);
  const Shared shared;
  const auto done = shared.run(request);
  EXPECT_TRUE(done.ok);
  EXPECT_EQ(script->single_sources, std::vector<std::string>{"/art/logo.png"});
  EXPECT_EQ(done.output_paths, std::vector<std::string>{request.output_path});
  EXPECT_EQ(done.message, normalize_path_text(request.output_path));
  EXPECT_FALSE(done.sendable);
  EXPECT_FALSE(done.auto_send);  // the setting alone does not send
  EXPECT_EQ(rip_trace_lines("event=rip_worker_pipeline_start")[0],
            "event=rip_worker_pipeline_start job=4 mode=single sheets=1 title=");
}

// What a throwing runner left under the planned names without reporting it
// as put in place is not the job's to delete.
TEST_F(RipWorkerTest, FailuresEndTheJobAndLeaveWhatTheRunnerDidNotReport) {
  struct Case {
    const char* name;
    std::string fail_with;
    bool throw_other;
    std::string error;
  };
  // The second row throws something that is not a std::exception, so there is no text to pass on
  // and the worker must supply its own.
  const Case cases[] = {
      {"runtime error", "boom", false, "boom"},
      {"not an exception", "", true, "unknown RIP error"},
  };
  // Each row runs in a lambda called on the spot, so a failed ASSERT leaves that row only and the
  // next one still runs with a new service.
  for (const Case& c : cases) [&] {
    RuntimeUnderTest service;
    // Starts the row with an empty log; otherwise the previous row's done line would be counted
    // too and the check for exactly one would fail.
    std::filesystem::remove(rt::runtime_perf_telemetry_log_path());
    const Shared shared;
    script->fail_with = c.fail_with;
    script->throw_other = c.throw_other;
    const auto request = sheet_request(service, "nest:1", "T", base(c.name), 3);
    const auto done = shared.run(request);

    EXPECT_FALSE(done.ok) << c.name;
    EXPECT_FALSE(done.cancelled) << c.name;
    EXPECT_EQ(done.error, c.error) << c.name;
    EXPECT_TRUE(done.message.empty()) << c.name;
    EXPECT_TRUE(done.output_paths.empty()) << c.name;
    EXPECT_EQ(shared.progress->load(), 0) << c.name;
    EXPECT_EQ(*shared.status, "RIP failed.") << c.name;
    for (const auto& path : rt::planned_rip_outputs(request)) EXPECT_TRUE(fs::exists(path)) << c.name << path;
    const auto lines = rip_trace_lines("event=rip_worker_done");
    ASSERT_EQ(lines.size(), 1u) << c.name;
    // A job that did not succeed logs a cancelled field between ok and the time; the line of a
    // successful job goes straight from ok=1 to total_ms.
    EXPECT_NE(lines[0].find(" ok=0 cancelled=0 total_ms="), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(" error=" + c.error), std::string::npos) << lines[0];
  }();
}

// A sheet job that fails or is cancelled while it writes keeps the sheets it
// finished in place of the earlier job's set (the folder never mixes the
// two), with their numbers and previews, and says which sheets were written,
// whether it rips to a folder or for the printer; a single image that fails
// leaves the earlier file as it was.
TEST_F(RipWorkerTest, AFailedOrCancelledJobKeepsTheSheetsItFinishedInPlaceOfTheEarlierSet) {
  struct Case {
    const char* name;
    bool single;
    bool cancel;
    bool to_printer;
  };
  const Case cases[] = {
      {"sheet failure", false, false, false}, {"sheet cancel", false, true, false},
      {"single failure", true, false, false}, {"single cancel", true, true, false},
      {"printer failure", false, false, true}, {"printer cancel", false, true, true},
  };
  for (const Case& c : cases) [&] {
    RuntimeUnderTest service;
    const Shared shared;
    auto request = sheet_request(service, "nest:1", "T", base(c.name), 3);
    request.send_to_printer = c.to_printer;
    request.preview_sheets.resize(3);
    // The ids tell the previews apart, so the check at the end can see that the one kept belongs
    // to the sheet that was written.
    for (std::size_t i = 0; i < 3; ++i) request.preview_sheets[i].id = "sheet " + std::to_string(i + 1);
    if (c.single) {
      request.single_image = true;
      request.source_paths = {base("missing.png")};
      // Borrows the name a one-sheet job would plan, which has no sheet suffix. The source above
      // is never created, so the real single-image job fails on it.
      request.output_path = rt::planned_rip_outputs(sheet_request(service, "nest:1", "T", base(c.name), 1)).front();
    }
    // Must come after the single-image fields are set, since they decide whether the plan has one
    // name or three.
    const auto planned = rt::planned_rip_outputs(request);
    // The earlier job's set, put in place by a job that completed.
    if (c.single) {
      write_text(planned.front(), "earlier sheet 0");
    } else {
      // The sheets rip side by side: each is named by its place in the plan.
      run_sheet_rip_job_with(request.sheets, request.output_base_path, {}, {}, {}, request.job_settings,
                             [&planned](StreamRip&, const NestingSheet&, const std::string& path,
                                        const StreamRipOptions&, const RipSettings&) {
                               // The index in the plan counts from 0, so the file ending in _S2
                               // gets "earlier sheet 1".
                               const auto at = std::find(planned.begin(), planned.end(), path) - planned.begin();
                               write_text(path, "earlier sheet " + std::to_string(at));
                               return StreamRipOutcome::written;
                             });
    }

    // Sheets after the first fail (or see the operator's cancel) once the
    // first is written.
    auto cancel = shared.cancel;
    // Ends a sheet the way the row asks. For a cancel the flag is set before the throw, as it
    // would be after the operator's request. Captures are by value because the installed runners
    // keep this lambda; the copied pointer still reaches the worker's own flag.
    auto end_sheet = [cancel, c] {
      if (!c.cancel) throw std::runtime_error("StreamRip: sheet failed");
      cancel->store(true);
      throw RipCancelledError("RIP cancelled");
    };
    rt::RipJobRunners runners;
    // Only the ripping of a sheet is replaced. The real sheet job still runs around it, so putting
    // files in place and reporting them is what is tested.
    runners.sheet = [end_sheet](const std::vector<NestingSheet>& sheets, const std::string& output_base,
                                const RipSettings& settings, const IccSettings& icc, const RipJobCallbacks& callbacks,
                                const std::optional<JobSettings>& job) {
      return run_sheet_rip_job_with(sheets, output_base, settings, icc, callbacks, job,
                                    [end_sheet](StreamRip&, const NestingSheet& sheet, const std::string& path,
                                                const StreamRipOptions&, const RipSettings&) {
                                      // Sheet numbers count from 0 here: sheet 0 writes its file,
                                      // while 1 and 2 throw before writing anything.
                                      if (sheet.sheet_number > 0) end_sheet();
                                      write_text(path, "new");
                                      return StreamRipOutcome::written;
                                    });
    };
    runners.single = [end_sheet, c](auto&&... args) {
      if (c.cancel) end_sheet();
      return run_single_image_rip_job(args...);  // the source is missing
    };
    rt::install_rip_job_runners(runners);
    const auto done = shared.run(request);
    // Put back before the checks, so an ASSERT that leaves the row early cannot leave this row's
    // runners installed.
    install_scripted_runners(script);

    EXPECT_FALSE(done.ok) << c.name;
    EXPECT_EQ(done.cancelled, c.cancel) << c.name;
    // Kept sheets are not reported as outputs of a finished job; they appear only in the separate
    // kept lists checked below.
    EXPECT_TRUE(done.output_paths.empty()) << c.name;
    std::set<std::string> expected;
    if (c.single) {
      EXPECT_EQ(read_text(planned.front()), "earlier sheet 0") << c.name;
      expected = {fs::path(planned.front()).filename().string()};
      EXPECT_TRUE(done.kept_output_paths.empty()) << c.name;
      EXPECT_EQ(done.sheets_account, "") << c.name;
    } else {
      EXPECT_EQ(read_text(planned[0]), "new") << c.name;
      // Sheets 2 and 3 of the earlier set are gone although the new job never wrote them: one
      // finished sheet is enough to replace the whole set.
      EXPECT_FALSE(fs::exists(planned[1])) << c.name;
      EXPECT_FALSE(fs::exists(planned[2])) << c.name;
      expected = {fs::path(planned[0]).filename().string()};
      EXPECT_EQ(done.kept_output_paths, std::vector<std::string>{planned[0]}) << c.name;
      EXPECT_EQ(done.sheets_account, "sheets written: 1 of 3; not written: 2, 3") << c.name;
      EXPECT_EQ(done.kept_sheet_numbers, std::vector<std::uint32_t>{1}) << c.name;
      ASSERT_EQ(done.preview_sheets.size(), 1u) << c.name;
      EXPECT_EQ(done.preview_sheets[0].id, "sheet 1") << c.name;
    }
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(fs::path(planned.front()).parent_path())) {
      const std::string name = entry.path().filename().string();
      // All rows share one folder, so only names starting with this row's name count, and lock
      // files are passed over. Any other leftover with that name would break the comparison.
      if (name.rfind(c.name, 0) == 0 && entry.path().extension() != ".qor_lock") files.insert(name);
    }
    EXPECT_EQ(files, expected) << c.name << ": no temporary file is left beside the set";
  }();
}

// An empty base plans no names, so the worker can learn of the file only from the runner's report.
// This is the counterpart of the failure case above, where unreported files stay.
TEST_F(RipWorkerTest, WithoutAPlannedListTheRunnersOutputsAreDeleted) {
  RuntimeUnderTest service;
  const std::string stray = base("stray.prt");
  rt::RipJobRunners runners;
  runners.sheet = [stray](const std::vector<NestingSheet>&, const std::string&, const RipSettings&,
                          const IccSettings&, const RipJobCallbacks& callbacks,
                          const std::optional<JobSettings>&) -> std::vector<std::string> {
    write_text(stray, "PRT");
    // The report has to come before the throw.
    callbacks.written(0, stray);
    throw RipCancelledError("RIP cancelled");
  };
  rt::install_rip_job_runners(runners);
  const Shared shared;
  const auto done = shared.run(sheet_request(service, "nest:1", "T", "", 2));
  // The shared cancel flag is never set here; the type of the exception alone makes the job count
  // as cancelled.
  EXPECT_TRUE(done.cancelled);
  EXPECT_FALSE(fs::exists(stray));
}

}  // namespace
}  // namespace qor::test
