// zelvo_nest_bench under bad input and interruption, through the built
// program: sheets that cannot be printed write nothing, two runs never share
// an output base, a stopped or killed run leaves no temporary print file for
// long, a run after a killed one leaves exactly its own print files, and a
// failed run keeps and names the print files it did complete.
#include "bench_test_support.h"
#include "support/png_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> temp_files(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".qor_tmp_") != std::string::npos) out.push_back(name);
  }
  return out;
}

// The base's record of its set (".<base>.qor_set") is no print file and is
// left out.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!(name.front() == '.' && e.path().extension() == ".qor_set")) names.insert(name);
  }
  return names;
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string last_line(const std::string& text) {
  const std::vector<std::string> lines = split_lines(text);
  return lines.empty() ? std::string() : lines.back();
}

// Thirteen 0.5 x 0.4 inch designs; with these options each gets a sheet of its own.
const std::vector<std::string> kOneDesignPerSheet = {"--sheet-width", "0.8", "--max-length", "0.5", "--gap", "0.1"};

fs::path thirteen_designs() {
  const fs::path dir = make_temp_dir("designs13");
  for (int i = 0; i < 13; ++i) {
    write_bench_png(dir / ("d" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".png"), 150, 120, 300.0);
  }
  return dir;
}

// One design ten inches tall: a sheet of ten strips, so a run spends a while
// with its temporary print file open.
fs::path tall_design() {
  const fs::path dir = make_temp_dir("tall");
  write_bench_png(dir / "tall.png", 150, 3000, 300.0);
  return dir;
}
const std::vector<std::string> kTallSheet = {"--sheet-width", "0.8", "--max-length", "12"};

