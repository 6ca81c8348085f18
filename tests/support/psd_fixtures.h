#pragma once

// Photoshop documents (PSD and PSB) written byte by byte for the imaging tests.

#include <cstdint>
#include <string>
#include <vector>

namespace qor::test {

struct PsdFixture {
  std::uint16_t version = 1;  // 2 for PSB
  std::uint16_t channels = 5;
  std::uint32_t width = 4;
  std::uint32_t height = 3;
  std::uint16_t depth = 8;
  std::uint16_t color_mode = 4;  // CMYK
  std::vector<std::uint8_t> resources;      // the image resource section's blocks
  std::vector<std::uint8_t> layer_section;  // the layer and mask section's bytes
  std::uint16_t compression = 0;            // 0 raw, 1 PackBits, 2 ZIP
  // Stored channel planes (width * height each); empty gives a pattern.
  std::vector<std::vector<std::uint8_t>> planes;
};

// The planes a fixture stores (its own or the pattern).
std::vector<std::vector<std::uint8_t>> psd_fixture_planes(const PsdFixture& f);

std::vector<std::uint8_t> build_psd(const PsdFixture& f);
void write_psd_fixture(const std::string& path, const PsdFixture& f);

// Resource 1005 with the given resolutions in dots per inch.
std::vector<std::uint8_t> psd_resolution_resource(double dpi_x, double dpi_y);

}  // namespace qor::test
