// The contour backend entry on real contour data beside the rectangle nester
// on the outlines' bounding boxes and the vector nester on the outlines cut to
// 40 vertices. Contours come from PNG alpha at the file's print size (its
// resolution, 300 dpi without one), outlines as extracted. Sets: "pennants"
// (16 copies of a 4 x 3 in isosceles triangle written at 150 dpi),
// "samples" (samples/, 3 copies each) and "designs40" (one copy of each of
// 40 designs from zelvo_make_samples). Roll 23 x 120 in, gap 0.25,
// rotations 0, 90, 180 and 270.
// Per set: lengths, contour over rectangle length, the genetic search's
// evaluations and evaluations per second, and the layout oracle's faults on
// each layout (contour, rectangle and vector).
// Prints "name value unit" lines; exits 1 when pennants_contour_vs_rect_length
// is above 0.8, designs40_contour_vs_rect_length above 0.97 or a layout has a
// fault.
#include "../support/layout_verdict.h"
#include "../support/metric_line.h"
#include "../support/search_figures.h"
#include "../support/temp_folder.h"
#include "../support/smoke.h"
#include "contour_sets.h"
#include "nesting/contour/contour_backend.h"
#include "nesting/geometry/polygon_predicates.h"
#include "support/contour_layout_checks.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qor::bench::Copy;
using qor::bench::SetPart;
using qor::bench::figure_after;
using qor::bench::print_metric;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "contour_backend_bench: %s\n", what.c_str());
  std::exit(1);
}

bool sound = true;  // no layout with a fault

double vector_length(const std::string& name, const std::vector<SetPart>& set, const std::vector<int>& copies) {
  std::vector<qor::ContourShape> shapes;
  for (std::size_t k = 0; k < set.size(); ++k) {
    qor::ContourShape s;
    s.id = set[k].shape.id;
    qor::Polygon ring = qor::sanitize_polygon(set[k].shape.contour);
    for (double eps = 0.002; ring.size() > 40; eps *= 1.5) {
      ring = qor::simplify_closed_polygon(set[k].shape.contour, eps, true);
    }
    s.contour = ring;
    s.render_w = set[k].print_width;
    s.render_h = set[k].print_height;
    s.qty = copies[k];
    s.shape_rotations = qor::bench::kQuarterTurns;
    shapes.push_back(s);
  }
  qor::VectorNesting n;
  n.sheet_w = qor::bench::kRollWidth;
  n.max_length = qor::bench::kRollLength;
  n.gap = qor::bench::kRollGap;
  n.placement_step = 0.125;
  n.max_sheets = 40;
  n.max_candidates = 3500;
  const qor::VectorNestingResult r = n.nest(shapes);
  if (!r.unplaced.empty()) fail("vector nester left " + r.unplaced.front().name + " out");
  const qor::test::OracleLimits limits = qor::test::nester_limits(n);
  const std::vector<qor::test::OracleShape> checked = qor::test::oracle_shapes(shapes);
  if (qor::bench::print_oracle_verdict(name + "_vector", checked, qor::test::oracle_layout(r, checked), limits) > 0) {
    sound = false;
  }
  double length = 0.0;
  for (const auto& s : r.sheets) length += s.used_length;
  return length;
}