std::vector<std::string> with(std::vector<std::string> head, const std::vector<std::string>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

TEST(BenchInterruption, SheetsThatCannotBePrintedWriteNothing) {
  const fs::path designs = make_temp_dir("dot");
  write_bench_png(designs / "dot.png", 1, 1);
  struct Case {
    const char* name;
    std::string job_settings;
    std::vector<std::string> options;
    std::string error_start;
  };
  const std::vector<Case> cases = {
      // A top margin of a million inches plans a file of some 37 TB.
      {"margin", R"({"sheet_margin_top_in": 1e6})", {}, "error: StreamRip: print file of "},
      {"width", "{}", {"--sheet-width", "100000"},
       "error: StreamRip: sheet width of 100000 in is too wide to rip (at most "},
  };
  for (const Case& c : cases) {
    const fs::path config = make_temp_dir("config");
    fs::create_directories(config / "ZELVO");
    std::ofstream(config / "ZELVO" / "job_settings.json") << c.job_settings;
    const fs::path out_dir = make_temp_dir("out");
    const ChildRun run = run_program("zelvo_nest_bench", with({designs.string(), (out_dir / "run").string()}, c.options),
                                     {"ZELVO_CONFIG_HOME=" + config.string()});
    EXPECT_EQ(run.exit_code, 2) << c.name << "\n" << run.out << run.err;
    EXPECT_TRUE(run.err.starts_with(c.error_start)) << c.name << ": " << run.err;
    if (std::string(c.name) == "margin") {
      EXPECT_NE(run.err.find(" bytes does not fit in the free space of '" + out_dir.string() + "' ("),
                std::string::npos)
          << run.err;
    }
    EXPECT_TRUE(fs::is_empty(out_dir)) << c.name;
  }
}

TEST(BenchInterruption, SecondRunOnABaseInUseFailsAndTheFirstIsUnaffected) {
  const fs::path designs = thirteen_designs();
  const fs::path solo_dir = make_temp_dir("solo");
  const ChildRun solo = run_program("zelvo_nest_bench", with({designs.string(), (solo_dir / "run").string()},
                                                             kOneDesignPerSheet));
  ASSERT_EQ(solo.exit_code, 0) << solo.err;

  const fs::path dir = make_temp_dir("shared");
  const std::string base = (dir / "run").string();
  StartedProgram first("zelvo_nest_bench", with({designs.string(), base}, kOneDesignPerSheet));
  // The announcements come once the first run holds the base; it is held
  // still there while the second run tries.
  ASSERT_TRUE(wait_until([&] { return first.out_so_far().find("\nOutput: ") != std::string::npos; }, kChildRunWait));
  first.signal(SIGSTOP);
  const ChildRun second = run_program("zelvo_nest_bench", with({designs.string(), base}, kOneDesignPerSheet));
  first.signal(SIGCONT);
  EXPECT_EQ(second.exit_code, 2) << second.out;
  EXPECT_EQ(second.err, "error: Output '" + base + "' is being written by another RIP job.\n");
  EXPECT_EQ(second.out.find("Output: "), std::string::npos) << second.out;

  const ChildRun done = first.finish();
  ASSERT_EQ(done.exit_code, 0) << done.err;
  EXPECT_EQ(names_in(dir), names_in(solo_dir));  // no lock file, no temporary file
  for (const std::string& name : names_in(solo_dir)) {
    EXPECT_EQ(read_bytes(dir / name), read_bytes(solo_dir / name)) << name;
  }
}

TEST(BenchInterruption, StopSignalsCancelTheRipAndLeaveNoTemporaryFile) {
  const fs::path designs = tall_design();
  for (const int signo : {SIGTERM, SIGINT}) {
    const fs::path dir = make_temp_dir("stopped");
    StartedProgram run("zelvo_nest_bench", with({designs.string(), (dir / "run").string()}, kTallSheet));
    ASSERT_TRUE(wait_until([&] { return !temp_files(dir).empty(); }, kChildRunWait)) << signo;
    run.signal(signo);
    const ChildRun stopped = run.finish();
    EXPECT_EQ(stopped.exit_code, 128 + signo) << stopped.out << stopped.err;
    EXPECT_EQ(last_line(stopped.err), "error: RIP cancelled");
    EXPECT_TRUE(temp_files(dir).empty()) << signo;
  }
}

TEST(BenchInterruption, TemporaryFileOfAKilledRunIsClearedByTheNextRun) {
  const fs::path designs = tall_design();
  const fs::path dir = make_temp_dir("killed");
  const std::vector<std::string> args = with({designs.string(), (dir / "run").string()}, kTallSheet);
  {
    StartedProgram run("zelvo_nest_bench", args);
    ASSERT_TRUE(wait_until([&] { return !temp_files(dir).empty(); }, kChildRunWait));
    run.signal(SIGKILL);
    EXPECT_EQ(run.finish().exit_code, 128 + SIGKILL);
  }
  ASSERT_EQ(temp_files(dir).size(), 1u);  // what a killed writer cannot remove itself

  const ChildRun next = run_program("zelvo_nest_bench", args);
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(names_in(dir), std::set<std::string>{"run.prt"});
  EXPECT_EQ(run_program("zelvo_validate_print_file", {(dir / "run.prt").string()}).exit_code, 0);
}

TEST(BenchInterruption, RunAfterAKilledSheetRunLeavesOnlyItsOwnSet) {
  const fs::path designs = tall_design();
  const fs::path dir = make_temp_dir("killed_sheets");
  const std::string base = (dir / "r").string();
  // An earlier run's set of three sheets.
  const fs::path three = make_temp_dir("designs3");
  for (int i = 0; i < 3; ++i) write_bench_png(three / ("d" + std::to_string(i) + ".png"), 150, 120, 300.0);
  ASSERT_EQ(run_program("zelvo_nest_bench", with({three.string(), base}, kOneDesignPerSheet)).exit_code, 0);
  const std::string earlier_first = read_bytes(dir / "r_S1.prt");
  {
    // Two copies of the tall design: one sheet each, ripped one after the other.
    StartedProgram run("zelvo_nest_bench", with({designs.string(), base, "--qty", "2"}, kTallSheet),
                       {"QOR_RIP_PARALLEL_SHEETS=off"});
    ASSERT_TRUE(wait_until([&] {
      const std::vector<std::string> temps = temp_files(dir);
      return temps.size() == 2 && std::any_of(temps.begin(), temps.end(), [](const std::string& t) {
               return t.starts_with("r_S2.prt.qor_tmp_");
             });
    }, kChildRunWait));
    run.signal(SIGKILL);
    EXPECT_EQ(run.finish().exit_code, 128 + SIGKILL);
  }
  // What the killed job left: its first sheet staged, the second one half
  // written; the earlier job's set stands as it was.
  ASSERT_EQ(temp_files(dir).size(), 2u);
  EXPECT_EQ(read_bytes(dir / "r_S1.prt"), earlier_first);
  EXPECT_EQ(names_in(dir).count("r_S3.prt"), 1u);

  const ChildRun next = run_program("zelvo_nest_bench", with({designs.string(), base}, kTallSheet));
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(names_in(dir), std::set<std::string>{"r.prt"});
  EXPECT_EQ(run_program("zelvo_validate_print_file", {(dir / "r.prt").string()}).exit_code, 0);
  // The report names the earlier job's sheets it removed.
  const std::vector<std::string> lines = split_lines(next.out);
  for (const char* sheet : {"_S1.prt", "_S2.prt", "_S3.prt"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), "removed \"" + base + sheet + "\""), lines.end()) << next.out;
  }
}

