#pragma once

// Item transparency effect: rewrites the alpha channel of an 8-bit RGBA image
// in place by the image-processing settings. Colour knockout first, then
// either a halftone (a pattern or blue-noise dots that turns every partial
// pixel fully opaque or fully transparent) or, with the halftone off, an alpha
// cut-off that clears faint pixels, colour included.

#include "rip/screening/mask_cache.h"
#include "settings/image_processing_settings.h"
#include "settings/transparency_effect_stats.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

// `rgba` holds width x height pixels, R G B A, rows top to bottom. The settings
// are normalised on a copy. False (with `error` set when given) for empty
// dimensions, a buffer of the wrong size, or the noise pattern without masks;
// in all three cases the buffer is left as it was.
bool apply_transparency_effect(std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                               const ImageProcessingSettings& settings, TransparencyEffectStats* stats = nullptr,
                               std::string* error = nullptr);

// The same with a fixed number of row workers in place of the planned count
// (the result does not depend on it; benchmarks and tests compare counts).
bool apply_transparency_effect_with_workers(std::uint32_t workers, std::vector<std::uint8_t>& rgba,
                                            std::uint32_t width, std::uint32_t height,
                                            const ImageProcessingSettings& settings,
                                            TransparencyEffectStats* stats = nullptr, std::string* error = nullptr);

// The process-wide blue-noise masks of the noise pattern, loaded on first use
// and never retried. Null when unavailable, with the reason in `error`.
const MaskCache* shared_halftone_mask_cache(std::string* error = nullptr);

// Row workers for an image: 1 for small images, else up to 12 with at least
// 64 rows each.
std::uint32_t transparency_effect_thread_count(std::uint32_t width, std::uint32_t height);
// The same plan for a given number of hardware threads (0 counts as 2).
std::uint32_t plan_transparency_effect_threads(std::uint32_t width, std::uint32_t height,
                                               std::uint32_t hardware_threads);

}  // namespace qor
