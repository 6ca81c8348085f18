// The contour solver's genetic search on clip-art-like designs: one copy of
// each of 40, 150 and 300 designs from zelvo_make_samples (transparent
// margins, concave outlines), contours from the
// PNG alpha at print size, roll 23 x 120 in, gap 0.25, rotations 0, 90, 180
// and 270, the machine's usable cores (run it under taskset to ask for
// fewer). Per set: the search's wall and CPU time, its evaluations and the
// wall cost of one, the solver's CPU time (preparation, search and final
// run) over the evaluations, the generations started against the planned
// ones, whether the plan finished inside the time limit (every generation
// started was evaluated whole), how far the search ran past its time limit,
// the cores it kept busy (process CPU time over wall time between the
// strategy's log lines around it), the fitness threads, the final worker
// run's NFP pass and placing (one evaluation on the run's NFPs; 0 when the
// winner's own evaluation is reused), the contour length and a digest of the
// layout (equal before and after a change that must not move a placement).
// The baseline is the rectangle nester on the outlines' bounding boxes, run
// in the same process: "<set>_evaluation_vs_rect" is one evaluation over one
// rectangle nest. The same request then runs a second time and once planned
// for 1 hardware thread; "<set>_repeat_same_layout" and
// "<set>_threads1_same_layout" are 1 when those layouts equal the first.
// Prints "name value unit" lines; exits 1 when a layout has a fault.
#include "../support/layout_verdict.h"
#include "../support/metric_line.h"
#include "../support/search_figures.h"
#include "../support/smoke.h"
#include "../support/temp_folder.h"
#include "contour_sets.h"
#include "nesting/contour/contour_backend.h"
#include "nesting/genetic/genetic_search.h"
#include "platform/usable_cores.h"
#include "support/contour_layout_checks.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qor::bench::Copy;
using qor::bench::SetPart;
using qor::bench::figure_after;
using qor::bench::print_metric;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "contour_search_bench: %s\n", what.c_str());
  std::exit(1);
}

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

std::string search_note(const qor::ExperimentalContourSolverResult& r) {
  for (const std::string& note : r.stats.notes) {
    if (note.rfind("Genetic search ", 0) == 0) return note;
  }
  return {};
}

// Every placement's id, position and angle, in sheet and placing order.
std::string layout_text(const qor::VectorNestingResult& layout) {
  std::ostringstream out;
  out.precision(17);
  for (const auto& sheet : layout.sheets) {
    out << "sheet " << sheet.used_length << '\n';
    for (const auto& p : sheet.placements) out << p.id << ' ' << p.x << ' ' << p.y << ' ' << p.angle << '\n';
  }
  return out.str();
}

// 32-bit FNV-1a of layout_text: equal before and after a change that must not move a placement.
std::uint32_t layout_digest(const std::string& text) {
  std::uint32_t h = 2166136261u;
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
  return h;
}

qor::gui::ExperimentalContourBackendRequest request_of(const std::vector<SetPart>& set) {
  qor::gui::ExperimentalContourBackendRequest request;
  request.sheet_w = qor::bench::kRollWidth;
  request.max_length = qor::bench::kRollLength;
  request.gap = qor::bench::kRollGap;
  request.default_rotations = qor::bench::kQuarterTurns;
  for (const SetPart& part : set) {
    qor::ContourShape s = part.shape;
    s.render_w = part.print_width;
    s.render_h = part.print_height;
    s.qty = 1;
    request.shapes.push_back(s);
  }
  return qor::to_svgnest_parity_request(request);
}

struct Run {
  qor::ExperimentalContourSolverResult result;
  // The final worker run of the winner, on the run's warm NFPs: its NFP pass
  // and its placing (what an evaluation costs once its NFPs are made).
  double final_nfp_ms = 0.0;
  double final_place_ms = 0.0;
  double cpu_ms = 0.0;
  double search_cpu_ms = 0.0;   // between the strategy's lines that start and end the search
  double search_wall_ms = 0.0;
};

