/*
 * Decides new alpha bytes in four ways: by distance to a key colour, by a position test against a
 * repeating pattern, by a plain limit, or by stamping blue-noise dots. The first three judge one
 * pixel at a time, so a band of rows needs nothing from its neighbours, while the dots reach
 * across rows and need the whole image. For the patterns, a PatternGeometry is filled once per
 * band, turns a pixel position into pattern coordinates and feeds them to a coverage test. The
 * passes count in local totals and add these to the stats at their end.
 */
#include "rip/screening/transparency_passes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

// All arithmetic here is single precision on purpose: previews and the
// upscale post-process must give the same pixels, whatever the worker split.

namespace qor::transparency {
namespace {

constexpr std::size_t kPixel = 4;

bool partial(std::uint8_t a) { return a != 0 && a != 255; }

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// Fractional position of p inside its cell of size s.
float cell_frac(float p, float s) {
  // Floor rather than truncation keeps the result from going negative left of or above the origin:
  // p = -3 with s = 8 gives -0.375 + 1 = 0.625, so cells repeat evenly through zero.
  const float q = p / s;
  return q - std::floor(q);
}

bool line_grid_covered(float p, float q, float s, float c) {
  // The gap left between the lines is a square of side 1 - w, so its area (1 - w)^2 equals 1 - c
  // and the covered share equals c. For c = 0.75, w is 0.5 and a quarter of the cell stays clear.
  const float w = 1.0f - std::sqrt(std::max(0.0f, 1.0f - c));
  return w >= 2.0f * std::fabs(cell_frac(p, s) - 0.5f) || w >= 2.0f * std::fabs(cell_frac(q, s) - 0.5f);
}

bool dot_covered(float p, float q, float s, float c) {
  const float dp = cell_frac(p, s) - 0.5f;
  const float dq = cell_frac(q, s) - 0.5f;
  // The distance from the cell centre is divided by the half diagonal, so c = 1 reaches the
  // corners. At c = 0.25 the dot radius is about 0.354 of a cell, and at c = 0.5 it is half a
  // cell, where neighbouring dots touch.
  return std::sqrt(dp * dp + dq * dq) / 0.70710677f <= std::sqrt(c);
}

// A band centred in the cell and c wide: c = 0.25 covers the fractions 0.375 to 0.625.
bool line_covered(float p, float s, float c) { return c >= 2.0f * std::fabs(cell_frac(p, s) - 0.5f); }

struct PatternGeometry {
  float s = 2.0f;
  float sin_t = 0.0f, cos_t = 1.0f, theta = 0.0f;
  bool centred = false;
  float half_w = 0.0f, half_h = 0.0f;
  float amplitude = 0.0f, wave_length = 200.0f;

  // The sine runs over one period per wave_length: with a length of 200, t = 50 shifts by the full
  // amplitude. An amplitude of 0 gives no shift, which leaves the wave patterns straight.
  float wave(float t) const { return amplitude > 0.0f ? amplitude * std::sin(t / wave_length * 6.2831855f) : 0.0f; }

