// This build has no decoder for JPEG, BMP and WebP yet. Each operation fails
// the way a decoder that cannot be created does, so callers report the file
// as undecodable instead of reading it wrongly.

#include "imaging/wic_decode.h"

#include <stdexcept>

namespace qor {
namespace {

[[noreturn]] void no_decoder() { throw std::runtime_error("WIC factory failed"); }

}  // namespace

ImageProbeInfo probe_wic_info(const std::string&) { no_decoder(); }
DecodedRgbaImage decode_wic_rgba(const std::string&) { no_decoder(); }
DecodedRgbaImage decode_wic_rgba_scaled(const std::string&, std::int32_t, ImageProbeInfo*, bool) { no_decoder(); }
AlphaCropRect scan_wic_alpha_bounds(const std::string&) { no_decoder(); }

}  // namespace qor
