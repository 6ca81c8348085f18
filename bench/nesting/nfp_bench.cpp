// No-fit polygons through the batch cache against computing each one.
// Contours come from the alpha of the sample PNGs, 3 copies each, prepared
// with a 0.25 inch gap at two rotations. One placement run's request list
// (every bin request and every pair) goes through a cold cache, then the
// warm cache, and as one compute_nfp per request without a cache (the
// baseline). Then 100 copies of one shape at two rotations (5,050 requests,
// at most 6 distinct NFPs), and the shape preparation per shape beside one
// plain simplification of the same rings.
// Prints "name value unit" lines.
#include "nesting/contour/internal/nfp_cache.h"
#include "nesting/contour/internal/shape_preparation.h"
#include "nesting/geometry/polygon_predicates.h"
#include "nesting/vector/internal/source_contour.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_of(const std::function<void()>& body) {
  const auto t0 = Clock::now();
  body();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double median_ms(int runs, const std::function<void()>& body) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) ms.push_back(ms_of(body));
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void print(const char* name, double value, const char* unit) { std::printf("%s %.6g %s\n", name, value, unit); }

std::vector<qor::ContourShape> sample_shapes() {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(ZELVO_SOURCE_DIR "/samples")) {
    if (entry.path().extension() == ".png") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<qor::ContourShape> shapes;
  const qor::ContourExtractionOptions options;
  for (const std::string& path : paths) {
    qor::FileContourInput in;
    in.request = {path, 0};
    in.print_width = 4.0;
    in.print_height = 4.0;
    qor::SourceContour c = qor::extract_file_contour(in, options);
    if (c.source_width > 0 && c.source_height > 0) {  // again at the source's aspect
      in.print_height = 4.0 * c.source_height / c.source_width;
      c = qor::extract_file_contour(in, options);
    }
    if (c.outline.size() < 3) continue;
    qor::ContourShape s;
    s.id = std::filesystem::path(path).stem().string();
    s.contour = c.outline;
    s.components = c.components;
    s.qty = 3;
    shapes.push_back(std::move(s));
  }
  if (shapes.empty()) {
    std::fprintf(stderr, "no sample contours found\n");
    std::exit(1);
  }
  return shapes;
}

struct Instance {
  qor::NfpShape shape;
  double rotation = 0.0;
};

std::vector<Instance> instances_of(const std::vector<qor::ContourShape>& prepared, int copies) {
  std::vector<Instance> out;
  for (const qor::ContourShape& s : prepared) {
    for (int k = 1; k <= copies; ++k) {
      const auto& rotations = s.shape_rotations;
      out.push_back({{s.id + "#" + std::to_string(k), s.id, s.id, s.contour},
                     rotations[out.size() % rotations.size()]});
    }
  }
  return out;
}

// What one placement run asks: every part in the bin, every ordered pair once.
std::vector<qor::NfpRequest> placement_requests(const std::vector<Instance>& parts) {
  const qor::NfpShape bin{"-1", "bin", "", qor::rectangle_polygon(22.0, 60.0)};
  std::vector<qor::NfpRequest> requests;
  for (const Instance& p : parts) requests.push_back({"-1", p.shape.id, true, 0.0, p.rotation, bin, p.shape, false});
  for (std::size_t i = 0; i < parts.size(); ++i) {
    for (std::size_t j = i + 1; j < parts.size(); ++j) {
      requests.push_back({parts[i].shape.id, parts[j].shape.id, false, parts[i].rotation, parts[j].rotation,
                          parts[i].shape, parts[j].shape, false});
    }
  }
  return requests;
}

void check_all_ok(const qor::NfpBatchResult& batch, const char* what) {
  for (const qor::NfpResult& r : batch.results) {
    if (!r.ok) {
      std::fprintf(stderr, "%s: %s failed: %s\n", what, r.key.c_str(), r.error.c_str());
      std::exit(1);
    }
  }
}

}  // namespace

int main() {
  const std::vector<qor::ContourShape> shapes = sample_shapes();
  const std::vector<double> rotations{0.0, 90.0};
  const qor::ContourPreparationSettings settings;
  const std::vector<qor::ContourShape> prepared = qor::prepare_contour_shapes(shapes, 0.25, settings, rotations);

  // 100 copies of one shape first, so the peak memory is this case's own.
  {
    const std::vector<qor::ContourShape> one{prepared.front()};
    const std::vector<qor::NfpRequest> requests = placement_requests(instances_of(one, 100));
    const long rss_before = peak_rss_kb();
    qor::NfpCache cache;
    qor::NfpBatchResult batch;
    const double ms = ms_of([&] { batch = cache.get(requests); });
    check_all_ok(batch, "repeat");
    print("nfp_repeat_requests", static_cast<double>(requests.size()), "requests");
    print("nfp_repeat_unique", static_cast<double>(batch.stats.unique), "nfps");
    print("nfp_repeat_stored_sets", static_cast<double>(cache.stored_polygon_sets()), "sets");
    print("nfp_repeat_ms", ms, "ms");
    print("nfp_repeat_peak_memory", static_cast<double>(std::max(0L, peak_rss_kb() - rss_before)), "kB");
    if (batch.stats.unique > 6) {
      std::fprintf(stderr, "repeat: %llu distinct NFPs, at most 6 expected\n",
                   static_cast<unsigned long long>(batch.stats.unique));
      return 1;
    }
  }

  const std::vector<qor::NfpRequest> requests = placement_requests(instances_of(prepared, 3));
  print("nfp_requests", static_cast<double>(requests.size()), "requests");
  qor::NfpBatchResult batch;
  const double cold_ms = median_ms(3, [&] {
    qor::NfpCache cache;
    batch = cache.get(requests);
  });
  check_all_ok(batch, "cold");
  print("nfp_unique", static_cast<double>(batch.stats.unique), "nfps");
  qor::NfpCache warm;
  warm.get(requests);
  const double warm_ms = median_ms(3, [&] { batch = warm.get(requests); });
  const double direct_ms = median_ms(3, [&] {
    for (const qor::NfpRequest& r : requests) {
      const qor::NfpResult result = qor::compute_nfp(r, "", "");
      if (!result.ok) std::exit(1);
    }
  });
  print("nfp_cold_ms", cold_ms, "ms");
  print("nfp_warm_ms", warm_ms, "ms");
  print("nfp_direct_ms", direct_ms, "ms");
  print("nfp_cold_vs_direct", cold_ms / direct_ms, "x");
  print("nfp_warm_vs_cold", warm_ms / cold_ms, "x");

  // Preparation beside one plain simplification of the same rings.
  const int rounds = 5;
  const double prepare_ms = median_ms(rounds, [&] { qor::prepare_contour_shapes(shapes, 0.25, settings, rotations); });
  const double simplify_ms = median_ms(rounds, [&] {
    for (const qor::ContourShape& s : shapes) {
      for (const qor::Polygon& ring : s.polygons()) qor::simplify_closed_polygon(ring, 0.5 / 25.4, true);
    }
  });
  const double n = static_cast<double>(shapes.size());
  print("prepare_ms_per_shape", prepare_ms / n, "ms");
  print("simplify_ms_per_shape", simplify_ms / n, "ms");
  print("prepare_vs_simplify", prepare_ms / std::max(simplify_ms, 1e-6), "x");
  return 0;
}
