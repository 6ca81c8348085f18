/*
 * Turns a shape into pixels one row at a time: a shape and a row number give x spans, and the
 * spans are painted as RGBA bytes. The in-memory picture and the PNG and TIFF writers all take
 * their rows from the same row function, so equal shape and size mean equal pixels in each. The
 * raster double draws from a row function handed to it and sends both kinds of read through one
 * gate, which notes the request size and applies the switched faults before a row is made.
 */
#include "support/contour_fixtures.h"

#include "support/png_fixtures.h"

#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace qor::test {
namespace {

constexpr double kPi = 3.141592653589793;

// The default alpha lets a solid shape push two numbers; only faint ink names a third.
struct Span {
  double from, to;  // pixel-centre x range inside the shape, [from, to)
  std::uint8_t alpha = 255;
};

// Spans of the star's row at height yc (pixel centres), by crossing the ten edges.
void star_spans(double cx, double cy, double outer, double inner, double yc, std::vector<Span>& spans) {
  double px[10], py[10];
  for (int i = 0; i < 10; ++i) {
    const double r = (i % 2 == 0) ? outer : inner;
    // Corner 0 points straight up, since y grows downward, and each step turns 36 degrees. Even
    // corners lie on the outer radius, odd ones on the inner.
    const double a = -kPi / 2 + i * kPi / 5;
    px[i] = cx + r * std::cos(a);
    py[i] = cy + r * std::sin(a);
  }
  std::vector<double> xs;
  for (int i = 0, j = 9; i < 10; j = i++) {
    // An edge counts when just one of its ends lies below yc. A level edge therefore never reaches
    // the division by py[j] - py[i], and a corner exactly on yc cannot make the number of
    // crossings odd.
    if ((py[i] > yc) != (py[j] > yc)) xs.push_back(px[i] + (yc - py[i]) * (px[j] - px[i]) / (py[j] - py[i]));
  }
  std::sort(xs.begin(), xs.end());
  // Sorted crossings alternate between entering and leaving the star, so each pair is one inside
  // stretch. A row through the two lower points has four crossings and gives two spans.
  for (std::size_t k = 0; k + 1 < xs.size(); k += 2) spans.push_back({xs[k], xs[k + 1]});
}

// Leaves `spans` empty for a row the shape does not touch. Spans are not clipped to the picture
// here; alpha_shape_row does that.
void shape_spans(AlphaShape shape, std::uint32_t w, std::uint32_t h, std::uint32_t y, std::vector<Span>& spans) {
  spans.clear();
  const double cx = w / 2.0, cy = h / 2.0, s = std::min(w, h);
  const double yc = y + 0.5;
  auto disc = [&](double x0, double y0, double r) {
    const double dy = yc - y0;
    // Rows at or beyond the radius add nothing, which also keeps the square root's argument
    // positive.
    if (std::fabs(dy) >= r) return;
    const double half = std::sqrt(r * r - dy * dy);
    spans.push_back({x0 - half, x0 + half});
  };
  switch (shape) {
    case AlphaShape::disc:
      disc(cx, cy, 0.45 * s);
      break;
    case AlphaShape::ring: {
      const double dy = yc - cy, ro = 0.45 * s, ri = 0.25 * s;
      if (std::fabs(dy) >= ro) break;
      const double outer = std::sqrt(ro * ro - dy * dy);
      // Rows above and below the hole get one span, rows through it two. At 100 x 100 the radii
      // are 45 and 25, so row 49 gives about [5, 25) and [75, 95).
      if (std::fabs(dy) >= ri) {
        spans.push_back({cx - outer, cx + outer});
      } else {
        const double inner = std::sqrt(ri * ri - dy * dy);
        spans.push_back({cx - outer, cx - inner});
        spans.push_back({cx + inner, cx + outer});
      }
      break;
    }
    case AlphaShape::star:
      star_spans(cx, cy, 0.48 * s, 0.19 * s, yc, spans);
      break;
    case AlphaShape::strokes:
      // Bars slanting right, a quarter of the width apart, 8% of the side thick.
      if (yc < 0.1 * h || yc > 0.9 * h) break;
      for (int k = 0; k < 3; ++k) {
        // The slant moves a bar right by 0.12 of the width over its height. At 100 x 100 the first
        // bar starts near x = 15 at the top and near 27 at the bottom, 8 wide.
        const double x0 = (0.15 + 0.25 * k) * w + 0.15 * (yc - 0.1 * h) * w / h;
        spans.push_back({x0, x0 + 0.08 * s});
      }
      break;
    case AlphaShape::corner_blobs:
      // At 80 x 80 the first square fills rows and columns 10 to 39 and the second 40 to 69, so
      // they touch only at the point (40, 40).
      if (y >= h / 8 && y < h / 2) spans.push_back({w / 8.0, w / 2.0});
      if (y >= h / 2 && y < h - h / 8) spans.push_back({w / 2.0, static_cast<double>(w - w / 8)});
      break;
    case AlphaShape::speck_apart:
      disc(0.3 * w, cy, 0.25 * s);
      // A half-open span one unit wide holds exactly one pixel centre, wherever it starts.
      if (y == h / 10) spans.push_back({w - w / 10.0, w - w / 10.0 + 1.0});
      break;
    case AlphaShape::pennant: {
      // At 600 x 450 row 0 is only 0.67 wide and holds no pixel centre, so it stays empty. Row 1
      // gets pixels 299 and 300, and the last row all 600.
      const double half = 0.5 * w * yc / h;
      spans.push_back({cx - half, cx + half});
      break;
    }
    case AlphaShape::faint_specks: {
      disc(cx, cy, 0.3 * s);
      // At 1200 x 1200 the speck is 4 pixels square from row 120, the line covers columns 300 to
      // 899 of row 1116, and the lone pixel is column 1140 of row 601.
      const std::uint32_t speck = std::max<std::uint32_t>(2, static_cast<std::uint32_t>(s / 300));
      if (y >= h / 10 && y < h / 10 + speck) spans.push_back({w / 10.0, w / 10.0 + speck, 4});
      if (y == h * 93 / 100) spans.push_back({0.25 * w, 0.75 * w, 2});
      if (y == h / 2 + 1) spans.push_back({w - w / 20.0, w - w / 20.0 + 1.0, 1});
      break;
    }
  }
}

}  // namespace

