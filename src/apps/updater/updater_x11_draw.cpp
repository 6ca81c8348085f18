/*
 * Wraps Xlib and Xft for the updater's windows: opening the display, fonts and colours as owning
 * objects, text measuring, and a painter for rectangles and text. Text is UTF-8 and is cut at
 * character starts. Wrapping and shortening measure with a font, so they must be given the one
 * that later draws the result. Fonts, colours and painters hold a plain display pointer and must
 * be gone before the connection closes.
 */
#include "apps/updater/internal/updater_x11_draw.h"

#include <X11/Xresource.h>

#include <cstdlib>
#include <utility>

namespace qor::updater::x11 {

namespace {

constexpr const char* kFontFamily = "DejaVu Sans";
constexpr const char* kEllipsis = "\xE2\x80\xA6";

// Length of the UTF-8 character that starts at `i`.
std::size_t char_length(const std::string& text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  // The top bits of the lead byte give the length: 0xE2 >> 4 is 14, so 3 bytes. A stray
  // continuation byte counts as 1.
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // A character cut off by the end of the text counts as one byte, which keeps the callers inside
  // the string.
  return i + n <= text.size() ? n : 1;
}

XRenderColor render_colour(std::uint32_t rgb) {
  XRenderColor c;
  // Multiplying by 257 repeats the byte in both halves, so 0xff becomes 0xffff and 0x1f becomes
  // 0x1f1f.
  c.red = static_cast<unsigned short>(((rgb >> 16) & 0xff) * 257);
  c.green = static_cast<unsigned short>(((rgb >> 8) & 0xff) * 257);
  c.blue = static_cast<unsigned short>((rgb & 0xff) * 257);
  c.alpha = 0xffff;
  return c;
}

// Appends the words of one paragraph as lines of at most `width`.
void wrap_paragraph(const TextFont& font, const std::string& paragraph, int width, std::vector<std::string>& lines) {
  std::string line;
  std::size_t i = 0;
  while (i < paragraph.size()) {
    std::size_t end = paragraph.find(' ', i);
    if (end == std::string::npos) end = paragraph.size();
    std::string word = paragraph.substr(i, end - i);
    i = end + 1;
    // Runs of spaces give empty words, which are skipped, so they shrink to one space.
    if (word.empty()) continue;
    const std::string joined = line.empty() ? word : line + " " + word;
    if (font.text_width(joined) <= width) {
      line = joined;
      continue;
    }
    if (!line.empty()) lines.push_back(line);
    line.clear();
    // A word wider than the line is cut into pieces that fit.
    while (font.text_width(word) > width) {
      std::size_t cut = 0;
      while (cut < word.size()) {
        const std::size_t next = cut + char_length(word, cut);
        if (font.text_width(word.substr(0, next)) > width) break;
        cut = next;
      }
      // Even a character wider than the line is taken whole, or the loop would not advance.
      if (cut == 0) cut = char_length(word, 0);
      lines.push_back(word.substr(0, cut));
      word.erase(0, cut);
    }
    line = word;
  }
  // An empty paragraph still adds one empty line, which keeps the blank lines of the text.
  lines.push_back(line);
}

}  // namespace

DisplayHandle open_display() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return nullptr;
  return DisplayHandle(XOpenDisplay(name));
}

int display_dpi(Display* display) {
  const char* value = XGetDefault(display, "Xft", "dpi");
  if (value == nullptr) return 96;
  // atof() yields 0 for text that is no number, which falls back to 96; 143.7 rounds to 144.
  const double dpi = std::atof(value);
  return dpi >= 1.0 ? static_cast<int>(dpi + 0.5) : 96;
}

TextFont::TextFont(Display* display, int pixel_height, bool semibold) : display_(display) {
  // Glyphs are drawn client-side: uploading them to the server (RENDER glyph
  // sets) garbles the request stream with Debian 12's libXft 2.3.6, and
  // the X server then ends the connection.
  font_ = XftFontOpen(display, DefaultScreen(display), XFT_FAMILY, XftTypeString, kFontFamily, XFT_PIXEL_SIZE,
                      XftTypeDouble, static_cast<double>(pixel_height), XFT_WEIGHT, XftTypeInteger,
                      semibold ? XFT_WEIGHT_DEMIBOLD : XFT_WEIGHT_MEDIUM, XFT_RENDER, XftTypeBool, False, nullptr);
}

TextFont::~TextFont() {
  if (font_ != nullptr) XftFontClose(display_, font_);
}

TextFont::TextFont(TextFont&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)), font_(std::exchange(other.font_, nullptr)) {}

TextFont& TextFont::operator=(TextFont&& other) noexcept {
  if (this != &other) {
    // The old font is closed with the display it was opened on, before display_ is replaced.
    if (font_ != nullptr) XftFontClose(display_, font_);
    display_ = std::exchange(other.display_, nullptr);
    font_ = std::exchange(other.font_, nullptr);
  }
  return *this;
}

