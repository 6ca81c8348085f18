/*
 * Manages the memory and dots of a composed strip: one 8-bit plane per output channel, row after
 * row, plus a mask of the same size marking dots whose white stays as drawn. A strip is first
 * started, which sizes and zeroes the planes, then filled through row views or by stamping dots,
 * and at the end its white plane is limited according to the colour ink. Channel codes are matched
 * to planes by index and decide which ink a plane takes. Planes shorter than the strip are passed
 * over without an error.
 */
#include "rip/compose/composed_strip.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "rip/screening/parallel_rows.h"
#include "rip/screening/rip_parallel.h"

namespace qor {

std::uint32_t strip_width_px(const StripCompositorConfig& config) {
  // The small deduction absorbs rounding noise: 6600.00005 gives 6600 columns, while 6600.3 gives
  // 6601.
  const double v = std::ceil(static_cast<double>(config.dpi) * config.sheet_width_in - 0.0001);
  // Written as a negation so that NaN also gives 0.
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// Pads with Off up to channel_count; a longer map keeps its length, and that length then sets the
// number of planes.
std::vector<OutputChannelCode> strip_channel_codes(const StripCompositorConfig& config) {
  std::vector<OutputChannelCode> codes = normalize_output_channel_map(config.channel_codes);
  while (codes.size() < config.channel_count) codes.push_back(OutputChannelCode::Off);
  return codes;
}

ComposedStrip start_composed_strip(std::uint32_t y, std::uint32_t h, const StripCompositorConfig& config) {
  return start_composed_strip(y, h, config, ComposedStrip{});
}

ComposedStrip start_composed_strip(std::uint32_t y, std::uint32_t h, const StripCompositorConfig& config,
                                   ComposedStrip reused) {
  // Moving the old strip in keeps the capacity of its planes, so a strip of the same size needs no
  // new plane memory.
  ComposedStrip strip = std::move(reused);
  strip.width = strip_width_px(config);
  strip.height = h;
  strip.y0 = y;
  strip.channel_codes = strip_channel_codes(config);
  strip.channel_count = static_cast<std::uint32_t>(strip.channel_codes.size());
  const std::size_t n = static_cast<std::size_t>(strip.width) * h;
  // Each plane zeroed in place (copying a zero template would read as much
  // again), the kept bytes by row blocks: on one thread this clearing held up
  // every strip of a sheet run. A grown part comes zeroed.
  strip.planes.resize(strip.channel_count);
  std::vector<std::pair<std::uint8_t*, std::size_t>> kept;
  auto size_plane = [&](std::vector<std::uint8_t>& plane) {
    const std::size_t old = std::min(plane.size(), n);
    plane.resize(n);
    // Only the bytes that were there before need clearing. The pointer is taken after the resize,
    // which may move the data.
    if (old > 0) kept.emplace_back(plane.data(), old);
  };
  for (auto& plane : strip.planes) size_plane(plane);
  size_plane(strip.white_source_mask);
  const std::size_t row = strip.width;
  if (!kept.empty()) {
    parallel_for_row_blocks(h, rip_row_threads(h, strip.width, RipPerformanceSettings{}),
                            [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
                              for (const auto& [bytes, size] : kept) {
                                // A plane that grew has fewer kept bytes than the strip: with
                                // width 100 and 250 bytes kept, the block of rows 2..4 clears
                                // bytes 200..250.
                                const std::size_t from = std::min(size, first * row);
                                const std::size_t to = std::min(size, end * row);
                                if (to > from) std::memset(bytes + from, 0, to - from);
                              }
                            });
  }
  // Left filled, it would pass for this strip's white whenever build_white_underbase returns
  // early.
  strip.pre_underbase_white.clear();
  return strip;
}

// Raises capacity only, so the contents of existing planes stay; start_composed_strip can then
// take up to this many rows without moving them.
void reserve_composed_strip(ComposedStrip& storage, std::uint32_t rows, const StripCompositorConfig& config) {
  const std::size_t n = static_cast<std::size_t>(strip_width_px(config)) * rows;
  storage.planes.resize(std::max<std::size_t>(storage.planes.size(), strip_channel_codes(config).size()));
  for (auto& plane : storage.planes) plane.reserve(n);
  storage.white_source_mask.reserve(n);
}

ComposedStripRow ComposedStrip::row_view(std::uint32_t r) {
  ComposedStripRow row;
  if (r >= height) return row;
  const std::size_t need = (static_cast<std::size_t>(r) + 1) * width;
  const std::size_t offset = static_cast<std::size_t>(r) * width;
  row.planes.reserve(planes.size());
  // A short plane gets a null entry rather than none, so the index still matches channel_codes.
  // The pointers hold until the planes are resized.
  for (auto& plane : planes) row.planes.push_back(plane.size() >= need ? plane.data() + offset : nullptr);
  row.white_source_mask = white_source_mask.size() >= need ? white_source_mask.data() + offset : nullptr;
  return row;
}

void ComposedStrip::stamp_pixel_max(std::int64_t x, std::int64_t y, std::uint8_t c, std::uint8_t m,
                                    std::uint8_t ye, std::uint8_t k, std::uint8_t a) {
  if (a == 0 || x < 0 || y < static_cast<std::int64_t>(y0) || x >= static_cast<std::int64_t>(width) ||
      y - static_cast<std::int64_t>(y0) >= static_cast<std::int64_t>(height)) {
    return;
  }
  const std::size_t at = static_cast<std::size_t>(y - y0) * width + static_cast<std::size_t>(x);
  // Rounded share of the ink at coverage a: v = 200 and a = 128 give (25600 + 127) / 255 = 100.
  auto scaled = [a](std::uint8_t v) { return static_cast<std::uint8_t>((v * a + 127) / 255); };
  for (std::size_t i = 0; i < planes.size() && i < channel_codes.size(); ++i) {
    std::uint8_t value = 0;
    switch (channel_codes[i]) {
      case OutputChannelCode::C: value = scaled(c); break;
      case OutputChannelCode::M: value = scaled(m); break;
      case OutputChannelCode::Y: value = scaled(ye); break;
      case OutputChannelCode::K: value = scaled(k); break;
      case OutputChannelCode::W: value = a; break;
      default: continue;
    }
    // The larger value wins, so stamping a dot again neither lightens it nor adds ink up.
    if (at < planes[i].size()) planes[i][at] = std::max(planes[i][at], value);
  }
}

float clamp_percent_finite(float value) {
  // Positive infinity gives 0 as well, not 100.
  if (!std::isfinite(value)) return 0.0f;
  return std::clamp(value, 0.0f, 100.0f);
}

namespace {

// Planes that carry colour: any code but white and Off; without a code, the
// first four planes.
bool plane_is_colour(const ComposedStrip& strip, std::size_t i) {
  if (i < strip.channel_codes.size()) return is_non_white_channel_code(strip.channel_codes[i]);
  return i < 4;
}

}  // namespace

ColourCoverage strip_colour_coverage(const ComposedStrip& strip, bool with_totals) {
  const std::size_t n = static_cast<std::size_t>(strip.width) * strip.height;
  ColourCoverage out;
  out.max_coverage.assign(n, 0);
  if (with_totals) out.total_ink_pct.assign(n, 0.0f);
  for (std::size_t p = 0; p < strip.planes.size(); ++p) {
    if (!plane_is_colour(strip, p) || strip.planes[p].size() < n) continue;
    const std::uint8_t* src = strip.planes[p].data();
    for (std::size_t i = 0; i < n; ++i) out.max_coverage[i] = std::max(out.max_coverage[i], src[i]);
    if (with_totals) {
      // The factor is 100 / 255, so dots of 255 and 51 in two planes add up to 120 percent.
      for (std::size_t i = 0; i < n; ++i) out.total_ink_pct[i] += static_cast<float>(src[i]) * 0.39215687f;
    }
  }
  return out;
}

void ComposedStrip::build_white_underbase(std::uint32_t /*dpi*/, const WhiteUnderbaseSettings& s) {
  // The white choke runs later in the device domain, so only the ink limit
  // happens here; the choke fields are carried but change nothing.
  std::size_t white = 4;
  if (!channel_codes.empty()) {
    const auto it = std::find(channel_codes.begin(), channel_codes.end(), OutputChannelCode::W);
    if (it == channel_codes.end()) return;
    white = static_cast<std::size_t>(it - channel_codes.begin());
  }
  if (white >= planes.size()) return;
  const std::size_t n = static_cast<std::size_t>(width) * height;
  std::vector<std::uint8_t>& wp = planes[white];
  if (n == 0 || wp.size() < n) return;
  if (!s.white_ink_limit_enabled) return;

  pre_underbase_white.assign(wp.begin(), wp.begin() + static_cast<std::ptrdiff_t>(n));
  const std::uint8_t* orig = pre_underbase_white.data();
  // Without a full-size mask no dot is exempt from the limit.
  const std::uint8_t* keep = white_source_mask.size() >= n ? white_source_mask.data() : nullptr;
  // If every white dot is 255, the plane says nothing about the shape, and colour above 2 decides
  // where white remains. Otherwise the colour test changes nothing, since a dot with white 0 ends
  // at 0 anyway.
  const bool varied = std::any_of(pre_underbase_white.begin(), pre_underbase_white.end(),
                                  [](std::uint8_t v) { return v != 255; });

  std::size_t colour_channels = 0;
  std::vector<const std::uint8_t*> colour;  // the colour planes that cover the strip
  for (std::size_t p = 0; p < planes.size(); ++p) {
    if (!plane_is_colour(*this, p)) continue;
    ++colour_channels;
    if (planes[p].size() >= n) colour.push_back(planes[p].data());
  }
  // The ink that counts as 100 percent: without a positive tac_pct it is 100 per colour channel,
  // so four channels give 400.
  const float m = s.tac_pct > 0.0f ? s.tac_pct : 100.0f * static_cast<float>(std::max<std::size_t>(1, colour_channels));
  // Held below 100 because 100 - t is a divisor further down.
  const float t = std::min(clamp_percent_finite(s.total_ink_budget_pct), 99.999f);
  const float u = clamp_percent_finite(s.max_white_pct);
  // The minimum may not pass the maximum, so more ink never raises the white.
  const float v = std::min(clamp_percent_finite(s.min_white_pct), u);

  // Every dot depends on its own samples only, so rows are split between
  // threads; the colour coverage of a dot is summed where it is used, in the
  // same plane order as strip_colour_coverage, instead of as whole planes.
  std::uint8_t* white_plane = wp.data();
  const std::size_t row_len = width;
  parallel_for_row_blocks(height, rip_row_threads(height, width, RipPerformanceSettings{}),
                    [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
                      for (std::size_t i = first * row_len; i < end * row_len; ++i) {
                        if (keep != nullptr && keep[i] != 0) {
                          white_plane[i] = orig[i];
                          continue;
                        }
                        std::uint8_t max_coverage = 0;
                        float total_ink_pct = 0.0f;
                        for (const std::uint8_t* plane : colour) {
                          max_coverage = std::max(max_coverage, plane[i]);
                          total_ink_pct += static_cast<float>(plane[i]) * 0.39215687f;
                        }
                        const bool in_area = (varied && orig[i] != 0) || max_coverage > 2;
                        if (!in_area) {
                          white_plane[i] = 0;
                          continue;
                        }
                        const float a = m > 0.0f ? clamp_percent_finite(total_ink_pct * 100.0f / m) : 0.0f;
                        // Up to t the white may reach u; from there it falls in a straight line to
                        // v at a = 100. With m = 300, t = 60, u = 100, v = 20 and 240 percent ink,
                        // a is 80 and c is 60, and a white of 255 becomes 153.
                        const float c =
                            a <= t ? u : u + (v - u) * std::min(1.0f, std::max(0.0f, (a - t) / (100.0f - t)));
                        // c scales the drawn white rather than capping it, so soft edges keep
                        // their gradation: a white of 128 at c = 60 becomes 77.
                        const float p = clamp_percent_finite(c * static_cast<float>(orig[i]) / 255.0f);
                        white_plane[i] = static_cast<std::uint8_t>(std::min(255.0f, p * 255.0f / 100.0f + 0.5f));
                      }
                    });
}

}  // namespace qor
