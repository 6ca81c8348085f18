/*
 * Lays out one row of ink squares, one per output slot, and cuts each slot's number out of its
 * square. The builder checks the print mode and slot count, converts centimetres to dots
 * separately for each axis, and gives every slot a map of the same size with one filled square, so
 * all maps share one coordinate frame. The label step turns digits into short line segments in
 * glyph units and clears the dots whose centres lie near a segment. It only writes zeros, so the
 * square has to be filled first.
 */
#include "color/channel_color_map.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace qor {
namespace {

constexpr double kGlyphWidth = 0.82;
constexpr double kGlyphHeight = 1.45;
// draw_chart_label takes the spacing as this value minus kGlyphWidth, so changing either one
// changes the gap between digits.
constexpr double kGlyphAdvance = 0.96;  // cell plus 0.14 spacing
constexpr double kStrokeHalfWidth = 0.065;
constexpr double kPi = std::numbers::pi;

// floor/ceil of a dot coordinate as a signed 32-bit bound.
std::int64_t to_bound(double v) {
  // Both tests come before the cast because casting an out-of-range double to an integer is
  // undefined. The negated form also catches NaN, which becomes INT32_MIN.
  if (!(v > -2147483648.0)) return INT32_MIN;
  if (!(v < 2147483647.0)) return INT32_MAX;
  return static_cast<std::int64_t>(v);
}

}  // namespace

void append_stroke(std::vector<ChartStroke>& out, double x1, double y1, double x2, double y2) {
  out.push_back({x1, y1, x2, y2});
}

// Approximates the arc with n chords. With y pointing down, rising angles pass the top of the
// ellipse at 1.5 pi. Angles past 2 pi simply carry on round, which lets an arc cross angle zero.
void append_arc_strokes(std::vector<ChartStroke>& out, double cx, double cy, double rx, double ry, double a0,
                        double a1, int n) {
  if (n <= 0) return;
  double px = cx + rx * std::cos(a0);
  double py = cy + ry * std::sin(a0);
  for (int i = 1; i <= n; ++i) {
    // Each angle is computed from i instead of being added up, so rounding errors do not pile up
    // along the arc.
    const double a = a0 + (static_cast<double>(i) / n) * (a1 - a0);
    const double x = cx + rx * std::cos(a);
    const double y = cy + ry * std::sin(a);
    append_stroke(out, px, py, x, y);
    px = x;
    py = y;
  }
}

// A quadratic Bezier curve: (cx, cy) pulls the line but is normally not on it. At u = 0.5 the
// start, control and end points weigh 0.25, 0.5 and 0.25.
void append_quadratic_strokes(std::vector<ChartStroke>& out, double x0, double y0, double cx, double cy, double x1,
                              double y1, int n) {
  if (n <= 0) return;
  double px = x0;
  double py = y0;
  for (int i = 1; i <= n; ++i) {
    const double u = static_cast<double>(i) / n;
    const double v = 1.0 - u;
    const double x = v * v * x0 + 2 * v * u * cx + u * u * x1;
    const double y = v * v * y0 + 2 * v * u * cy + u * u * y1;
    append_stroke(out, px, py, x, y);
    px = x;
    py = y;
  }
}

// A character that is not a digit yields no strokes; in a label it still takes up one cell.
std::vector<ChartStroke> chart_digit_strokes(char c) {
  std::vector<ChartStroke> s;
  switch (c) {
    case '0':
      append_arc_strokes(s, 0.41, 0.73, 0.28, 0.57, 0, 2 * kPi, 36);
      break;
    case '1':
      append_stroke(s, 0.30, 0.35, 0.48, 0.17);
      append_stroke(s, 0.48, 0.17, 0.48, 1.30);
      append_stroke(s, 0.27, 1.30, 0.66, 1.30);
      break;
    case '2':
      append_arc_strokes(s, 0.41, 0.43, 0.28, 0.25, 1.05 * kPi, 2.08 * kPi, 18);
      append_quadratic_strokes(s, 0.66, 0.50, 0.68, 0.78, 0.18, 1.23, 12);
      append_stroke(s, 0.18, 1.23, 0.67, 1.23);
      break;
    case '3':
      append_arc_strokes(s, 0.38, 0.45, 0.27, 0.27, 1.15 * kPi, 2.55 * kPi, 18);
      append_arc_strokes(s, 0.39, 1.02, 0.29, 0.30, 1.45 * kPi, 2.86 * kPi, 18);
      append_stroke(s, 0.35, 0.73, 0.57, 0.73);
      break;
    case '4':
      append_stroke(s, 0.61, 0.17, 0.61, 1.30);
      append_stroke(s, 0.18, 0.82, 0.65, 0.82);
      append_stroke(s, 0.18, 0.82, 0.54, 0.18);
      break;
    case '5':
      append_stroke(s, 0.64, 0.18, 0.20, 0.18);
      append_stroke(s, 0.20, 0.18, 0.17, 0.72);
      append_stroke(s, 0.17, 0.72, 0.51, 0.72);
      append_quadratic_strokes(s, 0.51, 0.72, 0.76, 0.88, 0.59, 1.17, 12);
      append_quadratic_strokes(s, 0.59, 1.17, 0.42, 1.40, 0.18, 1.22, 12);
      break;
    case '6':
      append_quadratic_strokes(s, 0.61, 0.21, 0.18, 0.32, 0.17, 0.86, 14);
      append_arc_strokes(s, 0.40, 1.02, 0.25, 0.31, 0, 2 * kPi, 28);
      break;
    case '7':
      append_stroke(s, 0.16, 0.19, 0.68, 0.19);
      append_stroke(s, 0.68, 0.19, 0.35, 1.30);
      break;
    case '8':
      append_arc_strokes(s, 0.41, 0.43, 0.24, 0.27, 0, 2 * kPi, 28);
      append_arc_strokes(s, 0.41, 1.03, 0.27, 0.32, 0, 2 * kPi, 30);
      break;
    case '9':
      append_arc_strokes(s, 0.42, 0.47, 0.25, 0.31, 0, 2 * kPi, 28);
      append_quadratic_strokes(s, 0.65, 0.58, 0.68, 1.08, 0.24, 1.27, 14);
      break;
    default:
      break;
  }
  return s;
}

