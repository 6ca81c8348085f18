/*
 * Builds PNG files through libpng from a PngFixture, and makes noise pixels and shortened files to
 * go with them. open_writer opens the file, creates the libpng structs and writes the header. Rows
 * follow, all at once or one by one, and guarded_end closes the stream. The guarded functions turn
 * libpng's longjmp into a false result, which their callers raise as std::runtime_error.
 */
#include "support/png_fixtures.h"

#include <png.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace qor::test {
namespace {

// Owns the file and both libpng structs, so a throw at any stage releases what exists so far. The
// info struct may still be null when the png struct is not.
struct Writer {
  std::FILE* file = nullptr;
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~Writer() {
    if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    if (file) std::fclose(file);
  }
};

// A setjmp target is valid only while its function runs, so each guarded function sets its own.
// Keep objects with destructors out of them: a longjmp would skip the destructors.
bool guarded_header(png_structp png, png_infop info, const PngFixture& f, std::FILE* file) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, f.width, f.height, f.bit_depth, static_cast<int>(f.color),
               f.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, f.compression_level);
  if (f.filter_none) png_set_filter(png, 0, PNG_FILTER_NONE);
  if (!f.palette.empty()) {
    png_color pal[256];
    for (std::size_t i = 0; i < f.palette.size() && i < 256; ++i) {
      pal[i].red = f.palette[i][0];
      pal[i].green = f.palette[i][1];
      pal[i].blue = f.palette[i][2];
    }
    png_set_PLTE(png, info, pal, static_cast<int>(f.palette.size()));
  }
  if (!f.palette_alpha.empty()) {
    png_set_tRNS(png, info, const_cast<png_bytep>(f.palette_alpha.data()), static_cast<int>(f.palette_alpha.size()),
                 nullptr);
  }
  // A gray image has one transparent level, not an alpha list, so it goes in the colour argument
  // with a count of 0.
  if (f.trns_gray) {
    png_color_16 c{};
    c.gray = *f.trns_gray;
    png_set_tRNS(png, info, nullptr, 0, &c);
  }
  if (f.phys) png_set_pHYs(png, info, f.phys->x, f.phys->y, f.phys->unit);
  png_write_info(png, info);
  return true;
}

// png_write_image runs the Adam7 passes itself, which is why it needs all rows at hand.
bool guarded_image(png_structp png, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_image(png, rows);
  return true;
}

bool guarded_row(png_structp png, png_bytep row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_row(png, row);
  return true;
}

bool guarded_end(png_structp png, png_infop info) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_write_end(png, info);
  return true;
}

void open_writer(Writer& w, const std::string& path, const PngFixture& f) {
  w.file = std::fopen(path.c_str(), "wb");
  if (!w.file) throw std::runtime_error("fixture: cannot create " + path);
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  w.info = w.png ? png_create_info_struct(w.png) : nullptr;
  if (!w.info) throw std::runtime_error("fixture: libpng writer");
  if (!guarded_header(w.png, w.info, f, w.file)) throw std::runtime_error("fixture: header");
}

}  // namespace

// Rounds the row up to whole bytes: 10 palette pixels at 2 bits are 20 bits, and (20 + 7) / 8
// gives 3 bytes.
std::size_t png_fixture_row_bytes(const PngFixture& f) {
  int samples = 1;
  switch (f.color) {
    case PngColor::gray: samples = 1; break;
    case PngColor::rgb: samples = 3; break;
    case PngColor::palette: samples = 1; break;
    case PngColor::gray_alpha: samples = 2; break;
    case PngColor::rgba: samples = 4; break;
  }
  return (static_cast<std::size_t>(f.width) * samples * f.bit_depth + 7) / 8;
}

void write_png_fixture(const std::string& path, const PngFixture& f) {
  const std::size_t stride = png_fixture_row_bytes(f);
  // Checked before the file is opened, so a wrong size leaves nothing on disk and the row pointers
  // below stay inside f.data.
  if (f.data.size() != stride * f.height) throw std::runtime_error("fixture: data size");
  Writer w;
  open_writer(w, path, f);
  std::vector<png_bytep> rows(f.height);
  for (std::size_t y = 0; y < rows.size(); ++y) rows[y] = const_cast<png_bytep>(f.data.data() + y * stride);
  if (!guarded_image(w.png, rows.data()) || !guarded_end(w.png, w.info)) throw std::runtime_error("fixture: image");
}

void write_png_fixture_streamed(const std::string& path, const PngFixture& f,
                                const std::function<void(std::uint32_t, std::uint8_t*)>& row) {
  if (f.interlaced) throw std::runtime_error("fixture: streamed writes are not interlaced");
  Writer w;
  open_writer(w, path, f);
  std::vector<std::uint8_t> buf(png_fixture_row_bytes(f));
  for (std::uint32_t y = 0; y < f.height; ++y) {
    // The one buffer is reused, so bytes the callback leaves alone keep the previous row's values.
    // It is called outside guarded_row, so no longjmp crosses it.
    row(y, buf.data());
    if (!guarded_row(w.png, buf.data())) throw std::runtime_error("fixture: row");
  }
  if (!guarded_end(w.png, w.info)) throw std::runtime_error("fixture: end");
}

std::vector<std::uint8_t> noise_rgba(std::uint32_t width, std::uint32_t height, std::uint32_t seed) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * height * 4);
  // The + 1 keeps seed 0 from giving a zero state, which the xorshift steps could never leave.
  std::uint32_t s = seed * 2654435761u + 1;
  for (auto& b : out) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    b = static_cast<std::uint8_t>(s >> 11);
  }
  return out;
}

void truncate_file(const std::string& path, std::uint64_t size) { std::filesystem::resize_file(path, size); }

}  // namespace qor::test
