#pragma once

// The front functions for ordinary rasters: PNG paths go to libpng, every
// other path to the WIC decoders.

#include "imaging/png/png_io.h"

#include <cstdint>
#include <string>

namespace qor {

ImageProbeInfo probe_image_info(const std::string& path);
DecodedRgbaImage decode_image_rgba(const std::string& path);
DecodedRgbaImage decode_image_rgba_scaled(const std::string& path, std::int32_t max_side, ImageProbeInfo* probe_out,
                                          bool large_budget);
AlphaCropRect scan_alpha_bounds(const std::string& path);

}  // namespace qor