std::uint32_t checked_color_map_size(double cm, std::uint32_t dpi, const std::string& what) {
  // The negated test rejects NaN as well as zero and negative lengths, so a gap or margin of 0 is
  // refused too.
  if (!(cm > 0) || !std::isfinite(cm)) throw std::invalid_argument("Channel color map: invalid " + what);
  // For example, 2.0 cm at 600 dpi is 472.44 dots and becomes 472. A positive length below half a
  // dot rounds to 0 and throws below.
  const double dots = std::round(static_cast<double>(dpi) * (cm / 2.54));
  if (!(dots > 0) || dots > 4294967295.0) throw std::overflow_error("Channel color map: " + what + " overflow");
  return static_cast<std::uint32_t>(dots);
}

void draw_chart_label(DropMap& map, const ChannelColorMapSquare& sq, const PrintMode& mode,
                      const ChannelColorMapDimensions& dims, int number) {
  const std::string text = std::to_string(number);
  const double k = static_cast<double>(text.size());
  // Text width in glyph units, k cells with k - 1 gaps: 0.82 for one digit, 0.14 + 1.64 = 1.78 for
  // two.
  const double m = (k - 1) * (kGlyphAdvance - kGlyphWidth) + k * kGlyphWidth;
  // Centimetres per glyph unit, the smaller of the width fit and the height fit. In a 2 cm square
  // one digit is bound by height (1.6 / 1.45 = 1.10), two digits by width (1.64 / 1.78 = 0.92).
  const double t = std::min(dims.square_cm * 0.82 / m, dims.square_cm * 0.8 / kGlyphHeight);
  if (!(t > 0) || !std::isfinite(t)) return;
  // Separate scales per axis keep the digit's printed proportions when the two resolutions differ.
  const double sx = mode.x_dpi * (t / 2.54);
  const double sy = mode.y_dpi * (t / 2.54);
  const double ox = (sq.width - sx * m) * 0.5 + sq.x;
  const double oy = (sq.height - sy * kGlyphHeight) * 0.5 + sq.y;

  // The label never leaves its square, nor the map.
  const std::int64_t x_lo = sq.x;
  const std::int64_t y_lo = sq.y;
  // The sum is taken in 64 bits because x + width could wrap in 32. The upper bounds are
  // exclusive.
  const std::int64_t x_hi = std::min<std::int64_t>(std::int64_t{sq.x} + sq.width, map.width);
  const std::int64_t y_hi = std::min<std::int64_t>(std::int64_t{sq.y} + sq.height, map.height);

  // The pen runs left to right in reading order and the subtraction from m flips it: in "12" the 1
  // lands at 0.96 to 1.78 and the 2 at 0 to 0.82.
  double pen = 0;
  for (char c : text) {
    for (const ChartStroke& s : chart_digit_strokes(c)) {
      // Mirrored left to right across the whole text.
      const double ax = m - (pen + s.x1), ay = s.y1;
      const double bx = m - (pen + s.x2), by = s.y2;
      // Only dots in the segment's bounding box are tested, widened by the stroke's half width and
      // one spare dot. After clamping the range may be empty, and the loops then do nothing.
      const std::int64_t c0 = std::max(x_lo, to_bound(std::floor((std::min(ax, bx) - kStrokeHalfWidth) * sx + ox - 1)));
      const std::int64_t c1 = std::min(x_hi, to_bound(std::ceil((std::max(ax, bx) + kStrokeHalfWidth) * sx + ox + 1)));
      const std::int64_t r0 = std::max(y_lo, to_bound(std::floor((std::min(ay, by) - kStrokeHalfWidth) * sy + oy - 1)));
      const std::int64_t r1 = std::min(y_hi, to_bound(std::ceil((std::max(ay, by) + kStrokeHalfWidth) * sy + oy + 1)));
      const double dx = bx - ax, dy = by - ay;
      const double len2 = dx * dx + dy * dy;
      for (std::int64_t py = r0; py < r1; ++py) {
        // The dot's centre is taken back into glyph units, so distances are measured there and
        // strokes print equally thick in both directions.
        const double gy = (static_cast<double>(py) + 0.5 - oy) / sy;
        std::uint8_t* row = map.bytes.data() + static_cast<std::size_t>(py) * map.width;
        for (std::int64_t px = c0; px < c1; ++px) {
          const double gx = (static_cast<double>(px) + 0.5 - ox) / sx;
          double qx = ax, qy = ay;
          // A segment of almost no length is treated as a single point, which avoids dividing by a
          // value near zero.
          if (len2 > 1e-12) {
            // Position of the nearest point along the segment. The clamp keeps it between the two
            // ends, which also gives strokes round caps.
            const double u = std::clamp(((gx - ax) * dx + (gy - ay) * dy) / len2, 0.0, 1.0);
            qx = ax + u * dx;
            qy = ay + u * dy;
          }
          const double ex = gx - qx, ey = gy - qy;
          if (std::sqrt(ex * ex + ey * ey) <= kStrokeHalfWidth) row[px] = 0;
        }
      }
    }
    pen += kGlyphAdvance;
  }
}