const char* alpha_shape_name(AlphaShape shape) {
  switch (shape) {
    case AlphaShape::disc: return "disc";
    case AlphaShape::ring: return "ring";
    case AlphaShape::star: return "star";
    case AlphaShape::strokes: return "strokes";
    case AlphaShape::corner_blobs: return "corner blobs";
    case AlphaShape::speck_apart: return "speck apart";
    case AlphaShape::pennant: return "pennant";
    case AlphaShape::faint_specks: return "faint specks";
  }
  return "?";
}

// `rgba` must have room for width * 4 bytes. The whole row is cleared first, so a reused buffer
// keeps nothing of the row before.
void alpha_shape_row(AlphaShape shape, std::uint32_t width, std::uint32_t height, std::uint32_t y, std::uint8_t* rgba) {
  std::fill(rgba, rgba + static_cast<std::size_t>(width) * 4, 0);
  std::vector<Span> spans;
  shape_spans(shape, width, height, y, spans);
  for (const Span& span : spans) {
    // Pixels whose centre lies inside the span.
    const double lo = std::max(0.0, std::ceil(span.from - 0.5));
    // Both ends round the same way, which keeps the span half-open: [2.5, 5.5) gives pixels 2, 3
    // and 4, and a span starting at 5.5 takes over at pixel 5.
    const double hi = std::min(static_cast<double>(width), std::ceil(span.to - 0.5));
    // A span wholly left of the picture makes `hi` negative, which must not be converted to an
    // unsigned type; taking the larger of the two turns it into an empty loop.
    for (auto x = static_cast<std::size_t>(lo); x < static_cast<std::size_t>(std::max(lo, hi)); ++x) {
      std::uint8_t* p = rgba + x * 4;
      p[0] = 200;
      // Green runs from 40 to 103 and repeats every 64 columns, so the ink is not one flat colour.
      p[1] = static_cast<std::uint8_t>(40 + (x & 63));
      p[2] = 30;
      p[3] = span.alpha;
    }
  }
}

std::vector<std::uint8_t> alpha_shape_rgba(AlphaShape shape, std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    // The offset is widened before multiplying, so it does not wrap at 32 bits for large pictures.
    alpha_shape_row(shape, width, height, y, out.data() + static_cast<std::size_t>(y) * width * 4);
  }
  return out;
}

void write_alpha_shape_png(const std::string& path, AlphaShape shape, std::uint32_t width, std::uint32_t height,
                           bool interlaced) {
  PngFixture f;
  f.width = width;
  f.height = height;
  f.color = PngColor::rgba;
  f.compression_level = 1;
  // Interlaced passes each draw on rows from all over the picture, so this way needs the full
  // buffer; the streamed way below asks for one row at a time.
  if (interlaced) {
    f.interlaced = true;
    f.data = alpha_shape_rgba(shape, width, height);
    write_png_fixture(path, f);
    return;
  }
  write_png_fixture_streamed(path, f, [&](std::uint32_t y, std::uint8_t* row) {
    alpha_shape_row(shape, width, height, y, row);
  });
}

std::string write_pennant_png(const std::string& dir) {
  PngFixture f;
  f.width = 600;
  f.height = 450;
  f.color = PngColor::rgba;
  f.data = alpha_shape_rgba(AlphaShape::pennant, f.width, f.height);
  // The density is a whole number per metre: 5906 * 0.0254 is 150.01 dpi, so a width worked out
  // from it is a hair under 4 inches.
  f.phys = PngPhys{5906, 5906, 1};  // 150 dpi in pixels per metre
  const std::string path = dir + "/pennant.png";
  write_png_fixture(path, f);
  return path;
}

