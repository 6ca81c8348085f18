/*
 * Exercises the helpers around a RIP run: guard verdicts turned into text, worker progress,
 * bookkeeping of TCP sends, planning of output paths, resolving layout placements to their rows'
 * files, and pruning of the import cache. Helpers that write trace lines are checked by reading
 * the telemetry log back, while path planning and pruning are checked through the messages in the
 * runtime state. The layout tests share one order: push the row, store its preview metadata, then
 * resolve the sheets, because a placement is matched to its row by id and takes its path, page and
 * crop from that metadata.
 */
#include "gui/runtime/rip_jobs/rip_output_preparation.h"
#include "gui/runtime/runtime_state.h"
#include "gui/runtime/workspace/preparation_list.h"
#include "gui/runtime/workspace/previews/workspace_previews.h"
#include "gui/runtime/workspace/row_stores.h"

#include "runtime_service_fixture.h"

#include "gui/runtime/hotfolder/hotfolder_callbacks.h"
#include "gui/runtime/rip_jobs/rip_job_operations.h"
#include "gui/runtime/runtime_telemetry.h"
#include "imaging/import/managed_import_cache.h"
#include "imaging/png/png_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace qor::gui::runtime {
namespace {

namespace fs = std::filesystem;

// Scans the whole log and returns each match from "event=" onward, so callers can compare a line
// from its start whatever precedes it. It clears nothing, so counts include earlier lines of the
// same event, and the event is matched as a prefix: a longer name beginning the same way would
// match too. A log that can't be opened gives an empty result.
std::vector<std::string> trace_lines_with(const std::string& event) {
  std::ifstream in(runtime_perf_telemetry_log_path());
  std::vector<std::string> found;
  std::string line;
  while (std::getline(in, line)) {
    const auto at = line.find("source=runtime " + event);
    if (at != std::string::npos) found.push_back(line.substr(at + std::string("source=runtime ").size()));
  }
  return found;
}

// Verdicts 2 and 3 have their own text and key; 1 and the unlisted values 7 and -1 share the
// "entry missing" pair. The detail follows after a colon only when it isn't empty, so no message
// ends in a dangling ": ".
TEST(RipSourceGuardTest, VerdictsBecomeMessageAndKey) {
  struct Case {
    std::int32_t verdict;
    std::string detail;
    std::string message;
    std::string key;
  };
  const Case cases[] = {
      {2, "Logo A (Source path no longer exists.)", "RIP source disappeared: Logo A (Source path no longer exists.)",
       "product_gui_runtime.rip_source_guard_missing"},
      {3, "", "RIP source was replaced or updated", "product_gui_runtime.rip_source_guard_drifted"},
      {1, "row-7", "RIP source entry is missing: row-7", "product_gui_runtime.rip_source_guard_entry_missing"},
      {7, "", "RIP source entry is missing", "product_gui_runtime.rip_source_guard_entry_missing"},
      {-1, "", "RIP source entry is missing", "product_gui_runtime.rip_source_guard_entry_missing"},
  };
  for (const Case& c : cases) {
    // Both strings start with a marker, which shows that the callback overwrites them even when
    // there is no detail. The callback writes to these variables, so they have to outlive it.
    std::string message = "stale";
    std::string key = "stale";
    EXPECT_FALSE(describe_rip_source_guard_failure(message, key)(c.verdict, c.detail));
    EXPECT_EQ(message, c.message) << c.verdict;
    EXPECT_EQ(key, c.key) << c.verdict;
  }
}

// The flag alone decides between the two answers here: the same snapshot, whose path does not
// exist, gets status 0 when validation is deferred and 1 when it is declined.
TEST(RipSourceGuardTest, RestoreValidatorDefersOrDeclines) {
  SourceIdentitySnapshot snapshot;
  snapshot.normalized_path = "/nowhere/at/all.png";
  const SourceValidityResult deferred = make_hotfolder_restore_source_validator(true)(snapshot);
  EXPECT_EQ(deferred.status, 0);
  EXPECT_EQ(deferred.message, "startup root unavailable; source revalidation deferred");
  const SourceValidityResult declined = make_hotfolder_restore_source_validator(false)(snapshot);
  EXPECT_EQ(declined.status, 1);
  EXPECT_EQ(declined.message, "not source-backed");
}

class RipOutputPreparationTest : public test::RuntimeServiceTest {
 protected:
  // The counter starts at -1, a value no test expects, so an update that never happened can't pass
  // for a stored 0. The parts are shared pointers: a copy of the struct reports into the same
  // counter and text.
  RipWorkerProgressShared shared() {
    return RipWorkerProgressShared{std::make_shared<std::atomic<int>>(-1), std::make_shared<std::mutex>(),
                                   std::make_shared<std::string>()};
  }
};

TEST_F(RipOutputPreparationTest, ProgressIsClampedAndStored) {
  struct Case {
    float percent;
    int stored;
  };
  const RipWorkerProgressShared s = shared();
  // Each expected 0 follows a non-zero value, so a skipped write would show. 42.5 rounds up to 43
  // and 100.4 down to 100. Infinity gives 0 like NaN, not 100, so non-finite input must be handled
  // apart from the clamp.
  for (const Case& c : {Case{120.0f, 100}, Case{std::nanf(""), 0}, Case{42.5f, 43}, Case{-3.0f, 0},
                        Case{100.4f, 100}, Case{std::numeric_limits<float>::infinity(), 0}}) {
    report_rip_worker_progress(s, c.percent, "Writing");
    EXPECT_EQ(s.percent->load(), c.stored) << c.percent;
  }
  EXPECT_EQ(*s.status, "Writing");
  // Either part may be absent.
  report_rip_worker_progress(RipWorkerProgressShared{s.percent, nullptr, nullptr}, 7.0f, "x");
  EXPECT_EQ(s.percent->load(), 7);
  // Without a counter the text is still updated, so a caller may report either half alone.
  report_rip_worker_progress(RipWorkerProgressShared{nullptr, s.status_mutex, s.status}, 9.0f, "text only");
  EXPECT_EQ(*s.status, "text only");
}

// Only the trace is throttled. The first three reports lie close together and leave one line, and
// an empty operation text is replaced by "Ripping..." both in the shared status and in the trace.
TEST_F(RipOutputPreparationTest, ProgressTraceIsThrottled) {
  const RipWorkerProgressShared s = shared();
  const auto callback = make_rip_worker_progress_callback(s, 41, std::chrono::steady_clock::now());
  for (float pct : {3.0f, 7.0f, 9.0f}) callback(ProgressInfo{0, 0, pct, ""});
  EXPECT_EQ(*s.status, "Ripping...");
  auto lines = trace_lines_with("event=rip_worker_progress");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("event=rip_worker_progress job=41 elapsed_ms=", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" pct=3 op=Ripping..."), std::string::npos) << lines[0];

