/*
 * Writes TIFF files described by a TiffFixture through libtiff, and builds Photoshop resource and
 * layer blocks byte by byte. The TIFF writer sets the tags first and then stores the pixels as
 * tiles, separate planes or interleaved scanlines, all cut from one interleaved buffer. The
 * Photoshop builders only return byte vectors, which a fixture can carry as raw tag data. In the
 * layer block, one flag chooses the byte order of numbers and keys alike.
 */
#include "support/tiff_fixtures.h"
#include "support/byte_fields.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace qor::test {
namespace {

// TIFFClose also writes out pending data and the directory, so the file is complete only once the
// owning pointer is gone.
struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};

// Appends the low n bytes of v, n being at most 8. With little set, 0x0102 in two bytes becomes 02
// 01.
void put(std::vector<std::uint8_t>& out, std::uint64_t v, int n, bool little) {
  if (!little) return put_be(out, v, n);
  for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Little-endian data stores a four-character key like a 32-bit number, so its letters are
// reversed: "8BIM" becomes "MIB8".
void put_code(std::vector<std::uint8_t>& out, const std::string& code, bool little) {
  if (little)
    out.insert(out.end(), code.rbegin(), code.rend());
  else
    out.insert(out.end(), code.begin(), code.end());
}

}  // namespace

// Gives one byte per sample whatever the bit depth, and the same bytes on each call, so a test can
// recompute what was written. Sample 0 is 5; sample 8 is 296 + 11 + 5 = 312, which wraps to 56.
std::vector<std::uint8_t> tiff_fixture_pattern(const TiffFixture& f) {
  const std::size_t n = std::size_t(f.width) * f.height * f.samples_per_pixel;
  std::vector<std::uint8_t> px(n);
  for (std::size_t i = 0; i < n; ++i) px[i] = static_cast<std::uint8_t>((i * 37 + (i / 7) * 11 + 5) & 0xFF);
  return px;
}

