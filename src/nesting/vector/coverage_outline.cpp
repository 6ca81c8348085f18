/*
 * Turns a coverage grid into a simple outline polygon that covers the grid, or into a fallback
 * contour with a status when no outline passes. The grid is processed first, then traced, with a
 * convex hull as substitute when the trace misses cells. The hull then goes through up to three
 * attempts: simplification at rising tolerances, a new trace on halved grids, and its bounding
 * rectangle. A candidate must cover both the grid as given and the processed one, and the output
 * outline is written only on success.
 */
#include "nesting/geometry/polygon_predicates.h"
#include "nesting/vector/internal/coverage_proxy.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qor {
namespace {

constexpr double kCleanTolerance = 1e-10;
// Lengths here are in inches: 0.5 / 25.4 = 0.019685.
constexpr double kHalfMm = 0.01968503937007874;
constexpr double kOneMm = 0.03937007874015748;
constexpr double kOneAndHalfMm = 0.05905511811023623;

// Holds the grids by reference, so both must outlive the pair and must not be moved from while it
// is in use.
struct GridPair {
  const CoverageGrid& raw;
  const CoverageGrid& processed;
  std::uint32_t width;
  std::uint32_t height;
  double pw;
  double ph;

  // Neither grid stands in for the other: speck removal takes away cells that raw has, while
  // closing and dilation add cells that it lacks.
  bool covered_by(const Polygon& p) const {
    return polygon_covers_coverage(p, raw, width, height, pw, ph) &&
           polygon_covers_coverage(p, processed, width, height, pw, ph);
  }
};

// The area is tested as well because a thin diagonal shape can have a large box: with min_size 1,
// a 2 by 2 box around an area of 0.5 fails.
bool big_enough(const PolygonBounds& b, double area, double min_size) {
  return b.valid && b.width() >= min_size && b.height() >= min_size && std::fabs(area) >= min_size * min_size;
}

// A cleaned ring that is simple, not too small and covers both grids.
std::optional<Polygon> usable_hull(const Polygon& hull, const GridPair& grids, const ContourExtractionOptions& o) {
  Polygon c = clean_polygon_ring(hull, kCleanTolerance);
  if (c.size() < 3 || !is_simple_polygon(c)) return std::nullopt;
  if (!big_enough(polygon_bounds(c), polygon_signed_area(c), o.min_hull_size)) return std::nullopt;
  // Comes last because it may visit the whole of both grids, while the tests above look at the
  // ring alone.
  if (!grids.covered_by(c)) return std::nullopt;
  return c;
}

// Returns the tolerances in rising order, so a caller that stops at the first success has used the
// smallest one that works.
std::vector<double> tolerance_ladder(std::uint32_t width, std::uint32_t height, double pw, double ph,
                                     const ContourExtractionOptions& o) {
  std::vector<double> ladder;
  auto add = [&](double v) {
    if (!std::isfinite(v) || !(v > 0.0)) return;
    // Tiny values are lifted to the distance at which two entries count as equal, so they collapse
    // into one rung.
    if (v < 1e-8) v = 1e-8;
    for (double x : ladder) {
      if (std::fabs(x - v) <= 1e-8) return;
    }
    ladder.push_back(v);
  };
  // About a third of the shorter cell side; the max avoids a division by zero. A print of 10 over
  // 100 cells gives 0.035.
  const double cell = 0.35 * std::min(pw / std::max<std::uint32_t>(1, width), ph / std::max<std::uint32_t>(1, height));
  add(cell);
  add(kHalfMm);
  add(kOneMm);
  add(kOneAndHalfMm);
  const double base = o.simplify_tolerance > 0.0 ? o.simplify_tolerance : cell;
  add(base);
  const double limit = std::max(pw, ph);
  double v = base;
  // Up to twelve rungs, each half as large again, ending at the longer print side: from 0.01 come
  // 0.015 and 0.0225. The first add repeats base and is merged away.
  for (int i = 0; i < 12 && v <= limit; ++i) {
    add(v);
    v *= 1.5;
  }
  std::sort(ladder.begin(), ladder.end());
  return ladder;
}

bool any_covered(const CoverageGrid& grid) {
  return std::any_of(grid.begin(), grid.end(), [](std::uint8_t c) { return c != 0; });
}

}  // namespace

