#pragma once

// Label text as an 8-bit coverage mask, drawn with FreeType from the faces
// fontconfig chooses. One line, top-left in its box, the baseline at the
// face's ascender. Every call opens and closes its own FreeType objects, so
// sheets composed on different threads never share them.

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

struct AnnotationTextMask {
  std::uint32_t width = 0;   // the measured advance width of the line
  std::uint32_t height = 0;  // the box height
  std::vector<std::uint8_t> pixels;  // width * height, 0 no ink .. 255 full
  bool empty() const { return width == 0 || height == 0 || pixels.empty(); }
};

// Throws "Sheet annotation text rasterization failed: " + detail.
[[noreturn]] void raise_annotation_text_error(const std::string& detail);

// Empty text gives an empty mask; text in a box without width or height fails.
AnnotationTextMask layout_annotation_text_box(const std::string& text, const std::string& font_family,
                                              std::uint32_t font_px, std::uint32_t box_width,
                                              std::uint32_t box_height, bool bold, bool italic, bool underline);

// font_px is the em height in pixels (at least 5 are used); bold asks for
// weight 700, else 400. A character the chosen face lacks comes from the next
// face fontconfig offers that has it. Fails when the line does not fit the box
// or draws nothing.
AnnotationTextMask rasterize_annotation_text(const std::string& text, const std::string& font_family,
                                             std::uint32_t font_px, std::uint32_t box_width,
                                             std::uint32_t box_height, bool bold, bool italic, bool underline);

}  // namespace qor