double run_set(const std::string& name, const std::vector<SetPart>& set, const std::vector<int>& copies) {
  qor::gui::ExperimentalContourBackendRequest request;
  request.sheet_w = qor::bench::kRollWidth;
  request.max_length = qor::bench::kRollLength;
  request.gap = qor::bench::kRollGap;
  request.default_rotations = qor::bench::kQuarterTurns;
  std::vector<Copy> rect_copies;
  double outline_area = 0.0;
  for (std::size_t k = 0; k < set.size(); ++k) {
    qor::ContourShape s = set[k].shape;
    s.render_w = set[k].print_width;
    s.render_h = set[k].print_height;
    s.qty = copies[k];
    request.shapes.push_back(s);
    for (int c = 0; c < copies[k]; ++c) rect_copies.push_back({k, 0.0});
    outline_area += std::fabs(qor::polygon_signed_area(s.contour)) * copies[k];
  }
  const auto t0 = std::chrono::steady_clock::now();
  const qor::gui::ExperimentalContourBackendResult r = qor::calculate_experimental_contour_native_backend(request, {});
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (!r.ok) fail(name + ": " + r.error);
  if (!r.layout.unplaced.empty()) fail(name + ": " + r.layout.unplaced.front().name + " left out");
  double length = 0.0;
  for (const auto& s : r.layout.sheets) length += s.used_length;
  const qor::bench::RectBaseline baseline =
      qor::bench::rect_baseline(name, set, rect_copies, qor::bench::kRollWidth, qor::bench::kRollLength,
                                qor::bench::kRollGap);
  if (baseline.faults > 0) sound = false;
  const double rect = baseline.length;
  const double ratio = rect > 0.0 ? length / rect : 0.0;
  const auto metric = [&name](const char* what, double value, const char* unit) {
    print_metric((name + "_" + what).c_str(), value, unit);
  };
  metric("contour_length_in", length, "in");
  metric("rect_length_in", rect, "in");
  metric("vector_length_in", vector_length(name, set, copies), "in");
  metric("contour_vs_rect_length", ratio, "ratio");
  metric("contour_utilisation", length > 0.0 ? outline_area / (qor::bench::kRollWidth * length) : 0.0, "fraction");
  metric("contour_ms", ms, "ms");
  const double evaluations = figure_after(r.summary, "Genetic search ", ", evaluations=");
  const double search_ms = figure_after(r.summary, "Genetic search ", "elapsed_ms=");
  metric("contour_evaluations", evaluations, "count");
  metric("contour_evaluations_per_s", search_ms > 0.0 ? evaluations * 1000.0 / search_ms : 0.0, "1/s");
  metric("contour_generations", figure_after(r.summary, "Genetic search ", ", generations="), "count");
  const std::vector<qor::test::OracleShape> shapes = qor::test::oracle_shapes(request.shapes);
  if (qor::bench::print_oracle_verdict(name + "_contour", shapes, qor::test::oracle_layout(r.layout, shapes, true),
                                       qor::test::contour_request_limits(request, r.layout)) > 0) {
    sound = false;
  }
  return ratio;
}

std::vector<SetPart> contours_of(const std::vector<std::string>& files) {
  std::vector<SetPart> set;
  for (const std::string& f : files) set.push_back(qor::bench::contour_of(f, fs::path(f).stem().string()));
  return set;
}

}  // namespace

int main() {
  // A smoke run nests a few copies of each set.
  const int pennant_copies = qor::bench::full_or_smoke(16, 3);
  const int sample_copies = qor::bench::full_or_smoke(3, 1);
  const std::size_t design_count = qor::bench::full_or_smoke<std::size_t>(40, 4);
  const std::string dir = qor::bench::make_bench_folder("contour_backend_bench");
  const std::vector<SetPart> pennants{qor::bench::contour_of(qor::test::write_pennant_png(dir), "pennant")};
  const double pennant_ratio = run_set("pennants", pennants, {pennant_copies});

  const std::vector<SetPart> samples = contours_of(qor::bench::png_files_in(fs::path(ZELVO_SOURCE_DIR) / "samples"));
  if (samples.empty()) fail("no sample PNGs");
  run_set("samples", samples, std::vector<int>(samples.size(), sample_copies));

  const std::string designs_dir = dir + "/designs";
  qor::bench::make_sample_designs(designs_dir, static_cast<int>(design_count));
  const std::vector<SetPart> designs = contours_of(qor::bench::png_files_in(designs_dir));
  if (designs.size() != design_count) {
    fail("expected " + std::to_string(design_count) + " designs, found " + std::to_string(designs.size()));
  }
  const double designs_ratio = run_set("designs40", designs, std::vector<int>(designs.size(), 1));
  fs::remove_all(dir);

  bool ok = sound;
  if (pennant_ratio > 0.8) {
    std::fprintf(stderr, "pennants_contour_vs_rect_length %.4g is above 0.8\n", pennant_ratio);
    ok = false;
  }
  if (designs_ratio > 0.97) {
    std::fprintf(stderr, "designs40_contour_vs_rect_length %.4g is above 0.97\n", designs_ratio);
    ok = false;
  }
  // A smoke run proves the program runs to its end; the aims are for real runs.
  return ok || qor::bench::smoke_run() ? 0 : 1;
}
