// BMP: the probe, the whole and scaled decodes (area averaging and nearest
// neighbour), the alpha crop scan and the WIC row source on our BMP reader.

#include "driver.h"

#include "imaging/raster_source.h"
#include "imaging/wic_decode.h"
#include "support/bmp_fixtures.h"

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
  return seeds;
}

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
  if (static_cast<std::uint64_t>(probe.width) * probe.height > fuzz::kMaxDecodePixels) return 0;
  try {
    decode_wic_rgba(path);
  } catch (const std::exception&) {
  }
  try {
    scan_wic_alpha_bounds(path);
  } catch (const std::exception&) {
  }
  for (int budget : {0, 2}) {
    try {
      decode_wic_rgba_scaled(path, 3, nullptr, budget);
    } catch (const std::exception&) {
    }
  }
  try {
    auto source = open_raster_source(ImageLoadRequest{path, 0});
    const RasterSourceMeta& m = source->meta();
    std::vector<std::uint8_t> rows;
    std::string error;
    source->read_region(RasterRegion{m.width / 3, m.height / 3, (m.width + 1) / 2, (m.height + 1) / 2}, rows, &error);
    // Bands of a few rows for small images, at most about 64 bands for big ones.
    const std::uint32_t band = std::max<std::uint32_t>(3, m.height / 64);
    for (std::uint32_t y = 0; y < m.height; y += band) {
      if (!source->read_rows(y, std::min(band, m.height - y), rows, &error)) break;
    }
  } catch (const std::exception&) {
  }
  return 0;
}