double wall_ms() {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

Run solve(const qor::gui::ExperimentalContourBackendRequest& request, std::uint64_t hardware_threads) {
  Run run;
  double cpu_start = 0.0, wall_start = 0.0;
  qor::gui::ExperimentalContourBackendCallbacks callbacks;
  // The strategy writes its log lines on its own thread, before and after the search.
  callbacks.log = [&](const std::string& line) {
    if (line.find("starting genetic search") != std::string::npos) {
      cpu_start = cpu_ms();
      wall_start = wall_ms();
    } else if (line.find("genetic search finished") != std::string::npos) {
      run.search_cpu_ms = cpu_ms() - cpu_start;
      run.search_wall_ms = wall_ms() - wall_start;
    } else if (line.find("NFP pass complete") != std::string::npos) {
      run.final_nfp_ms = figure_after(line, "", "ms | +");
    } else if (line.find("placement finished") != std::string::npos) {
      run.final_place_ms = figure_after(line, "", "ms | +");
    }
  };
  const double cpu0 = cpu_ms();
  run.result = qor::run_experimental_contour_native_solver(request, callbacks, hardware_threads);
  run.cpu_ms = cpu_ms() - cpu0;
  if (!run.result.ok) fail(run.result.error);
  if (!run.result.layout.unplaced.empty()) fail(run.result.layout.unplaced.front().name + " left out");
  return run;
}

bool sound = true;  // no layout with a fault

void run_set(const std::string& name, const std::vector<SetPart>& set, bool repeat) {
  const auto metric = [&name](const char* what, double value, const char* unit) {
    print_metric((name + "_" + what).c_str(), value, unit);
  };
  const qor::gui::ExperimentalContourBackendRequest request = request_of(set);
  const std::uint64_t cores = qor::usable_core_count();
  const Run first = solve(request, cores);

  // The plan the search made: its population and generations follow from the parts' sources alone.
  std::vector<qor::ExperimentalContourGeneticPart> parts(set.size());
  for (std::size_t k = 0; k < set.size(); ++k) parts[k].source_id = set[k].shape.id;
  qor::ExperimentalContourGeneticOptions options;
  options.sheet_width = qor::bench::kRollWidth;
  options.max_length = qor::bench::kRollLength;
  const qor::ExperimentalContourGeneticPlan plan = qor::plan_experimental_contour_genetic_search(parts, options);

  const std::string note = search_note(first.result);
  const double search_ms = figure_after(note, "", "elapsed_ms=");
  const double evaluations = figure_after(note, "", ", evaluations=");
  const double generations = figure_after(note, "", ", generations=");
  const double population = static_cast<double>(plan.population_size);
  const double whole = generations > 0.0 ? population + (generations - 1.0) * (population - 1.0) : 0.0;
  const bool finished =
      generations > 0.0 && evaluations >= whole && search_ms <= static_cast<double>(plan.time_limit_ms);

  std::vector<Copy> copies;
  for (std::size_t k = 0; k < set.size(); ++k) copies.push_back({k, 0.0});
  const auto r0 = std::chrono::steady_clock::now();
  const qor::bench::RectBaseline rect = qor::bench::rect_baseline(name, set, copies, qor::bench::kRollWidth,
                                                                  qor::bench::kRollLength, qor::bench::kRollGap);
  const double rect_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - r0).count();
  if (rect.faults > 0) sound = false;

  double length = 0.0;
  for (const auto& s : first.result.layout.sheets) length += s.used_length;
  const double per_evaluation = evaluations > 0.0 ? search_ms / evaluations : 0.0;
  metric("parts", static_cast<double>(set.size()), "count");
  metric("usable_cores", static_cast<double>(cores), "count");
  metric("fitness_threads", figure_after(note, "", "parallel_fitness_threads="), "count");
  metric("solver_cpu_ms", first.cpu_ms, "ms");
  metric("search_ms", search_ms, "ms");
  metric("search_overrun_ms", std::max(0.0, search_ms - static_cast<double>(plan.time_limit_ms)), "ms");
  metric("search_cores_busy", first.search_wall_ms > 0.0 ? first.search_cpu_ms / first.search_wall_ms : 0.0,
         "cores");
  metric("evaluations", evaluations, "count");
  metric("evaluation_ms", per_evaluation, "ms");
  metric("evaluation_cpu_ms", evaluations > 0.0 ? first.cpu_ms / evaluations : 0.0, "ms");
  metric("final_run_nfp_ms", first.final_nfp_ms, "ms");
  metric("final_run_place_ms", first.final_place_ms, "ms");
  metric("generations", generations, "count");
  metric("planned_generations", static_cast<double>(plan.generations), "count");
  metric("time_limit_ms", static_cast<double>(plan.time_limit_ms), "ms");
  metric("plan_finished", finished ? 1.0 : 0.0, "bool");
  metric("contour_length_in", length, "in");
  std::printf("%s_layout_digest %08x fnv32\n", name.c_str(),
              static_cast<unsigned>(layout_digest(layout_text(first.result.layout))));
  metric("rect_ms", rect_ms, "ms");
  metric("evaluation_vs_rect", rect_ms > 0.0 ? per_evaluation / rect_ms : 0.0, "x");
  const std::vector<qor::test::OracleShape> shapes = qor::test::oracle_shapes(request.shapes);
  if (qor::bench::print_oracle_verdict(name + "_contour", shapes,
                                       qor::test::oracle_layout(first.result.layout, shapes, true),
                                       qor::test::contour_request_limits(request, first.result.layout)) > 0) {
    sound = false;
  }
  if (!repeat) return;
  const std::string text = layout_text(first.result.layout);
  const Run again = solve(request, cores);
  metric("repeat_same_layout", layout_text(again.result.layout) == text ? 1.0 : 0.0, "bool");
  const Run single = solve(request, 1);
  metric("threads1_same_layout", layout_text(single.result.layout) == text ? 1.0 : 0.0, "bool");
  metric("threads1_search_ms", figure_after(search_note(single.result), "", "elapsed_ms="), "ms");
}

