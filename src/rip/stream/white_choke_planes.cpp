/*
 * Finds ink planes by channel code and derives per-pixel byte planes from them: which plane holds
 * the white, how much colour ink covers a pixel, and which pixels are light. A plane that is
 * missing or shorter than the image is treated as absent, so the builders return zeros instead of
 * reading past its end. Both builders split the rows between threads, and each thread writes its
 * own sample range of the output. The lightness mask has a fast form, which turns the L* limit
 * into luminance bounds before the pixel loop, and a plain form that computes L* for each pixel.
 */
#include "rip/stream/internal/white_choke_planes.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "rip/screening/byte_rows.h"
#include "rip/screening/parallel_rows.h"
#include "rip/screening/rip_parallel.h"
#include "rip/screening/simd.h"

namespace qor {

namespace {

// Both planes are per-sample maps of the composed rows, so rows are split
// between threads as in screening.
template <class Body>
void for_row_ranges(std::uint32_t w, std::uint32_t h, Body&& body) {
  parallel_for_row_blocks(h, rip_row_threads(h, w, RipPerformanceSettings{}),
                    [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
                      // Row numbers become sample offsets: with w = 1000, rows 2 to 5 give the
                      // half-open range 2000 to 5000. The widening to 64 bits comes before the
                      // multiplication, so a large image cannot wrap the offset.
                      body(std::uint64_t{first} * w, std::uint64_t{end} * w);
                    });
}

}  // namespace

// With a code list, the position of the first matching code is the plane index; with an empty
// list, the code's own numeric value is. The result points into `planes`, so it lasts only as long
// as that container is left unchanged.
const std::vector<std::uint8_t>* find_plane_by_channel_code(const ComposedPlanes& planes,
                                                            const std::vector<OutputChannelCode>& codes,
                                                            OutputChannelCode code, std::uint64_t n) {
  std::size_t index = 0;
  if (!codes.empty()) {
    const auto it = std::find(codes.begin(), codes.end(), code);
    if (it == codes.end()) return nullptr;
    index = static_cast<std::size_t>(it - codes.begin());
  } else {
    const std::int32_t value = channel_code_value(code);
    if (value < 0) return nullptr;
    index = static_cast<std::size_t>(value);
  }
  // The code list may be longer than the plane list, so a code that was found can still have no
  // plane.
  if (index >= planes.size() || planes[index].size() < n) return nullptr;
  return &planes[index];
}

// An explicit mask with at least n samples wins over the W plane. The pointer borrows from
// whichever argument supplied it, and null means that neither has enough samples.
const std::uint8_t* choke_white_plane(const std::vector<std::uint8_t>& white_mask, const ComposedPlanes& planes,
                                      const std::vector<OutputChannelCode>& codes, std::uint64_t n) {
  if (white_mask.size() >= n) return white_mask.data();
  const std::vector<std::uint8_t>* w = find_plane_by_channel_code(planes, codes, OutputChannelCode::W, n);
  return w != nullptr ? w->data() : nullptr;
}

std::vector<std::uint8_t> build_occupancy_plane(const ComposedPlanes& planes,
                                                const std::vector<OutputChannelCode>& codes, std::uint32_t w,
                                                std::uint32_t h) {
  std::vector<std::uint8_t> out;
  build_occupancy_plane(planes, codes, w, h, out);
  return out;
}

void build_occupancy_plane(const ComposedPlanes& planes, const std::vector<OutputChannelCode>& codes,
                           std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t>& out) {
  const std::uint64_t n = static_cast<std::uint64_t>(w) * h;
  std::vector<const std::uint8_t*> selected;
  for (std::size_t i = 0; i < planes.size(); ++i) {
    if (planes[i].size() < n) continue;
    // Planes beyond the end of the code list are chosen by index: with no codes, planes 0 to 3
    // count as colour and later ones are left out.
    const bool colour = i < codes.size() ? is_non_white_channel_code(codes[i]) : i < 4;
    if (colour) selected.push_back(planes[i].data());
  }
  if (selected.empty() || n == 0) {
    out.assign(n, 0);
    return;
  }
  // Every byte is written below, so the kept bytes are not cleared first.
  out.resize(n);
  std::uint8_t* dst = out.data();
  for_row_ranges(w, h, [&](std::uint64_t from, std::uint64_t to) {
    // The first plane is copied and the others are merged in by maximum, so samples 10, 200 and 0
    // give 200. The copy must come first because `out` may still hold bytes from an earlier call.
    std::memcpy(dst + from, selected[0] + from, static_cast<std::size_t>(to - from));
    for (std::size_t s = 1; s < selected.size(); ++s)
      combine_byte_rows(dst + from, selected[s] + from, static_cast<std::size_t>(to - from),
                        [](auto a, auto b) { return a > b ? a : b; });
  });
}

namespace {

constexpr float kInv255 = 0.003921569f;
// Below this luminance L* follows the straight segment of its curve.
constexpr float kLinearLimit = 0.008856f;

// The luminance of a CMYK pixel through the plain RGB conversion.
float cmyk_luminance(std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k) {
  const float cf = static_cast<float>(c) * kInv255;
  const float mf = static_cast<float>(m) * kInv255;
  const float yf = static_cast<float>(y) * kInv255;
  const float kf = 1.0f - static_cast<float>(k) * kInv255;
  const float r = (1.0f - cf) * kf;
  const float g = (1.0f - mf) * kf;
  const float b = (1.0f - yf) * kf;
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

// Luminance 1 gives f = 1 and L* = 100; luminance 0 gives a value near 0. The clamp removes small
// rounding overshoot at both ends.
float lightness_of(float lum) {
  const float f = lum > kLinearLimit ? std::cbrt(lum) : 7.787f * lum + 0.13793103f;
  return std::clamp(116.0f * f - 16.0f, 0.0f, 100.0f);
}

// Floats in their order as integers (both zeros alike), and back.
std::int32_t float_order(float f) {
  // Bit patterns of non-negative floats rise with the value, while those of negative floats rise
  // with the magnitude, hence the negation: 1.0f becomes 0x3F800000 and -1.0f becomes -0x3F800000.
  const auto i = std::bit_cast<std::int32_t>(f);
  return i >= 0 ? i : -(i & 0x7fffffff);
}
float order_float(std::int32_t k) {
  return k >= 0 ? std::bit_cast<float>(k) : std::bit_cast<float>(static_cast<std::int32_t>(-k) | INT32_MIN);
}

// The smallest luminance in [lo, hi] whose L* reaches `limit`, infinity when
// none does. L* rises with the luminance on either segment of its curve, so
// one bisection over the floats finds it.
float lowest_light_luminance(float lo, float hi, float limit) {
  std::int32_t a = float_order(lo), b = float_order(hi);
  // The bisection needs an upper end that passes, so `hi` is tested first. An infinite bound then
  // makes the per-pixel comparison fail for that whole segment.
  if (!(lightness_of(hi) >= limit)) return std::numeric_limits<float>::infinity();
  while (a < b) {
    // Rounding down keeps mid below b, so each round shrinks the range. From -1 to the linear
    // limit there are about 2.07 billion floats, which fits in 32 bits and takes about 31 rounds.
    const std::int32_t mid = a + (b - a) / 2;
    if (lightness_of(order_float(mid)) >= limit)
      b = mid;
    else
      a = mid + 1;
  }
  return order_float(a);
}

}  // namespace

std::vector<std::uint8_t> build_lightness_mask(const ComposedPlanes& planes,
                                               const std::vector<OutputChannelCode>& codes, std::uint32_t w,
                                               std::uint32_t h, float threshold) {
  const std::uint64_t n = static_cast<std::uint64_t>(w) * h;
  std::vector<std::uint8_t> out(n, 0);
  if (n == 0) return out;
  const auto* c = find_plane_by_channel_code(planes, codes, OutputChannelCode::C, n);
  const auto* m = find_plane_by_channel_code(planes, codes, OutputChannelCode::M, n);
  const auto* y = find_plane_by_channel_code(planes, codes, OutputChannelCode::Y, n);
  const auto* k = find_plane_by_channel_code(planes, codes, OutputChannelCode::K, n);
  if (c == nullptr || m == nullptr || y == nullptr || k == nullptr) return out;
  // NaN counts as 0, a limit that L* reaches at each pixel, so the mask is then all 255. A
  // threshold of 150 acts as 100.
  const float limit = std::isnan(threshold) ? 0.0f : std::clamp(threshold, 0.0f, 100.0f);
  // The test on L* is a test on the luminance, with one bound per segment of
  // the curve: no cube root per pixel. The luminance of a pixel lies within
  // [-1, 2] whatever its inks.
  const float linear_bound = lowest_light_luminance(-1.0f, kLinearLimit, limit);
  // The search starts at the next float above the linear limit, so the two segments neither
  // overlap nor leave a gap. For limit 50 the linear segment, which ends near L* 8, gives
  // infinity, and this one gives about 0.184.
  const float curve_bound = lowest_light_luminance(std::nextafter(kLinearLimit, 2.0f), 2.0f, limit);
  const std::uint8_t* __restrict cp = c->data();
  const std::uint8_t* __restrict mp = m->data();
  const std::uint8_t* __restrict yp = y->data();
  const std::uint8_t* __restrict kp = k->data();
  std::uint8_t* __restrict dst = out.data();
  for_row_ranges(w, h, [&](std::uint64_t from, std::uint64_t to) {
    std::uint64_t p = from;
    // Four pixels at a time, each through the same operations as one.
    typedef float v4f32 __attribute__((vector_size(16)));
    typedef std::uint8_t v4u8 __attribute__((vector_size(4)));
    auto load = [](const std::uint8_t* at) {
      v4u8 v;
      vector_load(v, at);
      return __builtin_convertvector(v, v4f32);
    };
    const v4f32 one = {1.0f, 1.0f, 1.0f, 1.0f};
    // A range need not be a multiple of four; up to three samples remain for the scalar loop
    // below.
    for (; p + 4 <= to; p += 4) {
      const v4f32 kf = one - load(kp + p) * kInv255;
      const v4f32 r = (one - load(cp + p) * kInv255) * kf;
      const v4f32 g = (one - load(mp + p) * kInv255) * kf;
      const v4f32 b = (one - load(yp + p) * kInv255) * kf;
      const v4f32 lum = 0.2126f * r + 0.7152f * g + 0.0722f * b;
      const v4s32 on_curve = lum > kLinearLimit;
      const v4f32 bound = on_curve ? v4f32{} + curve_bound : v4f32{} + linear_bound;
      const v4s32 light = lum >= bound;
      // A true lane is -1, all bits set, so narrowing it to a byte gives 255; a false lane gives
      // 0.
      vector_store(dst + p, __builtin_convertvector(light, v4u8));
    }
    for (; p < to; ++p) {
      const float lum = cmyk_luminance(cp[p], mp[p], yp[p], kp[p]);
      const float bound = lum > kLinearLimit ? curve_bound : linear_bound;
      dst[p] = lum >= bound ? 255 : 0;
    }
  });
  return out;
}

// Takes the cube root pixel by pixel on one thread, with the same plane lookup and threshold
// handling as build_lightness_mask, so the two results can be compared.
std::vector<std::uint8_t> build_lightness_mask_reference(const ComposedPlanes& planes,
                                                         const std::vector<OutputChannelCode>& codes,
                                                         std::uint32_t w, std::uint32_t h, float threshold) {
  const std::uint64_t n = static_cast<std::uint64_t>(w) * h;
  std::vector<std::uint8_t> out(n, 0);
  const auto* c = find_plane_by_channel_code(planes, codes, OutputChannelCode::C, n);
  const auto* m = find_plane_by_channel_code(planes, codes, OutputChannelCode::M, n);
  const auto* y = find_plane_by_channel_code(planes, codes, OutputChannelCode::Y, n);
  const auto* k = find_plane_by_channel_code(planes, codes, OutputChannelCode::K, n);
  if (n == 0 || c == nullptr || m == nullptr || y == nullptr || k == nullptr) return out;
  const float limit = std::isnan(threshold) ? 0.0f : std::clamp(threshold, 0.0f, 100.0f);
  for (std::uint64_t p = 0; p < n; ++p)
    out[p] = lightness_of(cmyk_luminance((*c)[p], (*m)[p], (*y)[p], (*k)[p])) >= limit ? 255 : 0;
  return out;
}

}  // namespace qor
