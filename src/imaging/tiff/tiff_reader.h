#pragma once

// 8-bit TIFF reading on libtiff: interleaved gray, RGB and separated images in
// strips or tiles (BigTIFF too), with a role for every sample.

#include "imaging/loaded_image.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qor {

// The first image of a TIFF (or a Photoshop file, which is described the same way).
struct TiffMeta {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint16_t samples_per_pixel = 0;
  std::uint16_t bits_per_sample = 8;
  float x_resolution = 0.0f;  // as stored
  float y_resolution = 0.0f;
  std::uint16_t resolution_unit = 0;
  float dpi_x = 0.0f;  // normalised to dots per inch
  float dpi_y = 0.0f;
  bool is_bigtiff = false;
  bool is_rgb = false;
  bool is_grayscale = false;
  bool min_is_white = false;
  bool spot_channels_inverted = false;
  std::vector<ImageChannel> channels;
};

// One reader per file, used by one thread at a time.
class TiffReader {
 public:
  TiffReader();
  ~TiffReader();
  TiffReader(const TiffReader&) = delete;
  TiffReader& operator=(const TiffReader&) = delete;

  void open(const std::string& path);
  TiffMeta meta();       // cached after the first call
  TiffMeta read_meta();  // reads and validates the first directory
  std::vector<std::uint8_t> read_rows(std::uint32_t first_row, std::uint32_t row_count);
  std::vector<std::uint8_t> read_all();
  // RGBA rebuilt from Photoshop's layer data (tag 37724); false leaves `rgba` untouched.
  bool restore_photoshop_layer_transparency(const TiffMeta& meta, std::vector<std::uint8_t>& rgba);
  void close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// An ink name that means white: "W", or one containing "white" or "wht".
bool is_white_ink_name(const std::string& name);

// The alpha-channel names of Photoshop's image resources (tag 34377), indexed
// by extra sample.
std::vector<std::string> parse_photoshop_alpha_names(const std::uint8_t* data, std::size_t size,
                                                     std::uint16_t samples_per_pixel);

}  // namespace qor
