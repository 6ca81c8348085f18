#pragma once

// The smallest rectangle of a source image holding every pixel with content,
// so transparent margins can be cropped away before sizing.

#include "imaging/loaded_image.h"

#include <cstdint>
#include <string>

namespace qor {

// All zero: nothing to crop (no content, or the content reaches every edge).
struct AlphaCropBox {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// TIFF files are scanned band by band, PNG/JPEG/BMP/WebP through the decode
// service, anything else through a full decode. Throws the readers' errors.
AlphaCropBox scan_alpha_crop_box(const ImageLoadRequest& request);
AlphaCropBox scan_alpha_crop_box_for_path(const std::string& path);
// The box of a decoded image (alpha when it has one, else white coverage).
AlphaCropBox scan_loaded_image_crop_box(const LoadedImage& image);

}  // namespace qor