// Accepts the cleaned hull if it fits the budget, else the first rung whose result fits and still
// covers both grids. If none fits, a set-aside candidate somewhat over the budget is returned with
// true, so success does not promise that the outline is within the budget.
bool simplify_hull_within_budget(const Polygon& hull, const CoverageGrid& raw, const CoverageGrid& processed,
                                 std::uint32_t width, std::uint32_t height, double print_width,
                                 double print_height, const ContourExtractionOptions& options, Polygon& outline) {
  const GridPair grids{raw, processed, width, height, print_width, print_height};
  const std::optional<Polygon> clean = usable_hull(hull, grids, options);
  if (!clean) return false;
  const std::uint64_t budget = options.vertex_budget;
  if (clean->size() <= budget) {
    outline = *clean;
    return true;
  }
  // A candidate over the budget but within this many points is kept in case
  // no tolerance reaches the budget.
  const std::uint64_t aside_cap = std::max(budget, std::min(budget + 256, 2 * budget));
  // The cap doubles small budgets and adds 256 to large ones: 64 gives 128, 1000 gives 1256. Only
  // the first such candidate is kept, as it has the lowest tolerance.
  std::optional<Polygon> aside;
  for (double tolerance : tolerance_ladder(width, height, print_width, print_height, options)) {
    Polygon candidate = clean_polygon_ring(simplify_closed_polygon(*clean, tolerance, true), kCleanTolerance);
    const std::size_t n = candidate.size();
    // Sizes that can neither win nor be set aside need no safety test.
    if (n < 3 || n > aside_cap || (n > budget && aside)) continue;
    if (!is_simple_polygon(candidate) || !grids.covered_by(candidate)) continue;
    if (n <= budget) {
      outline = std::move(candidate);
      return true;
    }
    aside = std::move(candidate);
  }
  if (!aside) return false;
  outline = std::move(*aside);
  return true;
}

// Halves the processed grid up to four times. A coarse cell is covered if one of its fine cells
// is, which smooths small steps and notches. Each level tries the trace, then the convex hull, and
// passes the result to the budget simplifier, always checked against the full-size grids.
bool simplify_hull_from_coarser_grid(const Polygon& /*hull*/, const CoverageGrid& raw, const CoverageGrid& processed,
                                     std::uint32_t width, std::uint32_t height, double print_width,
                                     double print_height, const ContourExtractionOptions& options,
                                     Polygon& outline) {
  const std::size_t cells = static_cast<std::size_t>(width) * height;
  if (raw.size() != cells || processed.size() != cells) return false;
  const GridPair grids{raw, processed, width, height, print_width, print_height};
  CoverageGrid current = processed;
  std::uint32_t cw = width, ch = height;
  for (int level = 1; level <= 4; ++level) {
    // Rounds up so that an odd last column or row keeps a coarse cell: 5 becomes 3. A side of 1
    // stays 1, so a 1 by 1 grid cannot shrink and ends the search.
    const std::uint32_t nw = (cw + 1) / 2, nh = (ch + 1) / 2;
    if (nw == cw && nh == ch) return false;
    CoverageGrid coarse(static_cast<std::size_t>(nw) * nh, 0);
    for (std::uint32_t y = 0; y < ch; ++y) {
      for (std::uint32_t x = 0; x < cw; ++x) {
        if (current[static_cast<std::size_t>(y) * cw + x]) coarse[static_cast<std::size_t>(y / 2) * nw + x / 2] = 1;
      }
    }
    Polygon coarse_hull = trace_coverage_outline(coarse, nw, nh, print_width, print_height);
    if (coarse_hull.size() < 3 || !grids.covered_by(coarse_hull)) {
      coarse_hull = coverage_convex_hull(coarse, nw, nh, print_width, print_height);
    }
    if (simplify_hull_within_budget(coarse_hull, raw, processed, width, height, print_width, print_height, options,
                                    outline)) {
      return true;
    }
    // A level this small is still tried but not halved again: from 80 cells the levels are 40 and
    // 20.
    if (std::max(nw, nh) < 25) return false;
    current = std::move(coarse);
    cw = nw;
    ch = nh;
  }
  return false;
}

