// Page-to-pixel mapping and the byte-plane painters of the spot-white
// interpreters. Coordinates come from outside input (any double strtod
// accepts), so every bound is checked as a double before it becomes an
// integer: a non-finite shape, or one reaching past the 32-bit range, draws nothing.

#include "imaging/pdf/internal/pdf_spot_interpreters.h"

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

// Paints shapes and images into row-major byte planes that must hold width * height bytes.
// PdfPageMapping turns PDF page points, where y grows upward, into pixel positions, where y grows
// downward; the painters then fill a polygon, a thick segment or an image's unit square. Each
// painter first narrows its bounds through index_range to rows and columns inside both plane and
// clip, and only then loops over integers. Polygons and segments write 255, while images keep the
// larger of the old and new byte, so painting order does not change the result.
constexpr double kMaxBound = 2147483647.0;

bool finite(PdfPoint p) { return std::isfinite(p.x) && std::isfinite(p.y); }

// Inclusive index range [lo, hi] of the plane (and the clip) that a double
// range [from, to] (already floor/ceil-ed) touches; false when empty.
bool index_range(double from, double to, std::uint32_t size, std::int64_t clip_lo, std::int64_t clip_hi_exclusive,
                 std::int64_t& lo, std::int64_t& hi) {
  // The negated comparison also rejects NaN. With size 100 and clip 10 to 50, a range of -3 to 250
  // becomes 0 to 99 and then 10 to 49.
  if (!(from <= to) || to < 0 || to > kMaxBound) return false;
  lo = static_cast<std::int64_t>(std::max(from, 0.0));
  hi = static_cast<std::int64_t>(std::min(to, static_cast<double>(size) - 1.0));
  lo = std::max(lo, clip_lo);
  // The largest int64 stands for a clip without an upper limit; any other value is exclusive, so
  // 50 makes 49 the last index.
  if (clip_hi_exclusive != std::numeric_limits<std::int64_t>::max()) hi = std::min(hi, clip_hi_exclusive - 1);
  return lo <= hi;
}

// Paints the unit square of the image's user space; sample(col, row) gives the byte.
template <class Sample>
void draw_unit_square(std::vector<std::uint8_t>& target, std::uint32_t width, std::uint32_t height,
                      const PdfPageMapping& mapping, const PdfGraphicsState& state, std::uint32_t sw,
                      std::uint32_t sh, const PdfPixelRect& clip, Sample sample) {
  // A source size of zero would make sw - 1 or sh - 1 wrap around in the sample clamps below.
  if (target.empty() || width == 0 || height == 0 || sw == 0 || sh == 0) return;
  const auto& m = state.ctm;
  auto device = [&](double x, double y) { return mapping.apply(m[0] * x + m[2] * y + m[4], m[1] * x + m[3] * y + m[5]); };
  const PdfPoint o = device(0, 0);
  const PdfPoint p10 = device(1, 0);
  const PdfPoint p01 = device(0, 1);
  const PdfPoint p11 = device(1, 1);
  for (const PdfPoint& p : {o, p10, p01, p11})
    if (!finite(p)) return;
  const double min_x = std::min({o.x, p10.x, p01.x, p11.x});
  const double max_x = std::max({o.x, p10.x, p01.x, p11.x});
  const double min_y = std::min({o.y, p10.y, p01.y, p11.y});
  const double max_y = std::max({o.y, p10.y, p01.y, p11.y});
  // Tested before the subtraction below, because index_range sees the bound minus one and would
  // let 2147483648 through.
  if (std::ceil(max_x) > kMaxBound || std::ceil(max_y) > kMaxBound) return;
  std::int64_t c0, c1, r0, r1;
  // The far edge is exclusive here: a right edge at 10.0 ends in column 9, one at 10.2 in column
  // 10.
  if (!index_range(std::floor(min_x), std::ceil(max_x) - 1, width, clip.x0, clip.x1, c0, c1) ||
      !index_range(std::floor(min_y), std::ceil(max_y) - 1, height, clip.y0, clip.y1, r0, r1))
    return;
  // The two edge vectors of the square in pixels. Their determinant is the signed area, and a
  // mirrored image only flips its sign, which cancels in the divisions below.
  const double ux = p10.x - o.x, uy = p10.y - o.y;
  const double vx = p01.x - o.x, vy = p01.y - o.y;
  const double det = ux * vy - uy * vx;
  if (!(std::fabs(det) >= 1e-9)) return;
  for (std::int64_t r = r0; r <= r1; ++r) {
    std::uint8_t* row = target.data() + static_cast<std::size_t>(r) * width;
    const double py = r + 0.5 - o.y;
    for (std::int64_t c = c0; c <= c1; ++c) {
      const double px = c + 0.5 - o.x;
      // Solves px = u * ux + v * vx and py = u * uy + v * vy by Cramer's rule. For an upright
      // image 100 wide and 50 high at the top left, the first pixel centre gives u = 0.005 and v =
      // 0.99.
      const double u = (px * vy - py * vx) / det;
      const double v = (py * ux - px * uy) / det;
      if (!(u >= 0 && u < 1 && v >= 0 && v < 1)) continue;
      const std::uint32_t sc = std::min(static_cast<std::uint32_t>(u * sw), sw - 1);
      // v grows upward while source rows run from the top, hence 1 - v. At v = 0 the product is sh
      // itself, one past the last row, so the clamp is needed.
      const std::uint32_t sr = std::min(static_cast<std::uint32_t>((1 - v) * sh), sh - 1);
      const std::uint8_t s = sample(sc, sr);
      if (s > row[c]) row[c] = s;
    }
  }
}

}  // namespace

