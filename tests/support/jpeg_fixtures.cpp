/*
 * Encodes and decodes JPEG pictures through libjpeg, and patches or builds the bytes around them.
 * Both directions share one pattern: an outer function owns the C++ objects and the libjpeg
 * struct, installs on_error, and calls a guarded function that holds the setjmp. A libjpeg error
 * jumps back there and becomes false, the outer function destroys the struct, and the public
 * functions turn false into std::runtime_error. The EXIF builder and the size patcher work on
 * plain byte vectors.
 */
#include "support/jpeg_fixtures.h"

#include <cstdio>
#include <jpeglib.h>

#include <csetjmp>
#include <stdexcept>

namespace qor::test {
namespace {

// pub has to stay the first member: libjpeg keeps a pointer to it, and on_error casts that pointer
// back to Errors to reach jump.
struct Errors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so control leaves through the jump set by the
// guarded function.
void on_error(j_common_ptr c) { std::longjmp(reinterpret_cast<Errors*>(c->err)->jump, 1); }

using RowFn = void (*)(void* ctx, std::uint32_t y, std::uint8_t* row);

// No C++ objects live in this frame, so the error jump skips no destructor.
bool guarded_write(jpeg_compress_struct* c, Errors* e, std::FILE* file, const JpegFixture* f, RowFn fill, void* ctx,
                   std::uint8_t* row) {
  if (setjmp(e->jump)) return false;
  jpeg_create_compress(c);
  jpeg_stdio_dest(c, file);
  c->image_width = f->width;
  c->image_height = f->height;
  c->input_components = f->components;
  // jpeg_set_defaults picks the stored colour space from this value, so it has to be set first.
  c->in_color_space = f->components == 1 ? JCS_GRAYSCALE : f->components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(c);
  jpeg_set_quality(c, f->quality, TRUE);
  if (f->progressive) jpeg_simple_progression(c);
  // jpeg_set_defaults turns the JFIF header on for gray and YCbCr, so the choice is made after it
  // and before jpeg_start_compress writes the header.
  c->write_JFIF_header = f->jfif.has_value() ? TRUE : FALSE;
  if (f->jfif) {
    c->density_unit = static_cast<UINT8>(f->jfif->unit);
    c->X_density = f->jfif->x;
    c->Y_density = f->jfif->y;
  }
  jpeg_start_compress(c, TRUE);
  // libjpeg accepts extra markers only after jpeg_start_compress and before the first scanline.
  if (!f->exif.empty()) {
    static const char kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    jpeg_write_m_header(c, JPEG_APP0 + 1, static_cast<unsigned>(6 + f->exif.size()));
    for (char ch : kExif) jpeg_write_m_byte(c, ch);
    for (std::uint8_t b : f->exif) jpeg_write_m_byte(c, b);
  }
  while (c->next_scanline < c->image_height) {
    fill(ctx, c->next_scanline, row);
    JSAMPROW rows[1] = {row};
    jpeg_write_scanlines(c, rows, 1);
  }
  jpeg_finish_compress(c);
  return true;
}

struct Ctx {
  const JpegFixture* f;
  const std::function<void(std::uint32_t, std::uint8_t*)>* row;
};

// Takes row y from the callback when there is one, else copies it from pixels, where a row of
// width 8 with 3 components starts at y * 24.
void fill_row(void* p, std::uint32_t y, std::uint8_t* out) {
  auto* ctx = static_cast<Ctx*>(p);
  const std::size_t n = std::size_t{ctx->f->width} * ctx->f->components;
  if (*ctx->row) {
    (*ctx->row)(y, out);
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] = ctx->f->pixels[y * n + i];
  }
}

// Stores x at v[at] and v[at + 1], which must exist: 0x0128 becomes 01 28 big-endian and 28 01
// little-endian.
void put16(std::vector<std::uint8_t>& v, std::size_t at, std::uint16_t x, bool be) {
  v[at + (be ? 0 : 1)] = static_cast<std::uint8_t>(x >> 8);
  v[at + (be ? 1 : 0)] = static_cast<std::uint8_t>(x);
}

void put32(std::vector<std::uint8_t>& v, std::size_t at, std::uint32_t x, bool be) {
  put16(v, at + (be ? 0 : 2), static_cast<std::uint16_t>(x >> 16), be);
  put16(v, at + (be ? 2 : 0), static_cast<std::uint16_t>(x), be);
}

}  // namespace

namespace {

// Writes f into an open file; false when libjpeg refused it.
bool write_jpeg_to(std::FILE* file, const JpegFixture& f,
                   const std::function<void(std::uint32_t y, std::uint8_t* row)>& row) {
  if (!row && f.pixels.size() != std::size_t{f.width} * f.height * f.components)
    throw std::runtime_error("jpeg fixture: pixel buffer size mismatch");
  // Zeroed so that jpeg_destroy_compress finds no memory manager to free if creation itself fails.
  jpeg_compress_struct c{};
  Errors e{};
  c.err = jpeg_std_error(&e.pub);
  e.pub.error_exit = on_error;
  std::vector<std::uint8_t> buffer(std::size_t{f.width} * f.components);
  Ctx ctx{&f, &row};
  const bool ok = guarded_write(&c, &e, file, &f, fill_row, &ctx, buffer.data());
  jpeg_destroy_compress(&c);
  return ok;
}

std::uint8_t* size_rgba(LibjpegRgba* out, std::uint32_t w, std::uint32_t h) {
  out->width = w;
  out->height = h;
  out->pixels.assign(std::size_t{w} * h * 4, 0);
  return out->pixels.data();
}

// Reads the whole image into `out`, sized once the header is known. No C++
// object lives in this frame, so the error jump skips no destructor.
bool guarded_read_all(jpeg_decompress_struct* d, Errors* e, std::FILE* file, LibjpegRgba* out) {
  if (setjmp(e->jump)) return false;
  jpeg_create_decompress(d);
  jpeg_stdio_src(d, file);
  jpeg_read_header(d, TRUE);
  d->out_color_space = JCS_EXT_RGBA;
  // output_width and output_height are settled by this call, so the buffer is sized after it.
  jpeg_start_decompress(d);
  std::uint8_t* px = size_rgba(out, d->output_width, d->output_height);
  const std::size_t stride = std::size_t{d->output_width} * 4;
  while (d->output_scanline < d->output_height) {
    JSAMPROW rows[1] = {px + d->output_scanline * stride};
    jpeg_read_scanlines(d, rows, 1);
  }
  jpeg_finish_decompress(d);
  return true;
}

}  // namespace