  // Of these seven calls five are traced. The exact repeat at 40 is dropped, while "sheet 3" at
  // the same percentage is kept because the text of a writing stage changed.
  callback(ProgressInfo{0, 0, 40.0f, "Writing sheet 2"});
  callback(ProgressInfo{0, 0, 40.0f, "Writing sheet 2"});
  callback(ProgressInfo{0, 0, 40.0f, "Writing sheet 3"});
  callback(ProgressInfo{0, 0, 41.0f, "Composing"});  // same bucket, not a late stage
  // Near the end the throttle loosens: 91 and 92 are both traced with the same text, and so is the
  // change to "Done" at an unchanged 92, whereas the step from 40 to 41 was not.
  callback(ProgressInfo{0, 0, 91.0f, "Composing"});
  callback(ProgressInfo{0, 0, 92.0f, "Composing"});
  callback(ProgressInfo{0, 0, 92.0f, "Done"});
  lines = trace_lines_with("event=rip_worker_progress");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_NE(lines[1].find(" pct=40 op=Writing sheet 2"), std::string::npos);
  EXPECT_NE(lines[2].find(" pct=40 op=Writing sheet 3"), std::string::npos);
  EXPECT_NE(lines[3].find(" pct=91 op=Composing"), std::string::npos);
  EXPECT_NE(lines[4].find(" pct=92 op=Composing"), std::string::npos);
  EXPECT_NE(lines[5].find(" pct=92 op=Done"), std::string::npos);
  EXPECT_EQ(s.percent->load(), 92);
}

