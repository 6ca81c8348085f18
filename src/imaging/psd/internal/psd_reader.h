#pragma once

// The flattened image of Photoshop documents (PSD version 1, PSB version 2):
// 8-bit CMYK or Multichannel with 4 to 64 channels, raw or PackBits. Layers are
// skipped. Pixels come out as ink amounts (255 = full ink); white is stored as is.

#include "imaging/tiff/tiff_reader.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qor {

struct PsdImage {
  TiffMeta meta;
  std::vector<std::uint8_t> pixels;  // width * height * channels, interleaved; empty for metadata only
};

// Both rethrow every failure as "PsdReader: failed to read Photoshop file|metadata '<path>': <why>".
PsdImage load_psd_image_file(const std::string& path);
TiffMeta probe_psd_metadata(const std::string& path);

// The parser behind both. It reads the file section by section and seeks past
// the layer section, so a metadata probe of a multi-gigabyte layered PSB reads
// only the header and the image resources.
PsdImage parse_psd_file(const std::string& path, bool decode_pixels);

std::vector<std::uint8_t> read_whole_file(const std::string& path);

struct PsdImageResources {
  std::vector<std::string> names;  // alpha-channel names
  float dpi_x = 0.0f;
  float dpi_y = 0.0f;
};

PsdImageResources parse_psd_image_resources(const std::uint8_t* data, std::size_t size);
std::vector<std::string> read_psd_alpha_names(const std::uint8_t* data, std::size_t size);
std::vector<std::string> read_psd_unicode_alpha_names(const std::uint8_t* data, std::size_t size);
std::vector<std::string> default_psd_channel_names(std::uint16_t channel_count, const std::vector<std::string>& names);
std::vector<ImageChannel> default_psd_channels(std::uint16_t channel_count, const std::vector<std::string>& names);
std::vector<std::uint8_t> unpack_psd_rle_row(const std::uint8_t* data, std::size_t size, std::uint32_t width);

}  // namespace qor
