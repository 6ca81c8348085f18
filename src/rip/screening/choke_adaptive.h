#pragma once

// The adaptive step of a choke context build: which white survives, and the
// halo of colour spread over thin white that was kept. Internal to the
// screening engine.

#include <cstdint>
#include <vector>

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

// Fills `white_keep` with its row extents, the seeds (as chain codes) and
// the spread halo in `dot_class`, from the class bytes and `colour_dots`, the
// count of colour dots that are not white-source. The opening of the white,
// the classification and the spread run tile by tile on `threads` row
// threads: beside the context only a few tiles' work is held.
void build_adaptive_choke(ChokeContext& c, std::uint64_t colour_dots, std::uint32_t x_dpi, std::uint32_t y_dpi,
                          std::uint32_t threads);

// The spread from the seeds, the colour dots that are not white-source and
// touch a dot that is neither colour nor white-source (the reference reads
// them from the context, each its own seed, -1 elsewhere): the chamfer distance
// along dots that are neither colour nor white-source, each such dot taking
// the seed it is nearest to (the lower index between equals), and the halo
// marks in the spread mask of the dots within the radius that lie in
// `near_thin` (no marks when it is not a whole plane). The seeds go into
// the form the context holds them in (chain codes when it holds none). The
// reference runs one heap over the whole plane; the other runs tiles of
// `band_rows` rows and `tile_columns` columns (0: its own choice) on
// `threads` row threads and gives the same seeds and marks.
void propagate_choke_seeds_reference(ChokeContext& c, const std::vector<std::uint8_t>& near_thin,
                                     std::uint32_t x_dpi, std::uint32_t y_dpi);
void propagate_choke_seeds(ChokeContext& c, const std::vector<std::uint8_t>& near_thin, std::uint32_t x_dpi,
                           std::uint32_t y_dpi, std::uint32_t threads, std::uint32_t band_rows = 0,
                           std::uint32_t tile_columns = 0);

// Rows above and below a band that its paths can reach.
std::uint32_t choke_spread_margin_rows(float radius_in, std::uint32_t x_dpi, std::uint32_t y_dpi);

}  // namespace qor
