/*
 * Turns a fixture description into the bytes of a BMP file. Everything between the 14-byte file
 * header and the pixels is built first in its own buffer, because the file header needs its length
 * for the size and offset fields. Pixel data is taken as given; bmp_rows can make it from the same
 * fixture once width, height and depth are set. The fields are not checked against each other, so
 * contradictory files can be made.
 */
#include "support/bmp_fixtures.h"

#include "support/byte_fields.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace qor::test {

std::vector<std::uint8_t> bmp_fixture_bytes(const BmpFixture& f) {
  std::vector<std::uint8_t> h;  // the info header and what follows it up to the pixels
  put_le32(h, f.header_size);
  if (f.header_size == 12) {
    put_le16(h, static_cast<std::uint16_t>(f.width));
    put_le16(h, static_cast<std::uint16_t>(f.height));
    put_le16(h, 1);
    put_le16(h, f.bpp);
  } else {
    put_le32(h, static_cast<std::uint32_t>(f.width));
    put_le32(h, static_cast<std::uint32_t>(f.height));
    put_le16(h, 1);
    put_le16(h, f.bpp);
    put_le32(h, f.compression);
    put_le32(h, static_cast<std::uint32_t>(f.data.size()));
    put_le32(h, static_cast<std::uint32_t>(f.ppm_x));
    put_le32(h, static_cast<std::uint32_t>(f.ppm_y));
    put_le32(h, f.colours_used);
    put_le32(h, 0);
    // Beyond 40 bytes each pass adds a mask word, then single zero bytes. A 52-byte header ends
    // after three masks, a 56-byte one after four.
    for (std::size_t i = 0; h.size() < f.header_size; ++i) {
      if (i < 4) put_le32(h, (i < 3 || f.header_size >= 56) ? f.masks[i] : 0);
      else h.push_back(0);
    }
    // Cuts the header to its stated size when whole fields overshoot it: 54 first grows to 56, and
    // anything under 40 other than 12 starts out as 40.
    h.resize(f.header_size);
    if (f.header_size == 40 && (f.compression == 3 || f.compression == 6))
      for (int i = 0; i < (f.compression == 6 ? 4 : 3); ++i) put_le32(h, f.masks[i]);
  }
  for (const auto& c : f.palette) {
    h.push_back(c[2]);
    h.push_back(c[1]);
    h.push_back(c[0]);
    if (f.header_size != 12) h.push_back(0);
  }
  // An override changes only this field; the pixels still follow the palette directly. With a
  // 40-byte header, no masks and no palette the default is 14 + 40 = 54.
  const std::uint32_t offset = f.data_offset.value_or(static_cast<std::uint32_t>(14 + h.size()));
  std::vector<std::uint8_t> out = {'B', 'M'};
  put_le32(out, static_cast<std::uint32_t>(14 + h.size() + f.data.size()));
  put_le32(out, 0);
  put_le32(out, offset);
  out.insert(out.end(), h.begin(), h.end());
  out.insert(out.end(), f.data.begin(), f.data.end());
  return out;
}

void write_bmp_fixture(const std::string& path, const BmpFixture& f) {
  const std::vector<std::uint8_t> bytes = bmp_fixture_bytes(f);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so it is caught here too.
  if (!out) throw std::runtime_error("bmp fixture: cannot write " + path);
}

std::vector<std::uint8_t> bmp_rows(const BmpFixture& f,
                                   const std::function<std::uint32_t(std::uint32_t x, std::uint32_t y)>& value) {
  const auto w = static_cast<std::uint32_t>(f.width);
  const auto h = static_cast<std::uint32_t>(std::abs(f.height));
  // Rounds the row up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
  // words, 16 bytes.
  const std::size_t stride = (std::size_t{w} * f.bpp + 31) / 32 * 4;
  std::vector<std::uint8_t> out(stride * h, 0);
  for (std::uint32_t y = 0; y < h; ++y) {
    // With a positive height the image's top row is stored last: for height 3, y = 0 goes to
    // stored row 2.
    std::uint8_t* row = out.data() + (f.height < 0 ? y : h - 1 - y) * stride;
    for (std::uint32_t x = 0; x < w; ++x) {
      const std::uint32_t v = value(x, y);
      switch (f.bpp) {
        case 1:
        case 4:
        case 8: {
          const unsigned per = 8 / f.bpp;
          // The leftmost pixel takes the highest bits: at 4 bits x = 0 shifts by 4 and x = 1 by 0.
          // Values are ORed into zeroed bytes, so one wider than bpp would spill into its
          // neighbour.
          const unsigned shift = 8 - f.bpp * (x % per + 1);
          row[x / per] = static_cast<std::uint8_t>(row[x / per] | (v << shift));
          break;
        }
        case 16:
          row[x * 2] = static_cast<std::uint8_t>(v);
          row[x * 2 + 1] = static_cast<std::uint8_t>(v >> 8);
          break;
        case 24:
          row[x * 3] = static_cast<std::uint8_t>(v);
          row[x * 3 + 1] = static_cast<std::uint8_t>(v >> 8);
          row[x * 3 + 2] = static_cast<std::uint8_t>(v >> 16);
          break;
        default:
          for (int k = 0; k < 4; ++k) row[x * 4 + k] = static_cast<std::uint8_t>(v >> (8 * k));
      }
    }
  }
  return out;
}

}  // namespace qor::test
