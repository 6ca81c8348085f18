#pragma once

// TIFF files written with libtiff for the imaging tests: strips and tiles,
// BigTIFF, extra samples, ink names and Photoshop's private tags.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {

struct TiffFixture {
  std::uint32_t width = 4;
  std::uint32_t height = 4;
  std::uint16_t samples_per_pixel = 3;
  std::uint16_t bits_per_sample = 8;
  std::uint16_t photometric = 2;  // RGB
  std::uint16_t planar = 1;
  std::uint16_t sample_format = 1;
  std::uint16_t compression = 1;  // none
  std::vector<std::uint16_t> extra_samples;  // types; written when not empty
  std::vector<std::string> ink_names;        // written as InkNames when not empty
  std::optional<float> x_resolution;
  std::optional<float> y_resolution;
  std::optional<std::uint16_t> resolution_unit;
  bool tiled = false;
  std::uint32_t tile_width = 16;
  std::uint32_t tile_length = 16;
  std::uint32_t rows_per_strip = 0;  // 0: one strip per row group libtiff picks
  bool bigtiff = false;
  std::vector<std::uint8_t> photoshop_resources;  // tag 34377
  std::vector<std::uint8_t> image_source_data;    // tag 37724
  // Interleaved samples as stored; when empty a deterministic pattern is used.
  std::vector<std::uint8_t> pixels;
};

// The pattern written for a fixture without pixels (8-bit layouts only).
std::vector<std::uint8_t> tiff_fixture_pattern(const TiffFixture& f);

// Writes the file; throws std::runtime_error when libtiff refuses.
void write_tiff_fixture(const std::string& path, const TiffFixture& f);

// An image resource block ("8BIM", id, empty name, data padded to even).
std::vector<std::uint8_t> photoshop_resource_block(std::uint16_t id, const std::vector<std::uint8_t>& data);
// Resource 1045 data: every name as a count and big-endian UTF-16 code units.
std::vector<std::uint8_t> photoshop_unicode_names(const std::vector<std::string>& names);

// One channel of a Photoshop layer in tag 37724.
struct PsLayerChannel {
  std::int16_t id = 0;
  std::uint16_t compression = 1;  // 0 raw, 1 PackBits, 2 ZIP (written as raw bytes, refused by readers)
  std::vector<std::uint8_t> plane;  // width * height bytes
};

struct PsLayerFixture {
  std::uint32_t width = 4;
  std::uint32_t height = 4;
  std::int16_t layer_count = 1;
  std::int32_t top = 0, left = 0;
  std::optional<std::int32_t> bottom, right;  // default: the image size
  std::uint8_t opacity = 255;
  std::string blend_key = "norm";
  bool little_endian = false;
  bool wide = false;  // "8B64" block with 8-byte lengths
  std::vector<PsLayerChannel> channels;
};

// The value of tag 37724 for a layer fixture.
std::vector<std::uint8_t> photoshop_layer_data(const PsLayerFixture& f);

// PackBits encoding of one row (literal and repeat runs).
std::vector<std::uint8_t> packbits_encode(const std::uint8_t* data, std::size_t size);

}  // namespace qor::test
