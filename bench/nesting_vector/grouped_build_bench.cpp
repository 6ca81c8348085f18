// The grouped vector nest build beside the mixed one and the box build on
// the same requests over PNG files (print size from the file's resolution,
// 300 dpi without one; roll 23 x 120 in, gap 0.25, no margins). Sets:
// "samples10" (each file of samples/, 10 copies) and "designs40x5" (40
// designs of zelvo_make_samples, 5 copies each). Per set and mode the sum of
// the sheets' used lengths and the build time (the contour cache is warm
// after the first vector build of a set), and grouped over box length.
// The box build is the rectangle nester's layout; each mode's layout goes
// through the layout oracle ("_oracle_faults"). The vector builds' genetic
// searches (one for the mixed build, one per searched group for the grouped
// build) give their evaluations and evaluations per second; the box build
// runs no search.
// Prints "name value unit" lines; exits 1 when a layout has a fault or
// samples10_grouped_vs_box_length is above 1.10: copies kept together may
// cost some density, never much.
#include "../support/layout_verdict.h"
#include "../support/metric_line.h"
#include "../support/nest_requests.h"
#include "../support/search_figures.h"
#include "../support/smoke.h"
#include "../support/temp_folder.h"
#include "nesting/vector/nest_build.h"
#include "support/nest_build_checks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qor::bench::print_metric;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "grouped_build_bench: %s\n", what.c_str());
  std::exit(1);
}

double used_length(const qor::NestBuildResult& r) {
  double length = 0.0;
  for (const qor::NestingSheet& s : r.layout.sheets) length += s.used_length;
  return length;
}

enum class Mode { grouped, mixed, box };

bool sound = true;  // no layout with a fault

// The used length of the build in the mode; prints its figures.
double run_mode(const std::string& set, const char* name, Mode mode, qor::NestBuildRequest request) {
  request.grouped = mode == Mode::grouped;
  const auto t0 = std::chrono::steady_clock::now();
  const qor::NestBuildResult r = mode == Mode::box ? qor::build_box_nest(request) : qor::build_vector_nest(request);
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!r.ok) fail(set + " (" + name + "): " + r.message);
  if (!r.layout.unplaced.empty()) fail(set + " (" + name + "): " + r.layout.unplaced.front().id + " left out");
  const double length = used_length(r);
  print_metric((set + "_" + name + "_length_in").c_str(), length, "in");
  print_metric((set + "_" + name + "_ms").c_str(), ms, "ms");
  if (mode != Mode::box) {
    const qor::bench::SearchFigures search = qor::bench::search_figures(r.stats.backend_summary);
    print_metric((set + "_" + name + "_evaluations").c_str(), search.evaluations, "count");
    print_metric((set + "_" + name + "_evaluations_per_s").c_str(), search.per_second(), "1/s");
  }
  if (qor::bench::print_oracle_verdict(set + "_" + name, qor::test::build_faults(request, r, mode != Mode::box)) > 0) {
    sound = false;
  }
  return length;
}

double run_set(const std::string& set, const std::vector<std::string>& files, int copies) {
  std::vector<qor::NestSource> sources;
  for (const std::string& f : files) sources.push_back(qor::bench::nest_source_of(f, copies));
  const qor::NestBuildRequest request = qor::bench::nest_request_of(set, std::move(sources));
  const double grouped = run_mode(set, "grouped", Mode::grouped, request);
  const double mixed = run_mode(set, "mixed", Mode::mixed, request);
  const double box = run_mode(set, "box", Mode::box, request);
  const double ratio = box > 0.0 ? grouped / box : 0.0;
  print_metric((set + "_grouped_vs_box_length").c_str(), ratio, "ratio");
  print_metric((set + "_mixed_vs_box_length").c_str(), box > 0.0 ? mixed / box : 0.0, "ratio");
  return ratio;
}

}  // namespace

int main() {
  const std::vector<std::string> samples = qor::bench::png_files_in(fs::path(ZELVO_SOURCE_DIR) / "samples");
  if (samples.empty()) fail("no files in samples/");
  // A smoke run nests 2 copies of each and 8 designs once.
  const double samples10 = run_set("samples10", samples, qor::bench::full_or_smoke(10, 2));

  const std::string dir = qor::bench::make_bench_folder("grouped_build_bench");
  const std::size_t design_count = qor::bench::full_or_smoke<std::size_t>(40, 8);
  qor::bench::make_sample_designs(dir + "/designs", static_cast<int>(design_count));
  const std::vector<std::string> designs = qor::bench::png_files_in(dir + "/designs");
  if (designs.size() != design_count) fail("expected " + std::to_string(design_count) + " designs, found " + std::to_string(designs.size()));
  run_set("designs40x5", designs, qor::bench::full_or_smoke(5, 1));
  fs::remove_all(dir);

  if (!sound) return 1;
  if (samples10 > 1.10 && !qor::bench::smoke_run()) {
    std::fprintf(stderr, "samples10_grouped_vs_box_length %.4g is above 1.1\n", samples10);
    return 1;
  }
  return 0;
}
