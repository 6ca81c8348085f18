/*
 * Asks is_png_path anew on each call and hands the work to the matching libpng or WIC function,
 * whose result goes back unchanged, so both families must fill the same result types.
 */
#include "imaging/image_front.h"

#include "imaging/wic/internal/wic_decode.h"

namespace qor {

ImageProbeInfo probe_image_info(const std::string& path) {
  return is_png_path(path) ? probe_png_info(path) : probe_wic_info(path);
}

DecodedRgbaImage decode_image_rgba(const std::string& path) {
  return is_png_path(path) ? decode_png_rgba(path) : decode_wic_rgba(path);
}

DecodedRgbaImage decode_image_rgba_scaled(const std::string& path, std::int32_t max_side, ImageProbeInfo* probe_out,
                                          bool large_budget) {
  // The WIC function takes the budget choice as a number, hence 1 or 0.
  return is_png_path(path) ? decode_png_rgba_scaled(path, max_side, probe_out, large_budget)
                           : decode_wic_rgba_scaled(path, max_side, probe_out, large_budget ? 1 : 0);
}

AlphaCropRect scan_alpha_bounds(const std::string& path) {
  return is_png_path(path) ? scan_png_alpha_bounds(path) : scan_wic_alpha_bounds(path);
}

}  // namespace qor