PdfPageMapping::PdfPageMapping(const PdfMediaBox& box, std::uint32_t width, std::uint32_t height, int rotation)
    : box_(box), width_(width), height_(height), rotation_(rotation) {}

// For 90 and 270 the box height scales to width_ and the box width to height_, since those are the
// sizes of the turned page. With a 200 by 100 box at the origin turned by 90, the lower left
// corner lands at pixel (0, 0). An empty box divides by zero, and the painters drop the non-finite
// points.
PdfPoint PdfPageMapping::apply(double px, double py) const {
  const double w = box_.x1 - box_.x0;
  const double h = box_.y1 - box_.y0;
  switch (rotation_) {
    case 90: return {(py - box_.y0) * width_ / h, (px - box_.x0) * height_ / w};
    case 180: return {(box_.x1 - px) * width_ / w, (py - box_.y0) * height_ / h};
    case 270: return {(box_.y1 - py) * width_ / h, (box_.x1 - px) * height_ / w};
    default: return {(px - box_.x0) * width_ / w, (box_.y1 - py) * height_ / h};
  }
}

// Counts numbers backwards and skips other operands: in "/a 1 2 3", n = 0 gives 3 and n = 2 gives
// 1. A missing operand reads as 0.
double pdf_operand_number(const PdfOperands& operands, std::size_t n) {
  for (auto it = operands.rbegin(); it != operands.rend(); ++it) {
    if ((*it)->kind != PdfTokenKind::number) continue;
    if (n == 0) return (*it)->number;
    --n;
  }
  return 0.0;
}

// Even-odd scanline fill sampled at row centres. The outline closes itself, because the first edge
// runs from the last point to the first.
void fill_mask_polygon(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height,
                       const std::vector<PdfPoint>& points, const PdfPixelRect& clip) {
  if (points.size() < 3 || width == 0 || height == 0) return;
  double min_y = points[0].y, max_y = points[0].y, max_x = points[0].x;
  for (const PdfPoint& p : points) {
    if (!finite(p)) return;
    min_y = std::min(min_y, p.y);
    max_y = std::max(max_y, p.y);
    max_x = std::max(max_x, p.x);
  }
  if (std::ceil(max_x) > kMaxBound) return;
  std::int64_t r0, r1;
  if (!index_range(std::floor(min_y), std::ceil(max_y), height, clip.y0, clip.y1, r0, r1)) return;
  std::vector<double> crossings;
  for (std::int64_t r = r0; r <= r1; ++r) {
    const double y = r + 0.5;
    crossings.clear();
    const PdfPoint* prev = &points.back();
    for (const PdfPoint& cur : points) {
      // The same strict test on both ends counts a vertex lying on the scanline once for a passing
      // outline and skips horizontal edges, so the division never sees a zero height.
      if ((prev->y > y) != (cur.y > y)) {
        const double x = prev->x + (cur.x - prev->x) * (y - prev->y) / (cur.y - prev->y);
        // Differences of huge finite coordinates can overflow and end in NaN, which would break
        // the ordering std::sort relies on.
        if (!std::isnan(x)) crossings.push_back(x);
      }
      prev = &cur;
    }
    std::sort(crossings.begin(), crossings.end());
    std::uint8_t* row = mask.data() + static_cast<std::size_t>(r) * width;
    // Crossings pair up as entry and exit. A span from 2.3 to 5.0 fills columns 2 to 4, so partly
    // covered columns at the ends are painted too.
    for (std::size_t i = 0; i + 1 < crossings.size(); i += 2) {
      std::int64_t c0, c1;
      if (index_range(std::floor(crossings[i]), std::ceil(crossings[i + 1]) - 1, width, clip.x0, clip.x1, c0, c1))
        std::fill(row + c0, row + c1 + 1, std::uint8_t{255});
    }
  }
}

