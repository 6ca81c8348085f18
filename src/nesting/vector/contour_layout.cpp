/*
 * Links the nesting sources with the contour nester in both directions. On the way in,
 * extract_source_contour gets a contour from pixels in memory or from the file, and
 * simplify_contour_previews thins its preview rings. On the way out,
 * layout_result_from_contour_backend matches placed and unplaced parts to their sources and copies
 * the geometry into the general layout types, narrowing coordinates to float.
 */
#include "nesting/vector/internal/contour_layout.h"

#include "nesting/geometry/polygon_predicates.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

namespace qor {

namespace {

constexpr double kContourEps = GEOMETRY_EPSILON;

PolygonSetF to_float_rings(const PolygonSet& rings) {
  PolygonSetF out;
  for (const Polygon& ring : rings) {
    // Rings of fewer than two points are dropped, so the output can be shorter than the input.
    if (ring.size() < 2) continue;
    PolygonF f;
    f.reserve(ring.size());
    for (const PointD& p : ring) f.push_back({static_cast<float>(p.x), static_cast<float>(p.y)});
    out.push_back(std::move(f));
  }
  return out;
}

CropRect source_crop(const NestSource& s) { return {s.crop_x_px, s.crop_y_px, s.crop_w_px, s.crop_h_px}; }

}  // namespace

SourceContour extract_source_contour(const NestSource& source) {
  const ContourExtractionOptions options;
  const double width = static_cast<double>(source.width_in);
  const double height = static_cast<double>(source.height_in);
  if (!source.rgba.empty() && source.rgba_width != 0 && source.rgba_height != 0) {
    RgbaContourInput in;
    in.pixels = source.rgba.data();
    in.pixel_bytes = source.rgba.size();
    in.width = source.rgba_width;
    in.height = source.rgba_height;
    in.print_width = width;
    in.print_height = height;
    const auto& c = source.rgba_crop;
    // The crop that belongs to the pixels wins if both its sides are nonzero; otherwise the
    // source's own crop applies.
    in.crop = c[2] != 0 && c[3] != 0 ? CropRect{c[0], c[1], c[2], c[3]} : source_crop(source);
    return extract_rgba_contour(in, options);
  }
  FileContourInput in;
  in.request = {source.path, source.page_index};
  in.print_width = width;
  in.print_height = height;
  in.crop = source_crop(source);
  return extract_file_contour(in, options);
}

// Thins only rings that have 193 to 320 points after cleaning; others come back merely cleaned.
// The cleaned ring is also the result when no pass gives an acceptable candidate.
Polygon adaptive_preview_simplify(const Polygon& ring) {
  const Polygon clean = sanitize_polygon(ring);
  if (clean.size() < 193 || clean.size() > 320) return clean;
  const PolygonBounds b = polygon_bounds(clean);
  const double extent = std::max(b.width(), b.height());
  if (!b.valid || extent <= kContourEps) return clean;
  const double area = std::fabs(polygon_signed_area(clean));
  const double slack = std::max(extent * 0.004, 0.01);
  Polygon best = clean;
  double t = std::max(0.00001, extent / 1200.0);
  // Each pass starts again from the cleaned ring with a looser tolerance, so errors do not add up.
  // For an extent of 12 the tolerance starts at 0.01 and reaches about 0.17 in the eighth pass,
  // while each side of the box may shift by 0.048.
  for (int pass = 0; pass < 8; ++pass, t *= 1.5) {
    const Polygon candidate = sanitize_polygon(simplify_closed_polygon(clean, t, true));
    if (candidate.size() < 3 || candidate.size() >= best.size()) continue;
    const PolygonBounds cb = polygon_bounds(candidate);
    const double candidate_area = std::fabs(polygon_signed_area(candidate));
    const bool keeps_bounds = cb.valid && std::fabs(cb.min_x - b.min_x) <= slack &&
                              std::fabs(cb.min_y - b.min_y) <= slack && std::fabs(cb.max_x - b.max_x) <= slack &&
                              std::fabs(cb.max_y - b.max_y) <= slack;
    // A candidate must also stay simple and keep its area within 2 percent. A rejected one does
    // not stop the looser passes.
    if (!is_simple_polygon(candidate) || !keeps_bounds || area <= kContourEps || candidate_area <= kContourEps ||
        std::fabs(area - candidate_area) / area > 0.02) {
      continue;
    }
    best = candidate;
    if (best.size() < 193) break;
  }
  return best;
}

void simplify_contour_previews(SourceContour& contour) {
  for (Polygon& ring : contour.preview_components) ring = adaptive_preview_simplify(ring);
  // Set after the loop so that the outline is the simplified first component.
  contour.preview_outline = contour.preview_components.empty() ? Polygon{} : contour.preview_components.front();
}

NestingLayoutResult layout_result_from_contour_backend(const gui::ExperimentalContourBackendResult& answer,
                                                       const std::vector<NestSource>& sources) {
  std::unordered_map<std::string, const NestSource*> by_id;
  // When ids repeat, emplace keeps the first source.
  for (const NestSource& s : sources) by_id.emplace(s.id, &s);
  const auto find = [&by_id](const std::string& id) -> const NestSource* {
    const auto it = by_id.find(id);
    return it == by_id.end() ? nullptr : it->second;
  };

  NestingLayoutResult out;
  out.score = 0;
  for (const VectorNestingSheet& sheet : answer.layout.sheets) {
    NestingSheet converted;
    for (const VectorNestingPlacement& p : sheet.placements) {
      const NestSource* source = find(p.id);
      // A part whose id is unknown is looked up by name; one that matches neither is left out of
      // the result.
      if (source == nullptr) source = find(p.name);
      if (source == nullptr) continue;
      NestingPlacement n;
      n.id = p.name;
      n.source_id = p.id.empty() ? source->id : p.id;
      n.source_path = source->path;
      n.label = source->title;
      n.x = static_cast<float>(p.rect_x);
      n.y = static_cast<float>(p.rect_y);
      n.width = static_cast<float>(p.rect_w);
      n.height = static_cast<float>(p.rect_h);
      n.item_width = source->width_in;
      n.item_height = source->height_in;
      n.rotation_deg = p.angle;
      // Half turns do not count as rotated: 180 leaves a remainder of 0, while 90 leaves 90.
      n.rotated = std::fabs(std::fmod(std::fabs(p.angle), 180.0)) > 0.0001;
      n.page_index = source->page_index;
      n.page_count = source->page_count == 0 ? 1 : source->page_count;
      n.crop = source_crop(*source);
      n.outline = to_float_rings(p.preview);
      n.placement_polygons = to_float_rings(p.placement_polygons);
      n.holes = to_float_rings(p.holes);
      if (!(n.width > 0.0f) || !(n.height > 0.0f)) continue;
      converted.used_length = std::max(converted.used_length, n.y + std::max(n.height, 0.0f));
      converted.placements.push_back(std::move(n));
    }
    // Sheets left without placements are dropped, so sheet indices may differ from those in the
    // answer.
    if (!converted.placements.empty()) out.sheets.push_back(std::move(converted));
  }
  for (const VectorNestingUnplaced& u : answer.layout.unplaced) {
    NestingUnplacedItem item;
    item.id = u.name;
    item.source_id = u.id;
    item.reason = u.reason;
    // Unplaced parts are matched by id alone, and one without a source is still listed with its
    // name and reason.
    if (const NestSource* source = find(u.id)) {
      item.source_path = source->path;
      item.width = source->width_in;
      item.height = source->height_in;
      item.page_index = source->page_index;
      item.page_count = source->page_count;
      item.crop = source_crop(*source);
      item.label = source->title;
    }
    out.unplaced.push_back(std::move(item));
  }
  return out;
}

}  // namespace qor