void write_tiff_fixture(const std::string& path, const TiffFixture& f) {
  // Mode "w8" makes a BigTIFF with 64-bit offsets, "w" a classic TIFF.
  std::unique_ptr<TIFF, TiffCloser> tif(TIFFOpen(path.c_str(), f.bigtiff ? "w8" : "w"));
  if (!tif) throw std::runtime_error("fixture: cannot create TIFF " + path);
  TIFF* t = tif.get();
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, f.width);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, f.height);
  // Has to come before the extra samples, whose count libtiff checks against this value.
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, f.samples_per_pixel);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, f.bits_per_sample);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, f.photometric);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, f.planar);
  TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, f.sample_format);
  TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression);
  if (!f.extra_samples.empty())
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, static_cast<std::uint16_t>(f.extra_samples.size()), f.extra_samples.data());
  if (!f.ink_names.empty()) {
    std::string joined;
    // Each name keeps its own terminator, so "Cyan" and "White" join to 11 bytes. The length is
    // passed along because the text contains zero bytes.
    for (const auto& n : f.ink_names) {
      joined += n;
      joined.push_back('\0');
    }
    TIFFSetField(t, TIFFTAG_INKNAMES, static_cast<int>(joined.size()), joined.c_str());
  }
  if (f.x_resolution) TIFFSetField(t, TIFFTAG_XRESOLUTION, *f.x_resolution);
  if (f.y_resolution) TIFFSetField(t, TIFFTAG_YRESOLUTION, *f.y_resolution);
  if (f.resolution_unit) TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, *f.resolution_unit);
  if (!f.photoshop_resources.empty())
    TIFFSetField(t, TIFFTAG_PHOTOSHOP, static_cast<std::uint32_t>(f.photoshop_resources.size()),
                 f.photoshop_resources.data());
  if (!f.image_source_data.empty())
    TIFFSetField(t, TIFFTAG_IMAGESOURCEDATA, static_cast<std::uint32_t>(f.image_source_data.size()),
                 f.image_source_data.data());

  // Depths below 8 bits would divide to 0, so they count as one byte per sample; 16 bits give 2.
  const std::size_t bytes_per_sample = std::max<std::size_t>(1, f.bits_per_sample / 8);
  const std::size_t row_bytes = std::size_t(f.width) * f.samples_per_pixel * bytes_per_sample;
  std::vector<std::uint8_t> px = f.pixels;
  if (px.empty()) {
    px = tiff_fixture_pattern(f);
    // The pattern has one byte per sample, so deeper images are filled up with zeros: 4 by 2
    // pixels with 3 samples of 16 bits get 24 pattern bytes and 24 zeros.
    px.resize(row_bytes * f.height, 0);
  }
  // Stops the copies below from reading past a caller's buffer; surplus bytes are ignored.
  if (px.size() < row_bytes * f.height) throw std::runtime_error("fixture: TIFF pixel buffer too small");

  if (f.tiled) {
    TIFFSetField(t, TIFFTAG_TILEWIDTH, f.tile_width);
    TIFFSetField(t, TIFFTAG_TILELENGTH, f.tile_length);
    const std::size_t px_bytes = f.samples_per_pixel * bytes_per_sample;
    std::vector<std::uint8_t> tile(std::size_t(f.tile_width) * f.tile_length * px_bytes);
    for (std::uint32_t ty = 0; ty < f.height; ty += f.tile_length) {
      for (std::uint32_t tx = 0; tx < f.width; tx += f.tile_width) {
        // The buffer is reused, so without this the padding of an edge tile would hold pixels of
        // the tile before it.
        std::fill(tile.begin(), tile.end(), 0);
        for (std::uint32_t r = 0; r < f.tile_length && ty + r < f.height; ++r) {
          // Edge tiles copy only the columns that exist: at width 100 with tiles of 64, the second
          // tile takes 36.
          const std::uint32_t cols = std::min(f.tile_width, f.width - tx);
          std::memcpy(tile.data() + r * f.tile_width * px_bytes, px.data() + (ty + r) * row_bytes + tx * px_bytes,
                      cols * px_bytes);
        }
        if (TIFFWriteTile(t, tile.data(), tx, ty, 0, 0) < 0) throw std::runtime_error("fixture: tile write failed");
      }
    }
  } else {
    // 0 asks libtiff for its default, which depends on the image tags set above.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, f.rows_per_strip ? f.rows_per_strip : TIFFDefaultStripSize(t, 0));
    if (f.planar == 2) {
      // Separate planes: sample s of every pixel, one plane after another.
      std::vector<std::uint8_t> row(std::size_t(f.width) * bytes_per_sample);
      for (std::uint16_t s = 0; s < f.samples_per_pixel; ++s)
        for (std::uint32_t y = 0; y < f.height; ++y) {
          // Picks sample s out of each interleaved pixel; with three 8-bit samples, plane 1 takes
          // bytes 1, 4, 7 and so on.
          for (std::uint32_t x = 0; x < f.width; ++x)
            std::memcpy(row.data() + x * bytes_per_sample,
                        px.data() + y * row_bytes + (x * f.samples_per_pixel + s) * bytes_per_sample,
                        bytes_per_sample);
          if (TIFFWriteScanline(t, row.data(), y, s) < 0) throw std::runtime_error("fixture: scanline write failed");
        }
    } else {
      for (std::uint32_t y = 0; y < f.height; ++y)
        if (TIFFWriteScanline(t, px.data() + y * row_bytes, y, 0) < 0)
          throw std::runtime_error("fixture: scanline write failed");
    }
  }
}

std::vector<std::uint8_t> photoshop_resource_block(std::uint16_t id, const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out = {'8', 'B', 'I', 'M'};
  put_be(out, id, 2);
  out.push_back(0);  // empty name
  out.push_back(0);  // pad to even
  // The length leaves out the pad byte added below for odd data: 3 data bytes make a block of 16
  // bytes that records 3.
  put_be(out, data.size(), 4);
  out.insert(out.end(), data.begin(), data.end());
  if (data.size() % 2) out.push_back(0);
  return out;
}

// Each name is a character count, which includes the terminator, followed by 2-byte units. "Ab"
// gives the count 3 and three units, 10 bytes in all. Each input byte becomes one unit, so UTF-8
// sequences are not decoded.
std::vector<std::uint8_t> photoshop_unicode_names(const std::vector<std::string>& names) {
  std::vector<std::uint8_t> out;
  for (const auto& n : names) {
    put_be(out, n.size() + 1, 4);
    for (unsigned char c : n) put_be(out, c, 2);
    put_be(out, 0, 2);
  }
  return out;
}

