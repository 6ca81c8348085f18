// Photoshop's layer data as stored in TIFF tag 37724, parsed straight from the
// tag's bytes for a 4 x 4 RGB image.

#include "driver.h"

#include "imaging/tiff/internal/photoshop_tiff_layers.h"
#include "support/tiff_fixtures.h"

#include <exception>

namespace qor::fuzz {
namespace {

// Shared by the seed layers and the metadata given to the parser, so an unmutated seed always
// matches the image size.
constexpr std::uint32_t kSide = 4;

}  // namespace

std::vector<Bytes> fuzz_seeds(const std::filesystem::path&) {
  std::vector<Bytes> seeds;
  for (int variant = 0; variant < 4; ++variant) {
    test::PsLayerFixture l;
    l.width = kSide;
    l.height = kSide;
    // Bit 0 of the variant picks the byte order and bit 1 the wide form, so 0 to 3 cover all four
    // pairs.
    l.little_endian = variant & 1;
    l.wide = variant & 2;
    for (std::int16_t id : {-1, 0, 1, 2}) {
      test::PsLayerChannel c;
      c.id = id;
      // Variant 0 gives ids 0 and 2 compression 1 and ids -1 and 1 compression 0; the next variant
      // swaps them.
      c.compression = (id + variant) % 2 == 0 ? 1 : 0;
      c.plane.resize(kSide * kSide);
      // Six equal bytes give a run, the rest differ; 17 * 15 + 2 = 257 is stored as 1.
      for (std::size_t k = 0; k < c.plane.size(); ++k) c.plane[k] = static_cast<std::uint8_t>(k < 6 ? 0 : 17 * k + id);
      l.channels.push_back(c);
    }
    seeds.push_back(test::photoshop_layer_data(l));
  }
  return seeds;
}

}  // namespace qor::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  TiffMeta meta;
  meta.width = qor::fuzz::kSide;
  meta.height = qor::fuzz::kSide;
  meta.samples_per_pixel = 3;
  meta.is_rgb = true;
  const std::vector<std::uint8_t> value(data, data + size);
  std::vector<std::uint8_t> rgba;
  try {
    parse_photoshop_tiff_layers(value, meta, rgba);
  } catch (const std::exception&) {
  }
  return 0;
}