// A file counts as cancelled when the item's own id is cancelled or when one of the output ids
// listed for that file index is. A null cancel state means nothing is cancelled.
TEST(TcpSendPiecesTest, CancelCheckByItemOrFileIds) {
  TcpOutputSendItem item;
  item.id = "ripout:group";
  item.files = {"a.prt", "b.prt", "c.prt"};
  item.file_output_ids = {{}, {"ripout:child2"}};  // the third file has no list
  auto cancel = std::make_shared<RuntimeTcpOutputSendCancelState>();
  EXPECT_FALSE(tcp_output_send_cancelled(nullptr, item, 0));
  EXPECT_FALSE(tcp_output_send_cancelled(cancel, item, 0));

  cancel->cancelled_ids = {"ripout:child2"};
  EXPECT_FALSE(tcp_output_send_cancelled(cancel, item, 0));  // an empty list: only the item's own id
  EXPECT_TRUE(tcp_output_send_cancelled(cancel, item, 1));
  // Index 2 lies past the end of the two id lists, so the lookup must check the range and fall
  // back to the item's id.
  EXPECT_FALSE(tcp_output_send_cancelled(cancel, item, 2));

  cancel->cancelled_ids = {"ripout:group"};
  // Index 3 is past the files as well. The item's own id cancels every index, whether or not a
  // file or a list exists for it.
  for (std::size_t file = 0; file < 4; ++file) EXPECT_TRUE(tcp_output_send_cancelled(cancel, item, file)) << file;
}

// Flags are honoured only if there are as many as files: three flags for a, b, c keep a and c. One
// flag for two files can't be matched up, so both d and e are taken as sent, although that flag is
// false. Results are appended to both lists, so one pair of lists can collect several items.
TEST(TcpSendPiecesTest, SentFilesFollowTheFlagsOnlyWhenOnePerFile) {
  std::vector<TcpOutputSendItemResult> items;
  std::vector<std::string> files;
  TcpOutputSendItemResult flagged;
  flagged.item.files = {"a", "b", "c"};
  flagged.file_sent = {true, false, true};
  collect_sent_output_files(items, files, flagged);
  EXPECT_EQ(files, (std::vector<std::string>{"a", "c"}));

  TcpOutputSendItemResult short_flags;
  short_flags.item.files = {"d", "e"};
  short_flags.file_sent = {false};
  collect_sent_output_files(items, files, short_flags);
  EXPECT_EQ(files, (std::vector<std::string>{"a", "c", "d", "e"}));
  EXPECT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].item.files, short_flags.item.files);
}

TEST_F(RipOutputPreparationTest, SocketTraceLine) {
  TcpOutputDiagnostic d;
  d.stage = "write";
  d.bytes = 10;
  d.socket_bytes = 9;
  d.total = 20;
  d.size_before = 20;
  d.size_after = 20;
  d.chunks = 2;
  d.writes = 3;
  d.socket_error = 104;
  // Item and file are passed as zero-based indexes and traced from one: 0 of 2 becomes "item=1
  // items=2" and 1 of 3 becomes "file=2 files=3". Of the path only the file name is traced.
  const auto sink = make_tcp_output_socket_trace_sink(0, 2, 1, 3, "/tmp/out/sheet_S2.prt");
  sink(d);
  // With a write time and a detail set, the line gains a tail after the unchanged fields. The tail
  // prints both times, so the unset one appears as 0.
  d.write_after = 1700000000;
  d.detail = "reset by peer";
  sink(d);
  const auto lines = trace_lines_with("event=tcp_output_send_socket");
  ASSERT_EQ(lines.size(), 2u);
  const std::string fields =
      "event=tcp_output_send_socket item=1 items=2 file=2 files=3 stage=write bytes=10 socket_bytes=9 total=20 "
      "size_before=20 size_after=20 chunks=2 writes=3 socket_error=104 name=sheet_S2.prt";
  EXPECT_EQ(lines[0], fields);
  EXPECT_EQ(lines[1], fields + " write_before=0 write_after=1700000000 detail=reset by peer");
}

