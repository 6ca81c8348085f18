#pragma once

// JPEG files written in code with libjpeg-turbo: gray, YCbCr and Adobe CMYK,
// with or without a JFIF density, with an EXIF block, baseline or progressive,
// from a pixel buffer or row by row (for images too large to hold).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qor::test {

struct JpegDensity {
  int unit = 1;  // 0 aspect ratio only, 1 per inch, 2 per centimetre
  std::uint16_t x = 72;
  std::uint16_t y = 72;
};

struct JpegFixture {
  std::uint32_t width = 8;
  std::uint32_t height = 8;
  int components = 3;  // 1 gray, 3 RGB (stored as YCbCr), 4 CMYK (Adobe marker, samples as given)
  int quality = 100;
  bool progressive = false;
  // Written as the JFIF header; without it no JFIF marker is written.
  std::optional<JpegDensity> jfif;
  // A TIFF structure written as an APP1 "Exif\0\0" segment when not empty.
  std::vector<std::uint8_t> exif;
  // width x height x components samples, rows top to bottom (unused with a row callback).
  std::vector<std::uint8_t> pixels;
};

// Writes f; with `row` the samples of row y come from it. Throws std::runtime_error.
void write_jpeg_fixture(const std::string& path, const JpegFixture& f,
                        const std::function<void(std::uint32_t y, std::uint8_t* row)>& row = {});

// The bytes write_jpeg_fixture writes for f (from its pixel buffer).
std::vector<std::uint8_t> jpeg_fixture_bytes(const JpegFixture& f);

// libjpeg-turbo's own decode of a gray or YCbCr file: every row at once as
// RGBA (alpha 255), with its size. Throws std::runtime_error.
struct LibjpegRgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};
LibjpegRgba libjpeg_rgba(const std::string& path);

// The JPEG with its frame header claiming width x height while the scan data
// stays that of the picture it was written from, as in a crafted file.
std::vector<std::uint8_t> with_claimed_jpeg_size(std::vector<std::uint8_t> jpeg, std::uint16_t width,
                                                 std::uint16_t height);

// A little-endian (or big-endian) TIFF structure whose first directory holds
// XResolution x_num/x_den, YResolution y_num/y_den and, when unit is not 0,
// ResolutionUnit.
std::vector<std::uint8_t> exif_resolution_block(std::uint32_t x_num, std::uint32_t x_den, std::uint32_t y_num,
                                                std::uint32_t y_den, std::uint16_t unit, bool big_endian = false);

}  // namespace qor::test
