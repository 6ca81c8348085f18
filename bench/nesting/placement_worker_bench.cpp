// The contour placement worker on real contour data beside the rectangle
// nester on the bounding boxes of the same outlines. Two sets: "pennants"
// (16 copies of a 4 x 3 in isosceles triangle, apex up, written at 150 dpi
// here, rotations alternating 0 and 180) and "samples" (the PNGs of
// samples/, 3 copies each, rotation 0). Contours come from the files' alpha
// at their print size (their resolution, 300 dpi without one) and are
// prepared with a 0.25 in gap. Bin 23 x 120 in. The worker runs with both
// repeated-row switches on, once on a fresh NFP cache (cold) and again on
// the same cache (warm).
// Prints "name value unit" lines; exits 1 when the pennants need more than
// 0.8 of the rectangle nester's length.
#include "../support/best_seconds.h"
#include "imaging/image_meta_probe.h"
#include "imaging/png_io.h"
#include "nesting/contour/placement_worker.h"
#include "nesting/contour/shape_preparation.h"
#include "nesting/nesting_layout.h"
#include "nesting/vector/source_contour.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <utility>
#include <string>
#include <vector>

namespace {

constexpr double kGap = 0.25;
constexpr double kBinWidth = 23.0;
constexpr double kBinLength = 120.0;

void print(const std::string& name, double value, const char* unit) {
  std::printf("%s %.6g %s\n", name.c_str(), value, unit);
}

struct SetPart {
  qor::ContourShape shape;  // as extracted: id, contour, components
  double print_width = 0.0;
  double print_height = 0.0;
};

// The pHYs resolution of a PNG in dots per inch, 0 when the file has none
// (the image probe reports a default there, which would hide it).
std::pair<double, double> png_resolution(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  unsigned char sig[8];
  if (!in.read(reinterpret_cast<char*>(sig), 8)) return {0.0, 0.0};
  const auto be32 = [](const unsigned char* b) {
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
  };
  unsigned char head[8];
  while (in.read(reinterpret_cast<char*>(head), 8)) {
    const std::uint32_t length = be32(head);
    const std::string type(reinterpret_cast<const char*>(head + 4), 4);
    if (type == "IDAT" || type == "IEND") break;
    if (type == "pHYs" && length == 9) {
      unsigned char d[9];
      if (!in.read(reinterpret_cast<char*>(d), 9) || d[8] != 1) return {0.0, 0.0};  // 1: per metre
      return {be32(d) * 0.0254, be32(d + 4) * 0.0254};
    }
    in.seekg(static_cast<std::streamoff>(length) + 4, std::ios::cur);
  }
  return {0.0, 0.0};
}

SetPart contour_of(const std::string& path, const std::string& id) {
  const qor::ImageMeta meta = qor::probe_image_meta(path);
  const auto [dpi_x, dpi_y] = png_resolution(path);
  const double dx = dpi_x > 0.0 ? dpi_x : 300.0;
  qor::FileContourInput in;
  in.request = {path, 0};
  in.print_width = meta.width / dx;
  in.print_height = meta.height / (dpi_y > 0.0 ? dpi_y : dx);
  const qor::SourceContour c = qor::extract_file_contour(in, qor::ContourExtractionOptions{});
  if (c.outline.size() < 3) {
    std::fprintf(stderr, "%s: no contour (%s)\n", path.c_str(), c.message.c_str());
    std::exit(1);
  }
  SetPart part;
  part.shape.id = id;
  part.shape.contour = c.outline;
  part.shape.components = c.components;
  part.print_width = in.print_width;
  part.print_height = in.print_height;
  return part;
}

// 600 x 450 pixels at 150 dpi: base along the bottom row, apex at the top.
std::string write_pennant(const std::string& dir) {
  const std::uint32_t w = 600;
  const std::uint32_t h = 450;
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w) * h * 4, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    const double half = 0.5 * w * (y + 0.5) / h;  // half width of the row
    for (std::uint32_t x = 0; x < w; ++x) {
      if (std::abs(x + 0.5 - 0.5 * w) > half) continue;
      std::uint8_t* px = &rgba[(static_cast<std::size_t>(y) * w + x) * 4];
      px[0] = 200;
      px[1] = 30;
      px[2] = 30;
      px[3] = 255;
    }
  }
  const std::string path = dir + "/pennant.png";
  std::string error;
  if (!qor::write_png_rgba(path, w, h, 150.0f, rgba, &error)) {
    std::fprintf(stderr, "pennant: %s\n", error.c_str());
    std::exit(1);
  }
  return path;
}

