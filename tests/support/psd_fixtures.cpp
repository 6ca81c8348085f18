/*
 * Builds Photoshop files in memory as big-endian byte strings, section by section in file order:
 * header, colour mode data, resources, layers, then the pixel data. The planes come from the
 * fixture or from a computed pattern, and the same planes function serves the writer and a test
 * that wants the expected pixels. Sizes of variable sections are taken from the fixture's own
 * bytes, so the length fields agree with what follows them.
 */
#include "support/psd_fixtures.h"

#include "support/byte_fields.h"
#include "support/tiff_fixtures.h"

#include <fstream>
#include <stdexcept>

namespace qor::test {
std::vector<std::vector<std::uint8_t>> psd_fixture_planes(const PsdFixture& f) {
  if (!f.planes.empty()) return f.planes;
  std::vector<std::vector<std::uint8_t>> planes(f.channels);
  const std::size_t n = std::size_t(f.width) * f.height;
  for (std::size_t c = 0; c < planes.size(); ++c) {
    // The first third of a plane is one flat value and the rest changes from pixel to pixel, so
    // PackBits meets both runs and literals. With 4 x 3 pixels, channel 1 starts with four bytes
    // of 199, and pixel 4 is 41 + 52 = 93.
    planes[c].resize(n);
    for (std::size_t i = 0; i < n; ++i)
      planes[c][i] = static_cast<std::uint8_t>(i < n / 3 ? 200 - c : (c * 41 + i * 13) & 0xFF);
  }
  return planes;
}

std::vector<std::uint8_t> build_psd(const PsdFixture& f) {
  std::vector<std::uint8_t> out = {'8', 'B', 'P', 'S'};
  put_be(out, f.version, 2);
  out.insert(out.end(), 6, 0);
  put_be(out, f.channels, 2);
  put_be(out, f.height, 4);
  put_be(out, f.width, 4);
  put_be(out, f.depth, 2);
  put_be(out, f.color_mode, 2);
  put_be(out, 0, 4);  // colour mode data
  put_be(out, f.resources.size(), 4);
  out.insert(out.end(), f.resources.begin(), f.resources.end());
  // A PSB (version 2) stores this length in 8 bytes, a PSD in 4; a reader using the wrong width
  // would lose its place in all that follows.
  put_be(out, f.layer_section.size(), f.version == 2 ? 8 : 4);
  out.insert(out.end(), f.layer_section.begin(), f.layer_section.end());
  put_be(out, f.compression, 2);
  const auto planes = psd_fixture_planes(f);
  if (f.compression == 1) {
    // Rows are packed before anything is written, because the byte counts of all rows of all
    // channels stand ahead of the first packed row. Each plane must hold width * height bytes,
    // since rows are cut out by offset.
    std::vector<std::vector<std::uint8_t>> rows;
    for (const auto& p : planes)
      for (std::uint32_t y = 0; y < f.height; ++y) rows.push_back(packbits_encode(p.data() + y * f.width, f.width));
    for (const auto& r : rows) put_be(out, r.size(), f.version == 2 ? 4 : 2);
    for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
  } else {
    for (const auto& p : planes) out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

void write_psd_fixture(const std::string& path, const PsdFixture& f) {
  const auto bytes = build_psd(f);
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // One check covers both steps: a stream that failed to open is still in a failed state after the
  // write.
  if (!out) throw std::runtime_error("fixture: cannot write PSD " + path);
}

std::vector<std::uint8_t> psd_resolution_resource(double dpi_x, double dpi_y) {
  std::vector<std::uint8_t> d;
  // Resolutions are 16.16 fixed point, so 300 dpi is stored as 300 * 65536 = 19660800, and 0.5 as
  // 32768.
  put_be(d, static_cast<std::uint32_t>(dpi_x * 65536.0), 4);
  put_be(d, 1, 2);
  put_be(d, 1, 2);
  put_be(d, static_cast<std::uint32_t>(dpi_y * 65536.0), 4);
  put_be(d, 1, 2);
  put_be(d, 1, 2);
  return photoshop_resource_block(1005, d);
}

}  // namespace qor::test
