// The print files of an output base as a job sees them: under the base's
// lock it clears the temporary files that dead writers left for any of the
// base's names, whatever its own sheet count, and a job that completes leaves
// the base with exactly its own set.
#include "rip/stream/rip_job_runner.h"
#include "rip/stream/print_file_set.h"

#include <gtest/gtest.h>

#include "stream/print_file_folder.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace qor {
namespace {

namespace fs = std::filesystem;

using test::ended_pid;
using test::names_in;
using test::ScopedEnv;

NestingSheet sheet_named(const std::string& id) { return test::named_square_sheet(id); }

std::vector<NestingSheet> sheets(std::size_t n) { return std::vector<NestingSheet>(n, sheet_named("a")); }

// Writes the sheet's file; a sheet named "fail" throws before writing, one
// named "empty" has nothing to rip.
StreamRipOutcome write_sheet(StreamRip&, const NestingSheet& sheet, const std::string& path,
                             const StreamRipOptions&, const RipSettings&) {
  const std::string& id = sheet.placements.front().id;
  if (id == "fail") throw std::runtime_error("StreamRip: sheet failed");
  if (id == "empty") return StreamRipOutcome::nothing_to_rip;
  std::ofstream(path, std::ios::binary) << "new";
  return StreamRipOutcome::written;
}

std::vector<std::string> run_job(const fs::path& base, std::size_t sheet_count) {
  return run_sheet_rip_job_with(sheets(sheet_count), base.string(), {}, {}, {}, std::nullopt, write_sheet);
}

TEST(PrintFileSet, DeadWritersTemporaryFilesOfEveryNameOfTheBaseGo) {
  const std::string dead = std::to_string(ended_pid());
  const std::string live = std::to_string(::getppid());  // the test runner: alive while we run
  const std::string tail = ".qor_tmp_" + dead + "_123456789_0";
  struct Planted {
    std::string name;
    bool gone_by_r;     // after a one-sheet job on base "r"
    bool gone_by_r_s1;  // after a one-sheet job on base "r_S1"
  };
  const std::vector<Planted> planted = {
      {"r.prt" + tail, true, false},
      {"r.prn" + tail, true, false},
      {"r_S2.prt" + tail, true, false},  // sheets the one-sheet job does not write itself
      {"r_S2.prn.qor_tmp_" + dead + "_5_99", true, false},
      {"r_S10.prt" + tail, true, false},
      {"r_S1.prt" + tail, true, true},  // sheet 1 of base "r" and the single file of base "r_S1"
      {"r_S1.prn" + tail, true, true},
      {"r_S1_S3.prt" + tail, false, true},
      {"r_S1.prt.qor_tmp_" + live + "_1_0", false, false},  // its writer still runs
      {"r.prt.qor_tmp_" + std::to_string(::getpid()) + "_1_0", false, false},
      {"r.prt.qor_tmp_0_1_0", false, false},  // 0 and -1 name process groups
      {"r.prt.qor_tmp_-1_1_0", false, false},
      {"r_S0.prt" + tail, false, false},   // no sheet is numbered 0
      {"r_S01.prt" + tail, false, false},  // nor with a leading zero
      {"r_S.prt" + tail, false, false},
      {"r_Sx.prt" + tail, false, false},
      {"r_S2.PRT" + tail, false, false},  // the writer names its files in lower case
      {"r_S2.tiff" + tail, false, false},
      {"rr.prt" + tail, false, false},
      {"r.prt.prt" + tail, false, false},
      {"other.prt" + tail, false, false},
      {"r_S2.prt.qor_tmp_" + dead + "_1", false, false},  // not a name the writer makes
      {"r_S2.prt" + tail + ".keep", false, false},
  };
  for (const bool on_r : {true, false}) {
    const fs::path dir = test::make_temp_dir("base_temps");
    for (const Planted& p : planted) std::ofstream(dir / p.name) << "partial";
    fs::create_directory(dir / ("r_S3.prt" + tail));  // a folder is never a writer's file
    std::set<std::string> expected = {"r_S3.prt" + tail};
    for (const Planted& p : planted) {
      if (!(on_r ? p.gone_by_r : p.gone_by_r_s1)) expected.insert(p.name);
    }
    // The base may be given with its extension; it names the same files.
    ASSERT_EQ(run_job(dir / (on_r ? "r.PRT" : "r_S1"), 1).size(), 1u);
    std::set<std::string> temps = names_in(dir);
    for (auto it = temps.begin(); it != temps.end();) {
      it = it->find(".qor_tmp_") == std::string::npos ? temps.erase(it) : std::next(it);
    }
    EXPECT_EQ(temps, expected) << (on_r ? "base r" : "base r_S1");
  }
}

TEST(PrintFileSet, CompletedJobLeavesExactlyItsOwnSet) {
  struct Case {
    const char* name;
    std::vector<std::string> earlier;  // print files of earlier jobs, all "old"
    std::vector<std::string> sheets;   // the new job's sheets ("fail" throws, "empty" writes nothing)
    std::set<std::string> after;       // the base's print files afterwards
    std::vector<std::string> removed;  // file names, in the order reported
  };
  const std::vector<Case> cases = {
      {"fewer sheets", {"r_S1.prt", "r_S2.prt", "r_S3.prt", "r.prn"}, {"a", "b"},
       {"r_S1.prt", "r_S2.prt"}, {"r.prn", "r_S3.prt"}},
      {"one sheet after several", {"r_S1.prt", "r_S2.prt", "r_S2.prn"}, {"a"}, {"r.prt"},
       {"r_S1.prt", "r_S2.prn", "r_S2.prt"}},
      {"several after one", {"r.prt", "r_S5.prt"}, {"a", "b"}, {"r_S1.prt", "r_S2.prt"}, {"r.prt", "r_S5.prt"}},
      // A sheet with nothing to rip has no file in the new set.
      {"empty sheet", {"r_S1.prt", "r_S2.prt", "r_S3.prt"}, {"a", "empty", "c"}, {"r_S1.prt", "r_S3.prt"},
       {"r_S2.prt"}},
      // A failed job keeps the sheet it finished, in place of the earlier set.
      {"failed job", {"r.prt", "r_S3.prt"}, {"a", "fail"}, {"r_S1.prt"}, {"r.prt", "r_S3.prt"}},
      // One that finished none leaves the earlier set as it was.
      {"failed job, nothing finished", {"r.prt", "r_S3.prt"}, {"fail"}, {"r.prt", "r_S3.prt"}, {}},
  };
  // Names that are not the base's print files stay whatever the job.
  const std::vector<std::string> bystanders = {"r_S1_S2.prt", "rr.prt", "r.tiff", "r_S01.prt", "r_S0.prt",
                                               "r.PRT", "other.prt", "r_S2.prt.qor_tmp_1_1_0"};
  for (const Case& c : cases) {
    const fs::path dir = test::make_temp_dir("base_set");
    std::vector<std::string> earlier_paths;
    for (const std::string& name : c.earlier) {
      std::ofstream(dir / name) << "old";
      earlier_paths.push_back((dir / name).string());
    }
    // Put in place and recorded as the base's set, as a completed job does.
    EXPECT_TRUE(replace_recorded_print_file_set((dir / "r").string(), earlier_paths).empty()) << c.name;
    for (const std::string& name : bystanders) std::ofstream(dir / name) << "other";
    std::vector<NestingSheet> job;
    for (const std::string& id : c.sheets) job.push_back(sheet_named(id));
    std::vector<std::string> removed;
    RipJobCallbacks callbacks;
    callbacks.removed = [&](const std::string& path) { removed.push_back(path); };
    const std::string base = (dir / "r").string();
    try {
      run_sheet_rip_job_with(job, base, {}, {}, callbacks, std::nullopt, write_sheet);
    } catch (const std::runtime_error&) {
    }
    std::set<std::string> print_files;
    for (const std::string& name : names_in(dir)) {
      if (std::find(bystanders.begin(), bystanders.end(), name) == bystanders.end()) print_files.insert(name);
    }
    EXPECT_EQ(print_files, c.after) << c.name;
    std::vector<std::string> expected_removed;
    for (const std::string& name : c.removed) expected_removed.push_back((dir / name).string());
    EXPECT_EQ(removed, expected_removed) << c.name;
    for (const std::string& name : bystanders) EXPECT_TRUE(fs::exists(dir / name)) << c.name << " " << name;
  }
}

// Whatever sheet fails, and whether sheets run one after another or side by
// side, the sheets that finished keep their files under their names (the
// operator can print them), the earlier job's set of the base goes so the
// folder never passes two jobs' sheets off as one set (unless no sheet
// finished), no staged or half-written file is left behind, and the log
// says which sheets were written and which not.
TEST(PrintFileSet, FailedJobKeepsItsFinishedSheetsInPlaceOfTheEarlierSet) {
  struct Case {
    const char* name;
    std::size_t earlier_sheets;  // of an earlier job on the base; 0: none
    std::vector<std::string> sheets;
    std::vector<std::size_t> kept_sequential;  // sheet numbers
    std::vector<std::size_t> kept_parallel;    // two workers: every sheet but the failing one
  };
  const std::vector<Case> cases = {
      {"same names, last sheet fails", 3, {"a", "b", "fail"}, {1, 2}, {1, 2}},
      {"same names, first sheet fails", 2, {"fail", "b"}, {}, {2}},
      {"one file before", 1, {"a", "b", "c", "fail"}, {1, 2, 3}, {1, 2, 3}},
      {"several before, one sheet now", 2, {"fail"}, {}, {}},
      {"nothing before", 0, {"a", "empty", "fail", "d"}, {1}, {1, 4}},
  };
  const SheetRipFunction write_old = [](StreamRip&, const NestingSheet&, const std::string& path,
                                        const StreamRipOptions&, const RipSettings&) {
    std::ofstream(path, std::ios::binary) << "old";
    return StreamRipOutcome::written;
  };
  for (const char* parallel : {"off", "on"}) {
    ScopedEnv env;
    env.set("QOR_RIP_PARALLEL_SHEETS", parallel).set("QOR_RIP_SHEET_THREADS", "2");
    for (const Case& c : cases) {
      const std::string label = std::string(c.name) + " (parallel " + parallel + ")";
      const fs::path dir = test::make_temp_dir("base_failed");
      const std::string base = (dir / "r").string();
      if (c.earlier_sheets > 0) {
        const ScopedEnv one_by_one{{"QOR_RIP_PARALLEL_SHEETS", "off"}};
        run_sheet_rip_job_with(sheets(c.earlier_sheets), base, {}, {}, {}, std::nullopt, write_old);
      }
      const std::set<std::string> earlier = names_in(dir);
      std::vector<NestingSheet> job;
      for (const std::string& id : c.sheets) job.push_back(sheet_named(id));
      std::vector<std::string> written, removed, lines;
      RipJobCallbacks callbacks;
      callbacks.written = [&](std::size_t, const std::string& path) { written.push_back(path); };
      callbacks.removed = [&](const std::string& path) { removed.push_back(path); };
      callbacks.log = [&](const std::string& line) { lines.push_back(line); };
      EXPECT_THROW(run_sheet_rip_job_with(job, base, {}, {}, callbacks, std::nullopt, write_sheet),
                   std::runtime_error)
          << label;

      const std::vector<std::size_t>& kept = std::string(parallel) == "on" ? c.kept_parallel : c.kept_sequential;
      const std::vector<std::string> paths = make_sheet_output_paths(base, c.sheets.size(), JobSettings{});
      std::vector<std::string> kept_paths;
      std::set<std::string> kept_names;
      for (const std::size_t n : kept) {
        kept_paths.push_back(paths[n - 1]);
        kept_names.insert(fs::path(paths[n - 1]).filename().string());
      }
      // A job that finished no sheet leaves the earlier set as it was.
      EXPECT_EQ(names_in(dir), kept.empty() ? earlier : kept_names) << label;
      for (const std::string& path : kept_paths) {
        std::ifstream in(path);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "new")
            << label << " " << path;
      }
      EXPECT_EQ(written, kept_paths) << label;
      std::vector<std::string> expected_removed;
      for (const std::string& name : earlier) {
        if (!kept.empty() && kept_names.count(name) == 0) expected_removed.push_back((dir / name).string());
      }
      EXPECT_EQ(removed, expected_removed) << label;

      std::string written_list, unwritten_list;
      for (std::size_t n = 1; n <= c.sheets.size(); ++n) {
        std::string& list = std::find(kept.begin(), kept.end(), n) != kept.end() ? written_list : unwritten_list;
        list += (list.empty() ? "" : ", ") + std::to_string(n);
      }
      const std::string account = "RIP job '" + base + "' did not complete: sheets written: " +
                                  (written_list.empty() ? "none" : written_list) + " of " +
                                  std::to_string(c.sheets.size()) + "; not written: " + unwritten_list;
      EXPECT_NE(std::find(lines.begin(), lines.end(), account), lines.end()) << label << ": " << account;
    }
  }
}