// Made in dir, unless dir already holds that many designs (a folder kept
// from an earlier run: making 300 designs takes longer than searching them).
std::vector<SetPart> designs(const std::string& dir, int count) {
  if (!fs::is_directory(dir) || qor::bench::png_files_in(dir).size() != static_cast<std::size_t>(count)) {
    qor::bench::make_sample_designs(dir, count);
  }
  std::vector<SetPart> set;
  for (const std::string& f : qor::bench::png_files_in(dir)) {
    set.push_back(qor::bench::contour_of(f, fs::path(f).stem().string()));
  }
  if (set.size() != static_cast<std::size_t>(count)) {
    fail("expected " + std::to_string(count) + " designs, found " + std::to_string(set.size()));
  }
  return set;
}

}  // namespace

int main(int argc, char** argv) {
  // A first argument of 40, 150 or 300 runs that set alone (for a profiler);
  // a second names a folder whose designs<N> subfolders are kept between runs.
  const std::string only = argc > 1 ? argv[1] : "";
  const bool kept = argc > 2;
  const std::string dir = kept ? std::string(argv[2]) : qor::bench::make_bench_folder("contour_search_bench");
  // A smoke run searches 8 designs once.
  if (qor::bench::smoke_run()) {
    run_set("designs8", designs(dir + "/designs8", 8), false);
  } else {
    if (only.empty() || only == "40") run_set("designs40", designs(dir + "/designs40", 40), only.empty());
    if (only.empty() || only == "150") run_set("designs150", designs(dir + "/designs150", 150), only.empty());
    if (only.empty() || only == "300") run_set("designs300", designs(dir + "/designs300", 300), false);
  }
  if (!kept) fs::remove_all(dir);
  return sound ? 0 : 1;
}
