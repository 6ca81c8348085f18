// The print files of an output base as a job sees them: under the base's
// lock it clears the temporary files that dead writers left for any of the
// base's names, whatever its own sheet count, and a job that completes leaves
// the base with exactly its own set.
#include "rip/stream/rip_job_runner.h"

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
  return run_sheet_rip_job_with(sheets(sheet_count), base.string(), {}, {}, {}, std::nullopt, 23.0f, write_sheet);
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
      // A failed job takes nothing of the earlier set away and adds nothing to it.
      {"failed job", {"r.prt", "r_S3.prt"}, {"a", "fail"}, {"r.prt", "r_S3.prt"}, {}},
  };
  // Names that are not the base's print files stay whatever the job.
  const std::vector<std::string> bystanders = {"r_S1_S2.prt", "rr.prt", "r.tiff", "r_S01.prt", "r_S0.prt",
                                               "r.PRT", "other.prt", "r_S2.prt.qor_tmp_1_1_0"};
  for (const Case& c : cases) {
    const fs::path dir = test::make_temp_dir("base_set");
    for (const std::string& name : c.earlier) std::ofstream(dir / name) << "old";
    for (const std::string& name : bystanders) std::ofstream(dir / name) << "other";
    std::vector<NestingSheet> job;
    for (const std::string& id : c.sheets) job.push_back(sheet_named(id));
    std::vector<std::string> removed;
    RipJobCallbacks callbacks;
    callbacks.removed = [&](const std::string& path) { removed.push_back(path); };
    const std::string base = (dir / "r").string();
    try {
      run_sheet_rip_job_with(job, base, {}, {}, callbacks, std::nullopt, 23.0f, write_sheet);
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
// side, the earlier job's files stay as they were, byte for byte, and none of
// the failed job's files (finished, staged or half written) is left behind.
TEST(PrintFileSet, FailedJobLeavesTheEarlierSetWhole) {
  struct Case {
    const char* name;
    std::vector<std::string> earlier;
    std::vector<std::string> sheets;
  };
  const std::vector<Case> cases = {
      {"same names, last sheet fails", {"r_S1.prt", "r_S2.prt", "r_S3.prt"}, {"a", "b", "fail"}},
      {"same names, first sheet fails", {"r_S1.prt", "r_S2.prt"}, {"fail", "b"}},
      {"one file before", {"r.prt"}, {"a", "b", "c", "fail"}},
      {"several before, one sheet now", {"r_S1.prt", "r_S2.prt"}, {"fail"}},
      {"nothing before", {}, {"a", "empty", "fail", "d"}},
  };
  for (const char* parallel : {"off", "on"}) {
    ScopedEnv env;
    env.set("QOR_RIP_PARALLEL_SHEETS", parallel).set("QOR_RIP_SHEET_THREADS", "2");
    for (const Case& c : cases) {
      const std::string label = std::string(c.name) + " (parallel " + parallel + ")";
      const fs::path dir = test::make_temp_dir("base_failed");
      for (const std::string& name : c.earlier) std::ofstream(dir / name) << "old";
      std::vector<NestingSheet> job;
      for (const std::string& id : c.sheets) job.push_back(sheet_named(id));
      std::vector<std::string> reported;
      RipJobCallbacks callbacks;
      callbacks.written = [&](std::size_t, const std::string& path) { reported.push_back(path); };
      callbacks.removed = [&](const std::string& path) { reported.push_back(path); };
      EXPECT_THROW(
          run_sheet_rip_job_with(job, (dir / "r").string(), {}, {}, callbacks, std::nullopt, 23.0f, write_sheet),
          std::runtime_error)
          << label;
      EXPECT_EQ(names_in(dir), std::set<std::string>(c.earlier.begin(), c.earlier.end())) << label;
      for (const std::string& name : c.earlier) {
        std::ifstream in(dir / name);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "old") << label << " " << name;
      }
      EXPECT_TRUE(reported.empty()) << label;
    }
  }
}

TEST(PrintFileSet, FoldersAndLinkTargetsOfTheBaseNamesStay) {
  const fs::path dir = test::make_temp_dir("base_links");
  const fs::path outside = test::make_temp_dir("outside") / "kept.prt";
  std::ofstream(outside) << "elsewhere";
  fs::create_directory(dir / "r_S2.prt");
  fs::create_symlink(outside, dir / "r_S3.prt");
  ASSERT_EQ(run_job(dir / "r", 1).size(), 1u);
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"r.prt", "r_S2.prt"}));
  EXPECT_TRUE(fs::exists(outside));  // the link went, not what it named
}

}  // namespace
}  // namespace qor
