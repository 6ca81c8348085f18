#pragma once

// The drawing half of the updater's X11 toolkit: one display connection with
// its dpi (Xft.dpi, 96 when unset), "DejaVu Sans" fonts at point sizes,
// solid colours, and the text layouts the windows need (one line with an
// ellipsis, word-wrapped lines). Every handle is released by its owner.

#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qor::updater::x11 {

struct DisplayClose {
  void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, DisplayClose>;

// DISPLAY opened; null when it is unset or cannot be opened.
DisplayHandle open_display();

// The "Xft.dpi" resource, or 96 when unset or not a positive number.
int display_dpi(Display* display);

// An Xft font and its display, closed together.
class TextFont {
 public:
  TextFont() = default;
  // "DejaVu Sans" with a character height of `pixel_height` pixels.
  TextFont(Display* display, int pixel_height, bool semibold);
  ~TextFont();
  TextFont(TextFont&& other) noexcept;
  TextFont& operator=(TextFont&& other) noexcept;
  TextFont(const TextFont&) = delete;
  TextFont& operator=(const TextFont&) = delete;
  XftFont* get() const { return font_; }
  explicit operator bool() const { return font_ != nullptr; }
  int text_width(const std::string& utf8) const;
  int line_height() const;

 private:
  Display* display_ = nullptr;
  XftFont* font_ = nullptr;
};

// 0xRRGGBB as a pixel of the default visual (TrueColor assumed, as every
// X server the updater meets today offers).
unsigned long rgb_pixel(Display* display, std::uint32_t rgb);

// An XftColor allocated on the default visual and freed with it.
class Colour {
 public:
  Colour(Display* display, std::uint32_t rgb);
  ~Colour();
  Colour(const Colour&) = delete;
  Colour& operator=(const Colour&) = delete;
  const XftColor* get() const { return &colour_; }

 private:
  Display* display_;
  XftColor colour_{};
};

// The longest prefix of `text` (whole UTF-8 characters) that fits `width`
// with "…" after it; the text itself when it fits.
std::string ellipsize(const TextFont& font, const std::string& text, int width);
// Lines of at most `width` pixels, broken at blanks (a word wider than the
// line is cut), "\n" starting a new line; at most `max_lines`, the last one
// ellipsized when text was left over (0: no limit).
std::vector<std::string> wrap_text(const TextFont& font, const std::string& text, int width, int max_lines = 0);

// Drawing into one drawable (the windows draw into an off-screen pixmap).
class Painter {
 public:
  Painter(Display* display, Drawable drawable);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;
  void fill(int x, int y, int width, int height, std::uint32_t rgb);
  void frame(int x, int y, int width, int height, std::uint32_t rgb);  // 1-pixel border inside the rectangle
  // One line, vertically centred in [top, bottom), from `left` or centred
  // between left and right.
  void text_line(const TextFont& font, const std::string& utf8, int left, int top, int right, int bottom,
                 std::uint32_t rgb, bool centred = false);
  // Lines from `top` down, as many as fit above `bottom`.
  void text_lines(const TextFont& font, const std::vector<std::string>& lines, int left, int top, int bottom,
                  std::uint32_t rgb);

 private:
  Display* display_;
  XftDraw* draw_ = nullptr;
};

}  // namespace qor::updater::x11