// An earlier job on one base of the folder.
struct EarlierJob {
  const char* base;
  std::size_t sheets;
  bool byhx;  // ".prn" files
};

JobSettings job_for(bool byhx) {
  JobSettings job;
  if (byhx) job.device_board = DeviceBoard::BYHX;
  return job;
}

void run_earlier_job(const fs::path& dir, const EarlierJob& job) {
  ASSERT_EQ(run_sheet_rip_job_with(sheets(job.sheets), (dir / job.base).string(), {}, {}, {}, job_for(job.byhx),
                                   write_sheet)
                .size(),
            job.sheets)
      << job.base;
}

// "logo_S1.prt" is sheet 1 of base "logo" by name, and the single file of
// base "logo_S1" too: a job's clean-up takes only what its own base's
// earlier jobs put in place, never the file of another base or of another
// program.
TEST(PrintFileSet, CleanUpTakesOnlyTheBasesOwnEarlierFiles) {
  struct Case {
    const char* name;
    std::vector<EarlierJob> earlier;    // in order
    std::vector<std::string> planted;   // written by another program after them
    std::set<std::string> after;        // after a one-sheet job on "logo"
    std::vector<std::string> removed;
  };
  const std::vector<Case> cases = {
      {"single design logo_S1", {{"logo_S1", 1, false}}, {}, {"logo.prt", "logo_S1.prt"}, {}},
      {"BYHX job logo_S7", {{"logo_S7", 1, true}}, {}, {"logo.prt", "logo_S7.prn"}, {}},
      {"nest logo_S1 of two sheets", {{"logo_S1", 2, false}}, {}, {"logo.prt", "logo_S1_S1.prt", "logo_S1_S2.prt"},
       {}},
      {"own earlier sheets", {{"logo", 3, false}}, {}, {"logo.prt"}, {"logo_S1.prt", "logo_S2.prt", "logo_S3.prt"}},
      {"own earlier BYHX sheets", {{"logo", 2, true}}, {}, {"logo.prt"}, {"logo_S1.prn", "logo_S2.prn"}},
      {"another program's files", {}, {"logo_S2.prt", "logo.prn"}, {"logo.prt", "logo_S2.prt", "logo.prn"}, {}},
      {"own file written again by another program", {{"logo", 2, false}}, {"logo_S2.prt"},
       {"logo.prt", "logo_S2.prt"}, {"logo_S1.prt"}},
  };
  for (const Case& c : cases) [&] {
    const fs::path dir = test::make_temp_dir("base_owner");
    for (const EarlierJob& job : c.earlier) run_earlier_job(dir, job);
    for (const std::string& name : c.planted) std::ofstream(dir / name) << "another program";
    std::vector<std::string> removed;
    RipJobCallbacks callbacks;
    callbacks.removed = [&](const std::string& path) { removed.push_back(path); };
    ASSERT_EQ(run_sheet_rip_job_with(sheets(1), (dir / "logo").string(), {}, {}, callbacks, std::nullopt,
                                     write_sheet)
                  .size(),
              1u)
        << c.name;
    EXPECT_EQ(names_in(dir), c.after) << c.name;
    std::vector<std::string> expected_removed;
    for (const std::string& name : c.removed) expected_removed.push_back((dir / name).string());
    EXPECT_EQ(removed, expected_removed) << c.name;
    for (const std::string& name : c.planted) {
      std::ifstream in(dir / name);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
                "another program")
          << c.name << " " << name;
    }
  }();
}

