/*
 * Builds a text key from a backend request and a shape, and relabels a stored result for the shape
 * that reuses it. The key holds sizes, limits, rotations, quantity and polygons but not the
 * shape's id, so shapes that differ in id alone share a key. That is why a reused result must have
 * its ids and names rewritten.
 */
#include "nesting/vector/internal/group_backend_cache.h"

#include "nesting/vector/internal/placement_geometry.h"

#include <locale>
#include <sstream>

namespace qor {

namespace {

void write_number_field(std::ostream& out, const char* name, double value) {
  out << '|' << name << '=';
  write_key_number(out, value);
}

void write_polygon_list(std::ostream& out, const char* name, const PolygonSet& rings) {
  // Writing the count first keeps an empty list visible in the key and marks how many rings
  // follow.
  out << '|' << name << "_count=" << rings.size();
  for (const Polygon& ring : rings) write_polygon_key_text(out, name, ring);
}

}  // namespace

std::string vector_group_backend_cache_key(const gui::ExperimentalContourBackendRequest& request,
                                           const ContourShape& shape) {
  std::ostringstream out;
  // The classic locale keeps a global locale from adding digit grouping to the counts, which would
  // change the key for equal input.
  out.imbue(std::locale::classic());
  out << "qt_vector_group_backend_v1";
  write_number_field(out, "sheet_w", request.sheet_w);
  write_number_field(out, "max_length", request.max_length);
  write_number_field(out, "gap", request.gap);
  write_number_field(out, "placement_step", request.placement_step);
  out << "|max_sheets=" << request.max_sheets << "|max_candidates=" << request.max_candidates;
  out << "|default_rotations=" << request.default_rotations.size();
  for (const double r : request.default_rotations) write_number_field(out, "r", r);
  write_number_field(out, "render_w", shape.render_w);
  write_number_field(out, "render_h", shape.render_h);
  out << "|qty=" << shape.qty;
  out << "|shape_rotations=" << shape.shape_rotations.size();
  for (const double r : shape.shape_rotations) write_number_field(out, "sr", r);
  write_polygon_key_text(out, "contour", shape.contour);
  write_polygon_list(out, "components", shape.components);
  write_polygon_list(out, "preview", shape.preview);
  write_polygon_list(out, "holes", shape.holes);
  return out.str();
}

void rekey_cached_group_result(gui::ExperimentalContourBackendResult& result, const ContourShape& shape) {
  std::uint64_t n = 0;
  for (VectorNestingSheet& sheet : result.layout.sheets) {
    for (VectorNestingPlacement& p : sheet.placements) {
      p.id = shape.id;
      // The counter runs on across sheets, so names do not repeat: two sheets of 2 placements end
      // in 0, 1, 2 and 3. Unplaced items have their own counter.
      p.name = shape.id + "#grouped:" + std::to_string(n++);
    }
  }
  std::uint64_t m = 0;
  for (VectorNestingUnplaced& u : result.layout.unplaced) {
    u.id = shape.id;
    u.name = shape.id + "#unplaced:" + std::to_string(m++);
  }
}

}  // namespace qor
