/*
 * Works out which source pixels a device dot of a placed item draws on and blends their values. A
 * placement gives a clamped crop, and the crop gives a rotation mapping, whose corner offsets
 * mapped_source_index needs to get back into the source. Taps and box ranges work along one axis
 * at a time and yield positions in the mapped source, which still have to pass through that index.
 * The averages share one linear-light table, built on first use and constant afterwards.
 */
#include "rip/compose/item_geometry.h"

#include <algorithm>
#include <cmath>

namespace qor {
namespace {

constexpr double kAngleEps = 0.000001;
constexpr double kPi = 3.141592653589793;

bool near(double a, double b, double eps) { return std::fabs(a - b) <= eps; }

}  // namespace

double normalize_degrees(double angle) {
  if (!std::isfinite(angle)) return 0.0;
  // fmod keeps the sign, so -90 stays -90 here and becomes 270 below. A tiny negative angle such
  // as -1e-12 lands next to 360 and is folded to 0, which keeps the range half-open.
  double r = std::fmod(angle, 360.0);
  if (r < 0.0) r += 360.0;
  if (near(r, 360.0, 0.000000001)) r = 0.0;
  return r;
}

double placement_rotation_deg(const NestingPlacement& placement) {
  double a = normalize_degrees(placement.rotation_deg);
  if (near(a, 0.0, kAngleEps) && placement.rotated) a = 90.0;
  if (near(normalize_degrees(a), 0.0, kAngleEps)) return 0.0;
  return a;
}

bool placement_is_unrotated(const NestingPlacement& placement) {
  return near(normalize_degrees(placement_rotation_deg(placement)), 0.0, kAngleEps);
}

SourceCropRect item_crop_rect(const NestingPlacement& placement, std::uint32_t sw, std::uint32_t sh) {
  SourceCropRect full{0, 0, sw, sh};
  const CropRect& req = placement.crop;
  if (req.width == 0 || req.height == 0 || sw == 0 || sh == 0) return full;
  SourceCropRect r;
  // A crop that starts past the edge is pulled back to the last pixel: x = 150, width = 20 in a
  // 100-pixel source gives x0 = 99, width 1.
  r.x0 = std::min(req.x, sw - 1);
  r.width = std::min(req.width, sw - r.x0);
  r.y0 = std::min(req.y, sh - 1);
  r.height = std::min(req.height, sh - r.y0);
  if (r.width == 0 || r.height == 0) return full;
  return r;
}

ItemRotationMapping item_rotation_mapping(const NestingPlacement& placement, const SourceCropRect& crop) {
  double a = placement_rotation_deg(placement);
  const double n = normalize_degrees(a);
  // Quarter turns are made exact: at 90.0000005 degrees a large crop would spread past the 1e-9
  // guard below and gain a column or row.
  for (double snap : {0.0, 90.0, 180.0, 270.0}) {
    if (near(n, normalize_degrees(snap), kAngleEps)) {
      a = snap;
      break;
    }
  }
  ItemRotationMapping m;
  m.angle_deg = a;
  m.rotated = !near(normalize_degrees(a), 0.0, kAngleEps);
  if (!m.rotated) {
    m.width = crop.width;
    m.height = crop.height;
    return m;
  }
  const double t = a * kPi / 180.0;
  m.cos_a = std::cos(t);
  m.sin_a = std::sin(t);
  const double w = crop.width;
  const double h = crop.height;
  // The rotated corners give the bounding box. A 100 x 50 crop at 90 degrees spans x from -50 to 0
  // and y from 0 to 100, so the mapping is 50 x 100 with min_x = -50.
  const double xs[4] = {0.0, w, 0.0, w};
  const double ys[4] = {0.0, 0.0, h, h};
  double min_x = 0, max_x = 0, min_y = 0, max_y = 0;
  for (int i = 0; i < 4; ++i) {
    const double xr = xs[i] * m.cos_a - ys[i] * m.sin_a;
    const double yr = xs[i] * m.sin_a + ys[i] * m.cos_a;
    if (i == 0 || xr < min_x) min_x = xr;
    if (i == 0 || xr > max_x) max_x = xr;
    if (i == 0 || yr < min_y) min_y = yr;
    if (i == 0 || yr > max_y) max_y = yr;
  }
  m.min_x = min_x;
  m.min_y = min_y;
  // The 1e-9 guard keeps rounding noise from adding a column or row.
  const double bw = std::ceil(std::max(max_x - min_x, 0.0) - 0.000000001);
  const double bh = std::ceil(std::max(max_y - min_y, 0.0) - 0.000000001);
  m.width = static_cast<std::uint32_t>(std::max(bw, 1.0));
  m.height = static_cast<std::uint32_t>(std::max(bh, 1.0));
  return m;
}

std::int64_t mapped_source_index(const ItemRotationMapping& m, const SourceCropRect& crop, std::uint32_t sw,
                                 std::uint32_t sh, std::uint32_t x, std::uint32_t y) {
  std::uint64_t sx = 0;
  std::uint64_t sy = 0;
  if (!m.rotated) {
    sx = static_cast<std::uint64_t>(x) + crop.x0;
    sy = static_cast<std::uint64_t>(y) + crop.y0;
  } else {
    // Rotates the pixel centre backwards. In that 90-degree case (0, 0) gives px = -49.5, py =
    // 0.5, hence u = 0.5, v = 49.5: the crop's bottom-left pixel. Corners of the box outside the
    // turned crop give -1.
    const double px = x + 0.5 + m.min_x;
    const double py = y + 0.5 + m.min_y;
    const double u = m.cos_a * px + m.sin_a * py;
    const double v = m.cos_a * py - m.sin_a * px;
    if (u < 0.0 || v < 0.0 || u >= crop.width || v >= crop.height) return -1;
    sx = static_cast<std::uint64_t>(std::floor(u)) + crop.x0;
    sy = static_cast<std::uint64_t>(std::floor(v)) + crop.y0;
  }
  if (sx >= sw || sy >= sh) return -1;
  return static_cast<std::int64_t>(sy * sw + sx);
}

LinearTaps linear_source_taps(std::uint32_t i, std::uint32_t n, std::uint32_t m) {
  if (n == 0 || m <= 1) return {};
  // Aligns pixel centres. With n = 4 and m = 2, dot 1 gives s = 0.25, so taps 0 and 1 with frac
  // 0.25; dot 0 gives -0.25 and is clamped to the first pixel.
  double s = static_cast<double>(m) / n * (i + 0.5) - 0.5;
  s = std::clamp(s, 0.0, static_cast<double>(m - 1));
  LinearTaps t;
  t.i0 = static_cast<std::uint32_t>(std::floor(s));
  t.i1 = std::min(t.i0 + 1, m - 1);
  t.frac = static_cast<float>(s - t.i0);
  return t;
}

BoxRange box_source_range(std::uint32_t i, std::uint32_t n, std::uint32_t m) {
  if (n == 0 || m == 0) return {0, 0};
  if (m == 1) return {0, 1};
  // Takes in every source pixel the dot touches, even partly, so neighbours can overlap: with n =
  // 3 and m = 10, dot 0 gets [0, 4) and dot 1 gets [3, 7).
  const double first = std::floor(static_cast<double>(i) * m / n);
  double end = std::ceil((static_cast<double>(i) + 1.0) * m / n);
  if (first >= end) end = first + 1.0;
  BoxRange r;
  r.first = static_cast<std::uint32_t>(std::min(first, static_cast<double>(m - 1)));
  r.end = static_cast<std::uint32_t>(std::min(end, static_cast<double>(m)));
  return r;
}

std::uint32_t device_extent_px(float length_in, std::uint32_t dpi) {
  // The small deduction absorbs float error: 0.1f at 300 dpi is slightly above 30 and would
  // otherwise round up to 31. The negated test below also catches NaN.
  const double v = std::ceil(static_cast<double>(length_in) * dpi - 0.0001);
  if (!(v > 0.0)) return 1;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::int64_t device_position_px(float position_in, std::uint32_t dpi) {
  const double v = static_cast<double>(position_in) * dpi;
  if (!std::isfinite(v)) return 0;
  // Clamped first because llround has no defined result for values outside its integer type.
  return std::llround(std::clamp(v, -4.0e15, 4.0e15));
}

std::uint32_t fixed_fraction(float frac) {
  if (!(frac > 0.0f)) return 0;
  if (frac >= 1.0f) return 65536;
  return static_cast<std::uint32_t>(frac * 65536.0f + 0.5f);
}

const std::array<std::uint32_t, 256>& linear_light_table() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      const double lin = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
      t[static_cast<std::size_t>(i)] = static_cast<std::uint32_t>(std::llround(65536.0 * lin));
    }
    return t;
  }();
  return table;
}