TEST(BenchInterruption, FailedRunKeepsTheSheetsItFinishedAndNamesThem) {
  const fs::path designs = thirteen_designs();
  const fs::path dir = make_temp_dir("partial");
  const std::string base = (dir / "odd \"name\"\nrun").string();
  // An earlier run's set of thirteen sheets.
  ASSERT_EQ(run_program("zelvo_nest_bench", with({designs.string(), base}, kOneDesignPerSheet)).exit_code, 0);
  const std::set<std::string> earlier = names_in(dir);
  ASSERT_EQ(earlier.size(), 13u);
  // Its header still probes; its pixels end early, so only the sheet that
  // uses it fails.
  const fs::path broken = designs / "d10.png";
  truncate_file(broken.string(), fs::file_size(broken) / 2);
  const ChildRun run = run_program("zelvo_nest_bench", with({designs.string(), base}, kOneDesignPerSheet),
                                   {"QOR_RIP_PARALLEL_SHEETS=off"});
  ASSERT_EQ(run.exit_code, 2) << run.out << run.err;
  EXPECT_TRUE(last_line(run.err).starts_with("error: ")) << run.err;
  EXPECT_NE(last_line(run.err).find("d10.png"), std::string::npos) << run.err;

  // One after another: the sheets before the failing one, under their names.
  const std::set<std::string> kept = names_in(dir);
  ASSERT_FALSE(kept.empty());
  ASSERT_LT(kept.size(), 13u);
  std::string written, not_written;
  for (std::size_t n = 1; n <= 13; ++n) {
    const std::string name = "odd \"name\"\nrun_S" + std::to_string(n) + ".prt";
    EXPECT_EQ(kept.count(name), n <= kept.size() ? 1u : 0u) << n;
    std::string& list = n <= kept.size() ? written : not_written;
    list += (list.empty() ? "" : ", ") + std::to_string(n);
  }
  std::size_t outputs = 0, removed = 0;
  for (const std::string& line : split_lines(run.out)) {
    outputs += line.starts_with("output \"");
    removed += line.starts_with("removed \"");
  }
  EXPECT_EQ(outputs, kept.size()) << run.out;
  EXPECT_EQ(removed, 13u - kept.size()) << run.out;  // the earlier run's sheets it did not write again
  EXPECT_NE(run.out.find("did not complete: sheets written: " + written + " of 13; not written: " + not_written),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(temp_files(dir).empty());
}

}  // namespace
}  // namespace qor::test
