/*
 * Checks how a grid of covered cells becomes a contour, from labelling, speck removal and
 * morphology through boundary tracing, hulls and simplification to the finished proxy outline.
 * Small grids are drawn as text with art_grid and read back with picture, so expected values can
 * be worked out by hand; larger ones come from generated shapes or seeded random cells. An outline
 * covers a grid when it holds the corners and centre of each covered cell. covers_by_points
 * applies that rule directly, polygon_covers_coverage is compared with it, and the later proxy
 * tests then rely on the faster check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "nesting/geometry/polygon_predicates.h"
#include "nesting/vector/internal/coverage_proxy.h"
#include "support/contour_fixtures.h"

namespace qor {
namespace {

// Cells are stored row by row, so cell (x, y) is cells[y * width + x], and cells.size() should
// equal width * height. The wrong-length case in OutcomesOfSmallGrids breaks that on purpose.
struct Grid {
  CoverageGrid cells;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// Rows of '#' (covered) and '.'.
Grid art_grid(const std::vector<std::string>& rows) {
  Grid g;
  g.height = static_cast<std::uint32_t>(rows.size());
  // The first row sets the width for the whole grid, so the list must not be empty and the rows
  // must be equally long; otherwise the cell count no longer matches width * height.
  g.width = static_cast<std::uint32_t>(rows.front().size());
  for (const std::string& r : rows) {
    for (char c : r) g.cells.push_back(c == '#' ? 1 : 0);
  }
  return g;
}

std::string picture(const CoverageGrid& cells, std::uint32_t width) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    out += cells[i] ? '#' : '.';
    // A bar separates rows and none follows the last one, so a 3 x 2 grid reads like "#.#|.#.".
    // The width must not be zero because it is the divisor here.
    if ((i + 1) % width == 0 && i + 1 < cells.size()) out += '|';
  }
  return out;
}

// The coverage rule checked point by point with point_in_polygon itself.
bool covers_by_points(const Polygon& poly, const CoverageGrid& cells, std::uint32_t w, std::uint32_t h, double pw,
                      double ph) {
  // Stays false when no cell is covered, so an empty grid counts as not covered instead of passing
  // because there was nothing to check.
  bool any = false;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      if (!cells[static_cast<std::size_t>(y) * w + x]) continue;
      any = true;
      // Cell edges in inches, multiplied before dividing. With w = 4 and pw = 2, cell x = 1 spans
      // 0.5 to 1.0 and its centre is at 0.75.
      const double x0 = x * pw / w, x1 = (x + 1) * pw / w, y0 = y * ph / h, y1 = (y + 1) * ph / h;
      // Four corners and the centre stand for the whole cell; an outline that dips into a cell
      // between these points still passes.
      const PointD pts[] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}, {(x + 0.5) * pw / w, (y + 0.5) * ph / h}};
      for (const PointD& p : pts) {
        if (!point_in_polygon(poly, p, 1)) return false;
      }
    }
  }
  return any;
}

// Components join only through shared edges and are numbered from 1 in the order a row-by-row scan
// meets their first cell. Label 0 marks uncovered cells.
TEST(CoverageGrid, LabellingCountsComponentsBreadthFirst) {
  const Grid g = art_grid({
      "##..#",
      "#...#",
      "..#..",
      ".#.#.",
  });
  std::vector<std::uint32_t> labels;
  std::vector<CoverageComponent> comps;
  std::uint64_t covered = 0;
  ASSERT_TRUE(label_coverage_components(g.cells, g.width, g.height, labels, comps, covered));
  EXPECT_EQ(covered, 8u);
  ASSERT_EQ(comps.size(), 5u);  // diagonal neighbours are separate components
  EXPECT_EQ(comps[0].label, 1u);
  EXPECT_EQ(comps[0].cells, 3u);
  EXPECT_EQ(comps[1].cells, 2u);
  // Index 4 is row 0, column 4 and index 9 is the cell right below it (1 * 5 + 4), so both carry
  // the label of the second component.
  EXPECT_EQ(labels[4], 2u);
  EXPECT_EQ(labels[9], 2u);
  EXPECT_EQ(labels[12], 3u);
  EXPECT_EQ(labels[16], 4u);
  EXPECT_EQ(labels[18], 5u);
  EXPECT_EQ(labels[2], 0u);

  // Nineteen cells for a 5 x 4 grid are refused. The outputs still hold the results of the
  // successful call above, so the checks below show that a refusal clears them.
  CoverageGrid wrong(g.cells.begin(), g.cells.end() - 1);
  EXPECT_FALSE(label_coverage_components(wrong, g.width, g.height, labels, comps, covered));
  EXPECT_TRUE(comps.empty());
  EXPECT_EQ(covered, 0u);
}

TEST(CoverageGrid, SpecksAndMorphology) {
  const Grid g = art_grid({
      "#.....",
      "..###.",
      "..###.",
      "......",
  });
  // The size limit is inclusive: a limit of 1 removes the single corner cell and leaves the block
  // of six. A limit of 0 removes nothing.
  EXPECT_EQ(picture(remove_coverage_specks(g.cells, g.width, g.height, 1), g.width),
            "......|..###.|..###.|......");
  EXPECT_EQ(remove_coverage_specks(g.cells, g.width, g.height, 0), g.cells);
  // Removing every component would leave nothing: the grid stays as it was.
  EXPECT_EQ(remove_coverage_specks(g.cells, g.width, g.height, 6), g.cells);

  // The radius reaches diagonally as well. The block in columns 2 to 4, rows 1 and 2 grows to
  // columns 1 to 5, rows 0 to 3, and its top right corner is reached only on the diagonal.
  EXPECT_EQ(picture(dilate_coverage(g.cells, g.width, g.height, 1), g.width), "######|######|.#####|.#####");
  // Erosion clears everything within the radius of the grid edge.
  const Grid full = art_grid({"#####", "#####", "#####", "#####"});
  EXPECT_EQ(picture(erode_coverage(full.cells, full.width, full.height, 1), full.width),
            ".....|.###.|.###.|.....");
  // The block is only two rows high, so each of its cells has an uncovered neighbour within the
  // radius and nothing survives.
  EXPECT_EQ(picture(erode_coverage(g.cells, g.width, g.height, 1), g.width), "......|......|......|......");
  EXPECT_EQ(dilate_coverage(g.cells, g.width, g.height, 0), g.cells);
  // Dilating the blocks in columns 1-2 and 4-5 fills columns 0 to 6; eroding then takes off one
  // cell on each side and leaves columns 1 to 5, with the gap at column 3 filled.
  const Grid gap = art_grid({"........", ".##.##..", ".##.##..", "........"});
  // A closing joins the two blocks across their one-cell gap.
  EXPECT_EQ(picture(erode_coverage(dilate_coverage(gap.cells, 8, 4, 1), 8, 4, 1), 8), "........|.#####..|.#####..|........");
}

TEST(CoverageGrid, TraceLoops) {
  std::vector<CoverageLoop> loops;
  // Loop points are lattice corners, not cells, so one cell yields four points and the second of
  // them is (1, 0).
  const Grid one = art_grid({"#"});
  ASSERT_TRUE(trace_coverage_boundary_loops(one.cells, 1, 1, loops));
  ASSERT_EQ(loops.size(), 1u);
  ASSERT_EQ(loops[0].size(), 4u);
  EXPECT_EQ(loops[0][1].x, 1);
  EXPECT_EQ(loops[0][1].y, 0);

  // Two blocks touching at one corner: at the shared corner the first edge in
  // emission order turns back into the block the loop came from, so each
  // block closes its own loop; the labelling also sees two components.
  const Grid corner = art_grid({"##..", "##..", "..##", "..##"});
  ASSERT_TRUE(trace_coverage_boundary_loops(corner.cells, 4, 4, loops));
  ASSERT_EQ(loops.size(), 2u);
  // A 2 x 2 block has eight unit edges and the loop keeps a point for each; collinear points are
  // not merged at this stage.
  EXPECT_EQ(loops[0].size(), 8u);
  EXPECT_EQ(loops[1][0].x, 2);
  EXPECT_EQ(loops[1][0].y, 2);
  std::vector<std::uint32_t> labels;
  std::vector<CoverageComponent> comps;
  std::uint64_t covered = 0;
  label_coverage_components(corner.cells, 4, 4, labels, comps, covered);
  EXPECT_EQ(comps.size(), 2u);
  // Neither loop covers both blocks: the outline falls back to the hull.
  const SourceContour joined = proxy_contour_from_coverage(corner.cells, 4, 4, 4.0, 4.0, {}, {});
  EXPECT_EQ(joined.status, ContourStatus::none);
  // With one-inch cells the hull runs (0,0), (2,0), (4,2), (4,4), (2,4), (0,2). That is the 4 x 4
  // square less two corner triangles of area 2 each, which gives 12.
  EXPECT_EQ(joined.outline.size(), 6u);
  EXPECT_NEAR(polygon_signed_area(joined.outline), 12.0, 1e-12);

  // A ring gives an outer loop and a hole loop of opposite turning sense.
  const Grid ring = art_grid({"###", "#.#", "###"});
  ASSERT_TRUE(trace_coverage_boundary_loops(ring.cells, 3, 3, loops));
  ASSERT_EQ(loops.size(), 2u);
  // Shoelace sum giving twice the signed area in cell units, so it stays an exact integer. The 3 x
  // 3 outer loop gives 2 * 9 = 18 and the single-cell hole, walked the other way round, gives -2.
  auto area2 = [](const CoverageLoop& l) {
    long long s = 0;
    for (std::size_t i = 0; i < l.size(); ++i) {
      const auto& a = l[i];
      const auto& b = l[(i + 1) % l.size()];
      s += static_cast<long long>(a.x) * b.y - static_cast<long long>(b.x) * a.y;
    }
    return s;
  };
  EXPECT_EQ(area2(loops[0]), 18);
  EXPECT_EQ(area2(loops[1]), -2);

  // Tracing reports failure both when no cell is covered and when the cell count (3) does not
  // match the 2 x 2 size.
  EXPECT_FALSE(trace_coverage_boundary_loops(CoverageGrid(4, 0), 2, 2, loops));
  EXPECT_FALSE(trace_coverage_boundary_loops(CoverageGrid(3, 1), 2, 2, loops));
}

TEST(CoverageGrid, OutlineHullAndCleaning) {
  // A full grid traces to its 4-point rectangle in inches, positive area.
  const CoverageGrid full(256 * 256, 1);
  // Unlike the raw loops, the outline drops collinear points: 1024 unit edges around the grid
  // shrink to four corners.
  const Polygon rect = trace_coverage_outline(full, 256, 256, 4.0, 2.0);
  ASSERT_EQ(rect.size(), 4u);
  EXPECT_NEAR(polygon_signed_area(rect), 8.0, 1e-12);

  // Five one-inch cells in an L, so the trace has six corners and an area of 5.
  const Grid ell = art_grid({"#..", "#..", "###"});
  const Polygon trace = trace_coverage_outline(ell.cells, 3, 3, 3.0, 3.0);
  EXPECT_EQ(trace.size(), 6u);
  EXPECT_NEAR(polygon_signed_area(trace), 5.0, 1e-12);
  const Polygon hull = coverage_convex_hull(ell.cells, 3, 3, 3.0, 3.0);
  ASSERT_EQ(hull.size(), 5u);  // the corners along the L's long sides are collinear and dropped
  // The hull cuts straight from (1,0) to (3,2), leaving out a triangle of area 2 from the 3 x 3
  // square, hence 7.
  EXPECT_NEAR(polygon_signed_area(hull), 7.0, 1e-12);
  EXPECT_TRUE(coverage_convex_hull(CoverageGrid(9, 0), 3, 3, 1, 1).empty());
  EXPECT_TRUE(coverage_convex_hull(CoverageGrid(8, 1), 3, 3, 1, 1).empty());

  // The ring mixes each kind of point to be dropped: a repeated start, midpoints on all four
  // sides, a NaN coordinate, and a last point within the tolerance of the first, which tests the
  // wrap-around. The four corners of the 2 x 2 square remain.
  const Polygon cleaned = clean_polygon_ring(
      {{0, 0}, {0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}, {std::nan(""), 5}, {0, 1e-12}}, 1e-10);
  ASSERT_EQ(cleaned.size(), 4u);
  EXPECT_EQ(cleaned[1].x, 2);
  EXPECT_EQ(cleaned[1].y, 0);
  // A spike back along its own line is not "between" its neighbours and stays.
  EXPECT_EQ(clean_polygon_ring({{0, 0}, {3, 0}, {1, 0}, {1, 1}}, 1e-10).size(), 4u);
}

TEST(CoverageGrid, CoverageTestMatchesThePointRule) {
  // A fixed seed makes each run repeat the same grids, so a failing round number can be replayed.
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> bit(0, 3);
  std::uniform_real_distribution<double> jitter(-0.3, 0.3);
  int agreed_true = 0;
  for (int round = 0; round < 300; ++round) {
    // Widths run from 3 to 11 and heights from 2 to 8. Since 9 and 7 share no factor, 300 rounds
    // go through all 63 pairs; round 10 gives 4 x 5.
    const std::uint32_t w = 3 + round % 9, h = 2 + round % 7;
    CoverageGrid cells(static_cast<std::size_t>(w) * h);
    // About a quarter of the cells are covered, which leaves many separate components and
    // sometimes none.
    for (auto& c : cells) c = bit(gen) == 0 ? 1 : 0;
    const double pw = 2.0 + round % 3, ph = 1.5;
    // Candidates: the exact trace and hull, and jittered copies that may cut corners.
    for (Polygon poly : {trace_coverage_outline(cells, w, h, pw, ph), coverage_convex_hull(cells, w, h, pw, ph)}) {
      for (int variant = 0; variant < 3; ++variant) {
        // Variant 0 tests the outline as traced. The loop holds its own copy of the polygon and
        // the shifts add up, so variant 2 moves the points of variant 1 again, by up to 0.3 of a
        // cell per axis each time.
        if (variant > 0) {
          for (PointD& p : poly) {
            p.x += jitter(gen) * pw / w;
            p.y += jitter(gen) * ph / h;
          }
        }
        // Fewer than three points enclose nothing, so the expected answer is false without asking
        // the point test. This happens when no cell is covered and the outline is empty.
        const bool want = poly.size() >= 3 && covers_by_points(poly, cells, w, h, pw, ph);
        agreed_true += want ? 1 : 0;
        ASSERT_EQ(polygon_covers_coverage(poly, cells, w, h, pw, ph), want) << "round " << round;
      }
    }
  }
  // Guards against the comparison passing because nearly all answers are false: of 1800
  // comparisons, more than 100 must be true.
  EXPECT_GT(agreed_true, 100);
  EXPECT_FALSE(polygon_covers_coverage(rectangle_polygon(1, 1), CoverageGrid(4, 0), 2, 2, 1, 1));
  EXPECT_FALSE(polygon_covers_coverage(rectangle_polygon(1, 1), CoverageGrid(3, 1), 2, 2, 1, 1));
}

TEST(ProxyContour, OutcomesOfSmallGrids) {
  const ContourExtractionOptions o;
  // One input grid with the expected result. outline_points also picks the checks below: 4 means
  // an outline with a preview and one component, 0 means that all three are empty.
  struct Case {
    const char* what;
    Grid grid;
    double pw, ph;
    ContourStatus status;
    const char* message;
    std::size_t outline_points;
  };
  const Case cases[] = {
      {"one covered cell", art_grid({"#"}), 2.0, 3.0, ContourStatus::none, "alpha proxy contour extracted", 4},
      {"nothing covered", art_grid({"...", "..."}), 2.0, 3.0, ContourStatus::empty_coverage,
       "empty coverage: no covered cells above threshold", 4},
      {"hull lower than 0.0001 in", art_grid({"##########"}), 5.0, 0.00005, ContourStatus::contour_too_small,
       "contour too small: proxy outer hull is too small for safe nesting", 4},
      {"print size 0", art_grid({"#"}), 0.0, 3.0, ContourStatus::invalid_input,
       "invalid input: invalid contour grid geometry", 0},
      {"grid of the wrong length", Grid{CoverageGrid(5, 1), 2, 2}, 2.0, 2.0, ContourStatus::invalid_input,
       "invalid input: invalid contour grid geometry", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SourceContour in;
    in.samples = 77;  // reading counters pass through
    const SourceContour r = proxy_contour_from_coverage(c.grid.cells, c.grid.width, c.grid.height, c.pw, c.ph, o, in);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.outline.size(), c.outline_points);
    // In these cases the fallback flag goes with each status other than none.
    EXPECT_EQ(r.fallback, c.status != ContourStatus::none);
    EXPECT_EQ(r.samples, 77u);
    EXPECT_EQ(r.grid_width, c.grid.width);
    if (c.outline_points == 4) {
      // The four points span the whole print, even with nothing covered or a grid of the wrong
      // length. Only a print size of zero leaves no rectangle to fall back to.
      const PolygonBounds b = polygon_bounds(r.outline);
      EXPECT_DOUBLE_EQ(b.width(), c.pw);
      EXPECT_DOUBLE_EQ(b.height(), c.ph);
      EXPECT_EQ(r.preview_outline.size(), 4u);
      EXPECT_EQ(r.components.size(), 1u);
    } else {
      EXPECT_TRUE(r.components.empty());
      EXPECT_TRUE(r.preview_outline.empty());
    }
  }
  SourceContour white;
  // The spot white flag arrives with the reading passed in and changes the start of the message.
  white.used_spot_white = true;
  EXPECT_EQ(proxy_contour_from_coverage({1}, 1, 1, 1, 1, o, white).message, "white coverage proxy contour extracted");
}

TEST(ProxyContour, SpeckInsideTheHullIsCoveredOutsideItIsAVertexCap) {
  const ContourExtractionOptions o;
  // A blob with a notch and a speck sitting in the notch (inside the hull).
  const std::uint32_t n = 40;
  CoverageGrid inside(n * n, 0), outside(n * n, 0);
  for (std::uint32_t y = 5; y < 35; ++y) {
    for (std::uint32_t x = 5; x < 35; ++x) {
      // The notch is open at the top of the block: columns 15 to 24, rows 5 to 19, or 150 of the
      // 900 cells. Adding the speck gives the 751 covered cells checked below.
      const bool notch = x >= 15 && x < 25 && y < 20;
      inside[y * n + x] = notch ? 0 : 1;
      outside[y * n + x] = x < 25 ? 1 : 0;
    }
  }
  inside[8 * n + 20] = 1;
  // This speck sits up and to the right of the 20 x 30 block, away from any outline drawn around
  // the block alone.
  outside[2 * n + 38] = 1;
  const SourceContour in = proxy_contour_from_coverage(inside, n, n, 4.0, 4.0, o, {});
  EXPECT_EQ(in.status, ContourStatus::none) << in.message;
  EXPECT_TRUE(covers_by_points(in.outline, inside, n, n, 4.0, 4.0));
  EXPECT_EQ(in.covered_cells, 751u);

  const SourceContour out = proxy_contour_from_coverage(outside, n, n, 4.0, 4.0, o, {});
  // The status is vertex_cap although the block itself has only four corners: it reports that no
  // candidate was accepted, and a candidate also has to cover the far speck.
  EXPECT_EQ(out.status, ContourStatus::vertex_cap);
  EXPECT_EQ(out.message, "vertex cap: proxy outer hull exceeds vertex budget after safe simplification");
  EXPECT_TRUE(out.fallback);
  EXPECT_EQ(out.outline.size(), 4u);
}

// The row-by-row coverage check against the cell-by-cell one: outlines
// traced from the generated shapes and simplified as the proxy does, their
// hulls, and random rings whose corners sit on lattice points, cell centres
// and within a hair of them (on, just inside and just outside the 1e-9 edge
// tolerance), so that points fall exactly on edges and vertices.
TEST(CoverageGrid, RowCheckAgreesWithTheCellCheck) {
  // Tallies over all comparisons, used at the end to show that both answers came up often enough.
  std::size_t compared = 0, covered = 0;
  auto compare = [&](const Polygon& poly, const CoverageGrid& grid, std::uint32_t w, std::uint32_t h, double pw,
                     double ph) {
    const bool want = polygon_covers_coverage_by_cells(poly, grid, w, h, pw, ph);
    EXPECT_EQ(polygon_covers_coverage(poly, grid, w, h, pw, ph), want);
    ++compared;
    covered += want ? 1 : 0;
  };
  using test::AlphaShape;
  for (AlphaShape shape : {AlphaShape::disc, AlphaShape::ring, AlphaShape::star, AlphaShape::strokes,
                           AlphaShape::corner_blobs}) {
    for (std::uint32_t side : {24u, 97u, 256u}) {
      SCOPED_TRACE(std::string(test::alpha_shape_name(shape)) + " " + std::to_string(side));
      const std::uint32_t w = side, h = side * 3 / 4;
      const double pw = 3.0, ph = 2.25;
      const auto rgba = test::alpha_shape_rgba(shape, w, h);
      CoverageGrid raw(static_cast<std::size_t>(w) * h);
      // The fourth byte of each pixel is its alpha, and a cell is covered only above 8; a value of
      // exactly 8 is not.
      for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = rgba[i * 4 + 3] > 8 ? 1 : 0;
      // The dilated grid contains the raw one, so a simplified outline may cover the raw cells yet
      // cut into the added border. Comparing against both grids exercises both answers.
      const CoverageGrid processed = dilate_coverage(raw, w, h, 1);
      const Polygon traced = trace_coverage_outline(processed, w, h, pw, ph);
      const Polygon hull = coverage_convex_hull(processed, w, h, pw, ph);
      for (const Polygon& ring : {traced, hull}) {
        // Zero keeps the ring as it is, two tolerances scale with the cell width and two are fixed
        // lengths, so the same fixed length spans many more cells on the 256 grid than on the 24
        // grid.
        for (double tolerance : {0.0, 0.35 * pw / w, 0.5 * pw / w, 0.01968503937007874, 0.05905511811023623}) {
          const Polygon candidate = tolerance > 0.0 ? simplify_closed_polygon(ring, tolerance, true) : ring;
          compare(candidate, raw, w, h, pw, ph);
          compare(candidate, processed, w, h, pw, ph);
        }
      }
    }
  }
  std::mt19937 gen(135);
  std::uniform_int_distribution<int> bit(0, 2);
  for (int round = 0; round < 400; ++round) {
    SCOPED_TRACE(round);
    const std::uint32_t w = 3 + round % 11, h = 2 + round % 9;
    const double pw = round % 4 == 0 ? 1.0 : 1.7 + 0.3 * (round % 5), ph = round % 3 == 0 ? 1.0 : 1.1;
    CoverageGrid cells(static_cast<std::size_t>(w) * h);
    for (auto& c : cells) c = bit(gen) == 0 ? 0 : 1;
    std::uniform_int_distribution<int> gx(-1, 2 * static_cast<int>(w) + 1), gy(-1, 2 * static_cast<int>(h) + 1);
    std::uniform_int_distribution<int> hair(0, 6);
    // Zero fills three of the seven slots, so many coordinates stay exactly on an edge or vertex.
    // The others fall within the 1e-9 tolerance (0.5e-9) or just beyond it (1.5e-9), on either
    // side.
    const double hairs[] = {0.0, 0.0, 0.0, 0.5e-9, -0.5e-9, 1.5e-9, -1.5e-9};
    Polygon poly;
    // Three to nine corners in random order, so rings may cross themselves; the two checks must
    // agree on those as well.
    const int corners = 3 + round % 7;
    for (int i = 0; i < corners; ++i) {
      // Half-cell lattice points, by the arithmetic the check uses for them.
      const int hx = gx(gen), hy = gy(gen);
      const double x = (hx % 2 == 0 ? static_cast<double>(hx / 2) : static_cast<double>(hx / 2) + 0.5) * pw / w;
      const double y = (hy % 2 == 0 ? static_cast<double>(hy / 2) : static_cast<double>(hy / 2) + 0.5) * ph / h;
      poly.push_back({x + hairs[hair(gen)], y + hairs[hair(gen)]});
    }
    compare(poly, cells, w, h, pw, ph);
    // The box of the covered cells and the traced outline, each nudged by a hair.
    for (const Polygon& base : {trace_coverage_outline(cells, w, h, pw, ph), coverage_convex_hull(cells, w, h, pw, ph)}) {
      Polygon nudged = base;
      for (PointD& p : nudged) {
        p.x += hairs[hair(gen)];
        p.y += hairs[hair(gen)];
      }
      compare(base, cells, w, h, pw, ph);
      compare(nudged, cells, w, h, pw, ph);
    }
  }
  // More than a fifth of the answers must be true and at least one false, or the agreement would
  // prove little.
  EXPECT_GT(covered, compared / 5);
  EXPECT_LT(covered, compared);
}

TEST(ProxyContour, BudgetLadder) {
  ContourExtractionOptions o;
  const std::uint32_t n = 200;
  const auto disc = test::alpha_shape_rgba(test::AlphaShape::disc, n, n);
  CoverageGrid grid(n * n);
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = disc[i * 4 + 3] > 8 ? 1 : 0;
  // From a roomy budget to a very tight one, so that the disc needs ever stronger simplification.
  for (std::uint64_t budget : {512u, 40u, 12u}) {
    SCOPED_TRACE(budget);
    o.vertex_budget = budget;
    const SourceContour r = proxy_contour_from_coverage(grid, n, n, 5.0, 5.0, o, {});
    ASSERT_EQ(r.status, ContourStatus::none) << r.message;
    // An outline may overrun its budget up to double, but by no more than 256 points: 512 allows
    // 768, 40 allows 80 and 12 allows 24.
    EXPECT_LE(r.outline.size(), std::max<std::uint64_t>(budget, std::min<std::uint64_t>(budget + 256, 2 * budget)));
    if (r.hull_vertices > budget) {
      EXPECT_LT(r.outline_vertices, r.hull_vertices);
    }
    EXPECT_EQ(r.outline_vertices, r.outline.size());
    EXPECT_TRUE(is_simple_polygon(r.outline));
    EXPECT_TRUE(polygon_covers_coverage(r.outline, grid, n, n, 5.0, 5.0));  // the point rule, checked above
  }
}

TEST(ProxyContour, CoarserGridWhenNoToleranceKeepsTheOutlineSafe) {
  // A star's staircase edges stick out of every simplified chord, so at full
  // resolution no candidate fits 40 points; traced again on halved grids it does.
  const std::uint32_t n = 256;
  const auto star = test::alpha_shape_rgba(test::AlphaShape::star, n, n);
  CoverageGrid raw(n * n);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = star[i * 4 + 3] > 8 ? 1 : 0;
  const CoverageGrid processed = dilate_coverage(raw, n, n, 1);
  const Polygon hull = trace_coverage_outline(processed, n, n, 10.0, 10.0);
  // Makes sure the traced star is far over the budget of 40, otherwise the steps below would have
  // nothing to reduce.
  ASSERT_GT(hull.size(), 200u);
  ContourExtractionOptions o;
  o.vertex_budget = 40;
  Polygon outline;
  EXPECT_FALSE(simplify_hull_within_budget(hull, raw, processed, n, n, 10.0, 10.0, o, outline));
  EXPECT_TRUE(outline.empty());  // written only on success
  ASSERT_TRUE(simplify_hull_from_coarser_grid(hull, raw, processed, n, n, 10.0, 10.0, o, outline));
  EXPECT_LE(outline.size(), 80u);

  const SourceContour r = proxy_contour_from_coverage(raw, n, n, 10.0, 10.0, o, {});
  ASSERT_EQ(r.status, ContourStatus::none) << r.message;
  // The complete extraction must end with the same outline as the coarser-grid step called
  // directly, which shows that it went through that step with the same dilated grid.
  EXPECT_EQ(r.outline, outline);
  // The reported hull size is that of the full-resolution trace, not of the coarser one that
  // produced the outline.
  EXPECT_EQ(r.hull_vertices, hull.size());
  EXPECT_TRUE(is_simple_polygon(r.outline));
  EXPECT_TRUE(polygon_covers_coverage(r.outline, raw, n, n, 10.0, 10.0));
  EXPECT_LT(std::fabs(polygon_signed_area(r.outline)), 0.75 * polygon_bounds(r.outline).area());  // still star-like
}

TEST(ProxyContour, BoundingRectangleOnlyForNearlyRectangularHulls) {
  ContourExtractionOptions o;
  const std::uint32_t n = 60;
  CoverageGrid ragged(n * n, 0);
  for (std::uint32_t y = 5; y < 55; ++y) {
    // Odd rows lose 0, 1 or 2 cells on the right: row 5 loses 2, row 7 none, row 9 one. Even rows
    // stay full, so the bounding box is still 50 x 50 cells, or 5 x 5 inches.
    for (std::uint32_t x = 5; x < 55 - (y % 2) * ((y / 2) % 3); ++x) ragged[y * n + x] = 1;
  }
  const Polygon hull = trace_coverage_outline(ragged, n, n, 6.0, 6.0);
  ASSERT_GT(hull.size(), 20u);
  Polygon outline;
  o.vertex_budget = 4;
  ASSERT_TRUE(bounding_rectangle_hull(hull, ragged, ragged, n, n, 6.0, 6.0, o, outline));
  ASSERT_EQ(outline.size(), 4u);
  EXPECT_NEAR(polygon_bounds(outline).area(), 5.0 * 5.0, 1e-9);
  // A rectangle needs four points, so a budget of three refuses it whatever the shape.
  o.vertex_budget = 3;
  EXPECT_FALSE(bounding_rectangle_hull(hull, ragged, ragged, n, n, 6.0, 6.0, o, outline));

  // A star's hull is far from its box: with room for more than four points the box is refused.
  const auto star = test::alpha_shape_rgba(test::AlphaShape::star, n, n);
  CoverageGrid grid(n * n);
  for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = star[i * 4 + 3] > 8 ? 1 : 0;
  const Polygon star_hull = coverage_convex_hull(grid, n, n, 6.0, 6.0);
  o.vertex_budget = 8;
  EXPECT_FALSE(bounding_rectangle_hull(star_hull, grid, grid, n, n, 6.0, 6.0, o, outline));
  // The same hull and box pass once the budget leaves room for four points only.
  o.vertex_budget = 4;
  EXPECT_TRUE(bounding_rectangle_hull(star_hull, grid, grid, n, n, 6.0, 6.0, o, outline));
}

TEST(ProxyContour, EveryGeneratedShapeIsSafe) {
  const ContourExtractionOptions o;
  using test::AlphaShape;
  for (AlphaShape shape : {AlphaShape::disc, AlphaShape::ring, AlphaShape::star, AlphaShape::strokes,
                           AlphaShape::corner_blobs}) {
    for (std::uint32_t side : {24u, 64u, 256u}) {
      SCOPED_TRACE(std::string(test::alpha_shape_name(shape)) + " " + std::to_string(side));
      const std::uint32_t w = side, h = side * 3 / 4;
      const auto rgba = test::alpha_shape_rgba(shape, w, h);
      CoverageGrid grid(static_cast<std::size_t>(w) * h);
      for (std::size_t i = 0; i < grid.size(); ++i) grid[i] = rgba[i * 4 + 3] > 8 ? 1 : 0;
      const SourceContour r = proxy_contour_from_coverage(grid, w, h, 3.0, 2.25, o, {});
      ASSERT_EQ(r.status, ContourStatus::none) << r.message;
      // 768 is the overrun limit that BudgetLadder works out for a budget of 512.
      EXPECT_LE(r.outline.size(), 768u);
      EXPECT_TRUE(is_simple_polygon(r.outline));
      // A positive area fixes the turning sense of the outline, not just its size.
      EXPECT_GT(polygon_signed_area(r.outline), 0.0);
      EXPECT_TRUE(polygon_covers_coverage(r.outline, grid, w, h, 3.0, 2.25));
      EXPECT_GE(r.preview_outline.size(), 3u);
    }
  }
}

}  // namespace
}  // namespace qor