void stroke_mask_segment(std::vector<std::uint8_t>& mask, std::uint32_t width, std::uint32_t height, PdfPoint p0,
                         PdfPoint p1, double width_pixels, const PdfPixelRect& clip) {
  if (width == 0 || height == 0 || !finite(p0) || !finite(p1)) return;
  double radius = width_pixels / 2;
  // Keeps thin lines at least one pixel wide: a width of 0.2 gets radius 0.5. An infinite width
  // passes here but fails the bounds test below.
  if (std::isnan(radius) || radius < 0.5) radius = 0.5;
  const double min_x = std::floor(std::min(p0.x, p1.x) - radius);
  const double max_x = std::ceil(std::max(p0.x, p1.x) + radius);
  const double min_y = std::floor(std::min(p0.y, p1.y) - radius);
  const double max_y = std::ceil(std::max(p0.y, p1.y) + radius);
  if (!(max_x <= kMaxBound && max_y <= kMaxBound)) return;
  std::int64_t c0, c1, r0, r1;
  if (!index_range(min_x, max_x, width, clip.x0, clip.x1, c0, c1) ||
      !index_range(min_y, max_y, height, clip.y0, clip.y1, r0, r1))
    return;
  const double dx = p1.x - p0.x, dy = p1.y - p0.y;
  const double len2 = dx * dx + dy * dy;
  const double r2 = radius * radius;
  // Such a short segment would divide by almost zero in the projection, so it is painted as a disc
  // around p0.
  const bool point = len2 <= 1e-9;
  // Rows of a long diagonal only look near the line: within radius * length / |dy|
  // of where the line crosses the row (the segment lies inside that band).
  const bool narrow = !point && std::fabs(dy) > 1e-6 && std::isfinite(len2);
  // A distance of radius across the line spans radius * length / |dy| along a row. For dx 30, dy
  // 40 and radius 2 that is 2.5, and the extra pixel absorbs rounding.
  const double half_band = narrow ? radius * std::sqrt(len2) / std::fabs(dy) + 1.0 : 0.0;
  for (std::int64_t r = r0; r <= r1; ++r) {
    const double cy = r + 0.5;
    std::int64_t from = c0, to = c1;
    if (narrow) {
      const double line_x = p0.x + (cy - p0.y) * dx / dy;
      const double lo = std::floor(line_x - half_band), hi = std::ceil(line_x + half_band);
      // Compared as doubles first, since a nearly flat line can meet this row far outside the
      // integer range.
      if (!(lo <= hi) || hi < static_cast<double>(c0) || lo > static_cast<double>(c1)) continue;
      from = std::max(c0, static_cast<std::int64_t>(std::max(lo, static_cast<double>(c0))));
      to = std::min(c1, static_cast<std::int64_t>(std::min(hi, static_cast<double>(c1))));
    }
    std::uint8_t* row = mask.data() + static_cast<std::size_t>(r) * width;
    for (std::int64_t c = from; c <= to; ++c) {
      const double cx = c + 0.5;
      double qx = p0.x, qy = p0.y;
      if (!point) {
        // Clamping the projection to the segment gives round ends: from (0, 0) to (10, 0), the
        // centre (12.5, 0.5) has t = 1.25, so its distance is taken from (10, 0).
        const double t = std::clamp(((cx - p0.x) * dx + (cy - p0.y) * dy) / len2, 0.0, 1.0);
        qx = p0.x + t * dx;
        qy = p0.y + t * dy;
      }
      const double ex = cx - qx, ey = cy - qy;
      if (ex * ex + ey * ey <= r2) row[c] = 255;
    }
  }
}

void draw_image_plane(std::vector<std::uint8_t>& target, std::uint32_t width, std::uint32_t height,
                      const PdfPageMapping& mapping, const PdfGraphicsState& state,
                      const std::vector<std::uint8_t>& source, std::uint32_t source_width,
                      std::uint32_t source_height, const PdfPixelRect& clip) {
  // The sampler indexes source without a check of its own, so the size must match exactly.
  if (source.empty() || source.size() != static_cast<std::size_t>(source_width) * source_height) return;
  draw_unit_square(target, width, height, mapping, state, source_width, source_height, clip,
                   [&](std::uint32_t c, std::uint32_t r) { return source[static_cast<std::size_t>(r) * source_width + c]; });
}

// The alpha mask of an image: its soft mask's footprint, all 255.
void draw_image_footprint(std::vector<std::uint8_t>& target, std::uint32_t width, std::uint32_t height,
                          const PdfPageMapping& mapping, const PdfGraphicsState& state, std::uint32_t source_width,
                          std::uint32_t source_height, const PdfPixelRect& clip) {
  // Coverage depends on the geometry, not on the samples, so this marks the pixels
  // draw_image_plane would visit with the same mapping, state and clip.
  draw_unit_square(target, width, height, mapping, state, source_width, source_height, clip,
                   [](std::uint32_t, std::uint32_t) { return std::uint8_t{255}; });
}

}  // namespace qor