LibjpegRgba libjpeg_rgba(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("jpeg fixture: cannot open " + path);
  jpeg_decompress_struct d{};
  Errors e{};
  d.err = jpeg_std_error(&e.pub);
  e.pub.error_exit = on_error;
  LibjpegRgba out;
  const bool ok = guarded_read_all(&d, &e, file, &out);
  jpeg_destroy_decompress(&d);
  std::fclose(file);
  // libjpeg patches over damaged or truncated data with a warning, so any warning counts as a
  // failed decode.
  if (!ok || e.pub.num_warnings != 0) throw std::runtime_error("jpeg fixture: cannot decode " + path);
  return out;
}

void write_jpeg_fixture(const std::string& path, const JpegFixture& f,
                        const std::function<void(std::uint32_t y, std::uint8_t* row)>& row) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("jpeg fixture: cannot create " + path);
  bool ok = false;
  try {
    ok = write_jpeg_to(file, f, row);
  } catch (...) {
    std::fclose(file);
    throw;
  }
  // fclose flushes the last buffered bytes, so a full disk may show up only here.
  const bool closed = std::fclose(file) == 0;
  if (!ok || !closed) throw std::runtime_error("jpeg fixture: cannot write " + path);
}

std::vector<std::uint8_t> jpeg_fixture_bytes(const JpegFixture& f) {
  std::FILE* file = std::tmpfile();
  if (file == nullptr) throw std::runtime_error("jpeg fixture: no temporary file");
  std::vector<std::uint8_t> bytes;
  bool ok = false;
  try {
    ok = write_jpeg_to(file, f, {}) && std::fflush(file) == 0 && std::fseek(file, 0, SEEK_SET) == 0;
    for (int ch; ok && (ch = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(ch));
  } catch (...) {
    std::fclose(file);
    throw;
  }
  std::fclose(file);
  if (!ok) throw std::runtime_error("jpeg fixture: cannot write to memory");
  return bytes;
}

std::vector<std::uint8_t> with_claimed_jpeg_size(std::vector<std::uint8_t> jpeg, std::uint16_t width,
                                                 std::uint16_t height) {
  // Walks the marker segments up to the frame header (baseline, extended or
  // progressive): FF Cn, length, precision, height, width.
  std::size_t at = 2;
  // at starts past the two-byte SOI marker, and at + 9 keeps the last patched byte, at + 8, inside
  // the vector.
  while (at + 9 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    if (marker >= 0xC0 && marker <= 0xC2) {
      jpeg[at + 5] = static_cast<std::uint8_t>(height >> 8);
      jpeg[at + 6] = static_cast<std::uint8_t>(height);
      jpeg[at + 7] = static_cast<std::uint8_t>(width >> 8);
      jpeg[at + 8] = static_cast<std::uint8_t>(width);
      return jpeg;
    }
    // The segment length counts its own two bytes but not the marker: length 16 moves at from 2 to
    // 20.
    at += 2 + (std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
  }
  throw std::runtime_error("jpeg fixture: no frame header");
}

std::vector<std::uint8_t> exif_resolution_block(std::uint32_t x_num, std::uint32_t x_den, std::uint32_t y_num,
                                                std::uint32_t y_den, std::uint16_t unit, bool be) {
  const std::uint16_t entries = unit != 0 ? 3 : 2;
  // The directory holds a two-byte count, 12 bytes per entry and a four-byte next-directory
  // offset; with three entries the values start at 8 + 2 + 36 + 4 = 50 and the block is 66 bytes
  // long.
  const std::size_t ifd = 8, values = ifd + 2 + entries * 12 + 4;
  std::vector<std::uint8_t> v(values + 16, 0);
  v[0] = v[1] = be ? 'M' : 'I';
  put16(v, 2, 42, be);
  put32(v, 4, ifd, be);
  put16(v, ifd, entries, be);
  auto entry = [&](int i, std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    const std::size_t at = ifd + 2 + static_cast<std::size_t>(i) * 12;
    put16(v, at, tag, be);
    put16(v, at + 2, type, be);
    put32(v, at + 4, 1, be);
    // A SHORT (type 3) fills the first two of the four value bytes in either byte order, so put32
    // would misplace it in a big-endian block.
    if (type == 3) put16(v, at + 8, static_cast<std::uint16_t>(value), be);
    else put32(v, at + 8, value, be);
  };
  // A RATIONAL is too large for the entry, so the entry holds the offset of its eight bytes.
  entry(0, 0x011A, 5, static_cast<std::uint32_t>(values));
  entry(1, 0x011B, 5, static_cast<std::uint32_t>(values + 8));
  if (unit != 0) entry(2, 0x0128, 3, unit);
  put32(v, values, x_num, be);
  put32(v, values + 4, x_den, be);
  put32(v, values + 8, y_num, be);
  put32(v, values + 12, y_den, be);
  return v;
}

}  // namespace qor::test
