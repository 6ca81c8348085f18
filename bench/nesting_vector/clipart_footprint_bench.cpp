// Nests of clip-art-like artwork generated in code: shapes in transparent
// margins (the picture larger than its ink, some with all their margin above
// the ink) with a glow at alpha 1 to 8 around the ink. Two sets ("mixed7" on
// a 12 x 20 in sheet, "topmargin" on 8 x 10 in), gap 0.1 in, top and bottom
// margins 0.25 in, and "overhang" (a picture inked only below its top inch
// beside a bar, 4 x 4.2 in, gap 0, no margins). For the box build (the baseline: rectangles, whose ink
// cannot meet), the mixed and the grouped vector builds it prints, from each
// placement's printed pixels mapped as the compositor maps them:
//   <set>_<build>_shared_ink_sq_in     film inked by two designs (200 cells per inch)
//   <set>_<build>_ink_outside_outline  placements with ink outside their placed ring
//   <set>_<build>_sheets_over_limit    sheets longer than the length limit
//   <set>_<build>_over_last_ink_in     used length past the last printed row plus the bottom margin, summed
//   <set>_<build>_used_length_in       used length summed over sheets; then sheets and unplaced copies
// Prints "name value unit" lines.
#include "../support/metric_line.h"
#include "../support/smoke.h"
#include "nesting/vector/nest_build.h"
#include "support/contour_fixtures.h"
#include "support/printed_footprint.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using qor::bench::print_metric;

constexpr float kClipartMaxLength = 20.0f;
constexpr float kClipartMargin = 0.25f;

// The shape drawn in the middle `ink_share` of a size x size picture, with a
// glow from alpha 8 down to 1 reaching `glow_px` beyond the ink.
// `drop` places the ink from the top (0) through the middle (0.5) to the bottom (1).
std::vector<std::uint8_t> clipart_pixels(qor::test::AlphaShape shape, std::uint32_t size, double ink_share,
                                         int glow_px, double drop) {
  const auto ink_size = static_cast<std::uint32_t>(size * ink_share);
  const std::vector<std::uint8_t> ink = qor::test::alpha_shape_rgba(shape, ink_size, ink_size);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(size) * size * 4, 0);
  const int off = static_cast<int>((size - ink_size) / 2);
  const int off_y = static_cast<int>((size - ink_size) * drop);
  const int n = static_cast<int>(size);
  auto ink_alpha = [&](int x, int y) -> std::uint8_t {
    const int ix = x - off, iy = y - off_y;
    if (ix < 0 || iy < 0 || ix >= static_cast<int>(ink_size) || iy >= static_cast<int>(ink_size)) return 0;
    return ink[(static_cast<std::size_t>(iy) * ink_size + ix) * 4 + 3];
  };
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      std::uint8_t* p = &px[(static_cast<std::size_t>(y) * size + x) * 4];
      p[0] = static_cast<std::uint8_t>(40 + x % 180);
      p[1] = static_cast<std::uint8_t>(60 + y % 150);
      p[2] = 150;
      p[3] = ink_alpha(x, y);
      if (p[3] != 0) continue;
      int best = glow_px + 1;
      for (int dy = -glow_px; dy <= glow_px && best > 1; ++dy) {
        for (int dx = -glow_px; dx <= glow_px; ++dx) {
          if (ink_alpha(x + dx, y + dy) > 8) best = std::min(best, std::max(std::abs(dx), std::abs(dy)));
        }
      }
      if (best <= glow_px) p[3] = static_cast<std::uint8_t>(1 + 7 * (glow_px - best) / glow_px);
    }
  }
  return px;
}

struct ClipartSet {
  std::vector<qor::NestSource> sources;
  std::map<std::string, qor::test::PrintedArt> art;
};

struct ClipartDesign {
  qor::test::AlphaShape shape;
  float inches;
  int copies;
  double ink_share;
  double drop;
};

ClipartSet clipart_set(std::vector<ClipartDesign> designs, bool smoke) {
  using Design = ClipartDesign;
  if (smoke) designs.resize(std::min<std::size_t>(designs.size(), 2));
  ClipartSet set;
  const std::uint32_t size = smoke ? 60 : 160;
  for (std::size_t i = 0; i < designs.size(); ++i) {
    const Design& d = designs[i];
    qor::NestSource s;
    s.id = "clip" + std::to_string(i);
    s.title = s.id;
    s.path = "/clipart/" + s.id + ".png";
    s.width_in = d.inches;
    s.height_in = d.inches;
    s.copies = smoke ? 1 : d.copies;
    s.source_width_px = size;
    s.source_height_px = size;
    s.rgba = clipart_pixels(d.shape, size, d.ink_share, static_cast<int>(size / 12), d.drop);
    s.rgba_width = size;
    s.rgba_height = size;
    s.rgba_signature = 0xc11a0000 + i;
    set.art[s.id] = {s.rgba, size, size};
    set.sources.push_back(std::move(s));
  }
  return set;
}

