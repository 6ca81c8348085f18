// The vector nest build (mixed) beside the box build on the same requests
// over PNG files (print size from the file's resolution, 300 dpi without
// one), roll 23 x 120 in, gap 0.25, no margins. Sets: "pennants" (16 copies
// of a 4 x 3 in isosceles triangle written at 150 dpi) and "designs40" (one
// copy of each of 40 designs from zelvo_make_samples). Per set the used
// lengths, their ratio, the utilisation of the contour layout, and the times
// of a cold build, a repeat answered by the layout cache, a repeat under a
// new title answered by the placement cache and the box build (the floor:
// mixed_cold_vs_box_time is the cold build over it); the genetic
// search's evaluations and evaluations per second in the cold build; the
// layout oracle's faults on each of the four layouts.
// Prints "name value unit" lines; exits 1 when a layout has a fault, or (in a
// real run) when pennants_mixed_vs_box_length is above 0.8,
// designs40_mixed_vs_box_length above 0.97, or a layout-cache answer costs
// 1 % of its cold build or more.
#include "../support/layout_verdict.h"
#include "../support/metric_line.h"
#include "../support/nest_requests.h"
#include "../support/search_figures.h"
#include "../support/smoke.h"
#include "../support/sample_designs.h"
#include "../support/temp_folder.h"
#include "nesting/geometry/polygon_geometry.h"
#include "nesting/vector/nest_build.h"
#include "support/contour_fixtures.h"
#include "support/nest_build_checks.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qor::bench::print_metric;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "vector_build_bench: %s\n", what.c_str());
  std::exit(1);
}

double timed_ms(const std::function<void()>& body) {
  const auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

double used_length(const qor::NestBuildResult& r) {
  double length = 0.0;
  for (const qor::NestingSheet& s : r.layout.sheets) length += s.used_length;
  return length;
}

double outline_area(const qor::NestBuildResult& r) {
  double area = 0.0;
  for (const qor::NestingSheet& s : r.layout.sheets) {
    for (const qor::NestingPlacement& p : s.placements) {
      for (const qor::PolygonF& ring : p.outline) {
        qor::Polygon d;
        for (const qor::PointF& q : ring) d.push_back({q.x, q.y});
        area += std::fabs(qor::polygon_signed_area(d));
      }
    }
  }
  return area;
}

struct SetFigures {
  double ratio = 0.0;
  double hit_share = 0.0;  // layout-cache answer over cold build
  std::size_t faults = 0;
};

SetFigures run_set(const std::string& name, const qor::NestBuildRequest& request) {
  const auto metric = [&name](const char* what, double value, const char* unit) {
    print_metric((name + "_" + what).c_str(), value, unit);
  };
  qor::NestBuildResult cold;
  const double cold_ms = timed_ms([&] { cold = qor::build_vector_nest(request); });
  if (!cold.ok) fail(name + ": " + cold.message);
  if (!cold.layout.unplaced.empty()) fail(name + ": " + cold.layout.unplaced.front().id + " left out");
  qor::NestBuildResult hit;
  const double hit_ms = timed_ms([&] { hit = qor::build_vector_nest(request); });
  if (!hit.stats.layout_cache_hit) fail(name + ": the repeat was not a layout-cache answer");
  qor::NestBuildRequest retitled = request;
  retitled.title = name + " again";
  qor::NestBuildResult placement_hit;
  const double placement_ms = timed_ms([&] { placement_hit = qor::build_vector_nest(retitled); });
  if (!placement_hit.stats.placement_cache_hit) fail(name + ": the new title was not a placement-cache answer");
  qor::NestBuildResult box;
  const double box_ms = timed_ms([&] { box = qor::build_box_nest(request); });
  if (!box.ok) fail(name + " (box): " + box.message);

  const double mixed = used_length(cold);
  const double rect = used_length(box);
  const double ratio = rect > 0.0 ? mixed / rect : 0.0;
  metric("mixed_length_in", mixed, "in");
  metric("box_length_in", rect, "in");
  metric("mixed_vs_box_length", ratio, "ratio");
  metric("mixed_utilisation", mixed > 0.0 ? outline_area(cold) / (23.0 * mixed) : 0.0, "fraction");
  metric("mixed_cold_ms", cold_ms, "ms");
  metric("mixed_layout_hit_ms", hit_ms, "ms");
  metric("mixed_placement_hit_ms", placement_ms, "ms");
  metric("box_ms", box_ms, "ms");
  metric("mixed_cold_vs_box_time", box_ms > 0.0 ? cold_ms / box_ms : 0.0, "ratio");
  const qor::bench::SearchFigures search = qor::bench::search_figures(cold.stats.backend_summary);
  metric("mixed_evaluations", search.evaluations, "count");
  metric("mixed_evaluations_per_s", search.per_second(), "1/s");
  using qor::test::build_faults;
  const std::size_t faults = qor::bench::print_oracle_verdict(name + "_mixed", build_faults(request, cold, true)) +
                             qor::bench::print_oracle_verdict(name + "_mixed_layout_hit", build_faults(request, hit, true)) +
                             qor::bench::print_oracle_verdict(name + "_mixed_placement_hit",
                                                              build_faults(retitled, placement_hit, true)) +
                             qor::bench::print_oracle_verdict(name + "_box", build_faults(request, box, false));
  return {ratio, cold_ms > 0.0 ? hit_ms / cold_ms : 0.0, faults};
}

}  // namespace

int main() {
  // A smoke run nests a few copies of each set.
  const int pennant_copies = qor::bench::full_or_smoke(16, 3);
  const std::size_t design_count = qor::bench::full_or_smoke<std::size_t>(40, 4);
  const std::string dir = qor::bench::make_bench_folder("vector_build_bench");
  const std::string pennant = qor::test::write_pennant_png(dir);
  const SetFigures pennants = run_set(
      "pennants", qor::bench::nest_request_of("pennants", {qor::bench::nest_source_of(pennant, pennant_copies)}));

  const std::string designs_dir = dir + "/designs";
  qor::bench::make_sample_designs(designs_dir, static_cast<int>(design_count));
  std::vector<qor::NestSource> designs;
  for (const std::string& f : qor::bench::png_files_in(designs_dir)) {
    designs.push_back(qor::bench::nest_source_of(f, 1));
  }
  if (designs.size() != design_count) {
    fail("expected " + std::to_string(design_count) + " designs, found " + std::to_string(designs.size()));
  }
  const SetFigures designs40 = run_set("designs40", qor::bench::nest_request_of("designs40", designs));
  fs::remove_all(dir);

  if (pennants.faults + designs40.faults > 0) return 1;
  // A smoke run proves the program runs to its end; the aims are for real runs.
  if (qor::bench::smoke_run()) return 0;
  bool ok = true;
  const auto bar = [&ok](const char* name, double value, double most) {
    if (value <= most) return;
    std::fprintf(stderr, "%s %.4g is above %.4g\n", name, value, most);
    ok = false;
  };
  bar("pennants_mixed_vs_box_length", pennants.ratio, 0.8);
  bar("designs40_mixed_vs_box_length", designs40.ratio, 0.97);
  // Strictly under 1 %.
  bar("pennants_layout_hit_share", pennants.hit_share, 0.01 - 1e-12);
  bar("designs40_layout_hit_share", designs40.hit_share, 0.01 - 1e-12);
  return ok ? 0 : 1;
}