  void coords(std::uint32_t x, std::uint32_t y, float& u, float& v) const {
    float X = static_cast<float>(x) + 0.5f;
    float Y = static_cast<float>(y) + 0.5f;
    if (!centred) {
      // Plain rotation about the image's top left corner, taken at pixel centres; at angle 0, u is
      // X and v is Y.
      u = sin_t * Y + cos_t * X;
      v = cos_t * Y - sin_t * X;
      return;
    }
    X -= half_w;
    Y -= half_h;
    // Around the centre, u is the radius and v the arc length at that radius. Multiplying the
    // angle by rho keeps cells the same size along the circle instead of widening outwards.
    const float rho = std::sqrt(X * X + Y * Y);
    u = rho;
    v = (std::atan2(Y, X) + theta) * rho;
  }
};

// The pattern is a template argument, so its choice is settled at compile time and costs nothing
// per pixel.
template <HalftonePattern P>
bool covered(const PatternGeometry& g, float u, float v, float c) {
  const float s = g.s;
  if constexpr (P == HalftonePattern::grid) return line_grid_covered(u, v, s, c);
  if constexpr (P == HalftonePattern::grid_dots) return dot_covered(u, v, s, c);
  if constexpr (P == HalftonePattern::lines) return line_covered(u, s, c);
  // The two axes are bent by each other's coordinate; the 0.37 of a cell puts the second wave out
  // of step with the first.
  if constexpr (P == HalftonePattern::mesh_wave) return line_grid_covered(u + g.wave(v), v + g.wave(u + 0.37f * s), s, c);
  if constexpr (P == HalftonePattern::dot_mesh_wave) return dot_covered(u + g.wave(v), v + g.wave(u + 0.37f * s), s, c);
  if constexpr (P == HalftonePattern::dot_wave) return dot_covered(u, v + g.wave(u), s, c);
  if constexpr (P == HalftonePattern::line_wave) return line_covered(u + g.wave(v), s, c);
  return false;
}

template <HalftonePattern P>
void pattern_rows(std::uint8_t* rgba, std::uint32_t width, std::uint32_t first, std::uint32_t end,
                  const PatternGeometry& g, TransparencyEffectStats& stats) {
  std::uint64_t opaque = 0, transparent = 0;
  for (std::uint32_t y = first; y < end; ++y) {
    std::uint8_t* alpha = rgba + std::size_t{y} * width * kPixel + 3;
    for (std::uint32_t x = 0; x < width; ++x, alpha += kPixel) {
      // Alpha 0 and 255 are final already. Skipping them also keeps c strictly between 0 and 1 in
      // the tests.
      if (!partial(*alpha)) continue;
      float u = 0.0f, v = 0.0f;
      g.coords(x, y, u, v);
      if (covered<P>(g, u, v, clamp01(static_cast<float>(*alpha) / 255.0f))) {
        *alpha = 255;
        ++opaque;
      } else {
        *alpha = 0;
        ++transparent;
      }
    }
  }
  stats.halftone_opaque += opaque;
  stats.halftone_transparent += transparent;
}

// Jitter in [0, 1) from the pixel position alone, so every run and every
// split of the image gives the same dots.
float position_jitter(std::uint32_t x, std::uint32_t y) {
  std::uint32_t h = ((y ^ 0x85ebca6bu) * 0xd8163841u) ^ ((x ^ 0x9e3779b9u) * 0x8da6b343u);
  h ^= h >> 13;
  h *= 0xcb1ab31fu;
  // 24 bits fit a float's significand exactly, so the division cannot round up to 1.
  return static_cast<float>((h ^ (h >> 16)) & 0xFFFFFFu) / 16777216.0f;
}

}  // namespace

void knockout_rows(std::uint8_t* rgba, std::uint32_t width, std::uint32_t first, std::uint32_t end,
                   const ImageProcessingSettings& s, TransparencyEffectStats& stats) {
  const float kr = static_cast<float>((s.knockout_color_rgb >> 16) & 0xFFu);
  const float kg = static_cast<float>((s.knockout_color_rgb >> 8) & 0xFFu);
  const float kb = static_cast<float>(s.knockout_color_rgb & 0xFFu);
  const float tol = clamp01(s.knockout_tolerance_pct / 100.0f);
  const float soft = clamp01(s.knockout_softness_pct / 100.0f);
  std::uint64_t cleared = 0, softened = 0;
  for (std::uint32_t y = first; y < end; ++y) {
    std::uint8_t* px = rgba + std::size_t{y} * width * kPixel;
    for (std::uint32_t x = 0; x < width; ++x, px += kPixel) {
      const std::uint8_t a = px[3];
      if (a == 0) continue;
      const float dr = static_cast<float>(px[0]) - kr;
      const float dg = static_cast<float>(px[1]) - kg;
      const float db = static_cast<float>(px[2]) - kb;
      // Normalised by the largest RGB distance, sqrt(3) * 255.
      const float d = std::sqrt(dr * dr + dg * dg + db * db) / 441.67294f;
      // The comparison includes the limit, so a tolerance of 0 still clears exact matches of the
      // key colour.
      if (d <= tol) {
        px[3] = 0;
        ++cleared;
      } else if (soft > 0.0f && d < tol + soft) {
        // With tol 0.10, soft 0.20 and d = 0.15, t is 0.25 and the smoothstep about 0.156, so
        // alpha 200 drops to 31. The test for soft > 0 above keeps this division from dividing by
        // zero.
        const float t = clamp01((d - tol) / soft);
        const long lowered = std::lround((3.0f - 2.0f * t) * t * t * static_cast<float>(a));
        const auto out = static_cast<std::uint8_t>(std::clamp<long>(lowered, 0, 255));
        px[3] = out;
        // Near the outer edge the rounded value can equal the old alpha, which is not counted. A
        // faint pixel rounded down to 0 here counts as softened, not cleared.
        if (out < a) ++softened;
      }
    }
  }
  stats.knockout_cleared += cleared;
  stats.knockout_softened += softened;
}

void pattern_halftone_rows(std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint32_t first,
                           std::uint32_t end, const ImageProcessingSettings& s, TransparencyEffectStats& stats) {
  PatternGeometry g;
  g.s = std::max(2.0f, s.halftone_cell_px);
  g.theta = s.halftone_angle_degrees * 3.1415927f / 180.0f;
  g.sin_t = std::sin(g.theta);
  g.cos_t = std::cos(g.theta);
  g.centred = s.halftone_from_center;
  g.half_w = static_cast<float>(width) / 2.0f;
  // Taken from the full image height, not the band, so that all bands share one centre and the
  // pattern joins up between them.
  g.half_h = static_cast<float>(height) / 2.0f;
  g.amplitude = std::max(0.0f, s.halftone_wave_amplitude_px);
  g.wave_length = std::max(200.0f, s.halftone_wave_length_px);
  switch (s.halftone_pattern) {
    case HalftonePattern::grid_dots: return pattern_rows<HalftonePattern::grid_dots>(rgba, width, first, end, g, stats);
    case HalftonePattern::lines: return pattern_rows<HalftonePattern::lines>(rgba, width, first, end, g, stats);
    case HalftonePattern::mesh_wave: return pattern_rows<HalftonePattern::mesh_wave>(rgba, width, first, end, g, stats);
    case HalftonePattern::dot_mesh_wave:
      return pattern_rows<HalftonePattern::dot_mesh_wave>(rgba, width, first, end, g, stats);
    case HalftonePattern::dot_wave: return pattern_rows<HalftonePattern::dot_wave>(rgba, width, first, end, g, stats);
    case HalftonePattern::line_wave: return pattern_rows<HalftonePattern::line_wave>(rgba, width, first, end, g, stats);
    // A pattern value without a case of its own is drawn as the grid.
    default: return pattern_rows<HalftonePattern::grid>(rgba, width, first, end, g, stats);
  }
}

void cutoff_rows(std::uint8_t* rgba, std::uint32_t width, std::uint32_t first, std::uint32_t end,
                 std::uint8_t cutoff, TransparencyEffectStats& stats) {
  std::uint64_t cleared = 0;
  for (std::uint32_t y = first; y < end; ++y) {
    std::uint8_t* px = rgba + std::size_t{y} * width * kPixel;
    for (std::uint32_t x = 0; x < width; ++x, px += kPixel) {
      // The limit itself survives: cutoff 10 clears alpha 1 to 9, and a cutoff of 0 or 1 clears
      // nothing.
      if (px[3] != 0 && px[3] < cutoff) {
        px[0] = px[1] = px[2] = px[3] = 0;
        ++cleared;
      }
    }
  }
  stats.cleared_alpha += cleared;
}

std::vector<std::pair<int, int>> noise_dot_footprint(float cell_px) {
  const float s = std::max(2.0f, cell_px);
  const int n = std::max(1L, std::lround(s));
  const float c = static_cast<float>(n - 1) / 2.0f;
  const float r = std::max(static_cast<float>(n) / 2.0f, 0.5f);
  std::vector<std::pair<int, int>> offsets;
  for (int dy = 0; dy < n; ++dy)
    for (int dx = 0; dx < n; ++dx) {
      const float ex = static_cast<float>(dx) - c;
      const float ey = static_cast<float>(dy) - c;
      // A cell of 2 keeps all four pixels, at offsets -1 and 0. A cell of 4 has r^2 = 4 and corner
      // distance 4.5, so the corners drop out and 12 pixels remain.
      if (ex * ex + ey * ey <= r * r) offsets.emplace_back(dx - n / 2, dy - n / 2);
    }
  if (offsets.empty()) offsets.emplace_back(0, 0);
  return offsets;
}

void noise_halftone(std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, float cell_px,
                    const MaskCache& masks, TransparencyEffectStats& stats) {
  const std::vector<std::pair<int, int>> footprint = noise_dot_footprint(cell_px);
  const float k = static_cast<float>(footprint.size());

  // A dot of K pixels is stamped with probability g, so a pixel stays clear
  // with (1 - g)^K ~ 1 - f. The probability depends on the alpha byte alone.
  std::array<float, 256> dot_probability{};
  for (int a = 1; a < 255; ++a) {
    const float f = static_cast<float>(a) / 255.0f;
    // For a 4-pixel dot and alpha 128, f is about 0.502 and the probability about 0.16, as 0.84^4
    // is about 0.498.
    dot_probability[static_cast<std::size_t>(a)] = clamp01(1.0f - std::pow(1.0f - f, 1.0f / k));
  }

  const std::size_t pixels = std::size_t{width} * height;
  // Decisions read this copy of the old alpha and marks go to a separate buffer, so the order in
  // which dots are stamped cannot change the result.
  std::vector<std::uint8_t> alpha(pixels), stamped(pixels, 0);
  for (std::size_t i = 0; i < pixels; ++i) alpha[i] = rgba[i * kPixel + 3];

  const auto tile_w = static_cast<std::uint32_t>(masks.tile_w());
  const auto tile_h = static_cast<std::uint32_t>(masks.tile_h());
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* mask_row = masks.threshold_row(0, static_cast<std::int32_t>(y % tile_h));
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint8_t a = alpha[std::size_t{y} * width + x];
      if (!partial(a)) continue;
      // The jitter fills the steps between the 256 mask levels. Mask byte 40 with jitter 0.5 gives
      // about 0.158, which stamps at a probability of 0.16, while byte 41 gives 0.162 and does
      // not.
      const float threshold = (static_cast<float>(mask_row ? mask_row[x % tile_w] : 0) + position_jitter(x, y)) / 256.0f;
      if (!(threshold < dot_probability[a])) continue;
      for (const auto& [dx, dy] : footprint) {
        // Signed 64-bit arithmetic lets a dot hang over the left or top edge as a negative
        // position, which the next test drops, instead of wrapping round.
        const std::int64_t tx = std::int64_t{x} + dx;
        const std::int64_t ty = std::int64_t{y} + dy;
        if (tx < 0 || ty < 0 || tx >= width || ty >= height) continue;
        const std::size_t t = static_cast<std::size_t>(ty) * width + static_cast<std::size_t>(tx);
        // A dot marks partial pixels only, so areas that were fully clear or fully opaque keep
        // their alpha.
        if (partial(alpha[t])) stamped[t] = 1;
      }
    }
  }

  std::uint64_t opaque = 0, transparent = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    if (!partial(alpha[i])) continue;
    if (stamped[i]) {
      rgba[i * kPixel + 3] = 255;
      ++opaque;
    } else {
      rgba[i * kPixel + 3] = 0;
      ++transparent;
    }
  }
  stats.halftone_opaque += opaque;
  stats.halftone_transparent += transparent;
}

}  // namespace qor::transparency