std::uint8_t linear_light_inverse(std::uint32_t linear) {
  const auto& t = linear_light_table();
  // First index whose entry is at least `linear`.
  std::size_t lo = 0;
  std::size_t hi = 255;
  while (lo < hi) {
    const std::size_t mid = (lo + hi) / 2;
    if (t[mid] >= linear) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  const std::size_t p = lo;
  if (p == 0) return 0;
  // Only a strictly nearer lower entry wins. Between entries 20 and 40, an input of 29 gives index
  // 1 and 30 gives index 2.
  if (linear - t[p - 1] < t[p] - linear) return static_cast<std::uint8_t>(p - 1);
  return static_cast<std::uint8_t>(p);
}

std::uint8_t alpha_weighted_average4(const std::uint8_t values[4], const std::uint8_t alphas[4],
                                     const std::uint64_t weights[4], bool linear_light) {
  // Alpha times weight fits 8 + 32 bits; sums over four taps stay below 2^43,
  // and value or table entry products below 2^60.
  std::uint64_t q[4];
  std::uint64_t u = 0;
  for (int k = 0; k < 4; ++k) {
    q[k] = static_cast<std::uint64_t>(alphas[k]) * weights[k];
    u += q[k];
  }
  // No visible tap means no colour to average, and the divisions below need u above zero.
  if (u == 0) return 0;
  if (!linear_light) {
    std::uint64_t sum = 0;
    for (int k = 0; k < 4; ++k) sum += static_cast<std::uint64_t>(values[k]) * q[k];
    return static_cast<std::uint8_t>(std::min<std::uint64_t>((sum + u / 2) / u, 255));
  }
  const auto& t = linear_light_table();
  // q * T fits: 2^40 * 2^16 = 2^56 per tap.
  std::uint64_t sum = u / 2;
  for (int k = 0; k < 4; ++k) sum += q[k] * t[values[k]];
  const std::uint64_t l = sum / u;
  if (l == 0) return 0;
  if (l > 65535) return 255;
  return linear_light_inverse(static_cast<std::uint32_t>(l));
}

std::uint8_t linear_light_average4(const std::uint8_t values[4], const std::uint64_t weights[4]) {
  const auto& t = linear_light_table();
  // Entries are at most 2^16 and the weights sum to 2^32: the total fits 2^48 + 2^31.
  std::uint64_t sum = 1ull << 31;
  for (int k = 0; k < 4; ++k) sum += static_cast<std::uint64_t>(t[values[k]]) * weights[k];
  // The shift is a division by the weight total, so it holds only for weights summing to 2^32.
  // Equal parts of 0 and 255 give 32768 here and 188 as the result, not 128.
  const std::uint64_t l = sum >> 32;
  if (l == 0) return 0;
  if (l > 65535) return 255;
  return linear_light_inverse(static_cast<std::uint32_t>(l));
}

}  // namespace qor