bool bounding_rectangle_hull(const Polygon& hull, const CoverageGrid& raw, const CoverageGrid& processed,
                             std::uint32_t width, std::uint32_t height, double print_width, double print_height,
                             const ContourExtractionOptions& options, Polygon& outline) {
  const GridPair grids{raw, processed, width, height, print_width, print_height};
  const std::optional<Polygon> clean = usable_hull(hull, grids, options);
  if (!clean) return false;
  const std::uint64_t budget = options.vertex_budget;
  // A rectangle has four corners, so a budget of three cannot hold it.
  if (budget <= 3) return false;
  const PolygonBounds b = polygon_bounds(*clean);
  const double area = std::fabs(polygon_signed_area(*clean));
  // Allows the box up to 35 percent more area than the hull, so area 10 accepts a box of 13.5. A
  // budget of exactly 4 waives this limit below.
  const bool nearly_rectangular = area > 0.0 && b.area() > 0.0 && b.area() <= 1.35 * area;
  if (!(budget < 5 || nearly_rectangular)) return false;
  Polygon rect = clean_polygon_ring(
      Polygon{{b.min_x, b.min_y}, {b.max_x, b.min_y}, {b.max_x, b.max_y}, {b.min_x, b.max_y}}, kCleanTolerance);
  if (rect.size() > budget || !is_simple_polygon(rect) || !grids.covered_by(rect)) return false;
  outline = std::move(rect);
  return true;
}

// Runs the attempts from closest fit to coarsest and stops at the first success.
bool safe_simplify_hull(const Polygon& hull, const CoverageGrid& raw, const CoverageGrid& processed,
                        std::uint32_t width, std::uint32_t height, double print_width, double print_height,
                        const ContourExtractionOptions& options, Polygon& outline) {
  if (simplify_hull_within_budget(hull, raw, processed, width, height, print_width, print_height, options, outline)) {
    return true;
  }
  const Polygon clean = clean_polygon_ring(hull, kCleanTolerance);
  // For a budget of 64 the gate below asks for more than max(128, 192) = 192 points.
  const std::uint64_t budget = options.vertex_budget;
  const PolygonBounds b = polygon_bounds(clean);
  const double area = std::fabs(polygon_signed_area(clean));
  // Only a hull with many points that is far from its box is worth tracing
  // again at a coarser grid.
  if (clean.size() > std::max(2 * budget, budget + 128) && b.valid && area > 0.0 && b.area() > 0.0 &&
      b.area() > 1.5 * area &&
      simplify_hull_from_coarser_grid(hull, raw, processed, width, height, print_width, print_height, options,
                                      outline)) {
    return true;
  }
  return bounding_rectangle_hull(hull, raw, processed, width, height, print_width, print_height, options, outline);
}

