#pragma once

// Photoshop's layer data in a TIFF (private tag 37724): a single full-size,
// normal, fully opaque layer is turned back into RGBA pixels.

#include "imaging/tiff/tiff_reader.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qor {

struct PhotoshopLayerChannelEntry {
  std::int16_t id = 0;  // -1 transparency, 0 red, 1 green, 2 blue
  std::uint64_t length = 0;
};

// True with width * height * 4 RGBA bytes in `rgba`; false leaves it untouched.
bool parse_photoshop_tiff_layers(const std::vector<std::uint8_t>& value, const TiffMeta& meta,
                                 std::vector<std::uint8_t>& rgba);

// One channel's image data starting at `pos` (advanced on success), bounded by
// the block end `limit`.
bool decode_photoshop_tiff_layer_channel(const std::vector<std::uint8_t>& value, std::size_t& pos,
                                         std::size_t limit, const PhotoshopLayerChannelEntry& entry,
                                         std::uint32_t width, std::uint32_t height, bool little_endian,
                                         bool wide, std::vector<std::uint8_t>& plane);

}  // namespace qor