// Encodes runs as a signed header 1 - n and one byte, literals as n - 1 and the n bytes. A A A B C
// becomes FE A 01 B C; empty input gives empty output.
std::vector<std::uint8_t> packbits_encode(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> out;
  std::size_t i = 0;
  while (i < size) {
    std::size_t run = 1;
    while (i + run < size && run < 128 && data[i + run] == data[i]) ++run;
    // The cap of 128 makes the lowest header -127, so -128, which PackBits reserves as a no-op, is
    // never written.
    if (run >= 2) {
      out.push_back(static_cast<std::uint8_t>(static_cast<std::int8_t>(1 - static_cast<int>(run))));
      out.push_back(data[i]);
      i += run;
      continue;
    }
    // A literal stops just before two equal bytes, which the next pass then encodes as a run.
    std::size_t lit = 1;
    while (i + lit < size && lit < 128 && !(i + lit + 1 < size && data[i + lit] == data[i + lit + 1])) ++lit;
    out.push_back(static_cast<std::uint8_t>(lit - 1));
    out.insert(out.end(), data + i, data + i + lit);
    i += lit;
  }
  return out;
}

// Builds one layer from the inside out, because each length is stored ahead of the data it
// measures.
std::vector<std::uint8_t> photoshop_layer_data(const PsLayerFixture& f) {
  const bool le = f.little_endian;
  const int len_bytes = f.wide ? 8 : 4;
  // Channel image data first, so the entries can carry their lengths.
  std::vector<std::vector<std::uint8_t>> channel_data;
  for (const auto& ch : f.channels) {
    std::vector<std::uint8_t> d;
    put(d, ch.compression, 2, le);
    if (ch.compression == 1) {
      std::vector<std::vector<std::uint8_t>> rows;
      // Rows are packed separately and their lengths all precede the packed data. The plane must
      // hold width * height bytes. Two rows of five equal bytes give 2 bytes of code, 4 of lengths
      // and 4 of data when wide is off.
      for (std::uint32_t y = 0; y < f.height; ++y) rows.push_back(packbits_encode(ch.plane.data() + y * f.width, f.width));
      for (const auto& r : rows) put(d, r.size(), f.wide ? 4 : 2, le);
      for (const auto& r : rows) d.insert(d.end(), r.begin(), r.end());
    } else {
      // With any code other than 1 the plane is copied as it stands.
      d.insert(d.end(), ch.plane.begin(), ch.plane.end());
    }
    channel_data.push_back(std::move(d));
  }
  std::vector<std::uint8_t> layr;
  // The count is written as given, though exactly one layer record follows; -1 is stored as FFFF.
  put(layr, static_cast<std::uint16_t>(f.layer_count), 2, le);
  put(layr, static_cast<std::uint32_t>(f.top), 4, le);
  put(layr, static_cast<std::uint32_t>(f.left), 4, le);
  put(layr, static_cast<std::uint32_t>(f.bottom.value_or(static_cast<std::int32_t>(f.height))), 4, le);
  put(layr, static_cast<std::uint32_t>(f.right.value_or(static_cast<std::int32_t>(f.width))), 4, le);
  put(layr, f.channels.size(), 2, le);
  for (std::size_t i = 0; i < f.channels.size(); ++i) {
    put(layr, static_cast<std::uint16_t>(f.channels[i].id), 2, le);
    // The length includes the 2-byte compression code at the start of the channel's data.
    put(layr, channel_data[i].size(), len_bytes, le);
  }
  put_code(layr, "8BIM", le);
  put_code(layr, f.blend_key, le);
  layr.push_back(f.opacity);
  layr.push_back(0);
  layr.push_back(0);
  layr.push_back(0);
  const std::vector<std::uint8_t> extra = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // empty mask, ranges, name
  put(layr, extra.size(), 4, le);
  layr.insert(layr.end(), extra.begin(), extra.end());
  // Must follow the order of the channel entries above, since only their lengths tell a reader
  // where each channel starts.
  for (const auto& d : channel_data) layr.insert(layr.end(), d.begin(), d.end());

  const char header[] = "Adobe Photoshop Document Data Block";
  // sizeof counts the terminating zero, so the signature takes 36 bytes.
  std::vector<std::uint8_t> out(header, header + sizeof header);
  put_code(out, f.wide ? "8B64" : "8BIM", le);
  put_code(out, "Layr", le);
  // Records the unpadded size; the pad byte for an odd length is not counted.
  put(out, layr.size(), len_bytes, le);
  out.insert(out.end(), layr.begin(), layr.end());
  if (layr.size() % 2) out.push_back(0);
  return out;
}

}  // namespace qor::test
