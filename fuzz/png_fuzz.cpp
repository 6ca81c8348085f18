// PNG: the header probe, the whole and scaled decoders, the alpha-bounds scan
// and the streaming row source.

#include "driver.h"

#include "imaging/png/png_io.h"
#include "imaging/raster_source.h"
#include "support/png_fixtures.h"

#include <zlib.h>

#include <algorithm>
#include <exception>

namespace qor::fuzz {

std::vector<Bytes> fuzz_seeds(const std::filesystem::path& scratch) {
  using test::PngColor;
  using test::PngFixture;
  std::vector<PngFixture> fixtures;
  auto add = [&](PngColor color, int depth, std::uint32_t w, std::uint32_t h) -> PngFixture& {
    PngFixture f;
    f.width = w;
    f.height = h;
    f.color = color;
    f.bit_depth = depth;
    fixtures.push_back(f);
    return fixtures.back();
  };
  add(PngColor::rgba, 8, 5, 4).phys = test::PngPhys{11811, 11811, 1};
  add(PngColor::rgb, 16, 3, 3);
  add(PngColor::gray, 1, 9, 2).trns_gray = 1;
  add(PngColor::gray_alpha, 8, 2, 5).interlaced = true;
  {
    PngFixture& f = add(PngColor::palette, 4, 6, 3);
    f.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    f.palette_alpha = {0, 128};
  }
  add(PngColor::rgba, 8, 7, 7).interlaced = true;
  add(PngColor::rgb, 8, 4, 4).filter_none = true;

  std::vector<Bytes> seeds;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    PngFixture& f = fixtures[i];
    f.data.resize(test::png_fixture_row_bytes(f) * f.height);
    for (std::size_t k = 0; k < f.data.size(); ++k) f.data[k] = static_cast<std::uint8_t>(k * 37 + i);
    if (f.color == PngColor::palette)
      for (auto& b : f.data) b &= 0x11;  // indices 0 and 1 only
    const auto path = scratch / ("seed" + std::to_string(i) + ".png");
    test::write_png_fixture(path.string(), f);
    seeds.push_back(read_file_bytes(path));
  }
  return seeds;
}

namespace {

// libpng refuses a critical chunk whose CRC is wrong, so nearly every mutation
// would stop at the first chunk. Recomputing the CRCs lets them reach the
// header checks, the decoder and the row code.
Bytes with_chunk_crcs(const std::uint8_t* data, std::size_t size) {
  Bytes out(data, data + size);
  std::size_t pos = 8;
  while (pos + 12 <= out.size()) {
    const std::uint32_t len = (std::uint32_t{out[pos]} << 24) | (std::uint32_t{out[pos + 1]} << 16) |
                              (std::uint32_t{out[pos + 2]} << 8) | out[pos + 3];
    if (len > out.size() - pos - 12) break;
    const std::size_t crc_at = pos + 8 + len;
    const auto crc = static_cast<std::uint32_t>(crc32(0, out.data() + pos + 4, static_cast<uInt>(len + 4)));
    for (int k = 0; k < 4; ++k) out[crc_at + k] = static_cast<std::uint8_t>(crc >> (24 - 8 * k));
    pos = crc_at + 4;
  }
  return out;
}

}  // namespace

}  // namespace qor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  // Odd inputs go in as they are, so damaged CRCs stay covered too.
  const fuzz::Bytes fixed = size % 2 ? fuzz::Bytes(data, data + size) : fuzz::with_chunk_crcs(data, size);
  const std::string path = fuzz::write_scratch_file("input.png", fixed.data(), fixed.size());
  ImageProbeInfo probe;
  try {
    probe = probe_png_info(path);
  } catch (const std::exception&) {
    return 0;
  }
  if (static_cast<std::uint64_t>(probe.width) * probe.height > fuzz::kMaxDecodePixels) return 0;
  try {
    decode_png_rgba(path);
  } catch (const std::exception&) {
  }
  try {
    scan_png_alpha_bounds(path);
  } catch (const std::exception&) {
  }
  try {
    ImageProbeInfo scaled_probe;
    decode_png_rgba_scaled(path, 3, &scaled_probe, false);
  } catch (const std::exception&) {
  }
  try {
    decode_png_rgba_scaled_streaming(path, probe, ScaledDecodeTarget{2, 2, 4});
  } catch (const std::exception&) {
  }
  try {
    auto source = open_raster_source(ImageLoadRequest{path, 0});
    const RasterSourceMeta& m = source->meta();
    std::vector<std::uint8_t> rows;
    std::string error;
    // Forwards in bands, then backwards once (the reader restarts), then a region.
    for (std::uint32_t y = 0; y < m.height; y += 3) {
      if (!source->read_rows(y, std::min<std::uint32_t>(3, m.height - y), rows, &error)) break;
    }
    source->read_rows(0, 1, rows, &error);
    source->read_region(RasterRegion{m.width / 2, m.height / 2, (m.width + 1) / 2, (m.height + 1) / 2}, rows, &error);
  } catch (const std::exception&) {
  }
  return 0;
}
