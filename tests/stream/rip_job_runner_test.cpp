/*
 * Drives the sheet job runner with a small function in place of the real rip, so that naming,
 * option mapping, progress, logging, locking and failure handling can be checked quickly. The
 * function picks its behaviour from the id of a sheet's first placement: it throws, writes nothing
 * or writes a short text file. The runner's effects are then read from its return value, its
 * callbacks, the thrown exception and the files in a temporary folder. Many tests fix the parallel
 * mode through scoped environment settings, because sequential and parallel jobs differ in what
 * they still do after a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include "core/logger.h"
#include "imaging/png/png_io.h"
#include "rip/stream/rip_job_runner.h"
#include "stream/print_file_folder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, so callers that expect a non-empty result
// also check that the file exists.
std::string read_file(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using test::ScopedEnv;

NestingSheet sheet_with(const std::string& id) { return test::named_square_sheet(id); }

// Writes a file from the sheet's content; sheets named "fail" throw, "empty" write nothing.
StreamRipOutcome stand_in_rip(StreamRip& rip, const NestingSheet& sheet, const std::string& path,
                              const StreamRipOptions& options, const RipSettings&) {
  const std::string& id = sheet.placements.front().id;
  // The special ids are tested before anything is reported or opened, so a failing or empty sheet
  // leaves neither a progress message nor a file.
  if (id == "fail") throw std::runtime_error("StreamRip: sheet failed");
  if (id == "empty") return StreamRipOutcome::nothing_to_rip;
  if (rip.cancel_requested()) throw RipCancelledError("RIP cancelled");
  // One report for each sheet that gets this far; the progress test counts on that number.
  rip.report(ProgressInfo{1, 2, 50.0f, "half"});
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete before the sheet is reported as written.
  std::ofstream(path, std::ios::binary) << "sheet " << id << " dpi " << options.src_dpi;
  return StreamRipOutcome::written;
}

TEST(RipJobRunner, OutputPaths) {
  JobSettings hoson;
  JobSettings byhx;
  byhx.device_board = DeviceBoard::BYHX;
  // One sheet gets no "_S1" suffix, and the upper-case ".PRT" is recognised and replaced by the
  // lower-case extension.
  EXPECT_EQ(make_sheet_output_paths("/out/job.PRT", 1, hoson), (std::vector<std::string>{"/out/job.prt"}));
  EXPECT_EQ(make_sheet_output_paths("/out/job.PRT", 3, hoson),
            (std::vector<std::string>{"/out/job_S1.prt", "/out/job_S2.prt", "/out/job_S3.prt"}));
  // The board decides the extension: the ".prt" given by the caller is taken off and ".prn" put on
  // after the sheet suffix.
  EXPECT_EQ(make_sheet_output_paths("/out/job.prt", 2, byhx),
            (std::vector<std::string>{"/out/job_S1.prn", "/out/job_S2.prn"}));
  // An extension that is not a print file's stays part of the stem, so ".tiff" is kept and ".prt"
  // is added behind the suffix.
  EXPECT_EQ(make_sheet_output_paths("/out/job.tiff", 2, hoson)[0], "/out/job.tiff_S1.prt");
}

TEST(RipJobRunner, OptionsFromJob) {
  JobSettings job;
  job.white_choke_algorithm = WhiteChokeAlgorithm::adaptive;
  // Out of range on purpose: 40 dots must come out as 16.
  job.white_choke_adaptive_min_width_dots = 40;
  // NaN fails ordinary comparisons, so limiting alone would not catch it; the expected result is
  // the fallback 85. A real number that is too high is limited instead, as 140 becoming 100 shows
  // below.
  job.white_choke_adaptive_lightness_threshold = NAN;
  const StreamRipOptions o = make_stream_rip_options(job);
  EXPECT_TRUE(o.adaptive_choke);
  EXPECT_EQ(o.choke_min_width_dots, 16);
  EXPECT_EQ(o.choke_lightness_threshold, 85.0f);
  EXPECT_EQ(o.explicit_x_dpi, job.print_mode.x_dpi);
  EXPECT_EQ(o.explicit_y_dpi, job.print_mode.y_dpi);
  EXPECT_EQ(o.src_dpi, 300u);
  job.white_choke_adaptive_lightness_threshold = 140.0f;
  EXPECT_EQ(make_stream_rip_options(job).choke_lightness_threshold, 100.0f);
}

// The roll's width reaches the sheet run from the job alone: the default
// job's without job settings, and at least 0.01 in.
TEST(RipJobRunner, TheSheetWidthIsTheJobs) {
  const fs::path dir = test::make_temp_dir("width");
  struct Case {
    const char* name;
    std::optional<float> job_width;  // none: no job settings
    float settings_width;
    float expected;
  };
  // Where a job is given, the settings hold a different width, 23, so a value taken from the wrong
  // place would show. Zero and NaN both end at 0.01. Without a job the 17 from the settings comes
  // through.
  for (const Case& c : {Case{"the job's", 22.5f, 23.0f, 22.5f}, Case{"a width of 0", 0.0f, 23.0f, 0.01f},
                        Case{"a NaN width", std::nanf(""), 23.0f, 0.01f},
                        Case{"the default job's", std::nullopt, 17.0f, 17.0f}}) {
    std::optional<JobSettings> job;
    if (c.job_width) {
      job = JobSettings{};
      job->sheet_width_in = *c.job_width;
    }
    RipSettings settings;
    settings.sheet_width_in = c.settings_width;
    // A width that no case expects, so the check also fails if the sheet function is never called.
    float seen = -1.0f;
    const SheetRipFunction recording = [&seen](StreamRip&, const NestingSheet&, const std::string&,
                                               const StreamRipOptions& options, const RipSettings&) {
      seen = options.configured_sheet_width_in;
      // The width has been recorded by now, so the run can end without producing a file.
      return StreamRipOutcome::nothing_to_rip;
    };
    run_sheet_rip_job_with({sheet_with("a")}, (dir / "w").string(), settings, {}, {}, job, recording);
    EXPECT_FLOAT_EQ(seen, c.expected) << c.name;
  }
}

TEST(RipJobRunner, LayoutDpiFromSources) {
  const fs::path dir = test::make_temp_dir("dpi");
  // Two by two pixels with four bytes each make 16 bytes.
  const std::vector<std::uint8_t> px(4 * 4, 255);
  for (const auto& [name, dpi] : {std::pair{"a720.png", 720.0f}, {"b300.png", 300.0f}, {"c340.png", 340.0f}}) {
    ASSERT_TRUE(write_png_rgba((dir / name).string(), 2, 2, dpi, px, nullptr));
  }
  const auto sheet_of = [&](std::vector<const char*> names) {
    NestingSheet s;
    for (const char* n : names) {
      NestingPlacement p;
      p.source_path = (dir / n).string();
      s.placements.push_back(p);
    }
    return s;
  };
  // Sources at 720 dpi are laid out at 600, not at their own resolution. With 300 on one sheet and
  // 340 on another the whole job gets a single value, 300.
  EXPECT_EQ(select_source_driven_layout_dpi({sheet_of({"a720.png", "a720.png"})}), 600u);
  EXPECT_EQ(select_source_driven_layout_dpi({sheet_of({"b300.png"}), sheet_of({"c340.png"})}), 300u);
  EXPECT_EQ(select_source_driven_layout_dpi({sheet_with("x")}), 300u);
}

TEST(RipJobRunner, ProgressIsMergedAndPrefixed) {
  const ScopedEnv env{{"QOR_RIP_PARALLEL_SHEETS", "off"}};
  const fs::path dir = test::make_temp_dir("progress");
  std::vector<ProgressInfo> seen;
  RipJobCallbacks callbacks;
  callbacks.progress = [&](const ProgressInfo& info) { seen.push_back(info); };
  // Each sheet reports twice, first an out-of-range 130 and then the usual 50, so two sheets give
  // the four reports expected below.
  const auto rip = [](StreamRip& r, const NestingSheet& s, const std::string& p, const StreamRipOptions& o,
                      const RipSettings& st) {
    r.report(ProgressInfo{3, 4, 130.0f, "over"});
    return stand_in_rip(r, s, p, o, st);
  };
  const auto paths = run_sheet_rip_job_with({sheet_with("a"), sheet_with("b")}, (dir / "job").string(), {}, {},
                                            callbacks, std::nullopt, rip);
  ASSERT_EQ(paths.size(), 2u);
  ASSERT_EQ(seen.size(), 4u);
  // The overall figure is the mean over the sheets: (100 + 0) / 2 = 50. The next report replaces
  // the sheet's own value, giving (50 + 0) / 2 = 25, so the merged percentage can go down. In the
  // last report sheet 1 counts as finished: (100 + 50) / 2 = 75.
  EXPECT_EQ(seen[0].percent, 50.0f);  // 130 counts as 100 of two sheets
  EXPECT_EQ(seen[0].message, "Sheet 1/2: over");
  // The step counters pass through as the sheet gave them; the merge changes the percentage and
  // the message.
  EXPECT_EQ(seen[0].current, 3);
  EXPECT_EQ(seen[1].percent, 25.0f);  // 50 of sheet 1 alone
  EXPECT_EQ(seen[1].message, "Sheet 1/2: half");
  EXPECT_EQ(seen[3].percent, 75.0f);  // sheet 1 finished at 100, sheet 2 at 50
  EXPECT_EQ(seen[3].message, "Sheet 2/2: half");

  // With a single sheet there is nothing to merge: the message has no prefix and the percentage
  // stays as reported.
  seen.clear();
  run_sheet_rip_job_with({sheet_with("a")}, (dir / "one").string(), {}, {}, callbacks, std::nullopt,
                         stand_in_rip);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message, "half");
  EXPECT_EQ(seen[0].percent, 50.0f);
}

TEST(RipJobRunner, ParallelSheetsMatchSequentialAndKeepGoodSheets) {
  const fs::path dir = test::make_temp_dir("parallel");
  const std::vector<NestingSheet> sheets = {sheet_with("a"), sheet_with("b"), sheet_with("c"), sheet_with("d")};
  std::vector<std::string> sequential, parallel;
  {
    // Scoped to this block, so that the sequential setting is gone before the parallel one is
    // made.
    const ScopedEnv env{{"QOR_RIP_PARALLEL_SHEETS", "off"}};
    sequential = run_sheet_rip_job_with(sheets, (dir / "seq").string(), {}, {}, {}, std::nullopt, stand_in_rip);
  }
  // Lives until the end of the test, so the failing job further down runs on two workers as well.
  const ScopedEnv env{{"QOR_RIP_PARALLEL_SHEETS", "1"}, {"QOR_RIP_SHEET_THREADS", "2"}};
  std::mutex lock;
  std::vector<std::string> lines;
  RipJobCallbacks callbacks;
  callbacks.log = [&](const std::string& l) {
    // Workers may log at the same time, and push_back on a shared vector needs the lock.
    std::lock_guard<std::mutex> g(lock);
    lines.push_back(l);
  };
  callbacks.progress = [](const ProgressInfo&) {};
  parallel = run_sheet_rip_job_with(sheets, (dir / "par").string(), {}, {}, callbacks, std::nullopt, stand_in_rip);
  ASSERT_EQ(parallel.size(), 4u);
  ASSERT_EQ(sequential.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    // Results are compared by index, so the returned paths must follow sheet order and not the
    // order in which workers finish.
    EXPECT_EQ(read_file(parallel[i]), read_file(sequential[i]));
    EXPECT_FALSE(read_file(parallel[i]).empty());
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Sheet RIP parallelism: threads=2"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Output: " + (dir / "par_S3.prt").string()), lines.end());

  std::vector<NestingSheet> failing = sheets;
  // The failure sits in the middle, with good sheets on both sides of it.
  failing[1] = sheet_with("fail");
  try {
    run_sheet_rip_job_with(failing, (dir / "bad").string(), {}, {}, {}, std::nullopt, stand_in_rip);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    // The sheet's own message must reach the caller unchanged, even though it was thrown while a
    // parallel job was running.
    EXPECT_STREQ(e.what(), "StreamRip: sheet failed");
  }
  // The sheets that succeeded keep their files; the failed one has none.
  for (const char* name : {"bad_S1.prt", "bad_S3.prt", "bad_S4.prt"}) {
    EXPECT_FALSE(read_file((dir / name).string()).empty()) << name;
  }
  EXPECT_FALSE(fs::exists(dir / "bad_S2.prt"));
}

TEST(RipJobRunner, SequentialStopsAtFirstFailureAndCancel) {
  const ScopedEnv env{{"QOR_RIP_PARALLEL_SHEETS", "off"}};
  const fs::path dir = test::make_temp_dir("seqfail");
  EXPECT_THROW(run_sheet_rip_job_with({sheet_with("fail"), sheet_with("b")}, (dir / "j").string(), {}, {}, {},
                                      std::nullopt, stand_in_rip),
               std::runtime_error);
  // The sheet after the failing one would have written this file, so its absence shows that the
  // sequential run stopped.
  EXPECT_FALSE(fs::exists(dir / "j_S2.prt"));

  RipJobCallbacks callbacks;
  // Cancel is requested from the very start. The exception must keep its own type, so that a
  // caller can tell a cancelled job from a failed one.
  callbacks.cancel = [] { return true; };
  EXPECT_THROW(run_sheet_rip_job_with({sheet_with("a")}, (dir / "c").string(), {}, {}, callbacks, std::nullopt, stand_in_rip),
               RipCancelledError);
}

TEST(RipJobRunner, OnlyWrittenFilesAreReported) {
  const ScopedEnv env{{"QOR_RIP_PARALLEL_SHEETS", "off"}};
  const fs::path dir = test::make_temp_dir("written");
  const auto paths = run_sheet_rip_job_with({sheet_with("a"), sheet_with("empty"), sheet_with("c")},
                                            (dir / "j").string(), {}, {}, {}, std::nullopt, stand_in_rip);
  // The suffix is the sheet's position in the job, not a count of files: the empty second sheet
  // leaves a gap, and the third keeps "_S3".
  EXPECT_EQ(paths, (std::vector<std::string>{(dir / "j_S1.prt").string(), (dir / "j_S3.prt").string()}));
}

TEST(RipJobRunner, FailedJobRipsOnAndReportsTheSheetsItFinished) {
  const std::vector<NestingSheet> sheets = {sheet_with("a"), sheet_with("empty"), sheet_with("c"), sheet_with("fail"),
                                            sheet_with("e")};
  // The same five sheets run in both modes. Sequentially the job ends at the fourth, so "e" is
  // never started; in parallel "e" is still ripped and written.
  for (const char* parallel : {"off", "on"}) {
    const ScopedEnv env{{"QOR_RIP_PARALLEL_SHEETS", parallel}, {"QOR_RIP_SHEET_THREADS", "2"}};
    const fs::path dir = test::make_temp_dir("account");
    const std::string base = (dir / parallel).string();
    std::mutex lock;
    std::set<std::string> ripped;
    const SheetRipFunction recording = [&](StreamRip& rip, const NestingSheet& sheet, const std::string& path,
                                           const StreamRipOptions& options, const RipSettings& settings) {
      {
        // The lock covers the insert alone and is released before the rip, so two workers can
        // still overlap in the work itself.
        std::lock_guard<std::mutex> g(lock);
        ripped.insert(sheet.placements.front().id);
      }
      return stand_in_rip(rip, sheet, path, options, settings);
    };
    std::vector<std::string> written;
    RipJobCallbacks callbacks;
    // Collected in a vector and compared in order, so the calls have to arrive in sheet order in
    // the parallel mode too.
    callbacks.written = [&](std::size_t, const std::string& path) { written.push_back(path); };
    EXPECT_THROW(run_sheet_rip_job_with(sheets, base, {}, {}, callbacks, std::nullopt, recording),
                 std::runtime_error);
    std::set<std::string> expected = {"a", "empty", "c", "fail"};
    // Parallel workers go on with the sheets after the failing one.
    if (std::string(parallel) == "on") expected.insert("e");
    EXPECT_EQ(ripped, expected) << parallel;
    // The job throws and returns no paths, so the callback is how a caller learns which files are
    // good. The empty and the failed sheet, S2 and S4, are missing here.
    std::vector<std::string> finished = {base + "_S1.prt", base + "_S3.prt"};
    if (std::string(parallel) == "on") finished.push_back(base + "_S5.prt");
    EXPECT_EQ(written, finished) << parallel;
    std::set<std::string> files;
    for (const std::string& path : finished) files.insert(fs::path(path).filename().string());
    // The folder is compared as a whole, so a partial file or a lock file left behind would fail
    // the test as well.
    EXPECT_EQ(test::names_in(dir), files) << parallel;
  }
}

TEST(RipJobRunner, SecondJobOnABaseInUseFailsBeforeRipping) {
  const fs::path dir = test::make_temp_dir("busy");
  const std::string base = (dir / "job.PRT").string();
  // The extension is dropped before the lock name is formed, so "job.PRT" and "job" share one
  // lock.
  EXPECT_EQ(rip_output_lock_path(base), (dir / "job.qor_lock").string());
  EXPECT_EQ(rip_output_lock_path((dir / "job").string()), (dir / "job.qor_lock").string());
  // Atomic, because sheet workers may call the counting function at the same time.
  std::atomic<int> ripped{0};
  const SheetRipFunction counting = [&](StreamRip& rip, const NestingSheet& sheet, const std::string& path,
                                        const StreamRipOptions& options, const RipSettings& settings) {
    ++ripped;
    return stand_in_rip(rip, sheet, path, options, settings);
  };
  std::vector<std::string> lines;
  RipJobCallbacks callbacks;
  callbacks.log = [&](const std::string& l) { lines.push_back(l); };
  {
    // Another job holds the base ("job" and "job.prt" name the same files).
    const ExclusiveFileLock other = lock_rip_output_base((dir / "job").string());
    // If the lock were not held, the job below would simply succeed and the test would prove
    // nothing.
    ASSERT_TRUE(other.held());
    try {
      run_sheet_rip_job_with({sheet_with("a"), sheet_with("b")}, base, {}, {}, callbacks, std::nullopt,
                             counting);
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Output '" + base + "' is being written by another RIP job.");
    }
    // The lock has to be taken before the first sheet starts and before the output paths are
    // logged.
    EXPECT_EQ(ripped.load(), 0);
    EXPECT_TRUE(lines.empty());  // not even the announcements
    EXPECT_FALSE(fs::exists(dir / "job_S1.prt"));
  }
  // Free again once the other job lets go; the lock file goes with the job.
  const auto paths =
      run_sheet_rip_job_with({sheet_with("a"), sheet_with("b")}, base, {}, {}, {}, std::nullopt, counting);
  EXPECT_EQ(paths.size(), 2u);
  // The two sheets of this job are the whole count, as the refused job added none.
  EXPECT_EQ(ripped.load(), 2);
  EXPECT_FALSE(fs::exists(dir / "job.qor_lock"));
  // A base in a folder that does not exist is left to the writer to report.
  EXPECT_FALSE(lock_rip_output_base((dir / "missing" / "job").string()).held());
}

TEST(RipJobRunner, ForwardsTheProcessLogOnlyWhileRunning) {
  const ScopedEnv env{{"QOR_RIP_PARALLEL_SHEETS", "off"}};
  const fs::path dir = test::make_temp_dir("sink");
  std::vector<std::string> lines;
  RipJobCallbacks callbacks;
  callbacks.log = [&](const std::string& l) { lines.push_back(l); };
  callbacks.forward_engine_log = true;
  const auto rip = [](StreamRip& r, const NestingSheet& s, const std::string& p, const StreamRipOptions& o,
                      const RipSettings& st) {
    // Goes to the process-wide logger and not to the callback, so it reaches the lines through
    // forwarding alone.
    Logger::info("inside the job");
    return stand_in_rip(r, s, p, o, st);
  };
  run_sheet_rip_job_with({sheet_with("a")}, (dir / "j").string(), {}, {}, callbacks, std::nullopt, rip);
  // Logged after the job has returned; a forwarding hook that was still installed would add a
  // third line.
  Logger::info("after the job");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Output: " + (dir / "j.prt").string());
  // Looks for the text inside the line, since the logger may put more around it.
  EXPECT_NE(lines[1].find("inside the job"), std::string::npos) << lines[1];

  lines.clear();
  callbacks.forward_engine_log = false;
  run_sheet_rip_job_with({sheet_with("a")}, (dir / "k").string(), {}, {}, callbacks, std::nullopt, rip);
  // The "Output: " line comes from the runner itself and stays when forwarding is off.
  EXPECT_EQ(lines.size(), 1u);
}

}  // namespace
}  // namespace qor
