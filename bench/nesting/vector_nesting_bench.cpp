// The vector nester on real contour data beside the rectangle nester on the
// bounding boxes of the same outlines, so the comparison measures shape, not
// transparent margins. Outlines come from PNG alpha through the contour
// extraction, sized from the file's resolution (300 dpi when it records
// none), each cut to at most 40 vertices by Douglas-Peucker at a growing
// tolerance. Sets: "triangles" (20 copies of a 4 x 3 in right triangle
// written here at 150 dpi) and "samples" (the files of samples/, 3 copies
// each). Roll 23 in wide, 120 in long, gap 0.25.
// Per set: lengths, vector over rectangle length, the vector nester's
// position evaluations and evaluations per second, and the layout oracle's
// faults on both layouts.
// Prints "name value unit" lines; aim: triangles_vector_vs_rect_length <= 0.8;
// exits 1 when a layout has a fault.
#include "../support/layout_verdict.h"
#include "imaging/png/png_io.h"
#include "nesting/rect/nesting_layout.h"
#include "nesting/geometry/polygon_predicates.h"
#include "nesting/vector/internal/source_contour.h"
#include "nesting/vector_nesting/vector_nesting.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kSheetW = 23.0;
constexpr double kMaxLength = 120.0;
constexpr double kGap = 0.25;

void print(const std::string& name, double value, const char* unit) {
  std::printf("%s %.6g %s\n", name.c_str(), value, unit);
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "vector_nesting_bench: %s\n", what.c_str());
  std::exit(1);
}

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// Pixels per inch from the pHYs chunk when it gives metres, else 300.
double png_dpi(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<unsigned char> d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t pos = 8;
  while (pos + 12 <= d.size()) {
    const std::uint32_t len = be32(&d[pos]);
    const std::string type(d.begin() + static_cast<std::ptrdiff_t>(pos + 4), d.begin() + static_cast<std::ptrdiff_t>(pos + 8));
    if (type == "IDAT") break;
    if (type == "pHYs" && len >= 9 && pos + 17 <= d.size() && d[pos + 16] == 1) {
      const std::uint32_t ppm = be32(&d[pos + 8]);
      if (ppm > 0) return ppm * 0.0254;
    }
    pos += 12 + std::size_t(len);
  }
  return 300.0;
}

struct Artwork {
  std::string id;
  qor::Polygon outline;
  double print_w = 0.0;
  double print_h = 0.0;
  int copies = 0;
};

Artwork artwork_from_png(const std::string& id, const std::string& path, int copies) {
  const qor::ImageProbeInfo info = qor::probe_png_info(path);
  const double dpi = png_dpi(path);
  qor::FileContourInput in;
  in.request = {path, 0};
  in.print_width = info.width / dpi;
  in.print_height = info.height / dpi;
  const qor::SourceContour c = qor::extract_file_contour(in, qor::ContourExtractionOptions{});
  if (c.fallback) std::fprintf(stderr, "%s: rectangle fallback: %s\n", id.c_str(), c.message.c_str());
  qor::Polygon ring = qor::sanitize_polygon(c.outline);
  for (double eps = 0.002; ring.size() > 40; eps *= 1.5) ring = qor::simplify_closed_polygon(c.outline, eps, true);
  return {id, ring, in.print_width, in.print_height, copies};
}

void write_triangle_png(const std::string& path) {
  const std::uint32_t w = 600, h = 450;  // 4 x 3 in at 150 dpi
  std::vector<std::uint8_t> rgba(std::size_t(w) * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Right angle at the bottom left: covered where x / w + (h - y) / h <= 1.
      if ((x + 0.5) / w + (h - y - 0.5) / h > 1.0) continue;
      std::uint8_t* p = &rgba[(std::size_t(y) * w + x) * 4];
      p[0] = 200;
      p[1] = 40;
      p[2] = 40;
      p[3] = 255;
    }
  }
  std::string error;
  if (!qor::write_png_file(path, w, h, 150.0f, rgba, &error)) fail("cannot write " + path + ": " + error);
}

bool sound = true;  // no layout with a fault