// Where the naming of two bases leads to one file, the later job stops
// before it rips and names both; the earlier job's file stays as it was.
TEST(PrintFileSet, NameOfAnotherBasesFileStopsTheJobBeforeWriting) {
  struct Case {
    EarlierJob first;
    EarlierJob second;
    const char* shared_name;
  };
  const std::vector<Case> cases = {
      {{"logo_S1", 1, false}, {"logo", 2, false}, "logo_S1.prt"},
      {{"logo", 2, false}, {"logo_S1", 1, false}, "logo_S1.prt"},
      {{"logo_S2", 1, true}, {"logo", 3, true}, "logo_S2.prn"},
      {{"logo_S1", 2, false}, {"logo_S1_S2", 1, false}, "logo_S1_S2.prt"},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.second.base) + " after " + c.first.base;
    const fs::path dir = test::make_temp_dir("base_clash");
    run_earlier_job(dir, c.first);
    const std::set<std::string> before = names_in(dir);
    std::size_t ripped = 0;
    const SheetRipFunction counting = [&](StreamRip&, const NestingSheet&, const std::string& path,
                                          const StreamRipOptions&, const RipSettings&) {
      ++ripped;
      std::ofstream(path, std::ios::binary) << "second";
      return StreamRipOutcome::written;
    };
    const std::string base = (dir / c.second.base).string();
    try {
      run_sheet_rip_job_with(sheets(c.second.sheets), base, {}, {}, {}, job_for(c.second.byhx), counting);
      ADD_FAILURE() << label << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Output '" + base + "' would overwrite '" + (dir / c.shared_name).string() +
                                           "', a print file of output '" + (dir / c.first.base).string() +
                                           "'. Choose another output name.")
          << label;
    }
    EXPECT_EQ(ripped, 0u) << label;
    EXPECT_EQ(names_in(dir), before) << label;
    std::ifstream in(dir / c.shared_name);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "new") << label;
  }
}

TEST(PrintFileSet, FoldersAndLinkTargetsOfTheBaseNamesStay) {
  const fs::path dir = test::make_temp_dir("base_links");
  const fs::path outside = test::make_temp_dir("outside") / "kept.prt";
  std::ofstream(outside) << "elsewhere";
  fs::create_directory(dir / "r_S2.prt");
  fs::create_symlink(outside, dir / "r_S3.prt");
  // Both names recorded as the base's set: a folder cannot be one of its files.
  replace_recorded_print_file_set((dir / "r").string(), {(dir / "r_S2.prt").string(), (dir / "r_S3.prt").string()});
  ASSERT_EQ(run_job(dir / "r", 1).size(), 1u);
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"r.prt", "r_S2.prt"}));
  EXPECT_TRUE(fs::exists(outside));  // the link went, not what it named
}

}  // namespace
}  // namespace qor