struct Copy {
  std::size_t part = 0;  // into the set
  double rotation = 0.0;
};

double rect_length(const std::vector<SetPart>& set, const std::vector<Copy>& copies) {
  std::vector<qor::NestingItem> items;
  for (const SetPart& p : set) {
    const qor::PolygonBounds b = qor::polygon_bounds(p.shape.contour);
    qor::NestingItem item;
    item.source_id = p.shape.id;
    item.width = static_cast<float>(b.width());
    item.height = static_cast<float>(b.height());
    item.copies = static_cast<std::int32_t>(
        std::count_if(copies.begin(), copies.end(), [&](const Copy& c) { return &set[c.part] == &p; }));
    items.push_back(item);
  }
  const qor::NestingLayout layout(static_cast<float>(kBinWidth), static_cast<float>(kBinLength),
                                  static_cast<float>(kGap), 40);
  const qor::NestingLayoutResult r = layout.nest(items);
  if (!r.unplaced.empty()) {
    std::fprintf(stderr, "rectangle nester left %zu copies out\n", r.unplaced.size());
    std::exit(1);
  }
  double length = 0.0;
  for (const qor::NestingSheet& s : r.sheets) length += s.used_length;
  return length;
}

// Runs one set and prints its figures; returns worker length over rectangle length.
double run_set(const std::string& name, const std::vector<SetPart>& set, const std::vector<Copy>& copies) {
  std::vector<qor::ContourShape> raw;
  for (const SetPart& p : set) raw.push_back(p.shape);
  const std::vector<qor::ContourShape> prepared =
      qor::prepare_contour_shapes(raw, kGap, qor::ContourPreparationSettings{}, {0.0, 180.0});
  if (prepared.size() != set.size()) {
    std::fprintf(stderr, "%s: %zu of %zu shapes prepared\n", name.c_str(), prepared.size(), set.size());
    std::exit(1);
  }

  qor::PlacementWorkerInput input;
  input.bin_polygon = qor::rectangle_polygon(kBinWidth, kBinLength);
  input.spacing = kGap;
  input.rotation_penalty = qor::default_rotation_penalty;
  input.repeated_row_template_enabled = true;  // as the solver's input builder sets it
  std::vector<int> copy_number(set.size(), 0);
  for (const Copy& c : copies) {
    const qor::ContourShape& s = prepared[c.part];
    qor::PlacementWorkerPart part;
    part.id = s.id + "#" + std::to_string(++copy_number[c.part]);
    part.source_id = s.id;
    part.key = s.id;
    part.outline = s.contour;
    part.polygons = s.components;
    part.rotation = c.rotation;
    part.render_width = set[c.part].print_width;
    part.render_height = set[c.part].print_height;
    part.outline_only = true;  // the prepared outline already carries the gap
    input.parts.push_back(part);
  }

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
  const double rect = rect_length(set, copies);
  const double ratio = result.total_length / rect;
  print(name + "_parts", static_cast<double>(copies.size()), "parts");
  print(name + "_worker_length_in", result.total_length, "in");
  print(name + "_worker_cold_ms", cold_ms, "ms");
  print(name + "_worker_warm_ms", warm_ms, "ms");
  print(name + "_worker_warm_vs_cold", warm_ms / std::max(cold_ms, 1e-6), "x");
  print(name + "_rect_length_in", rect, "in");
  print(name + "_worker_vs_rect_length", ratio, "x");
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
  const std::vector<SetPart> pennants{contour_of(write_pennant(dir), "pennant")};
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

  if (pennant_ratio > 0.8) {
    std::fprintf(stderr, "pennants_worker_vs_rect_length %.4g is above 0.8\n", pennant_ratio);
    return 1;
  }
  return 0;
}
