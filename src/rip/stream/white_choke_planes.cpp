#include "rip/stream/internal/white_choke_planes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rip/screening/byte_rows.h"
#include "rip/screening/parallel_rows.h"
#include "rip/screening/rip_parallel.h"

namespace qor {

namespace {

// Both planes are per-sample maps of the composed rows, so rows are split
// between threads as in screening.
template <class Body>
void for_row_ranges(std::uint32_t w, std::uint32_t h, Body&& body) {
  parallel_for_row_blocks(h, rip_row_threads(h, w, RipPerformanceSettings{}),
                    [&](std::uint32_t first, std::uint32_t end, std::uint32_t) {
                      body(std::uint64_t{first} * w, std::uint64_t{end} * w);
                    });
}

}  // namespace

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
  if (index >= planes.size() || planes[index].size() < n) return nullptr;
  return &planes[index];
}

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
    std::memcpy(dst + from, selected[0] + from, static_cast<std::size_t>(to - from));
    for (std::size_t s = 1; s < selected.size(); ++s)
      combine_byte_rows(dst + from, selected[s] + from, static_cast<std::size_t>(to - from),
                        [](auto a, auto b) { return a > b ? a : b; });
  });
}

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
  const float limit = std::isnan(threshold) ? 0.0f : std::clamp(threshold, 0.0f, 100.0f);
  constexpr float kInv255 = 0.003921569f;
  std::uint8_t* dst = out.data();
  for_row_ranges(w, h, [&](std::uint64_t from, std::uint64_t to) {
    for (std::uint64_t p = from; p < to; ++p) {
      const float cf = static_cast<float>((*c)[p]) * kInv255;
      const float mf = static_cast<float>((*m)[p]) * kInv255;
      const float yf = static_cast<float>((*y)[p]) * kInv255;
      const float kf = 1.0f - static_cast<float>((*k)[p]) * kInv255;
      const float r = (1.0f - cf) * kf;
      const float g = (1.0f - mf) * kf;
      const float b = (1.0f - yf) * kf;
      const float lum = 0.2126f * r + 0.7152f * g + 0.0722f * b;
      const float f = lum > 0.008856f ? std::cbrt(lum) : 7.787f * lum + 0.13793103f;
      const float l = std::clamp(116.0f * f - 16.0f, 0.0f, 100.0f);
      dst[p] = l >= limit ? 255 : 0;
    }
  });
  return out;
}

}  // namespace qor
