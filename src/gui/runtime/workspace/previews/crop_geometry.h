#pragma once

// Pixel rectangles of crops, and how a crop measured on one image is placed
// on an image of another size. Every preview that shows a row's crop (the
// single-file sheet, nest sources, RIP output previews) goes through these.

#include "gui/runtime/main_window_snapshot.h"
#include "gui/runtime/workspace/workspace_task_records.h"
#include "nesting/nesting_records.h"
#include "nesting/vector/preview_image.h"

#include <array>
#include <cstdint>

namespace qor::gui::runtime {

// The crop is the nester's CropRect {x, y, width, height} in pixels; here a
// rectangle with width or height 0 is empty.
inline bool crop_rect_empty(const CropRect& r) { return r.width == 0 || r.height == 0; }

inline CropRect to_crop_rect(const PixelRect& r) { return {r[0], r[1], r[2], r[3]}; }
inline PixelRect to_pixel_rect(const CropRect& r) { return {r.x, r.y, r.width, r.height}; }

// The rectangle cut to a w x h image. A rectangle that is empty, starts
// outside the image or keeps nothing gives the whole image; a zero image
// size gives the empty rectangle.
CropRect clamp_crop_rect(std::uint32_t image_width, std::uint32_t image_height, const CropRect& rect);

// The rectangle measured on source_w x source_h, on target_w x target_h: the
// start rounded down and the end up, both kept within the target. Empty when
// the rectangle or any size is empty, or nothing is left.
CropRect map_crop_rect_to_target(const CropRect& rect, std::uint32_t source_width, std::uint32_t source_height,
                                 std::uint32_t target_width, std::uint32_t target_height);

// True when the rectangle, cut to the image, leaves a margin on some side.
bool crop_rect_fits(const CropRect& rect, std::uint32_t image_width, std::uint32_t image_height);

// Anchors the sheet on the row and stores the crop, cut to the w x h image
// it was given on, as fractions of that image; nothing when the size or the
// cut rectangle is empty.
void crop_rect_to_source_fractions(qtui::PreviewSheet& sheet, const qtui::PreparationRow& row,
                                   std::uint32_t image_width, std::uint32_t image_height, const CropRect& rect);

}  // namespace qor::gui::runtime
