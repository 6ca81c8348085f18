#pragma once

// The steps that turn a coverage grid into a safe outline: component
// labelling, speck removal, closing and dilation, the boundary trace, the
// convex hull, the safety test and the simplification ladder. A grid is
// width x height bytes, rows top first, non-zero = covered; a grid of any
// other length is refused by every step. Grid corners map to inches as
// (x * print_width / width, y * print_height / height), y growing downwards;
// outer loops and hulls have positive shoelace area in those coordinates.

#include "nesting/geometry/polygon_geometry.h"
#include "nesting/vector/internal/source_contour.h"

#include <cstdint>
#include <vector>

namespace qor {

using CoverageGrid = std::vector<std::uint8_t>;

struct CoverageComponent {
  std::uint32_t label = 0;  // from 1
  std::uint64_t cells = 0;
};

struct CoverageCorner {
  std::int32_t x = 0;
  std::int32_t y = 0;
};
using CoverageLoop = std::vector<CoverageCorner>;

// 4-connected components, flooded breadth first (right, left, down, up).
bool label_coverage_components(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height,
                               std::vector<std::uint32_t>& labels, std::vector<CoverageComponent>& components,
                               std::uint64_t& covered);
// Components of at most speck_cells cells cleared, unless that clears everything.
CoverageGrid remove_coverage_specks(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height,
                                    std::uint32_t speck_cells);
CoverageGrid dilate_coverage(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height, std::uint32_t radius);
CoverageGrid erode_coverage(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height, std::uint32_t radius);

// Closed loops of cell-boundary corners, outer loops and hole loops alike.
bool trace_coverage_boundary_loops(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height,
                                   std::vector<CoverageLoop>& loops);
// The largest loop in inches, cleaned; empty when it is not a simple ring.
Polygon trace_coverage_outline(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height,
                               double print_width, double print_height);
Polygon coverage_convex_hull(const CoverageGrid& grid, std::uint32_t width, std::uint32_t height,
                             double print_width, double print_height);

// Every corner and the centre of every covered cell inside or on the polygon;
// false for a grid without covered cells.
bool polygon_covers_coverage(const Polygon& polygon, const CoverageGrid& grid, std::uint32_t width,
                             std::uint32_t height, double print_width, double print_height);
// The same answer, each cell's five points tested one by one: the reference
// the row-by-row check above is compared against.
bool polygon_covers_coverage_by_cells(const Polygon& polygon, const CoverageGrid& grid, std::uint32_t width,
                                      std::uint32_t height, double print_width, double print_height);
// Drops non-finite points, points within tolerance of the one kept before,
// a closing point and (repeatedly) points on the line of their neighbours.
Polygon clean_polygon_ring(const Polygon& polygon, double tolerance);

// Each writes outline only when it succeeds. raw is the grid as read,
// processed the one after specks, closing and dilation; both must be covered.
bool safe_simplify_hull(const Polygon& hull, const CoverageGrid& raw, const CoverageGrid& processed,
                        std::uint32_t width, std::uint32_t height, double print_width, double print_height,
                        const ContourExtractionOptions& options, Polygon& outline);
bool simplify_hull_within_budget(const Polygon& hull, const CoverageGrid& raw, const CoverageGrid& processed,
                                 std::uint32_t width, std::uint32_t height, double print_width,
                                 double print_height, const ContourExtractionOptions& options, Polygon& outline);
bool simplify_hull_from_coarser_grid(const Polygon& hull, const CoverageGrid& raw, const CoverageGrid& processed,
                                     std::uint32_t width, std::uint32_t height, double print_width,
                                     double print_height, const ContourExtractionOptions& options,
                                     Polygon& outline);
bool bounding_rectangle_hull(const Polygon& hull, const CoverageGrid& raw, const CoverageGrid& processed,
                             std::uint32_t width, std::uint32_t height, double print_width, double print_height,
                             const ContourExtractionOptions& options, Polygon& outline);

}  // namespace qor
