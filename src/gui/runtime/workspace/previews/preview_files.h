#pragma once

// Preview images from and to files: a whole file decoded into a preview
// image, and a preview image written as an RGBA PNG.

#include "nesting/vector/preview_image.h"

#include <string>

namespace qor::gui::runtime {

// The whole file decoded (PNG through libpng, other rasters through the WIC
// layer) with its resolution and path; an empty default image for anything
// that cannot be read. Never throws.
qtui::PreviewImage load_preview_image_file(const std::string& path);

// Writes the image's straight RGBA pixels at its x resolution, or at 96 dpi
// when it has none. False with the reason in `error` (when given).
bool write_preview_image_png(const qtui::PreviewImage& image, const std::string& path, std::string* error = nullptr);

}  // namespace qor::gui::runtime
