#pragma once
// Real contour data for the worker benchmarks: outlines taken from a PNG's
// alpha at its print size (its resolution, 300 dpi without one), copies of
// them as worker parts, and the rectangle nester's length on their bounding
// boxes as the simple baseline. A set that cannot be built ends the process.

#include "imaging/probe/image_meta_probe.h"
#include "nesting/contour/internal/placement_worker.h"
#include "nesting/contour/internal/shape_preparation.h"
#include "nesting/rect/nesting_layout.h"
#include "nesting/vector/internal/source_contour.h"
#include "support/contour_fixtures.h"
#include "../support/layout_verdict.h"
#include "../support/sample_designs.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace qor::bench {

// The roll of the contour benchmarks: 23 in wide, 120 in long, parts 0.25 in
// apart, the four quarter turns allowed.
inline constexpr double kRollWidth = 23.0;
inline constexpr double kRollLength = 120.0;
inline constexpr double kRollGap = 0.25;
inline const std::vector<double> kQuarterTurns{0, 90, 180, 270};

struct SetPart {
  ContourShape shape;  // as extracted: id, contour, components
  double print_width = 0.0;
  double print_height = 0.0;
};

struct Copy {
  std::size_t part = 0;  // into the set
  double rotation = 0.0;
};

inline SetPart contour_of(const std::string& path, const std::string& id) {
  const ImageMeta meta = probe_image_meta(path);
  const auto [dpi_x, dpi_y] = png_resolution(path);
  const double dx = dpi_x > 0.0 ? dpi_x : 300.0;
  FileContourInput in;
  in.request = {path, 0};
  in.print_width = meta.width / dx;
  in.print_height = meta.height / (dpi_y > 0.0 ? dpi_y : dx);
  const SourceContour c = extract_file_contour(in, ContourExtractionOptions{});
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

// The rectangle nester on the outlines' bounding boxes: its total used
// length, and the layout oracle's verdict on its layout, printed as
// "<name>_rect_oracle_faults".
struct RectBaseline {
  double length = 0.0;
  std::size_t faults = 0;
};

inline RectBaseline rect_baseline(const std::string& name, const std::vector<SetPart>& set,
                                  const std::vector<Copy>& copies, double bin_width, double bin_length, double gap) {
  std::vector<NestingItem> items;
  for (std::size_t k = 0; k < set.size(); ++k) {
    const PolygonBounds b = polygon_bounds(set[k].shape.contour);
    NestingItem item;
    item.source_id = set[k].shape.id;
    item.width = static_cast<float>(b.width());
    item.height = static_cast<float>(b.height());
    item.copies = static_cast<std::int32_t>(
        std::count_if(copies.begin(), copies.end(), [&](const Copy& c) { return c.part == k; }));
    items.push_back(item);
  }
  const NestingLayout layout(static_cast<float>(bin_width), static_cast<float>(bin_length), static_cast<float>(gap),
                             40);
  const NestingLayoutResult r = layout.nest(items);
  if (!r.unplaced.empty()) {
    std::fprintf(stderr, "rectangle nester left %zu copies out\n", r.unplaced.size());
    std::exit(1);
  }
  RectBaseline out;
  for (const NestingSheet& s : r.sheets) out.length += s.used_length;
  out.faults = print_oracle_verdict(name + "_rect", test::rect_nest_faults(layout, items, r));
  return out;
}

// The copies as worker parts of the bin, each set part prepared with the gap
// at the given rotations; the row-template switch keeps its default (off).
inline PlacementWorkerInput worker_input(const std::vector<SetPart>& set, const std::vector<Copy>& copies,
                                         double bin_width, double bin_length, double gap,
                                         const std::vector<double>& rotations) {
  std::vector<ContourShape> raw;
  for (const SetPart& p : set) raw.push_back(p.shape);
  const std::vector<ContourShape> prepared =
      prepare_contour_shapes(raw, gap, ContourPreparationSettings{}, rotations);
  if (prepared.size() != set.size()) {
    std::fprintf(stderr, "%zu of %zu shapes prepared\n", prepared.size(), set.size());
    std::exit(1);
  }
  PlacementWorkerInput input;
  input.bin_polygon = rectangle_polygon(bin_width, bin_length);
  input.spacing = gap;
  input.rotation_penalty = default_rotation_penalty;
  std::vector<int> copy_number(set.size(), 0);
  for (const Copy& c : copies) {
    const ContourShape& s = prepared[c.part];
    PlacementWorkerPart part;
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
  return input;
}

}  // namespace qor::bench
