#pragma once

// The adaptive step of a choke context build: which white survives, and the
// halo of colour spread over thin white that was kept. Internal to the
// screening engine.

#include <cstdint>

#include "rip/screening/choke_context.h"

namespace qor {

// The minimum width in device dots along each axis, the windows of the thin
// test.
struct WhiteRunWindows {
  std::uint32_t x = 1;
  std::uint32_t y = 1;
};
WhiteRunWindows white_run_windows(std::uint32_t x_dpi, std::uint32_t y_dpi, std::uint32_t min_width_dots);

// Length of the run of `white_present` through (x, y) along one axis, the dot
// itself counted; stops once it exceeds `limit`.
std::uint32_t white_run_length(const ChokeContext& c, std::uint32_t x, std::uint32_t y, bool vertical,
                               std::uint32_t limit);

// Fills `white_keep` with its row extents and adds the spread halo to
// `spread_mask` and `seed`, from the planes of the classification pass and
// `colour_dots`, the count of colour dots that are not white-source.
void build_adaptive_choke(ChokeContext& c, std::uint64_t colour_dots, std::uint32_t x_dpi, std::uint32_t y_dpi,
                          std::uint32_t threads);

}  // namespace qor
