// The placement worker on 100 copies of one real contour, with the
// repeated-row templates off (the baseline) and on, beside the rectangle
// nester on the outlines' bounding boxes. Sets "star100" and "badge100": the
// contours of samples/star_gold.png and samples/badge_red.png from their
// alpha, prepared with a 0.25 in gap at rotation 0, in a 23 x 120 in bin.
// Each worker run starts on a fresh NFP cache; best of three.
// Per set: lengths, template over rectangle length, the template stage's own
// time, worker runs (evaluations) per second and the layout oracle's faults
// on each layout (baseline, templates, rectangle).
// Prints "name value unit" lines; exits 1 when the stars with templates need
// more length than the rectangle nester (stars interlock within a row, boxes
// cannot) or a layout has a fault.
#include "../support/best_seconds.h"
#include "../support/layout_verdict.h"
#include "../support/metric_line.h"
#include "../support/smoke.h"
#include "contour_sets.h"
#include "support/contour_layout_checks.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using qor::bench::print_metric;

constexpr double kGap = 0.25;
constexpr double kBinWidth = 23.0;
constexpr double kBinLength = 120.0;
constexpr int kCopies = 100;
constexpr int kRuns = 3;

struct Timed {
  qor::PlacementWorkerResult result;
  double ms = 0.0;
};

Timed time_worker(const std::string& name, const qor::PlacementWorkerInput& input) {
  Timed out;
  out.ms = qor::bench::best_seconds(kRuns, [&] {
             qor::NfpCache cache;
             out.result = qor::run_experimental_contour_placement_worker(input, cache, {});
           }) *
           1000.0;
  if (!out.result.ok || !out.result.unplaced.empty()) {
    std::fprintf(stderr, "%s: worker failed (%s), %zu unplaced\n", name.c_str(), out.result.message.c_str(),
                 out.result.unplaced.size());
    std::exit(1);
  }
  return out;
}

struct SetFigures {
  double template_length = 0.0;
  double rect_length = 0.0;
  std::size_t faults = 0;
};

SetFigures run_set(const std::string& name, const std::string& file) {
  const std::vector<qor::bench::SetPart> set{
      qor::bench::contour_of(std::string(ZELVO_SOURCE_DIR "/samples/") + file, name)};
  // A smoke run nests a tenth of the copies.
  const std::vector<qor::bench::Copy> copies(qor::bench::full_or_smoke(kCopies, kCopies / 10), qor::bench::Copy{0, 0.0});
  qor::PlacementWorkerInput input = qor::bench::worker_input(set, copies, kBinWidth, kBinLength, kGap, {0.0});

  const Timed baseline = time_worker(name + " baseline", input);
  input.repeated_row_template_enabled = true;
  const Timed with_templates = time_worker(name + " templates", input);
  SetFigures f;
  f.template_length = with_templates.result.total_length;
  const qor::bench::RectBaseline rect = qor::bench::rect_baseline(name, set, copies, kBinWidth, kBinLength, kGap);
  f.rect_length = rect.length;

  const auto metric = [&name](const char* what, double value, const char* unit) {
    print_metric((name + "_" + what).c_str(), value, unit);
  };
  metric("baseline_length_in", baseline.result.total_length, "in");
  metric("baseline_ms", baseline.ms, "ms");
  metric("template_length_in", f.template_length, "in");
  metric("template_ms", with_templates.ms, "ms");
  metric("template_selected", with_templates.result.stats.repeated_template_selected ? 1.0 : 0.0, "flag");
  metric("template_vs_baseline_ms", with_templates.ms / std::max(baseline.ms, 1e-6), "x");
  metric("rect_length_in", f.rect_length, "in");
  metric("template_vs_rect_length", f.template_length / std::max(f.rect_length, 1e-9), "ratio");
  metric("template_stage_ms", static_cast<double>(with_templates.result.stats.repeated_template_ms), "ms");
  metric("template_evaluations_per_s", 1000.0 / std::max(with_templates.ms, 1e-6), "1/s");
  f.faults = rect.faults +
             qor::bench::print_oracle_verdict(name + "_baseline", qor::test::worker_result_faults(input, baseline.result)) +
             qor::bench::print_oracle_verdict(name + "_template",
                                              qor::test::worker_result_faults(input, with_templates.result));
  return f;
}

}  // namespace

int main() {
  const SetFigures stars = run_set("star100", "star_gold.png");
  const SetFigures badges = run_set("badge100", "badge_red.png");
  if (stars.faults + badges.faults > 0) return 1;
  // A smoke run proves the program runs to its end; the aim is for real runs.
  if (stars.template_length > stars.rect_length && !qor::bench::smoke_run()) {
    std::fprintf(stderr, "star100_template_length_in %.6g is above star100_rect_length_in %.6g\n",
                 stars.template_length, stars.rect_length);
    return 1;
  }
  return 0;
}
