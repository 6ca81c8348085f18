// The contour backend's layouts, and the vector nest build's on them, checked
// by an independent geometry library: the placed outlines lie on the sheet,
// never intersect and keep most of the 0.25 in gap (at least 0.2 in) between
// them.
#include "imaging/probe/image_meta_probe.h"
#include "nesting/contour/contour_backend.h"
#include "nesting/vector/nest_build.h"
#include "nesting/vector/internal/source_contour.h"
#include "support/nest_build_checks.h"
#include "support/contour_layout_checks.h"
#include "support/contour_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <boost/geometry.hpp>
#include <boost/geometry/geometries/point_xy.hpp>
#include <boost/geometry/geometries/polygon.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace qor {
namespace {

namespace bg = boost::geometry;
using BPoint = bg::model::d2::point_xy<double>;
using BPolygon = bg::model::polygon<BPoint>;

// How far apart two boxes are: no point of what lies in them comes nearer,
// so a pair of outlines whose boxes are a gap apart needs no exact measure.
double box_gap(const bg::model::box<BPoint>& a, const bg::model::box<BPoint>& b) {
  // On an axis where the boxes overlap both differences are negative and the 0 wins. For x ranges
  // 0 to 4 and 5 to 9 they are -9 and 1, so dx is 1.
  const double dx = std::max({0.0, a.min_corner().x() - b.max_corner().x(), b.min_corner().x() - a.max_corner().x()});
  const double dy = std::max({0.0, a.min_corner().y() - b.max_corner().y(), b.min_corner().y() - a.max_corner().y()});
  // Boxes apart on both axes are nearest at their corners, so the two gaps combine as the sides of
  // a right triangle.
  return std::hypot(dx, dy);
}

// The ring must have at least one point, because the bounds start from its first. The repeated
// closing point does no harm.
bg::model::box<BPoint> envelope_of(const BPolygon& poly) {
  double x0 = poly.outer().front().x(), x1 = x0, y0 = poly.outer().front().y(), y1 = y0;
  for (const BPoint& p : poly.outer()) {
    x0 = std::min(x0, p.x());
    x1 = std::max(x1, p.x());
    y0 = std::min(y0, p.y());
    y1 = std::max(y1, p.y());
  }
  return {BPoint(x0, y0), BPoint(x1, y1)};
}

BPolygon to_boost(const Polygon& ring) {
  BPolygon poly;
  for (const PointD& p : ring) bg::append(poly.outer(), BPoint(p.x, p.y));
  // Boost expects closed rings in a fixed winding order. Correcting the ring closes it and
  // reverses it if needed; without this the intersection and distance results could not be relied
  // on.
  bg::correct(poly);
  return poly;
}

// Runs the backend and measures its result with Boost. The fatal assertion leaves this helper but
// not the calling test, and it needs the void return type.
void expect_sound_layout(const gui::ExperimentalContourBackendRequest& request, const std::string& name) {
  const gui::ExperimentalContourBackendResult r = test::checked_contour_backend(request, {});
  ASSERT_TRUE(r.ok) << name << ": " << r.error;
  std::size_t copies = 0;
  for (const ContourShape& s : request.shapes) copies += static_cast<std::size_t>(s.qty);
  std::size_t placed = 0;
  for (const VectorNestingSheet& sheet : r.layout.sheets) {
    std::vector<BPolygon> rings;
    for (const VectorNestingPlacement& p : sheet.placements) {
      // Rings of a sheet go into one flat list, so two rings of the same placement are held to the
      // same distance as rings of different ones. The placed counter counts placements, not rings.
      for (const Polygon& ring : p.polygons) rings.push_back(to_boost(ring));
      ++placed;
    }
    std::vector<bg::model::box<BPoint>> boxes;
    for (const BPolygon& ring : rings) boxes.push_back(envelope_of(ring));
    for (std::size_t i = 0; i < rings.size(); ++i) {
      const bg::model::box<BPoint>& box = boxes[i];
      // Three sides are bounded: left, right and top. The length along y has no upper limit here.
      EXPECT_GE(box.min_corner().x(), -1e-6) << name;
      EXPECT_LE(box.max_corner().x(), request.sheet_w + 1e-6) << name;
      EXPECT_GE(box.min_corner().y(), -1e-6) << name;
      // Stopping below i visits each pair once and never compares a ring with itself.
      for (std::size_t j = 0; j < i; ++j) {
        if (box_gap(box, boxes[j]) >= 0.2) continue;  // apart and far enough, whatever their outlines
        // These are filled polygons, so a ring lying wholly inside another also counts as
        // intersecting.
        EXPECT_FALSE(bg::intersects(rings[i], rings[j])) << name << " rings " << j << ", " << i;
        EXPECT_GE(bg::distance(rings[i], rings[j]), 0.2) << name << " rings " << j << ", " << i;
      }
    }
  }
  // An empty layout would pass the geometry loops without a single check. Comparing with the sum
  // of the quantities catches lost and doubled copies.
  EXPECT_EQ(placed, copies) << name;
}

TEST(ContourBackendOracle, PennantsStayApartOnTheSheet) {
  gui::ExperimentalContourBackendRequest request;
  ContourShape pennant;
  pennant.id = "pennant";
  // A triangle fills half of its 4 x 3 box, which leaves room for turned neighbours to interlock.
  // That brings outlines closer than their boxes and makes the exact distance check matter.
  pennant.contour = {{0, 0}, {4, 0}, {2, 3}};
  pennant.qty = 16;
  request.shapes = {pennant};
  request.gap = 0.25;
  request.default_rotations = {0, 90, 180, 270};
  expect_sound_layout(request, "pennants");
}

TEST(ContourBackendOracle, SampleContoursStayApartOnTheSheet) {
  gui::ExperimentalContourBackendRequest request;
  request.gap = 0.25;
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(ZELVO_SOURCE_DIR "/samples")) {
    if (entry.path().extension() == ".png") paths.push_back(entry.path().string());
  }
  // Directory iteration has no guaranteed order. Sorting gives the backend the same shape order on
  // each run over the same files.
  std::sort(paths.begin(), paths.end());
  // With no samples the loop below would do nothing, so an empty folder has to fail here.
  ASSERT_FALSE(paths.empty());
  for (const std::string& path : paths) {
    const ImageMeta meta = probe_image_meta(path);
    FileContourInput in;
    in.request = {path, 0};
    // The print size assumes 300 pixels per inch: an image 1200 px wide becomes 4 in.
    in.print_width = meta.width / 300.0;
    in.print_height = meta.height / 300.0;
    const SourceContour c = extract_file_contour(in, ContourExtractionOptions{});
    // Fewer than three points make no polygon, and the extraction message tells why there was no
    // usable outline.
    ASSERT_GE(c.outline.size(), 3u) << path << ": " << c.message;
    ContourShape s;
    s.id = std::filesystem::path(path).stem().string();
    s.contour = c.outline;
    s.components = c.components;
    s.qty = 3;
    request.shapes.push_back(s);
  }
  // The shapes are nested in one request, so the gap is checked between different samples as well
  // as between copies of one.
  expect_sound_layout(request, "samples");
}

