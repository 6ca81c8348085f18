#pragma once

// The resolution an EXIF block states in its first image directory.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qor {

struct ExifResolution {
  double dpi_x = 0.0;
  double dpi_y = 0.0;  // 0 when the block gives no vertical value
};

// `tiff` is the TIFF structure after the "Exif\0\0" header of an APP1 segment.
// XResolution and YResolution are converted by ResolutionUnit (2, the default,
// per inch; 3 per centimetre). Nothing when there is no positive horizontal
// value, the unit is 1 (no absolute unit) or unknown, or the block is damaged;
// reads stay inside `size` bytes.
std::optional<ExifResolution> read_exif_resolution(const std::uint8_t* tiff, std::size_t size);

}  // namespace qor
