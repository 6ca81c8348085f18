// The contour placement worker on real contour data beside the rectangle
// nester on the bounding boxes of the same outlines. Two sets: "pennants"
// (16 copies of a 4 x 3 in isosceles triangle, apex up, written at 150 dpi
// here, rotations alternating 0 and 180) and "samples" (the PNGs of
// samples/, 3 copies each, rotation 0). Contours come from the files' alpha
// at their print size (their resolution, 300 dpi without one) and are
// prepared with a 0.25 in gap. Bin 23 x 120 in. The worker runs with both
// repeated-row switches on, once on a fresh NFP cache (cold) and again on
// the same cache (warm). Per set: lengths, worker over rectangle length,
// worker runs per second on the warm cache (one run is what one evaluation
// of the genetic search costs) and the layout oracle's faults on the
// worker's and the rectangle nester's layouts.
// Prints "name value unit" lines; exits 1 when a layout has a fault or (in a
// real run) the pennants need more than 0.8 of the rectangle nester's length.
#include "../support/best_seconds.h"
#include "../support/layout_verdict.h"
#include "../support/smoke.h"
#include "contour_sets.h"
#include "support/contour_layout_checks.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <string>
#include <vector>

namespace {

using qor::bench::Copy;
using qor::bench::SetPart;
using qor::bench::contour_of;
using qor::bench::worker_input;

constexpr double kGap = 0.25;
constexpr double kBinWidth = 23.0;
constexpr double kBinLength = 120.0;

void print(const std::string& name, double value, const char* unit) {
  std::printf("%s %.6g %s\n", name.c_str(), value, unit);
}

bool sound = true;  // no layout with a fault

// Runs one set and prints its figures; returns worker length over rectangle length.
double run_set(const std::string& name, const std::vector<SetPart>& set, const std::vector<Copy>& copies) {
  qor::PlacementWorkerInput input = worker_input(set, copies, kBinWidth, kBinLength, kGap, {0.0, 180.0});
  input.repeated_row_template_enabled = true;  // as the solver's input builder sets it

  qor::NfpCache cache;
  qor::PlacementWorkerResult result;
  const auto run = [&] { result = qor::run_experimental_contour_placement_worker(input, cache, {}); };
  const double cold_ms = qor::bench::best_seconds(1, run) * 1000.0;
  if (!result.ok || !result.unplaced.empty()) {
    std::fprintf(stderr, "%s: worker failed (%s), %zu unplaced\n", name.c_str(), result.message.c_str(),
                 result.unplaced.size());
    std::exit(1);
  }
  const double warm_ms = qor::bench::best_seconds(3, run) * 1000.0;
  const qor::bench::RectBaseline baseline = qor::bench::rect_baseline(name, set, copies, kBinWidth, kBinLength, kGap);
  const double rect = baseline.length;
  const double ratio = result.total_length / rect;
  if (baseline.faults + qor::bench::print_oracle_verdict(name + "_worker", qor::test::worker_result_faults(input, result)) >
      0) {
    sound = false;
  }
  print(name + "_parts", static_cast<double>(copies.size()), "parts");
  print(name + "_worker_length_in", result.total_length, "in");
  print(name + "_worker_cold_ms", cold_ms, "ms");
  print(name + "_worker_warm_ms", warm_ms, "ms");
  print(name + "_worker_warm_vs_cold", warm_ms / std::max(cold_ms, 1e-6), "x");
  print(name + "_rect_length_in", rect, "in");
  print(name + "_worker_vs_rect_length", ratio, "x");
  print(name + "_worker_evaluations_per_s", 1000.0 / std::max(warm_ms, 1e-6), "1/s");
  return ratio;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/placement_worker_bench.XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::vector<SetPart> pennants{contour_of(qor::test::write_pennant_png(dir), "pennant")};
  std::filesystem::remove_all(dir);
  std::vector<Copy> pennant_copies;
  for (int k = 0; k < 16; ++k) pennant_copies.push_back({0, k % 2 == 0 ? 0.0 : 180.0});
  const double pennant_ratio = run_set("pennants", pennants, pennant_copies);

  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(ZELVO_SOURCE_DIR "/samples")) {
    if (entry.path().extension() == ".png") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<SetPart> samples;
  std::vector<Copy> sample_copies;
  for (const std::string& path : paths) {
    samples.push_back(contour_of(path, std::filesystem::path(path).stem().string()));
    for (int k = 0; k < 3; ++k) sample_copies.push_back({samples.size() - 1, 0.0});
  }
  if (samples.empty()) {
    std::fprintf(stderr, "no sample PNGs\n");
    return 1;
  }
  run_set("samples", samples, sample_copies);

  if (!sound) return 1;
  // A smoke run proves the program runs to its end; the aim is for real runs.
  if (pennant_ratio > 0.8 && !qor::bench::smoke_run()) {
    std::fprintf(stderr, "pennants_worker_vs_rect_length %.4g is above 0.8\n", pennant_ratio);
    return 1;
  }
  return 0;
}