int TextFont::text_width(const std::string& utf8) const {
  if (font_ == nullptr || utf8.empty()) return 0;
  XGlyphInfo info{};
  XftTextExtentsUtf8(display_, font_, reinterpret_cast<const FcChar8*>(utf8.data()), static_cast<int>(utf8.size()),
                     &info);
  // The advance, not the ink width, is returned: it is where following text would begin, and
  // trailing spaces count.
  return info.xOff;
}

int TextFont::line_height() const { return font_ != nullptr ? font_->ascent + font_->descent : 0; }

unsigned long rgb_pixel(Display* display, std::uint32_t rgb) {
  XColor colour{};
  const XRenderColor c = render_colour(rgb);
  colour.red = c.red;
  colour.green = c.green;
  colour.blue = c.blue;
  colour.flags = DoRed | DoGreen | DoBlue;
  XAllocColor(display, DefaultColormap(display, DefaultScreen(display)), &colour);
  return colour.pixel;
}

Colour::Colour(Display* display, std::uint32_t rgb) : display_(display) {
  const XRenderColor c = render_colour(rgb);
  const int screen = DefaultScreen(display);
  XftColorAllocValue(display, DefaultVisual(display, screen), DefaultColormap(display, screen), &c, &colour_);
}

Colour::~Colour() {
  const int screen = DefaultScreen(display_);
  XftColorFree(display_, DefaultVisual(display_, screen), DefaultColormap(display_, screen), &colour_);
}

// Characters are added while the text plus the ellipsis still fits, so the ellipsis is part of the
// measured width. If not even one character fits, the ellipsis alone is returned.
std::string ellipsize(const TextFont& font, const std::string& text, int width) {
  if (font.text_width(text) <= width) return text;
  std::string kept;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t n = char_length(text, i);
    const std::string longer = kept + text.substr(i, n);
    if (font.text_width(longer + kEllipsis) > width) break;
    kept = longer;
    i += n;
  }
  return kept + kEllipsis;
}

std::vector<std::string> wrap_text(const TextFont& font, const std::string& text, int width, int max_lines) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find('\n', start);
    wrap_paragraph(font, text.substr(start, end == std::string::npos ? std::string::npos : end - start), width,
                   lines);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (max_lines > 0 && static_cast<int>(lines.size()) > max_lines) {
    lines.resize(static_cast<std::size_t>(max_lines));
    // The added ellipsis marks the cut even if the line itself was short; if it makes the line too
    // wide, ellipsize() drops characters to make room.
    lines.back() = ellipsize(font, lines.back() + kEllipsis, width);
  }
  return lines;
}

Painter::Painter(Display* display, Drawable drawable) : display_(display) {
  const int screen = DefaultScreen(display);
  draw_ = XftDrawCreate(display, drawable, DefaultVisual(display, screen), DefaultColormap(display, screen));
}

Painter::~Painter() {
  if (draw_ != nullptr) XftDrawDestroy(draw_);
}

void Painter::fill(int x, int y, int width, int height, std::uint32_t rgb) {
  // A negative size would turn into a huge value in the unsigned casts below.
  if (draw_ == nullptr || width <= 0 || height <= 0) return;
  const Colour colour(display_, rgb);
  XftDrawRect(draw_, colour.get(), x, y, static_cast<unsigned>(width), static_cast<unsigned>(height));
}

void Painter::frame(int x, int y, int width, int height, std::uint32_t rgb) {
  // The edges lie inside the rectangle: a height of 30 at y 0 puts the lower one at 29.
  fill(x, y, width, 1, rgb);
  fill(x, y + height - 1, width, 1, rgb);
  fill(x, y, 1, height, rgb);
  fill(x + width - 1, y, 1, height, rgb);
}

void Painter::text_line(const TextFont& font, const std::string& utf8, int left, int top, int right, int bottom,
                        std::uint32_t rgb, bool centred) {
  if (draw_ == nullptr || !font || utf8.empty()) return;
  const Colour colour(display_, rgb);
  const int width = font.text_width(utf8);
  const int x = centred ? left + (right - left - width) / 2 : left;
  // Centres the line's height, then goes down by the ascent, since Xft draws from the baseline.
  // Box 0 to 30, line height 18, ascent 14: 0 + 6 + 14 = 20.
  const int baseline = top + (bottom - top - font.line_height()) / 2 + font.get()->ascent;
  XftDrawStringUtf8(draw_, colour.get(), font.get(), x, baseline, reinterpret_cast<const FcChar8*>(utf8.data()),
                    static_cast<int>(utf8.size()));
}

void Painter::text_lines(const TextFont& font, const std::vector<std::string>& lines, int left, int top, int bottom,
                         std::uint32_t rgb) {
  const int height = font.line_height();
  if (height <= 0) return;
  int y = top;
  for (const std::string& line : lines) {
    // A line that would cross the bottom is left out whole, with those after it.
    if (y + height > bottom) break;
    text_line(font, line, left, y, left, y + height, rgb);
    y += height;
  }
}

}  // namespace qor::updater::x11
