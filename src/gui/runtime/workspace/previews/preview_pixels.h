#pragma once

// Between the preview's premultiplied 32-bit words (alpha in the top byte,
// then red, green, blue) and the straight RGBA bytes that image effects work
// on, building and copying preview images, and the keep/remove hint pass
// over a processed preview. Free functions without state.

#include "nesting/vector/preview_image.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace qor::gui::runtime {

// Un-premultiplied RGBA bytes, rows packed; empty for an invalid image. A word
// with alpha a > 0 gives min(255, (a / 2 + c * 255) / a) per colour channel,
// alpha 0 gives 0, 0, 0, 0. Rows are read at the image's stride when its
// buffer holds them, else packed.
std::vector<std::uint8_t> preview_image_to_rgba(const qtui::PreviewImage& image);

// Words (a << 24 | premultiplied r, g, b, each (c * a + 127) / 255); empty
// when a size is not positive or the buffer is short.
std::vector<std::uint32_t> premultiply_rgba_to_bgra(const std::vector<std::uint8_t>& rgba, std::int32_t width,
                                                    std::int32_t height);

// `templ` with the converted pixels in a new shared buffer of width x height
// and stride 4 x width; an empty image when the conversion gives nothing.
qtui::PreviewImage preview_image_from_rgba(const std::vector<std::uint8_t>& rgba, std::int32_t width,
                                           std::int32_t height, const qtui::PreviewImage& templ);

// A default image of the given size sharing `pixels`, stride 4 x width (0
// for a width of 0 or less).
qtui::PreviewImage make_preview_image(std::shared_ptr<const std::vector<std::uint32_t>> pixels, std::int32_t width,
                                      std::int32_t height);

// The width x height words of a valid image, rows packed; empty otherwise.
std::vector<std::uint32_t> copy_preview_pixels(const qtui::PreviewImage& image);

// `templ` at width x height with the packed words in a new shared buffer;
// an empty image when a size is not positive or the words are too few.
qtui::PreviewImage scale_preview_image(std::vector<std::uint32_t> pixels, std::int32_t width, std::int32_t height,
                                       const qtui::PreviewImage& templ);

// The first word of row y of a valid image, at its stride when the buffer
// holds every row at it, else packed.
std::size_t preview_row_pitch_words(const qtui::PreviewImage& image);

// One pass over width x height pixels: where `mask` is 1 the output takes the
// source pixel's colour at full alpha, where it is 2 it becomes 0, elsewhere
// it keeps the processed word. `out` receives the packed result (resized
// once). Returns whether any word differs from the processed one.
bool apply_hint_mask_words(const std::uint32_t* source, std::size_t source_pitch, const std::uint32_t* processed,
                           std::size_t processed_pitch, const std::uint8_t* mask, std::uint32_t width,
                           std::uint32_t height, std::vector<std::uint32_t>& out);

}  // namespace qor::gui::runtime
