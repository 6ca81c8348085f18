// TIFF: TiffReader (metadata, rows, whole image, Photoshop layer
// transparency), the whole-image loader and the TIFF row source.

#include "driver.h"

#include "imaging/image_loader.h"
#include "imaging/raster_source.h"
#include "imaging/tiff/tiff_reader.h"
#include "support/tiff_fixtures.h"

#include <algorithm>
#include <exception>

namespace qor::fuzz {

// The fixture writer produces files, so each seed goes through the scratch folder and is read back
// as bytes.
std::vector<Bytes> fuzz_seeds(const std::filesystem::path& scratch) {
  using test::TiffFixture;
  std::vector<TiffFixture> fixtures;
  auto add = [&](auto&& edit) {
    TiffFixture f;
    edit(f);
    fixtures.push_back(f);
  };
  add([](TiffFixture& f) {
    f.x_resolution = 300.0f;
    f.y_resolution = 300.0f;
    f.resolution_unit = 2;
    f.rows_per_strip = 1;
  });
  add([](TiffFixture& f) {
    f.samples_per_pixel = 2;  // min-is-white gray with alpha
    f.photometric = 0;
    // In TIFF, ExtraSamples 1 means premultiplied alpha; the tiled seed uses 2, alpha that is not
    // premultiplied, and the CMYK one 0, unspecified.
    f.extra_samples = {1};
    f.compression = 32773;  // PackBits
  });
  add([](TiffFixture& f) {  // CMYK with a white spot
    // Four process inks plus one extra sample; the ink list has one name for each of the five.
    f.samples_per_pixel = 5;
    f.photometric = 5;
    f.extra_samples = {0};
    f.ink_names = {"Cyan", "Magenta", "Yellow", "Black", "White"};
    f.planar = 1;
  });
  add([](TiffFixture& f) {  // RGBA, tiled, with partial edge tiles
    f.samples_per_pixel = 4;
    f.extra_samples = {2};
    f.tiled = true;
    // TIFF tile sides are multiples of 16, so neither 20 nor 18 divides evenly.
    f.width = 20;
    f.height = 18;
  });
  add([](TiffFixture& f) {  // separated planes, which the reader refuses
    f.planar = 2;
    f.compression = 5;  // LZW
  });
  add([](TiffFixture& f) {
    f.bigtiff = true;
    f.compression = 8;  // deflate
    f.photoshop_resources = test::photoshop_resource_block(1045, test::photoshop_unicode_names({"Alpha 1"}));
  });
  add([](TiffFixture& f) {  // Photoshop's layer data for the transparency restore
    test::PsLayerFixture l;
    l.width = f.width;
    l.height = f.height;
    for (std::int16_t id : {-1, 0, 1, 2}) {
      test::PsLayerChannel c;
      c.id = id;
      c.compression = id == 1 ? 0 : 1;
      // Each channel is flat with its own value, 60, 120, 180 and 240 for ids -1 to 2, so a
      // mixed-up channel would show.
      c.plane.assign(static_cast<std::size_t>(l.width) * l.height, static_cast<std::uint8_t>(60 * (id + 2)));
      l.channels.push_back(c);
    }
    f.image_source_data = test::photoshop_layer_data(l);
  });

  std::vector<Bytes> seeds;
  for (std::size_t i = 0; i < fixtures.size(); ++i) {
    const auto path = scratch / ("seed" + std::to_string(i) + ".tif");
    test::write_tiff_fixture(path.string(), fixtures[i]);
    seeds.push_back(read_file_bytes(path));
  }
  return seeds;
}

}  // namespace qor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  const std::string path = fuzz::write_scratch_file("input.tif", data, size);
  // Declared outside the try so the handler can see whether the metadata was read before the
  // failure.
  TiffMeta meta;
  try {
    TiffReader reader;
    reader.open(path);
    meta = reader.meta();
    // Leaves the whole target, so the loader and the row source below are spared the huge picture
    // too.
    if (static_cast<std::uint64_t>(meta.width) * meta.height > fuzz::kMaxDecodePixels) return 0;
    reader.read_rows(0, std::min<std::uint32_t>(meta.height, 2));
    std::vector<std::uint8_t> rgba = reader.read_all();
    reader.restore_photoshop_layer_transparency(meta, rgba);
  } catch (const std::exception&) {
    // A failure after the metadata was copied, say in the rows, falls through, and the loader and
    // row source still get the file.
    if (meta.width == 0) return 0;  // nothing the other readers could get further with
  }
  try {
    load_image(ImageLoadRequest{path, 0});
  } catch (const std::exception&) {
  }
  try {
    auto source = open_raster_source(ImageLoadRequest{path, 0});
    const RasterSourceMeta& m = source->meta();
    std::vector<std::uint8_t> rows;
    std::string error;
    // Bands of five rows with a shorter last one: 18 rows are read as 5, 5, 5 and 3. A refused
    // band ends the loop, but the region is still tried.
    for (std::uint32_t y = 0; y < m.height; y += 5) {
      if (!source->read_rows(y, std::min<std::uint32_t>(5, m.height - y), rows, &error)) break;
    }
    // Starts a third of the way in and spans half, rounded up, so it stays inside: 20 x 18 gives
    // 10 x 9 pixels from (6, 6).
    source->read_region(RasterRegion{m.width / 3, m.height / 3, (m.width + 1) / 2, (m.height + 1) / 2}, rows, &error);
  } catch (const std::exception&) {
  }
  return 0;
}
