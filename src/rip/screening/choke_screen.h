#pragma once

// Screening under a device-domain choke context. A choked dot reads the
// levels of neighbours up to the offsets' reach above and below its row, so
// the levels are kept in a sliding window of rows (built once each, in row
// order) instead of a level plane of the whole strip or sheet.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "rip/screening/choke_context.h"
#include "rip/screening/choke_sample.h"

namespace qor {

class MaskCache;

// A context applies only to the device plane of exactly its size.
inline bool context_fits(const ChokeContext* c, std::uint32_t width, std::uint32_t height) {
  return c != nullptr && c->width == width && c->height == height;
}

// Rows the window must hold around a row: [row - above, row + below].
struct ChokeRowReach {
  std::uint32_t above = 0;
  std::uint32_t below = 0;
};
ChokeRowReach choke_row_reach(const ChokeContext& choke);

// Columns [first, last) of row y that the spread_reach extent vectors give,
// clamped to the width; every column for a row beyond the vectors.
std::pair<std::uint32_t, std::uint32_t> choke_row_extent(const ChokeContext& choke, std::uint32_t y);

// Builds level row `row` of the context's plane into `out` (width entries).
using FixedLevelRowBuilder = std::function<void(std::uint32_t row, std::uint16_t* out)>;
using FloatLevelRowBuilder = std::function<void(std::uint32_t row, float* out)>;
// Receives the codes of row `row` (width bytes, valid for the call only).
using CodeRowSink = std::function<void(std::uint32_t row, const std::uint8_t* codes)>;

// Rows [first, end) of the context's plane (sheet row = row_offset + row)
// through choke_sample_fixed, only the columns of the row's spread_reach
// extent screened (a row beyond the extent vectors screens all); the others
// keep code 0. `window` is the caller's reusable buffer.
void rip_kernel_screen_fixed_rows(std::uint32_t first, std::uint32_t end, const ChokeContext& choke,
                                  const MaskCache& masks, std::int32_t mask, std::int32_t row_offset,
                                  std::vector<std::uint16_t>& window, const FixedLevelRowBuilder& build,
                                  const CodeRowSink& emit);

// The same with float levels through choke_sample_float, every column.
void rip_kernel_screen_rows(std::uint32_t first, std::uint32_t end, const ChokeContext& choke,
                            const MaskCache& masks, std::int32_t mask, std::int32_t row_offset,
                            std::vector<float>& window, const FloatLevelRowBuilder& build, const CodeRowSink& emit);

// Plain form: every row of the plane given whole, every dot through the
// reference sampling; what the kernels above are tested against.
void screen_choked_plane_reference(const std::uint32_t* levels, const ChokeContext& choke, const MaskCache& masks,
                                   std::int32_t mask, std::int32_t row_offset, std::uint8_t* codes);

}  // namespace qor
