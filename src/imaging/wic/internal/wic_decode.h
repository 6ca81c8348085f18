#pragma once

// Decoding of the rasters that are not PNG (JPEG, BMP, WebP): probe, full
// decode, scaled decode and the alpha crop scan. Every operation opens its own
// decoder and releases it before returning or throwing.

#include "imaging/png/png_io.h"

#include <cstdint>
#include <string>

namespace qor {

inline constexpr std::uint32_t kWicMaxRowPixels = 1073741823u;
inline constexpr std::uint64_t kWicDecodePixelCap = 512000000ull;
inline constexpr std::uint32_t kWicAlphaScanBandBytes = 16777216u;

ImageProbeInfo probe_wic_info(const std::string& path);
DecodedRgbaImage decode_wic_rgba(const std::string& path);
// target <= 0: none given. large_budget 0: previews (2,000,000 pixels, long
// side up to 4096); non-zero: 64,000,000 pixels, up to 16384; 2 also samples
// by nearest neighbour instead of area averaging.
DecodedRgbaImage decode_wic_rgba_scaled(const std::string& path, int target, ImageProbeInfo* probe_out,
                                        int large_budget);
AlphaCropRect scan_wic_alpha_bounds(const std::string& path);

// Throws std::runtime_error "<context>: ..." for empty dimensions, a row of
// more than kWicMaxRowPixels or more than kWicDecodePixelCap pixels.
RasterBufferSize check_wic_decode_limits(std::uint32_t width, std::uint32_t height, const std::string& context);

}  // namespace qor