void run_set(const std::string& set, const std::vector<Artwork>& art) {
  double outline_area = 0.0;
  std::vector<qor::ContourShape> shapes;
  std::vector<qor::NestingItem> boxes;
  for (const Artwork& a : art) {
    outline_area += std::fabs(qor::polygon_signed_area(a.outline)) * a.copies;
    qor::ContourShape s;
    s.id = a.id;
    s.contour = a.outline;
    s.render_w = a.print_w;
    s.render_h = a.print_h;
    s.qty = a.copies;
    s.shape_rotations = {0, 180, 90, 270};
    shapes.push_back(s);
    const qor::PolygonBounds b = qor::polygon_bounds(a.outline);
    qor::NestingItem item;
    item.source_id = a.id;
    item.source_path = a.id + ".png";
    item.width = static_cast<float>(b.width());
    item.height = static_cast<float>(b.height());
    item.copies = a.copies;
    boxes.push_back(item);
  }

  qor::VectorNesting n;
  n.sheet_w = kSheetW;
  n.max_length = kMaxLength;
  n.gap = kGap;
  n.placement_step = 0.125;
  n.max_sheets = 40;
  n.max_candidates = 3500;
  auto t0 = Clock::now();
  const qor::VectorNestingResult vr = n.nest(shapes);
  const double vector_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  double vector_len = 0.0;
  for (const auto& s : vr.sheets) vector_len += s.used_length;
  if (!vr.unplaced.empty()) fail(set + ": vector nester left " + vr.unplaced.front().name + ": " + vr.unplaced.front().reason);

  const qor::NestingLayout layout(static_cast<float>(kSheetW), static_cast<float>(kMaxLength), static_cast<float>(kGap), 40);
  t0 = Clock::now();
  const qor::NestingLayoutResult rr = layout.nest(boxes);
  const double rect_ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  double rect_len = 0.0;
  for (const auto& s : rr.sheets) rect_len += s.used_length;
  if (!rr.unplaced.empty()) fail(set + ": rectangle nester left copies unplaced");

  print(set + "_vector_length_in", vector_len, "in");
  print(set + "_rect_length_in", rect_len, "in");
  print(set + "_vector_vs_rect_length", rect_len > 0 ? vector_len / rect_len : 0.0, "ratio");
  print(set + "_vector_utilisation", vector_len > 0 ? outline_area / (kSheetW * vector_len) : 0.0, "fraction");
  print(set + "_rect_utilisation", rect_len > 0 ? outline_area / (kSheetW * rect_len) : 0.0, "fraction");
  print(set + "_vector_ms", vector_ms, "ms");
  print(set + "_rect_ms", rect_ms, "ms");
  print(set + "_vector_evaluations", static_cast<double>(vr.stats.evaluations), "count");
  print(set + "_vector_evaluations_per_s",
        vector_ms > 0.0 ? static_cast<double>(vr.stats.evaluations) * 1000.0 / vector_ms : 0.0, "1/s");
  print(set + "_vector_ring_pair_tests", static_cast<double>(vr.stats.ring_pair_tests), "count");

  const qor::test::OracleLimits limits = qor::test::nester_limits(n);
  const std::vector<qor::test::OracleShape> checked = qor::test::oracle_shapes(shapes);
  if (qor::bench::print_oracle_verdict(set + "_vector", checked, qor::test::oracle_layout(vr, checked), limits) +
          qor::bench::print_oracle_verdict(set + "_rect", qor::test::rect_nest_faults(layout, boxes, rr)) >
      0) {
    sound = false;
  }
}

}  // namespace

int main() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelvo_vector_nesting_bench_XXXXXX";
  if (!mkdtemp(pattern.data())) fail("cannot make a temporary folder");
  const fs::path dir = pattern;
  const std::string triangle = (dir / "triangle.png").string();
  write_triangle_png(triangle);
  run_set("triangles", {artwork_from_png("triangle", triangle, 20)});

  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(fs::path(ZELVO_SOURCE_DIR) / "samples")) {
    if (e.path().extension() == ".png") files.push_back(e.path().string());
  }
  std::sort(files.begin(), files.end());
  std::vector<Artwork> samples;
  for (const std::string& f : files) samples.push_back(artwork_from_png(fs::path(f).stem().string(), f, 3));
  run_set("samples", samples);
  fs::remove_all(dir);
  return sound ? 0 : 1;
}