// Builds a sheet job, which is planned by its base path and sheet count. Single-image jobs use the
// full output path instead.
RuntimeRipJobRequest sheet_job(const fs::path& base, std::size_t sheets) {
  RuntimeRipJobRequest job;
  job.output_base_path = base.string();
  job.sheets.resize(sheets);
  return job;
}

TEST_F(RipOutputPreparationTest, OutputPathPlanning) {
  qor::test::RuntimeUnderTest service;
  const fs::path out = test::make_temp_dir("rip_out");
  std::string error;

  // Jobs that go to the printer are exempt from the clash check: two with the same base both keep
  // it and are not marked as changed.
  std::vector<RuntimeRipJobRequest> printer(2, sheet_job(out / "same", 1));
  for (auto& job : printer) job.send_to_printer = true;
  EXPECT_TRUE(plan_rip_output_paths(service.runtime_state(), printer, error));
  EXPECT_EQ(printer[1].output_base_path, (out / "same").string());
  EXPECT_FALSE(printer[1].output_path_changed);

  // No sheets plan as one, so both write gang.prt.
  std::vector<RuntimeRipJobRequest> jobs{sheet_job(out / "gang", 0), sheet_job(out / "gang", 1)};
  RuntimeRipJobRequest single;
  single.single_image = true;
  single.output_path = (out / "logo.prt").string();
  jobs.push_back(single);
  EXPECT_TRUE(plan_rip_output_paths(service.runtime_state(), jobs, error));
  EXPECT_EQ(error, "");
  EXPECT_EQ(jobs[0].output_base_path, (out / "gang").string());
  EXPECT_FALSE(jobs[0].output_path_changed);
  // The earlier job keeps its base and the later one gives way. Nothing has been written to the
  // folder, so the clash is found among the planned names themselves, not from files on disk.
  EXPECT_NE(jobs[1].output_base_path, jobs[0].output_base_path);
  EXPECT_TRUE(jobs[1].output_path_changed);
  EXPECT_EQ(jobs[2].output_path, single.output_path);
  EXPECT_FALSE(jobs[2].output_path_changed);
  const auto messages = service.runtime_state().messages();
  // The number in the message counts moved jobs, one of three here. Exactly one such message also
  // shows that the printer plan above reported none.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "[INFO] Output path deconflict applied to 1 RIP job(s)."),
            1);
}

TEST_F(RipOutputPreparationTest, OutputPathPlanningStopsAtTheFirstJobWithoutPath) {
  qor::test::RuntimeUnderTest service;
  const fs::path out = test::make_temp_dir("rip_out");
  std::string error;
  // The second job clashes with the first and would be renamed, but the third has no path and
  // fails the plan. New paths may therefore be stored only once every job has been planned, or a
  // refused batch would be left half renamed.
  std::vector<RuntimeRipJobRequest> jobs{sheet_job(out / "a", 1), sheet_job(out / "a", 1), sheet_job("", 1)};
  EXPECT_FALSE(plan_rip_output_paths(service.runtime_state(), jobs, error));
  EXPECT_EQ(error, "Internal error: sheet RIP job has empty output base path.");
  EXPECT_EQ(jobs[1].output_base_path, (out / "a").string());  // nothing was written back
  EXPECT_FALSE(jobs[1].output_path_changed);

  RuntimeRipJobRequest single;
  single.single_image = true;
  std::vector<RuntimeRipJobRequest> singles{single};
  EXPECT_FALSE(plan_rip_output_paths(service.runtime_state(), singles, error));
  EXPECT_EQ(error, "Internal error: single-file RIP job has empty output path.");
}

