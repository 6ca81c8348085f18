/*
 * Builds small BMP files from fixtures, writes them to a temporary directory and checks what the
 * probe, the whole decode and the scaled decode make of them. The builders turn palette indices,
 * raw pixel values or an RLE stream into a BmpFixture, and set size, depth and header before
 * asking for row data, because the row packer reads them from the fixture. Valid files must match
 * their expected RGBA bytes exactly, while damaged ones must throw a given message.
 */
#include "imaging/wic/internal/wic_decode.h"

#include "support/bmp_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace qor {
namespace {

using test::BmpFixture;
using Pixels = std::vector<std::uint8_t>;

std::string write_bmp(const BmpFixture& f, const char* name = "a.bmp") {
  const std::string path = (test::make_temp_dir("bmp") / name).string();
  test::write_bmp_fixture(path, f);
  return path;
}

// Takes the file as raw bytes, so it can hold contents no fixture would produce. The unnamed
// stream closes at the end of its statement, so the file is complete before the path is returned.
std::string write_bytes(const std::vector<std::uint8_t>& bytes, const char* name = "a.bmp") {
  const std::string path = (test::make_temp_dir("bmp") / name).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Palette entry i: a colour that differs in every channel from its neighbours.
std::array<std::uint8_t, 3> colour(unsigned i) {
  // The first two channels wrap past 255 (entry 26 has red 260 - 256 = 4), but 255 - i differs for
  // all 256 entries, so a wrong index shows up as a wrong colour.
  return {static_cast<std::uint8_t>(i * 10), static_cast<std::uint8_t>(i * 20 + 1), static_cast<std::uint8_t>(255 - i)};
}

std::vector<std::array<std::uint8_t, 3>> palette(unsigned n) {
  std::vector<std::array<std::uint8_t, 3>> p;
  for (unsigned i = 0; i < n; ++i) p.push_back(colour(i));
  return p;
}

// RGBA of an image given as palette indices, rows top to bottom.
Pixels from_indices(const std::vector<std::vector<unsigned>>& rows) {
  Pixels out;
  for (const auto& row : rows)
    for (unsigned i : row) {
      const auto c = colour(i);
      out.insert(out.end(), {c[0], c[1], c[2], 255});
    }
  return out;
}

// The width comes from the first row alone, so rows must be non-empty and equally long. Row 0 is
// the top of the picture, as in from_indices.
BmpFixture indexed(std::uint16_t bpp, const std::vector<std::vector<unsigned>>& rows, std::uint32_t header = 40) {
  BmpFixture f;
  f.header_size = header;
  f.bpp = bpp;
  f.width = static_cast<std::int32_t>(rows[0].size());
  f.height = static_cast<std::int32_t>(rows.size());
  // A full palette for the depth: 2, 16 or 256 entries for 1, 4 or 8 bits.
  f.palette = palette(1u << bpp);
  f.data = test::bmp_rows(f, [&](std::uint32_t x, std::uint32_t y) { return rows[y][x]; });
  return f;
}

// Each element of row is a pixel value as stored, before masks are applied. A single row keeps the
// row order out of these cases.
BmpFixture words(std::uint16_t bpp, std::uint32_t compression, std::array<std::uint32_t, 4> masks,
                 const std::vector<std::uint32_t>& row, std::uint32_t header = 40) {
  BmpFixture f;
  f.header_size = header;
  f.bpp = bpp;
  f.compression = compression;
  f.masks = masks;
  f.width = static_cast<std::int32_t>(row.size());
  f.height = 1;
  f.data = test::bmp_rows(f, [&](std::uint32_t x, std::uint32_t) { return row[x]; });
  return f;
}

BmpFixture rle(std::uint32_t compression, std::int32_t w, std::int32_t h, std::vector<std::uint8_t> stream) {
  BmpFixture f;
  f.compression = compression;
  // Compression 1 is RLE8 and 2 is RLE4, which fixes the depth. The stream is stored as given
  // instead of going through bmp_rows, so a case can also hold a broken one.
  f.bpp = compression == 1 ? 8 : 4;
  f.width = w;
  f.height = h;
  f.palette = palette(1u << f.bpp);
  f.data = std::move(stream);
  return f;
}

TEST(BmpDecode, EveryStoredFormatDecodesToItsExactPixels) {
  struct Case {
    const char* name;
    BmpFixture file;
    Pixels rgba;
    bool alpha;
  };
  const std::vector<std::vector<unsigned>> six = {{0, 1, 2}, {2, 1, 0}};
  // Nine columns need two bytes at 1 bit per pixel, so the last pixel of each row sits in the
  // second byte.
  const std::vector<std::vector<unsigned>> bits = {{1, 0, 1, 1, 0, 0, 1, 0, 1}, {0, 1, 0, 0, 1, 1, 0, 1, 0}};
  const std::vector<std::vector<unsigned>> nibbles = {{15, 0, 7}, {3, 12, 9}};
  // Narrow channels are stretched to 0..255 with rounding. 0x8410 as 5-6-5 holds 16, 32, 16,
  // giving 16 * 255 / 31 = 132 and 32 * 255 / 63 = 130. In 4-4-4-4, 0x1F84 holds alpha 1 and
  // colours F, 8, 4, giving 0x11 and 0xFF, 0x88, 0x44. Pixels an RLE stream skips become palette
  // entry 0, which is the opaque colour 0, 1, 255.
  const std::vector<Case> cases = {
      {"8-bit palette", indexed(8, six), from_indices(six), false},
      {"1-bit palette across a byte", indexed(1, bits), from_indices(bits), false},
      {"4-bit palette", indexed(4, nibbles), from_indices(nibbles), false},
      {"8-bit palette, core header", indexed(8, six, 12), from_indices(six), false},
      {"16-bit 5-6-5 bit fields", words(16, 3, {0xF800, 0x07E0, 0x001F, 0}, {0xF800, 0x07E0, 0x001F, 0x8410}),
       {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 132, 130, 132, 255}, false},
      {"16-bit 5-5-5, top bit ignored", words(16, 0, {}, {0x7C00, 0x4210, 0x8000}),
       {255, 0, 0, 255, 132, 132, 132, 255, 0, 0, 0, 255}, false},
      {"24-bit", words(24, 0, {}, {0x102030, 0xFFFFFF}), {0x10, 0x20, 0x30, 255, 255, 255, 255, 255}, false},
      {"24-bit, core header", words(24, 0, {}, {0x102030}, 12), {0x10, 0x20, 0x30, 255}, false},
      {"32-bit BI_RGB: the fourth byte is padding", words(32, 0, {}, {0x00112233, 0x80445566}),
       {0x11, 0x22, 0x33, 255, 0x44, 0x55, 0x66, 255}, false},
      {"32-bit bit fields without alpha mask", words(32, 3, {0xFF0000, 0xFF00, 0xFF, 0}, {0x80112233}),
       {0x11, 0x22, 0x33, 255}, false},
      {"V5 with an alpha mask", words(32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {0x80112233, 0x00445566}, 124),
       {0x11, 0x22, 0x33, 0x80, 0x44, 0x55, 0x66, 0}, true},
      {"alpha bit fields after an info header", words(32, 6, {0xFF, 0xFF00, 0xFF0000, 0xFF000000}, {0x40112233}),
       {0x33, 0x22, 0x11, 0x40}, true},
      {"a colour without mask bits reads 0", words(32, 3, {0xFF0000, 0xFF00, 0, 0}, {0x00112233}),
       {0x11, 0x22, 0, 255}, false},
      {"16-bit 4-4-4-4 in a V4 header", words(16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000}, {0x1F84}, 108),
       {0xFF, 0x88, 0x44, 0x11}, true},
      // Stored rows bottom first: 5 5 | 1 2 3 (absolute, padded) | 7 7 7 7, end of bitmap.
      {"RLE8 with end-of-line and end-of-bitmap",
       rle(1, 4, 3, {2, 5, 0, 0, 0, 3, 1, 2, 3, 0, 0, 0, 4, 7, 0, 1}),
       from_indices({{7, 7, 7, 7}, {1, 2, 3, 0}, {5, 5, 0, 0}}), false},
      // 1 2 1 2, delta (+1, +1) to x 5 of the next row, 3, end of line, absolute 4 5 6.
      {"RLE4 with a delta escape",
       rle(2, 6, 3, {4, 0x12, 0, 2, 1, 1, 1, 0x30, 0, 0, 0, 3, 0x45, 0x60, 0, 1}),
       from_indices({{4, 5, 6, 0, 0, 0}, {0, 0, 0, 0, 0, 3}, {1, 2, 1, 2, 0, 0}}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_bmp(c.file);
    // The probe has to report the same alpha flag as the decode.
    const ImageProbeInfo info = probe_wic_info(path);
    EXPECT_EQ(info.has_alpha, c.alpha);
    const DecodedRgbaImage img = decode_wic_rgba(path);
    EXPECT_EQ(img.width, static_cast<std::uint32_t>(c.file.width));
    EXPECT_EQ(img.height, static_cast<std::uint32_t>(std::abs(c.file.height)));
    EXPECT_EQ(img.has_alpha, c.alpha);
    EXPECT_EQ(img.pixels, c.rgba);
  }
}

TEST(BmpDecode, BottomUpAndTopDownRowsGiveTheSamePicture) {
  BmpFixture up;
  up.width = 5;
  up.height = 4;
  // Red is at most 160, green 180 and blue 7, so no channel spills into the next and every pixel
  // has its own value.
  auto value = [](std::uint32_t x, std::uint32_t y) { return (x * 40u) << 16 | (y * 60u) << 8 | (x + y); };
  up.data = test::bmp_rows(up, value);
  BmpFixture down = up;
  down.height = -4;
  down.data = test::bmp_rows(down, value);
  // If both files stored the same bytes, equal pictures would prove nothing about row order.
  ASSERT_NE(up.data, down.data);
  const DecodedRgbaImage a = decode_wic_rgba(write_bmp(up));
  const DecodedRgbaImage b = decode_wic_rgba(write_bmp(down));
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_EQ(b.height, 4u);
  // Top row, second pixel: x 1, y 0.
  EXPECT_EQ(Pixels(a.pixels.begin() + 4, a.pixels.begin() + 8), (Pixels{40, 0, 1, 255}));
}

TEST(BmpDecode, DamagedFilesAreRefusedWithoutReadingPastTheirEnd) {
  BmpFixture good;
  good.data = test::bmp_rows(good, [](std::uint32_t x, std::uint32_t y) { return x * 7 + y; });
  // drop must not exceed the size, or the unsigned subtraction wraps.
  auto cut = [](std::vector<std::uint8_t> b, std::size_t drop) {
    b.resize(b.size() - drop);
    return b;
  };
  // Changes a copy of good, so the cases stay independent. Row data is not rebuilt, so a new size
  // or depth contradicts the stored pixels.
  auto edit = [&](auto&& change) {
    BmpFixture f = good;
    change(f);
    return test::bmp_fixture_bytes(f);
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool probe_ok;  // the headers are fine, the pixels are not
    std::string message;  // "%" stands for the path
  };
  // Files with sound headers fail in the pixel copy or at the size limits, the rest at opening.
  // The stream 2 5 0 0 4 stops after a count with no value, and 0 4 1 2 announces four literal
  // pixels but holds two. The case with short headers keeps 20 bytes: the 14-byte file header and
  // 6 more.
  const std::vector<Case> cases = {
      {"cut inside the pixel array", cut(test::bmp_fixture_bytes(good), 5), true, "WIC CopyPixels failed"},
      {"RLE stream ending before end of bitmap", test::bmp_fixture_bytes(rle(1, 4, 3, {2, 5, 0, 0, 4})), true,
       "WIC CopyPixels failed"},
      {"RLE absolute run past the data", test::bmp_fixture_bytes(rle(1, 4, 1, {0, 4, 1, 2})), true,
       "WIC CopyPixels failed"},
      {"unknown header size", edit([](BmpFixture& f) { f.header_size = 64; }), false, "WIC cannot open: %"},
      {"embedded JPEG", edit([](BmpFixture& f) { f.compression = 4; }), false, "WIC cannot open: %"},
      {"embedded PNG", edit([](BmpFixture& f) { f.compression = 5; }), false, "WIC cannot open: %"},
      {"RLE8 on 24 bits", edit([](BmpFixture& f) { f.compression = 1; }), false, "WIC cannot open: %"},
      {"top-down RLE", test::bmp_fixture_bytes(rle(1, 4, -3, {0, 1})), false, "WIC cannot open: %"},
      {"palette outside the file",
       edit([](BmpFixture& f) {
         // Eight bits address 256 entries but two are given, and clearing the data removes bytes
         // that could pass for the others.
         f.bpp = 8;
         f.palette = palette(2);
         f.data_offset = 0;
         f.data.clear();
       }),
       false, "WIC cannot open: %"},
      {"pixel offset outside the file", edit([](BmpFixture& f) { f.data_offset = 100000; }), false,
       "WIC cannot open: %"},
      {"pixel offset inside the headers", edit([](BmpFixture& f) { f.data_offset = 20; }), false,
       "WIC cannot open: %"},
      {"the largest claimed size",
       edit([](BmpFixture& f) {
         // At 4 bytes a pixel, one such row needs about 8.6 GB, more than a 32-bit row size can
         // express.
         f.width = INT32_MAX;
         f.height = INT32_MAX;
         f.bpp = 32;
       }),
       true, "WIC full decode: image row is too wide"},
      {"negative width", edit([](BmpFixture& f) { f.width = -4; }), false, "WIC cannot open: %"},
      {"zero width", edit([](BmpFixture& f) { f.width = 0; }), false, "Empty image: %"},
      {"headers cut short", cut(test::bmp_fixture_bytes(good), test::bmp_fixture_bytes(good).size() - 20), false,
       "WIC cannot open: %"},
      {"a huge claimed size", edit([](BmpFixture& f) {
         // The cap counts pixels, not stored bytes: 1-bit rows for this size would take only about
         // 75 MB. The message shows that the limit is checked before the missing pixel data is
         // noticed.
         f.width = 30000;
         f.height = 20000;
         f.bpp = 1;
         f.palette = palette(2);
       }),
       true, "WIC full decode: image exceeds pixel cap (600000000 > 512000000)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_bytes(c.bytes);
    std::string expected = c.message;
    if (const auto at = expected.find('%'); at != std::string::npos) expected.replace(at, 1, path);
    if (c.probe_ok) {
      EXPECT_NO_THROW(probe_wic_info(path));
    }
    try {
      decode_wic_rgba(path);
      // Reached when the decode returns normally. It stands inside the try block because the catch
      // below accepts only the decoder's exception.
      ADD_FAILURE() << "decoded";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(e.what(), expected);
    }
  }
}

TEST(BmpDecode, ResolutionFromPixelsPerMetreSurvivesScaling) {
  BmpFixture f;
  f.width = 40;
  f.height = 20;
  // 23622 pixels per metre * 0.0254 = 599.9988 dpi, and 11811 gives 299.9994, so the two axes
  // cannot be swapped unnoticed.
  f.ppm_x = 23622;
  f.ppm_y = 11811;
  f.data = test::bmp_rows(f, [](std::uint32_t, std::uint32_t) { return 0x808080u; });
  const std::string path = write_bmp(f);
  const ImageProbeInfo info = probe_wic_info(path);
  EXPECT_FLOAT_EQ(info.dpi_x, 599.9988f);
  EXPECT_FLOAT_EQ(info.dpi_y, 299.9994f);
  ImageProbeInfo unscaled;
  // The target 10 applies to the shorter side, so 40 x 20 becomes 20 x 10. The dpi stays that of
  // the file, and unscaled receives the size before scaling.
  const DecodedRgbaImage small = decode_wic_rgba_scaled(path, 10, &unscaled, 0);
  EXPECT_EQ(small.width, 20u);
  EXPECT_FLOAT_EQ(small.dpi, 599.9988f);
  EXPECT_EQ(unscaled.width, 40u);

  // Zero means the file states no resolution, and 96 dpi takes its place.
  f.ppm_x = 0;
  f.ppm_y = 0;
  const ImageProbeInfo none = probe_wic_info(write_bmp(f));
  EXPECT_EQ(none.dpi_x, 96.0f);
  EXPECT_EQ(none.dpi_y, 96.0f);
}

}  // namespace
}  // namespace qor
