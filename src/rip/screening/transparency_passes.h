#pragma once

// The per-pixel passes of the transparency effect, each over a band of rows
// [first, end) of a whole RGBA image. Internal to the screening engine; the
// driver in transparency_effect.cpp runs them on its row workers.

#include "rip/screening/mask_cache.h"
#include "rip/screening/transparency_effect.h"
#include "settings/image_processing_settings.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace qor::transparency {

// Pixels near the key colour lose their alpha, with a smoothstep soft band.
void knockout_rows(std::uint8_t* rgba, std::uint32_t width, std::uint32_t first, std::uint32_t end,
                   const ImageProcessingSettings& s, TransparencyEffectStats& stats);

// Every partial pixel becomes 0 or 255 by the pattern test at its position.
void pattern_halftone_rows(std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, std::uint32_t first,
                           std::uint32_t end, const ImageProcessingSettings& s, TransparencyEffectStats& stats);

// Pixels with 0 < alpha < cutoff are zeroed, colour included.
void cutoff_rows(std::uint8_t* rgba, std::uint32_t width, std::uint32_t first, std::uint32_t end,
                 std::uint8_t cutoff, TransparencyEffectStats& stats);

// The (dx, dy) offsets one blue-noise dot of diameter `cell_px` covers, rows
// outer, relative to the pixel that stamps it.
std::vector<std::pair<int, int>> noise_dot_footprint(float cell_px);

// Blue-noise dots over the whole image, on the calling thread: the dot
// probability keeps the density of opaque pixels at the old alpha.
void noise_halftone(std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, float cell_px,
                    const MaskCache& masks, TransparencyEffectStats& stats);

}  // namespace qor::transparency
