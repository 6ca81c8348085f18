#pragma once

// Decoding of the rasters that are not PNG (JPEG, BMP, WebP): probe, full
// decode, scaled decode and the alpha crop scan.

#include "imaging/png_io.h"

#include <cstdint>
#include <string>

namespace qor {

ImageProbeInfo probe_wic_info(const std::string& path);
DecodedRgbaImage decode_wic_rgba(const std::string& path);
DecodedRgbaImage decode_wic_rgba_scaled(const std::string& path, std::int32_t max_side, ImageProbeInfo* probe_out,
                                        bool large_budget);
AlphaCropRect scan_wic_alpha_bounds(const std::string& path);

}  // namespace qor