TEST_F(RipOutputPreparationTest, LayoutSourcesFromTheRowsRipSource) {
  qor::test::RuntimeUnderTest service;
  for (const char* id : {"file:1", "file:2", "file:3"}) {
    qtui::PreparationRow row;
    row.id = id;
    row.kind = "file";
    service.preparation().push(row);
  }
  RuntimeFilePreviewMeta valid;
  valid.valid = true;
  valid.path = "/src/1.png";
  valid.page = 2;
  // An unknown count of 0 must arrive in the placement as 1.
  valid.page_count = 0;
  valid.active_crop = {1, 2, 3, 4};
  service.row_stores().edit_file_meta("file:1") = valid;
  service.row_stores().edit_file_meta("file:2") = RuntimeFilePreviewMeta{};  // not valid: left alone

  // The three placements cover a row with valid metadata, a row whose metadata isn't valid and an
  // id with no row. Only the first is rewritten; the other two keep their path and page and don't
  // fail the call.
  std::vector<NestingSheet> sheets(1);
  NestingPlacement by_source;
  // This id matches no row, so the row can be found only through the source id.
  by_source.id = "item-9";
  by_source.source_id = "file:1";  // the second identity wins
  by_source.source_path = "/old.png";
  NestingPlacement invalid_meta;
  invalid_meta.id = "file:2";
  invalid_meta.source_path = "/kept.png";
  invalid_meta.page_index = 5;
  NestingPlacement no_row;
  no_row.id = "gone";
  no_row.source_path = "/also_kept.png";
  no_row.page_index = 6;
  sheets[0].placements = {by_source, invalid_meta, no_row};

  std::string error;
  ASSERT_TRUE(resolve_rip_layout_source(service, sheets, error)) << error;
  const NestingPlacement& p = sheets[0].placements[0];
  EXPECT_EQ(p.source_path, "/src/1.png");
  EXPECT_EQ(p.page_index, 2);
  EXPECT_EQ(p.page_count, 1);
  EXPECT_EQ(p.crop.width, 3u);
  // Only the row with valid metadata was resolved.
  EXPECT_EQ(sheets[0].placements[1].source_path, "/kept.png");
  EXPECT_EQ(sheets[0].placements[1].page_index, 5);
  EXPECT_EQ(sheets[0].placements[2].source_path, "/also_kept.png");
  EXPECT_EQ(sheets[0].placements[2].page_index, 6);

  // The row's own refusals stop the layout with their text.
  service.row_stores().edit_file_meta("file:1").path.clear();
  // The metadata is still marked valid but has lost its path. That is an error, unlike invalid
  // metadata, which is passed over.
  EXPECT_FALSE(resolve_rip_layout_source(service, sheets, error));
  EXPECT_EQ(error, "Selected RIP item has no source path.");
  // Puts the path back first, so the next refusal can come only from the upscale that has begun.
  service.row_stores().edit_file_meta("file:1") = valid;
  service.workspace().ai_upscales().begin("file:1", "");
  EXPECT_FALSE(resolve_rip_layout_source(service, sheets, error));
  EXPECT_EQ(error, "RIP is waiting for AI upscale to finish.");
}

