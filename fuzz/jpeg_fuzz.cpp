// JPEG: the libjpeg-turbo frame (whole and partial copies, its DCT-scaled
// reduced source, both scalers) and the operations the loaders call on it.
// Seeds: gray, YCbCr and Adobe CMYK, baseline and progressive, with and
// without JFIF density and EXIF resolution, and the same scans under a frame
// header claiming a huge picture.

#include "driver.h"
#include "wic_file_exercise.h"

#include "support/jpeg_fixtures.h"

namespace qor::fuzz {

std::vector<Bytes> fuzz_seeds(const std::filesystem::path&) {
  std::vector<Bytes> seeds;
  const struct {
    std::uint32_t width, height;
    int components;
    bool progressive;
    bool jfif;
    bool exif;
  } kinds[] = {{13, 9, 1, false, true, false}, {13, 9, 3, false, true, true}, {40, 24, 3, true, false, false},
               {9, 17, 4, false, false, true}, {16, 16, 4, true, false, false}, {1, 1, 1, true, true, true}};
  for (const auto& k : kinds) {
    test::JpegFixture j;
    j.width = k.width;
    j.height = k.height;
    j.components = k.components;
    j.progressive = k.progressive;
    j.quality = 75;
    if (k.jfif) j.jfif = test::JpegDensity{1, 300, 300};
    if (k.exif) j.exif = test::exif_resolution_block(118, 1, 59, 1, 3, k.components == 4);
    for (std::size_t i = 0; i < std::size_t{j.width} * j.height * static_cast<std::size_t>(j.components); ++i) {
      j.pixels.push_back(static_cast<std::uint8_t>(i * 37 + i / 7));
    }
    seeds.push_back(test::jpeg_fixture_bytes(j));
    seeds.push_back(test::with_claimed_jpeg_size(seeds.back(), 65535, 40000));
  }
  return seeds;
}

}  // namespace qor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  const std::string path = fuzz::write_scratch_file("input.jpg", data, size);
  fuzz::exercise_codec_frame(&open_jpeg_frame, path);
  fuzz::exercise_wic_operations(path);
  return 0;
}