void report_build(const std::string& name, const qor::NestBuildResult& r, const ClipartSet& set, float max_length,
                  float margin) {
  if (!r.ok) {
    std::fprintf(stderr, "clipart_footprint_bench: %s build failed: %s\n", name.c_str(), r.message.c_str());
    std::exit(1);
  }
  double shared = 0.0, over_ink = 0.0, used = 0.0;
  int over_limit = 0;
  for (const qor::NestingSheet& sheet : r.layout.sheets) {
    const qor::test::PrintedSheetFigures f = qor::test::printed_sheet_figures(sheet, set.art, 200.0);
    shared += f.shared_sq_in;
    if (f.inked) over_ink += std::max(0.0, sheet.used_length - (f.last_ink_y + margin));
    used += sheet.used_length;
    if (sheet.used_length > max_length + 1e-4f) ++over_limit;
  }
  const std::size_t outside = qor::test::printed_outside_outline(r.layout.sheets, set.art).size();
  const std::string& n = name;
  print_metric((n + "_shared_ink_sq_in").c_str(), shared, "sq_in");
  print_metric((n + "_ink_outside_outline").c_str(), static_cast<double>(outside), "placements");
  print_metric((n + "_sheets_over_limit").c_str(), over_limit, "sheets");
  print_metric((n + "_over_last_ink_in").c_str(), over_ink, "in");
  print_metric((n + "_used_length_in").c_str(), used, "in");
  print_metric((n + "_sheets").c_str(), static_cast<double>(r.layout.sheets.size()), "sheets");
  print_metric((n + "_unplaced").c_str(), static_cast<double>(r.layout.unplaced.size()), "copies");
}

// Solid rows from `ink_from` down in a w x h picture at 100 pixels to the inch.
void add_clipart_rows(ClipartSet& set, const std::string& id, std::uint32_t w, std::uint32_t h,
                      std::uint32_t ink_from) {
  qor::NestSource s;
  s.id = id;
  s.title = id;
  s.path = "/clipart/" + id + ".png";
  s.width_in = static_cast<float>(w) / 100.0f;
  s.height_in = static_cast<float>(h) / 100.0f;
  s.source_width_px = w;
  s.source_height_px = h;
  s.rgba.assign(static_cast<std::size_t>(w) * h * 4, 0);
  for (std::size_t i = static_cast<std::size_t>(ink_from) * w; i < static_cast<std::size_t>(w) * h; ++i) {
    s.rgba[i * 4 + 3] = 255;
  }
  s.rgba_width = w;
  s.rgba_height = h;
  s.rgba_signature = 0xc11b0000 + set.sources.size();
  set.art[id] = {s.rgba, w, h};
  set.sources.push_back(std::move(s));
}

void run_clipart_builds(const std::string& set_name, const ClipartSet& set, float sheet_w, float max_length,
                        float gap, float margin) {
  qor::NestBuildRequest request;
  request.nest_id = "clipart-" + set_name;
  request.title = "Clip art";
  request.job_settings.sheet_width_in = sheet_w;
  request.job_settings.max_length_in = max_length;
  request.job_settings.nesting_gap_in = gap;
  request.job_settings.sheet_margin_top_in = margin;
  request.job_settings.sheet_margin_bottom_in = margin;
  request.max_preview_sheets = 8;
  request.sources = set.sources;
  report_build(set_name + "_box", qor::build_box_nest(request), set, max_length, margin);
  report_build(set_name + "_mixed", qor::build_vector_nest(request), set, max_length, margin);
  qor::NestBuildRequest grouped = request;
  grouped.grouped = true;
  report_build(set_name + "_grouped", qor::build_vector_nest(grouped), set, max_length, margin);
}

}  // namespace

int main() {
  using qor::test::AlphaShape;
  const bool smoke = qor::bench::smoke_run();
  // "mixed7": seven designs, 49 copies, about two sheets of 12 x 20 in.
  const auto run_clipart_set = [](const std::string& name, const std::vector<ClipartDesign>& designs, float sheet_w,
                                   float max_length, bool tiny) {
    run_clipart_builds(name, clipart_set(designs, tiny), sheet_w, max_length, 0.1f, kClipartMargin);
  };
  run_clipart_set("mixed7",
                  {{AlphaShape::disc, 3.0f, 8, 0.7, 0.5},
                   {AlphaShape::star, 4.0f, 6, 0.75, 0.5},
                   {AlphaShape::ring, 2.5f, 8, 0.8, 0.5},
                   {AlphaShape::pennant, 3.5f, 6, 0.7, 1.0},
                   {AlphaShape::strokes, 3.0f, 5, 0.75, 0.0},
                   {AlphaShape::disc, 1.5f, 12, 0.6, 0.5},
                   {AlphaShape::pennant, 4.0f, 4, 0.6, 1.0}},
                  12.0f, kClipartMaxLength, smoke);
  // "topmargin": pictures whose transparent margin lies above the ink, on a
  // 8 x 10 in sheet.
  run_clipart_set("topmargin",
                  {{AlphaShape::pennant, 4.0f, 6, 0.6, 1.0}, {AlphaShape::disc, 2.0f, 8, 0.7, 1.0}}, 8.0f, 10.0f,
                  smoke);
  // "overhang": a 4 x 4 in picture inked in its bottom 3 in and a solid
  // 4 x 1 in bar on a 4 in sheet of at most 4.2 in, gap 0, no margins.
  ClipartSet overhang;
  add_clipart_rows(overhang, "tall", 400, 400, 100);
  add_clipart_rows(overhang, "bar", 400, 100, 0);
  run_clipart_builds("overhang", overhang, 4.0f, 4.2f, 0.0f, 0.0f);
  return 0;
}
