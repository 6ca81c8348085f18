/*
 * Converts between image files and preview images: loading decodes to RGBA and packs it with the
 * path as its key, and writing unpacks back to RGBA for the PNG writer.
 */
#include "gui/runtime/workspace/previews/preview_files.h"

#include "gui/runtime/workspace/previews/preview_pixels.h"
#include "imaging/image_front.h"
#include "imaging/png/png_io.h"

#include <exception>
#include <limits>

namespace qor::gui::runtime {

qtui::PreviewImage load_preview_image_file(const std::string& path) {
  try {
    const DecodedRgbaImage decoded = decode_image_rgba(path);
    // The preview image has signed 32-bit sides, so larger ones are refused before the casts below
    // could turn them negative.
    constexpr auto kMaxSide = static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max());
    if (decoded.pixels.empty() || decoded.width == 0 || decoded.height == 0 || decoded.width > kMaxSide ||
        decoded.height > kMaxSide) {
      return {};
    }
    qtui::PreviewImage templ;
    templ.reserved_key = path;
    templ.reserved_page = 0;
    templ.reserved_count = 1;
    qtui::PreviewImage image = preview_image_from_rgba(decoded.pixels, static_cast<std::int32_t>(decoded.width),
                                                       static_cast<std::int32_t>(decoded.height), templ);
    if (!qtui::preview_image_is_valid(image)) return {};
    // Set after the conversion, on the image itself, since the template carries just the path,
    // page and count.
    image.dpi = decoded.dpi;
    image.reserved_scale = decoded.dpi;
    return image;
  } catch (...) {
    // Decoding and allocation failures end here, which gives callers one failure to test for: an
    // invalid image.
    return {};
  }
}

bool write_preview_image_png(const qtui::PreviewImage& image, const std::string& path, std::string* error) {
  if (error != nullptr) error->clear();
  const auto refuse = [&](const char* text) {
    if (error != nullptr) *error = text;
    return false;
  };
  // Validity is checked before the width and height are cast to unsigned for the writer.
  if (!qtui::preview_image_is_valid(image)) return refuse("preview image is empty");
  const std::vector<std::uint8_t> rgba = preview_image_to_rgba(image);
  if (rgba.empty()) return refuse("preview image pixels are empty");
  const float dpi = image.dpi > 0.0 ? static_cast<float>(image.dpi) : 96.0f;
  std::string written_error;
  const bool ok = write_png_file(path, static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height),
                                 dpi, rgba, &written_error);
  if (!ok && error != nullptr) *error = written_error;
  return ok;
}

}  // namespace qor::gui::runtime
