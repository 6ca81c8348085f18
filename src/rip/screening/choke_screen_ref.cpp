// The plain forms of choked screening: the spread extent of a row, and every
// dot of a whole plane through the reference sampling.
#include "rip/screening/choke_screen.h"

#include "rip/screening/screen_rule.h"

#include <algorithm>

namespace qor {

// Clamping runs in 64 bits so a signed entry and the unsigned width compare correctly. With width
// 100, entries -5 and 120 give {0, 100}.
std::pair<std::uint32_t, std::uint32_t> choke_row_extent(const ChokeContext& choke, std::uint32_t y) {
  const std::uint32_t width = choke.width;
  if (y >= choke.spread_reach_first.size() || y >= choke.spread_reach_last.size()) return {0, width};
  const auto clamp = [&](std::int32_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 0, width));
  };
  const std::uint32_t b = clamp(choke.spread_reach_first[y]), e = clamp(choke.spread_reach_last[y]);
  // Crossed ends become an empty range at b, so last is not below first: entries 60 and 40 give
  // {60, 60}.
  return e < b ? std::pair<std::uint32_t, std::uint32_t>{b, b} : std::pair<std::uint32_t, std::uint32_t>{b, e};
}

void screen_choked_plane_reference(const std::uint32_t* levels, const ChokeContext& choke, const MaskCache& masks,
                                   std::int32_t mask, std::int32_t row_offset, std::uint8_t* codes) {
  const std::uint32_t w = choke.width, h = choke.height;
  for (std::uint32_t y = 0; y < h; ++y) {
    const auto [xb, xe] = choke_row_extent(choke, y);
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t& out = codes[static_cast<std::size_t>(y) * w + x];
      out = 0;
      // The code was set to 0 first, so dots outside the extent keep it without being sampled. An
      // empty range such as {60, 60} skips the whole row.
      if (x < xb || x >= xe) continue;
      const ChokeSampleFixed s = choke_sample_fixed_reference(levels, masks, mask, w, h, row_offset, x, y, choke);
      out = screen_level_fixed(s.level, s.threshold);
    }
  }
}

}  // namespace qor