// A pennant file of 4 x 3 in, 16 copies, gap 0.25 and no margins, built both
// ways: the contours save at least a fifth of the boxes' roll.
TEST(VectorNestOracle, PennantsBuildShorterThanBoxesAndStayApart) {
  const std::string path = test::write_pennant_png(test::make_temp_dir("pennants").string());
  NestSource pennant;
  pennant.id = "pennant";
  pennant.title = "Pennant";
  pennant.path = path;
  // 5906 pixels per metre times 0.0254 m per inch is about 150.01 pixels per inch. That makes 600
  // px about 3.9997 in, and 450 px about 2.9998 in, just under the nominal 4 x 3.
  pennant.width_in = static_cast<float>(600 / (5906 * 0.0254));
  pennant.height_in = static_cast<float>(450 / (5906 * 0.0254));
  pennant.copies = 16;
  pennant.source_width_px = 600;
  pennant.source_height_px = 450;
  NestBuildRequest request;
  request.nest_id = "pennants";
  request.title = "Pennants";
  request.sources = {pennant};
  request.max_preview_sheets = 4;
  request.job_settings.nesting_gap_in = 0.25f;
  request.job_settings.sheet_margin_left_in = 0.0f;
  request.job_settings.sheet_margin_right_in = 0.0f;
  request.job_settings.sheet_margin_top_in = 0.0f;
  request.job_settings.sheet_margin_bottom_in = 0.0f;

  const NestBuildResult vector = test::checked_vector_build(request);
  ASSERT_TRUE(vector.ok) << vector.message;
  EXPECT_TRUE(vector.layout.unplaced.empty());
  // The sixteen copies share one source, so its contour is counted once.
  EXPECT_EQ(vector.stats.alpha_contours, 1u);
  const NestBuildResult box = test::checked_box_build(request);
  ASSERT_TRUE(box.ok) << box.message;
  // Lengths are summed over the sheets, which keeps the comparison fair if the two builds split
  // the copies differently.
  const auto used = [](const NestBuildResult& r) {
    double length = 0.0;
    for (const NestingSheet& s : r.layout.sheets) length += s.used_length;
    return length;
  };
  // If the boxes used 20 in of roll, the contours could use 16 in at most.
  EXPECT_LE(used(vector), 0.8 * used(box)) << used(vector) << " against " << used(box);

  std::size_t placed = 0;
  for (const NestingSheet& sheet : vector.layout.sheets) {
    std::vector<BPolygon> outlines;
    for (const NestingPlacement& p : sheet.placements) {
      ASSERT_EQ(p.outline.size(), 1u);
      Polygon ring;
      // The nest layout stores points as floats, so they are widened to doubles before measuring.
      for (const PointF& q : p.outline[0]) ring.push_back({q.x, q.y});
      outlines.push_back(to_boost(ring));
      ++placed;
    }
    std::vector<bg::model::box<BPoint>> boxes;
    for (const BPolygon& outline : outlines) boxes.push_back(envelope_of(outline));
    for (std::size_t i = 0; i < outlines.size(); ++i) {
      for (std::size_t j = 0; j < i; ++j) {
        if (box_gap(boxes[i], boxes[j]) >= 0.25 - 0.05) continue;
        // The distance between intersecting polygons is 0, so this one check also catches
        // overlaps.
        EXPECT_GE(bg::distance(outlines[i], outlines[j]), 0.25 - 0.05) << "outlines " << j << ", " << i;
      }
    }
  }
  EXPECT_EQ(placed, 16u);
}

}  // namespace
}  // namespace qor