void write_alpha_shape_tiff(const std::string& path, AlphaShape shape, std::uint32_t width, std::uint32_t height) {
  // The deleter closes the file on every way out, the throw in the row loop included.
  std::unique_ptr<TIFF, void (*)(TIFF*)> t(TIFFOpen(path.c_str(), "w"), [](TIFF* p) {
    if (p) TIFFClose(p);
  });
  if (!t) throw std::runtime_error("fixture: cannot create " + path);
  const std::uint16_t extra[] = {EXTRASAMPLE_ASSOCALPHA};
  TIFFSetField(t.get(), TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(t.get(), TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, 4);
  TIFFSetField(t.get(), TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t.get(), TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  // Comes after the samples per pixel, because libtiff checks the number of extra samples against
  // that count.
  TIFFSetField(t.get(), TIFFTAG_EXTRASAMPLES, 1, extra);
  TIFFSetField(t.get(), TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 4);
  for (std::uint32_t y = 0; y < height; ++y) {
    alpha_shape_row(shape, width, height, y, row.data());
    if (TIFFWriteScanline(t.get(), row.data(), y, 0) < 0) throw std::runtime_error("fixture: TIFF row");
  }
}

RasterSourceMeta RasterSourceDouble::rgba_meta(std::uint32_t width, std::uint32_t height) {
  RasterSourceMeta m;
  m.source_path = "double.png";
  m.kind = ImageSourceKind::decoded_raster;
  m.width = width;
  m.height = height;
  m.channel_count = 4;
  m.is_rgb = true;
  m.has_alpha = true;
  // The indexes follow the byte order alpha_shape_row writes, with alpha as byte 3.
  m.channels = {{ImageChannelRole::none, "Red", 0},
                {ImageChannelRole::none, "Green", 1},
                {ImageChannelRole::none, "Blue", 2},
                {ImageChannelRole::alpha, "Alpha", 3}};
  return m;
}

// Gate for both reads. The size is noted first, so refused and throwing reads count too, and
// throwing wins when both faults are on.
bool RasterSourceDouble::answer(std::uint64_t bytes, std::string* error) {
  largest_request = std::max(largest_request, bytes);
  if (throw_on_read) throw std::runtime_error("damaged file: bad row data");
  if (refuse) {
    if (error) *error = refuse_text;
    return false;
  }
  return true;
}

bool RasterSourceDouble::read_rows(std::uint32_t first_row, std::uint32_t row_count, std::vector<std::uint8_t>& out,
                                   std::string* error) {
  ++row_calls;
  const std::size_t row_bytes = static_cast<std::size_t>(meta_.width) * meta_.channel_count;
  if (!answer(row_bytes * row_count, error)) return false;
  // Added in 64 bits: first row 4294967295 plus one row would wrap to 0 and pass.
  if (first_row + static_cast<std::uint64_t>(row_count) > meta_.height) {
    if (error) *error = "double: rows out of range";
    return false;
  }
  out.resize(row_bytes * row_count);
  for (std::uint32_t i = 0; i < row_count; ++i) rows_(first_row + i, out.data() + i * row_bytes);
  // The shortfall comes off the end while the read still reports success: 120 bytes with short_by
  // 1 become 119. Capping it at the size stops the subtraction from wrapping.
  out.resize(out.size() - std::min(out.size(), short_by));
  return true;
}

// The row function makes full-width rows only, so each goes into row_ and the wanted columns are
// copied out: x = 2 and width 3 with four channels take 12 bytes from byte 8. As row_ is shared
// between calls, two threads must not read regions from one double at once.
bool RasterSourceDouble::read_region(const RasterRegion& r, std::vector<std::uint8_t>& out, std::string* error) {
  ++region_calls;
  const std::size_t cc = meta_.channel_count;
  if (!answer(static_cast<std::uint64_t>(r.width) * r.height * cc, error)) return false;
  if (r.x + static_cast<std::uint64_t>(r.width) > meta_.width || r.y + static_cast<std::uint64_t>(r.height) > meta_.height) {
    if (error) *error = "double: region out of range";
    return false;
  }
  row_.resize(static_cast<std::size_t>(meta_.width) * cc);
  out.resize(static_cast<std::size_t>(r.width) * r.height * cc);
  for (std::uint32_t i = 0; i < r.height; ++i) {
    rows_(r.y + i, row_.data());
    std::copy_n(row_.data() + static_cast<std::size_t>(r.x) * cc, static_cast<std::size_t>(r.width) * cc,
                out.data() + static_cast<std::size_t>(i) * r.width * cc);
  }
  out.resize(out.size() - std::min(out.size(), short_by));
  return true;
}

}  // namespace qor::test
