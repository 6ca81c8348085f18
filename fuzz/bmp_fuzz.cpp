// BMP, and JPEG through the same decoders: the probe, the whole and scaled
// decodes (area averaging and nearest neighbour), the alpha crop scan and the
// WIC row source. The decoder is chosen by content, so JPEG seeds run here too,
// among them small files that claim a huge image.

#include "driver.h"

#include "imaging/raster_source.h"
#include "imaging/wic/internal/wic_decode.h"
#include "support/bmp_fixtures.h"
#include "support/jpeg_fixtures.h"
#include "wic_file_exercise.h"

#include <algorithm>
#include <exception>

namespace qor::fuzz {

std::vector<Bytes> fuzz_seeds(const std::filesystem::path&) {
  using test::BmpFixture;
  std::vector<BmpFixture> fixtures;
  auto add = [&](std::uint32_t header, std::int32_t w, std::int32_t h, std::uint16_t bpp, std::uint32_t compression,
                 std::array<std::uint32_t, 4> masks = {}) -> BmpFixture& {
    BmpFixture f;
    f.header_size = header;
    f.width = w;
    f.height = h;
    f.bpp = bpp;
    f.compression = compression;
    f.masks = masks;
    f.ppm_x = 11811;
    f.ppm_y = 11811;
    if (bpp <= 8)
      for (unsigned i = 0; i < (1u << bpp); ++i)
        f.palette.push_back({static_cast<std::uint8_t>(i * 9), static_cast<std::uint8_t>(i * 5), 77});
    if (compression == 0 || compression == 3 || compression == 6)
      f.data = test::bmp_rows(f, [](std::uint32_t x, std::uint32_t y) { return x * 2654435761u ^ y * 40503u; });
    fixtures.push_back(f);
    return fixtures.back();
  };
  add(40, 5, 4, 24, 0);
  add(40, 9, -3, 1, 0);
  add(12, 3, 3, 4, 0);
  add(40, 4, 2, 8, 0).colours_used = 3;
  add(52, 6, 2, 16, 3, {0xF800, 0x07E0, 0x001F, 0});
  add(40, 3, 3, 16, 0);
  add(124, 7, -5, 32, 3, {0xFF0000, 0xFF00, 0xFF, 0xFF000000});
  add(40, 4, 4, 32, 6, {0xFF, 0xFF00, 0xFF0000, 0xFF000000});
  add(108, 2, 2, 32, 0);
  add(40, 4, 3, 8, 1).data = {2, 5, 0, 0, 0, 3, 1, 2, 3, 0, 0, 0, 4, 7, 0, 1};
  add(40, 6, 3, 4, 2).data = {4, 0x12, 0, 2, 1, 1, 1, 0x30, 0, 0, 0, 3, 0x45, 0x60, 0, 1};

  std::vector<Bytes> seeds;
  for (const BmpFixture& f : fixtures) seeds.push_back(test::bmp_fixture_bytes(f));

  for (const bool progressive : {false, true}) {
    for (const int components : {1, 3, 4}) {
      test::JpegFixture j;
      j.width = 13;
      j.height = 9;
      j.components = components;
      j.progressive = progressive;
      j.quality = 80;
      if (components != 4) j.jfif = test::JpegDensity{1, 300, 300};
      for (std::size_t i = 0; i < std::size_t{j.width} * j.height * components; ++i)
        j.pixels.push_back(static_cast<std::uint8_t>(i * 37));
      seeds.push_back(test::jpeg_fixture_bytes(j));
      // The same scans under a frame header claiming 65535 x 40000 pixels.
      seeds.push_back(test::with_claimed_jpeg_size(seeds.back(), 65535, 40000));
    }
  }
  return seeds;
}

namespace {

// A JPEG claiming at least this many pixels cannot be decoded progressively
// within the decoder's memory limit whatever its layout (two bytes of
// coefficients per pixel even for gray), while a baseline one decodes its top
// rows from buffers of a few rows: reading them is cheap either way, unless
// the limit is missing and a progressive claim allocates gigabytes.
constexpr std::uint64_t kHugeJpegClaimPixels = std::uint64_t{1} << 31;

bool is_jpeg(const std::uint8_t* data, std::size_t size) {
  return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

// The top rows of a huge claim through the row source, as sheet composition
// reads them.
void read_top_rows(const std::string& path) {
  try {
    auto source = open_raster_source(ImageLoadRequest{path, 0});
    std::vector<std::uint8_t> rows;
    std::string error;
    source->read_rows(0, std::min<std::uint32_t>(4, source->meta().height), rows, &error);
  } catch (const std::exception&) {
  }
}

}  // namespace

}  // namespace qor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  const std::string path = fuzz::write_scratch_file("input.bmp", data, size);
  ImageProbeInfo probe;
  try {
    probe = probe_wic_info(path);
  } catch (const std::exception&) {
    return 0;
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(probe.width) * probe.height;
  if (pixels >= fuzz::kHugeJpegClaimPixels && fuzz::is_jpeg(data, size)) fuzz::read_top_rows(path);
  if (pixels > fuzz::kMaxDecodePixels) return 0;
  fuzz::exercise_wic_operations(path);
  return 0;
}
