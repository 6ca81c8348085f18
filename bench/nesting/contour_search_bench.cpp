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
// layout. A search that ends on its time limit lays out what it reached, so
// that digest moves with the machine's speed; the replay does not: the first
// individual and 4 mutations of it from the search's own seed, placed as the
// fitness places them on one thread with no limit, their layouts and worker
// counters digested ("<set>_replay_layout_digest", "_replay_counters_digest":
// equal before and after a change that must not move a placement), with the
// first run's wall time (every NFP made) and the mean of the others (on the
// NFPs made so far), in wall and in the thread's CPU time.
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
#include "nesting/contour/internal/parity_fitness.h"
#include "nesting/contour/internal/parity_instances.h"
#include "nesting/genetic/genetic_operators.h"
#include "nesting/genetic/genetic_search.h"
#include "platform/usable_cores.h"
#include "support/contour_layout_checks.h"

#include <sys/resource.h>
#include <time.h>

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

constexpr std::uint32_t kFnv32Basis = 2166136261u;

// 32-bit FNV-1a of text, on from h.
void fnv32(std::uint32_t& h, const std::string& text) {
  for (const char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 16777619u;
  }
}

// The digest of layout_text.
std::uint32_t layout_digest(const std::string& text) {
  std::uint32_t h = kFnv32Basis;
  fnv32(h, text);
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

// The worker runs of a fixed series of candidates, as the search's fitness
// makes them but on one thread and with no time limit: the first individual
// and mutations of it drawn from the search's own seed. Nothing here depends
// on the machine's speed, so the digest of their layouts is equal before and
// after a change that must not move a placement.
constexpr std::size_t kReplayMutations = 4;

struct Replay {
  std::uint32_t digest = kFnv32Basis;  // placements and fitness of every run
  std::uint32_t counters = kFnv32Basis;  // the runs' vertex and attempt counters
  double first_ms = 0.0;  // the first individual: every NFP made
  double later_ms = 0.0;  // mean of the mutations, on the NFPs made so far
  double later_cpu_ms = 0.0;  // the same in the thread's CPU time (a loaded machine delays the wall time)
};

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

Replay replay(const qor::gui::ExperimentalContourBackendRequest& request, std::size_t mutations) {
  const qor::VectorNesting settings = qor::experimental_contour_solver_settings(request);
  const std::vector<qor::ContourShape> shapes =
      request.prepare_shapes ? qor::prepare_contour_shapes(request.shapes, request.gap, request.preparation,
                                                           request.solver_rotations, nullptr)
                             : request.shapes;
  const std::vector<qor::ParityPartInstance> instances = qor::build_svgnest_parity_parts(shapes, request, settings);
  const qor::gui::ExperimentalContourBackendCallbacks callbacks;
  qor::ParityFitnessContext context(callbacks, instances, settings, 1, true);
  context.bin_side_allowance = qor::parity_bin_side_allowance(request, settings);
  const std::vector<qor::ExperimentalContourGeneticPart> parts =
      qor::build_experimental_contour_genetic_parts(instances, settings, context.bin_side_allowance);
  const qor::ExperimentalContourGeneticCandidate base =
      qor::make_base_genetic_candidate(parts, settings.sheet_w, settings.max_length);
  std::vector<qor::ExperimentalContourGeneticCandidate> candidates{base};
  qor::ExperimentalContourGeneticMt19937Rng rng;
  for (std::size_t k = 0; k < mutations; ++k) {
    candidates.push_back(
        qor::mutate_genetic_candidate(base, parts, settings.sheet_w, settings.max_length, 10.0, 0.85, rng));
  }
  Replay out;
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    const auto t0 = std::chrono::steady_clock::now();
    const double cpu0 = thread_cpu_ms();
    const double fitness = qor::evaluate_candidate_fitness(context, candidates[k]);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    (k == 0 ? out.first_ms : out.later_ms) += ms;
    if (k > 0) out.later_cpu_ms += thread_cpu_ms() - cpu0;
    const auto kept = context.evaluation_cache.find(qor::candidate_evaluation_key(candidates[k]));
    if (kept == context.evaluation_cache.end()) fail("replayed candidate " + std::to_string(k) + " was not kept");
    const qor::PlacementWorkerResult& w = kept->second.result;
    std::ostringstream text;
    text.precision(17);
    text << fitness << '\n';
    for (const auto& p : w.placements) text << p.id << ' ' << p.x << ' ' << p.y << ' ' << p.rotation << '\n';
    fnv32(out.digest, text.str());
    const qor::PlacementWorkerStats& s = w.stats;
    fnv32(out.counters, std::to_string(s.attempts) + ' ' + std::to_string(s.first_vertices) + ' ' +
                          std::to_string(s.candidate_vertices) + ' ' + std::to_string(s.render_frame_rejects) + ' ' +
                          std::to_string(s.final_nfp_empty) + ' ' + std::to_string(s.small_nfp_polygons) + ' ' +
                          std::to_string(s.pair_nfp_missing) + '\n');
  }
  if (mutations > 0) {
    out.later_ms /= static_cast<double>(mutations);
    out.later_cpu_ms /= static_cast<double>(mutations);
  }
  return out;
}

bool sound = true;  // no layout with a fault

bool replay_only = false;  // the replay alone, for a profiler

void print_replay(const std::string& name, const qor::gui::ExperimentalContourBackendRequest& request) {
  const Replay r = replay(request, kReplayMutations);
  std::printf("%s_replay_layout_digest %08x fnv32\n", name.c_str(), static_cast<unsigned>(r.digest));
  std::printf("%s_replay_counters_digest %08x fnv32\n", name.c_str(), static_cast<unsigned>(r.counters));
  print_metric((name + "_replay_first_ms").c_str(), r.first_ms, "ms");
  print_metric((name + "_replay_evaluation_ms").c_str(), r.later_ms, "ms");
  print_metric((name + "_replay_evaluation_cpu_ms").c_str(), r.later_cpu_ms, "ms");
}

void run_set(const std::string& name, const std::vector<SetPart>& set, bool repeat) {
  const auto metric = [&name](const char* what, double value, const char* unit) {
    print_metric((name + "_" + what).c_str(), value, unit);
  };
  const qor::gui::ExperimentalContourBackendRequest request = request_of(set);
  if (replay_only) {
    print_replay(name, request);
    return;
  }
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
  print_replay(name, request);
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
  // a second names a folder whose designs<N> subfolders are kept between runs;
  // a third, "replay", runs the replay alone.
  const std::string only = argc > 1 ? argv[1] : "";
  const bool kept = argc > 2;
  replay_only = argc > 3 && std::string(argv[3]) == "replay";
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