// A crop set in the layout wins over the row's auto-crop, which is used only when the layout has
// none. Either one is measured in pixels of the plain file and has to be scaled when the upscaled
// file is printed, or it would cut out the wrong area.
TEST_F(RipOutputPreparationTest, TheLayoutsCropIsKeptOnTheRowsRipSource) {
  const fs::path folder = test::make_temp_dir("layout_crop");
  const auto png = [&](const char* name, std::uint32_t side) {
    const std::string path = (folder / name).string();
    std::string error;
    // Four bytes per pixel, so side 20 needs 1600 bytes. Widening the first factor keeps the
    // product from being computed in 32 bits.
    EXPECT_TRUE(write_png_file(path, side, side, 300.0f, std::vector<std::uint8_t>(std::size_t{side} * side * 4, 9),
                               &error))
        << error;
    return path;
  };
  const std::string plain = png("plain.png", 20);
  const std::string upscaled = png("upscaled.png", 40);
  struct Case {
    const char* name;
    CropRect layout;       // the placement's crop as the nest placed it
    PixelRect active;      // the row's auto-crop
    bool ai;               // the row prints its upscaled file
    CropRect printed;
  };
  // The plain file is 20 pixels wide and the upscaled one 40, a factor of 2. So {2, 4, 10, 8}
  // becomes {4, 8, 20, 16}, offsets as well as size, and {1, 2, 3, 4} becomes {2, 4, 6, 8}. On the
  // plain file the numbers pass through unchanged.
  const Case cases[] = {
      {"content crop of a plain file", {2, 4, 10, 8}, {0, 0, 0, 0}, false, {2, 4, 10, 8}},
      {"no crop in the layout", {0, 0, 0, 0}, {1, 2, 3, 4}, false, {1, 2, 3, 4}},
      {"content crop on the upscaled file", {2, 4, 10, 8}, {0, 0, 0, 0}, true, {4, 8, 20, 16}},
      {"auto-crop on the upscaled file", {0, 0, 0, 0}, {1, 2, 3, 4}, true, {2, 4, 6, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each case keeps an upscale shown in one case from reaching the next, since
    // all of them use the same row id.
    qor::test::RuntimeUnderTest service;
    qtui::PreparationRow row;
    row.id = "file:1";
    row.kind = "file";
    service.preparation().push(row);
    RuntimeFilePreviewMeta& meta = service.row_stores().edit_file_meta("file:1");
    meta.valid = true;
    meta.path = plain;
    meta.width_px = meta.height_px = 20;
    meta.active_crop = c.active;
    if (c.ai) {
      test::show_ai_upscaled(service.workspace(), "file:1", upscaled);
    }
    std::vector<NestingSheet> sheets(1);
    sheets[0].placements.resize(1);
    sheets[0].placements[0].id = "file:1";
    sheets[0].placements[0].crop = c.layout;
    std::string error;
    ASSERT_TRUE(resolve_rip_layout_source(service, sheets, error)) << error;
    const NestingPlacement& p = sheets[0].placements[0];
    EXPECT_EQ(p.source_path, c.ai ? upscaled : plain);
    // Unpacked into vectors, so that a mismatch prints all four numbers of both crops.
    EXPECT_EQ(std::vector<std::uint32_t>({p.crop.x, p.crop.y, p.crop.width, p.crop.height}),
              std::vector<std::uint32_t>({c.printed.x, c.printed.y, c.printed.width, c.printed.height}));
  }
}

// Here the path was never set rather than cleared later. Marking the metadata valid is what makes
// the row count as resolvable and so brings out the error.
TEST_F(RipOutputPreparationTest, LayoutSourceFailsForARowWithoutASourcePath) {
  qor::test::RuntimeUnderTest service;
  qtui::PreparationRow row;
  row.id = "file:1";
  row.kind = "file";
  service.preparation().push(row);
  service.row_stores().edit_file_meta("file:1").valid = true;
  std::vector<NestingSheet> sheets(1);
  sheets[0].placements.resize(1);
  sheets[0].placements[0].id = "file:1";
  std::string error;
  EXPECT_FALSE(resolve_rip_layout_source(service, sheets, error));
  EXPECT_EQ(error, "Selected RIP item has no source path.");
}

TEST_F(RipOutputPreparationTest, ArchivePruneReportsOnlyRemovals) {
  qor::test::RuntimeUnderTest service;
  const fs::path root(managed_import_cache_root());
  // With an empty root the folders below would be relative paths and end up in the working
  // directory, so the test stops here instead.
  ASSERT_FALSE(root.empty());
  fs::create_directories(root / "zip_abandoned");  // no marker: an extraction that never finished
  fs::create_directories(root / "zip_fresh_tmp");
  fs::create_directories(root / "zip_old_tmp");
  // Backdates the folder by an hour, far past the 60 second limit that spares a temporary folder
  // possibly still in use.
  fs::last_write_time(root / "zip_old_tmp", fs::file_time_type::clock::now() - std::chrono::hours(1));

  const auto hook = make_report_archive_completed_prune(service.runtime_state(), {});
  // The list passed is empty, yet two folders go: the prune looks through the cache root itself.
  // The text given here only appears in brackets in the message.
  hook({}, "removed rows");
  EXPECT_FALSE(fs::exists(root / "zip_abandoned"));
  EXPECT_FALSE(fs::exists(root / "zip_old_tmp"));
  EXPECT_TRUE(fs::exists(root / "zip_fresh_tmp"));  // younger than 60 s
  auto messages = service.runtime_state().messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "[INFO] Managed imports prune (removed rows): 1 archive dir(s), 1 tmp dir(s).");

  // Only the fresh temporary folder is left, and it is still too young to remove. A prune that
  // removes nothing must stay silent, so the message count may not grow.
  const std::size_t before = messages.size();
  hook({}, "again");
  EXPECT_EQ(service.runtime_state().messages().size(), before);
}

}  // namespace
}  // namespace qor::gui::runtime