// Runs the whole chain from grid to contour. Grid size, print size and covered count are stored as
// soon as they are known, so a fallback contour is built from a contour that already carries them.
SourceContour proxy_contour_from_coverage(const std::vector<std::uint8_t>& grid, std::uint32_t grid_width,
                                          std::uint32_t grid_height, double print_width, double print_height,
                                          const ContourExtractionOptions& options, SourceContour contour) {
  contour.grid_width = grid_width;
  contour.grid_height = grid_height;
  const bool print_ok = std::isfinite(print_width) && std::isfinite(print_height) && print_width > 1e-9 &&
                        print_height > 1e-9;
  if (print_ok) {
    contour.print_width = print_width;
    contour.print_height = print_height;
  }
  // Moves contour away, so the result must be returned at once and contour not used afterwards.
  auto fail = [&](ContourStatus status, const char* detail) {
    return make_fallback_contour(print_width, print_height, status, detail, std::move(contour));
  };
  if (!print_ok || grid_width == 0 || grid_height == 0 ||
      grid.size() != static_cast<std::size_t>(grid_width) * grid_height) {
    return fail(ContourStatus::invalid_input, "invalid contour grid geometry");
  }
  std::vector<std::uint32_t> labels;
  std::vector<CoverageComponent> components;
  std::uint64_t covered = 0;
  if (!label_coverage_components(grid, grid_width, grid_height, labels, components, covered)) {
    return fail(ContourStatus::invalid_contour, "coverage component labeling failed");
  }
  contour.covered_cells = covered;
  if (covered == 0) return fail(ContourStatus::empty_coverage, "no covered cells above threshold");

  const std::uint32_t gw = grid_width, gh = grid_height;
  CoverageGrid processed = grid;
  // Taken from the grid as given and not updated after speck removal. A single component skips
  // both speck removal and closing.
  const bool fragmented = components.size() >= 2;
  if (options.speck_cells != 0 && fragmented) processed = remove_coverage_specks(grid, gw, gh, options.speck_cells);
  const std::uint32_t morph_min = std::max<std::uint32_t>(1, options.min_morphology_grid);
  if (gw >= morph_min && gh >= morph_min) {
    if (options.closing_radius != 0 && fragmented) {
      // Dilating first bridges gaps and eroding takes the growth back: in one row with radius 1,
      // cells 2 and 5 grow to 1 to 6 and shrink to 2 to 5. The other order would delete thin parts
      // instead.
      processed = erode_coverage(dilate_coverage(processed, gw, gh, options.closing_radius), gw, gh,
                                 options.closing_radius);
    }
    if (options.dilation_radius != 0) processed = dilate_coverage(processed, gw, gh, options.dilation_radius);
  }
  // Erosion can clear small grids completely, as it treats the outside as empty.
  if (!any_covered(processed)) processed = grid;

  const GridPair grids{grid, processed, gw, gh, print_width, print_height};
  Polygon hull = trace_coverage_outline(processed, gw, gh, print_width, print_height);
  // The trace follows one loop only, so parts that stay separate fail this test and the convex
  // hull around all of them is used.
  if (hull.size() < 3 || !grids.covered_by(hull)) {
    hull = coverage_convex_hull(processed, gw, gh, print_width, print_height);
  }
  if (hull.size() < 3 || !big_enough(polygon_bounds(hull), polygon_signed_area(hull), options.min_hull_size)) {
    return fail(ContourStatus::contour_too_small, "proxy outer hull is too small for safe nesting");
  }
  Polygon outline;
  if (!safe_simplify_hull(hull, grid, processed, gw, gh, print_width, print_height, options, outline)) {
    return fail(ContourStatus::vertex_cap, "proxy outer hull exceeds vertex budget after safe simplification");
  }
  // Traced from the grid as given, so it shows the shape before processing. It is not held to the
  // vertex budget or the coverage test, and hull steps in when the trace fails.
  Polygon preview = clean_polygon_ring(trace_coverage_outline(grid, gw, gh, print_width, print_height), kCleanTolerance);
  if (preview.size() < 3 || !polygon_bounds(preview).valid) preview = hull;

  contour.outline = std::move(outline);
  // Copies from contour.outline, so it must follow the move above; the local outline is no longer
  // usable.
  contour.components = {contour.outline};
  contour.preview_outline = std::move(preview);
  contour.preview_components.clear();
  if (!contour.preview_outline.empty()) contour.preview_components = {contour.preview_outline};
  // Counts the hull before simplification, to set against outline_vertices.
  contour.hull_vertices = hull.size();
  contour.outline_vertices = contour.outline.size();
  contour.fallback = false;
  contour.status = ContourStatus::none;
  contour.message = contour.used_spot_white ? "white coverage proxy contour extracted" : "alpha proxy contour extracted";
  return contour;
}

}  // namespace qor