ChannelColorMapChart build_channel_color_map_chart(const JobSettings& job, const ChannelColorMapDimensions& dims) {
  const PrintMode mode = resolve_print_mode(job.target(), job.print_mode);
  // Tested before the casts below, which would turn a negative DPI into a huge unsigned value.
  if (mode.x_dpi <= 0 || mode.y_dpi <= 0) {
    throw std::invalid_argument("Channel color map: print mode DPI must be > 0");
  }
  const std::size_t n = output_channel_slot_capacity(job.target());
  if (n > 12) {
    throw std::runtime_error("Channel color map: device has more physical slots than supported assignments");
  }
  if (n == 0) throw std::runtime_error("Channel color map: device has no output channels");

  const auto xdpi = static_cast<std::uint32_t>(mode.x_dpi);
  const auto ydpi = static_cast<std::uint32_t>(mode.y_dpi);
  const std::uint64_t sw = checked_color_map_size(dims.square_cm, xdpi, "square width");
  const std::uint64_t sh = checked_color_map_size(dims.square_cm, ydpi, "square height");
  const std::uint64_t gap = checked_color_map_size(dims.gap_cm, xdpi, "horizontal gap");
  const std::uint64_t mx = checked_color_map_size(dims.margin_cm, xdpi, "horizontal margin");
  const std::uint64_t my = checked_color_map_size(dims.margin_cm, ydpi, "vertical margin");

  // n <= 12 and every length < 2^32, so these cannot wrap in 64 bits.
  const std::uint64_t W = (n - 1) * gap + n * sw + 2 * mx;
  const std::uint64_t H = sh + 2 * my;
  // The maps hold their size in 32 bits, so a larger total has to stop here, before the narrowing
  // casts.
  if (W > 4294967295ull || H > 4294967295ull) {
    throw std::overflow_error("Channel color map: output dimensions overflow");
  }

  ChannelColorMapChart chart;
  for (std::size_t i = 0; i < n; ++i) chart.slot_channel_codes.push_back(static_cast<OutputChannelCode>(i));
  chart.drop_maps.resize(n);
  for (DropMap& map : chart.drop_maps) {
    map.width = static_cast<std::uint32_t>(W);
    map.height = static_cast<std::uint32_t>(H);
    map.allocate();
  }
  for (std::size_t i = 0; i < n; ++i) {
    // With the default dimensions at 600 dpi the margin is 118, the square 472 and the gap 94
    // dots, so the second square starts at 118 + 566 = 684.
    const std::uint64_t x = mx + i * (sw + gap);
    const std::uint64_t y = my;
    DropMap& map = chart.drop_maps[i];
    if (x < W && y < H) {
      const std::uint64_t x_end = std::min(x + sw, W);
      const std::uint64_t y_end = std::min(y + sh, H);
      for (std::uint64_t row = y; row < y_end; ++row) {
        std::fill(map.bytes.begin() + static_cast<std::ptrdiff_t>(row * W + x),
                  map.bytes.begin() + static_cast<std::ptrdiff_t>(row * W + x_end), 3);
      }
    }
    const ChannelColorMapSquare sq{static_cast<std::int32_t>(i), static_cast<std::uint32_t>(x),
                                   static_cast<std::uint32_t>(y), static_cast<std::uint32_t>(sw),
                                   static_cast<std::uint32_t>(sh)};
    // Labels count from 1, so slot 0 shows "1".
    draw_chart_label(map, sq, mode, dims, static_cast<int>(i + 1));
    chart.squares.push_back(sq);
  }
  return chart;
}

}  // namespace qor
